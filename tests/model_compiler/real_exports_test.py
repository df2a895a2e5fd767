#!/usr/bin/python3
"""Real PaddleOCR exports (PP-OCRv4, ../shared/models/ppocr-v4) through the
compiler's recipes: each compiled model, run by OpenCV's dnn as the runtime
runs it, equals a NumPy run of the export on the same picture; the export's
Chinese dictionary is warned of; platebench runs with the compiled detector.

Usage: real_exports_test.py EXPORTS_DIR PLATEBENCH [TestClass ...]
(exit 77: the exports are absent)"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
COMPILER = os.path.join(ROOT, "tools", "model_compiler", "compile.py")
sys.path.insert(0, HERE)
import onnx_reference  # noqa: E402

import cv2  # noqa: E402
import onnx  # noqa: E402

SKIP = 77
EXPORTS, PLATEBENCH = None, None
PICTURES = ["samples/real_lpr/images/g001_f1.jpg", "samples/real_lpr/images/g003_f2.jpg"]
# float32 in OpenCV against float64 here, through some forty layers: about
# 1e-4 (the recogniser's largest difference on these pictures is 9.4e-5, at a
# blank probability of 0.994; the detector's 2.2e-5)
TOLERANCE = 2e-4


def export(name):
    return os.path.join(EXPORTS, name)


def compile_export(src, dst, args):
    run = subprocess.run([sys.executable, COMPILER, src, dst] + args, capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError("compile.py %s failed:\n%s%s" % (" ".join(args), run.stdout, run.stderr))
    return run


def model_input(path, size):
    """What a stage hands its model: stretched, RGB, NCHW, 0..255."""
    picture = cv2.imread(os.path.join(ROOT, path), cv2.IMREAD_COLOR)
    rgb = cv2.cvtColor(cv2.resize(picture, size, interpolation=cv2.INTER_LINEAR), cv2.COLOR_BGR2RGB)
    return rgb.transpose(2, 0, 1)[None].astype(np.float32)


def run_compiled(path, raw):
    net = cv2.dnn.readNetFromONNX(path)
    net.setInput(raw)
    return net.forward(onnx.load(path).graph.output[0].name)


def run_export(path, raw, mean, std):
    """The export as PaddleOCR feeds it: BGR, (x / 255 - mean) / std."""
    model = onnx.load(path)
    x = (raw[:, ::-1].astype(np.float64) / 255.0 - np.reshape(mean, (1, 3, 1, 1))) / np.reshape(std, (1, 3, 1, 1))
    return onnx_reference.run(model, {model.graph.input[0].name: x})[0]


class Compiled(unittest.TestCase):
    SOURCE, ARGS = None, None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="pb_test_real_exports_")
        cls.model = os.path.join(cls.tmp.name, "compiled.rknn")
        cls.compiler_run = compile_export(export(cls.SOURCE), cls.model, cls.ARGS)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class RealRecogniser(Compiled):
    SOURCE = "ch_PP-OCRv4_rec_infer.onnx"

    @classmethod
    def setUpClass(cls):
        cls.ARGS = ["--ppocr-rec", "--dict", export("ppocr_keys_v1.txt")]
        super().setUpClass()

    def test_compiled_model_equals_the_export(self):
        for picture in PICTURES:
            with self.subTest(picture=picture):
                raw = model_input(picture, (320, 48))
                got = run_compiled(self.model, raw)
                want = run_export(export(self.SOURCE), raw, [0.5] * 3, [0.5] * 3)
                self.assertEqual(got.shape, (1, 40, 6625))
                np.testing.assert_allclose(got, want, atol=TOLERANCE, rtol=0)
                # the greedy reading is the same wherever the best class is not a near tie
                top2 = np.sort(want[0], axis=1)[:, -2:]
                clear = top2[:, 1] - top2[:, 0] > 1e-3
                np.testing.assert_array_equal(got[0].argmax(1)[clear], want[0].argmax(1)[clear])

    def test_compile_reports_the_fit_and_warns_of_the_lacking_kana(self):
        self.assertIn("6623 entries, fits; platebench appends the space class", self.compiler_run.stdout)
        self.assertNotIn("warning", self.compiler_run.stdout)
        self.assertIn("lacks 41 of the 42 plate kana", self.compiler_run.stderr)
        self.assertIn("region-word characters (", self.compiler_run.stderr)
        self.assertIn("the kana search runs on every frame", self.compiler_run.stderr)


class RealDetector(Compiled):
    SOURCE = "ch_PP-OCRv4_det_infer.onnx"
    ARGS = ["--ppocr-det"]

    def test_compiled_map_equals_the_export(self):
        raw = model_input(PICTURES[0], (640, 640))
        got = run_compiled(self.model, raw)
        want = run_export(export(self.SOURCE), raw, [0.485, 0.456, 0.406], [0.229, 0.224, 0.225])
        self.assertEqual(got.shape, (1, 1, 640, 640))
        # a plate picture: the map holds text, not only background
        self.assertGreater(np.mean(want > 0.3), 0.01)
        np.testing.assert_allclose(got, want, atol=TOLERANCE, rtol=0)

    def test_platebench_runs_with_it_to_the_end(self):
        with open(os.path.join(ROOT, "samples", "real_lpr", "real_lpr_expected.csv"), encoding="utf-8") as f:
            rows = f.read().splitlines()
        # a frame of each group keeps the run short; under an emulator, where a frame takes a minute, one frame
        cases = [rows[0]] + [r for r in rows[1:] if r.split(",")[0].endswith("_f1.jpg")]
        if PLATEBENCH.endswith("_emulated.sh"):
            cases = cases[:2]
        case_list = os.path.join(self.tmp.name, "cases.csv")
        with open(case_list, "w", encoding="utf-8") as f:
            f.write("\n".join(cases) + "\n")
        out = os.path.join(self.tmp.name, "out")
        run = subprocess.run([PLATEBENCH, "--ppocr-det-model", self.model, "--input-list", case_list,
                              "--output-dir", out], cwd=ROOT, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        self.assertIn("[RKNN] %s\n" % self.model, run.stderr)
        self.assertIn("output[0] name=sigmoid_0.tmp_0 dims=[1,1,640,640]", run.stderr)
        self.assertIn("========== FINAL_RESULT ==========", run.stdout)
        self.assertIn("frame_total=%d" % (len(cases) - 1), run.stdout)
        self.assertTrue(os.path.exists(os.path.join(out, "FINAL_RESULT.json")))


def main(argv):
    global EXPORTS, PLATEBENCH
    if len(argv) < 3:
        print(__doc__)
        return 2
    EXPORTS, PLATEBENCH = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    names = ["ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt"]
    missing = [n for n in names if not os.path.exists(export(n))]
    if missing:
        print("skipped: the PaddleOCR exports are absent from %s: %s" % (EXPORTS, ", ".join(missing)))
        return SKIP
    cv2.setNumThreads(1)
    program = unittest.main(argv=[argv[0]] + argv[3:], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
