#!/usr/bin/env python3
"""The include check over small fixture trees: arrows that point down pass, each wrong arrow is
found at its file and line, and the command fails on it."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def includes(*targets):
    return "".join('#include "%s"\n' % t for t in targets)


class IncludeCheckTest(unittest.TestCase):
    def findings(self, files):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            return check_includes.check(root)

    def test_arrows_that_point_down_pass(self):
        findings, notes = self.findings({
            "platform/Clock.cpp": includes("platform/Clock.h") + "#include <time.h>\n",
            "platform/vendor/FakeEgl.cpp": includes("platform/Clock.h"),
            "util/Log.cpp": includes("util/Log.h", "platform/DebugLog.h"),
            "bridge/src/Bridge.cpp": includes("bridge/include/Bridge.h", "util/Log.h"),
            "service/SqlDispatcher.cpp": includes("service/vfs/DeviceVfs.h",
                                                  "src/collate/SlCollator.h",
                                                  "bridge/include/DataList.h"),
            "service/collation/SqlCollations.cpp": includes("service/SqlHandlers.h"),
            "service/vfs/UnixShm.cpp": includes("service/vfs/UnixVfs.h", "util/Log.h"),
            "src/collate/SlCollator.cpp": includes("src/unicode/SlUnicode.h", "src/base/SlContext.h"),
            "src/backend/VgBackend.cpp": includes("egl/include/EGL.h", "vg/VG.h", "src/text/T.h"),
            "raster/Blit.cpp": includes("BlitTables.h", "kd/kd.h", "util/Log.h"),
            "kd/Memory.cpp": includes("kd/kd.h", "util/Log.h"),
            "port/Os.cpp": includes("kd/kd.h", "util/Log.h"),
            "raster/BlitTables.h": "",
            "egl/src/Dispatch.cpp": includes("platform/vendor/FakeEgl.h", "port/Port.h"),
            "gles/Entry.cpp": includes("egl/src/Dispatch.h", "raster/Raster.h"),
            "vmstub/VmBridge.cpp": includes("vmstub/WireDatagram.h", "platform/Channel.h"),
            "tests/src/collate/SlCollator_test.cpp": includes("tests/src/collate/Hooks.h",
                                                              "tests/support/LogCapture.h",
                                                              "service/SqlHandlers.h"),
            "tests/service/collation/Sql_test.cpp": includes("tests/service/SqlServiceFixture.h"),
            "bench/collate/CollatorBench.cpp": includes("tests/src/collate/Hooks.h",
                                                        "vmstub/VmBridge.h"),
            "tools/sltext/main.cpp": includes("src/text/T.h", "raster/Raster.h"),
            "tests/src/fonts/Fonts_test.cpp": includes("tools/sltext/ScriptedProvider.h"),
            "demo/MainLoopDemo.cpp": includes("util/IOMultiplexer.h"),
        })
        self.assertEqual(findings, [])
        self.assertEqual(notes, [])

    def test_each_wrong_arrow_is_found(self):
        cases = [
            # (including file, include as written, reason)
            ("platform/Clock.cpp", "util/Log.h", "platform may not include util"),
            ("platform/vendor/FakeEgl.cpp", "egl/Egl.h", "platform may not include egl"),
            ("util/Log.cpp", "bridge/include/Bridge.h", "util may not include bridge"),
            ("kd/kd.cpp", "raster/Raster.h", "kd may not include raster"),
            ("util/Log.cpp", "kd/kd.h", "util may not include kd"),
            ("src/text/Engine.cpp", "util/Log.h", "src/text may not include util"),
            ("bridge/src/Bridge.cpp", "service/SqlService.h", "bridge may not include service"),
            ("service/vfs/CryptFile.cpp", "service/KeyRegistry.h",
             "service/vfs may not include service"),
            ("src/base/SlContext.cpp", "src/unicode/SlUnicode.h",
             "src/base may not include src/unicode"),
            ("src/fonts/Face.cpp", "src/raster/Filler.h", "src/fonts may not include src/raster"),
            ("src/collate/SlCollator.cpp", "bridge/include/DataList.h",
             "src/collate may not include bridge"),
            ("src/text/Engine.cpp", "egl/include/EGL.h", "src/text may not include egl"),
            ("src/backend/VgBackend.cpp", "egl/src/Surfaces.h",
             "src/backend may not include egl"),
            ("src/backend/VgBackend.cpp", "src/api/Engine.h",
             "src/backend may not include src/api"),
            ("src/engine/Layout.cpp", "src/api/Engine.h", "src/engine may not include src/api"),
            ("raster/Blit.cpp", "port/Port.h", "raster may not include port"),
            ("raster/Blit.cpp", "../port/Port.h", "raster may not include port"),
            ("port/Port.cpp", "egl/src/Dispatch.h", "port may not include egl"),
            ("gles/Entry.cpp", "platform/vendor/FakeGles.h", "gles may not include platform"),
            ("vg/Entry.cpp", "platform/vendor/FakeVg.h", "vg may not include platform"),
            ("vmstub/jvmstub.cpp", "bridge/include/ServiceKinds.h",
             "vmstub may not include bridge"),
            ("util/Log.cpp", "tests/support/LogCapture.h", "util may not include harness files"),
            ("tests/e2e/Requests_test.cpp", "tests/service/SqlServiceFixture.h",
             "tests/e2e may not include the files of tests/service"),
            ("tests/src/base/SlArray_test.cpp", "tests/src/collate/Hooks.h",
             "tests/src/base may not include the files of tests/src/collate"),
            ("bench/vfs/VfsBench.cpp", "bench/bridge/Helpers.h",
             "bench/vfs may not include the files of bench/bridge"),
            ("tools/sltext/main.cpp", "tests/src/text/Hooks.h",
             "tools/sltext may not include the files of tests/src/text"),
            ("newfolder/Thing.cpp", "util/Log.h", "newfolder/Thing.cpp is in no layer"),
            ("util/Log.cpp", "Missing.h", "Missing.h is in no layer"),
        ]
        for source, written, reason in cases:
            with self.subTest(source=source, include=written):
                files = {source: "// first line\n" + includes(written)}
                findings, _ = self.findings(files)
                self.assertEqual(findings,
                                 ['%s:2: #include "%s": %s' % (source, written, reason)])

    def test_the_command_fails_on_a_wrong_arrow(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"bridge/src/Bridge.cpp": includes("util/Log.h"),
                             "util/Log.cpp": includes("bridge/include/Bridge.h")})
            run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            self.assertIn('util/Log.cpp:1: #include "bridge/include/Bridge.h"', run.stdout)
            self.assertNotIn("bridge/src/Bridge.cpp", run.stdout)

    def test_build_trees_beside_the_sources_are_not_read(self):
        findings, _ = self.findings({"build-armhf/gen/X.cpp": includes("service/S.h"),
                                     "build/Y.h": includes("tests/e2e/Z.h")})
        self.assertEqual(findings, [])

    def test_an_exception_that_no_longer_occurs_is_noted(self):
        source, target = "service/vfs/UnixVfs.cpp", "service/KeyRegistry.h"
        saved = check_includes.EXCEPTIONS
        check_includes.EXCEPTIONS = {(source, target)}
        try:
            findings, notes = self.findings({source: includes("util/Log.h")})
        finally:
            check_includes.EXCEPTIONS = saved
        self.assertEqual(findings, [])
        self.assertEqual(len(notes), 1)
        self.assertIn(target, notes[0])


if __name__ == "__main__":
    unittest.main()
