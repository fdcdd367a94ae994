// Start-up of the EGL layer, the display record and the calls that only touch them.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>

#include "egl/EglSurface.h"
#include "tests/egl/EglFixture.h"

namespace egltest {
namespace {

// Stands in for the kd allocator through kdRegisterMallocZel, so that every allocation made
// through it fails until kd::resetForTesting puts the default back.
void* failingMalloc(KDsize) { return nullptr; }

TEST_F(EglTest, InitZelLogsItsStepsAndBindsTheLayerApi) {
  eglInitZel();
  std::vector<std::string> want = {
      "eglInitZel", "initializing the 3d pipeline", "Initializing Vendor Caps...", "EGL STATE",
      "---------",  "UsesTempFrontBuffer = Y",      "CanResizeSurfaceBuffers = Y"};
  std::vector<std::string> got = capture.texts();
  // Each search starts where the previous line was found, so the wanted lines must appear in this
  // order while other trace lines may stand between them. The ASSERT stops the loop before a
  // search could go on from the end.
  auto at = got.begin();
  for (const std::string& line : want) {
    at = std::find(at, got.end(), line);
    ASSERT_NE(at, got.end()) << "missing or out of order: " << line;
  }
  EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(0x30A2));
  EXPECT_EQ(gEglDisplay.handle, 0x36360000u);
  EXPECT_EQ(gEglDisplay.index, 0);
  EXPECT_NE(gVendorEglTable.getError, nullptr);
  // Some vendor slots hold the layer's own functions instead of the library's. Comparing addresses
  // catches a binding step that overwrites a wrapper with the raw vendor entry, which a null check
  // would not notice.
  EXPECT_EQ(gVendorEglTable.initialize, &verevInitializeWrap);
  // The layer's wrappers.
  EXPECT_EQ(gVendorEglTable.createPixmapSurface, &verevCreatePixmapSurfaceWrap);
  EXPECT_EQ(gVendorEglTable.makeCurrent, &verevMakeCurrentWrap);
  EXPECT_EQ(gVendorEglTable.swapBuffers, &verevSwapBuffersAsynchronous);
  EXPECT_EQ(gVendorEglTable.copyBuffers, &verevCopyBuffersWrap);
  EXPECT_EQ(gVendorEglTable.unlockSurface, &verevUnlockSurfaceWrap);
  EXPECT_EQ(gEglVendorCaps.postSwapHook, &verevSurfaceReleaseHook);
  EXPECT_EQ(gEglVendorCaps.driverBackBufferHook(nullptr), EGL_FALSE);
}

// A plain TEST without the fixture: it needs no started layer, as the checker takes the table and
// its length as arguments. Working on a copy keeps the global table intact for the tests that run
// afterwards.
TEST(EglDeathTest, InconsistentConfigIdsEndTheProcess) {
  EglConfigRecord records[kEglConfigCount];
  std::copy(gEglConfigRecords, gEglConfigRecords + kEglConfigCount, records);
  eglIntCheckConfigIds(records, kEglConfigCount);  // the built-in table passes
  // The words array starts at kEglFirstAttribute, so an attribute's index is its enum value minus
  // that base. Record 6 is configuration 7, because IDs are the position plus one; giving it ID 8
  // breaks that rule, and the expected message names 7, the position's ID, not the wrong value.
  records[6].words[EGL_CONFIG_ID - kEglFirstAttribute] = 8;
  // The call runs in a child process that must die by SIGHUP. The text is a regular expression
  // matched against its stderr, hence the escaped brackets.
  EXPECT_EXIT(eglIntCheckConfigIds(records, kEglConfigCount), ::testing::KilledBySignal(SIGHUP),
              "\\[0\\] Please check the EGL Config ID for Config 7\n"
              "\\[0\\] Inconsistent EGL Config IDs\n");
}

// Start-up may run twice in one process. The second run must refresh the vendor table but keep the
// thread key, the mutexes, the dispatch tables and the calling thread's bound API; a new key or
// mutex would cut off state already in use.
TEST_F(EglTest, SecondInitZelOnlyRebindsTheVendorTable) {
  eglInitZel();
  EglLayerState before{};
  before.errorKey = gEglLayerState.errorKey;
  before.surfaceMutex = gEglLayerState.surfaceMutex;
  before.contextMutex = gEglLayerState.contextMutex;
  GlEntry slot0 = gGlDispatchTables[1][0];
  gVendorEglTable.getError = nullptr;               // the rebind restores it
  EXPECT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);  // a thread state the second call keeps
  // Dropping the first run's trace lets the exact comparison below prove that the second run logs
  // a single line and repeats none of the start-up steps.
  capture.clear();

