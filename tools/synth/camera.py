"""What a camera does to a scene, and the plate crops other tools make from a picture.

shoot() follows the order of a camera's pipeline: light (white balance, exposure, glare) reaches a
sensor that blurs (defocus, motion) and has fewer pixels than the picture, adds its noise, and the
result is JPEG-compressed. processed_crop() cuts the plate out straightened from its corners and
makes it grey, contrast-equalised or black-and-white, as plate tools hand crops on.
"""

import cv2
import numpy as np

from . import plategen

CROP_KINDS = ("grey", "equalised", "thresholded")
CROP_SIZES = ((144, 72), (160, 80), (200, 100), (240, 120), (120, 60))
# margin per side of a processed crop, drawn from this range (fractions of the crop)
CROP_MARGIN = (0.0, 0.06)
# "train" is the camera of every training bank; "held_out" has defects that camera never draws (haze,
# vignetting, interlacing, colour fringes, astigmatism, a pixelating scaler, salt-and-pepper and banding noise,
# over-sharpening, WebP), for sets that measure how the models take degradations they never saw
CAMERAS = ("train", "held_out")
CAMERA = "train"
# share of the training camera's pictures that also get one or two defects of a third family (rolling
# shutter, colour bleeding, a denoiser's smear, posterising, dust, rain, blocky JPEG); 0 keeps every picture
# as it was
EXTRA_FRAC = 0.0


def new_look(rng, strength=1.0):
    """What stays the same over the frames one camera takes of one vehicle: the light's colour as the
    camera balances it (warm sodium or tungsten, cool shade, a green fluorescent cast) and the exposure."""
    kind = rng.choice(["none", "warm", "cool", "green"], p=[0.4, 0.25, 0.25, 0.1])
    b, g, r = 1.0, 1.0, 1.0
    if kind == "warm":
        t = rng.uniform(0.05, 0.35)
        b, r = 1.0 - t, 1.0 + t * 0.5
    elif kind == "cool":
        t = rng.uniform(0.05, 0.25)
        b, r = 1.0 + t, 1.0 - t * 0.6
    elif kind == "green":
        g = 1.0 + rng.uniform(0.05, 0.15)
    return {"gains": [b, g, r], "stops": float(rng.normal(0.0, 0.45 * strength))}


def _glare(rng, img, quad):
    """A bright soft spot (sun on the plate, a headlight) that washes out what lies under it."""
    h, w = img.shape[:2]
    if quad is not None and rng.random() < 0.6:
        c = quad.mean(axis=0) + rng.normal(0, 1, 2) * np.linalg.norm(quad[1] - quad[0]) * 0.3
        size = np.linalg.norm(quad[1] - quad[0]) * rng.uniform(0.1, 0.6)
    else:
        c = np.array([rng.uniform(0, w), rng.uniform(0, h)])
        size = min(w, h) * rng.uniform(0.03, 0.2)
    yy, xx = plategen._grid(h, w)
    d2 = ((xx - c[0]) ** 2 + ((yy - c[1]) * rng.uniform(0.8, 2.5)) ** 2) / (size * size)
    spot = np.exp(-d2) * rng.uniform(120, 400)
    # a streak across the spot, as a lens makes of a point light
    if rng.random() < 0.4:
        a = rng.uniform(0, np.pi)
        dist = np.abs((xx - c[0]) * np.sin(a) - (yy - c[1]) * np.cos(a))
        spot += np.exp(-(dist / (size * 0.08)) ** 2) * np.exp(-d2 / 16.0) * rng.uniform(40, 160)
    tint = np.array([1.0, 1.0, 1.0], np.float32) if rng.random() < 0.7 else np.array([0.8, 0.95, 1.1], np.float32)
    return img + spot[..., None] * tint


