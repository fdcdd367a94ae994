"""What the Unicode table generators share: the data folder and checked reads of its files, the
code point records of the grouped XML database, and the writing of generated C++.

Python 3 standard library only; imported by the gen_*.py scripts of this folder.
"""

import hashlib
import lzma
import os
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "data", "unicode")
XML_NAME = "ucd-5.2.0.nounihan.grouped.xml"
NS = "{http://www.unicode.org/ns/2003/ucd/1.0}"
LIMIT = 0x110000


def fail(message):
    """Ends the generator with `message`, prefixed by the name of the script that runs."""
    sys.exit("%s: %s" % (os.path.splitext(os.path.basename(sys.argv[0]))[0], message))


def read_checked(name, compressed=False):
    """The bytes of data/unicode/NAME (read from NAME.xz when `compressed`), which must match
    their line in data/unicode/SHA256SUMS."""
    sums = {}
    with open(os.path.join(DATA, "SHA256SUMS")) as f:
        for line in f:
            digest, file_name = line.split()
            sums[file_name] = digest
    path = os.path.join(DATA, name)
    with (lzma.open(path + ".xz") if compressed else open(path, "rb")) as f:
        raw = f.read()
    if hashlib.sha256(raw).hexdigest() != sums[name]:
        fail("checksum mismatch for " + name)
    return raw


def load_xml():
    """The root element of the Unicode 5.2.0 XML database."""
    return ET.fromstring(read_checked(XML_NAME, compressed=True))


def code_point_records(root):
    """Yields (attributes, first, last) for every element of the repertoire: its group's
    attributes under its own, and "kind" its tag (char, reserved, noncharacter, surrogate)."""
    for element in root.find(NS + "repertoire"):
        if element.tag == NS + "group":
            for child in element:
                yield _record(child, element.attrib)
        else:
            yield _record(element, {})


def _record(element, inherited):
    attrs = dict(inherited)
    attrs.update(element.attrib)
    attrs["kind"] = element.tag[len(NS):]
    if "cp" in attrs:
        first = last = int(attrs["cp"], 16)
    else:
        first, last = int(attrs["first-cp"], 16), int(attrs["last-cp"], 16)
    return attrs, first, last


def rows(items, per_line, fmt):
    """The initializer rows of a C++ table: `per_line` items a line, each fmt(item) + ","."""
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("    " + " ".join(fmt(x) + "," for x in items[i:i + per_line]))
    return "\n".join(lines)


def append_table(body, decl, items, per_line, fmt):
    """Appends the definition `decl` = {rows}; and a blank line to the lines of `body`."""
    body.append(decl + " = {")
    body.append(rows(items, per_line, fmt))
    body.append("};")
    body.append("")


def write(path, text):
    with open(path, "w", newline="\n") as f:
        f.write(text)
