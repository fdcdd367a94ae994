/*
 * Builds, combines and applies 2D affine transforms in 16.16. A point maps to x * xx + y * xy + tx
 * and x * yx + y * yy + ty, and a translate, scale, rotation or concat takes effect after what the
 * matrix already does. The identity flag lets concat and the point methods skip work, so a change
 * of coefficients must end in updateIdentity or copy another matrix whole.
 */
#include "src/base/SlMatrix.h"

namespace {

SlFixed mul(SlFixed a, SlFixed b) {
  slFixedMul(&a, b);
  return a;
}

// Sums wrap as the device's 32-bit arithmetic does.
SlFixed add(SlFixed a, SlFixed b) {
  return static_cast<SlFixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
SlFixed add(SlFixed a, SlFixed b, SlFixed c) { return add(add(a, b), c); }

int32_t roundShift(int64_t v) { return static_cast<int32_t>((v + 0x8000) >> 16); }

}  // namespace

void SlMatrix::updateIdentity() {
  identity =
      (xx == kSlFixedOne && yy == kSlFixedOne && yx == 0 && xy == 0 && tx == 0 && ty == 0) ? 1 : 0;
}

void SlMatrix::set(SlFixed nxx, SlFixed nyx, SlFixed nxy, SlFixed nyy, SlFixed ntx, SlFixed nty) {
  xx = nxx;
  yx = nyx;
  xy = nxy;
  yy = nyy;
  tx = ntx;
  ty = nty;
  updateIdentity();
}

void SlMatrix::setIdentity() { set(kSlFixedOne, 0, 0, kSlFixedOne, 0, 0); }

void SlMatrix::setFromDoubles(double nxx, double nyx, double nxy, double nyy, double ntx,
                              double nty) {
  set(slDoubleToFixed(nxx), slDoubleToFixed(nyx), slDoubleToFixed(nxy), slDoubleToFixed(nyy),
      slDoubleToFixed(ntx), slDoubleToFixed(nty));
}

void SlMatrix::translate(SlFixed dx, SlFixed dy) {
  tx = static_cast<int32_t>(static_cast<uint32_t>(tx) + static_cast<uint32_t>(dx));
  ty = static_cast<int32_t>(static_cast<uint32_t>(ty) + static_cast<uint32_t>(dy));
  updateIdentity();
}

void SlMatrix::concat(const SlMatrix& n) {
  if (n.identity) return;
  if (identity) {
    // The assignment also copies n's lead, so this matrix's own value is put back; set leaves lead
    // alone.
    const int32_t keep = lead;
    *this = n;
    lead = keep;
    return;
  }
  // All six values are worked out before set stores them, because each reads the old coefficients.
  const SlFixed nxx = add(mul(xx, n.xx), mul(yx, n.xy));
  const SlFixed nyx = add(mul(xx, n.yx), mul(yx, n.yy));
  const SlFixed nxy = add(mul(xy, n.xx), mul(yy, n.xy));
  const SlFixed nyy = add(mul(xy, n.yx), mul(yy, n.yy));
  const SlFixed ntx = add(mul(tx, n.xx), mul(ty, n.xy), n.tx);
  const SlFixed nty = add(mul(tx, n.yx), mul(ty, n.yy), n.ty);
  set(nxx, nyx, nxy, nyy, ntx, nty);
}

void SlMatrix::rotateToward(int32_t x, int32_t y) {
  if (x >= 0 && y == 0) return;
  SlFixed cosine;
  SlFixed sine;
  if (y == 0) {
    cosine = -kSlFixedOne;
    sine = 0;
  } else if (x == 0) {
    cosine = 0;
    sine = y >= 1 ? kSlFixedOne : -kSlFixedOne;
  } else {
    // Components within 0x7fff keep the sum of squares below 2^31.
    while (x > 0x7fff || x < -0x7fff || y > 0x7fff || y < -0x7fff) {
      x /= 2;
      y /= 2;
    }
    // Short vectors are enlarged because the integer root is coarse. For (1, 1) the root of 2
    // would be 1 and the cosine 1.0; as (256, 256) the length is 362 and the cosine 46345, about
    // 0.707.
    if (x >= -127 && x <= 127 && y >= -127 && y <= 127) {
      x *= 256;
      y *= 256;
    }
    const int32_t length =
        static_cast<int32_t>(slISqrt(static_cast<uint32_t>(x * x) + static_cast<uint32_t>(y * y)));
    if (length == 0) return;
    cosine = static_cast<int32_t>(static_cast<int64_t>(x) * 65536 / length);
    sine = static_cast<int32_t>(static_cast<int64_t>(y) * 65536 / length);
  }
  SlMatrix rotation;
  rotation.set(cosine, sine, -sine, cosine, 0, 0);
  if (identity) {
    const int32_t keep = lead;
    *this = rotation;
    lead = keep;
  } else {
    concat(rotation);
  }
}

void SlMatrix::scale(SlFixed sx, SlFixed sy) {
  if (sx == kSlFixedOne && sy == kSlFixedOne) return;
  SlMatrix diagonal;
  // Being applied last, the diagonal also scales tx and ty.
  diagonal.set(sx, 0, 0, sy, 0, 0);
  concat(diagonal);
}

void SlMatrix::mapSegment(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                          int32_t g, int32_t h) {
  setIdentity();
  translate(static_cast<int32_t>(static_cast<uint32_t>(-a) << 16),
            static_cast<int32_t>(static_cast<uint32_t>(-b) << 16));
  const int32_t length1 = slFixedLength({c - a, d - b});
  const int32_t length2 = slFixedLength({g - e, h - f});
  if (length1 != 0) {
    const SlFixed factor = slFixedMulDiv(length2, kSlFixedOne, length1);
    scale(factor, factor);
  }
  // Negating the y difference turns the source direction back onto the x axis; the next call turns
  // that axis to the target direction. Mapping (0, 0)-(0, 10) to (5, 5)-(25, 5) scales by 2, turns
  // (0, 20) into (20, 0), and the final move gives (25, 5).
  rotateToward(c - a, b - d);
  rotateToward(g - e, h - f);
  translate(static_cast<int32_t>(static_cast<uint32_t>(e) << 16),
            static_cast<int32_t>(static_cast<uint32_t>(f) << 16));
}

void SlMatrix::mapRect(const SlRect& source, const SlRect& target) {
  setIdentity();
  translate(static_cast<int32_t>(static_cast<uint32_t>(-source.left) << 16),
            static_cast<int32_t>(static_cast<uint32_t>(-source.top) << 16));
  const int32_t sw = source.right - source.left;
  const int32_t sh = source.bottom - source.top;
  // A source side of 0 has no ratio and keeps scale 1. Source 0..10 onto target 100..120 scales by
  // 2, so 5 maps to 110.
  const SlFixed sx =
      sw == 0 ? kSlFixedOne : slFixedMulDiv(target.right - target.left, kSlFixedOne, sw);
  const SlFixed sy =
      sh == 0 ? kSlFixedOne : slFixedMulDiv(target.bottom - target.top, kSlFixedOne, sh);
  scale(sx, sy);
  translate(static_cast<int32_t>(static_cast<uint32_t>(target.left) << 16),
            static_cast<int32_t>(static_cast<uint32_t>(target.top) << 16));
}

void SlMatrix::transformPoint(SlFixed* x, SlFixed* y) const {
  if (identity) return;
  const SlFixed nx = add(mul(*x, xx), mul(*y, xy), tx);
  const SlFixed ny = add(mul(*x, yx), mul(*y, yy), ty);
  *x = nx;
  *y = ny;
}

void SlMatrix::transformIntPoint(SlPoint* out, int32_t x, int32_t y) const {
  if (identity) {
    *out = {x, y};
    return;
  }
  out->x = roundShift(static_cast<int64_t>(x) * xx + static_cast<int64_t>(y) * xy + tx);
  out->y = roundShift(static_cast<int64_t>(x) * yx + static_cast<int64_t>(y) * yy + ty);
}

void SlMatrix::transformVector26(SlPoint* out, int32_t dx, int32_t dy, bool snap,
                                 bool keepNonZero) const {
  // A displacement has no position, so tx and ty are left out.
  int32_t x = roundShift(static_cast<int64_t>(dx) * xx + static_cast<int64_t>(dy) * xy);
  int32_t y = roundShift(static_cast<int64_t>(dx) * yx + static_cast<int64_t>(dy) * yy);
  if (snap) {
    const int32_t rx = (x + 32) & ~63;
    const int32_t ry = (y + 32) & ~63;
    // Snapping rounds to multiples of 64: 31 becomes 0 and 40 becomes 64. With keepNonZero, a
    // non-zero vector that would vanish becomes one step of 64 along its longer axis, so (10, -20)
    // gives (0, -64).
    if (keepNonZero && rx == 0 && ry == 0 && (dx != 0 || dy != 0)) {
      const int32_t ax = x < 0 ? -x : x;
      const int32_t ay = y < 0 ? -y : y;
      if (ax >= ay) {
        x = x < 0 ? -64 : 64;
        y = 0;
      } else {
        y = y < 0 ? -64 : 64;
        x = 0;
      }
    } else {
      x = rx;
      y = ry;
    }
  }
  *out = {x, y};
}

bool SlMatrix::equals(const SlMatrix& n) const {
  // lead takes no part in the comparison.
  if (identity && n.identity) return true;
  return identity == n.identity && xx == n.xx && yx == n.yx && xy == n.xy && yy == n.yy &&
         tx == n.tx && ty == n.ty;
}

void slPointAlong(SlPoint* out, int32_t distance, const SlPoint& from, const SlPoint& target) {
  SlMatrix rotation;
  rotation.rotateToward(target.x - from.x, target.y - from.y);
  SlPoint step;
  // Only the direction of target counts; distance is laid on the x axis and rotated.
  rotation.transformIntPoint(&step, distance, 0);
  *out = {add(from.x, step.x), add(from.y, step.y)};
}
