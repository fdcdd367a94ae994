#!/usr/bin/env python3
"""Writes cbtf bitmap fonts (docs/font-formats.md, section "cbtf") and the test fixtures.

The writer is independent of the library's decoder: it knows the format only from the document.
Each fixture comes with a manifest (<name>.txt) that lists what a decoder must give back: the
strikes' metric bytes, every glyph's bearings, advance, size, packing and pixel values, the glyphs
missing in a strike, and the kerning of every ordered pair.

Usage: cbtf_writer.py [--out DIR]   (default: tests/src/fonts/data/cbtf in the repository)
"""

import argparse
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "..", "..", "tests", "src", "fonts", "data", "cbtf")

DEPTHS = (1, 2, 4, 8, 16, 24, 32)
MISSING = 1  # offset-table value of a glyph without bitmap in a strike
BANK_SPAN = 65536


class Glyph:
    """One glyph bitmap of a strike: rows of pixel values (top row first)."""

    def __init__(self, left, top, advance, rows, packed=False):
        self.left = left
        self.top = top
        self.advance = advance
        self.rows = rows
        self.height = len(rows)
        self.width = len(rows[0]) if rows else 0
        self.packed = packed
        assert all(len(r) == self.width for r in rows)
        assert 0 <= self.width <= 255 and 0 <= self.height <= 255


class Strike:
    """metrics: pixel size, ascent, max ascent, descent, max descent, underline position,
    underline thickness, leading, leading below, space advance, max advance."""

    def __init__(self, metrics, glyphs):
        assert len(metrics) == 11
        self.metrics = metrics
        self.size = metrics[0]
        self.glyphs = glyphs  # code point -> Glyph


class Font:
    def __init__(self, family, bpp, strikes, weight=64, italic=False, fixed=False, palette=None,
                 kerning=None, record_size=11, cmap_extra=()):
        assert bpp in DEPTHS
        self.family = family
        self.bpp = bpp
        self.strikes = sorted(strikes, key=lambda s: s.size)
        self.weight = weight
        self.flags = (1 if italic else 0) | (2 if fixed else 0)
        self.palette = palette  # ARGB, straight alpha
        # left code point -> [(ranges of (first cp, end cp exclusive), singles [cp], adjustment)]
        self.kerning = kerning
        self.record_size = record_size
        codes = set(cmap_extra)
        for s in self.strikes:
            codes.update(s.glyphs)
        self.codes = sorted(codes)
        self.index = {c: i for i, c in enumerate(self.codes)}

    def solid_value(self):
        if self.bpp >= 16 and self.palette is None:
            return (1 << self.bpp) - 1
        return 0


