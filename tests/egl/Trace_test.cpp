// Call tracing: the switches, the lines written with tracing off and on, the array checks and
// dumps of the OpenVG wrappers, the error names, and the vendor's OpenVG error hook.
#include <GLES/gl.h>
#include <GLES2/gl2.h>
#include <VG/openvg.h>
#include <VG/vgu.h>

#include <cstring>

#include "egl/ApiTrace.h"
#include "egl/VgVendor.h"
#include "kd/kd.h"
#include "tests/egl/CallTables.h"
#include "tests/egl/EglFixture.h"

namespace egltest {
namespace {

// Compares captured log lines, with text and level, against what the public GL, EGL and OpenVG
// entries should write, and uses the vendor fake's call list to see what reached the driver. A
// test sets the switches through setApiTrace, clears the capture, makes its calls and then reads
// the lines. The switches and the threshold _kdLogLevel are process-wide, so one test's settings
// would leak into the next without the reset in TearDown. With a group switched on, its lines go
// out at level 0; switched off, its level is 3.
class TraceTest : public EglTest {
 protected:
  // Some tests make an EglContextRecord on their own stack current. It is gone by now, so the
  // pointer has to be cleared before the base class tears down.
  void TearDown() override {
    setApiTrace(0);
    eglIntSetCurrentContext(nullptr);
    EglTest::TearDown();
  }
  // rfind with position 0 can match only at the very start, so it tests the prefix without
  // searching the rest of the string.
  bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
};

// A few calls of each OpenVG shape: generated and hand-written wrappers, with and without
// results.
void someVgCalls() {
  VGint iv[2] = {1, 2};
  VGfloat fv[2] = {0.5f, 1.5f};
  vgSeti(VG_MATRIX_MODE, 3);
  vgSetiv(VG_SCISSOR_RECTS, 2, iv);
  vgGetfv(VG_CLEAR_COLOR, 2, fv);
  vgTranslate(1.0f, 2.0f);
  vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, VG_PATH_CAPABILITY_ALL);
  vgGetString(VG_VENDOR);
  // The path handle 7 is made up: these calls are made for the log lines they may cause, and their
  // results are ignored.
  vguRect(7, 0, 0, 10, 10);
  vguPolygon(7, fv, 1, VG_TRUE);
}

TEST_F(TraceTest, SwitchesSetLevelsAndTheThreshold) {
  setApiTrace(5);
  EXPECT_EQ(eglGetTraceSwitch(), 5u);
  // The level is what a group's lines are written at, the threshold is what gets through.
  // Switching on gives level 0 and threshold 7; switching off gives level 3 and threshold 0, which
  // holds the group's lines back.
  for (ApiTraceGroup* g : {&gApiTraceSwitches.vg, &gApiTraceSwitches.egl, &gApiTraceSwitches.gl}) {
    EXPECT_TRUE(apiTraceOn(*g));
    EXPECT_EQ(apiTraceLevel(*g), 0u);
  }
  EXPECT_EQ(_kdLogLevel.load(), 7);
  setApiTrace(0);
  EXPECT_EQ(eglGetTraceSwitch(), 0u);
  for (ApiTraceGroup* g : {&gApiTraceSwitches.vg, &gApiTraceSwitches.egl, &gApiTraceSwitches.gl}) {
    EXPECT_FALSE(apiTraceOn(*g));
    EXPECT_EQ(apiTraceLevel(*g), 3u);
  }
  EXPECT_EQ(_kdLogLevel.load(), 0);
  // The threshold is shared: the last setter decides it.
  setGlTrace(1);
  // Switching OpenVG off pulls the common threshold down to 0 although GL tracing stays on. GL
  // lines at level 0 still pass, but anything that needs a higher threshold, such as an array
  // dump, is lost.
  setVgTrace(0);
  EXPECT_TRUE(apiTraceOn(gApiTraceSwitches.gl));
  EXPECT_EQ(_kdLogLevel.load(), 0);
}

TEST_F(TraceTest, WithTracingOffOnlyThreeEntriesLog) {
  EGLDisplay dpy = startDisplay();
  EglContextRecord ctx{};
  // The GL wrappers dispatch through the current context's pipeline, so a bare record with a
  // pipeline number is enough to call them all.
  ctx.pipelineId = 2;
  eglIntSetCurrentContext(&ctx);
  // Starting the display may log too, so the capture is emptied before silence is checked.
  capture.clear();
  // glReleaseShaderCompiler logs even with tracing off and is checked by itself at the end.
  for (const CallRow& row : glCallTable())
    if (std::strcmp(row.name, "glReleaseShaderCompiler") != 0) row.call();
  someVgCalls();
  // The streamed message is evaluated only when the check fails, so texts()[0] is never read from
  // an empty list.
  EXPECT_TRUE(capture.lines().empty()) << capture.texts()[0];
  // The EGL layer writes lines of its own; none of them is a trace line.
  EGLint n;
  EGLConfig c[4];
  eglGetConfigs(dpy, c, 4, &n);
  eglChooseConfig(dpy, nullptr, c, 4, &n);
  eglBindAPI(0x30A2);
  eglQueryAPI();
  eglGetError();
  eglWaitNative(EGL_CORE_NATIVE_ENGINE);
  // A trace line has one of three beginnings: the name with a colon, with " returned" or with "
  // failed". Other lines that mention the function are allowed.
  for (const std::string& t : capture.texts())
    for (const char* name : {"eglGetConfigs", "eglChooseConfig", "eglBindAPI", "eglQueryAPI",
                             "eglGetError", "eglWaitNative"})
      EXPECT_FALSE(startsWith(t, std::string(name) + ":") ||
                   startsWith(t, std::string(name) + " returned") ||
                   startsWith(t, std::string(name) + " failed"))
          << t;
  capture.clear();

  glReleaseShaderCompiler();
  vgGetError();
  // The whole list is compared, so an extra line, another order or a level other than 3 fails the
  // test.
  EXPECT_EQ(capture.lines(),
            (std::vector<qjtest::LogLine>{{3, "glReleaseShaderCompiler:"},
                                          {3, "vgGetError"},
                                          {3, "vgGetError returned: VG_NO_ERROR (0x0000)"}}));
}

TEST_F(TraceTest, VendorErrorHookLogsAndForwardsWhateverTheSwitches) {
  eglInitZel();
  capture.clear();
  // Makes the fake driver raise this error in the next vgSeti. The switches are left off, so the
  // line at level 0 comes from the hook and not from a wrapper.
  vendorfake::failNext("vgSeti", 1, VG_ILLEGAL_ARGUMENT_ERROR);
  vgSeti(VG_MATRIX_MODE, 99);
  std::vector<qjtest::LogLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u) << capture.texts()[1];
  EXPECT_EQ(lines[0].level, 0u);
  // The line ends in a context address that differs between runs, so only the part before it is
  // compared.
  EXPECT_TRUE(startsWith(lines[0].text,
                         "vg_misc_seterror set to : VG_ILLEGAL_ARGUMENT_ERROR (0x1001) from "
                         "context: 0x"))
      << lines[0].text;
  // The store keeps the first error while one is pending.
  EXPECT_EQ(vg_misc_seterror(nullptr, VG_NO_ERROR), VG_ILLEGAL_ARGUMENT_ERROR);
  // Reading the error also clears it, which is why the second call returns VG_NO_ERROR.
  EXPECT_EQ(vgGetError(), VG_ILLEGAL_ARGUMENT_ERROR);
  EXPECT_TRUE(logged(3, "vgGetError returned: VG_ILLEGAL_ARGUMENT_ERROR (0x1001)"));
  EXPECT_EQ(vgGetError(), VG_NO_ERROR);
}

