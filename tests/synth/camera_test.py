#!/usr/bin/python3
"""The camera model and the processed crops: a seed fixes them, the crops are grey and their corners
bring back the plate."""
import csv
import json
import os
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from synth import camera, dataset, plategen  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import eval_camera  # noqa: E402


def frame(seed=11):
    return dataset.render_group(seed, 0, 1, style="real")[0]


class Shoot(unittest.TestCase):
    def test_a_seed_fixes_the_picture(self):
        img = frame()["scene"]
        quad = np.array([[10, 10], [110, 10], [110, 60], [10, 60]], np.float32)
        a = camera.shoot(np.random.default_rng(3), img, quad)
        b = camera.shoot(np.random.default_rng(3), img, quad)
        self.assertEqual(a.shape, img.shape)
        self.assertEqual(a.dtype, np.uint8)
        self.assertEqual(a.tobytes(), b.tobytes())

    def test_pictures_vary_in_level_and_sharpness(self):
        img = frame()["scene"]
        means, sharp = [], []
        for seed in range(24):
            out = camera.shoot(np.random.default_rng(seed), img)
            means.append(float(out.mean()))
            sharp.append(float(cv2.Laplacian(cv2.cvtColor(out, cv2.COLOR_BGR2GRAY), cv2.CV_32F).var()))
        self.assertGreater(max(means) - min(means), 20.0)
        self.assertGreater(max(sharp), 2.0 * min(sharp))


    def test_the_record_tells_what_was_done_and_changes_nothing(self):
        img = frame()["scene"]
        blurs, scaled = set(), 0
        for seed in range(40):
            rec = {"left": "from before"}
            a = camera.shoot(np.random.default_rng(seed), img, record=rec)
            self.assertEqual(a.tobytes(), camera.shoot(np.random.default_rng(seed), img).tobytes())
            self.assertNotIn("left", rec)
            self.assertIn(len(rec["jpeg"]), (1, 2))
            self.assertTrue(all(30 <= q <= 90 for q in rec["jpeg"]))
            blurs.add(rec["blur"][0] if rec["blur"] else None)
            scaled += rec["sensor_scale"] > 1.0
            self.assertTrue(rec["sensor_scale"] == 1.0 or 1.3 <= rec["sensor_scale"] <= 3.5)
        self.assertEqual(blurs, {None, "defocus", "motion", "gaussian"})
        self.assertTrue(0 < scaled < 40)

    def test_the_held_out_camera_is_its_own_and_a_seed_fixes_it(self):
        img = frame()["scene"]
        train = camera.shoot(np.random.default_rng(5), img)
        camera.CAMERA = "held_out"
        try:
            rec = {}
            a = camera.shoot(np.random.default_rng(5), img, record=rec)
            self.assertEqual(a.tobytes(), camera.shoot(np.random.default_rng(5), img).tobytes())
        finally:
            camera.CAMERA = "train"
        self.assertNotEqual(a.tobytes(), train.tobytes())
        self.assertEqual((rec["camera"], "jpeg" in rec, "glare" in rec), ("held_out", False, False))
        self.assertIn(len(rec["webp"]), (1, 2))

    def test_frames_of_one_vehicle_share_the_light_and_exposure(self):
        img = np.full((64, 96, 3), 128, np.uint8)
        look = camera.new_look(np.random.default_rng(1))
        shared = [camera.shoot(np.random.default_rng(s), img, look=look).mean() for s in range(16)]
        own = [camera.shoot(np.random.default_rng(s), img).mean() for s in range(16)]
        self.assertLess(np.std(shared), np.std(own))


