#!/usr/bin/env python3
"""Writes sff4 stroke fonts for the library's tests and benchmarks.

Written from the description of the format and docs/font-formats.md ("## sff4"), not from the
reader. Besides each font it writes what a reader must compose from it: for every character the
contours in 16.16 design units with their flags, as a character is composed for rendering at a
stated pixel size.

    sff4_writer.py <output folder>
    sff4_writer.py --check <folder>   (exit 1 when a committed fixture differs)

writes sff4_basic.sff4 / sff4_basic.points, sff4_short.sff4 (short metrics, no optional
sections), sff4_cjk.sff4 / sff4_cjk.points (a few CJK characters for the benchmark) and
sff4_big.sff4 (one character over the 65,535-point limit, one just under it).
"""

import os
import struct
import sys


def u8(v):
    return struct.pack(">B", v)


def u16(v):
    return struct.pack(">H", v)


def s8(v):
    return struct.pack(">b", v)


def u32(v):
    return struct.pack(">I", v)


def number(v):
    """A component index: nibbles 0xf0 | low bits, least significant first, then a final byte."""
    out = b""
    while v >= 0xF0:
        out += u8(0xF0 | (v & 15))
        v >>= 4
    return out + u8(v)


def contour_bytes(points, mark=False):
    """points: [(x, y, on)] with 0 <= x, y < 128; mark sets bit 7 of the first y."""
    out = b""
    for i, (x, y, on) in enumerate(points):
        bx = x | (0x80 if i == len(points) - 1 else 0)
        by = y | (0x80 if (not on and i > 0) or (i == 0 and mark) else 0)
        out += u8(bx) + u8(by)
    return out


def component_bytes(contours):
    """contours: [(points, mark)]."""
    return u8(len(contours)) + b"".join(contour_bytes(p, m) for p, m in contours)