  eglInitZel();
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"eglInitZel"});
  EXPECT_NE(gVendorEglTable.getError, nullptr);
  EXPECT_EQ(gEglLayerState.errorKey, before.errorKey);
  EXPECT_EQ(gEglLayerState.surfaceMutex, before.surfaceMutex);
  EXPECT_EQ(gEglLayerState.contextMutex, before.contextMutex);
  EXPECT_EQ(gGlDispatchTables[1][0], slot0);
  EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENVG_API));
}

TEST_F(EglTest, WithoutPrimaryDisplayNoHandleNamesARecord) {
  platform::DisplayScript none;
  // No primary display: the record then keeps handle 0 and index 255. Both values are also things
  // a caller can pass, since 255 otherwise selects the default display and EGL_NO_DISPLAY is a
  // null handle, so a bare comparison with the record would wrongly match. The checks below cover
  // both cases.
  none.defaultDisplay = -1;
  platform::setDisplayScript(&none);
  eglInitZel();
  EXPECT_TRUE(logged(0, "Primary display not found"));
  EXPECT_EQ(gEglDisplay.handle, 0u);
  EXPECT_EQ(gEglDisplay.index, 255);
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
  EXPECT_EQ(eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(255)), EGL_NO_DISPLAY);
  // EGL_NO_DISPLAY is not the missing display's record.
  EXPECT_EQ(eglInitialize(EGL_NO_DISPLAY, nullptr, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY);
  EXPECT_TRUE(vendorEglEntries().empty());
}

TEST_F(EglTest, GetDisplayAsksTheVendorUntilInitialised) {
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(dpy), 0x36360000u);
  EXPECT_TRUE(logged(3, "Found 0x36360000 for display_id 0"));
  EXPECT_TRUE(logged(3, "Vndr eglGetDisplay"));
  // 255 is the default display.
  EXPECT_EQ(eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(255)), dpy);
  EXPECT_EQ(eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(3)), EGL_NO_DISPLAY);
  EXPECT_TRUE(logged(0, "No display found for display_id 3"));
  // Once the display is initialised, eglGetDisplay answers from the layer's record, so the vendor
  // must see no call after the list is cleared.
  ASSERT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE);
  vendorfake::clearCalls();
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), dpy);
  EXPECT_TRUE(vendorEglEntries().empty());
}

TEST_F(EglTest, VendorWithoutDisplayGivesNoDisplay) {
  eglInitZel();
  // Makes the next vendor call fail with the given error, which the layer must hand on to the
  // calling thread instead of replacing it with one of its own.
  vendorfake::failNext("verevGetDisplay", 1, EGL_BAD_ALLOC);
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
}

TEST_F(EglTest, EveryEntryRefusesAHandleThatIsNotTheDisplays) {
  EGLDisplay good = startDisplay();
  uintptr_t h = reinterpret_cast<uintptr_t>(good);
  // With the handle 0x36360000 these are 0x36360001, 0x36360080 and 0x36360100, so a check that
  // masks or ignores low bits would let one of them through.
  std::vector<EGLDisplay> bad = {reinterpret_cast<EGLDisplay>(h | 1),
                                 reinterpret_cast<EGLDisplay>(h | 0x80),
                                 reinterpret_cast<EGLDisplay>(h + 0x100)};
  // On a 64-bit build the shift is 32, giving 0x136360000, whose low half equals the valid handle.
  // Writing the count as sizeof(void*) * 4 keeps the shift legal on 32-bit builds as well, where
  // the branch is compiled but not taken.
  if (sizeof(void*) == 8)  // compared whole: high bits are not cut off
    bad.push_back(reinterpret_cast<EGLDisplay>(static_cast<uintptr_t>(h) |
                                               (static_cast<uintptr_t>(1) << (sizeof(void*) * 4))));
  EGLint n = 0, v = 0;
  EGLConfig c[12];
  // Wraps entries with different signatures and return types as one call that yields true on
  // success, so the loop can run the same checks on each.
  struct Entry {
    const char* name;
    std::function<bool(EGLDisplay)> call;
  };
  const Entry entries[] = {
      {"eglInitialize", [](EGLDisplay d) { return eglInitialize(d, nullptr, nullptr) != 0; }},
      {"eglTerminate", [](EGLDisplay d) { return eglTerminate(d) != 0; }},
      {"eglQueryString", [](EGLDisplay d) { return eglQueryString(d, EGL_VENDOR) != nullptr; }},
      {"eglGetConfigs", [&](EGLDisplay d) { return eglGetConfigs(d, c, 12, &n) != 0; }},
      {"eglGetConfigAttrib",
       [&](EGLDisplay d) { return eglGetConfigAttrib(d, config(1), EGL_RED_SIZE, &v) != 0; }},
      {"eglChooseConfig",
       [&](EGLDisplay d) { return eglChooseConfig(d, nullptr, c, 12, &n) != 0; }},
  };
  for (EGLDisplay d : bad) {
    for (const Entry& e : entries) {
      capture.clear();
      vendorfake::clearCalls();
      EXPECT_FALSE(e.call(d)) << e.name;
      EXPECT_EQ(eglGetError(), EGL_BAD_DISPLAY) << e.name;
      // The name in the table doubles as the prefix of the expected trace line, so it must match
      // the spelling the entry logs.
      EXPECT_TRUE(logged(0, std::string(e.name) + " : bad display")) << e.name;
      EXPECT_TRUE(vendorEglEntries().empty()) << e.name;
    }
  }
}

