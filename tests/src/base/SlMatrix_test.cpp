/*
 * Feeds small known matrices and points through the matrix code and compares exact integer
 * results. Coefficients are fixed point with 0x10000 as one, so 0x8000 halves and 5 << 16 moves by
 * five. Each test builds its own matrix, and transformIntPoint is mostly used to observe what an
 * operation did to it.
 */
#include "src/base/SlMatrix.h"

#include <gtest/gtest.h>

namespace {

TEST(SlMatrix, ConcatWithIdentity) {
  SlMatrix n;
  n.set(0x20000, 0, 0, 0x30000, 5 << 16, 7 << 16);
  SlMatrix m;
  m.lead = 99;
  m.concat(n);
  EXPECT_TRUE(m.equals(n));
  EXPECT_EQ(m.identity, 0);
  EXPECT_EQ(m.lead, 99);
  SlMatrix identity;
  n.concat(identity);
  EXPECT_EQ(n.xx, 0x20000);
  // Scaling and translating back to the identity sets the flag again.
  SlMatrix back;
  back.set(0x20000, 0, 0, 0x20000, 0, 0);
  back.scale(0x8000, 0x8000);
  EXPECT_EQ(back.identity, 1);
}

TEST(SlMatrix, ConcatAppliesTheSecondAfterTheFirst) {
  SlMatrix m;
  m.set(0x20000, 0, 0, 0x20000, 0, 0);  // scale by 2
  SlMatrix n;
  n.set(0x10000, 0, 0, 0x10000, 3 << 16, 4 << 16);  // then translate
  // (1, 1) is doubled to (2, 2) and then moved to (5, 6); the opposite order would give (8, 10).
  m.concat(n);
  SlPoint p;
  m.transformIntPoint(&p, 1, 1);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
}

TEST(SlMatrix, RotateTowardRows) {
  struct Row {
    int32_t x, y;
    int32_t px, py;  // where (100, 0) lands
  };
  // Only the direction matters, not its length: both diagonals give 100 * 0.7071, rounded to 71.
  const Row rows[] = {{5, 0, 100, 0},   {-5, 0, -100, 0}, {0, 3, 0, 100},
                      {0, -3, 0, -100}, {1, 1, 71, 71},   {100000, -100000, 71, -71}};
  for (const Row& row : rows) {
    SlMatrix m;
    m.rotateToward(row.x, row.y);
    SlPoint p;
    m.transformIntPoint(&p, 100, 0);
    EXPECT_EQ(p.x, row.px) << row.x << "," << row.y;
    EXPECT_EQ(p.y, row.py) << row.x << "," << row.y;
  }
}

TEST(SlMatrix, MapRectAndSegment) {
  SlMatrix m;
  m.mapRect({0, 0, 10, 20}, {100, 200, 120, 210});
  SlPoint p;
  m.transformIntPoint(&p, 10, 20);
  EXPECT_EQ(p.x, 120);
  EXPECT_EQ(p.y, 210);
  m.transformIntPoint(&p, 0, 0);
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 200);

  // A horizontal segment of length 10 onto a vertical one of length 20.
  m.mapSegment(0, 0, 10, 0, 5, 5, 5, 25);
  m.transformIntPoint(&p, 10, 0);
  EXPECT_NEAR(p.x, 5, 1);
  EXPECT_NEAR(p.y, 25, 1);
}

TEST(SlMatrix, TransformVector26Snapping) {
  SlMatrix m;
  m.set(0x8000, 0, 0, 0x8000, 0, 0);
  SlPoint out;
  m.transformVector26(&out, 100, 40, false, false);
  EXPECT_EQ(out.x, 50);
  EXPECT_EQ(out.y, 20);
  m.transformVector26(&out, 100, 40, true, false);
  EXPECT_EQ(out.x, 64);
  EXPECT_EQ(out.y, 0);
  m.transformVector26(&out, 40, -20, true, false);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
  // The halved vector (20, -10) rounds to zero in multiples of 64; the last flag keeps one full
  // step of 64 along the longer axis, with its sign.
  m.transformVector26(&out, 40, -20, true, true);
  EXPECT_EQ(out.x, 64);
  EXPECT_EQ(out.y, 0);
  m.transformVector26(&out, 10, -50, true, true);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, -64);
}

TEST(SlMatrix, PointAlong) {
  SlPoint out;
  slPointAlong(&out, 10, {1, 1}, {1, 100});
  EXPECT_EQ(out.x, 1);
  EXPECT_EQ(out.y, 11);
  // The 3-4-5 triangle makes distance 5 land exactly on the second point.
  slPointAlong(&out, 5, {0, 0}, {-3, -4});
  EXPECT_EQ(out.x, -3);
  EXPECT_EQ(out.y, -4);
}

}  // namespace
