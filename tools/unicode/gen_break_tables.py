#!/usr/bin/env python3
"""Generates the break iterator's classification tables from the Unicode 5.2.0 database.

Input: data/unicode/ucd-5.2.0.nounihan.grouped.xml.xz (checked against data/unicode/SHA256SUMS).
Output: SlBreakTables.h and SlBreakTables.cpp in the output directory (by default src/text/).

Four classifications, one per break type:
  0 clusters    ranges {end, class} over the grapheme cluster break property
  1 words       ranges {end, class} over the word break property, with the complex-context
                letters (line class SA of Thai, Lao, Myanmar, Khmer and Tai Le) in a class of their
                own for a dictionary segmenter
  2 lines       a two-stage table (a block number per 256-code-point page, one class byte per code
                point) over the line break property; AI reads as AL, and NL, SG and XX as XX
  3 sentences   the code points whose sentence break class differs from what their general
                category gives, as a sorted list; the iterator derives every other class from the
                category
A few rows are fixed by the iterator's contract whatever the database says; they are applied as
overrides (ROWS below) and checked. The rows that differ from 5.2 and the table sizes are asserted,
so that a change of input shows up here. A 256-entry table per type repeats the classes of U+0000
to U+00FF for the iterator's fast path.

Python 3 standard library only. Usage: gen_break_tables.py [--out DIR]
"""

import argparse
import functools
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ucd_common import (  # noqa: E402
    LIMIT, ROOT, XML_NAME, append_table, code_point_records, fail, load_xml, rows, write)
FIELDS = ("gc", "GCB", "WB", "SB", "lb", "sc")

CLUSTER = {"CR": 6, "LF": 7, "CN": 8, "EX": 9, "PP": 10, "SM": 11, "L": 12, "V": 13, "T": 14,
           "LV": 15, "LVT": 16, "XX": 17}
WORD = {"CR": 6, "LF": 7, "NL": 8, "Extend": 3, "FO": 3, "KA": 9, "LE": 10, "ML": 11, "MN": 12,
        "MB": 13, "NU": 14, "EX": 15, "XX": 16}
COMPLEX_SCRIPTS = ("Thai", "Laoo", "Mymr", "Khmr", "Tale")
LINE_NAMES = ("sot eot SA CM ID SP BK CR LF WJ ZW GL B2 BA BB HY CB CL CP EX IN NS OP QU IS NU PO "
              "PR SY AL H2 H3 JL JV JT XX").split()
LINE = {name: n for n, name in enumerate(LINE_NAMES) if n >= 2}
LINE.update({"AI": LINE["AL"], "NL": LINE["XX"], "SG": LINE["XX"]})
SENTENCE = {"EX": 3, "FO": 3, "CR": 6, "LF": 7, "SE": 8, "SP": 9, "LO": 10, "UP": 11, "LE": 12,
            "NU": 13, "AT": 14, "SC": 15, "ST": 16, "CL": 17, "XX": 18}
# The iterator's sentence class of a code point that the list does not hold.
SENTENCE_BY_CATEGORY = {"Lu": 11, "Lt": 11, "Ll": 10, "Lm": 12, "Lo": 12, "Nl": 12, "Nd": 13,
                        "Mn": 3, "Mc": 3, "Me": 3, "Cf": 3, "Ps": 17, "Pe": 17, "Pi": 17, "Pf": 17}
SENTENCE_LIST_LIMIT = 0x110C1  # above it every code point is Other (18)

