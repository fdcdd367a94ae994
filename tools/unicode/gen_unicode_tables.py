#!/usr/bin/env python3
"""Generates the text library's Unicode property tables from the Unicode 5.2.0 database.

Input: data/unicode/ucd-5.2.0.nounihan.grouped.xml.xz (checked against data/unicode/SHA256SUMS).
Output: SlUnicodeTables.h and SlUnicodeTables.cpp in the output directory (by default
src/unicode/). The tables' sizes are fixed by the library's formats and asserted here.

String preparation data comes from Unicode 3.2 as the string-preparation profile defines it; the
standard library's frozen 3.2 database (unicodedata.ucd_3_2_0, stringprep) supplies it.

Python 3 standard library only. Usage: gen_unicode_tables.py [--out DIR]
"""

import argparse
import functools
import os
import stringprep
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# gen_arabic_forms.py and gen_unicode_test_data.py take fail, load_xml, LIMIT, ROOT and XML_NAME
# from here too.
from ucd_common import (  # noqa: E402
    LIMIT, ROOT, XML_NAME, append_table, code_point_records, fail, load_xml, write)

CATEGORIES = ("Lu Ll Lt Lm Lo Mn Mc Me Nd Nl No Zs Zl Zp Cc Cf Cs Co Cn Pc Pd Ps Pe Pi Pf Po Sm Sc "
              "Sk So").split()
BIDI_CLASSES = "L LRE LRO R AL RLE RLO PDF EN ES ET AN CS NSM BN B S WS ON".split()
# Script numbers 0..34 are fixed by the library's interfaces; the other scripts follow.
FIXED_SCRIPTS = ("Latn Grek Cyrl Armn Hebr Arab Syrc Thaa Deva Beng Guru Gujr Orya Taml Telu Knda "
                 "Mlym Sinh Thai Laoo Tibt Mymr Geor Hang Ethi Khmr Mong Hira Kana Bopo Hani Zzzz "
                 "Zyyy Zinh Cher").split()
SCRIPT_COUNT = 93
# Compatibility tags, numbered from 1 in this order (the database's short names).
COMPAT_TAGS = "font nb init med fin iso enc sup sub vert wide nar sml sqr fra com".split()
SHAPING_RANGES = ((0x0640, 0x0640), (0x0905, 0x0A73), (0xF34C, 0xF8E6), (0xFB51, 0xFBE9),
                  (0xFE71, 0xFEFC))
# Code points that string preparation maps to nothing.
STRINGPREP_DROPPED = ([0x00AD, 0x034F, 0x1806, 0x180B, 0x180C, 0x180D, 0x200B, 0x200C, 0x200D,
                       0x2060] + list(range(0xFE00, 0xFE10)) + [0xFEFF])

# Counts the library's formats were sized for.
EXPECTED = {
    "property records": 2394,
    "lower-case exceptions": 11,
    "upper-case exceptions": 13,
    "decompositions": 5516,
    "canonical decompositions": 2049,
    "compatibility decompositions": 3467,
    "composition pairs": 1016,
    "script-specific exclusions": 67,
    "script records": 1138,
    "mirror pairs": 362,
    "stringprep unassigned ranges": 396,
    "stringprep dropped": 27,
    # Runs of one class over the assigned code points (everything else answers ON).
    "bidi records": 859,
    # Case folding for string preparation: every 3.2 character whose folding, closed under NFKC,
    # is not the character itself.
    "stringprep folding": 1371,
}
# The decomposition services skip the table for these ranges: nothing in them decomposes.
NO_DECOMPOSITION = ((0x0000, 0x009F), (0x3400, 0xA76F), (0xA771, 0xABFF))


def check(name, value):
    if EXPECTED[name] != value:
        fail("%s: expected %d, found %d" % (name, EXPECTED[name], value))