TEST_F(TraceTest, EveryGlWrapperStartsWithItsName) {
  eglInitZel();
  EglContextRecord ctx{};
  ctx.pipelineId = 1;
  eglIntSetCurrentContext(&ctx);
  setApiTrace(1);
  for (const CallRow& row : glCallTable()) {
    capture.clear();
    row.call();
    std::vector<qjtest::LogLine> lines = capture.lines();
    std::string name = row.name;
    if (name == "glNormal3f" || name == "glSampleCoveragex") {
      EXPECT_TRUE(lines.empty()) << name;  // public only as their thunks
      continue;
    }
    ASSERT_FALSE(lines.empty()) << name;
    // The colon or space after the name matters: without it, a line of glFogfv would pass for
    // glFogf.
    EXPECT_TRUE(startsWith(lines[0].text, name + ":") || startsWith(lines[0].text, name + " "))
        << lines[0].text;
    EXPECT_EQ(lines[0].level, 0u) << name;
  }
}

TEST_F(TraceTest, EveryVgEntryReachesTheDriverUnchangedAndTracesUnderItsName) {
  eglInitZel();
  // Pins the size of the table, so an entry dropped from it does not go unnoticed in the loop.
  ASSERT_EQ(vgCallTable().size(), 96u);
  for (bool on : {false, true}) {
    // Switching on raises the threshold to 7, so lowering it has to come afterwards. At 0 the
    // wrappers still write their level 0 lines but do not touch the arrays.
    setApiTrace(on ? 1 : 0);
    // The made-up array addresses must not be read: no element dumps, no segment walk.
    _kdLogLevel.store(0);
    for (const CallRow& row : vgCallTable()) {
      capture.clear();
      vendorfake::clearCalls();
      row.call();
      std::vector<vendorfake::Call> calls = vendorfake::callsOf("vg");
      ASSERT_EQ(calls.size(), 1u) << row.name;
      EXPECT_EQ(calls[0].entry, row.name);
      // The argument text must be the same with tracing off and on, so a wrapper may not alter,
      // drop or reorder what it passes on.
      EXPECT_EQ(calls[0].args, row.args()) << row.name;
      std::vector<qjtest::LogLine> lines = capture.lines();
      // vgGetError is let through because it writes its lines at level 3 even when switched off.
      if (!on && std::string(row.name) != "vgGetError") {
        EXPECT_TRUE(lines.empty()) << row.name << ": " << lines[0].text;
      } else {
        ASSERT_FALSE(lines.empty()) << row.name;
        EXPECT_TRUE(startsWith(lines[0].text, std::string(row.name) + ":") ||
                    lines[0].text == row.name)
            << lines[0].text;
      }
    }
  }
}

