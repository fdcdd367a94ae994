// The OEM hooks: each buffer hook through the fake vendor user library and the command shim to
// the fake kernel device; window and pixmap descriptions; named memory against a list model;
// the copy hooks against direct calls of the raster kernels.
#include "port/OemHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "egl/EglSurfaceDesc.h"
#include "platform/AddressWord.h"
#include "platform/WindowManager.h"
#include "raster/RasterBlit.h"
#include "raster/RasterNeon.h"
#include "raster/RasterOps.h"
#include "tests/port/KgdFixture.h"

namespace {

using kgdtest::KgdTest;
using Words = std::vector<uint32_t>;

// Runs each hook against a scripted reply and checks two things: the value it answers and the
// command number of the single device call it made. A new hook needs its own row here, since
// nothing ties the table to the header.
TEST_F(KgdTest, EveryBufferHookReachesTheDeviceWithItsCommand) {
  open();
  unsigned char surface[16];
  uint32_t word = 0;
  uint32_t info[15] = {};
  uint32_t request[15] = {};
  const uint32_t source = 5;
  KgdBufferRecord record{};
  struct Case {
    const char* hook;
    int command;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"OEMegl_initDisplay", 33, [&] { return OEMegl_initDisplay(&word); }},
      {"OEMegl_deinitDisplay", 34, [&] { return OEMegl_deinitDisplay(9); }},
      {"OEMegl_initSurface", 32, [&] { return OEMegl_initSurface(&word, 1); }},
      {"OEMegl_freeSurface", 31, [&] { return OEMegl_freeSurface(surface); }},
      {"OEMegl_allocBuffers", 29,
       [&] { return OEMegl_allocBuffers(&source, 3, info, request, &word); }},
      {"OEMegl_freeBuffers", 30, [&] { return OEMegl_freeBuffers(surface); }},
      {"OEMegl_getNextAvailableBufferId", 37,
       [&] { return (int32_t)OEMegl_getNextAvailableBufferId(surface); }},
      {"OEMegl_releaseBufferId", 41, [&] { return OEMegl_releaseBufferId(surface, 1, 2); }},
      {"OEMegl_setBackBuffer", 38, [&] { return OEMegl_setBackBuffer(surface, 1); }},
      {"OEMegl_getNumFreeBuffers", 42, [&] { return (int32_t)OEMegl_getNumFreeBuffers(surface); }},
      {"OEMegl_getBackBufferPointer", 39,
       [&] { return OEMegl_getBackBufferPointer(surface, &record); }},
      {"OEMegl_getFrontBufferPointer", 40,
       [&] { return OEMegl_getFrontBufferPointer(surface, &record); }},
      {"OEMegl_getSwapState", 43, [&] { return OEMegl_getSwapState(surface, &word); }},
      {"OEMegl_setSwapState", 44, [&] { return OEMegl_setSwapState(surface, 1); }},
      {"OEMegl_updateBuffers", 45, [&] { return OEMegl_updateBuffers(surface); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    platform::FakeKgdDevice::Reply reply;
    // The reply carries 3 twice, as the device's result and as the word at key 4. Some hooks hand
    // back the result and others a word from the reply, so one expected value serves both kinds.
    reply.result = 3;
    reply.words = {{4, 3}};  // the readers' word
    device().script(c.command, reply);
    // Forgetting earlier calls is what lets the size check below mean that this hook made exactly
    // one call; the size is asserted before calls[0] is read.
    device().clearCalls();
    EXPECT_EQ(c.call(), 3);
    auto calls = device().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, c.command);
  }
  // The surface information reaches the device as the address word the vendor can resolve.
  device().clearCalls();
  OEMegl_updateBuffers(surface);
  EXPECT_EQ(platform::addressFromWord(device().calls().at(0).in.at(0)), surface);
}

TEST_F(KgdTest, ABackBufferPointerComesBackAsAnAddressWord) {
  open();
  unsigned char surface[16];
  uint32_t pixels[4] = {};
  platform::FakeKgdDevice::Reply reply;
  // Keys 4 and 8 of the reply come out as words 0 and 1 of the record. The pointer has to travel
  // as an address word, because a 32-bit word cannot hold a 64-bit address by itself.
  reply.words = {{4, platform::addressWord(pixels)}, {8, 16}};
  device().script(39, reply);
  KgdBufferRecord record{};
  EXPECT_EQ(OEMegl_getBackBufferPointer(surface, &record), 0);
  EXPECT_EQ(platform::addressFromWord(record.words[0]), pixels);
  EXPECT_EQ(record.words[1], 16u);
}

// Gives each test one window of 100 by 200 and a descriptor of 33 by 44. As the sizes differ, the
// numbers in the record show which of the two the hook read. The descriptor isn't attached to the
// window here; tests that need it set property 0x2002 themselves.
class OemWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::resetWindowManager();
    setLogLevel(3);
    capture.clear();
    desc = {};
    desc.width = 33;
    desc.height = 44;
    desc.frontBuffer.type = 197;
    window = platform::wmCreateTestWindow(100, 200, 7);
    // The pattern stands for "not written": a word that still holds it after a call was left alone
    // by the hook.
    for (uint32_t& w : info.words) w = 0xEEEEEEEEu;
  }
  void TearDown() override {
    platform::resetWindowManager();
    setLogLevel(0);
  }
  bool queried(uint32_t property) const {
    for (const auto& c : platform::wmCalls())
      if (c.kind == platform::WindowManagerCall::kGet && c.property == property) return true;
    return false;
  }
  bool untouched() const {
    return std::all_of(std::begin(info.words), std::end(info.words),
                       [](uint32_t w) { return w == 0xEEEEEEEEu; });
  }
  qjtest::LogCapture capture;
  EglSurfaceDesc desc;
  void* window = nullptr;
  OemInfoRecord info;
};