# Rows the iterator's classes must hold.
ROWS = {
    0: {0x0D: 6, 0x0A: 7, 0x09: 8, 0x200B: 8, 0x0300: 9, 0x200D: 9, 0x0E40: 10, 0x0903: 11,
        0x0E33: 11, 0x1100: 12, 0x1161: 13, 0x11A8: 14, 0xAC00: 15, 0xAC01: 16},
    1: {0x41: 10, 0x61: 10, 0x05D0: 10, 0x0627: 10, 0x1100: 10, 0xAC00: 10, 0x30: 14, 0x2E: 13,
        0x27: 13, 0x2C: 12, 0x3A: 11, 0x5F: 15, 0x30A2: 9, 0x0E01: 2, 0x0300: 3, 0x00AD: 3,
        0x200D: 3, 0x3042: 16, 0x4E00: 16},
    2: {0x20: 5, 0x09: 13, 0xA0: 11, 0x2011: 11, 0x2028: 6, 0x2029: 6, 0x0B: 6, 0x28: 22,
        0x29: 18, 0x21: 19, 0x3F: 19, 0x2E: 24, 0x2C: 24, 0x2D: 15, 0x2F: 28, 0x22: 23, 0x25: 26,
        0x24: 27, 0x30: 25, 0x41: 29, 0x4E00: 4, 0x3000: 4, 0x3001: 17, 0x3041: 21, 0x0E01: 2,
        0x2014: 12, 0x2024: 20, 0x2060: 9, 0xFFFC: 16, 0xB4: 14, 0x1F600: 35, 0xE000: 35,
        0xD800: 35, 0x85: 35},
    3: dict([(c, 3) for c in (0x200C, 0x200D, 0xFF9E, 0xFF9F)] + [(0x0D, 6), (0x0A, 7)] +
            [(c, 8) for c in (0x85, 0x2028, 0x2029)] +
            [(c, 9) for c in (0x09, 0x0B, 0x0C, 0x20, 0x1680, 0x180E, 0x2000)] +
            [(0xA0, 12), (0x05F3, 12), (0x066B, 13), (0x066C, 13)] +
            [(c, 14) for c in (0x2E, 0x2024, 0xFE52, 0xFF0E)] +
            [(c, 15) for c in (0x2C, 0x2D, 0x3A, 0x3001)] +
            [(c, 16) for c in (0x21, 0x3F, 0x0964, 0x3002)] +
            [(c, 17) for c in (0x22, 0x27, 0x275B, 0x275C, 0x275D, 0x275E)] +
            [(c, 18) for c in range(0xFF10, 0xFF1A)]),
}
# The rows above where Unicode 5.2 says otherwise: (type, code point) -> class in 5.2.
DIFFERING_ROWS = {
    (0, 0x0E33): 9,
    (3, 0xA0): 9,
}
# Sizes of what this database gives (the formats do not fix them).
# Before the rows, 5.2 gives 1,343 cluster ranges; U+0E33 splits one. The sentence list holds every
# code point below the limit whose 5.2 class is not its category's (the modifier letters that
# read as lower case make most of the difference), plus the rows.
EXPECTED = {
    "cluster ranges": 1345,
    "word ranges": 1210,
    "line blocks": 100,
    "sentence list": 348,
}


def load():
    props = {name: [None] * LIMIT for name in FIELDS}
    for attrs, first, last in code_point_records(load_xml()):
        for name in FIELDS:
            props[name][first:last + 1] = [attrs.get(name)] * (last - first + 1)
    for name in FIELDS:
        if any(v is None for v in props[name]):
            fail("property %s does not cover every code point" % name)
    return props


def classify(props):
    """Per-type class arrays over every code point, before the overrides."""
    gc, gcb, wb, sb, lb, sc = (props[n] for n in FIELDS)
    out = {0: [], 1: [], 2: [], 3: []}
    for c in range(LIMIT):
        out[0].append(CLUSTER[gcb[c]])
        word = WORD[wb[c]]
        if word == 16 and lb[c] == "SA" and sc[c] in COMPLEX_SCRIPTS:
            word = 2
        out[1].append(word)
        out[2].append(LINE[lb[c]])
        out[3].append(SENTENCE[sb[c]])
    return out


def apply_rows(classes):
    for kind, rows in ROWS.items():
        for c, value in rows.items():
            before = classes[kind][c]
            if before != value and DIFFERING_ROWS.get((kind, c)) != before:
                fail("type %d row U+%04X: 5.2 gives %d, not %d" % (kind, c, before, value))
            if before == value and (kind, c) in DIFFERING_ROWS:
                fail("type %d row U+%04X now agrees with 5.2" % (kind, c))
            classes[kind][c] = value


def ranges(values):
    out = []
    for c, v in enumerate(values):
        if out and out[-1][1] == v:
            out[-1][0] = c + 1
        else:
            out.append([c + 1, v])
    return out


def sentence_default(gc, c):
    if c > SENTENCE_LIST_LIMIT:
        return 18
    return SENTENCE_BY_CATEGORY.get(gc[c], 18)


def check(name, value):
    if EXPECTED[name] != value:
        fail("%s: expected %d, found %d" % (name, EXPECTED[name], value))


