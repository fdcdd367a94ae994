// eglprobe: a harness that starts the EGL layer over the vendor drivers named by the settings
// (GPU_VENDOR_EGL, ... ; default: our fakes) and prints what it sees: the configurations, a few
// choices, attributes, the map of vendor configurations, and which driver an OpenGL ES call
// reaches under each pipeline.
//   eglprobe [--trace] [--log]
// --trace switches call tracing on; --log prints the layer's lines (level 3) to standard error.
#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES2/gl2.h>

#include <cstdio>
#include <cstring>

#include "egl/ApiTrace.h"
#include "egl/EglLayer.h"
#include "platform/VendorLibraries.h"
#include "platform/vendor/VendorRecorder.h"
#include "util/Log.h"

namespace {

// The table index is the distance from 0x3000, so the names must stay in the numeric order of the
// codes: 0x3004 gives index 4, EGL_BAD_ATTRIBUTE. The last of the 15 entries answers 0x300E, and a
// code outside that range gives "?" instead of reading past the table.
const char* errorName(EGLint e) {
  static const char* const names[] = {
      "EGL_SUCCESS",       "EGL_NOT_INITIALIZED",     "EGL_BAD_ACCESS",
      "EGL_BAD_ALLOC",     "EGL_BAD_ATTRIBUTE",       "EGL_BAD_CONFIG",
      "EGL_BAD_CONTEXT",   "EGL_BAD_CURRENT_SURFACE", "EGL_BAD_DISPLAY",
      "EGL_BAD_MATCH",     "EGL_BAD_NATIVE_PIXMAP",   "EGL_BAD_NATIVE_WINDOW",
      "EGL_BAD_PARAMETER", "EGL_BAD_SURFACE",         "EGL_CONTEXT_LOST"};
  return e >= 0x3000 && e <= 0x300E ? names[e - 0x3000] : "?";
}

// Prints the outcome of one choice, the handles it returned and the error it left. The count
// starts at 0, so a failed choice that writes nothing prints no handles, and the room of 12 passed
// to the call bounds what the loop reads. The error is fetched last, with no other EGL call in
// between that could replace it.
void printChoice(EGLDisplay dpy, const char* what, const EGLint* list) {
  EGLConfig c[12];
  EGLint n = 0;
  EGLBoolean ok = eglChooseConfig(dpy, list, c, 12, &n);
  std::printf("choose %-22s %s count %d:", what, ok ? "ok" : "failed", n);
  for (EGLint i = 0; i < n; ++i)
    std::printf(" %u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(c[i])));
  std::printf("  (%s)\n", errorName(eglGetError()));
}

// Names the driver entry recorded last since the previous call, then empties the record so that
// the next answer covers new calls alone. The text lives in a static string: the pointer holds
// until the next call, so two uses in one printf would both show the same text.
const char* reached() {
  std::vector<vendorfake::Call> calls = vendorfake::calls();
  vendorfake::clearCalls();
  if (calls.empty()) return "nothing (no-op)";
  static std::string text;
  text = calls.back().library + " " + calls.back().entry;
  return text.c_str();
}

}  // namespace

int main(int argc, char** argv) {
  bool trace = false;
  // The log level takes effect while the arguments are read, so lines logged by eglInitZel can
  // already appear. Tracing is just remembered here and switched on after that call.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trace") == 0) trace = true;
    if (std::strcmp(argv[i], "--log") == 0) setLogLevel(3);
  }
  std::printf("vendor EGL: %s\n", platform::vendorLibraryPath(platform::VendorLibrary::kEgl));
  eglInitZel();
  if (trace) setApiTrace(1);
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  std::printf("display 0x%08x (%s)\n", eglLog32(dpy), errorName(eglGetError()));
  EGLint major = 0, minor = 0;
  EGLBoolean ok = eglInitialize(dpy, &major, &minor);
  std::printf("initialize %s, version %d.%d (%s)\n", ok ? "ok" : "failed", major, minor,
              errorName(eglGetError()));
  if (!ok) return 1;