TEST_F(TraceTest, GlLinesUseTwoSpaces) {
  eglInitZel();
  setApiTrace(1);
  glAlphaFunc(GL_GREATER, 0.5f);
  EXPECT_TRUE(logged(0, "glAlphaFunc:  func: 0x00000204  ref: 0.500000"));
  glTexSubImage2D(GL_TEXTURE_2D, 1, 2, 3, 4, 5, GL_RGBA, GL_UNSIGNED_BYTE,
                  reinterpret_cast<const void*>(0x1000));
  std::vector<std::string> t = capture.texts();
  // One glTexSubImage2D call writes several lines, with the pixel pointer on the last one. The
  // size check protects the index below.
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[t.size() - 1], "glTexSubImage2D:  pixels: 0x00001000");
  EXPECT_EQ(glGetError(), 0u);
  EXPECT_TRUE(logged(0, "glGetError returned: GL_NO_ERROR"));
}

TEST_F(TraceTest, EglWrappersLogArgumentsAndResults) {
  eglInitZel();
  setApiTrace(1);
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EXPECT_TRUE(logged(0, "eglGetDisplay: display_id: 0x00000000"));
  EXPECT_TRUE(logged(0, "eglGetDisplay returned: (display) 0x36360000"));
  EGLint major = 0, minor = 0;
  ASSERT_EQ(eglInitialize(dpy, &major, nullptr), EGL_TRUE);
  EXPECT_TRUE(logged(0, "eglInitialize returned: (bool) 1"));
  capture.clear();
  // With both pointers given, the result line also carries the version, here 1 and 4 for EGL 1.4.
  eglInitialize(dpy, &major, &minor);
  EXPECT_TRUE(logged(0, "eglInitialize returned: (bool) 1,  major: 0x00000001  minor: 0x00000004"));

  EGLint n = 0, v = 0;
  EGLConfig c[12];
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* last;  // the result line
    uint32_t level;
  };
  // The order matters. The failed eglBindAPI leaves an error that a later successful call has
  // replaced by the time eglGetError returns 0x3000, and eglTerminate stands last so that its
  // EGL_BAD_DISPLAY is still pending after the loop. The result 0x30a2 of eglQueryAPI also shows
  // that the failed bind kept the old API.
  const Case cases[] = {
      {"eglGetConfigs", [&] { eglGetConfigs(dpy, c, 3, &n); },
       "eglGetConfigs returned: (bool) 1  num_config: 3", 0},
      {"eglChooseConfig", [&] { eglChooseConfig(dpy, nullptr, c, 12, &n); },
       "eglChooseConfig returned: (bool) 1  num_config: 10", 0},
      {"eglGetConfigAttrib", [&] { eglGetConfigAttrib(dpy, config(13), EGL_RED_SIZE, &v); },
       "eglGetConfigAttrib failed: eglGetError = EGL_BAD_CONFIG", 0},
      {"eglQueryString", [&] { eglQueryString(dpy, EGL_VENDOR); },
       "eglQueryString returned: (string) Fake GPU vendor", 0},
      {"eglBindAPI", [&] { eglBindAPI(0x30A3); },
       "eglBindAPI failed: eglGetError = EGL_BAD_PARAMETER", 0},
      {"eglQueryAPI", [&] { eglQueryAPI(); }, "eglQueryAPI returned: (enum) 0x000030a2", 0},
      {"eglWaitNative", [&] { eglWaitNative(EGL_CORE_NATIVE_ENGINE); },
       "eglWaitNative returned: (bool) 1", 0},
      {"eglGetError", [&] { eglGetError(); }, "eglGetError returned: (int) 0x3000", 0},
      {"eglTerminate", [&] { eglTerminate(reinterpret_cast<EGLDisplay>(0x36360001)); },
       "eglTerminate failed: eglGetError = EGL_BAD_DISPLAY", 0},
  };
  for (const Case& k : cases) {
    capture.clear();
    k.call();
    std::vector<qjtest::LogLine> lines = capture.lines();
    ASSERT_FALSE(lines.empty()) << k.name;
    // The first line must belong to the call and the last must be its result; lines between them
    // are not compared.
    EXPECT_TRUE(startsWith(lines.front().text, k.name)) << lines.front().text;
    EXPECT_EQ(lines.back().text, k.last);
    EXPECT_EQ(lines.back().level, k.level);
  }
  // The failure line reads the thread's error without resetting it.
  EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
}