def emit(out_dir, props):
    classes = classify(props)
    apply_rows(classes)
    gc = props["gc"]

    cluster = ranges(classes[0])
    word = ranges(classes[1])
    check("cluster ranges", len(cluster))
    check("word ranges", len(word))

    pages, blocks, seen = [], [], {}
    for page in range(LIMIT >> 8):
        block = tuple(classes[2][page << 8:(page + 1) << 8])
        if block not in seen:
            seen[block] = len(blocks)
            blocks.append(block)
        pages.append(seen[block])
    check("line blocks", len(blocks))

    sentence = [(c, classes[3][c]) for c in range(LIMIT)
                if c <= SENTENCE_LIST_LIMIT and classes[3][c] != sentence_default(gc, c)]
    forced = set(ROWS[3])
    listed = {c for c, _ in sentence}
    sentence += [(c, ROWS[3][c]) for c in sorted(forced - listed)]
    sentence.sort()
    check("sentence list", len(sentence))

    latin1 = [[classes[k][c] for c in range(256)] for k in range(3)]
    listed = dict(sentence)
    latin1.append([listed.get(c, sentence_default(gc, c)) for c in range(256)])

    header = """// Generated by tools/unicode/gen_break_tables.py from %s. Do not edit.
//
// The break iterator's classification tables (SlBreakIterator.cpp reads them): clusters and words
// as contiguous ranges from U+0000, lines as a two-stage table, sentences as the code points whose
// class differs from the one their general category gives.
#pragma once

#include <cstdint>

struct SlBreakRange {
  uint32_t end;  // exclusive
  uint16_t breakClass;
  uint16_t zero;
};

struct SlBreakListEntry {
  int32_t codePoint;
  int32_t breakClass;
};

constexpr int32_t kSlBreakClusterRangeCount = %d;
constexpr int32_t kSlBreakWordRangeCount = %d;
constexpr int32_t kSlBreakLinePageCount = 0x1100;
constexpr int32_t kSlBreakLineBlockCount = %d;
constexpr int32_t kSlBreakSentenceListCount = %d;
constexpr int32_t kSlBreakSentenceListLimit = 0x%X;

extern const SlBreakRange kSlBreakClusterRanges[kSlBreakClusterRangeCount];
extern const SlBreakRange kSlBreakWordRanges[kSlBreakWordRangeCount];
// Block number of each 256-code-point page; the class of c is
// kSlBreakLineBlocks[kSlBreakLinePages[c >> 8] * 256 + (c & 0xFF)].
extern const uint16_t kSlBreakLinePages[kSlBreakLinePageCount];
extern const uint8_t kSlBreakLineBlocks[kSlBreakLineBlockCount * 256];
extern const SlBreakListEntry kSlBreakSentenceList[kSlBreakSentenceListCount];
// The classes of U+0000..U+00FF per type, as the tables above give them.
extern const uint8_t kSlBreakLatin1[4][256];
""" % (XML_NAME, len(cluster), len(word), len(blocks), len(sentence), SENTENCE_LIST_LIMIT)

    body = ["// Generated by tools/unicode/gen_break_tables.py from %s. Do not edit." % XML_NAME,
            '#include "src/text/SlBreakTables.h"', ""]

    table = functools.partial(append_table, body)

    table("const SlBreakRange kSlBreakClusterRanges[kSlBreakClusterRangeCount]", cluster, 4,
          lambda r: "{0x%06X, %d, 0}" % tuple(r))
    table("const SlBreakRange kSlBreakWordRanges[kSlBreakWordRangeCount]", word, 4,
          lambda r: "{0x%06X, %d, 0}" % tuple(r))
    table("const uint16_t kSlBreakLinePages[kSlBreakLinePageCount]", pages, 16,
          lambda p: "%d" % p)
    table("const uint8_t kSlBreakLineBlocks[kSlBreakLineBlockCount * 256]",
          [v for block in blocks for v in block], 32, lambda v: "%d" % v)
    table("const SlBreakListEntry kSlBreakSentenceList[kSlBreakSentenceListCount]", sentence, 4,
          lambda r: "{0x%05X, %d}" % r)
    body.append("const uint8_t kSlBreakLatin1[4][256] = {")
    for values in latin1:
        body.append("    {")
        body.append(rows(values, 32, lambda v: "%d" % v).replace("    ", "        ", 1)
                    .replace("\n    ", "\n        "))
        body.append("    },")
    body.append("};")
    body.append("")

    os.makedirs(out_dir, exist_ok=True)
    write(os.path.join(out_dir, "SlBreakTables.h"), header)
    write(os.path.join(out_dir, "SlBreakTables.cpp"), "\n".join(body))
    return {"cluster ranges": len(cluster), "word ranges": len(word),
            "line blocks": len(blocks), "sentence list": len(sentence)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "src", "text"))
    parser.add_argument("--counts", action="store_true", help="print the table sizes")
    args = parser.parse_args()
    counts = emit(args.out, load())
    if args.counts:
        for name, value in counts.items():
            print("%s: %d" % (name, value))


if __name__ == "__main__":
    main()