class Database:
    """Per-code-point arrays of the properties the tables need."""

    FIELDS = ("gc", "ccc", "dt", "dm", "slc", "suc", "stc", "bc", "sc", "bmg", "Comp_Ex", "cf",
              "jt", "age", "kind")

    def __init__(self, root):
        self.props = {name: [None] * LIMIT for name in self.FIELDS}
        for attrs, first, last in code_point_records(root):
            n = last - first + 1
            for name in self.FIELDS:
                self.props[name][first:last + 1] = [attrs.get(name)] * n
        if any(v is None for v in self.props["gc"]):
            fail("the repertoire does not cover every code point")
        self.gc = self.props["gc"]
        self.ccc = [int(v) for v in self.props["ccc"]]
        self.kind = self.props["kind"]

    def mapping(self, name, c):
        value = self.props[name][c]
        return c if value in (None, "#") else int(value, 16)

    def sequence(self, name, c):
        value = self.props[name][c]
        if value in (None, "#"):
            return [c]
        return [int(x, 16) for x in value.split()] if value else []

    def assigned(self, c):
        return self.kind[c] == "char"


# ---------------------------------------------------------------------------------------------
# Property table: categories, combining classes and simple case mappings.

def property_candidates(db, c):
    """The 16-bit values that describe code point c; several when the format allows a choice."""
    gc = db.gc[c]
    lower, upper, title = db.mapping("slc", c), db.mapping("suc", c), db.mapping("stc", c)
    out = []
    if gc == "Ll" and upper == title:
        if upper == c:
            out.append((1 << 9))
            out.append(0x4000)  # delta 0: exception list, where it is not found
        else:
            delta = upper - c
            out.append(0x4000 | (delta & 0x3FFF) if -8192 <= delta < 8192 and delta else 0x4000)
            if delta == -1:
                out.append(((30 + (1 - (c & 1))) << 9))
        return out
    if gc == "Ll":
        return [0xD000 | six(title - c) << 6 | six(upper - c)]
    if gc == "Lu" and title == c:
        if lower == c:
            out.append(0)
            out.append(0x8000)
        else:
            delta = lower - c
            out.append(0x8000 | (delta & 0x3FFF) if -8192 <= delta < 8192 and delta else 0x8000)
            if delta == 1:
                out.append(((30 + (c & 1)) << 9))
        return out
    if gc == "Lu":
        return [0xE000 | six(title - c) << 6 | six(lower - c)]
    if gc == "Lt":
        return [0xC000 | six(lower - c) << 6 | six(upper - c)]
    return [(CATEGORIES.index(gc) << 9) | db.ccc[c]]


def six(delta):
    if not -32 <= delta < 32:
        fail("case delta %d does not fit in six bits" % delta)
    return delta & 0x3F


def property_table(db):
    # Runs of code points with the same choices, then the fewest records over those choices.
    runs = []
    for c in range(LIMIT):
        candidates = property_candidates(db, c)
        if runs and runs[-1][2] == candidates:
            runs[-1][1] = c + 1
        else:
            runs.append([c, c + 1, candidates])
    costs = []
    previous = None
    for _, _, candidates in runs:
        if previous is None:
            row = {v: 1 for v in candidates}
        else:
            best = min(previous.values())
            row = {v: min(previous.get(v, best + 1), best + 1) for v in candidates}
        costs.append(row)
        previous = row
    chosen = [None] * len(runs)
    last = costs[-1]
    value = min(runs[-1][2], key=lambda v: (last[v], runs[-1][2].index(v)))
    for i in range(len(runs) - 1, -1, -1):
        chosen[i] = value
        if i == 0:
            break
        before = costs[i - 1]
        if not (value in before and before[value] == costs[i][value]):
            value = min(runs[i - 1][2], key=lambda v: (before[v], runs[i - 1][2].index(v)))
    records = []
    for (start, end, _), value in zip(runs, chosen):
        if records and records[-1][1] == value:
            records[-1][0] = end
        else:
            records.append([end, value])
    check("property records", len(records))

    lower_exceptions, upper_exceptions = [], []
    for c in range(LIMIT):
        gc = db.gc[c]
        if gc == "Ll":
            upper = db.mapping("suc", c)
            if upper != c and not -8192 <= upper - c < 8192:
                lower_exceptions.append((c, upper))
        elif gc == "Lu":
            lower = db.mapping("slc", c)
            if lower != c and not -8192 <= lower - c < 8192:
                upper_exceptions.append((c, lower))
    check("lower-case exceptions", len(lower_exceptions))
    check("upper-case exceptions", len(upper_exceptions))
    return records, lower_exceptions, upper_exceptions