class ProcessedCrops(unittest.TestCase):
    def test_each_kind_is_grey_and_thresholded_is_black_and_white(self):
        fr = frame()
        for kind in camera.CROP_KINDS:
            for seed in range(6):
                crop, corners, got = camera.processed_crop(np.random.default_rng(seed), fr["scene"], fr["corners"],
                                                           kind=kind, size=(144, 72))
                self.assertEqual(got, kind)
                self.assertEqual(crop.shape, (72, 144, 3))
                spread = crop.astype(int).max(axis=2) - crop.astype(int).min(axis=2)
                self.assertLessEqual(int(spread.max()), 3)
                if kind == "thresholded":
                    extreme = np.mean((crop[..., 0] < 40) | (crop[..., 0] > 215))
                    self.assertGreater(extreme, 0.9)

    def test_the_corners_of_a_crop_bring_back_the_plate(self):
        fr = frame()
        plate = cv2.cvtColor(plategen.rectify(fr["scene"], fr["corners"]), cv2.COLOR_BGR2GRAY).astype(np.float32)
        for seed in range(6):
            crop, corners, _ = camera.processed_crop(np.random.default_rng(seed), fr["scene"], fr["corners"],
                                                     kind="grey")
            back = cv2.cvtColor(plategen.rectify(crop, corners), cv2.COLOR_BGR2GRAY).astype(np.float32)
            r = np.corrcoef(plate.ravel(), back.ravel())[0, 1]
            self.assertGreater(r, 0.85, "seed %d" % seed)

    def test_the_margin_range_puts_the_plate_inside_or_over_the_crop_edges(self):
        fr = frame()
        w, h = 144, 72
        for margin, over in (((0.02, 0.06), False), ((-0.05, -0.01), True)):
            for seed in range(4):
                crop, c, _ = camera.processed_crop(np.random.default_rng(seed), fr["scene"], fr["corners"],
                                                   kind="colour", size=(w, h), margin=margin)
                self.assertEqual(crop.shape, (h, w, 3))
                outside = [c[0, 0] < 0, c[0, 1] < 0, c[2, 0] > w - 1, c[2, 1] > h - 1]
                self.assertEqual(outside, [over] * 4, "margin %s seed %d" % (margin, seed))

    def test_real_style_frames_carry_a_crop_and_classic_ones_do_not(self):
        real = frame()
        self.assertIn(real["crop_kind"], camera.CROP_KINDS)
        rec = dataset.label_record(real, "s.jpg", "r.jpg", "g1", 1, "c.jpg")
        self.assertEqual((rec["crop_path"], rec["crop_kind"]), ("c.jpg", real["crop_kind"]))
        self.assertIn("font", rec["plate_style"])
        self.assertEqual(set(rec["camera"]), {"stops", "glare", "blur", "sensor_scale", "noise", "jpeg"})
        classic = dataset.render_group(11, 0, 1)[0]
        self.assertNotIn("crop", classic)
        # the committed samples' labels have exactly these fields
        self.assertEqual(list(dataset.label_record(classic, "s.jpg", None, "g1", 1)),
                         ["scene_path", "roi_path", "group_id", "frame", "expected", "hard", "hard_reasons", "family",
                          "fields", "rows", "scene_size", "roi_size", "plate_box", "corners_scene", "corners_roi",
                          "line_boxes", "char_boxes"])


class EvalCamera(unittest.TestCase):
    def test_sharp_width(self):
        for cam, want in (({"blur": None, "sensor_scale": 1.0}, 120.0),
                          ({"blur": None, "sensor_scale": 3.0}, 40.0),
                          ({"blur": ["defocus", 3.0], "sensor_scale": 1.0}, 60.0),
                          ({"blur": ["motion", 6], "sensor_scale": 2.0}, 30.0),
                          ({"blur": ["gaussian", 0.75], "sensor_scale": 1.0}, 80.0)):
            self.assertAlmostEqual(eval_camera.sharp_width(120.0, cam), want, msg=str(cam))

    def test_a_run_is_matched_to_its_own_pictures(self):
        with tempfile.TemporaryDirectory() as d:
            sharp, blurred = ({"blur": None, "sensor_scale": 1.0}, {"blur": ["motion", 6], "sensor_scale": 3.0})
            with open(os.path.join(d, "labels.jsonl"), "w", encoding="utf-8") as f:
                for g, cam in (("g001", sharp), ("g002", blurred)):
                    f.write(json.dumps({"roi_path": d + "/rois/%s_f1.jpg" % g, "crop_path": d + "/crops/%s_f1.jpg" % g,
                                        "scene_path": None, "plate_box": [0, 0, 120, 60], "camera": cam}) + "\n")
            # rois and crops of one frame share a file name; the run over the crops names them from elsewhere
            for kind, status in (("rois", ("correct", "correct")), ("crops", ("correct", "check"))):
                os.makedirs(os.path.join(d, kind + "_run"))
                with open(os.path.join(d, kind + "_run", "frame_summary.csv"), "w", encoding="utf-8", newline="") as f:
                    w = csv.writer(f)
                    w.writerow(["group_id", "image_path", "expected", "final_plate_number", "status"])
                    w.writerow(["g001", "../x/%s/g001_f1.jpg" % kind, "A", "A", status[0]])
                    w.writerow(["g002", "../x/%s/g002_f1.jpg" % kind, "B", "B" if kind == "rois" else "A", status[1]])
                frames = eval_camera.load(d, os.path.join(d, kind + "_run"))
                self.assertEqual([fr["read"] for fr in frames], [True, kind == "rois"])
                self.assertEqual([round(fr["sharp"]) for fr in frames], [120, 20])

    def test_a_defect_every_frame_has_is_reported_not_a_crash(self):
        with tempfile.TemporaryDirectory() as d:
            cam = {"camera": "held_out", "blur": None, "sensor_scale": 1.0, "distortion": ["fringes", 0.01],
                   "webp": [50]}
            with open(os.path.join(d, "labels.jsonl"), "w", encoding="utf-8") as f:
                f.write(json.dumps({"roi_path": d + "/rois/g001_f1.jpg", "plate_box": [0, 0, 120, 60],
                                    "camera": cam}) + "\n")
            with open(os.path.join(d, "frame_summary.csv"), "w", encoding="utf-8") as f:
                f.write("group_id,image_path,expected,final_plate_number,status\n")
                f.write("g001,%s/rois/g001_f1.jpg,A,A,correct\n" % d)
            run = subprocess.run([sys.executable, eval_camera.__file__, "--set", d, "--run", d],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertRegex(run.stdout, r"colour fringes +1 / 1 +100.0 % \| none")


if __name__ == "__main__":
    unittest.main()
