#!/usr/bin/python3
"""Renders a bank of synthetic plates once, in shards, for all training
scripts: per frame the scene (stretched to the detector input, 320x320 or --det-size), the plate
box, the ROI as a detector cuts it (JPEG), its four corners, and the text
group and character boxes in plate pixels.

  platebank.py --out DIR --count N --seed S [--hard-frac F] [--random-region-frac F]
               [--small-frac F] [--family-weights W W W W W] [--real-frac F [--processed-frac F [--tight-frac F]]
               [--condensed-frac F] [--glyph-warp-frac F] [--extra-face-frac F] [--latin-digit-frac F]
               [--camera-extra-frac F] [--kana-hard-frac F]]
               [--synth DIR]
               [--photo-frac F [--negative-frac F] [--scene-pool train|held_out] [--wide-scenes]] [--det-size N]

Scenes without a plate (--negative-frac) are kept for the plate detector only: load_banks leaves them
out unless asked for them.
"""
import argparse
import os
import pickle
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import cv2  # noqa: E402
import numpy as np  # noqa: E402

DET_SIZE = 320
ROI_MAX_W = 400
GROUPS = ("region", "class_no", "kana", "serial")


def scene_key(size):
    """The record key of the scene stretched to size x size."""
    return "scene%d_jpg" % size


def scene_jpg(scene, size):
    # the plain bilinear stretch that the reader gives the detector
    small = cv2.resize(scene, (size, size), interpolation=cv2.INTER_AREA if size == DET_SIZE else cv2.INTER_LINEAR)
    return cv2.imencode(".jpg", small, [cv2.IMWRITE_JPEG_QUALITY, 90])[1].tobytes()


def xywh_to_xyxy(b):
    return [float(b[0]), float(b[1]), float(b[0] + b[2]), float(b[1] + b[3])]


def group_boxes(meta):
    """Boxes [x0, y0, x1, y1] in plate pixels of the four text groups."""
    src = meta.get("line_boxes") or {}
    return {k: xywh_to_xyxy(src[k]) for k in GROUPS if k in src}


def char_items(plate_plan, meta):
    """(text, box, row) per drawn character in reading order; the region
    name counts as one item.  row 0 = upper, 1 = lower."""
    height = float(meta["size"][1]) if "size" in meta else 320.0
    items = []
    for c in meta.get("char_boxes", []):
        box = xywh_to_xyxy(c["box"])
        row = 0 if (box[1] + box[3]) * 0.5 < height * 0.45 else 1
        items.append((c["char"], box, row))
    return items


def plate_texts(plate_plan, meta):
    rows = meta["rows"]
    lower = rows["lower"]
    if lower.startswith(plate_plan["kana"]):
        serial = lower[len(plate_plan["kana"]):]
    else:
        serial = plate_plan["serial_printed"].replace(" ", "")
    return {"region": plate_plan["region"], "class_no": plate_plan["class_no"], "kana": plate_plan["kana"],
            "serial": serial, "upper": rows["upper"], "lower": lower}


def negative_record(scene, style, det_size=DET_SIZE):
    return {"negative": True, scene_key(det_size): scene_jpg(scene, det_size),
            "scene_size": (scene.shape[1], scene.shape[0]), "plate_box": None, "style": style}


def make_group_records(dataset, seed, group, frames, hard, style="classic", scene_kind="classic", negative=False,
                       processed=False, det_size=DET_SIZE):
    """Frames of one vehicle, rendered the way the generated sets are.  With
    processed (real styles only), each ROI is instead the plate as another tool
    hands it on: straightened, then grey, equalised or thresholded."""
    records = []
    for fr in dataset.render_group(seed, group, frames, hard=hard, style=style, scene_kind=scene_kind,
                                   negative=negative):
        plate_plan, meta, scene = fr["plate_plan"], fr["meta"], fr["scene"]
        if fr["corners"] is None:
            records.append(negative_record(scene, style, det_size))
            continue
        roi = fr["roi"]
        corners = np.asarray(fr["corners"], np.float32).reshape(4, 2)
        corners_roi = np.asarray(fr["corners_roi"], np.float32).reshape(4, 2)
        if processed and "crop" in fr:
            roi = fr["crop"]
            corners_roi = np.asarray(fr["corners_crop"], np.float32).reshape(4, 2)
        sh, sw = scene.shape[:2]
        x0, y0 = corners.min(0)
        x1, y1 = corners.max(0)
        box = np.array([max(0, x0) / sw, max(0, y0) / sh, min(sw, x1) / sw, min(sh, y1) / sh], np.float32)
        scale = min(1.0, ROI_MAX_W / roi.shape[1])
        if scale < 1.0:
            roi = cv2.resize(roi, (int(round(roi.shape[1] * scale)), int(round(roi.shape[0] * scale))),
                             interpolation=cv2.INTER_AREA)
            corners_roi = corners_roi * scale
        ok, roi_jpg = cv2.imencode(".jpg", roi, [cv2.IMWRITE_JPEG_QUALITY, 92])
        records.append({
            "plate_plan": plate_plan,
            "texts": plate_texts(plate_plan, meta),
            "plate_size": (fr["plate"].shape[1], fr["plate"].shape[0]),
            "boxes": group_boxes(meta),
            "items": char_items(plate_plan, meta),
            "roi_jpg": roi_jpg.tobytes(),
            "corners_roi": corners_roi,
            scene_key(det_size): scene_jpg(scene, det_size),
            "scene_size": (sw, sh),
            "plate_box": box,
            "corners_scene": corners,
            "hard": hard,
            "style": style,
        })
        if scene_kind != "classic":
            records[-1]["scene_kind"] = scene_kind
    return records


