#!/usr/bin/env python3
"""Checks every #include "..." of a source tree against the layer table.

Arrows point down: a file may include its own layer and the layers its row names, nothing
else. Includes are written from the repository root ("util/Log.h"); an include next to the
including file ("Foo.h", "../x/Foo.h") counts where it lands. Each finding is printed as
file:line and the exit status is 1; a tree without findings exits 0.

    check_includes.py <source root>

The layer of a path is the longest folder of LAYERS that holds it (service/vfs before service).
A folder that no row holds is a finding too, so that a new folder gets its row before its code.

The levelled log and the fatal assertion (util) serve every subsystem that is built on them:
kd, port, egl, gles and vg include util beside the rows of the table; the text library (src)
does not, it reports through its own context.

Harnesses (tests, bench, fuzz, tools, demo) may include every library layer. Of the harness
folders they may include their own unit (tests/<x>, tests/src/<area>, bench/<x>, ...),
tests/support and bench/common (the shared helpers of tests and of benchmarks), the test
folder of the area they exercise (the unit with the same last name: bench/collate may include
tests/src/collate), and tests and benchmarks may include the tools they check or drive
(tools/<x>); never another unit's files.
"""

import os
import re
import sys

SRC_AREAS = ["src/base", "src/unicode", "src/collate", "src/text", "src/fonts", "src/raster",
             "src/freetype", "src/harfbuzz", "src/engine", "src/backend", "src/api"]

# folder: (folders it may include, folders it never includes even where a row above allows).
# `platform` holds the device stand-ins and, in platform/vendor, the fakes of the vendor's
# drivers.
LAYERS = {
    "platform": ([], []),
    "util": (["platform"], []),
    "kd": (["util", "platform"], []),
    "bridge": (["util", "platform"], []),
    "service/vfs": (["bridge", "util", "src", "platform"], []),
    "service": (["service/vfs", "bridge", "util", "src", "platform"], []),
    "raster": (["kd", "util", "platform"], []),
    "port": (["kd", "raster", "util", "platform"], []),
    "egl": (["raster", "port", "kd", "util", "platform"], []),
    # The OpenGL ES and OpenVG entry points reach the drivers only through egl's dispatch.
    "gles": (["egl", "raster", "port", "kd", "util", "platform"], ["platform/vendor"]),
    "vg": (["egl", "raster", "port", "kd", "util", "platform"], ["platform/vendor"]),
    # The other side of the wire: it shares no code with the native side.
    "vmstub": (["platform"], []),
}
for index, area in enumerate(SRC_AREAS):
    LAYERS[area] = (SRC_AREAS[:index] + ["platform"], [])
# The software and hardware back end also draws through the public OpenVG and EGL headers,
# never through the EGL layer's internals.
LAYERS["src/backend"] = (LAYERS["src/backend"][0] + ["egl", "vg"], ["egl/src", "vg/src"])

HARNESS_ROOTS = ["tests", "bench", "fuzz", "tools", "demo"]
SHARED_HARNESS = ["tests/support", "bench/common"]

# Known wrong arrows that another change removes, each with the reason. An entry that no longer
# occurs is reported as a note, so that it is deleted.
EXCEPTIONS = set()

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".inl", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def within(path, folder):
    return path == folder or path.startswith(folder + "/")


def library_layer(path):
    best = None
    for folder in LAYERS:
        if within(path, folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def harness_unit(path):
    """tests/<x>, tests/src/<area>, bench/<x>, ... for a harness file; None otherwise."""
    parts = path.split("/")
    if parts[0] not in HARNESS_ROOTS:
        return None
    if len(parts) < 3:  # a file directly in a harness root
        return parts[0]
    depth = 3 if parts[:2] == ["tests", "src"] and len(parts) > 3 else 2
    return "/".join(parts[:depth])


def may_include(source, target):
    """None when `source` may include `target`, else the reason it may not."""
    unit = harness_unit(source)
    target_unit = harness_unit(target)
    if unit is not None:
        if target_unit is None:
            if library_layer(target) is None:
                return "%s is in no layer" % target
            return None
        if (target_unit == unit or target_unit in SHARED_HARNESS or
                (target_unit.startswith("tests/") and
                 target_unit.rsplit("/", 1)[-1] == unit.rsplit("/", 1)[-1]) or
                ((unit.startswith("tests/") or unit.startswith("bench/")) and
                 target_unit.startswith("tools/"))):
            return None
        return "%s may not include the files of %s" % (unit, target_unit)
    layer = library_layer(source)
    if layer is None:
        return "%s is in no layer" % source
    if target_unit is not None:
        return "%s may not include harness files" % layer
    target_layer = library_layer(target)
    if target_layer is None:
        return "%s is in no layer" % target
    allowed, never = LAYERS[layer]
    if any(within(target, folder) for folder in never):
        return "%s may not include %s" % (layer, target_layer)
    if target_layer == layer or any(within(target_layer, folder) for folder in allowed):
        return None
    return "%s may not include %s" % (layer, target_layer)


def source_files(root):
    for folder, dirs, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        # Build trees live beside the sources; hidden folders belong to tools.
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and
                         not (relative == "." and d.startswith("build")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.normpath(os.path.join(relative, name))
                yield path.replace(os.sep, "/")


def resolve(root, source, included):
    """The included file's path from the root: as written, or next to the including file."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), included)).replace(os.sep, "/")
    if included.startswith("."):
        return beside
    if library_layer(included) is not None or harness_unit(included) is not None:
        return included
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    return included


def check(root):
    findings = []
    seen_exceptions = set()
    for source in source_files(root):
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if match is None:
                    continue
                target = resolve(root, source, match.group(1))
                reason = may_include(source, target)
                if reason is None:
                    continue
                if (source, target) in EXCEPTIONS:
                    seen_exceptions.add((source, target))
                    continue
                findings.append('%s:%d: #include "%s": %s' % (source, number, match.group(1),
                                                               reason))
    notes = ["note: the exception %s -> %s no longer occurs; remove it" % pair
             for pair in sorted(EXCEPTIONS - seen_exceptions)
             if os.path.isfile(os.path.join(root, pair[0]))]
    return findings, notes


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_includes.py <source root>\n")
        return 2
    findings, notes = check(argv[1])
    for line in notes:
        print(line)
    for line in findings:
        print(line)
    if findings:
        print("%d include(s) against the layer table" % len(findings))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
