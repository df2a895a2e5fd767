"""The Japanese faces that Debian packages ship, which characters each one really has, and glyph masks
drawn from them with a stroke-weight change.

Faces are grouped into families so that a family with many weights (Noto, M+) is not drawn more
often than one with a single face. A face that lacks a character is skipped for that character only:
the glyph comes from the plate's fallback face instead.
"""

import collections
import os

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

# (family, Debian package, licence of the font files, kind, held out, [(path, face index), ...])
# kind: gothic, rounded or brush. Held-out families are not drawn for training sets, so that a set
# made from them shows letterforms no model has seen.
_N = "/usr/share/fonts/opentype/noto/"
_T = "/usr/share/fonts/truetype/"
_O = "/usr/share/fonts/opentype/"
FAMILIES = [
    ("noto-sans-cjk", "fonts-noto-cjk, fonts-noto-cjk-extra", "SIL OFL 1.1", "gothic", False,
     [(_N + "NotoSansCJK-%s.ttc" % w, 0) for w in ("DemiLight", "Regular", "Medium", "Bold", "Black")]),
    ("ipa-gothic", "fonts-ipafont-gothic", "IPA Font License 1.0", "gothic", False,
     [(_O + "ipafont-gothic/ipag.ttf", 0), (_O + "ipafont-gothic/ipagp.ttf", 0)]),
    ("ipaex-gothic", "fonts-ipaexfont-gothic", "IPA Font License 1.0", "gothic", False,
     [(_O + "ipaexfont-gothic/ipaexg.ttf", 0)]),
    ("takao-gothic", "fonts-takao-gothic", "IPA Font License 1.0", "gothic", False,
     [(_T + "takao-gothic/TakaoGothic.ttf", 0), (_T + "takao-gothic/TakaoPGothic.ttf", 0)]),
    ("vl-gothic", "fonts-vlgothic", "M+ FONT LICENSE and BSD-3-Clause (Sazanami)", "gothic", False,
     [(_T + "vlgothic/VL-Gothic-Regular.ttf", 0), (_T + "vlgothic/VL-PGothic-Regular.ttf", 0)]),
    ("mplus", "fonts-mplus", "SIL OFL 1.1", "gothic", False,
     [(_O + "mplus/Mplus%d-%s.otf" % (n, w), 0) for n in (1, 2)
      for w in ("Regular", "Medium", "SemiBold", "Bold", "ExtraBold", "Black")]),
    ("motoya-cedar", "fonts-motoya-l-cedar", "Apache 2.0", "gothic", False,
     [(_T + "motoya-l-cedar/MTLc3m.ttf", 0)]),
    ("motoya-maruberi", "fonts-motoya-l-maruberi", "Apache 2.0", "rounded", False,
     [(_T + "motoya-l-maruberi/MTLmr3m.ttf", 0)]),
    ("komatuna", "fonts-komatuna", "CC BY-SA 3.0", "rounded", False,
     [(_T + "komatuna/komatuna.ttf", 0), (_T + "komatuna/komatuna-p.ttf", 0)]),
    ("konatu", "fonts-konatu", "MIT", "rounded", False,
     [(_T + "konatu/Konatu.ttf", 0), (_T + "konatu/KonatuTohaba.ttf", 0)]),
    ("ume-gothic", "fonts-horai-umefont", "Ume Font License", "gothic", False,
     [(_T + "horai-umefont/ume-%s.ttf" % n, 0)
      for n in ("tgo4", "tgo5", "tgc4", "tgc5", "tgs4", "hgo4", "hgo5", "ugo4", "ugo5")]),
    ("umeplus", "fonts-umeplus, fonts-umeplus-cl", "M+ FONT LICENSE and Ume Font License", "gothic", False,
     [(_T + "umeplus/umeplus-gothic.ttf", 0), (_T + "umeplus-cl/umeplus-cl-gothic.ttf", 0)]),
    ("migmix", "fonts-migmix", "IPA Font License 1.0", "gothic", False,
     [(_T + "migmix/%s.ttf" % n, 0)
      for n in ("migu-1c-regular", "migu-1c-bold", "migmix-1p-bold", "migmix-2p-bold", "migmix-2p-regular")]),
    ("biz-ud-gothic", "fonts-morisawa-bizud-gothic", "SIL OFL 1.1", "gothic", True,
     [(_T + "bizud-gothic/BIZUDGothic-Regular.ttf", 0), (_T + "bizud-gothic/BIZUDGothic-Bold.ttf", 0)]),
    ("sawarabi-gothic", "fonts-sawarabi-gothic", "CC BY 3.0", "gothic", True,
     [(_T + "sawarabi-gothic/sawarabi-gothic-medium.ttf", 0)]),
    ("kouzan-brush", "fonts-kouzan-mouhitsu", "public domain (as Debian states it)", "brush", True,
     [(_T + "kouzan-mouhitsu/kouzan-mouhitsu.ttf", 0)]),
    # Faces no plate is written in (pool "extra"): serif, handwritten, pixel and display letterforms, drawn
    # only where a bank asks for them, so that a model learns the characters rather than the gothics. The
    # minchos of the held-out families' foundries are left out, since they share those families' kana.
    ("monapo", "fonts-monapo", "IPA Font License 1.0", "gothic_extra", False,
     [(_T + "monapo/monapo.ttf", 0)]),
    ("ipa-mincho", "fonts-ipafont-mincho, fonts-ipaexfont-mincho", "IPA Font License 1.0", "mincho", False,
     [(_O + "ipafont-mincho/ipam.ttf", 0), (_O + "ipaexfont-mincho/ipaexm.ttf", 0)]),
    ("noto-serif-cjk", "fonts-noto-cjk, fonts-noto-cjk-extra", "SIL OFL 1.1", "mincho", False,
     [(_N + "NotoSerifCJK-%s.ttc" % w, 0) for w in ("Regular", "SemiBold", "Black")]),
    ("hanazono", "fonts-hanazono", "Hanazono Font License or SIL OFL 1.1", "mincho", False,
     [(_T + "hanazono/HanaMinA.ttf", 0)]),
    ("klee", "fonts-klee", "SIL OFL 1.1", "hand", False,
     [(_T + "klee/KleeOne-Regular.ttf", 0), (_T + "klee/KleeOne-SemiBold.ttf", 0)]),
    ("seto", "fonts-seto", "SIL OFL 1.1", "hand", False,
     [(_T + "seto/setofont.ttf", 0)]),
    ("kiloji", "fonts-kiloji", "BSD-3-Clause", "hand", False,
     [(_T + "kiloji/kiloji.ttf", 0), (_T + "kiloji/kiloji_b.ttf", 0)]),
    ("dotgothic16", "fonts-dotgothic16", "SIL OFL 1.1", "pixel", False,
     [(_T + "dotgothic16/DotGothic16-Regular.ttf", 0)]),
    ("reggae", "fonts-reggae", "SIL OFL 1.1", "display", False,
     [(_T + "reggae/ReggaeOne-Regular.ttf", 0)]),
    # Latin sans faces (pool "digits"), of which only the digits are drawn, in place of the plate face's own,
    # where a bank asks for them: plate renderers and signwriters take their digits from such faces, and a
    # model that has seen many of them reads a 7 or a 4 by what makes it one, not by one gothic's shape.
    ("dejavu-sans", "fonts-dejavu-core, fonts-dejavu-extra", "Bitstream Vera licence", "latin", False,
     [(_T + "dejavu/DejaVuSans%s.ttf" % w, 0) for w in ("", "-Bold", "Condensed", "Condensed-Bold")]),
    ("liberation-sans", "fonts-liberation", "GPL-2 with font exception", "latin", False,
     [(_T + "liberation/LiberationSans%s.ttf" % w, 0)
      for w in ("-Regular", "-Bold", "Narrow-Regular", "Narrow-Bold")]),
    ("roboto", "fonts-roboto-unhinted", "Apache 2.0", "latin", False,
     [(_T + "roboto/unhinted/RobotoTTF/Roboto-%s.ttf" % w, 0) for w in ("Regular", "Medium", "Bold", "Black")]
     + [(_T + "roboto/unhinted/RobotoCondensed-%s.ttf" % w, 0) for w in ("Light", "Regular", "Bold")]),
    ("open-sans", "fonts-open-sans", "Apache 2.0", "latin", False,
     [(_T + "open-sans/OpenSans-%s.ttf" % w, 0) for w in ("Regular", "Semibold", "Bold", "CondLight", "CondBold")]),
    ("nimbus-sans", "fonts-urw-base35", "AGPL-3 with font exception", "latin", False,
     [(_O + "urw-base35/NimbusSans%s.otf" % w, 0)
      for w in ("-Regular", "-Bold", "Narrow-Regular", "Narrow-Bold")]),
    ("cantarell", "fonts-cantarell", "SIL OFL 1.1", "latin", False,
     [(_O + "cantarell/Cantarell-%s.otf" % w, 0) for w in ("Regular", "Bold", "ExtraBold")]),
    ("lato", "fonts-lato", "SIL OFL 1.1", "latin", False,
     [(_T + "lato/Lato-%s.ttf" % w, 0) for w in ("Regular", "Bold", "Black")]),
    ("freesans", "fonts-freefont-ttf", "GPL-3 with font exception", "latin", False,
     [(_T + "freefont/FreeSans%s.ttf" % w, 0) for w in ("", "Bold")]),
    ("b612", "fonts-b612", "SIL OFL 1.1", "latin", False,
     [(_O + "b612/B612-%s.otf" % w, 0) for w in ("Regular", "Bold")]),
    ("league-spartan", "fonts-league-spartan", "SIL OFL 1.1", "latin", False,
     [(_O + "league-spartan/LeagueSpartan-%s.otf" % w, 0) for w in ("Regular", "Bold")]),
    ("bebas-neue", "fonts-bebas-neue", "SIL OFL 1.1", "latin", False,
     [(_O + "bebas-neue/BebasNeue-%s.otf" % w, 0) for w in ("Regular", "Bold")]),
    ("oxygen-sans", "fonts-oxygen", "SIL OFL 1.1 or GPL-3 with font exception", "latin", False,
     [(_T + "oxygen/Oxygen-Sans%s.ttf" % w, 0) for w in ("", "-Bold")]),
]

