#!/usr/bin/python3
"""Writes the table directory of sfnt font files as fontTools reads it.

One line per table: "<file index> <font index> <tag> <checksum> <offset> <length>", the tag as
the hex of its four bytes, the other numbers in decimal. Usage: sfnt_directory.py OUT FONT...
"""

import sys

from fontTools.ttLib import TTCollection, TTFont


def fonts(path):
    with open(path, "rb") as f:
        collection = f.read(4) == b"ttcf"
    if collection:
        return list(TTCollection(path, lazy=True).fonts)
    return [TTFont(path, lazy=True)]


def main():
    out, paths = sys.argv[1], sys.argv[2:]
    lines = []
    for file_index, path in enumerate(paths):
        for font_index, font in enumerate(fonts(path)):
            for tag, entry in sorted(font.reader.tables.items(), key=lambda t: t[1].offset):
                lines.append("%d %d %s %d %d %d" % (file_index, font_index, tag.encode("latin-1").hex(),
                                                    entry.checkSum,
                                                    entry.offset, entry.length))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