# ---------------------------------------------------------------------------------------------
# Decomposition, composition and the shared pool of UTF-16 units.

class Pool:
    def __init__(self):
        self.units = []
        self.index = {}

    def add(self, code_points):
        key = tuple(code_points)
        if key in self.index:
            return self.index[key]
        units = []
        for c in code_points:
            if c > 0xFFFF:
                c -= 0x10000
                units += [0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)]
            else:
                units.append(c)
        offset = len(self.units)
        if offset + len(units) > 0xFFFF:
            fail("the pool outgrew 16-bit offsets")
        self.units += units
        self.index[key] = offset
        return offset


def decomposition_tables(db, pool):
    records = []
    canonical = compatibility = 0
    for c in range(LIMIT):
        dt = db.props["dt"][c]
        if dt in (None, "none") or 0xAC00 <= c <= 0xD7A3:
            continue
        seq = db.sequence("dm", c)
        if dt == "can":
            tag = 0
            canonical += 1
        else:
            tag = COMPAT_TAGS.index(dt) + 1
            compatibility += 1
        info = (tag << 24) | (len(seq) << 16) | pool.add(seq)
        records.append((c, info, seq, dt))
    for first, last in NO_DECOMPOSITION:
        if any(first <= r[0] <= last for r in records):
            fail("a decomposition lies in U+%04X..U+%04X" % (first, last))
    check("decompositions", len(records))
    check("canonical decompositions", canonical)
    check("compatibility decompositions", compatibility)

    pairs = [i for i, r in enumerate(records) if r[3] == "can" and len(r[2]) == 2]
    pairs.sort(key=lambda i: (records[i][2][0], records[i][2][1]))
    check("composition pairs", len(pairs))

    # Every two-code-point canonical decomposition that composition must not produce: the
    # script-specific exclusions, the post-composition additions and the non-starter
    # decompositions (the full composition-exclusion property).
    excluded = [records[i][0] for i in pairs if db.props["Comp_Ex"][records[i][0]] == "Y"]
    excluded.sort()
    script_specific = [c for c in excluded
                       if db.ccc[c] == 0 and db.ccc[db.sequence("dm", c)[0]] == 0
                       and float(db.props["age"][c]) <= 3.0 and c > 0x0957]
    check("script-specific exclusions", len(script_specific))
    return records, pairs, excluded


# ---------------------------------------------------------------------------------------------
# Bidirectional classes, scripts, mirroring, shaping flags.

def bidi_table(db):
    records = []
    for c in range(LIMIT):
        cls = db.props["bc"][c] if db.assigned(c) else "ON"
        if cls == "ON":
            continue
        bit = 1 << BIDI_CLASSES.index(cls)
        if records and records[-1][1] == c and records[-1][2] == bit:
            records[-1][1] = c + 1
        else:
            records.append([c, c + 1, bit])
    check("bidi records", len(records))
    return records


def script_numbers(db):
    """ISO 15924 codes in script-number order: the fixed ones, then the other scripts by the
    Unicode version that brought most of their letters (scripts without letters last), then by
    their first code point."""
    ages = {}
    first = {}
    for c in range(LIMIT):
        code = db.props["sc"][c]
        if code in FIXED_SCRIPTS or not db.assigned(c):
            continue
        first.setdefault(code, c)
        if db.gc[c][0] == "L":
            counts = ages.setdefault(code, {})
            age = float(db.props["age"][c])
            counts[age] = counts.get(age, 0) + 1

    def key(code):
        counts = ages.get(code)
        if not counts:
            return (99.0, first[code])
        return (max(counts, key=lambda age: (counts[age], -age)), first[code])

    codes = FIXED_SCRIPTS + sorted(first, key=key)
    if len(codes) != SCRIPT_COUNT:
        fail("expected %d scripts, found %d" % (SCRIPT_COUNT, len(codes)))
    for number, code in ((35, "Cans"), (36, "Ogam"), (37, "Runr"), (38, "Yiii")):
        if codes[number] != code:
            fail("script %d is %s, not %s" % (number, codes[number], code))
    return codes