def bit_length(v):
    return v.bit_length()


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def cost(self):
        return len(self.bits)

    def tobytes(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            chunk = self.bits[i:i + 8]
            chunk += [0] * (8 - len(chunk))
            b = 0
            for bit in chunk:
                b = (b << 1) | bit
            out.append(b)
        return bytes(out)


def segments(row, solid):
    """Maximal runs of solid and of other pixels: [(is_solid, [pixels])]."""
    out = []
    for v in row:
        s = v == solid
        if out and out[-1][0] == s:
            out[-1][1].append(v)
        else:
            out.append((s, [v]))
    return out


def row_candidates(row, previous, bpp, width, solid):
    """Bit strings that encode the row, cheapest first by construction order of ties."""
    ones = (1 << bpp) - 1
    field = bit_length(width - 1)
    options = []
    if all(v == 0 for v in row):
        options.append([(0b1000, 4)])
    elif all(v == ones for v in row):
        options.append([(0b1001, 4)])
    if previous is not None and row == previous:
        options.append([(0b101, 3)])
    segs = segments(row, solid)
    if bpp > 1 or all(s or all(v == 1 for v in px) for s, px in segs):
        # Runs longer than the field can hold are split; a split run is followed by an empty
        # run of the other kind, which cannot be written, so such rows are left to raw.
        if all(len(px) <= (1 << field) for _, px in segs):
            parts = [(0b110 if segs[0][0] else 0b111, 3)]
            for is_solid, px in segs:
                parts.append((len(px) - 1, field))
                if not is_solid and bpp > 1:
                    parts.extend((v, bpp) for v in px)
            options.append(parts)
    options.append([(0, 1)] + [(v, bpp) for v in row])
    return options


def pack_rows(rows, bpp, solid):
    w = BitWriter()
    previous = None
    width = len(rows[0]) if rows else 0
    for row in rows:
        best = None
        for parts in row_candidates(row, previous, bpp, width, solid):
            cost = sum(n for _, n in parts)
            if best is None or cost < best[0]:
                best = (cost, parts)
        for value, n in best[1]:
            w.put(value, n)
        previous = row
    return w.tobytes()


def plain_rows(rows, bpp):
    out = bytearray()
    for row in rows:
        w = BitWriter()
        for v in row:
            w.put(v, bpp)
        out += w.tobytes()
    return bytes(out)


def kerning_record(font, classes):
    out = bytearray([len(classes)])
    for ranges, singles, adjust in classes:
        out += bytes([len(ranges), len(singles)])
        for first, end in ranges:
            out += struct.pack(">HH", font.index[first], font.index[end - 1] + 1)
        for cp in sorted(singles, key=lambda c: font.index[c]):
            out += struct.pack(">H", font.index[cp])
        out += struct.pack(">b", adjust)
    return bytes(out)


def kern_adjust(font, left, right):
    if not font.kerning or left not in font.kerning:
        return 0
    g = font.index[right]
    for ranges, singles, adjust in font.kerning[left]:
        if any(font.index[a] <= g < font.index[b - 1] + 1 for a, b in ranges):
            return adjust
        if right in singles:
            return adjust
    return 0


def char_map(font):
    """Ranges over the code points: a gap of more than 32 unused code points starts a range."""
    ranges = []
    for c in font.codes:
        if ranges and c - ranges[-1][-1] <= 32:
            ranges[-1].append(c)
        else:
            ranges.append([c])
    out = bytearray()
    body = bytearray()
    for r in ranges:
        first, end = r[0], r[-1] + 1
        bitmap = bytearray((end - first + 7) // 8)
        for c in r:
            bitmap[(c - first) >> 3] |= 0x80 >> ((c - first) & 7)
        body += struct.pack(">HHH", first, end, len(r)) + bitmap
    return ranges, body


def encode(font):
    sections = {}
    name = font.family.encode("utf-16-be")
    sections[0] = struct.pack(">HHHH", 1, 1, len(font.family), 8) + name
    sections[1] = struct.pack(">BBBH", font.weight, font.flags, font.bpp, len(font.codes))
    strikes = struct.pack(">HB", font.record_size, len(font.strikes))
    for s in font.strikes:
        strikes += bytes(s.metrics) + bytes(font.record_size - 11)
    sections[2] = strikes

    # Kerning records first: glyph records point into section 7.
    kern_offsets = {}
    if font.kerning is not None:
        kern = bytearray()
        for cp in sorted(font.kerning):
            kern_offsets[cp] = len(kern)
            kern += kerning_record(font, font.kerning[cp])
        kern_offsets[None] = len(kern)
        kern += b"\x00"  # an empty record for extended headers without kerning
        sections[7] = bytes(kern)

    glyph_count = len(font.codes)
    table = []
    data = bytearray()
    thresholds = []
    solid = font.solid_value()
    for si, s in enumerate(font.strikes):
        for gi, cp in enumerate(font.codes):
            g = s.glyphs.get(cp)
            if g is None:
                table.append(MISSING)
                continue
            t = si * glyph_count + gi
            base = BANK_SPAN * len(thresholds)
            if len(data) - base >= BANK_SPAN:
                thresholds.append(t)
                base = BANK_SPAN * len(thresholds)
            if len(data) - base == MISSING:
                data += b"\x00"  # 1 would read as missing
            table.append(len(data) - base)
            pixels = pack_rows(g.rows, font.bpp, solid) if g.packed else plain_rows(g.rows,
                                                                                    font.bpp)
            assert len(pixels) <= 0xFFFF
            extended = font.kerning is not None and (g.left == -128 or cp in font.kerning)
            left = -128 if extended else g.left
            data += struct.pack(">bbbBBH", left, g.top, g.advance, g.width, g.height,
                                len(pixels) if g.packed else 0)
            if extended:
                data += struct.pack(">bH", g.left, kern_offsets.get(cp, kern_offsets[None]))
            data += pixels
    sections[3] = b"".join(struct.pack(">H", v) for v in table)
    ranges, body = char_map(font)
    sections[4] = (struct.pack(">BH", len(thresholds), len(ranges)) +
                   b"".join(struct.pack(">H", t) for t in thresholds) + body)
    sections[5] = bytes(data)
    if font.palette is not None:
        sections[6] = struct.pack(">BB", 32, len(font.palette) - 1) + b"".join(
            struct.pack(">I", c) for c in font.palette)

    header_size = 10
    order = sorted(sections)
    directory = struct.pack(">H", len(order))
    offset = header_size + 2 + 6 * len(order)
    placed = []
    for index in order:
        directory += struct.pack(">HI", index, offset)
        placed.append(sections[index])
        offset += len(sections[index])
    header = struct.pack(">IHHH", 0x63627466, header_size, 2, 0)
    return header + directory + b"".join(placed)


def manifest(font):
    lines = ["font %s bpp %d strikes %d palette %d" %
             (font.family, font.bpp, len(font.strikes),
              len(font.palette) if font.palette else 0)]
    if font.palette:
        lines.append("palette " + " ".join("%08x" % c for c in font.palette))
    for s in font.strikes:
        lines.append("strike " + " ".join(str(m) for m in s.metrics))
        for cp in font.codes:
            g = s.glyphs.get(cp)
            if g is None:
                lines.append("missing %d %04x" % (s.size, cp))
                continue
            pixels = " ".join("%x" % v for row in g.rows for v in row)
            lines.append("glyph %d %04x %d %d %d %d %d %d %s" %
                         (s.size, cp, g.left, g.top, g.advance, g.width, g.height,
                          1 if g.packed else 0, pixels))
    if font.kerning is not None:
        for a in font.codes:
            for b in font.codes:
                lines.append("kern %04x %04x %d" % (a, b, kern_adjust(font, a, b)))
    return "\n".join(lines) + "\n"


# ---- fixtures -------------------------------------------------------------------------------


class Rng:
    """A small linear congruential generator, so fixtures do not depend on Python's random."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8


def pattern_rows(width, height, bpp, seed, kind):
    """Pixel rows that exercise every row form: empty, full, repeated, runs and noise."""
    rng = Rng(seed)
    ones = (1 << bpp) - 1
    rows = []
    for y in range(height):
        form = kind[y % len(kind)]
        if form == "empty":
            row = [0] * width
        elif form == "full":
            row = [ones] * width
        elif form == "repeat" and rows:
            row = list(rows[-1])
        elif form == "runs":
            row = []
            on = y % 2 == 0
            while len(row) < width:
                n = 1 + rng.next() % max(1, width // 2)
                v = (rng.next() % ones + 1) if on else 0
                row += [v] * n
                on = not on
            row = row[:width]
        elif form == "bar":
            row = [ones if width // 3 <= x < 2 * width // 3 else 0 for x in range(width)]
        else:
            row = [rng.next() & ones for _ in range(width)]
        rows.append(row)
    return rows


FORMS = ["empty", "bar", "repeat", "runs", "full", "noise", "repeat", "runs", "empty"]


def depth_font(bpp):
    strikes = []
    for n, size in enumerate((9, 14)):
        glyphs = {}
        for k, cp in enumerate((0x41, 0x42, 0x43, 0x61, 0x20AC)):
            w = 3 + (size * (k + 1)) % 11
            h = size - 2 + k % 3
            rows = pattern_rows(w, h, bpp, bpp * 1000 + size * 10 + k, FORMS[k:] + FORMS[:k])
            glyphs[cp] = Glyph(k - 1, 2 - h, w + 1, rows, packed=(k % 2 == 1 or cp == 0x20AC))
        # A one-pixel-wide glyph: run lengths have no bits.
        glyphs[0x7C] = Glyph(1, 1 - size, 3, pattern_rows(1, size, bpp, bpp + size,
                                                          ["runs", "noise", "repeat", "full"]),
                             packed=True)
        # A wide dash: rows that start with a long solid run.
        glyphs[0x2014] = Glyph(0, -size // 2, 40, pattern_rows(38, 3, bpp, bpp, ["bar", "empty"]),
                               packed=True)
        strikes.append(Strike([size, size - 2, size - 1, 2, 3, 1, 1, 1, 0, size // 3, size], glyphs))
    return Font("Depth %d" % bpp, bpp, strikes)


def palette_font(bpp, colours):
    glyphs = {}
    ones = (1 << bpp) - 1
    for k, cp in enumerate((0x2605, 0x2606, 0x263A)):
        w, h = 7 + k, 6 + k
        rows = [[(x * 3 + y * 5 + k) & ones for x in range(w)] for y in range(h)]
        glyphs[cp] = Glyph(0, -h, w, rows, packed=(k == 1))
    strike = Strike([12, 10, 11, 2, 2, 1, 1, 0, 0, 4, 12], glyphs)
    return Font("Palette %d" % bpp, bpp, [strike], palette=colours)


def box_rows(w, h):
    return [[1 if x in (0, w - 1) or y in (0, h - 1) else 0 for x in range(w)] for y in range(h)]


def strikes_font():
    strikes = []
    for size in (12, 16, 24):
        glyphs = {}
        for k, cp in enumerate((0x48, 0x49, 0x58, 0x4E00, 0xFF21)):
            if cp == 0x58 and size == 16:
                continue  # missing in this strike only
            w, h = size // 2 + k, size - 3
            left = -128 if cp == 0x49 else k - 2
            glyphs[cp] = Glyph(left, -h, w + 2, box_rows(w, h), packed=(k % 2 == 0))
        metrics = [size, size - 3, size - 2, 3, 4, 2, 1 + size // 12, 2, 1, size // 4, size + 2]
        strikes.append(Strike(metrics, glyphs))
    return Font("Strikes", 1, strikes, weight=64, italic=True, fixed=True, record_size=14)


def kerning_font():
    glyphs = {}
    codes = (0x41, 0x56, 0x57, 0x59, 0x6F, 0x2E)
    for k, cp in enumerate(codes):
        w, h = 5 + k % 3, 8
        left = -128 if cp == 0x2E else 0
        glyphs[cp] = Glyph(left, -h, w + 1, box_rows(w, h), packed=(k % 2 == 1))
    kerning = {
        0x41: [([(0x56, 0x58)], [0x59], -2)],  # V, W by range, Y single
        0x56: [([], [0x2E, 0x6F], -3), ([(0x41, 0x42)], [], -1)],
        0x59: [([(0x6F, 0x70)], [], 2)],
    }
    return Font("Kerning", 1, [Strike([10, 8, 8, 2, 2, 1, 1, 0, 0, 3, 8], glyphs)],
                kerning=kerning)


def banks_font():
    # Enough 8-bit data to pass 64 KiB, so glyph records lie in a second bank.
    glyphs = {}
    for k in range(24):
        w = h = 60
        rows = [[(x + y + k * 7) & 0xFF for x in range(w)] for y in range(h)]
        glyphs[0x30 + k] = Glyph(1, -h, w + 2, rows)
    return Font("Banks", 8, [Strike([64, 60, 62, 4, 4, 2, 2, 0, 0, 16, 64], glyphs)])


def fixtures():
    out = {}
    for bpp in DEPTHS:
        out["depth%d" % bpp] = depth_font(bpp)
    # Fewer colours than the depth can address: the missing entries are transparent.
    out["palette8"] = palette_font(8, [0xFF000000, 0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0x00FFFFFF])
    out["palette2"] = palette_font(2, [0xFF102030, 0xFF405060])
    out["strikes"] = strikes_font()
    out["kerning"] = kerning_font()
    out["banks"] = banks_font()
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=DEFAULT_OUT)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, font in sorted(fixtures().items()):
        with open(os.path.join(args.out, name + ".cbtf"), "wb") as f:
            f.write(encode(font))
        with open(os.path.join(args.out, name + ".txt"), "w") as f:
            f.write(manifest(font))


if __name__ == "__main__":
    main()