// The handle is valid here, so each entry has to get past the display check and fail on the
// missing initialisation: EGL_NOT_INITIALIZED, not EGL_BAD_DISPLAY.
TEST_F(EglTest, EntriesNeedAnInitialisedDisplay) {
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLint n = 0, v = 0;
  EXPECT_EQ(eglGetConfigs(dpy, nullptr, 0, &n), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  EXPECT_TRUE(logged(0, "eglGetConfigs : display not initialized"));
  EXPECT_EQ(eglGetConfigAttrib(dpy, config(1), EGL_RED_SIZE, &v), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  EXPECT_EQ(eglChooseConfig(dpy, nullptr, nullptr, 0, &n), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  EXPECT_EQ(eglQueryString(dpy, EGL_VENDOR), nullptr);
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  // Terminating a display that is not initialised succeeds without the vendor.
  vendorfake::clearCalls();
  EXPECT_EQ(eglTerminate(dpy), EGL_TRUE);
  EXPECT_TRUE(vendorEglEntries().empty());
}

TEST_F(EglTest, InitializeMatchesVendorConfigurationsAndWritesTheVersion) {
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLint major = 0, minor = 0;
  ASSERT_EQ(eglInitialize(dpy, &major, &minor), EGL_TRUE);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 4);
  EXPECT_TRUE(logged(3, "Initializing Config Map"));
  EXPECT_TRUE(logged(3, "Vndr eglInitialize"));
  EXPECT_TRUE(logged(3, "Vendor has 10 configs total"));
  ASSERT_NE(gEglDisplay.vendorConfigMap, nullptr);
  // The default fake list: each match follows one distractor that differs in one size.
  const uintptr_t want[12] = {0, 0x101, 0, 0x103, 0x105, 0x107, 0x105, 0x107, 0, 0, 0x109, 0x109};
  for (int i = 0; i < 12; ++i) {
    const EglConfigMapEntry& e = gEglDisplay.vendorConfigMap[i];
    EXPECT_EQ(e.record, &gEglConfigRecords[i]);
    EXPECT_EQ(e.vendorConfigAvail, want[i] != 0 ? 1u : 0u) << "config " << i + 1;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e.vendorConfig), want[i]) << "config " << i + 1;
  }
  EXPECT_TRUE(logged(3, "Found 4 vendor config to match our 2"));  // sizes are "at least"
  EXPECT_TRUE(logged(3, "Vendor config index 0 doesn't match the native config colourspace"));
  // A request for depth 0 also brings back vendor configurations with depth 16, so the layer has
  // to compare sizes itself; taking the first result would pick the distractor at index 0 instead
  // of index 1.
  EXPECT_TRUE(logged(3, "Native Depth 0, Vendor Depth 16"));
  EXPECT_TRUE(logged(3, "Found native config 0x00000101 (index 1) to match our 2"));
  EXPECT_TRUE(logged(3, "Initializing GPU extensions"));
  EXPECT_NE(gVendorEglExtTable.createImage, nullptr);
  // Extension slots can stay null after a successful initialisation, so a caller cannot assume
  // that each one is filled.
  EXPECT_EQ(gVendorEglExtTable.signalSync, nullptr);
  // Layer-rendered configurations are not looked for.
  EXPECT_FALSE(logged(3, "No config to match our 1 ( 0x3000 )"));

  vendorfake::clearCalls();
  EXPECT_EQ(eglInitialize(dpy, &major, &minor), EGL_TRUE);  // already initialised
  EXPECT_TRUE(vendorEglEntries().empty());
}