# kinds of the "extra" pool
EXTRA_KINDS = ("gothic_extra", "mincho", "hand", "pixel", "display")
# pools drawn by kind alone; the plate pools ("train", "held_out") hold the plate kinds, split by held_out
KIND_POOLS = {"extra": EXTRA_KINDS, "digits": ("latin",)}
PLATE_KINDS = ("gothic", "rounded")

# The face every plate falls back to for a character its own face lacks.
FALLBACK_FACES = [(_N + "NotoSansCJK-Bold.ttc", 0), (_O + "ipafont-gothic/ipag.ttf", 0)]

GLYPH_PX = 160
_CHECK_PX = 48


def debian_packages():
    """The packages of every listed family, one name each, in list order."""
    names = []
    for fam in FAMILIES:
        for p in fam[1].split(","):
            p = p.strip()
            if p not in names:
                names.append(p)
    return names


def families(pool="train"):
    """Installed families as (name, kind, [faces]); pool is "train", "held_out", "extra", "digits" or "all".
    Brush faces are only in "all": no plate is written with a brush, they serve checks of coverage and odd
    tests. "digits" holds the Latin faces, whose digits alone are drawn."""
    out = []
    for name, _, _, kind, held_out, faces in FAMILIES:
        if pool in KIND_POOLS:
            if kind not in KIND_POOLS[pool]:
                continue
        elif pool != "all" and (kind not in PLATE_KINDS or held_out != (pool == "held_out")):
            continue
        present = [f for f in faces if os.path.exists(f[0])]
        if present:
            out.append((name, kind, present))
    return out