TEST_F(TraceTest, ErrorNamesAtTheTableEdges) {
  eglInitZel();
  EXPECT_STREQ(vguErrorName(0), "VGU_NO_ERROR");
  // Zero is a name of its own, apart from the block 0xF000 to 0xF004. The values directly below
  // and above the block, 0xEFFF and 0xF005, must give the fallback text rather than read outside
  // the table.
  EXPECT_STREQ(vguErrorName(0xF000), "VGU_BAD_HANDLE_ERROR");
  EXPECT_STREQ(vguErrorName(0xF004), "VGU_BAD_WARP_ERROR");
  EXPECT_STREQ(vguErrorName(0xF005), "<Error Code Not In Table>");
  EXPECT_STREQ(vguErrorName(0xEFFF), "<Error Code Not In Table>");
  EXPECT_STREQ(vgErrorName(0), "VG_NO_ERROR");
  EXPECT_STREQ(vgErrorName(0x1007), "VG_NO_CONTEXT_ERROR");
  EXPECT_STREQ(vgErrorName(0x1008), "<Error Code Not In Table>");
  // eglErrorName takes no argument but names the calling thread's error, so each value has to be
  // stored first.
  eglIntSetError(0x300E);
  EXPECT_STREQ(eglErrorName(), "EGL_CONTEXT_LOST");
  eglIntSetError(0x300F);
  EXPECT_STREQ(eglErrorName(), "<Error Code Not In Table>");
  EXPECT_EQ(eglIntPeekError(), 0x300F);  // not reset
  eglIntSetError(0x3000);
  EXPECT_STREQ(eglErrorName(), "EGL_SUCCESS");
}

TEST_F(TraceTest, ArrayArgumentsAreCheckedAndDumpedOnlyAtFullTracing) {
  eglInitZel();
  setApiTrace(1);
  // The array is aligned to 4, so raw + 1 and raw + 2 are certain to be misaligned for a 4-byte
  // element.
  alignas(4) unsigned char raw[12] = {};
  VGint values[2] = {5, 6};
  struct Case {
    const VGint* values;
    VGint count;
    bool complaint;
  };
  const Case cases[] = {{nullptr, 2, true},
                        {reinterpret_cast<const VGint*>(raw + 1), 2, true},
                        {values, 0, true},
                        {values, -1, true},
                        {values, 2, false}};
  for (const Case& k : cases) {
    capture.clear();
    vendorfake::clearCalls();
    vgSetiv(VG_SCISSOR_RECTS, k.count, k.values);
    // Complaint and dump exclude each other: a null or misaligned pointer, or a count of 0 or -1,
    // gives the message and no element is read.
    EXPECT_EQ(logged(0, "vgSetiv: (*values is NULL or unaligned) or (count <= 0)"), k.complaint);
    EXPECT_EQ(logged(0, "vgSetiv: values[1] = 6"), !k.complaint);
    EXPECT_EQ(vendorfake::callsOf("vg").size(), 1u);  // the call is always made
  }
  // Below full tracing the elements are not dumped.
  _kdLogLevel.store(2);
  capture.clear();
  vgSetiv(VG_SCISSOR_RECTS, 2, values);
  EXPECT_FALSE(logged(0, "vgSetiv: values[0] = 5"));
  _kdLogLevel.store(7);
  VGfloat out[2] = {};
  // Output arrays are dumped after the driver call, hence the word "returned" in the line.
  vgGetfv(VG_CLEAR_COLOR, 2, out);
  EXPECT_TRUE(logged(0, "vgGetfv returned: values[0] = 0.000000"));
  capture.clear();
  // The two pointers are checked separately, one null and one misaligned, and each gets its own
  // message.
  vgSetGlyphToPath(1, 2, 3, VG_FALSE, nullptr, reinterpret_cast<const VGfloat*>(raw + 2));
  EXPECT_TRUE(logged(0, "vgSetGlyphToPath: *glyphOrigin is NULL or unaligned"));
  EXPECT_TRUE(logged(0, "vgSetGlyphToPath: *escapement is NULL or unaligned"));
}