def bitmap(first, end, codes):
    data = bytearray((end - first + 7) // 8)
    for c in codes:
        data[(c - first) >> 3] |= 0x80 >> ((c - first) & 7)
    return bytes(data)


class Font:
    def __init__(self, name):
        self.name = name
        self.flags = None
        self.version = 0x10000
        self.metrics = None  # section 1 bytes
        self.grid = 128
        self.components = []  # [(contours)] with contours [(points, mark)]
        self.table = []  # component index -> component number (shared data)
        self.chars = {}  # code -> (placed [(index, dx, dy, sx, sy, kind)], inline [contours])
        self.thresholds = []
        self.groups = None  # (first, end)
        self.marker = None  # (index, min, max)
        self.hinted = None  # (first, end)
        self.overrides = []  # [(first, end, value)]
        self.hints = {}  # code -> [(pairs, singles, weight)]
        self.pad_bank = False

    # -- the file --------------------------------------------------------------------------

    def section0(self):
        text = self.name.encode("utf-16-be")
        return u16(1) + u16(1) + u16(len(text) // 2) + u16(8) + text

    def record(self, code):
        placed, inline = self.chars[code]
        kinds = [p[5] for p in placed]
        assert kinds == sorted(kinds)
        c1, c2, c3 = kinds.count(0), kinds.count(1), kinds.count(2)
        c4 = len(inline)
        out = u16((c1 << 13) | (c2 << 10) | (c3 << 5) | c4)
        for index, dx, dy, sx, sy, kind in placed:
            out += number(index)
            if kind >= 1:
                out += s8(dx) + s8(dy)
            if kind >= 2:
                out += u8(sx) + u8(sy)
        for contours in inline:
            out += component_bytes(contours)
        return out

    def ranges(self):
        codes = sorted(self.chars)
        out, cur = [], [codes[0]]
        for c in codes[1:]:
            if c - cur[-1] > 64 or any(c >= t > cur[-1] for t in self.thresholds):
                out.append(cur)
                cur = [c]
            else:
                cur.append(c)
        out.append(cur)
        return out

    def bank(self, code):
        return sum(1 for t in self.thresholds if t <= code)

    def build(self):
        # Section 3: records, per bank, the later banks 65536 bytes further each.
        banks = {}
        for code in sorted(self.chars):
            banks.setdefault(self.bank(code), []).append(code)
        sec3 = bytearray()
        offsets = {}
        for b in sorted(banks):
            base = 65536 * b
            if len(sec3) > base:
                raise ValueError("bank overflow")
            sec3 += bytes(base - len(sec3))
            for code in banks[b]:
                offsets[code] = len(sec3) - base
                sec3 += self.record(code)
        # Section 2.
        ranges = self.ranges()
        sec2 = u8(len(ranges)) + u8(len(self.thresholds))
        sec2 += b"".join(u16(t) for t in self.thresholds)
        for r in ranges:
            first, end = r[0], r[-1] + 1
            sec2 += u16(first) + u16(end) + u16(len(r)) + bitmap(first, end, r)
        for r in ranges:
            sec2 += b"".join(u16(offsets[c]) for c in r)
        # Sections 4 and 5.
        sec4 = bytearray()
        positions = []
        for comp in self.components:
            positions.append(len(sec4))
            sec4 += component_bytes(comp)
        sec5 = b"".join(u16(positions[k]) for k in self.table)
        sections = {0: self.section0(), 1: self.metrics, 2: sec2, 3: bytes(sec3), 4: bytes(sec4),
                    5: sec5}
        if self.hints:
            codes = sorted(self.hints)
            records, hoffs = b"", []
            for c in codes:
                hoffs.append(len(records))
                groups = self.hints[c]
                rec = u8(len(groups))
                for pairs, singles, weight in groups:
                    rec += u8(len(pairs)) + u8(len(singles))
                    rec += b"".join(u16(a) + u16(b) for a, b in pairs)
                    rec += b"".join(u16(a) for a in singles) + s8(weight)
                records += rec
            hranges = []
            for c in codes:
                if hranges and c - hranges[-1][-1] <= 16:
                    hranges[-1].append(c)
                else:
                    hranges.append([c])
            desc = b""
            for r in hranges:
                first, end = r[0], r[-1] + 1
                desc += u16(first) + u16(end)
                if end - first != 1:
                    desc += bitmap(first, end, r)
            table = b"".join(u16(o) for o in hoffs)
            sections[6] = u16(len(desc)) + u16(len(table)) + u8(len(hranges)) + desc + table + records
        if self.groups:
            sections[7] = u16(self.groups[0]) + u16(self.groups[1])
        if self.marker:
            sections[8] = u16(self.marker[0]) + u8(self.marker[1]) + u8(self.marker[2])
        if self.hinted:
            sections[9] = u16(self.hinted[0]) + u16(self.hinted[1])
        if self.overrides:
            sections[11] = u16(len(self.overrides)) + b"".join(
                u16(a) + u16(b) + u32(v) for a, b, v in self.overrides)
        header_size = 14 if self.flags is not None else 10
        header = u32(0x73666634) + u16(header_size) + u32(self.version)
        if self.flags is not None:
            header += u32(self.flags)
        order = sorted(sections)
        directory_size = 2 + 6 * len(order)
        pos = header_size + directory_size
        placed = {}
        body = b""
        # Sections in index order, but section 3 (which may span banks) last.
        for index in [i for i in order if i != 3] + [3]:
            placed[index] = pos + len(body)
            body += sections[index]
        directory = u16(len(order)) + b"".join(u16(i) + u32(placed[i]) for i in order)
        return header + directory + body

    # -- what a reader composes ---------------------------------------------------------------

    def compose(self, code, size):
        """The contours of `code` as rendered at pixel size `size`: [(flags, [(X, Y, on)])]."""
        placed, inline = self.chars[code]
        gate = True
        if self.marker:
            gate = size >= self.marker[1] and (self.marker[2] == 0 or size <= self.marker[2])
        out = []
        for index, dx, dy, sx, sy, kind in placed:
            if kind == 0:
                dx = dy = 0
            if kind < 2:
                sx = sy = self.grid
            if self.marker and index == self.marker[0]:
                gate = size >= dx and (dy == 0 or size <= dy)
                continue
            if self.groups and self.groups[0] <= index < self.groups[1]:
                out.append("group")
                continue
            hinted = bool(self.hinted and self.hinted[0] <= index < self.hinted[1])
            out += self.place(self.components[self.table[index]], dx, dy, sx, sy, gate, hinted)
        for contours in inline:
            out += self.place(contours, 0, 0, self.grid, self.grid, gate, False)
        return out

    def place(self, contours, dx, dy, sx, sy, gate, hinted):
        g = self.grid
        result = []
        for points, mark in contours:
            flags = (1 if mark and gate else 0) | (2 if hinted else 0)
            pts = []
            for i, (x, y, on) in enumerate(points):
                if i == 0:
                    # The first point's bit: the contour mark while the gate is open, else an
                    # off-curve point.
                    on = not (mark and not gate)
                X = dx * 65536 + (x * sx * 65536) // g
                Y = dy * 65536 + (y * sy * 65536) // g
                if pts and not on and not pts[-1][2]:
                    px, py, _ = pts[-1]
                    pts.append(((px + X) >> 1, (py + Y) >> 1, True))
                pts.append((X, Y, on))
            result.append((flags, pts))
        return result

    def points_text(self, size):
        lines = ["size %d" % size]
        for code in sorted(self.chars):
            contours = self.compose(code, size)
            lines.append("char %04X %d" % (code, len(contours)))
            for c in contours:
                if c == "group":
                    lines.append("group")
                    continue
                flags, pts = c
                lines.append("contour %d %d" % (flags, len(pts)))
                lines.append(" ".join("%d,%d,%d" % (x, y, 1 if on else 0) for x, y, on in pts))
        return "\n".join(lines) + "\n"


def metrics(em, grid, ascent, descent, max_ascent, max_descent, fixed=0, baseline=26, xheight=0,
            hints=(116, 16, 12, 100), space=0, bold=0, pen=0, widest=0):
    return (u16(em) + u16(grid) + struct.pack(">hhhh", ascent, descent, max_ascent, max_descent)
            + u8(fixed) + u16(baseline) + u16(xheight) + b"".join(u16(h) for h in hints)
            + u16(space) + u8(bold) + u16(pen) + u16(widest))


H = [((8, 64, True), (120, 64, True)), False]  # a horizontal stroke
V = [((64, 8, True), (64, 120, True)), False]  # a vertical stroke


def basic_font():
    f = Font("Stroke Test")
    f.flags = 0x21
    f.metrics = metrics(105, 128, 82, 23, 90, 25, baseline=26, xheight=60, space=40, bold=20,
                        pen=6, widest=0x41)
    f.components = [
        [H],                                                     # 0: horizontal
        [V],                                                     # 1: vertical
        [[((8, 8, True), (40, 120, False), (90, 120, False), (120, 8, True)), False]],  # 2: curve
        [[((20, 20, True), (100, 100, True)), True], H],        # 3: a marked contour and a bar
        [[((0, 0, True), (1, 1, True)), False]],                 # 4: group marker
        [[((0, 0, True), (1, 1, True)), False]],                 # 5: size-gate marker
        [[((30, 10, True), (30, 110, True)), False]],            # 6: hinted stroke
        [[((10, 30, False), (60, 100, False), (110, 30, False), (120, 60, True)), False]],  # 7
    ]
    # 300 indexes so that some need the long index form; index 250 shares the curve's data.
    f.table = [0, 1, 2, 3, 4, 5, 6, 7] + [2] * 292
    f.groups = (4, 5)
    f.marker = (5, 0, 0)
    f.hinted = (6, 7)
    f.thresholds = [0xFF01]  # U+FF01 itself lies in the upper bank
    A = lambda i, dx=0, dy=0, sx=128, sy=128, kind=0: (i, dx, dy, sx, sy, kind)
    f.chars = {
        0x2D: ([A(0)], []),
        0x41: ([A(0), A(1, 10, -5, kind=1), A(2, -3, 4, 64, 96, kind=2)], []),
        0x49: ([A(1)], []),
        0x6E: ([A(1, -20, 0, kind=1), A(2, 10, 0, 64, 64, kind=2)], []),
        0x78: ([A(3)], []),
        0x4E00: ([A(0)], []),
        0x4E8C: ([A(0, 0, 30, 128, 128, kind=2), A(0, 0, -30, 128, 128, kind=2)], []),
        # A composite of two groups.
        0x56FD: ([A(4), A(1), A(4, kind=1), A(0, 0, 20, kind=1), A(2, 0, 0, 64, 64, kind=2)], []),
        # Size-gated: the marker opens the gate from 20 pixels up for the marked contour.
        0x5B57: ([A(3), A(5, 20, 0, kind=1), A(3, 0, 10, kind=1)], []),
        # Inline contours beside a placed one, and the long index form.
        0x65E5: ([A(250), A(6, 4, 0, kind=1)],
                 [[[((10, 10, True), (10, 110, False), (110, 110, False), (110, 10, True)), False]]]),
        0x6C38: ([A(7), A(6)], []),
        0xAC00: ([A(1, -30, 0, kind=1), A(3, 30, 0, 64, 128, kind=2)], []),
        0xFF01: ([A(1, 0, 0, 128, 64, kind=2)], []),
    }
    f.hints = {0x4E00: [([(8, 20)], [64], 64), ([], [30], 0)],
               0x4E8C: [([(8, 20), (50, 60)], [40, 20], 127)]}
    f.overrides = [(0x6C38, 0x6C39, 0x80)]
    return f


def short_font():
    f = Font("Short")
    f.metrics = u16(0) + u16(128) + u16(0) * 5  # 14 bytes: the short-form defaults apply
    f.components = [[H], [V]]
    f.table = [0, 1]
    A = lambda i: (i, 0, 0, 128, 128, 0)
    f.chars = {0x2D: ([A(0)], []), 0x41: ([A(0), A(1)], []), 0x49: ([A(1)], [])}
    return f


def cjk_font():
    """Six CJK characters of a dozen strokes each, shared as a real stroke font shares them."""
    f = Font("Stroke CJK")
    f.metrics = metrics(105, 128, 82, 23, 82, 23, baseline=26, xheight=60)
    f.components = [
        [H], [V],
        [[((20, 110, True), (40, 60, False), (10, 10, True)), False]],   # left-falling
        [[((60, 60, True), (90, 30, False), (120, 10, True)), False]],   # right-falling
        [[((30, 100, True), (40, 90, True)), False]],                    # dot
        [[((10, 120, True), (120, 120, True), (120, 10, True)), False], H, V],  # box corner
    ]
    f.table = list(range(len(f.components)))
    A = lambda i, dx, dy, sx, sy: (i, dx, dy, sx, sy, 2)
    strokes = [A(0, 0, 40, 128, 128), A(0, 0, 0, 128, 128), A(0, 0, -40, 128, 128),
               A(1, -40, 0, 128, 128), A(1, 40, 0, 128, 128), A(2, 0, 0, 128, 128),
               A(3, 0, 0, 128, 128), A(4, 10, 0, 128, 128), A(5, 0, 0, 64, 64),
               A(5, 64, 0, 64, 64), A(2, 20, -20, 64, 64), A(3, 20, -20, 64, 64)]
    for n, code in enumerate([0x6C38, 0x56FD, 0x9F8D, 0x8A9E, 0x6F22, 0x5B57]):
        f.chars[code] = (strokes[n % 3:] + strokes[:n % 3], [])
        f.chars[code] = (sorted(f.chars[code][0], key=lambda p: p[5]), [])
    return f


def write_all(out):
    os.makedirs(out, exist_ok=True)
    for name, font, size in (("sff4_basic", basic_font(), 24), ("sff4_short", short_font(), 24),
                             ("sff4_cjk", cjk_font(), 24), ("sff4_big", big_font(), None)):
        with open(os.path.join(out, name + ".sff4"), "wb") as fh:
            fh.write(font.build())
        if size is not None:
            with open(os.path.join(out, name + ".points"), "w") as fh:
                fh.write(font.points_text(size))


def big_font():
    """A character of 66,000 points: one component of two 1,000-point contours placed 33 times."""
    f = Font("Big")
    f.metrics = metrics(105, 128, 82, 23, 82, 23)
    zigzag = [((i % 120) + 4, 10 + (i % 2) * 100, True) for i in range(1000)]
    f.components = [[[zigzag, False], [zigzag, False]], [H]]
    f.table = [0, 1]
    f.chars = {0x41: ([(0, 0, 0, 128, 128, 0)] * 7 + [(0, 1, 1, 128, 128, 1)] * 7 +
                      [(0, 2, 2, 64, 64, 2)] * 19, []),
               0x42: ([(0, 0, 0, 128, 128, 0)] * 7 + [(0, 1, 1, 128, 128, 1)] * 7 +
                      [(0, 2, 2, 64, 64, 2)] * 18, []),
               0x2D: ([(1, 0, 0, 128, 128, 0)], [])}
    return f


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        # Regenerates every fixture and compares it byte for byte with the committed one.
        import filecmp
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            write_all(tmp)
            bad = [n for n in sorted(os.listdir(tmp))
                   if not filecmp.cmp(os.path.join(tmp, n), os.path.join(sys.argv[2], n),
                                      shallow=False)]
        if bad:
            print("fixtures differ from the writer's output: " + " ".join(bad))
            return 1
        return 0
    write_all(sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
