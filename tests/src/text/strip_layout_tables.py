#!/usr/bin/env python3
"""Writes a copy of a font without its OpenType layout tables (GDEF, GSUB, GPOS).

The shaping tests compare the library's Thai stage with HarfBuzz's fallback shaping, which
HarfBuzz uses only for fonts without layout tables. Usage: strip_layout_tables.py IN OUT
"""

import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
for tag in ("GDEF", "GSUB", "GPOS"):
    if tag in font:
        del font[tag]
font.save(sys.argv[2])