TEST_F(TraceTest, PathDataIsDumpedByThePathsOwnDatatype) {
  eglInitZel();
  // The fake driver gives no handles; remember one as vgCreatePath does while tracing.
  setApiTrace(1);
  const VGubyte segments[] = {VG_MOVE_TO_ABS, VG_LINE_TO_REL, VG_CLOSE_PATH, 0xFF};
  // Move-to and line-to take two coordinates each and close-path none, which makes four. The
  // unknown 0xFF adds none and is printed as a number, so the dump stops at pathData[3]. The
  // negative values show that the bytes are read as signed.
  const int8_t small[4] = {1, -2, 3, -4};
  apiTraceRememberPath(0x77, VG_PATH_DATATYPE_S_8);
  vgAppendPathData(0x77, 4, segments, small);
  EXPECT_TRUE(logged(0, "vgAppendPathData: VG_MOVE_TO_ABS,"));
  EXPECT_TRUE(logged(0, "vgAppendPathData: VG_LINE_TO_REL,"));
  EXPECT_TRUE(logged(0, "vgAppendPathData: VG_CLOSE_PATH,"));
  EXPECT_TRUE(logged(0, "vgAppendPathData: 0xff"));
  EXPECT_TRUE(logged(0, "vgAppendPathData: pathData[3] = -4"));
  EXPECT_FALSE(logged(0, "vgAppendPathData: pathData[4] = 0"));
  // A path of unknown datatype is not dumped; a null array is named with the expected count.
  capture.clear();
  vgAppendPathData(0x78, 4, segments, small);
  EXPECT_FALSE(logged(0, "vgAppendPathData: pathData[0] = 1"));
  // The first two segments need 2 + 2 coordinates, so the message can name 4 entries without any
  // array to look at.
  vgAppendPathData(0x77, 2, segments, nullptr);
  EXPECT_TRUE(logged(0, "vgAppendPathData: pathData is NULL or unaligned, expected 4 entries"));
  vgAppendPathData(0x77, 2, nullptr, small);
  EXPECT_TRUE(logged(0, "vgAppendPathData: pathSegments is NULL "));
  // Switching off forgets the datatypes; vgDestroyPath forgets one.
  setApiTrace(0);
  // The path is not remembered again after switching back on, so 0x77 now counts as unknown and
  // its coordinates are not dumped.
  setApiTrace(1);
  capture.clear();
  vgAppendPathData(0x77, 2, segments, small);
  EXPECT_FALSE(logged(0, "vgAppendPathData: pathData[0] = 1"));
  apiTraceRememberPath(0x79, VG_PATH_DATATYPE_F);
  vgDestroyPath(0x79);
  int32_t datatype;
  EXPECT_FALSE(apiTracePathDatatype(0x79, &datatype));
}

TEST_F(TraceTest, VgResultsAndStrings) {
  eglInitZel();
  setApiTrace(1);
  // The fake driver has no string to give, which exercises the failure line for a null result.
  vgGetString(VG_VENDOR);
  EXPECT_TRUE(logged(0, "vgGetString failed:  NULL returned"));
  vguRect(7, 0, 0, 10, 10);
  EXPECT_TRUE(logged(0, "vguRect returned:  VGU_NO_ERROR"));
  vgSeti(VG_MATRIX_MODE, 3);
  EXPECT_TRUE(logged(0, "vgSeti: type: 0x1100, value: 3"));
  EXPECT_TRUE(logged(0, "vgSeti returned"));
  // Datatype 1 in the line is VG_PATH_DATATYPE_S_16. Scale and bias differ, 1.0 against 0.5, so a
  // mix-up of the two would show.
  vgCreatePath(0, VG_PATH_DATATYPE_S_16, 1.0f, 0.5f, 4, 8, 0x3);
  EXPECT_TRUE(logged(0, "vgCreatePath: pathFormat: 0, datatype: 1, scale: 1.000000"));
  EXPECT_TRUE(logged(0,
                     "vgCreatePath: segmentCapacityHint: 4, cordCapacityHint: 8, "
                     "capabilities: 0x3, bias: 0.500000"));
  EXPECT_TRUE(logged(0, "vgCreatePath returned: 0x0"));
}

}  // namespace
}  // namespace egltest
