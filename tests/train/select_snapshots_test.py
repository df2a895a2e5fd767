#!/usr/bin/python3
"""The snapshot chooser: its table, its refusals, and one small run end to end through platebench.

  select_snapshots_test.py BIN_DIR PLATEBENCH   (the folder of the built programs, the platebench to start)"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SELECT = os.path.join(ROOT, "tools", "train", "select_snapshots.py")
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import select_snapshots as chooser  # noqa: E402

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin")
PLATEBENCH = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(BIN, "platebench")


class Table(unittest.TestCase):
    def test_totals_and_the_best_marked(self):
        cases = [
            # (per model on sets a and b, totals as printed)
            ({"x": [(5, 2), (3, 1)], "y": [(4, 2), (5, 2)]}, ["8", "9 *"]),
            ({"x": [(5, 2), (3, 1)], "y": [(3, 1), (5, 2)]}, ["8 *", "8 *"]),
        ]
        for per_model, totals in cases:
            with self.subTest(totals=totals):
                results = {(n, lab): per_model[lab][i] for lab in per_model for i, n in enumerate("ab")}
                lines = chooser.table(["x", "y"], ["a", "b"], results).splitlines()
                self.assertEqual(lines[2], "| a | %d (%d) | %d (%d) |" % (per_model["x"][0] + per_model["y"][0]))
                self.assertEqual(lines[-1], "| total | %s |" % " | ".join(totals))

    def test_snapshots_of_one_name_get_labels_of_their_own(self):
        taken = ["shipped"]
        for path in ("a/rec.rknn", "b/rec.rknn", "c/rec.rknn"):
            taken.append(chooser.label_of(path, taken))
        self.assertEqual(taken, ["shipped", "rec", "rec_2", "rec_3"])


class Run(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def select(self, *args):
        return subprocess.run([sys.executable, SELECT, "--sets", os.path.join(self.tmp.name, "sets"),
                               "--out", os.path.join(self.tmp.name, "runs"), "--bench-arg=--bin=" + BIN,
                               "--bench-arg=--platebench=" + PLATEBENCH] + list(args),
                              capture_output=True, text=True)

    def test_refusals(self):
        shipped = os.path.join(ROOT, "models", "rknn", "ppocrv6_rec.rknn")
        for args, message in (([shipped, "--only", "cl,xx"], "no selection set named xx"),
                              ([os.path.join(self.tmp.name, "none.rknn")], "no such model"),
                              ([shipped, "--scale", "0"], "--scale must be above 0")):
            with self.subTest(message=message):
                run = self.select(*args)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr)

    def test_the_shipped_model_as_a_snapshot_reads_as_the_shipped_one(self):
        shipped = os.path.join(ROOT, "models", "rknn", "ppocrv6_rec.rknn")
        run = self.select(shipped, "--only", "cl", "--scale", "0.02")
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = run.stdout.splitlines()
        self.assertEqual(rows[0], "| set | shipped | ppocrv6_rec |")
        cells = rows[2].strip("| ").split(" | ")
        self.assertEqual(cells[1], cells[2])
        self.assertTrue(os.path.exists(os.path.join(self.tmp.name, "sets", "cl_3", ".complete")))


if __name__ == "__main__":
    unittest.main()