  EGLConfig c[12];
  EGLint n = 0;
  // With no array the call answers just the number of configurations. The second call fills at
  // most 12 handles and sets n to the number written, which keeps the printing loop inside c.
  eglGetConfigs(dpy, nullptr, 0, &n);
  std::printf("configs: %d:", n);
  eglGetConfigs(dpy, c, 12, &n);
  for (EGLint i = 0; i < n; ++i)
    std::printf(" %u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(c[i])));
  std::printf("\n");

  const EGLint es1[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, EGL_NONE};
  const EGLint es2[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint vg[] = {EGL_RENDERABLE_TYPE, EGL_OPENVG_BIT, EGL_NONE};
  const EGLint lum[] = {EGL_COLOR_BUFFER_TYPE, EGL_LUMINANCE_BUFFER, EGL_NONE};
  const EGLint conformant[] = {EGL_CONFORMANT, 0, EGL_NONE};
  printChoice(dpy, "(empty)", nullptr);
  printChoice(dpy, "OpenGL ES 1.x", es1);
  printChoice(dpy, "OpenGL ES 2.0", es2);
  printChoice(dpy, "OpenVG", vg);
  printChoice(dpy, "luminance", lum);
  printChoice(dpy, "EGL_CONFORMANT", conformant);

  std::printf("config  R G B A depth stencil  renderable  vendor config\n");
  // The handles are the plain numbers 1 to 12, while the vendor map counts from 0, so
  // configuration 12 is read from entry 11.
  for (uintptr_t id = 1; id <= 12; ++id) {
    // Slot k of v receives attribute k of attrs, and both follow the printed heading, so a new
    // column needs the same place in all of them. The zeros are what prints for an attribute the
    // query leaves unwritten.
    EGLint v[7] = {};
    const EGLint attrs[7] = {EGL_RED_SIZE,   EGL_GREEN_SIZE,   EGL_BLUE_SIZE,      EGL_ALPHA_SIZE,
                             EGL_DEPTH_SIZE, EGL_STENCIL_SIZE, EGL_RENDERABLE_TYPE};
    for (int k = 0; k < 7; ++k)
      eglGetConfigAttrib(dpy, reinterpret_cast<EGLConfig>(id), attrs[k], &v[k]);
    const EglConfigMapEntry& e = gEglDisplay.vendorConfigMap[id - 1];
    std::printf("%6u  %d %d %d %d %5d %7d  %10d  %s0x%08x\n", static_cast<unsigned>(id), v[0], v[1],
                v[2], v[3], v[4], v[5], v[6], e.vendorConfigAvail ? "" : "none ",
                eglLog32(e.vendorConfig));
  }
  EGLint v = 0;
  // 13 is one past the last handle the table above asks for. The error alone is printed, not the
  // value.
  eglGetConfigAttrib(dpy, reinterpret_cast<EGLConfig>(13), EGL_RED_SIZE, &v);
  std::printf("attrib of config 13: %s\n", errorName(eglGetError()));

  EglContextRecord ctx{};
  // Drops the calls recorded so far, so that the first answer below can come from glClear alone.
  vendorfake::clearCalls();
  for (uint32_t pipeline = 0; pipeline <= 2; ++pipeline) {
    ctx.pipelineId = pipeline;
    // Pipeline 0 is shown with no current context at all, not with a record whose id is 0.
    // Pipelines 1 and 2 reuse one record, whose id is changed before it is made current again.
    eglIntSetCurrentContext(pipeline == 0 ? nullptr : &ctx);
    glClear(GL_COLOR_BUFFER_BIT);
    std::printf("pipeline %u: glClear -> %s", pipeline, reached());
    // glAlphaFunc belongs to OpenGL ES 1.x and glCreateShader to 2.0, while glClear is in both, so
    // the three show how each pipeline treats calls its version has and lacks.
    glAlphaFunc(GL_ALWAYS, 0.5f);
    std::printf("; glAlphaFunc -> %s", reached());
    glCreateShader(GL_VERTEX_SHADER);
    std::printf("; glCreateShader -> %s\n", reached());
  }
  // The layer was handed the address of the local ctx, so it is taken back before the display is
  // terminated and the record goes out of scope.
  eglIntSetCurrentContext(nullptr);
  std::printf("terminate %s\n", eglTerminate(dpy) ? "ok" : "failed");
  return 0;
}