def use_random_regions(plategen, frac, seed):
    """Makes part of the plates carry a made-up region name of 2-4 kanji drawn
    evenly from the kanji of the listed names: the recogniser then has to read
    each character instead of recalling whole names, and rare kanji are seen
    as often as common ones."""
    kanji = sorted({ch for w in plategen.region_words() for ch in w if ord(ch) >= 0x4E00})
    pick = np.random.default_rng([seed, 77])
    original = plategen.random_plate_spec

    def plan_with_made_up_region(rng, hard=False):
        plan = original(rng, hard=hard)
        if not hard and pick.random() < frac:
            n = int(pick.choice([2, 3, 4], p=[0.5, 0.35, 0.15]))
            region = "".join(kanji[int(i)] for i in pick.integers(0, len(kanji), n))
            plan["expected"] = plan["expected"].replace(plan["region"], region, 1)
            plan["region"] = region
        return plan

    plategen.random_plate_spec = plan_with_made_up_region


def use_small_plates(plategen, frac, seed, width_range=(50.0, 150.0)):
    """Makes part of the vehicles carry a plate only 50-150 px wide in the
    scene, the size at which the region name's kanji are hardest to read;
    the plain draw gives few of them."""
    pick = np.random.default_rng([seed, 78])
    original = plategen.new_scene

    def scene_with_small_plate(rng, plate_size, size=None):
        layout = original(rng, plate_size, size)
        if pick.random() < frac:
            quad = layout["quad"]
            width = float(np.linalg.norm(quad[1] - quad[0]))
            target = pick.uniform(*width_range)
            if width > target:
                centre = quad.mean(axis=0)
                layout["quad"] = ((quad - centre) * np.float32(target / width) + centre).astype(np.float32)
        return layout

    plategen.new_scene = scene_with_small_plate


def warp_glyph(mask, rng):
    """The glyph mask under a random shear, turn, width change and a smooth elastic bend of a few per cent
    of its height: letterforms that no installed face draws, so that a model learns the characters rather
    than the faces."""
    from synth import fontset
    h = mask.shape[0]
    pad = h // 5
    a = cv2.copyMakeBorder(mask, pad, pad, pad, pad, cv2.BORDER_CONSTANT, value=0)
    H, W = a.shape
    turn = np.radians(rng.uniform(-4.0, 4.0))
    shear, sx = rng.uniform(-0.2, 0.2), rng.uniform(0.85, 1.15)
    lin = np.array([[np.cos(turn), -np.sin(turn)], [np.sin(turn), np.cos(turn)]]) @ np.array([[sx, shear], [0, 1]])
    centre = np.array([W / 2.0, H / 2.0])
    inv = np.linalg.inv(lin)
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float32)
    pts = np.stack([xs - centre[0], ys - centre[1]], -1) @ inv.T.astype(np.float32)
    sigma = 0.12 * h
    amp = rng.uniform(0.02, 0.05) * h
    field = []
    for _ in range(2):
        f = cv2.GaussianBlur(rng.standard_normal((H, W)).astype(np.float32), (0, 0), sigma)
        f *= amp / max(float(np.abs(f).max()), 1e-6)
        field.append(f)
    map_x = (pts[..., 0] + centre[0] + field[0]).astype(np.float32)
    map_y = (pts[..., 1] + centre[1] + field[1]).astype(np.float32)
    out = fontset.ink_crop(cv2.remap(a, map_x, map_y, cv2.INTER_LINEAR, borderValue=0))
    return mask if out is None else out


