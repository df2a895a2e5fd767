#!/usr/bin/python3
"""How a platebench run read a generated set, by what the camera did to each frame.

  eval_camera.py --set DIR --run RUN_DIR [--misses]

DIR is a set of tools/synth/generate.py in a real style (its labels.jsonl records the camera of each frame),
RUN_DIR the folder of platebench's frame_summary.csv over one of its case lists (roi, scenes or crops).
A frame is read when platebench judged it "correct". The sharp width is a rough count of the
pixels the camera really put across the plate: its width in the picture over the sensor's scale, shrunk
further by the blur (defocus radius, half a motion streak or twice a Gaussian sigma, per 3 px; the held-out
camera's pixelating scaler counts as the sensor's scale, its astigmatic blur as a Gaussian of its long sigma). --misses
lists the frames not read, least sharp first, so that they can be looked at."""
import argparse
import csv
import json
import os

PLATE_BINS = ((0, 80), (80, 120), (120, 160), (160, 200), (200, 240), (240, 320), (320, 100000))
SHARP_BINS = ((0, 40), (40, 60), (60, 80), (80, 100), (100, 130), (130, 170), (170, 250), (250, 100000))
JPEG_BINS = ((0, 40), (40, 55), (55, 70), (70, 101))
# the held-out camera's own defects
HELD_OUT = (("haze", lambda c: "haze" in c), ("vignetting", lambda c: "vignette" in c),
            ("interlaced", lambda c: (c.get("distortion") or [""])[0] == "interlaced"),
            ("colour fringes", lambda c: (c.get("distortion") or [""])[0] == "fringes"),
            ("pixelated", lambda c: c.get("sensor_scale", 1.0) > 1.0),
            ("salt and pepper", lambda c: (c.get("noise") or [""])[0] == "salt_and_pepper"),
            ("banding", lambda c: (c.get("noise") or [""])[0] == "banding"),
            ("over-sharpened", lambda c: "sharpened" in c))


def sharp_width(plate_width, cam):
    blur = cam.get("blur") or ["none", 0.0]
    px = {"defocus": blur[1], "motion": blur[1] / 2.0, "gaussian": 2.0 * blur[1], "astigmatic": 2.0 * blur[1]}.get(
        blur[0], 0.0)
    return plate_width / max(1.0, cam.get("sensor_scale", 1.0)) / (1.0 + px / 3.0)


def _key(path):
    # the last two parts tell a set's rois/g001_f1.jpg from its crops/g001_f1.jpg
    parts = os.path.normpath(path).split(os.sep)
    return "/".join(parts[-2:])


def load(set_dir, run_dir):
    labels = {}
    with open(os.path.join(set_dir, "labels.jsonl"), encoding="utf-8") as f:
        for line in f:
            rec = json.loads(line)
            for k in ("roi_path", "scene_path", "crop_path"):
                if rec.get(k):
                    labels[_key(rec[k])] = rec
    frames = []
    with open(os.path.join(run_dir, "frame_summary.csv"), encoding="utf-8", newline="") as f:
        for row in csv.DictReader(f):
            rec = labels.get(_key(row["image_path"]))
            if rec is None:
                raise SystemExit("not in the set's labels: " + row["image_path"])
            if "camera" not in rec:
                raise SystemExit("the set's labels record no camera (a classic set, or made before they did)")
            cam = rec["camera"]
            x1, _, x2, _ = rec["plate_box"]
            frames.append({"name": _key(row["image_path"]), "read": row["status"] == "correct",
                           "expected": row["expected"], "got": row["final_plate_number"], "width": x2 - x1,
                           "sharp": sharp_width(x2 - x1, cam), "cam": cam})
    return frames


def _line(label, sel):
    n = sum(fr["read"] for fr in sel)
    return "  %-22s %4d / %-4d %5.1f %%" % (label, n, len(sel), 100.0 * n / len(sel)) if sel else None


def rows(title, frames, groups):
    """A line for each (label, test) group that holds any frame."""
    print(title)
    for label, test in groups:
        line = _line(label, [fr for fr in frames if test(fr)])
        if line:
            print(line)


def table(title, frames, key, bins):
    rows(title, frames, [("%d-%s" % (lo, "" if hi >= 100000 else hi), lambda fr, lo=lo, hi=hi: lo <= key(fr) < hi)
                         for lo, hi in bins])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--set", required=True)
    ap.add_argument("--run", required=True)
    ap.add_argument("--misses", action="store_true")
    args = ap.parse_args()
    frames = load(args.set, args.run)
    print(_line("all frames", frames).strip())
    table("plate width in the picture (px)", frames, lambda fr: fr["width"], PLATE_BINS)
    table("sharp width (px)", frames, lambda fr: fr["sharp"], SHARP_BINS)
    table("lowest JPEG or WebP quality", frames,
          lambda fr: min(fr["cam"].get("jpeg", []) + fr["cam"].get("webp", []) or [100]), JPEG_BINS)
    rows("blur", frames, [(kind, lambda fr, kind=kind: (fr["cam"].get("blur") or ["none"])[0] == kind)
                          for kind in ("none", "defocus", "motion", "gaussian", "astigmatic")])
    if any(fr["cam"].get("camera") == "held_out" for fr in frames):
        print("held-out camera: with / without")
        for name, has in HELD_OUT:
            without = _line("", [fr for fr in frames if not has(fr["cam"])])
            print("%s | %s" % (_line(name, [fr for fr in frames if has(fr["cam"])]) or "  %-22s none" % name,
                               without.strip() if without else "none"))
    else:
        rows("glare", frames, [("no", lambda fr: not fr["cam"].get("glare")),
                               ("yes", lambda fr: bool(fr["cam"].get("glare")))])
    if args.misses:
        print("not read, least sharp first")
        for fr in sorted((fr for fr in frames if not fr["read"]), key=lambda fr: fr["sharp"]):
            blur = fr["cam"].get("blur") or ["none", 0]
            print("  %s width %.0f sharp %.0f sensor %.2f blur %s %s glare %s: %s read %s" % (
                fr["name"], fr["width"], fr["sharp"], fr["cam"].get("sensor_scale", 1.0), blur[0], blur[1],
                "yes" if fr["cam"].get("glare") else "no", fr["expected"], fr["got"] or "(nothing)"))


if __name__ == "__main__":
    main()
