#!/usr/bin/env python3
"""Writes the small sfnt fonts that the outline-face tests read.

Each font is built with fontTools from a handful of box-shaped glyphs; what differs between them
is the table under test: hand-made 'cmap' subtables (overlapping and unsorted format 4 segments,
format 12 groups, a Symbol-only map), OS/2 values (line gap, weight class, PANOSE), a 'kern'
table, and the family names the faces treat specially. The output is byte for byte the same on
every run (fixed timestamps), so the committed files can be checked against a fresh run.

    make_sfnt_variants.py OUTDIR
"""
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables.O_S_2f_2 import Panose

TIMESTAMP = 0x7C259DC0  # 2026-01-01, seconds since 1904 (the low word only matters)

# Glyph names; each glyph is a box of its own width so that glyphs differ in the bitmaps.
GLYPHS = [".notdef", "space"] + ["g%02d" % i for i in range(1, 40)]


def box_glyph(index, em):
    pen = TTGlyphPen(None)
    if index == 1:  # space
        return pen.glyph()
    w = em // 8 + (index * em) // 64
    h = em // 2 + (index * em) // 80
    depth = -em // 5 if index % 5 == 0 else 0  # every fifth glyph descends
    pen.moveTo((em // 16, depth))
    pen.lineTo((em // 16, h))
    pen.lineTo((em // 16 + w, h))
    pen.lineTo((em // 16 + w, depth))
    pen.closePath()
    if index % 3 == 0:  # a hole
        pen.moveTo((em // 16 + w // 4, h // 4))
        pen.lineTo((em // 16 + 3 * w // 4, h // 4))
        pen.lineTo((em // 16 + 3 * w // 4, 3 * h // 4))
        pen.lineTo((em // 16 + w // 4, 3 * h // 4))
        pen.closePath()
    return pen.glyph()


def base_font(family, style="Regular", em=1000, cmap=None, weight=400, panose=None,
              line_gap=90, mac_names=True):
    fb = FontBuilder(em, isTTF=True)
    fb.setupGlyphOrder(GLYPHS)
    fb.setupCharacterMap(cmap if cmap is not None else default_cmap())
    glyphs = {name: box_glyph(i, em) for i, name in enumerate(GLYPHS)}
    fb.setupGlyf(glyphs)
    metrics = {}
    for i, name in enumerate(GLYPHS):
        g = glyphs[name]
        g.recalcBounds(fb.font["glyf"] if "glyf" in fb.font else None)
        metrics[name] = (em // 8 + (i * em) // 64 + em // 8 if i != 1 else em // 4,
                         getattr(g, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    ascent = em * 8 // 10
    descent = em * 2 // 10
    fb.setupHorizontalHeader(ascent=ascent, descent=-descent)
    names = {"familyName": family, "styleName": style, "copyright": "\u00a9 fixture"}
    fb.setupNameTable(names, mac=mac_names)
    os2 = dict(sTypoAscender=ascent, sTypoDescender=-descent, sTypoLineGap=line_gap,
               usWinAscent=ascent + em // 20, usWinDescent=descent + em // 20,
               usWeightClass=weight, xAvgCharWidth=em // 2)
    if panose is not None:
        p = Panose()
        (p.bFamilyType, p.bSerifStyle, p.bWeight, p.bProportion, p.bContrast,
         p.bStrokeVariation, p.bArmStyle, p.bLetterForm, p.bMidline, p.bXHeight) = panose
        os2["panose"] = p
    fb.setupOS2(**os2)
    fb.setupPost()
    fb.font["head"].created = TIMESTAMP
    fb.font["head"].modified = TIMESTAMP
    fb.font.recalcTimestamp = False
    return fb.font


def default_cmap():
    cmap = {0x20: "space"}
    for i, c in enumerate("AVHhjXx"):
        cmap[ord(c)] = GLYPHS[2 + i]
    for i in range(9, 40):
        cmap[0x100 + i] = GLYPHS[i]
    return cmap


def raw_cmap(subtables):
    """A 'cmap' table from (platform, encoding, subtable bytes) in the given order."""
    header = struct.pack(">HH", 0, len(subtables))
    offset = 4 + 8 * len(subtables)
    records, body = b"", b""
    for platform, encoding, data in subtables:
        records += struct.pack(">HHI", platform, encoding, offset + len(body))
        body += data
    table = DefaultTable("cmap")
    table.data = header + records + body
    return table


def format4(segments, language=0):
    """segments: (start, end, delta, glyph list or None[, raw idRangeOffset]) in table order; the
    glyph lists follow the arrays in segment order."""
    n = len(segments)
    ends = [s[1] for s in segments]
    starts = [s[0] for s in segments]
    deltas = [s[2] & 0xFFFF for s in segments]
    arrays = b""
    offsets = []
    for i, s in enumerate(segments):
        if len(s) > 4:
            offsets.append(s[4])
        elif s[3] is None:
            offsets.append(0)
        else:
            # From the segment's own idRangeOffset word to its glyph array.
            offsets.append(2 * (n - i) + len(arrays))
            arrays += b"".join(struct.pack(">H", g) for g in s[3])
    search = 1
    while search * 2 <= n:
        search *= 2
    selector = search.bit_length() - 1
    body = (b"".join(struct.pack(">H", v) for v in ends) + b"\0\0" +
            b"".join(struct.pack(">H", v) for v in starts) +
            b"".join(struct.pack(">H", v) for v in deltas) +
            b"".join(struct.pack(">H", v) for v in offsets) + arrays)
    length = 14 + len(body)
    return struct.pack(">HHHHHHH", 4, length, language, 2 * n, 2 * search, selector,
                       2 * n - 2 * search) + body


def format12(groups):
    body = b"".join(struct.pack(">III", a, b, g) for a, b, g in groups)
    return struct.pack(">HHIII", 12, 0, 16 + len(body), 0, len(groups)) + body


def padding_segments(first, count):
    """Single-code segments (code + delta) that make a subtable larger than 1024 bytes."""
    return [(first + 3 * k, first + 3 * k, (2 + k % 30) - (first + 3 * k), None)
            for k in range(count)]


def overlapping_format4():
    segs = [(0x20, 0x20, 1 - 0x20, None)]
    segs += [(0x41, 0x5A, 2 - 0x41, None)]
    # Overlaps: each starts inside the previous one, starts and ends ascending.
    segs += [(0x58, 0x60, 0, [3, 0, 5, 6, 0, 8, 9, 10, 11])]
    segs += [(0x5C, 0x70, 0, [0] * 3 + list(range(12, 30)))]
    segs += [(0x6E, 0x7A, 30 - 0x6E, None)]
    segs += [(0x78, 0x7C, 0, [0, 31, 32, 0, 33])]
    segs += padding_segments(0x200, 160)
    segs += [(0xFFFF, 0xFFFF, 1, None)]
    return format4(segs)


def unsorted_format4():
    segs = [(0x20, 0x20, 1 - 0x20, None)]
    segs += [(0x300, 0x310, 2 - 0x300, None)]
    segs += [(0x41, 0x5A, 3 - 0x41, None)]       # ends out of order
    segs += [(0x50, 0x55, 0, [30, 31, 0, 33, 34, 35])]
    segs += [(0x100, 0x120, 0, list(range(1, 34)))]
    segs += padding_segments(0x400, 160)
    segs += [(0xFFFF, 0xFFFF, 1, None)]
    return format4(segs)


def groups12():
    return sorted([(0x20, 0x20, 1), (0x41, 0x5A, 2), (0x4E00, 0x4E10, 5), (0x10000, 0x10005, 20),
                   (0x1F600, 0x1F60F, 24), (0x10FFF0, 0x10FFFD, 2)] +
                  [(0x20000 + 4 * k, 0x20000 + 4 * k + 1, 3 + k % 30) for k in range(100)])


def kern_table():
    pairs = [(2, 3, -80), (2, 4, 20), (5, 2, -40), (9, 10, -15)]
    body = b"".join(struct.pack(">HHh", a, b, v) for a, b, v in pairs)
    n = len(pairs)
    search = 1
    while search * 2 <= n:
        search *= 2
    sub = struct.pack(">HHHHHHH", 0, 14 + len(body), 1, n, 6 * search, search.bit_length() - 1,
                      6 * (n - search)) + body
    table = DefaultTable("kern")
    table.data = struct.pack(">HH", 0, 1) + sub
    return table


def fonts():
    out = {}
    f = base_font("Fixture Overlap")
    f["cmap"] = raw_cmap([(3, 1, overlapping_format4())])
    out["overlap4.ttf"] = f
    f = base_font("Fixture Unsorted")
    f["cmap"] = raw_cmap([(0, 3, unsorted_format4()), (3, 1, unsorted_format4())])
    out["unsorted4.ttf"] = f
    f = base_font("Fixture Wide")
    f["cmap"] = raw_cmap([(3, 1, format4([(0x20, 0x20, 1 - 0x20, None),
                                          (0x41, 0x5A, 2 - 0x41, None),
                                          (0xFFFF, 0xFFFF, 1, None)])),
                          (3, 10, format12(groups12()))])
    out["format12.ttf"] = f
    f = base_font("Fixture Symbol")
    f["cmap"] = raw_cmap([(3, 0, format4([(0xF020, 0xF05A, 1 - 0xF020 + 0x10000, None),
                                          (0xFFFF, 0xFFFF, 1, None)]))])
    out["symbol.ttf"] = f
    out["linegap.ttf"] = base_font("Fixture Gap", em=2048, line_gap=408)
    for w in (100, 300, 400, 550, 700, 800, 900):
        out["weight%d.ttf" % w] = base_font("Fixture Weight", style="W%d" % w, weight=w)
    for name, panose in (("latin-serif", (2, 2, 0, 0, 0, 0, 0, 0, 0, 0)),
                         ("latin-sans", (2, 11, 0, 0, 0, 0, 0, 0, 0, 0)),
                         ("latin-round", (2, 14, 0, 0, 0, 0, 0, 0, 0, 0)),
                         ("script", (3, 0, 0, 0, 0, 0, 0, 0, 0, 0)),
                         ("decorative", (4, 0, 0, 0, 0, 3, 0, 0, 0, 0))):
        out["panose-%s.ttf" % name] = base_font("Fixture Panose", style=name, panose=panose)
    f = base_font("Fixture Kern")
    f["kern"] = kern_table()
    out["kern.ttf"] = f
    special = default_cmap()
    special.update({0xF3FE: "g20", 0xF402: "g21", 0x4E00: "g22", 0x41: "g02"})
    for family, file in (("Tolvar Sans", "tolvar-sans.ttf"),
                         ("Tolvar Sans Condensed", "tolvar-sans-condensed.ttf"),
                         ("Tolvar Gothic", "tolvar-gothic.ttf")):
        out[file] = base_font(family, cmap=special)
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, font in sorted(fonts().items()):
        font.save(os.path.join(sys.argv[1], name), reorderTables=True)


if __name__ == "__main__":
    main()