def use_glyph_warp(frac, seed):
    """Warps a share of the real-layout plates' glyphs (warp_glyph), from a stream of its own, so that the
    rest of a bank draws as it does without."""
    from synth import fontset
    pick = np.random.default_rng([seed, 77])
    original = fontset.glyph

    def maybe_warped(font, ch, weight=0):
        mask = original(font, ch, weight)
        return warp_glyph(mask, pick) if pick.random() < frac else mask

    fontset.glyph = maybe_warped


def use_extra_faces(frac, seed):
    """Draws that share of the real-layout plates in a face no plate is written in (fontset's "extra" pool:
    serif, handwritten, pixel and display faces), from a stream of its own."""
    from synth import realplate
    pick = np.random.default_rng([seed, 76])
    original = realplate.random_style

    def maybe_extra(rng, pool="train", condensed=False):
        if pool == "train" and pick.random() < frac:
            pool = "extra"
        return original(rng, pool, condensed)

    realplate.random_style = maybe_extra


def use_latin_digits(frac, seed):
    """Draws the class and serial digits of that share of the real-layout plates in a Latin sans face
    (fontset's "digits" pool, each face as often, not each family), from a stream of its own."""
    from synth import fontset, realplate
    pick = np.random.default_rng([seed, 74])
    faces = [f for _, _, fs in fontset.families("digits") for f in fs]
    if not faces:
        raise RuntimeError("no Latin face installed (tools/train/setup.sh installs them)")
    original = realplate.random_style

    def maybe_latin(rng, pool="train", condensed=False):
        style = original(rng, pool, condensed)
        if pool == "train" and pick.random() < frac:
            style["digit_face"] = faces[int(pick.integers(0, len(faces)))]
        return style

    realplate.random_style = maybe_latin


# kana that a recogniser reading a small kana in a wide line takes for one another, the misreads met on
# photographs first (drawn twice as often); only those a plate can carry are drawn
CONFUSABLE_KANA = ("むも", "ねわれ", "ぬめ", "るろ", "はほけ", "くそ")
SIMILAR_KANA = ("さちき", "いり", "こに", "たな", "まよほ", "うらつ", "あめ", "ゆや", "てそ", "すむ")


def use_hard_kana(plategen, frac, seed):
    """Draws the kana of that share of the real-layout plates the way real plates show it and a recogniser
    loses it: in any training face (each face as often), thin or a little heavy, narrower or wider, and 70 %
    of them one of a confusable group (CONFUSABLE_KANA, SIMILAR_KANA). Voiced marks are drawn small and
    sometimes faint; the reader's kana table holds no voiced kana, so they reach only the hiragana region
    names, which a tenth of these plates carry. From a stream of its own."""
    from synth import fontset, realplate
    pick = np.random.default_rng([seed, 73])
    plate_kana = [k for k in dict.fromkeys(plategen.KANA_PRIVATE + plategen.KANA_COMMERCIAL + plategen.KANA_RENTAL
                                           + plategen.KANA_KEI_EXTRA) if k not in plategen.KANA_UNREADABLE]
    groups = [g for g in ("".join(k for k in grp if k in plate_kana) for grp in CONFUSABLE_KANA * 2 + SIMILAR_KANA)
              if len(g) > 1]
    faces = [f for _, _, fs in fontset.families("train") for f in fs] or [fontset.fallback_face()]
    original_render, original_style = realplate.render_plate, realplate.random_style
    hard = {"on": False}

    def render_with_hard_kana(plate_plan, rng, width=640, pool="train", condensed=False):
        hard["on"] = pool == "train" and pick.random() < frac
        if hard["on"]:
            if pick.random() < 0.7:
                group = groups[int(pick.integers(0, len(groups)))]
                plate_plan["kana"] = group[int(pick.integers(0, len(group)))]
            else:
                plate_plan["kana"] = plate_kana[int(pick.integers(0, len(plate_kana)))]
            if pick.random() < 0.1:
                regions = plategen.HIRAGANA_REGIONS
                plate_plan["region"] = regions[int(pick.integers(0, len(regions)))]
                plate_plan["hard"] = True
                plate_plan["hard_reasons"] = list(plate_plan["hard_reasons"]) + ["hiragana_region"]
            plate_plan["expected"] = " ".join([plate_plan["region"], plate_plan["class_no"], plate_plan["kana"],
                                               plategen.format_serial(plate_plan["serial_digits"])])
        try:
            return original_render(plate_plan, rng, width, pool, condensed)
        finally:
            hard["on"] = False

    def style_with_hard_kana(rng, pool="train", condensed=False):
        style = original_style(rng, pool, condensed)
        if hard["on"]:
            style["kana_face"] = faces[int(pick.integers(0, len(faces)))]
            # real plate kana are drawn in about the upper row's thin strokes
            style["kana_weight"] = int(pick.integers(-3, 2))
            style["kana_w"] = float(pick.uniform(0.8, 1.12))
            style["kana_scale"] = float(pick.uniform(0.8, 1.05))
            faint = pick.random() < 0.4
            style["kana_mark"] = (float(pick.uniform(0.55, 1.0)), float(pick.uniform(0.35, 0.8)) if faint else 1.0)
        return style

    realplate.render_plate, realplate.random_style = render_with_hard_kana, style_with_hard_kana


