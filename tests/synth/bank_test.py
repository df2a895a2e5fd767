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
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import platebank  # noqa: E402
from synth import plategen, realplate  # noqa: E402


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

    def test_hard_kana_redraws_the_kana_and_nothing_else(self):
        recs = bank(os.path.join(self.tmp.name, "kana"), "--kana-hard-frac", "1")
        self.assertEqual(len(recs), len(self.plain))
        plate_kana = set(plategen.KANA_PRIVATE + plategen.KANA_COMMERCIAL + plategen.KANA_RENTAL
                         + plategen.KANA_KEI_EXTRA) - set(plategen.KANA_UNREADABLE)
        for r, p in zip(recs, self.plain):
            self.assertIn(r["texts"]["kana"], plate_kana)
            self.assertTrue(r["texts"]["lower"].startswith(r["texts"]["kana"]))
            for field in ("class_no", "serial"):
                self.assertEqual(r["texts"][field], p["texts"][field])
            self.assertNotEqual(r["roi_jpg"], p["roi_jpg"])

    def test_a_share_of_nothing_is_the_plain_bank(self):
        recs = bank(os.path.join(self.tmp.name, "zero"), "--glyph-warp-frac", "0", "--extra-face-frac", "0",
                    "--small-frac", "0", "--camera-extra-frac", "0", "--latin-digit-frac", "0",
                    "--kana-hard-frac", "0")
        self.assertEqual([r["roi_jpg"] for r in recs], [r["roi_jpg"] for r in self.plain])

    def test_wide_scenes_without_photographed_scenes_is_refused(self):
        run = subprocess.run([sys.executable, PLATEBANK, "--out", os.path.join(self.tmp.name, "w"), "--count", "1",
                              "--wide-scenes"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--wide-scenes draws photographed scenes: give --photo-frac too", run.stderr)


class HardKana(unittest.TestCase):
    def test_voiced_kana_split_into_kana_and_mark(self):
        cases = [
            ("ば", "は", realplate.DAKUTEN),
            ("ぎ", "き", realplate.DAKUTEN),
            ("ぱ", "は", realplate.HANDAKUTEN),
            ("は", "は", ""),
            ("む", "む", ""),
            ("5", "5", ""),
        ]
        for ch, base, mark in cases:
            with self.subTest(ch=ch):
                self.assertEqual(realplate.split_voicing(ch), (base, mark))

    def test_confusable_kana_drawn_more_often_and_only_on_training_faces(self):
        names = set("".join(platebank.CONFUSABLE_KANA))
        seen = {}
        for frac in (0.0, 1.0):
            drawn, styles = [], []
            saved = realplate.render_plate, realplate.random_style

            def render(plan, rng, width=640, pool="train", condensed=False):
                styles.append(realplate.random_style(rng, pool, condensed))
                drawn.append(plan["kana"])

            realplate.render_plate = render
            try:
                if frac:
                    platebank.use_hard_kana(plategen, frac, 3)
                rng = np.random.default_rng(4)
                for _ in range(3000):
                    realplate.render_plate(plategen.random_plate_spec(rng), rng)
            finally:
                realplate.render_plate, realplate.random_style = saved
            seen[frac] = sum(k in names for k in drawn) / float(len(drawn))
            if frac:
                faces = {f for _, _, fs in realplate.fontset.families("train") for f in fs}
                self.assertTrue(all(s["kana_face"] in faces for s in styles))
                self.assertTrue(all(-3 <= s["kana_weight"] <= 1 for s in styles))
                self.assertGreater(len({s["kana_face"] for s in styles}), len(faces) // 2)
            else:
                self.assertFalse(any("kana_face" in s for s in styles))
        # about 0.36 of the plain draws, 0.53 of the hard ones
        self.assertGreater(seen[1.0], seen[0.0] + 0.1)

    def test_kana_style_changes_only_the_kana(self):
        plan = plategen.random_plate_spec(np.random.default_rng(2))
        plan["kana"] = "ね"
        style = realplate.random_style(np.random.default_rng(2))
        plain, _, boxes = realplate.text_layout(plan, style, 640, 320)
        x, y, w, h = [int(round(v)) for v in boxes["kana"]]
        thin = dict(style, kana_weight=-3, kana_mark=(1.0, 1.0))
        heavy = dict(style, kana_weight=style["weight"] + 3)
        ink = {}
        for name, st in (("thin", thin), ("heavy", heavy)):
            mask, _, _ = realplate.text_layout(plan, st, 640, 320)
            outside = mask.copy()
            outside[y - 2:y + h + 2, x - 2:x + w + 2] = 0
            kept = plain.copy()
            kept[y - 2:y + h + 2, x - 2:x + w + 2] = 0
            self.assertTrue(np.array_equal(outside, kept))
            ink[name] = int(mask[y:y + h, x:x + w].astype(np.int64).sum())
        self.assertLess(ink["thin"], ink["heavy"])


if __name__ == "__main__":
    unittest.main()