def script_table(db, codes):
    number = {code: i for i, code in enumerate(codes)}
    records = []
    for c in range(0xE01F0):
        script = number[db.props["sc"][c] if db.assigned(c) else "Zzzz"]
        if records and records[-1][1] == script:
            records[-1][0] = c + 1
        else:
            records.append([c + 1, script])
    check("script records", len(records))
    return records


def mirror_table(db):
    pairs = [(c, int(db.props["bmg"][c], 16)) for c in range(LIMIT) if db.props["bmg"][c]]
    check("mirror pairs", len(pairs))
    if any(c > 0xFFFF or m > 0xFFFF for c, m in pairs):
        fail("a mirror pair lies outside the basic plane")
    return pairs


def shaping_bitmaps(db):
    """Per range, two bitmaps: combining marks (first) and characters that join to the
    following one (second: Arabic joining types D, L and C, initial and medial forms)."""
    tables = []
    for first, last in SHAPING_RANGES:
        n = last - first + 1
        marks = [0] * ((n + 31) // 32)
        joins = [0] * ((n + 31) // 32)
        for c in range(first, last + 1):
            i = c - first
            if db.assigned(c) and db.gc[c][0] == "M":
                marks[i >> 5] |= 1 << (i & 31)
            joining = db.props["jt"][c] in ("D", "L", "C") or db.props["dt"][c] in ("init", "med")
            if db.assigned(c) and joining:
                joins[i >> 5] |= 1 << (i & 31)
        tables.append((first, last, marks, joins))
    return tables


# ---------------------------------------------------------------------------------------------
# String preparation (Unicode 3.2 as the profile defines it).

def stringprep_tables(db, pool):
    ucd32 = unicodedata.ucd_3_2_0

    def fold(c):
        # Full case folding of the 5.2 database where 3.2 already had the character and its
        # folding (later versions paired old letters with new ones, such as Georgian capitals).
        if ucd32.category(chr(c)) == "Cn":
            return [c]
        folded = db.sequence("cf", c)
        if any(ucd32.category(chr(x)) == "Cn" for x in folded):
            return [c]
        return folded

    def fold_string(s):
        return "".join(chr(x) for ch in s for x in fold(ord(ch)))

    entries = []
    for c in range(LIMIT):
        if 0xD800 <= c <= 0xDFFF:
            continue
        folded = "".join(chr(x) for x in fold(c))
        b = ucd32.normalize("NFKC", folded)
        again = ucd32.normalize("NFKC", fold_string(b))
        result = again if b != again else folded
        if result != chr(c):
            entries.append((c, [ord(x) for x in result]))
    folding = [(c, (len(seq) << 16) | pool.add(seq)) for c, seq in entries]
    check("stringprep folding", len(folding))

    unassigned = []
    for c in range(LIMIT):
        if stringprep.in_table_a1(chr(c)):
            if unassigned and unassigned[-1][1] == c - 1:
                unassigned[-1][1] = c
            else:
                unassigned.append([c, c])
    check("stringprep unassigned ranges", len(unassigned))
    check("stringprep dropped", len(STRINGPREP_DROPPED))
    return folding, unassigned


# ---------------------------------------------------------------------------------------------
# Output.

HEADER = """// Generated by tools/unicode/gen_unicode_tables.py from the Unicode 5.2.0 database. Do not edit.
//
// The read-only tables behind the Unicode property services (SlUnicode.h). Nothing else reads
// them directly.
#pragma once

#include <cstdint>

struct SlPropertyRecord {
  int32_t end;  // exclusive; the record starts at the previous record's end
  uint16_t value;
  uint16_t zero;
};

struct SlCodePointPair {
  int32_t from;
  int32_t to;
};

struct SlDecompositionRecord {
  int32_t codePoint;
  uint32_t info;  // bits 31..24 compatibility tag (0 canonical), 23..16 length, 15..0 offset
};

struct SlBidiRecord {
  int32_t first;
  int32_t end;  // exclusive
  int32_t bidiClass;
};

struct SlScriptRecord {
  int32_t end;  // exclusive; contiguous from 0
  int32_t script;
};

struct SlMirrorPair {
  uint16_t codePoint;
  uint16_t mirrored;
};

struct SlFoldRecord {
  int32_t codePoint;
  uint32_t info;  // bits 23..16 length, 15..0 offset into the pool
};

struct SlShapingRange {
  int32_t first;
  int32_t last;
  const uint32_t* firstBitmap;
  const uint32_t* secondBitmap;
};

struct SlCodePointRange {
  int32_t first;
  int32_t last;
};

"""


def emit(out_dir, db):
    pool = Pool()
    records, lower_ex, upper_ex = property_table(db)
    decompositions, pairs, excluded = decomposition_tables(db, pool)
    bidi = bidi_table(db)
    codes = script_numbers(db)
    scripts = script_table(db, codes)
    mirrors = mirror_table(db)
    shaping = shaping_bitmaps(db)
    folding, unassigned = stringprep_tables(db, pool)

    sizes = [
        ("kSlPropertyRecordCount", len(records)),
        ("kSlLowerExceptionCount", len(lower_ex)),
        ("kSlUpperExceptionCount", len(upper_ex)),
        ("kSlDecompositionCount", len(decompositions)),
        ("kSlCompositionCount", len(pairs)),
        ("kSlCompositionExclusionCount", len(excluded)),
        ("kSlDecompositionPoolSize", len(pool.units)),
        ("kSlBidiRecordCount", len(bidi)),
        ("kSlScriptRecordCount", len(scripts)),
        ("kSlScriptCount", len(codes)),
        ("kSlMirrorPairCount", len(mirrors)),
        ("kSlShapingRangeCount", len(shaping)),
        ("kSlCaseFoldCount", len(folding)),
        ("kSlUnassignedRangeCount", len(unassigned)),
        ("kSlStringPrepDroppedCount", len(STRINGPREP_DROPPED)),
    ]
    header = HEADER
    for name, value in sizes:
        header += "constexpr int32_t %s = %d;\n" % (name, value)
    header += """
extern const SlPropertyRecord kSlPropertyTable[kSlPropertyRecordCount];
extern const SlCodePointPair kSlLowerExceptions[kSlLowerExceptionCount];
extern const SlCodePointPair kSlUpperExceptions[kSlUpperExceptionCount];
extern const SlDecompositionRecord kSlDecompositions[kSlDecompositionCount];
// Indexes into kSlDecompositions of the two-code-point canonical decompositions, by pair.
extern const uint16_t kSlCompositions[kSlCompositionCount];
// Composites that canonical composition never produces (sorted).
extern const int32_t kSlCompositionExclusions[kSlCompositionExclusionCount];
extern const uint16_t kSlDecompositionPool[kSlDecompositionPoolSize];
extern const SlBidiRecord kSlBidiTable[kSlBidiRecordCount];
extern const SlScriptRecord kSlScriptTable[kSlScriptRecordCount];
// The ISO 15924 code of each script number.
extern const char kSlScriptCodes[kSlScriptCount][5];
// Ended by {0xFFFF, 0xFFFF}.
extern const SlMirrorPair kSlMirrorPairs[kSlMirrorPairCount + 1];
extern const SlShapingRange kSlShapingRanges[kSlShapingRangeCount];
extern const SlFoldRecord kSlCaseFolding[kSlCaseFoldCount];
extern const SlCodePointRange kSlUnassignedRanges[kSlUnassignedRangeCount];
extern const int32_t kSlStringPrepDropped[kSlStringPrepDroppedCount];
"""

    body = ["// Generated by tools/unicode/gen_unicode_tables.py from the Unicode 5.2.0 database. "
            "Do not edit.",
            '#include "src/unicode/SlUnicodeTables.h"', ""]

    table = functools.partial(append_table, body)

    table("const SlPropertyRecord kSlPropertyTable[kSlPropertyRecordCount]", records, 4,
          lambda r: "{0x%06X, 0x%04X, 0}" % (r[0], r[1]))
    table("const SlCodePointPair kSlLowerExceptions[kSlLowerExceptionCount]", lower_ex, 4,
          lambda r: "{0x%04X, 0x%04X}" % r)
    table("const SlCodePointPair kSlUpperExceptions[kSlUpperExceptionCount]", upper_ex, 4,
          lambda r: "{0x%04X, 0x%04X}" % r)
    table("const SlDecompositionRecord kSlDecompositions[kSlDecompositionCount]", decompositions,
          4, lambda r: "{0x%05X, 0x%08X}" % (r[0], r[1]))
    table("const uint16_t kSlCompositions[kSlCompositionCount]", pairs, 10, lambda i: "%d" % i)
    table("const int32_t kSlCompositionExclusions[kSlCompositionExclusionCount]", excluded, 8,
          lambda c: "0x%04X" % c)
    table("const uint16_t kSlDecompositionPool[kSlDecompositionPoolSize]", pool.units, 10,
          lambda u: "0x%04X" % u)
    table("const SlBidiRecord kSlBidiTable[kSlBidiRecordCount]", bidi, 3,
          lambda r: "{0x%05X, 0x%05X, 0x%05X}" % tuple(r))
    table("const SlScriptRecord kSlScriptTable[kSlScriptRecordCount]", scripts, 5,
          lambda r: "{0x%05X, %d}" % tuple(r))
    table("const char kSlScriptCodes[kSlScriptCount][5]", codes, 10, lambda s: '"%s"' % s)
    table("const SlMirrorPair kSlMirrorPairs[kSlMirrorPairCount + 1]",
          mirrors + [(0xFFFF, 0xFFFF)], 5, lambda r: "{0x%04X, 0x%04X}" % r)
    for n, (first, last, marks, joins) in enumerate(shaping):
        table("static const uint32_t kShapingMarks%d[%d]" % (n, len(marks)), marks, 6,
              lambda w: "0x%08X" % w)
        table("static const uint32_t kShapingJoins%d[%d]" % (n, len(joins)), joins, 6,
              lambda w: "0x%08X" % w)
    table("const SlShapingRange kSlShapingRanges[kSlShapingRangeCount]", list(enumerate(shaping)),
          1, lambda e: "{0x%04X, 0x%04X, kShapingMarks%d, kShapingJoins%d}"
          % (e[1][0], e[1][1], e[0], e[0]))
    table("const SlFoldRecord kSlCaseFolding[kSlCaseFoldCount]", folding, 4,
          lambda r: "{0x%05X, 0x%08X}" % r)
    table("const SlCodePointRange kSlUnassignedRanges[kSlUnassignedRangeCount]", unassigned, 4,
          lambda r: "{0x%05X, 0x%05X}" % tuple(r))
    table("const int32_t kSlStringPrepDropped[kSlStringPrepDroppedCount]", STRINGPREP_DROPPED, 8,
          lambda c: "0x%04X" % c)

    os.makedirs(out_dir, exist_ok=True)
    write(os.path.join(out_dir, "SlUnicodeTables.h"), header)
    write(os.path.join(out_dir, "SlUnicodeTables.cpp"), "\n".join(body))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "src", "unicode"))
    args = parser.parse_args()
    emit(args.out, Database(load_xml()))


if __name__ == "__main__":
    main()