TEST_F(OemWindowTest, TheWindowsSizeAndTheFrontBuffersPixelType) {
  ASSERT_EQ(platform::WMSetWindowPropertypv(window, 0x2002, &desc), 0);
  OEMegl_NW_getInfo(window, &info);
  // Words 8 and 10 to 13 are expected to keep the fill, so the hook writes ten of the fifteen.
  // Type 197 gives 16 bits split 5, 6, 5 and 0 in words 3 to 7.
  const uint32_t E = 0xEEEEEEEEu;
  EXPECT_EQ(Words(info.words, info.words + 15),
            (Words{100, 200, 0xFFFFFFFFu, 16, 5, 6, 5, 0, E, 0, E, E, E, E, 0}));
  EXPECT_TRUE(queried(0x1000));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(OemWindowTest, AnExplicitResizeTakesTheDescriptorsSizeWithoutAskingTheWindow) {
  desc.explicitResizePending = 1;
  desc.frontBuffer.type = 0x1C00;
  ASSERT_EQ(platform::WMSetWindowPropertypv(window, 0x2002, &desc), 0);
  OEMegl_NW_getInfo(window, &info);
  EXPECT_EQ(Words(info.words, info.words + 8), (Words{33, 44, 0xFFFFFFFFu, 32, 8, 8, 8, 8}));
  EXPECT_FALSE(queried(0x1000));
  EXPECT_EQ(
      capture.lines(),
      (std::vector<qjtest::LogLine>{
          {3, "OEMegl_NW_getInfo: explicit resize: taking size from descriptor: 33 W x 44 H"}}));
}

TEST_F(OemWindowTest, BadWindowsAndFailedQueriesLeaveTheRecordAlone) {
  struct Case {
    const char* line;
    std::function<void*()> prepare;  // returns the window to ask about
  };
  // The order of the rows matters, as they share one window. The missing-property row works only
  // while 0x2002 is unset, and the fourth row sets it for good. That row needs it: with a
  // descriptor present and no resize pending, the hook gets as far as asking for 0x1000, where the
  // planned failure waits.
  const Case cases[] = {
      {"OEMegl_NW_getInfo: Invalid window handle 0x00000000", [] { return nullptr; }},
      {"OEMegl_NW_getInfo: Missing property context?!", [this] { return window; }},
      {"OEMegl_NW_getInfo: Failed to get window context info",
       [this] {
         platform::wmFailNext(platform::WindowManagerCall::kGet, 0x2002, 1, 34);
         return window;
       }},
      {"OEMegl_NW_getInfo: Failed to get window context info",
       [this] {
         platform::WMSetWindowPropertypv(window, 0x2002, &desc);
         platform::wmFailNext(platform::WindowManagerCall::kGet, 0x1000, 1, 34);
         return window;
       }},
      {"OEMegl_NW_getInfo: Failed to get window context info",
       [this] { return static_cast<void*>(&desc); }},  // not a window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Setting up comes before the capture is cleared, so lines logged by prepare don't count. The
    // record isn't refilled between rows, so a stray write in one row also fails those after it.
    void* w = c.prepare();
    capture.clear();
    OEMegl_NW_getInfo(w, &info);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(capture.lines(), (std::vector<qjtest::LogLine>{{0, c.line}}));
  }
}

TEST_F(OemWindowTest, PixmapsPerPixelType) {
  uint32_t pixels[4] = {};
  const uint32_t E = 0xEEEEEEEEu;
  // The pixel address as a word: it is expected four times, in words 9 to 12, and the check after
  // the loop turns it back into the pointer.
  const uint32_t D = platform::addressWord(pixels);
  struct Case {
    uint32_t type;
    Words expected;
    std::string line;
  };
  const std::string other =
      "OEMegl_NP_getInfo: pPixmap->bType != BMT_32BPP_XRGB8888 and != BMT_32BPP_RGBX8888 type is ";
  const std::string noAlpha =
      "OEMegl_NP_getInfo: pPixmap->bType == BMT_32BPP_XRGB8888 or == BMT_32BPP_RGBX8888";
  // The four 32-bit types yield the same record and differ in the logged line alone: 0x1400 and
  // 0x1800 get the fixed text, the rest get the text ending in their type in hex, such as 0x1C00.
  const Case cases[] = {
      {197, {9, 3, 24, 16, 5, 6, 5, 0, E, D, D, D, D, E, 0}, other + "0xC5"},
      {0x1400, {9, 3, 24, 32, 8, 8, 8, 8, E, D, D, D, D, E, 0}, noAlpha},
      {0x1800, {9, 3, 24, 32, 8, 8, 8, 8, E, D, D, D, D, E, 0}, noAlpha},
      {0x1C00, {9, 3, 24, 32, 8, 8, 8, 8, E, D, D, D, D, E, 0}, other + "0x1C00"},
      {0x2400, {9, 3, 24, 32, 8, 8, 8, 8, E, D, D, D, D, E, 0}, other + "0x2400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    for (uint32_t& w : info.words) w = E;
    BitMap pixmap{c.type, 9, 3, pixels, 24};
    capture.clear();
    OEMegl_NP_getInfo(&pixmap, &info);
    EXPECT_EQ(Words(info.words, info.words + 15), c.expected);
    EXPECT_EQ(capture.lines(), (std::vector<qjtest::LogLine>{{0, c.line}}));
  }
  EXPECT_EQ(platform::addressFromWord(D), pixels);
  for (uint32_t& w : info.words) w = E;
  OEMegl_NP_getInfo(nullptr, &info);
  EXPECT_TRUE(untouched());
}

TEST_F(OemWindowTest, FixedAnswers) {
  EXPECT_EQ(OEMegl_isReady(), 1);
  EXPECT_EQ(OEMegl_acceptHandle(nullptr), 1);
  EXPECT_EQ(OEMegl_NP_validatePixmap(nullptr), 1);
  EXPECT_EQ(capture.lines(),
            (std::vector<qjtest::LogLine>{{3, "OEMegl_NP_validatePixmap() called"}}));
}

TEST(OemNamedMemory, SameNameSameNodeAndFreeingKeepsTheOthers) {
  OsNamedShmem* rb = os_named_shmem_create(4, "rbSharedMemory", 1);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(*static_cast<uint32_t*>(os_named_shmem_map(rb)), 0u);
  // A known name wins over the other arguments: asking for 400 returns the node made with 4, so
  // the size plays no part in the lookup.
  EXPECT_EQ(os_named_shmem_create(400, "rbSharedMemory", 0), rb);
  OsNamedShmem* a = os_named_shmem_create(8, "a", 0);
  OsNamedShmem* b = os_named_shmem_create(8, "b", 0);
  ASSERT_NE(a, b);
  os_named_shmem_free(a);  // the middle of three
  EXPECT_EQ(os_named_shmem_create(1, "rbSharedMemory", 0), rb);
  EXPECT_EQ(os_named_shmem_create(1, "b", 0), b);
  void* p = os_named_shmem_map(b);
  EXPECT_EQ(os_named_shmem_unmap(p), p);
  os_named_shmem_free(nullptr);
  os_named_shmem_free(b);
  os_named_shmem_free(rb);
}

TEST(OemNamedMemory, RandomCreatesAndFreesMatchAListModel) {
  // The fixed seed makes each run take the same steps, so a failure can be repeated. With 24 names
  // and 2000 steps, names are often met again after being created or freed.
  std::mt19937 random(20240613);
  std::vector<std::pair<std::string, OsNamedShmem*>> model;  // in order of creation
  for (int step = 0; step < 2000; ++step) {
    const std::string name = "n" + std::to_string(random() % 24);
    auto found =
        std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == name; });
    if (random() % 3 != 0) {
      OsNamedShmem* node = os_named_shmem_create(1 + random() % 64, name.c_str(), 1);
      ASSERT_NE(node, nullptr);
      if (found != model.end()) {
        EXPECT_EQ(node, found->second) << name;
      } else {
        // A new name must get a node that no live name has. Freed nodes have left the model, so an
        // address used again is not an error.
        for (const auto& e : model) EXPECT_NE(e.second, node);
        model.emplace_back(name, node);
      }
    } else if (found != model.end()) {
      os_named_shmem_free(found->second);
      model.erase(found);
    }
  }
  for (const auto& e : model) EXPECT_EQ(os_named_shmem_create(1, e.first.c_str(), 0), e.second);
  for (const auto& e : model) os_named_shmem_free(e.second);
}

