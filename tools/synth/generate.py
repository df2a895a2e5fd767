#!/usr/bin/python3
"""Generate a synthetic plate set: scenes/, rois/, cases_roi.csv, cases_frame.csv, labels.jsonl."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import cv2  # noqa: E402

from synth import camera, dataset, plategen  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", help="output folder (paths in the case lists are written as given)")
    ap.add_argument("--count", type=int, default=0, help="number of frames (images) to generate")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--frames-per-group", type=int, default=1, help="frames of one vehicle per group")
    ap.add_argument("--hard", action="store_true",
                    help="hard set: plates the reader cannot report exactly (letters, short numbers, "
                         "hiragana region names, the kana を)")
    ap.add_argument("--contact-sheet", metavar="FILE", help="also write a PNG of 40 plates and 8 scenes (24 plates with a real style)")
    ap.add_argument("--no-scenes", action="store_true", help="do not write scene pictures")
    ap.add_argument("--style", choices=plategen.PLATE_STYLES, default="classic",
                    help="plate layout and faces: classic (as the committed samples), real (the layout measured "
                         "on real plates, training faces), real_held_out (the same, faces no training set uses), "
                         "real_condensed or real_condensed_held_out (those two with glyphs narrower than their "
                         "cells, as other renderers' condensed faces draw them)")
    ap.add_argument("--scene", choices=dataset.SCENE_KINDS, default="classic",
                    help="classic (drawn scenes, as the committed samples), photo (photographed backdrops and busy "
                         "car fronts, for the plate detector) or photo_held_out (the same from photographs and "
                         "faces no training set uses)")
    ap.add_argument("--wide-scenes", action="store_true",
                    help="photographed scenes of 1280 to 1920 px instead of 640 to 1280 px (smaller plates "
                         "for their picture)")
    ap.add_argument("--crop-margin", type=float, nargs=2, metavar=("LO", "HI"),
                    help="margin per side of the processed crops (real styles), as fractions of the crop, drawn "
                         "from LO to HI (default 0 0.06); below 0 the crop cuts into the plate")
    ap.add_argument("--camera", choices=camera.CAMERAS, default="train",
                    help="camera model of the real styles and photographed scenes: train (as every training bank) "
                         "or held_out (defects no training bank draws: haze, vignetting, interlacing, colour "
                         "fringes, astigmatism, a pixelating scaler, salt-and-pepper and banding noise, "
                         "over-sharpening, WebP)")
    ap.add_argument("--short-serial-frac", type=float, default=1.0 / 6.0,
                    help="share of the ordinary plates whose serial has 1 or 2 digits after '・' fillers "
                         "(default 1/6, as on real roads; 0 gives the sets made before this option)")
    args = ap.parse_args()

    cv2.setNumThreads(1)
    if args.crop_margin:
        lo, hi = args.crop_margin
        if not -0.2 <= lo <= hi <= 0.3:
            ap.error("--crop-margin needs -0.2 <= LO <= HI <= 0.3")
        camera.CROP_MARGIN = (lo, hi)
    camera.CAMERA = args.camera
    if not 0.0 <= args.short_serial_frac <= 1.0:
        ap.error("--short-serial-frac needs a value from 0 to 1")
    plategen.SHORT_SERIAL_FRAC = args.short_serial_frac
    if args.wide_scenes:
        if args.scene == "classic":
            ap.error("--wide-scenes needs --scene photo or photo_held_out")
        from synth import scene
        scene.use_wide_scenes()
    if args.contact_sheet:
        if args.style == "classic":
            shape = dataset.contact_sheet(args.contact_sheet, args.seed, hard=args.hard)
        else:
            shape = dataset.real_layout_sheet(args.contact_sheet, args.seed, style=args.style)
        print("contact sheet %s (%dx%d)" % (args.contact_sheet, shape[1], shape[0]))
    if args.count > 0:
        if not args.out:
            ap.error("--out is required with --count")
        t0 = time.time()
        last = [t0]

        def progress(n):
            if time.time() - last[0] > 10:
                last[0] = time.time()
                print("  %d frames, %.1f/s" % (n, n / (time.time() - t0)), flush=True)

        n = dataset.write_set(args.out, args.count, args.seed, args.frames_per_group, args.hard,
                              write_scenes=not args.no_scenes, progress=progress, style=args.style,
                              scene_kind=args.scene)
        dt = time.time() - t0
        print("%d frames in %s in %.1f s (%.1f frames/s)" % (n, args.out, dt, n / max(dt, 1e-9)))
    elif not args.contact_sheet:
        ap.error("nothing to do: give --count N with --out DIR, or --contact-sheet FILE")


if __name__ == "__main__":
    main()