TEST_F(EglTest, InitializeWithAnEmptyVendorListMatchesNothing) {
  vendorfake::setEglConfigs(nullptr, 0);
  // Standard C++ has no zero-length arrays, so the array has one element and the count of 0 makes
  // the list empty.
  vendorfake::EglConfig none[1] = {};
  vendorfake::setEglConfigs(none, 0);
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE);
  EXPECT_TRUE(logged(3, "Vendor has 0 configs total"));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(gEglDisplay.vendorConfigMap[i].vendorConfigAvail, 0u);
  EXPECT_TRUE(logged(3, "No config to match our 5 ( 0x3000 )"));
}

TEST_F(EglTest, InitializeWithoutMemoryForTheVendorHandlesMatchesNothing) {
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  // The map comes first; let it through, then refuse the handle array.
  static int calls;
  calls = 0;
  kdRegisterMallocZel(
      [](KDsize size) -> void* { return ++calls == 1 ? std::malloc(size) : nullptr; });
  // Call 1 returns memory for the map and call 2 returns null for the handle array. Initialisation
  // still succeeds, with every entry marked unavailable, unlike a failure of the map itself, which
  // makes eglInitialize fail.
  EXPECT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE);
  kd::resetForTesting();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(gEglDisplay.vendorConfigMap[i].vendorConfigAvail, 0u);
}

TEST_F(EglTest, ConfigMapAllocationFailureLeavesTheDisplayUninitialised) {
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  kdRegisterMallocZel(&failingMalloc);
  EXPECT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_FALSE);
  // The default allocator has to be back before the retry at the end of this test, which shows
  // that the failed attempt left nothing behind that blocks a new one.
  kd::resetForTesting();
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
  EXPECT_EQ(gEglDisplay.initialised, 0u);
  EXPECT_EQ(gEglDisplay.vendorConfigMap, nullptr);
  std::vector<std::string> entries = vendorEglEntries();
  // The map is allocated before the vendor is initialised, so a failure there leaves no vendor
  // display to terminate.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "verevInitialize"), 0);
  EXPECT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE);
}