uint32_t premultiplied(uint32_t p) {
  uint32_t a = p >> 24, q = p & 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    // Divides by 255 using shifts. For channel 200 and alpha 128, t is 25600, and (25600 + 100 +
    // 128) >> 8 is 100. At 255 by 255 the sum is 65407, which gives 255, so full alpha keeps full
    // channels.
    uint32_t t = ((p >> s) & 0xFF) * a;
    q |= std::min(255u, (t + (t >> 8) + 128) >> 8) << s;
  }
  return q;
}

TEST(OemCopies, PremultiplyRowsWalksBothStridesAndRefusesBadShapes) {
  std::vector<uint32_t> src(5 * 3), dst(6 * 3, 0xABABABABu);
  std::mt19937 random(7);
  for (uint32_t& p : src) p = random();
  src[0] = 0x00FFFFFFu;  // alpha 0
  src[1] = 0xFF123456u;  // alpha 255
  OEMegl_copyPremultiplied(dst.data(), 6, 4, 3, src.data(), 5);
  // Columns 4 and 5 lie past the width and must keep the fill. Column 0 of row 1 is dst[6] and
  // comes from src[5], so swapped strides would show.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(dst[y * 6 + x], x < 4 ? premultiplied(src[y * 5 + x]) : 0xABABABABu) << x << y;
  // These literals don't go through premultiplied(), so a mistake shared by the helper and the
  // hook would still be caught here.
  EXPECT_EQ(dst[0], 0u);
  EXPECT_EQ(dst[1], 0xFF123456u);

  struct Case {
    const char* what;
    void* dst;
    int32_t dstStride, width, height;
    const void* src;
    int32_t srcStride;
  };
  // Each refused call must return without writing. In the null destination row guard isn't passed
  // at all, so there the test is that the call returns.
  std::vector<uint32_t> guard(32, 0x5A5A5A5Au);
  const Case refusals[] = {
      {"null source", guard.data(), 4, 4, 2, nullptr, 4},
      {"null destination", nullptr, 4, 4, 2, src.data(), 4},
      {"zero width", guard.data(), 4, 0, 2, src.data(), 4},
      {"zero height", guard.data(), 4, 4, 0, src.data(), 4},
      {"destination stride below the width", guard.data(), 3, 4, 2, src.data(), 4},
      {"source stride below the width", guard.data(), 4, 4, 2, src.data(), 3},
      {"negative width", guard.data(), 4, -4, 2, src.data(), 4},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    OEMegl_premultiplyRows(c.dst, c.dstStride, c.width, c.height, c.src, c.srcStride);
    EXPECT_TRUE(
        std::all_of(guard.begin(), guard.end(), [](uint32_t p) { return p == 0x5A5A5A5Au; }));
  }
}

