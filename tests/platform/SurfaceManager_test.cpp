// The surface manager's stand-in: creation rules, buffer rotation and preservation, ids, the
// configuration keys and the copy-back.
#include "platform/SurfaceManager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/DeviceErrors.h"

namespace platform {
namespace {

// Surface type values. The first has 2 bytes a pixel, which the copy-back test relies on when it
// writes pixels as uint16_t.
constexpr uint32_t kRgb565 = 0xC5;
constexpr uint32_t kArgb8888 = 0x1C00;

// Surfaces, buffer ids, scripted failures and the call record belong to the whole process.
// Resetting on both sides lets a test leave its surface alive and still count ids and calls from
// the beginning.
class SurfaceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { resetSurfaceManager(); }
  void TearDown() override { resetSurfaceManager(); }

  // Keys 0 to 5 are width, height, type, a value that must be 4, the buffer count, and whether the
  // contents are destroyed on a swap (1) or preserved (0).
  void* make(uint32_t w, uint32_t h, uint32_t type, uint32_t count, uint32_t destroyed) {
    SurfManPair p[6] = {{0, w}, {1, h}, {2, type}, {3, 4}, {4, count}, {5, destroyed}};
    void* handle = nullptr;
    EXPECT_EQ(SurfManCreateSurface(p, 6, &handle), 0);
    return handle;
  }
  // Ends a render and returns the id the manager gave to the buffer now on show. It also works
  // without a start before it.
  static uint32_t end(void* h) {
    uint32_t rect[4] = {0, 0, 1, 1}, id = 0;
    EXPECT_EQ(SurfManEndRender(h, rect, &id), 0);
    return id;
  }
};

// A wrong set of keys or a value outside a key's choices gives an invalid-argument error. A
// well-formed request that cannot be laid out, such as a type with no bit depth or a width of 0 or
// 70000, gives out of memory.
TEST_F(SurfaceManagerTest, CreationTakesTheSixKeysOnceEach) {
  // The pairs array has room for more entries than a case uses, so count says how many are passed.
  // The first case lists its keys backwards to show that their order does not matter.
  struct Case {
    const char* name;
    SurfManPair pairs[7];
    int count;
    int result;
  } cases[] = {
      {"all six", {{5, 0}, {4, 3}, {3, 4}, {2, kRgb565}, {1, 8}, {0, 8}}, 6, 0},
      {"five", {{0, 8}, {1, 8}, {2, kRgb565}, {3, 4}, {4, 3}}, 5, kDevErrInvalidArgument},
      {"key twice",
       {{0, 8}, {0, 8}, {2, kRgb565}, {3, 4}, {4, 3}, {5, 0}},
       6,
       kDevErrInvalidArgument},
      {"key 6", {{0, 8}, {1, 8}, {2, kRgb565}, {3, 4}, {4, 3}, {6, 0}}, 6, kDevErrInvalidArgument},
      {"key 3 not 4",
       {{0, 8}, {1, 8}, {2, kRgb565}, {3, 5}, {4, 3}, {5, 0}},
       6,
       kDevErrInvalidArgument},
      {"two buffers",
       {{0, 8}, {1, 8}, {2, kRgb565}, {3, 4}, {4, 2}, {5, 0}},
       6,
       kDevErrInvalidArgument},
      {"destroyed 2",
       {{0, 8}, {1, 8}, {2, kRgb565}, {3, 4}, {4, 1}, {5, 2}},
       6,
       kDevErrInvalidArgument},
      {"no bit depth", {{0, 8}, {1, 8}, {2, 0x77}, {3, 4}, {4, 1}, {5, 0}}, 6, kDevErrOutOfMemory},
      {"zero width", {{0, 0}, {1, 8}, {2, kRgb565}, {3, 4}, {4, 1}, {5, 0}}, 6, kDevErrOutOfMemory},
      {"too wide",
       {{0, 70000}, {1, 8}, {2, kRgb565}, {3, 4}, {4, 1}, {5, 0}},
       6,
       kDevErrOutOfMemory},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    void* h = nullptr;
    EXPECT_EQ(SurfManCreateSurface(k.pairs, k.count, &h), k.result);
    // A refused creation must leave the handle null.
    EXPECT_EQ(h != nullptr, k.result == 0);
    // Refused calls are recorded too, together with their result.
    EXPECT_EQ(surfManCalls().back().result, k.result);
    if (h != nullptr) {
      EXPECT_EQ(SurfManDeleteSurface(h), 0);
    }
  }
  EXPECT_EQ(surfManSurfaceCount(), 0);
  // The address of the table is not a surface, so the deletion must be refused.
  EXPECT_EQ(SurfManDeleteSurface(&cases), kDevErrInvalidArgument);
}

TEST_F(SurfaceManagerTest, ThreeBuffersRotateAndAPreservedSurfaceCarriesItsContents) {
  for (uint32_t destroyed : {0u, 1u}) {
    SCOPED_TRACE(destroyed ? "destroyed on swap" : "preserved");
    void* h = make(5, 3, kRgb565, 3, destroyed);
    SurfManBuffer b{};
    ASSERT_EQ(SurfManStartRender(h, &b), 0);
    EXPECT_EQ(b.wide, 5);
    EXPECT_EQ(b.high, 3);
    EXPECT_EQ(b.stride, 16u);  // 10 bytes padded to 8
    EXPECT_EQ(b.type, kRgb565);
    // A surface has one render open at a time; a second start is refused until the first is ended.
    EXPECT_EQ(SurfManStartRender(h, &b), kDevErrBusy);
    // Fills stride times height, 48 bytes, so the padding after each row is covered too.
    std::memset(b.data, 0x5A, 16 * 3);
    uint32_t id1 = end(h);
    EXPECT_EQ(surfManBufferOfId(h, id1).data, b.data);

    SurfManBuffer next{};
    ASSERT_EQ(SurfManStartRender(h, &next), 0);
    EXPECT_NE(next.data, b.data);
    // Byte 7 lies within the 10 pixel bytes of the first row, not in the padding. A preserved
    // surface has copied 0x5A there from the buffer shown before; a destroyed one reads 0.
    EXPECT_EQ(static_cast<uint8_t*>(next.data)[7], destroyed ? 0 : 0x5A);
    uint32_t id2 = end(h);
    EXPECT_EQ(id2, id1 + 1);
    // An end without a start draws the next buffer: the third, then the first again.
    uint32_t id3 = end(h);
    void* third = surfManBufferOfId(h, id3).data;
    EXPECT_NE(third, b.data);
    EXPECT_NE(third, next.data);
    // The fourth end wraps round the three buffers, back to the one drawn first.
    EXPECT_EQ(surfManBufferOfId(h, end(h)).data, b.data);
    // An id that was not given out answers with null data instead of failing.
    EXPECT_EQ(surfManBufferOfId(h, 99).data, nullptr);
    EXPECT_EQ(SurfManDeleteSurface(h), 0);
  }
}

TEST_F(SurfaceManagerTest, OneBufferIsDrawnAndShownEveryTime) {
  void* h = make(4, 4, kArgb8888, 1, 0);
  SurfManBuffer b{};
  ASSERT_EQ(SurfManStartRender(h, &b), 0);
  // Four pixels of 4 bytes are 16 bytes, already a multiple of 8, so no padding is added.
  EXPECT_EQ(b.stride, 16u);
  // With one buffer the shown and the drawn contents are the same memory, so there is nothing to
  // copy, either before the first end or after it.
  EXPECT_EQ(SurfManTranslateAndCopyBack(h, nullptr, nullptr), kSurfManNothingToCopy);
  uint32_t id = end(h);
  ASSERT_EQ(SurfManStartRender(h, &b), 0);
  EXPECT_EQ(surfManBufferOfId(h, id).data, b.data);
  EXPECT_EQ(SurfManTranslateAndCopyBack(h, nullptr, nullptr), kSurfManNothingToCopy);
}

TEST_F(SurfaceManagerTest, ConfigurationKeysResizeAndReadBack) {
  void* h = make(8, 8, kRgb565, 3, 0);
  SurfManPair size[2] = {{0, 20}, {1, 10}};
  ASSERT_EQ(SurfManSetConfig(h, size, 2), 0);
  // The third value starts at 9, so the 0 expected below must have been written by the call.
  SurfManPair got[3] = {{0, 0}, {1, 0}, {5, 9}};
  ASSERT_EQ(SurfManGetConfig(h, got, 3), 0);
  EXPECT_EQ(got[0].value, 20u);
  EXPECT_EQ(got[1].value, 10u);
  EXPECT_EQ(got[2].value, 0u);
  SurfManBuffer b{};
  ASSERT_EQ(SurfManStartRender(h, &b), 0);
  EXPECT_EQ(b.wide, 20);
  // 20 pixels of 2 bytes are 40 bytes, a multiple of 8: the new width has reached the buffers, not
  // just the stored configuration.
  EXPECT_EQ(b.stride, 40u);
  // No new size while a buffer is being drawn; the swap behaviour may change.
  SurfManPair other[1] = {{0, 30}};
  EXPECT_EQ(SurfManSetConfig(h, other, 1), kDevErrBusy);
  // Passes during a render because width 20 is the width already in force; the 30 above was a real
  // change.
  SurfManPair keep[2] = {{0, 20}, {5, 1}};
  EXPECT_EQ(SurfManSetConfig(h, keep, 2), 0);
  end(h);
  // A capped size is kept and answered.
  surfManSetMaxSize(16, 0);
  ASSERT_EQ(SurfManSetConfig(h, other, 1), 0);
  ASSERT_EQ(SurfManGetConfig(h, got, 3), 0);
  // 30 was asked for under a limit of 16. The call succeeds with the smaller width, so a caller
  // has to read the size back to learn it.
  EXPECT_EQ(got[0].value, 16u);
  // Still the 1 set during the render; the resize leaves the other keys alone.
  EXPECT_EQ(got[2].value, 1u);
  // Type and buffer count cannot be changed after creation, key 5 takes only 0 or 1, and key 7
  // does not exist.
  SurfManPair bad[][1] = {{{2, kArgb8888}}, {{4, 1}}, {{5, 2}}, {{7, 0}}};
  for (auto& p : bad) EXPECT_EQ(SurfManSetConfig(h, p, 1), kDevErrInvalidArgument);
  SurfManPair unknown[1] = {{6, 0}};
  EXPECT_EQ(SurfManGetConfig(h, unknown, 1), kDevErrInvalidArgument);
}

// 16-bit pixels hold their own x | y << 8, so a copied pixel names where it came from.
TEST_F(SurfaceManagerTest, CopyBackCopiesTheShownRectangleIntoTheDrawnBuffer) {
  void* h = make(8, 6, kRgb565, 3, 1);
  SurfManBuffer b{};
  // There is no buffer to copy into until a render has been started.
  EXPECT_EQ(SurfManTranslateAndCopyBack(h, nullptr, nullptr), kDevErrInvalidArgument);
  ASSERT_EQ(SurfManStartRender(h, &b), 0);
  // A buffer is now being drawn, but none has been shown yet, so there is no source.
  EXPECT_EQ(SurfManTranslateAndCopyBack(h, nullptr, nullptr), kSurfManNothingToCopy);
  // The stride counts bytes, so the row offset is added to a byte pointer before the cast to
  // 16-bit pixels. Pixel (3, 2) holds 0x0203.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(b.data) + y * b.stride)[x] =
          static_cast<uint16_t>(x | y << 8);
  end(h);
  // Rectangles are x, y, width, height. A missing one takes the other's place, and with both
  // missing the whole buffer is copied. The area is the smaller of the two sizes, cut to the 8 by
  // 6 buffers: a source of {6, 5, 9, 9} leaves 2 by 1 pixels.
  struct Case {
    const char* name;
    bool src, dst;
    uint32_t s[4], d[4];
    int result;
    int x, y, w, h;    // destination area written
    int fromX, fromY;  // its source origin
  } cases[] = {
      {"whole", false, false, {}, {}, 0, 0, 0, 8, 6, 0, 0},
      {"translated", true, true, {1, 2, 3, 2}, {4, 0, 3, 2}, 0, 4, 0, 3, 2, 1, 2},
      {"smaller size wins", true, true, {0, 0, 5, 5}, {6, 4, 1, 1}, 0, 6, 4, 1, 1, 0, 0},
      {"clipped to the buffers", true, true, {6, 5, 9, 9}, {0, 0, 9, 9}, 0, 0, 0, 2, 1, 6, 5},
      {"source only", true, false, {2, 3, 2, 2}, {}, 0, 2, 3, 2, 2, 2, 3},
      {"destination only", false, true, {}, {5, 1, 2, 2}, 0, 5, 1, 2, 2, 5, 1},
      {"outside", true, true, {8, 0, 2, 2}, {0, 0, 2, 2}, kSurfManNothingToCopy, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SurfManBuffer d{};
    ASSERT_EQ(SurfManStartRender(h, &d), 0);
    // Marks the whole buffer before the copy. 0xEEEE cannot be a copied pixel, whose low byte is
    // an x below 8, so writes outside the expected area show up.
    std::memset(d.data, 0xEE, d.stride * d.high);
    EXPECT_EQ(SurfManTranslateAndCopyBack(h, k.src ? k.s : nullptr, k.dst ? k.d : nullptr),
              k.result);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        uint16_t v = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(d.data) + y * d.stride)[x];
        bool inside = x >= k.x && x < k.x + k.w && y >= k.y && y < k.y + k.h;
        // In the translated case, destination pixel (4, 0) must hold source pixel (1, 2), which is
        // 0x0201.
        uint16_t want =
            inside ? static_cast<uint16_t>((k.fromX + x - k.x) | (k.fromY + y - k.y) << 8) : 0xEEEE;
        ASSERT_EQ(v, want) << x << "," << y;
      }
    uint32_t rect[4] = {0, 0, 8, 6}, id = 0;
    // This puts the buffer with the 0xEE marks on show, which would make a useless source for the
    // next case.
    ASSERT_EQ(SurfManEndRender(h, rect, &id), 0);
    // Put a numbered buffer on show again for the next case.
    ASSERT_EQ(SurfManStartRender(h, &d), 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x)
        reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(d.data) + y * d.stride)[x] =
            static_cast<uint16_t>(x | y << 8);
    ASSERT_EQ(SurfManEndRender(h, rect, &id), 0);
  }
}