TEST_F(EglTest, VendorErrorsReachTheThread) {
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  vendorfake::failNext("verevInitialize", 1, EGL_BAD_ACCESS);
  EXPECT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ACCESS);
  EXPECT_EQ(gEglDisplay.initialised, 0u);
  // When the vendor refuses, the map that was already allocated must be released and its pointer
  // cleared, or the next eglInitialize would start from a stale one.
  EXPECT_EQ(gEglDisplay.vendorConfigMap, nullptr);

  ASSERT_EQ(eglInitialize(dpy, nullptr, nullptr), EGL_TRUE);
  vendorfake::failNext("verevBindAPI", 1, EGL_BAD_PARAMETER);
  EXPECT_EQ(eglBindAPI(EGL_OPENGL_ES_API), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  vendorfake::failNext("verevTerminate", 1, EGL_BAD_ALLOC);
  EXPECT_EQ(eglTerminate(dpy), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
  // A failed vendor terminate keeps the display initialised, so the caller can try again; the flag
  // and the map are cleared only once the vendor has agreed.
  EXPECT_EQ(gEglDisplay.initialised, 1u);
  EXPECT_EQ(eglTerminate(dpy), EGL_TRUE);
  EXPECT_EQ(gEglDisplay.initialised, 0u);
  EXPECT_EQ(gEglDisplay.vendorConfigMap, nullptr);
}

TEST_F(EglTest, AVendorLibraryThatDoesNotOpenFailsEveryVendorCall) {
  setenv("GPU_VENDOR_EGL", "/nonexistent/libegl.so", 1);
  eglInitZel();
  unsetenv("GPU_VENDOR_EGL");
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  EXPECT_EQ(eglBindAPI(EGL_OPENGL_ES_API), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  EXPECT_EQ(eglWaitGL(), EGL_FALSE);
  EXPECT_EQ(eglReleaseThread(), EGL_FALSE);
  // eglGetDisplay returned no display here, so the handle is written out with the value the other
  // tests see.
  EXPECT_EQ(eglInitialize(reinterpret_cast<EGLDisplay>(0x36360000), nullptr, nullptr), EGL_FALSE);
  EXPECT_EQ(gVendorEglExtTable.lockSurface, nullptr);
}

TEST_F(EglTest, BindApiAndQueryApi) {
  eglInitZel();
  vendorfake::clearCalls();
  // 0x30A2 is the API the layer binds by default. Selecting it is the layer's own business and
  // never reaches the vendor, while EGL_OPENGL_ES_API is passed on.
  EXPECT_EQ(eglBindAPI(0x30A2), EGL_TRUE);
  EXPECT_TRUE(vendorEglEntries().empty());
  EXPECT_TRUE(logged(3, "Setting EGL current API to 0x30a2"));
  EXPECT_EQ(eglBindAPI(EGL_OPENGL_ES_API), EGL_TRUE);
  EXPECT_EQ(vendorEglEntries(), (std::vector<std::string>{"verevBindAPI"}));
  EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
  EXPECT_EQ(eglBindAPI(0x30A3), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_TRUE(logged(0, "Setting EGL current API to unsupported 0x30a3"));
  // A refused value leaves the earlier binding in place. Only eglReleaseThread, below, takes the
  // thread back to the default 0x30A2.
  EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
  EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
  EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(0x30A2));
  EXPECT_TRUE(logged(3, "Vndr eglReleaseThread"));
}

TEST_F(EglTest, GetErrorReturnsTheErrorOnce) {
  eglInitZel();
  EXPECT_EQ(eglBindAPI(0), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  // Reading the error also clears it, so a test that needs the value twice has to store it.
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

TEST_F(EglTest, WaitCallsReachTheVendorAndWaitNativeKnowsOneEngine) {
  eglInitZel();
  vendorfake::clearCalls();
  EXPECT_EQ(eglWaitClient(), EGL_TRUE);
  EXPECT_EQ(eglWaitGL(), EGL_TRUE);
  // This comparison has to precede the failing call below, which would add another verevWaitGL to
  // the list.
  EXPECT_EQ(vendorEglEntries(), (std::vector<std::string>{"verevWaitClient", "verevWaitGL"}));
  vendorfake::failNext("verevWaitGL", 1, EGL_BAD_CURRENT_SURFACE);
  EXPECT_EQ(eglWaitGL(), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_CURRENT_SURFACE);
  EXPECT_EQ(eglWaitNative(EGL_CORE_NATIVE_ENGINE), EGL_TRUE);
  EXPECT_EQ(eglWaitNative(EGL_CORE_NATIVE_ENGINE + 1), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
}

TEST_F(EglTest, QueryStringComesFromTheVendor) {
  EGLDisplay dpy = startDisplay();
  EXPECT_STREQ(eglQueryString(dpy, EGL_VENDOR), "Fake GPU vendor");
  EXPECT_TRUE(logged(3, "eglQueryString"));
  EXPECT_EQ(eglQueryString(dpy, 0x1234), nullptr);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
}

TEST_F(EglTest, DisplayInfoIsTheScriptsOrZeros) {
  platform::DisplayScript s;
  s.info = {800, 480, 160, 150};
  platform::setDisplayScript(&s);
  const platform::DisplayInfo* info = eglIntGetDisplayInfo(0);
  EXPECT_EQ(info->width, 800);
  EXPECT_EQ(info->height, 480);
  EXPECT_EQ(info->xResolution, 160u);
  EXPECT_EQ(info->yResolution, 150u);
  // When the query fails, the caller still gets a record it can read, filled with zeros instead of
  // the 800 by 480 values from the first query.
  s.infoFails = true;
  platform::setDisplayScript(&s);
  info = eglIntGetDisplayInfo(0);
  EXPECT_EQ(info->width, 0);
  EXPECT_EQ(info->xResolution, 0u);
  // Starts at 7 so that a call which returns EGL_TRUE without writing the ID fails the comparison
  // with 0.
  uint8_t id = 7;
  eglInitZel();
  EXPECT_EQ(eglIntGetCurrentDisplayId(&id), EGL_TRUE);
  EXPECT_EQ(id, 0);
}

}  // namespace
}  // namespace egltest
