// Contexts and make-current: the lifecycle as tables of steps on one thread and on two, the
// deferred deletion of what was destroyed while in use, the owner rule across threads, the
// thread release, and the slot-24 wrapper's refusal to mix vendor and layer objects.
#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/egl/SurfaceFixture.h"

namespace egltest {
namespace {

// This class creates nothing by itself: each test calls makeObjects first, and the sequence test
// calls it once per sequence. The tests also destroy what they made.
class ContextTest : public SurfaceTest {
 protected:
  EGLDisplay dpy = EGL_NO_DISPLAY;
  EGLSurface a = EGL_NO_SURFACE, b = EGL_NO_SURFACE;
  EGLContext x = EGL_NO_CONTEXT, y = EGL_NO_CONTEXT;

  // Two 32-bit layer pbuffers and two layer contexts (configuration 3, the layer's own API).
  void makeObjects() {
    dpy = startDisplay();
    a = eglCreatePbufferSurface(dpy, config(3), kSmall);
    b = eglCreatePbufferSurface(dpy, config(3), kSmall);
    x = eglCreateContext(dpy, config(3), EGL_NO_CONTEXT, nullptr);
    y = eglCreateContext(dpy, config(3), EGL_NO_CONTEXT, nullptr);
    ASSERT_TRUE(a && b && x && y);
  }
  // Attribute names and values in pairs; EGL_NONE has to close the list, since no length is passed
  // with it.
  static constexpr EGLint kSmall[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
};

enum Op { kMake, kMakeNone, kDestroySurface, kDestroyContext, kRelease };
struct Step {
  Op op;
  // Letters are used because the table is filled before makeObjects has created any handle, and
  // each sequence gets new ones. kDestroySurface takes its surface from draw and kDestroyContext
  // its context from ctx; kMakeNone and kRelease read none of the three.
  char draw, read, ctx;  // 'a', 'b', 'x', 'y' or 0
  EGLBoolean result;
  EGLint error;
};

// Each sequence gets its own objects on a newly started display. Take the one where a is destroyed
// while current: the destroy returns true but only marks a, binding a again fails with
// EGL_BAD_SURFACE, and binding b succeeds and lets go of a, which deletes it. At the end a counts
// one deletion, and b, x and y count none.
TEST_F(ContextTest, LifecycleSequencesOnOneThread) {
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
    // The list is exact: a letter missing here must have no deletion at all when the steps end.
    std::vector<char> gone;  // deleted when the sequence ends, before release and terminate
  } sequences[] = {
      {"make, switch surfaces, none",
       {{kMake, 'a', 'a', 'x', EGL_TRUE, EGL_SUCCESS},
        {kMake, 'b', 'b', 'x', EGL_TRUE, EGL_SUCCESS},
        {kMakeNone, 0, 0, 0, EGL_TRUE, EGL_SUCCESS}},
       {}},
      {"a held surface refuses a second context, even on the same thread",
       {{kMake, 'a', 'a', 'x', EGL_TRUE, EGL_SUCCESS},
        {kMake, 'a', 'a', 'y', EGL_FALSE, EGL_BAD_ACCESS},
        {kMake, 'b', 'b', 'y', EGL_TRUE, EGL_SUCCESS},
        {kMake, 'a', 'a', 'y', EGL_TRUE, EGL_SUCCESS}},
       {}},
      {"the layer's API needs draw = read", {{kMake, 'a', 'b', 'x', EGL_FALSE, EGL_BAD_MATCH}}, {}},
      {"no context with surfaces, a context without",
       {{kMake, 'a', 'a', 0, EGL_FALSE, EGL_BAD_MATCH},
        {kMake, 0, 0, 'x', EGL_FALSE, EGL_BAD_MATCH}},
       {}},
      {"destroyed while current: deleted at the next make-current",
       {{kMake, 'a', 'a', 'x', EGL_TRUE, EGL_SUCCESS},
        {kDestroySurface, 'a', 0, 0, EGL_TRUE, EGL_SUCCESS},
        {kMake, 'a', 'a', 'x', EGL_FALSE, EGL_BAD_SURFACE},
        {kMake, 'b', 'b', 'x', EGL_TRUE, EGL_SUCCESS}},
       {'a'}},
      {"context destroyed while current: refused, then deleted with its surfaces unbound",
       {{kMake, 'a', 'a', 'x', EGL_TRUE, EGL_SUCCESS},
        {kDestroyContext, 0, 0, 'x', EGL_TRUE, EGL_SUCCESS},
        {kMake, 'a', 'a', 'x', EGL_FALSE, EGL_BAD_CONTEXT},
        {kMakeNone, 0, 0, 0, EGL_TRUE, EGL_SUCCESS},
        {kMake, 'a', 'a', 'y', EGL_TRUE, EGL_SUCCESS}},
       {'x'}},
      {"marked context and marked surface go together",
       {{kMake, 'a', 'a', 'x', EGL_TRUE, EGL_SUCCESS},
        {kDestroySurface, 'a', 0, 0, EGL_TRUE, EGL_SUCCESS},
        {kDestroyContext, 0, 0, 'x', EGL_TRUE, EGL_SUCCESS},
        {kMake, 'b', 'b', 'y', EGL_TRUE, EGL_SUCCESS}},
       {'a', 'x'}},
      {"the thread release unbinds and deletes what was destroyed",
       {{kMake, 'a', 'a', 'x', EGL_TRUE, EGL_SUCCESS},
        {kDestroyContext, 0, 0, 'x', EGL_TRUE, EGL_SUCCESS},
        {kRelease, 0, 0, 0, EGL_TRUE, EGL_SUCCESS},
        {kMake, 'a', 'a', 'y', EGL_TRUE, EGL_SUCCESS}},
       {'x'}},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    makeObjects();
    // The lambda captures by reference and reads the members at each call, so it returns the
    // handles of the current sequence. Surfaces and contexts are both void pointers, hence the one
    // return type, and the letter 0 becomes null, which is also EGL_NO_SURFACE and EGL_NO_CONTEXT.
    auto obj = [&](char c) -> void* {
      switch (c) {
        case 'a':
          return a;
        case 'b':
          return b;
        case 'x':
          return x;
        case 'y':
          return y;
        default:
          return nullptr;
      }
    };
    // Remembers which handles the steps have already destroyed, so that the cleanup below does not
    // destroy them a second time.
    std::vector<char> destroyed;
    for (size_t i = 0; i < seq.steps.size(); ++i) {
      const Step& st = seq.steps[i];
      SCOPED_TRACE(i);
      EGLBoolean r = EGL_FALSE;
      switch (st.op) {
        case kMake:
          r = eglMakeCurrent(dpy, obj(st.draw), obj(st.read), obj(st.ctx));
          break;
        case kMakeNone:
          r = eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
          break;
        case kDestroySurface:
          r = eglDestroySurface(dpy, obj(st.draw));
          destroyed.push_back(st.draw);
          break;
        case kDestroyContext:
          r = eglDestroyContext(dpy, obj(st.ctx));
          destroyed.push_back(st.ctx);
          break;
        case kRelease:
          r = eglReleaseThread();
          break;
      }
      EXPECT_EQ(r, st.result);
      // eglGetError reports on the latest EGL call of this thread, so it must directly follow the
      // step. It is checked after successes too, which shows that an earlier refusal does not
      // linger.
      EXPECT_EQ(eglGetError(), st.error);
    }
    // These counts have to be read before the thread release, because the release itself deletes
    // marked objects and would hide a deletion that came too late. A handle listed in gone is
    // already dead here and serves only to look up its count.
    for (char c : {'a', 'b', 'x', 'y'}) {
      bool gone = std::find(seq.gone.begin(), seq.gone.end(), c) != seq.gone.end();
      int n = (c == 'a' || c == 'b') ? surfaceDeletions(obj(c)) : contextDeletions(obj(c));
      EXPECT_EQ(n, gone ? 1 : 0) << c;
    }
    // Release the thread, destroy what is left: every record is deleted exactly once.
    EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
    // Nothing is current on this thread after the release, so these destroys delete at once
    // instead of marking. That is why all four counts below must be exactly 1.
    for (char c : {'a', 'b'})
      if (std::find(destroyed.begin(), destroyed.end(), c) == destroyed.end()) {
        EXPECT_EQ(eglDestroySurface(dpy, obj(c)), EGL_TRUE);
      }
    for (char c : {'x', 'y'})
      if (std::find(destroyed.begin(), destroyed.end(), c) == destroyed.end()) {
        EXPECT_EQ(eglDestroyContext(dpy, obj(c)), EGL_TRUE);
      }
    for (char c : {'a', 'b'}) EXPECT_EQ(surfaceDeletions(obj(c)), 1) << c;
    for (char c : {'x', 'y'}) EXPECT_EQ(contextDeletions(obj(c)), 1) << c;
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(eglTerminate(dpy), EGL_TRUE);
    // makeObjects starts the display again for the next sequence, so this one's state and captured
    // log must be gone by then. Checks that need either belong above this point.
    eglResetForTesting();
    capture.clear();
  }
}

TEST_F(ContextTest, CurrentObjectQueries) {
  makeObjects();
  // Drops the vendor calls made while the display started, so that the empty list below speaks for
  // the make-current alone.
  vendorfake::clearCalls();
  EXPECT_EQ(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
  EXPECT_TRUE(vendorEglEntries().empty());  // the layer's API needs no vendor call
  ASSERT_EQ(eglMakeCurrent(dpy, a, a, x), EGL_TRUE);
  EXPECT_EQ(eglGetCurrentContext(), x);
  EXPECT_EQ(eglGetCurrentDisplay(), dpy);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), a);
  EXPECT_EQ(eglGetCurrentSurface(EGL_READ), a);
  // An unknown selector gives no surface but raises no error, as the next check shows.
  EXPECT_EQ(eglGetCurrentSurface(0x1234), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(eglIntGetCurrentApiSlot(), 0u);  // a layer context has pipeline 0
  EGLint v = 0;
  EXPECT_EQ(eglQueryContext(dpy, x, EGL_CONFIG_ID, &v), EGL_TRUE);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(eglQueryContext(dpy, nullptr, EGL_CONFIG_ID, &v), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
  // EGL_RED_SIZE describes a configuration, not a context, so the list is well formed but its
  // attribute is refused.
  const EGLint bad[] = {EGL_RED_SIZE, 1, EGL_NONE};
  EXPECT_EQ(eglCreateContext(dpy, config(3), EGL_NO_CONTEXT, bad), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  EXPECT_TRUE(logged(0, "Client version is not set "));
  EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  eglDestroySurface(dpy, a);
  eglDestroySurface(dpy, b);
  eglDestroyContext(dpy, x);
  eglDestroyContext(dpy, y);
}

TEST_F(ContextTest, VendorContextsCarryTheirPipelineAndRefuseLayerSurfaces) {
  makeObjects();
  ASSERT_EQ(eglBindAPI(EGL_OPENGL_ES_API), EGL_TRUE);
  EGLContext es2 = eglCreateContext(dpy, config(12), EGL_NO_CONTEXT, nullptr);
  EGLContext es1 = eglCreateContext(dpy, config(11), EGL_NO_CONTEXT, nullptr);
  ASSERT_TRUE(es2 && es1);
  // Neither context was given attributes, yet the identifiers differ: configuration 12 leads to
  // pipeline 2 and configuration 11 to pipeline 1.
  EXPECT_EQ(static_cast<EglContextRecord*>(es2)->pipelineId, 2u);
  EXPECT_EQ(static_cast<EglContextRecord*>(es1)->pipelineId, 1u);
  EXPECT_EQ(eglCreateContext(dpy, config(12), x, nullptr), EGL_NO_CONTEXT);  // layer share
  EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
  EGLSurface win = eglCreateWindowSurface(dpy, config(12), window(8, 8), nullptr);
  ASSERT_NE(win, EGL_NO_SURFACE);
  // A vendor window with a layer context, and a layer surface with a vendor context.
  EXPECT_EQ(eglMakeCurrent(dpy, win, win, x), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
  EXPECT_EQ(eglMakeCurrent(dpy, a, a, es2), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
  EXPECT_EQ(rec(a)->bound, 0);  // a refused binding leaves the records alone
  vendorfake::clearCalls();
  ASSERT_EQ(eglMakeCurrent(dpy, win, win, es2), EGL_TRUE);
  EXPECT_EQ(vendorEglEntries(), std::vector<std::string>{"verevMakeCurrent"});
  // The slot follows the current context: 2 while es2 is bound, 0 once nothing is. A layer context
  // also reports 0, so that value alone does not tell the two apart.
  EXPECT_EQ(eglIntGetCurrentApiSlot(), 2u);
  EXPECT_EQ(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
  EXPECT_EQ(eglIntGetCurrentApiSlot(), 0u);
  // Images need a vendor context.
  EXPECT_EQ(eglCreateImageKHR(dpy, x, 0x30B1, nullptr, nullptr), EGL_NO_IMAGE_KHR);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(eglSignalSyncKHR(dpy, nullptr, 0), EGL_FALSE);
  EXPECT_TRUE(logged(0, "Can't Call eglSignalSyncKHR: no vendor function!"));
  EXPECT_EQ(eglDestroySurface(dpy, win), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(dpy, es1), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(dpy, es2), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(dpy, x), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(dpy, y), EGL_TRUE);
  eglDestroySurface(dpy, a);
  eglDestroySurface(dpy, b);
}

TEST_F(ContextTest, AContextCurrentInOneThreadIsRefusedInAnother) {
  makeObjects();
  ASSERT_EQ(eglMakeCurrent(dpy, a, a, x), EGL_TRUE);
  std::thread([&] {
    // Surface b is free, so only x can cause this refusal. The error is kept per thread and has to
    // be read in here.
    EXPECT_EQ(eglMakeCurrent(dpy, b, b, x), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
    // Destroyed from here while current there: only marked.
    EXPECT_EQ(eglDestroyContext(dpy, x), EGL_TRUE);
    EXPECT_EQ(eglMakeCurrent(dpy, b, b, y), EGL_TRUE);
    // Releasing before the thread ends frees b and y, so that the main thread can destroy them
    // outright later.
    EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
  }).join();
  // The other thread's destroy has returned true, yet x stays current and undeleted here until
  // this thread lets go of it.
  EXPECT_EQ(contextDeletions(x), 0);
  EXPECT_EQ(eglGetCurrentContext(), x);
  EXPECT_EQ(eglReleaseThread(), EGL_TRUE);  // deletes x and unbinds a
  EXPECT_EQ(contextDeletions(x), 1);
  EXPECT_EQ(rec(a)->bound, 0);
  // A new thread can bind a, so the surface kept no tie to the thread that held it or to the
  // deleted x.
  std::thread([&] {
    EXPECT_EQ(eglMakeCurrent(dpy, a, a, y), EGL_TRUE);
    eglReleaseThread();
  }).join();
  eglDestroySurface(dpy, a);
  eglDestroySurface(dpy, b);
  eglDestroyContext(dpy, y);
  EXPECT_EQ(surfaceDeletions(a), 1);
  EXPECT_EQ(surfaceDeletions(b), 1);
  EXPECT_EQ(contextDeletions(y), 1);
}

TEST_F(ContextTest, ThreadsRacingForOneSurfaceNeverShareIt) {
  makeObjects();
  setLogLevel(0);
  std::atomic<int> holders{0};
  std::atomic<bool> shared{false};
  // Each thread brings its own context, so a is the only object they compete for. How many
  // attempts succeed depends on scheduling and is not checked; only the kind of failure is.
  auto worker = [&](EGLContext ctx) {
    for (int i = 0; i < 300; ++i) {
      if (eglMakeCurrent(dpy, a, a, ctx) == EGL_TRUE) {
        // fetch_add returns the value before the addition, so anything but 0 means that the other
        // thread is also between its bind and its unbind.
        if (holders.fetch_add(1) != 0) shared = true;
        // The count must drop before the unbind. In the reverse order the other thread could bind
        // a in between, still find 1, and report sharing that never took place.
        holders.fetch_sub(1);
        EXPECT_EQ(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
      } else {
        EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
      }
    }
    eglReleaseThread();
  };
  std::thread t1(worker, x), t2(worker, y);
  t1.join();
  t2.join();
  EXPECT_FALSE(shared.load());
  // After 600 attempts in all, no binding may be left over, whether from a success or from a
  // refusal.
  EXPECT_EQ(rec(a)->bound, 0);
  eglDestroySurface(dpy, a);
  eglDestroySurface(dpy, b);
  eglDestroyContext(dpy, x);
  eglDestroyContext(dpy, y);
}

}  // namespace
}  // namespace egltest
