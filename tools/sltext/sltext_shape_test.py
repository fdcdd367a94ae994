#!/usr/bin/env python3
"""`sltext shape` against hb-shape: the same glyphs and clusters, positions within 1 pixel.

    sltext_shape_test.py [EMULATOR] SLTEXT

hb-shape shapes each text as one buffer with HarfBuzz's own font functions; sltext shapes it
item by item (items are cut by script) through the library's shaper. The texts keep to one
script per word, so both cut the same clusters.
"""

import re
import subprocess
import sys

NOTO = "/usr/share/fonts/truetype/noto/"
CASES = [
    (NOTO + "NotoSansDevanagari-Regular.ttf", 16, "नमस्ते दुनिया क्षत्रिय र्क"),
    (NOTO + "NotoSansDevanagari-Regular.ttf", 33, "श्रृंखला हिन्दी"),
    (NOTO + "NotoSansBengali-Regular.ttf", 16, "আমার সোনার বাংলা"),
    (NOTO + "NotoSansTamil-Regular.ttf", 20, "வணக்கம் ஸ்ரீ"),
    (NOTO + "NotoSansSinhala-Regular.ttf", 16, "ආයුබෝවන් ශ්‍රී"),
    (NOTO + "NotoSansThai-Regular.ttf", 16, "สวัสดีครับ น้ำ ก่ำ"),
    ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, "AVATAR e\u0301 office"),
]

GLYPH = re.compile(r"^(\d+)=(\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+)$")


def parse(line):
    line = line.strip()
    if not (line.startswith("[") and line.endswith("]")):
        raise ValueError(line)
    glyphs = []
    for part in line[1:-1].split("|"):
        m = GLYPH.match(part)
        if not m:
            raise ValueError(part)
        g, cl, dx, dy, ax = m.groups()
        glyphs.append((int(g), int(cl), int(dx or 0), int(dy or 0), int(ax)))
    return glyphs


def main():
    sltext = sys.argv[1:]
    failures = 0
    for font, size, text in CASES:
        ours = subprocess.run(sltext + ["shape", "--font", font, "--size", str(size), text],
                              capture_output=True, text=True, check=True).stdout
        ref = subprocess.run(["hb-shape", "--no-glyph-names", "--font-size=%d" % size, font, text],
                             capture_output=True, text=True, check=True).stdout
        a, b = parse(ours), parse(ref)
        same = len(a) == len(b) and all(
            x[0] == y[0] and x[1] == y[1] and all(abs(x[i] - y[i]) <= 1 for i in (2, 3, 4))
            for x, y in zip(a, b))
        if not same:
            failures += 1
            print("%s %d %s\n  sltext:   %s  hb-shape: %s" % (font, size, text, ours, ref))
    if failures:
        sys.exit(1)
    print("%d texts agree" % len(CASES))


if __name__ == "__main__":
    main()
