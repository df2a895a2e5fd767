#!/usr/bin/python3
"""The training bank renderer's drawing options: each renders, has the effect it names, and takes its random
numbers from a stream of its own. They wrap functions of the plate generator, so a changed signature there
would otherwise only show hours into a training run."""
import os
import pickle
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLATEBANK = os.path.join(ROOT, "tools", "train", "platebank.py")


def bank(out, *options):
    """The records of a one-shard bank of two vehicles of two frames each, all in the real layout."""
    subprocess.run([sys.executable, PLATEBANK, "--out", out, "--count", "4", "--shard", "4", "--seed", "5",
                    "--hard-frac", "0", "--real-frac", "1", *options], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "shard_0000.pkl"), "rb") as f:
        return pickle.load(f)


def plate_width(rec):
    c = np.asarray(rec["corners_scene"], np.float64)
    return float(np.linalg.norm(c[1] - c[0]))


def cut_into(rec, slack=3.0):
    """True when the plate's corners lie on or beyond every edge of the ROI: a crop cut into the plate."""
    c = np.asarray(rec["corners_roi"], np.float64)
    jpg = np.frombuffer(rec["roi_jpg"], np.uint8)
    h, w = cv2.imdecode(jpg, cv2.IMREAD_GRAYSCALE).shape
    return bool(c[:, 0].min() <= slack and c[:, 1].min() <= slack and c[:, 0].max() >= w - 1 - slack
                and c[:, 1].max() >= h - 1 - slack)


class Options(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.plain = bank(os.path.join(cls.tmp.name, "plain"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_option_changes_the_pictures_and_not_the_plates(self):
        cases = [
            (["--small-frac", "1"], lambda recs: all(plate_width(r) <= 151 for r in recs)),
            (["--glyph-warp-frac", "1"], None),
            (["--extra-face-frac", "1"], None),
            (["--processed-frac", "1", "--tight-frac", "1"], lambda recs: all(cut_into(r) for r in recs)),
            (["--camera-extra-frac", "1"], None),
            (["--latin-digit-frac", "1"], None),
        ]
        for options, effect in cases:
            with self.subTest(options=options):
                recs = bank(os.path.join(self.tmp.name, options[-2]), *options)
                self.assertEqual(len(recs), len(self.plain))
                self.assertEqual([r["texts"] for r in recs[:2]], [r["texts"] for r in self.plain[:2]])
                self.assertNotEqual(recs[0]["roi_jpg"], self.plain[0]["roi_jpg"])
                if effect:
                    self.assertTrue(effect(recs))

    def test_a_share_of_nothing_is_the_plain_bank(self):
        recs = bank(os.path.join(self.tmp.name, "zero"), "--glyph-warp-frac", "0", "--extra-face-frac", "0",
                    "--small-frac", "0", "--camera-extra-frac", "0", "--latin-digit-frac", "0")
        self.assertEqual([r["roi_jpg"] for r in recs], [r["roi_jpg"] for r in self.plain])

    def test_wide_scenes_without_photographed_scenes_is_refused(self):
        run = subprocess.run([sys.executable, PLATEBANK, "--out", os.path.join(self.tmp.name, "w"), "--count", "1",
                              "--wide-scenes"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--wide-scenes draws photographed scenes: give --photo-frac too", run.stderr)


if __name__ == "__main__":
    unittest.main()