def _blur(rng, img, strength, record):
    r = rng.random()
    if r < 0.3 * strength:
        radius = rng.uniform(0.8, 3.0)
        record["blur"] = ["defocus", round(float(radius), 2)]
        k = int(np.ceil(radius)) * 2 + 1
        disc = np.zeros((k, k), np.float32)
        cv2.circle(disc, (k // 2 * 16 + 8, k // 2 * 16 + 8), int(radius * 16), 1.0, -1, cv2.LINE_AA, 4)
        img = cv2.filter2D(img, -1, disc / max(1e-6, disc.sum()))
    elif r < 0.5 * strength:
        length = int(rng.integers(3, 12))
        record["blur"] = ["motion", length]
        img = cv2.filter2D(img, -1, plategen.motion_kernel(rng, length))
    elif r < 0.75 * strength:
        sigma = rng.uniform(0.4, 1.5)
        record["blur"] = ["gaussian", round(float(sigma), 2)]
        img = cv2.GaussianBlur(img, (0, 0), sigma)
    return img


def _sensor(rng, img, strength, record):
    """Fewer sensor pixels than picture pixels, shot and read noise, and blotchy colour noise."""
    h, w = img.shape[:2]
    if rng.random() < 0.35 * strength:
        f = rng.uniform(1.3, 3.5)
        record["sensor_scale"] = round(float(f), 2)
        small = cv2.resize(img, (max(8, int(w / f)), max(8, int(h / f))), interpolation=cv2.INTER_AREA)
        img = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR if rng.random() < 0.7 else cv2.INTER_CUBIC)
    read = rng.uniform(0.0, 6.0) * strength
    shot = rng.uniform(0.0, 0.8) * strength
    record["noise"] = [round(float(read), 2), round(float(shot), 2)]
    sigma = np.sqrt(read * read + shot * shot * np.clip(img, 0, 255))
    img = img + plategen._gauss(rng, img.shape, 1.0) * sigma
    if rng.random() < 0.3 * strength:
        chroma = plategen._gauss(rng, (max(2, h // 4), max(2, w // 4), 3), rng.uniform(2, 7))
        img = img + cv2.resize(chroma, (w, h), interpolation=cv2.INTER_LINEAR)
    return img


def jpeg(rng, img, quality=(30, 90), record=None):
    q = int(rng.integers(quality[0], quality[1] + 1))
    if record is not None:
        record.setdefault("jpeg", []).append(q)
    ok, buf = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, q])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)


def _extra_defects(rng, img, record):
    """One or two defects of the training camera's third family on a float32 picture after the sensor."""
    h, w = img.shape[:2]
    done = []
    for kind in rng.choice(["shutter", "bleed", "smear", "posterise", "dust", "rain"], size=int(rng.integers(1, 3)),
                           replace=False):
        if kind == "shutter":
            # a rolling shutter on a moving camera: rows slide progressively, with a wobble
            shear, wobble, period = rng.uniform(-0.15, 0.15), rng.uniform(0, 2.5), rng.uniform(8, 40)
            yy, xx = plategen._grid(h, w)
            mx = xx + shear * (yy - h / 2.0) + wobble * np.sin(yy / period * 2 * np.pi)
            img = cv2.remap(img, mx.astype(np.float32), yy, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        elif kind == "bleed":
            # colour kept at a half to a quarter of the resolution, as video encoders keep it
            f = int(rng.integers(2, 5))
            ycc = cv2.cvtColor(np.clip(img, 0, 255).astype(np.uint8), cv2.COLOR_BGR2YCrCb)
            for ch in (1, 2):
                small = cv2.resize(ycc[..., ch], (max(2, w // f), max(2, h // f)), interpolation=cv2.INTER_AREA)
                ycc[..., ch] = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)
            img = cv2.cvtColor(ycc, cv2.COLOR_YCrCb2BGR).astype(np.float32)
        elif kind == "smear":
            # a phone's night denoiser: flat patches where the fine strokes were
            u8 = np.clip(img, 0, 255).astype(np.uint8)
            if rng.random() < 0.5:
                u8 = cv2.medianBlur(u8, 3 if rng.random() < 0.7 else 5)
            else:
                u8 = cv2.bilateralFilter(u8, 5, float(rng.uniform(20, 60)), float(rng.uniform(2, 5)))
            img = u8.astype(np.float32)
        elif kind == "posterise":
            levels = float(rng.integers(6, 24))
            img = np.round(np.clip(img, 0, 255) / 255.0 * levels) / levels * 255.0
        elif kind == "dust":
            # dirt on the lens or the plate: soft dark and light blots a few pixels wide
            spots = np.zeros((h, w), np.float32)
            for _ in range(int(rng.integers(3, 15))):
                cv2.circle(spots, (int(rng.uniform(0, w)), int(rng.uniform(0, h))), int(rng.integers(1, 5)),
                           float(rng.uniform(-1, 1)), -1)
            spots = cv2.GaussianBlur(spots, (0, 0), 1.2)
            img = img + spots[..., None] * rng.uniform(40, 110)
        else:
            # rain: thin bright streaks at one slant
            streaks = np.zeros((h, w), np.float32)
            angle, length = rng.uniform(-0.4, 0.4), rng.uniform(6, 25)
            for _ in range(int(rng.integers(20, 120))):
                x, y = rng.uniform(0, w), rng.uniform(0, h)
                cv2.line(streaks, (int(x), int(y)), (int(x + np.sin(angle) * length), int(y + np.cos(angle) * length)),
                         1.0, 1, cv2.LINE_AA)
            img = img + streaks[..., None] * rng.uniform(30, 90)
        done.append(str(kind))
    record["extra"] = done
    return img


def _held_out_defects(rng, img, record):
    """The held-out camera's optics, sensor and encoder on a float32 picture after exposure."""
    h, w = img.shape[:2]
    if rng.random() < 0.25:
        # haze or a dirty window: a bright veil that lowers the contrast
        a = rng.uniform(0.15, 0.45)
        record["haze"] = round(float(a), 2)
        img = img * (1.0 - a) + a * rng.uniform(170, 235)
    if rng.random() < 0.3:
        k = rng.uniform(0.25, 0.6)
        record["vignette"] = round(float(k), 2)
        yy, xx = plategen._grid(h, w)
        r2 = ((xx - w / 2.0) / (w / 2.0)) ** 2 + ((yy - h / 2.0) / (h / 2.0)) ** 2
        img = img * (1.0 - 0.5 * k * r2)[..., None]
    img = np.clip(img, 0, 255)
    r = rng.random()
    if r < 0.25:
        # an interlaced video frame of a moving car: every other row is shifted
        shift = rng.uniform(1.0, 4.0) * (1 if rng.random() < 0.5 else -1)
        record["distortion"] = ["interlaced", round(float(shift), 2)]
        m = np.float32([[1, 0, shift], [0, 1, 0]])
        moved = cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        img = img.copy()
        img[1::2] = moved[1::2]
    elif r < 0.5:
        # lateral chromatic aberration: red and blue magnified differently about the centre
        c = rng.uniform(0.004, 0.012)
        record["distortion"] = ["fringes", round(float(c), 4)]
        img = img.copy()
        for ch, f in ((0, 1.0 - c), (2, 1.0 + c)):
            m = cv2.getRotationMatrix2D((w / 2.0, h / 2.0), 0.0, f)
            img[..., ch] = cv2.warpAffine(np.ascontiguousarray(img[..., ch]), m, (w, h), flags=cv2.INTER_LINEAR,
                                          borderMode=cv2.BORDER_REPLICATE)
    elif r < 0.7:
        # astigmatism: a blur stretched along one direction
        major, minor, angle = rng.uniform(0.6, 2.0), rng.uniform(0.2, 0.6), rng.uniform(0, 180)
        record["blur"] = ["astigmatic", round(float(major), 2)]
        k = int(np.ceil(major * 3)) * 2 + 1
        yy, xx = np.mgrid[0:k, 0:k].astype(np.float32) - k // 2
        t = np.deg2rad(angle)
        u, v = xx * np.cos(t) + yy * np.sin(t), -xx * np.sin(t) + yy * np.cos(t)
        kern = np.exp(-0.5 * ((u / major) ** 2 + (v / minor) ** 2)).astype(np.float32)
        img = cv2.filter2D(img, -1, kern / kern.sum())
    if rng.random() < 0.35:
        # a cheap scaler: pixels dropped, not averaged, then blown up again
        f = rng.uniform(1.3, 3.0)
        record["sensor_scale"] = round(float(f), 2)
        small = cv2.resize(img, (max(8, int(w / f)), max(8, int(h / f))), interpolation=cv2.INTER_NEAREST)
        img = cv2.resize(small, (w, h), interpolation=cv2.INTER_NEAREST if rng.random() < 0.5 else cv2.INTER_LINEAR)
    r = rng.random()
    if r < 0.3:
        d = rng.uniform(0.002, 0.02)
        record["noise"] = ["salt_and_pepper", round(float(d), 4)]
        u = rng.random((h, w))
        img = img.copy()
        img[u < d / 2] = 0
        img[u > 1 - d / 2] = 255
    elif r < 0.6:
        sigma = rng.uniform(2.0, 8.0)
        record["noise"] = ["banding", round(float(sigma), 2)]
        img = img + rng.normal(0, sigma, (1, w, 1)).astype(np.float32) + rng.normal(0, sigma / 2, (h, 1, 1)).astype(
            np.float32)
    if rng.random() < 0.4:
        # phones sharpen hard: halos around every stroke
        amount, sigma = rng.uniform(0.5, 1.8), rng.uniform(0.8, 2.0)
        record["sharpened"] = [round(float(amount), 2), round(float(sigma), 2)]
        img = img + amount * (img - cv2.GaussianBlur(img, (0, 0), sigma))
    out = np.clip(img, 0, 255).astype(np.uint8)
    record["webp"] = []
    for lo, hi in ((15, 80), (40, 90))[:1 if rng.random() < 0.7 else 2]:
        q = int(rng.integers(lo, hi + 1))
        record["webp"].append(q)
        out = cv2.imdecode(cv2.imencode(".webp", out, [cv2.IMWRITE_WEBP_QUALITY, q])[1], cv2.IMREAD_COLOR)
    return out


def shoot(rng, img, quad=None, strength=1.0, look=None, record=None):
    """img (BGR uint8) as a camera would have taken it; quad (tl, tr, br, bl) aims the glare at the plate;
    look (new_look) is shared by the frames of one vehicle, each frame moving a little from it. record (a dict)
    is cleared and given what was done: exposure, glare, blur, sensor scale, noise and JPEG qualities."""
    look = look or new_look(rng, strength)
    if record is None:
        record = {}
    record.clear()
    out = img.astype(np.float32)
    gains = np.asarray(look["gains"], np.float32) * (1.0 + rng.normal(0, 0.015, 3)).astype(np.float32)
    # exposure in stops, clipped like a sensor: over-exposed plates lose their characters
    stops = look["stops"] + rng.normal(0.0, 0.12 * strength)
    record.update({"stops": round(float(stops), 2), "blur": None, "sensor_scale": 1.0})
    out *= gains * np.float32(2.0 ** stops)
    if CAMERA == "held_out":
        record["camera"] = "held_out"
        return _held_out_defects(rng, out, record)
    record["glare"] = False
    if rng.random() < 0.2 * strength:
        record["glare"] = True
        out = _glare(rng, out, quad)
    out = np.clip(out, 0, 255)
    out = _blur(rng, out, strength, record)
    out = _sensor(rng, out, strength, record)
    blocky = False
    if EXTRA_FRAC > 0 and rng.random() < EXTRA_FRAC:
        out = _extra_defects(rng, out, record)
        blocky = rng.random() < 0.25
    out = np.clip(out, 0, 255).astype(np.uint8)
    # blocky: the heavy compression of a cheap recorder, below anything else this camera does
    out = jpeg(rng, out, (8, 28), record) if blocky else jpeg(rng, out, record=record)
    if rng.random() < 0.2:
        # shared pictures are often compressed twice
        out = jpeg(rng, out, (50, 90), record)
    return out


def processed_crop(rng, img, corners, kind=None, size=None, margin=None):
    """The plate straightened from its corners (tl, tr, br, bl) onto size with a margin per side drawn from
    margin (fractions of the crop, default CROP_MARGIN; below 0 the cut goes into the plate), then made grey,
    equalised or thresholded (kind; "colour" keeps it as it is). Returns (BGR picture, corners in it, kind)."""
    kind = kind or CROP_KINDS[int(rng.integers(0, len(CROP_KINDS)))]
    w, h = size or CROP_SIZES[int(rng.integers(0, len(CROP_SIZES)))]
    # tools cut close: the plate fills the crop up to a few per cent on each side
    lo, hi = margin or CROP_MARGIN
    m = rng.uniform(lo, hi, 4)
    dst = np.array([[m[0] * w, m[1] * h], [w - 1 - m[2] * w, m[1] * h], [w - 1 - m[2] * w, h - 1 - m[3] * h],
                    [m[0] * w, h - 1 - m[3] * h]], np.float32)
    dst += rng.normal(0, 0.8, dst.shape).astype(np.float32)
    M = cv2.getPerspectiveTransform(np.asarray(corners, np.float32), dst)
    crop = cv2.warpPerspective(img, M, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    if kind == "colour":
        return crop, dst, kind
    grey = cv2.cvtColor(crop, cv2.COLOR_BGR2GRAY)
    if kind == "equalised":
        if rng.random() < 0.5:
            grey = cv2.equalizeHist(grey)
        else:
            grey = cv2.createCLAHE(clipLimit=float(rng.uniform(1.5, 4.0)), tileGridSize=(4, 4)).apply(grey)
    elif kind == "thresholded":
        if rng.random() < 0.5:
            _, grey = cv2.threshold(grey, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)
        else:
            block = int(rng.integers(5, 16)) * 2 + 1
            grey = cv2.adaptiveThreshold(grey, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY, block,
                                         float(rng.uniform(2, 10)))
        if rng.random() < 0.2:
            grey = 255 - grey
    out = cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR)
    if rng.random() < 0.5:
        out = jpeg(rng, out, (60, 95))
    return out, dst, kind