TEST(OemCopies, CopyHooksGiveTheRasterKernelsResults) {
  std::vector<uint32_t> src(8 * 6);
  std::mt19937 random(11);
  for (uint32_t& p : src) p = premultiplied(random());
  std::vector<uint32_t> viaHook(7 * 6, 1), direct(7 * 6, 1);
  EXPECT_EQ(OEMegl_copyBlend(src.data(), 8, 5, 4, viaHook.data(), 7),
            RasterARGB8888PretoARGB8888Neon(src.data(), 8, 5, 4, direct.data(), 7));
  EXPECT_EQ(viaHook, direct);

  std::fill(viaHook.begin(), viaHook.end(), 2);
  std::fill(direct.begin(), direct.end(), 2);
  EXPECT_EQ(OEMegl_copyPixels32(src.data(), 8, 1, 2, viaHook.data(), 7, 2, 1, 4, 3, 1), 0);
  EXPECT_EQ(RasterCopyC32Neon(src.data(), 8, 1, 2, direct.data(), 7, 2, 1, 4, 3, 1), 0);
  EXPECT_EQ(viaHook, direct);
  // Equal vectors would also result if hook and kernel both wrote nothing. This pins one pixel to
  // the source: source column 1, row 2 lands at destination column 2, row 1, that is src[17] in
  // viaHook[9].
  EXPECT_EQ(viaHook[1 * 7 + 2], src[2 * 8 + 1]);
}

}  // namespace