def use_tight_crops(frac, seed):
    """Cuts that share of the processed crops into the plate, up to 5 % of the crop on each side, as tools do
    that crop to the plate's inner edge; a third of those stay in colour. From a stream of its own."""
    from synth import camera
    pick = np.random.default_rng([seed, 75])
    original = camera.processed_crop

    def maybe_tight(rng, img, corners, kind=None, size=None, margin=None):
        if pick.random() < frac:
            margin = (-0.05, 0.0)
            if pick.random() < 1.0 / 3.0:
                kind = "colour"
        return original(rng, img, corners, kind, size, margin)

    camera.processed_crop = maybe_tight


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--shard", type=int, default=250)
    ap.add_argument("--hard-frac", type=float, default=0.15)
    ap.add_argument("--frames", type=int, default=2, help="frames per vehicle")
    ap.add_argument("--synth", help="directory holding the synth package (default: this repo's tools/)")
    ap.add_argument("--random-region-frac", type=float, default=0.0,
                    help="share of plates whose region name is a made-up string of listed kanji")
    ap.add_argument("--small-frac", type=float, default=0.0,
                    help="share of vehicles whose plate is shrunk to 50-150 px wide in the scene")
    ap.add_argument("--family-weights", type=float, nargs=5, metavar="W",
                    help="draw weights of private, commercial, rental, kei_private, kei_commercial plates")
    ap.add_argument("--real-frac", type=float, default=0.0,
                    help="share of vehicles whose plate is drawn in the layout measured on real plates, "
                         "with the training faces (the rest as before)")
    ap.add_argument("--glyph-warp-frac", type=float, default=0.0,
                    help="share of real-layout glyphs drawn sheared, turned and bent (letterforms of no face)")
    ap.add_argument("--extra-face-frac", type=float, default=0.0,
                    help="share of real-layout plates drawn in serif, handwritten, pixel or display faces")
    ap.add_argument("--latin-digit-frac", type=float, default=0.0,
                    help="share of real-layout plates whose digits are drawn in a Latin sans face")
    ap.add_argument("--condensed-frac", type=float, default=0.0,
                    help="share of real-layout vehicles whose glyphs are narrower than their cells (other "
                         "renderers' condensed faces)")
    ap.add_argument("--processed-frac", type=float, default=0.0,
                    help="share of real-layout vehicles whose ROIs are straightened grey, equalised or "
                         "thresholded crops, as other plate tools hand them on")
    ap.add_argument("--tight-frac", type=float, default=0.0,
                    help="share of the processed crops cut up to 5 %% into the plate, a third of them in colour")
    ap.add_argument("--camera-extra-frac", type=float, default=0.0,
                    help="share of the camera's pictures (real layout, photographed scenes) that also get one or "
                         "two defects of its third family: rolling shutter, colour bleeding, a denoiser's smear, "
                         "posterising, dust, rain, blocky JPEG")
    ap.add_argument("--kana-hard-frac", type=float, default=0.0,
                    help="share of real-layout plates whose kana is drawn in any training face, thin or heavy, "
                         "narrow or wide, most of them a confusable kana; voiced marks small and often faint")
    ap.add_argument("--photo-frac", type=float, default=0.0,
                    help="share of vehicles in photographed scenes with busy car fronts (synth/scene.py), "
                         "for the plate detector")
    ap.add_argument("--negative-frac", type=float, default=0.0,
                    help="share of the photographed scenes that show no plate (detector training only)")
    ap.add_argument("--scene-pool", choices=("train", "held_out"), default="train",
                    help="photographs and faces of those scenes: held_out only for evaluation banks")
    ap.add_argument("--wide-scenes", action="store_true",
                    help="photographed scenes of 1280 to 1920 px instead of 640 to 1280 px")
    ap.add_argument("--det-size", type=int, default=DET_SIZE,
                    help="side of the square the scenes are stretched to for the plate detector")
    args = ap.parse_args()
    if args.wide_scenes and args.photo_frac <= 0:
        ap.error("--wide-scenes draws photographed scenes: give --photo-frac too")
    plategen = common.import_plategen(args.synth)
    # its own stream, so that a bank without real-layout plates is the same as before
    style_pick = np.random.default_rng([args.seed, 79])
    # and the same for the photographed scenes
    scene_pick = np.random.default_rng([args.seed, 80])
    photo_kind = "photo_held_out" if args.scene_pool == "held_out" else "photo"
    processed_pick = np.random.default_rng([args.seed, 81])
    condensed_pick = np.random.default_rng([args.seed, 82])
    if args.random_region_frac > 0:
        use_random_regions(plategen, args.random_region_frac, args.seed)
    if args.small_frac > 0:
        use_small_plates(plategen, args.small_frac, args.seed)
    if args.glyph_warp_frac > 0:
        use_glyph_warp(args.glyph_warp_frac, args.seed)
    if args.extra_face_frac > 0:
        use_extra_faces(args.extra_face_frac, args.seed)
    if args.latin_digit_frac > 0:
        use_latin_digits(args.latin_digit_frac, args.seed)
    if args.kana_hard_frac > 0:
        use_hard_kana(plategen, args.kana_hard_frac, args.seed)
    if args.tight_frac > 0:
        use_tight_crops(args.tight_frac, args.seed)
    if args.camera_extra_frac > 0:
        from synth import camera
        camera.EXTRA_FRAC = args.camera_extra_frac
    if args.family_weights:
        w = np.asarray(args.family_weights, np.float64)
        plategen.FAMILY_WEIGHTS = tuple(w / w.sum())
    from synth import dataset
    if args.wide_scenes:
        from synth import scene
        scene.use_wide_scenes()
    os.makedirs(args.out, exist_ok=True)
    timer = common.Timer()
    n_shards = (args.count + args.shard - 1) // args.shard
    for s in range(n_shards):
        path = os.path.join(args.out, "shard_%04d.pkl" % s)
        if os.path.exists(path):
            continue
        rng = np.random.default_rng([args.seed, s])
        records = []
        group = s * 100000
        while len(records) < min(args.shard, args.count - s * args.shard):
            hard = bool(rng.random() < args.hard_frac)
            style = "real" if args.real_frac > 0 and style_pick.random() < args.real_frac else "classic"
            processed = style == "real" and args.processed_frac > 0 and processed_pick.random() < args.processed_frac
            if style == "real" and args.condensed_frac > 0 and condensed_pick.random() < args.condensed_frac:
                style = "real_condensed"
            kind, negative = "classic", False
            if args.photo_frac > 0 and scene_pick.random() < args.photo_frac:
                kind = photo_kind
                negative = bool(args.negative_frac > 0 and scene_pick.random() < args.negative_frac)
            records.extend(make_group_records(dataset, args.seed, group, args.frames, hard, style, kind, negative,
                                              processed, args.det_size))
            group += 1
        with open(path + ".tmp", "wb") as f:
            pickle.dump(records, f, protocol=4)
        os.replace(path + ".tmp", path)
        print("shard %d/%d done, %.1f min" % (s + 1, n_shards, timer.minutes()), flush=True)


def shard_names(bank_dir):
    return sorted(n for n in os.listdir(bank_dir) if n.startswith("shard_") and n.endswith(".pkl"))


def count_shards(bank_dirs):
    return sum(len(shard_names(d)) for d in bank_dirs)


def load_banks(bank_dirs, negatives=False):
    """All records of several banks, and their shard count. Scenes without a plate only with negatives."""
    records, shards = [], 0
    for d in bank_dirs:
        part, n = load_shards(d, negatives=negatives)
        records.extend(part)
        shards += n
    return records, shards


def load_shards(bank_dir, limit=None, negatives=False):
    names = shard_names(bank_dir)
    records = []
    for n in names[:limit]:
        with open(os.path.join(bank_dir, n), "rb") as f:
            records.extend(r for r in pickle.load(f) if negatives or not r.get("negative"))
    return records, len(names)


if __name__ == "__main__":
    main()