def fallback_face():
    for f in FALLBACK_FACES:
        if os.path.exists(f[0]):
            return f
    raise RuntimeError("no Japanese font found (install fonts-noto-cjk or fonts-ipafont-gothic)")


_faces = {}


def _face(font, px):
    key = (font, px)
    face = _faces.get(key)
    if face is None:
        face = ImageFont.truetype(font[0], px, index=font[1])
        _faces[key] = face
    return face


def _mask_bytes(face, ch):
    m = face.getmask(ch)
    return m.size, bytes(m)


_notdef = {}
_coverage = {}


def has_glyph(font, ch):
    """True when font draws ch with a glyph of its own (not the missing-glyph box, not blank)."""
    key = (font, ch)
    ok = _coverage.get(key)
    if ok is None:
        face = _face(font, _CHECK_PX)
        try:
            if font not in _notdef:
                # private-use code points no plate font maps: what the face shows for a missing glyph
                _notdef[font] = {_mask_bytes(face, c) for c in ("\ue000", "\U000f0000")}
            size, data = _mask_bytes(face, ch)
            ok = size[0] > 0 and size[1] > 0 and any(data) and (size, data) not in _notdef[font]
        except OSError:
            # some faces carry hinting that FreeType refuses for a few glyphs
            ok = False
        _coverage[key] = ok
    return ok


# masks are about 20 kB; every face, character and weight together would not fit in memory
GLYPH_CACHE_SIZE = 8000
_glyphs = collections.OrderedDict()


def ink_crop(a):
    """A copy of mask a cut to the box of its ink (values above 8), or None where it has none."""
    ys, xs = np.nonzero(a > 8)
    if len(ys) == 0:
        return None
    return a[ys.min():ys.max() + 1, xs.min():xs.max() + 1].copy()


def glyph(font, ch, weight=0):
    """Tight 8-bit mask of ch drawn GLYPH_PX high in font; weight > 0 thickens the strokes by that many
    pixels of the GLYPH_PX drawing, weight < 0 thins them."""
    key = (font, ch, weight)
    mask = _glyphs.get(key)
    if mask is not None:
        _glyphs.move_to_end(key)
    else:
        face = _face(font, GLYPH_PX)
        pad = GLYPH_PX // 4 + abs(weight) * 2
        canvas = Image.new("L", (GLYPH_PX * (len(ch) + 1) + pad * 2, GLYPH_PX * 2 + pad * 2), 0)
        ImageDraw.Draw(canvas).text((pad, pad), ch, font=face, fill=255)
        a = np.asarray(canvas).copy()
        if weight != 0:
            k = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * abs(weight) + 1, 2 * abs(weight) + 1))
            a = cv2.dilate(a, k) if weight > 0 else cv2.erode(a, k)
        mask = ink_crop(a)
        if mask is None:
            # strokes thinned away: the undrawn glyph is better than none
            return glyph(font, ch, 0)
        _glyphs[key] = mask
        if len(_glyphs) > GLYPH_CACHE_SIZE:
            _glyphs.popitem(last=False)
    return mask