TEST_F(SurfaceManagerTest, CallsAreRecordedWholeAndFailuresScripted) {
  void* h = make(4, 2, kRgb565, 3, 0);
  // Fails one end. It must use up neither an id nor a buffer: the next end still gets id 1 and
  // buffer 0.
  surfManFailNext(SurfManCallKind::kEndRender, 1, kDevErrIo);
  uint32_t rect[4] = {1, 2, 3, 4}, id = 0;
  EXPECT_EQ(SurfManEndRender(h, rect, &id), kDevErrIo);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(SurfManEndRender(h, rect, &id), 0);
  EXPECT_EQ(id, 1u);
  // The source starts at (5, 6), beyond the 4 by 2 surface, so nothing is left after clipping.
  uint32_t src[4] = {5, 6, 7, 8};
  SurfManBuffer b{};
  ASSERT_EQ(SurfManStartRender(h, &b), 0);
  EXPECT_EQ(SurfManTranslateAndCopyBack(h, src, nullptr), kSurfManNothingToCopy);  // outside
  std::vector<SurfManCall> calls = surfManCalls();
  // The create made by make(), the failed end, the good end, the start and the copy-back, in that
  // order.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, SurfManCallKind::kCreate);
  EXPECT_EQ(calls[0].handle, h);
  ASSERT_EQ(calls[0].pairs.size(), 6u);
  EXPECT_EQ(calls[0].pairs[4].value, 3u);
  EXPECT_EQ(calls[1].result, kDevErrIo);
  EXPECT_EQ(calls[2].bufferId, 1u);
  EXPECT_EQ(calls[2].bufferIndex, 0);
  EXPECT_EQ(std::vector<uint32_t>(calls[2].rect, calls[2].rect + 4),
            (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(calls[3].kind, SurfManCallKind::kStartRender);
  // Buffer 0 is on show after the end, so the start has moved on to buffer 1.
  EXPECT_EQ(calls[3].bufferIndex, 1);
  EXPECT_EQ(calls[4].kind, SurfManCallKind::kCopyBack);
  // The record tells a rectangle that was passed from one that was null; here only the destination
  // was null.
  EXPECT_FALSE(calls[4].nullSourceRect);
  EXPECT_TRUE(calls[4].nullRect);
  EXPECT_EQ(calls[4].sourceRect[3], 8u);
}

}  // namespace
}  // namespace platform
