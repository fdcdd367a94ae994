// Tests of the raster framework: type table, hashes, bucket order, the three choosers over
// recording implementations, the request walk and its lines, handle checks, the refusals, and
// copies, blends and fills through the real records compared with the blitters called directly.
#include <gtest/gtest.h>
#include <inttypes.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kd/kd.h"
#include "raster/RasterBlit.h"
#include "raster/RasterFw.h"
#include "raster/RasterFwInternal.h"
#include "raster/RasterFwOps.h"
#include "raster/RasterNeon.h"
#include "raster/RasterOps.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

using qjtest::LogLine;

// Bitmap type codes as they stand in BitMap::type. Operation records match on format bits instead,
// and TypeTable below pins the link: 197 has bit 0x001 and 2 bytes per pixel, while the other
// seven have 4 bytes and the bits 0x002 up to 0x080 in the order listed here.
constexpr uint32_t kRGB565 = 197;
constexpr uint32_t kXRGB = 5120;
constexpr uint32_t kType6144 = 6144;
constexpr uint32_t kARGB = 7168;
constexpr uint32_t kType8192 = 8192;
constexpr uint32_t kPre = 9216;
constexpr uint32_t kType10240 = 10240;
constexpr uint32_t kType5C00 = 0x5C00;

// A surface with its own pixel memory (word-aligned), rows `stride` bytes apart.
struct Surface {
  // bm.data points into this vector, so code that copies a Surface or assigns new words must set
  // bm.data again, as Pair does for its reference surface.
  std::vector<uint32_t> words;
  BitMap bm{};

  Surface(uint32_t type, uint16_t wide, uint16_t high, uint32_t stride = 0) {
    const uint32_t bpp = rasterTypeBytesPerPixel(type);
    if (stride == 0) stride = wide * bpp;
    // Rounds the byte size up to whole words and adds one spare: a 3x1 RGB565 surface has 6 bytes,
    // so (6 + 3) / 4 + 1 gives 3 words. The spare keeps the vector non-empty for a zero-sized
    // surface, and tests that compare words rather than snapshots also notice a write just past
    // the last row.
    words.assign((static_cast<size_t>(stride) * high + 3) / 4 + 1, 0);
    bm = BitMap{type, wide, high, words.data(), stride};
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  size_t size() const { return static_cast<size_t>(bm.stride) * bm.high; }
  // Deterministic, distinct contents.
  void pattern(uint32_t seed) {
    // Start value of a xorshift generator. The added 1 makes seed 0 start from 1, because a zero
    // state would stay zero through the shifts and leave a blank surface.
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t& w : words) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
  }
  // Copies stride times height bytes, so row padding is included but the spare word at the end is
  // not.
  std::vector<uint8_t> snapshot() { return std::vector<uint8_t>(bytes(), bytes() + size()); }
};

// Fields not set here stay zero, so a request built from this does not demand hardware. Tests that
// need forceHW, async or a cacheable source set them on the returned value.
RasterFwOpts options(uint32_t rot = 0, uint32_t vFlip = 0) {
  RasterFwOpts o{};
  o.rot = rot;
  o.vFlip = vFlip;
  o.reserved0 = o.reserved1 = 1;
  return o;
}

BlendOpts blendOptions(uint32_t srcMode, uint32_t alpha, uint32_t dstMode) {
  return BlendOpts{srcMode, alpha, dstMode, 0};
}

// Safe to call before each test, since init gives out the same handle every time
// (InitHandsOutOneHandle). The check does not stop the caller, so after a failed init the handle
// returned is 0.
RfwHandle frameworkHandle() {
  RfwHandle handle = 0;
  RasterFwCapabilities caps{};
  EXPECT_EQ(ZelRasterFwInit(&handle, &caps, 1), 1);
  return handle;
}

// Shared set-up for the framework tests. The operation tables, the log level and the kd threshold
// belong to the process rather than to a test, so they are put into a known state before each test
// and restored after it.
class RasterFwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogLevel(3);
    _kdLogLevel.store(0);
    handle_ = frameworkHandle();
    rasterFwInstallOps(gRasterCopyOps, gRasterBlendOps, gRasterFillOps);
    // Cleared last, so the lines that init and the table installation may log do not reach tests
    // that compare the whole log.
    log_.clear();
  }
  void TearDown() override {
    // Several tests install record arrays that live on their own stack. Those are gone by the time
    // this runs, so the built-in tables must be put back before anything walks the buckets again.
    rasterFwInstallOps(gRasterCopyOps, gRasterBlendOps, gRasterFillOps);
    _kdLogLevel.store(0);
    setLogLevel(0);
  }
  std::vector<std::string> texts() const { return log_.texts(); }
  bool logged(const std::string& text) const { return log_.contains(text); }
  // The first line with exactly this text decides: if it was logged at another level the answer is
  // false, even when a later copy has the right level.
  bool loggedAt(uint32_t level, const std::string& text) const {
    for (const LogLine& l : log_.lines())
      if (l.text == text) return l.level == level;
    return false;
  }

  qjtest::LogCapture log_;
  RfwHandle handle_ = 0;
};

// ---- Types and hashes

TEST_F(RasterFwTest, TypeTable) {
  struct Case {
    uint32_t type, bit, bpp;
    int32_t fillGroup;
  };
  // A type can have a pixel size without a format bit: 69, 1024, 4096 and 0x5400 have bit 0, so no
  // record's type mask can select them. A fill group of -1 means the type cannot be filled, as
  // with 0x5C00, and 12345 stands for an unknown type, which has size 0.
  const Case cases[] = {
      {197, 0x001, 2, 0},     {5120, 0x002, 4, 2}, {6144, 0x004, 4, 2},  {7168, 0x008, 4, 2},
      {8192, 0x010, 4, 2},    {9216, 0x020, 4, 2}, {10240, 0x040, 4, 2}, {0x5C00, 0x080, 4, -1},
      {0x6000, 0x100, 4, -1}, {69, 0, 1, 0},       {1024, 0, 2, 0},      {4096, 0, 3, 1},
      {0x5400, 0, 3, 1},      {12345, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(rasterTypeToFormatBit(c.type), c.bit);
    EXPECT_EQ(rasterTypeBytesPerPixel(c.type), c.bpp);
    EXPECT_EQ(rasterTypeFillGroup(c.type), c.fillGroup);
  }
}

TEST_F(RasterFwTest, CopyAndBlendHashes) {
  struct Case {
    uint32_t rot;
    uint16_t sw, sh, dw, dh;
    bool formatsDiffer;
    int32_t hash;
  };
  // The hash is a sum: 1 when the formats differ, 2 when the destination is not the expected size,
  // 4 when there is a rotation. Codes 1 and 3 expect the sides swapped, so 4x3 to 3x4 with rot 1
  // gives 4, but 4x3 to 4x3 gives 4 + 2 = 6. Code 2 keeps the sides, so 4x3 to 3x4 with differing
  // formats gives 4 + 2 + 1 = 7. Codes above 3 give -1.
  const Case cases[] = {
      {0, 4, 3, 4, 3, false, 0}, {0, 4, 3, 4, 3, true, 1},   {0, 4, 3, 5, 3, false, 2},
      {0, 4, 3, 4, 2, true, 3},  {1, 4, 3, 3, 4, false, 4},  {3, 4, 3, 3, 4, true, 5},
      {1, 4, 3, 4, 3, false, 6}, {3, 4, 4, 4, 4, true, 5},   {2, 4, 3, 4, 3, false, 4},
      {2, 4, 3, 3, 4, true, 7},  {4, 4, 3, 4, 3, false, -1}, {0xFFFFFFFF, 1, 1, 1, 1, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "rot " << c.rot << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    // The surfaces have no pixel memory: the hash may use sizes, rotation and format bits, but
    // must not read through data.
    BitMap s{kRGB565, c.sw, c.sh, nullptr, 64};
    BitMap d{kRGB565, c.dw, c.dh, nullptr, 64};
    RasterFwOpts o = options(c.rot);
    const uint32_t dstBit = c.formatsDiffer ? 0x002 : 0x001;
    EXPECT_EQ(rasterFwCopyHash(&s, &d, &o, 0x001, dstBit), c.hash);
    // A blend adds 8 times its source mode for modes 1 to 3, so mode 3 on copy hash 1 gives 0x19.
    // Modes 0 and 4 add nothing and land in buckets 0 to 7, which hold no blends. An invalid
    // rotation stays -1 and must not become a valid index by adding the mode.
    const int32_t modePart[] = {0, 8, 0x10, 0x18, 0};
    for (uint32_t mode = 0; mode <= 4; ++mode) {
      BlendOpts b = blendOptions(mode, 255, 0);
      EXPECT_EQ(rasterFwBlendHash(&s, &d, &b, &o, 0x001, dstBit),
                c.hash < 0 ? -1 : c.hash + modePart[mode]);
    }
  }
}

TEST_F(RasterFwTest, FillHashes) {
  const struct {
    uint32_t type;
    // The fill hash is the type's fill group plus 4 times the source mode for modes 1 to 3. Type
    // 5120 in mode 2 gives 2 + 8 = 10, the bucket 0x0A that holds FillBlendGlbXRGB8888. Other
    // modes add nothing, and a type without a group gives -1 in each mode.
    int32_t base;
  } types[] = {{197, 0},  {69, 0},    {1024, 0},    {4096, 1},   {0x5400, 1},
               {5120, 2}, {10240, 2}, {0x5C00, -1}, {0x6000, -1}};
  for (const auto& t : types) {
    for (uint32_t mode = 0; mode <= 5; ++mode) {
      SCOPED_TRACE(testing::Message() << "type " << t.type << " mode " << mode);
      BlendOpts b = blendOptions(mode, 0, 0);
      const int32_t modePart = mode >= 1 && mode <= 3 ? static_cast<int32_t>(mode) * 4 : 0;
      EXPECT_EQ(rasterFwFillHash(t.type, &b), t.base < 0 ? -1 : t.base + modePart);
    }
  }
}

// ---- Buckets

template <typename Op>
std::vector<std::string> chain(const Op* head) {
  // Follows the next links that installing the tables sets up, so the names come out in the order
  // in which a request tries the records.
  std::vector<std::string> names;
  for (const Op* op = head; op != nullptr; op = op->next) names.push_back(op->name);
  return names;
}

TEST_F(RasterFwTest, BucketsKeepArrayOrder) {
  using Names = std::vector<std::string>;
  // The order inside a bucket decides which record runs, since the first match wins: an XRGB to
  // ARGB copy must reach 32bppCopy_Cast before the conversions behind it. Buckets 6 and 7 are
  // rotations into a destination of the wrong size and stay empty, so such requests find nothing.
  const Names copy[RASTER_COPY_BUCKETS] = {
      {"16bppCopy", "32bppCopy"},
      {"32bppCopy_Cast", "RGB565toARGB8888", "ARGB8888toRGB565", "ARGB8888PretoARGB8888",
       "XRGB8888toARGB8888"},
      {"StretchARGB8888", "StretchRGB565"},
      {"StretchARGB8888_cast"},
      {"RotateARGB8888", "RotateRGB565"},
      {"RotateARGB8888_Cast"},
      {},
      {},
  };
  for (uint32_t h = 0; h < RASTER_COPY_BUCKETS; ++h)
    EXPECT_EQ(chain(rasterFwCopyBucket(h)), copy[h]) << "copy bucket " << h;

  Names blend[RASTER_BLEND_BUCKETS];
  // Bucket numbers follow from the hash: 0x08 is mode 1 with equal formats, 0x09 the same with
  // differing formats, 0x0C mode 1 with a rotation (8 + 4), 0x10 mode 2 and 0x18 mode 3. Buckets
  // not named here must be empty.
  blend[0x08] = {"BlendARGB8888", "BlendARGB8888Pre"};
  blend[0x09] = {"BlendARGBPMA2XRGB", "BlendARGBPMA2ARGB"};
  blend[0x0C] = {"BlendRotateARGBPMA"};
  blend[0x10] = {"BlendGlobalOnlyARGB8888", "BlendGlobalOnlyARGB8888Pre", "BlendGlobalOnlyRGB565"};
  blend[0x11] = {"BlendGlobalOnlyX2ARGB8888"};
  blend[0x18] = {"BlendGlobalARGB8888", "BlendGlobalARGB8888Pre"};
  blend[0x19] = {"BlendGblARGBPMA2XRGB", "BlendGblARGBPMA2ARGB"};
  for (uint32_t h = 0; h < RASTER_BLEND_BUCKETS; ++h)
    EXPECT_EQ(chain(rasterFwBlendBucket(h)), blend[h]) << "blend bucket " << h;

  Names fill[RASTER_FILL_BUCKETS];
  fill[0] = {"Fill16"};
  fill[2] = {"Fill32"};
  fill[0x0A] = {"FillBlendGlbXRGB8888"};
  for (uint32_t h = 0; h < RASTER_FILL_BUCKETS; ++h)
    EXPECT_EQ(chain(rasterFwFillBucket(h)), fill[h]) << "fill bucket " << h;

  // An index one past the end must give null rather than read beyond the bucket array.
  EXPECT_EQ(rasterFwCopyBucket(RASTER_COPY_BUCKETS), nullptr);
}

TEST_F(RasterFwTest, BuiltInRecordsHaveVectorButNoHardwareImplementations) {
  // A record with an empty name ends each table. Without that last record this loop, and others
  // like it, would run off the array.
  for (const RasterCopyOp* op = gRasterCopyOps; op->name[0] != '\0'; ++op) {
    const std::string name = op->name;
    EXPECT_EQ(op->HW_OP, nullptr) << name;
    ASSERT_NE(op->VEC_OP, nullptr) << name;
    EXPECT_NE(op->C_OP, nullptr) << name;
    EXPECT_EQ(op->hwPreference, name == "RotateARGB8888_Cast" ? -1 : 0);
    // Plain vector copies run over overlap but not flipped; stretches neither; rotations flip.
    const bool plain = name.find("Copy") != std::string::npos;
    const bool stretch = name.find("Stretch") == 0, rotate = name.find("Rotate") == 0;
    EXPECT_EQ(op->VEC_OP->overlapOK, plain ? 1u : stretch || rotate ? 0u : 1u) << name;
    EXPECT_EQ(op->VEC_OP->vflipOK, plain || stretch ? 0u : 1u) << name;
  }
  for (const RasterBlendOp* op = gRasterBlendOps; op->name[0] != '\0'; ++op) {
    const std::string name = op->name;
    // These two records have no vector implementation. BlendRotateARGBPMA has no scalar one
    // either, so a request can match it and still end with no support, which BlendRecordChoice
    // checks.
    const bool scalarOnly = name == "BlendGblARGBPMA2ARGB" || name == "BlendRotateARGBPMA";
    EXPECT_EQ(op->VEC_OP == nullptr, scalarOnly) << name;
    if (op->VEC_OP != nullptr) {
      EXPECT_EQ(op->VEC_OP->overlapOK, 1u) << name;
      EXPECT_EQ(op->VEC_OP->vflipOK, 1u) << name;
    }
    EXPECT_EQ(op->C_OP == nullptr, name == "BlendRotateARGBPMA") << name;
  }
  for (const RasterFillOp* op = gRasterFillOps; op->name[0] != '\0'; ++op) {
    EXPECT_NE(op->VEC_OP, nullptr) << op->name;
    EXPECT_NE(op->C_OP, nullptr) << op->name;
  }
}

TEST_F(RasterFwTest, RequestsFindNothingWithEmptyTables) {
  // Null tables leave the buckets empty. The requests below are otherwise valid, so they pass the
  // argument checks and it is the walk that reports no match, not a refusal.
  rasterFwInstallOps(nullptr, nullptr, nullptr);
  Surface s(kRGB565, 2, 2), d(kRGB565, 2, 2);
  RasterFwOpts o = options();
  BlendOpts b = blendOptions(2, 128, 0);
  EXPECT_EQ(ZelRasterFwCopy(handle_, &s.bm, &d.bm, &o), RASTER_FW_NO_MATCH);
  EXPECT_EQ(ZelRasterFwBlend(handle_, &s.bm, &d.bm, &b, &o), RASTER_FW_NO_MATCH);
  BlendOpts none = blendOptions(0, 0, 0);
  EXPECT_EQ(ZelRasterFwFill(handle_, &d.bm, 0, &none, &o), RASTER_FW_NO_MATCH);
  EXPECT_TRUE(logged("Didn't match the requested fill op against any in the database"));
}

// ---- Choosers over recording implementations

std::vector<std::string> gRan;
// Status that the recording implementations return. Setting it to an error shows whether a request
// hands the implementation's own status back to its caller.
int32_t gImplStatus = 0;

// Each tag makes a separate function, so the letter added to gRan tells which pointer was called.
// The pixels are not touched, so the tests below can judge the choice alone.
template <char kTag>
int32_t recordCopy(RfwHandle, const BitMap*, const BitMap*, const RasterFwOpts*) {
  gRan.push_back(std::string(1, kTag));
  return gImplStatus;
}
template <char kTag>
int32_t recordBlend(RfwHandle, const BitMap*, const BitMap*, const BlendOpts*,
                    const RasterFwOpts*) {
  gRan.push_back(std::string(1, kTag));
  return gImplStatus;
}
template <char kTag>
int32_t recordFill(RfwHandle, const BitMap*, uint32_t, const BlendOpts*, const RasterFwOpts*) {
  gRan.push_back(std::string(1, kTag));
  return gImplStatus;
}

// Capability of a recording implementation in a case: absent, or [overlapOK, vflipOK].
struct Caps {
  bool present;
  uint32_t overlapOK, vflipOK;
};
constexpr Caps kAbsent{false, 0, 0};
constexpr Caps kAll{true, 1, 1};
constexpr Caps kNoFlip{true, 1, 0};
constexpr Caps kNoOverlap{true, 0, 1};

// One chooser situation: what the vector (v) and scalar (c) implementations can do, whether the
// request flips or overlaps, and what must follow. The expected lines are the complete log with
// levels, so an additional line fails the case too.
struct ChooserCase {
  const char* what;
  Caps v, c;
  uint32_t vFlip, overlap;
  const char* ran;  // "V", "C" or ""
  int32_t status;
  std::vector<LogLine> lines;
};

class ChooserTest : public RasterFwTest {
 protected:
  void SetUp() override {
    // The base set-up must run first: it installs the tables and takes the handle that the
    // choosers are given.
    RasterFwTest::SetUp();
    gRan.clear();
    gImplStatus = 0;
  }
};

TEST_F(ChooserTest, Copy) {
  const char* kCompare = "Comparing copyOp->VEC_OP against copyOp->C_OP ";
  // The copy chooser takes the vector implementation when it allows both the flip and the overlap
  // asked for, else the scalar one under the same test, else returns 2. When both exist and
  // neither is capable, the comparison line is the only one logged. A refusal with at most one
  // implementation present logs at level 0.
  const std::vector<ChooserCase> cases = {
      {"both, vector capable",
       kAll,
       kAll,
       1,
       1,
       "V",
       0,
       {{3, kCompare},
        {3, "Decided that VEC_OP is capable, and superior, calling copyOp->VEC_OP->op"}}},
      {"both, vector cannot flip",
       kNoFlip,
       kAll,
       1,
       0,
       "C",
       0,
       {{3, kCompare},
        {3,
         "VEC_OP is either not capable or not superior, and we've decided that C_OP is "
         "capable.  Calling copyOp->C_OP->op"}}},
      {"both, neither runs over overlap", kNoOverlap, kNoOverlap, 0, 1, "", 2, {{3, kCompare}}},
      {"vector only, flip refused",
       kNoFlip,
       kAbsent,
       1,
       0,
       "",
       2,
       {{0, "Unsupported vflip in VEC op"}}},
      {"vector only",
       kNoFlip,
       kAbsent,
       0,
       0,
       "V",
       0,
       {{3, "vFlip check pass.  Calling copyOp->VEC_OP->op"}}},
      {"scalar only",
       kAbsent,
       kNoOverlap,
       1,
       0,
       "C",
       0,
       {{3, "copyOp->C_OP appears to be both present and capable, calling copyOp->C_OP->op"}}},
      {"scalar only, overlap refused",
       kAbsent,
       kNoOverlap,
       0,
       1,
       "",
       2,
       {{0, "No software support for raster op"}}},
      {"nothing", kAbsent, kAbsent, 0, 0, "", 2, {{0, "No software support for raster op"}}},
  };
  Surface s(kRGB565, 2, 2), d(kRGB565, 2, 2);
  for (const ChooserCase& k : cases) {
    SCOPED_TRACE(k.what);
    RasterCopyImpl v{&recordCopy<'V'>, nullptr, k.v.overlapOK, k.v.vflipOK};
    RasterCopyImpl c{&recordCopy<'C'>, nullptr, k.c.overlapOK, k.c.vflipOK};
    // The chooser is called directly, so the bucket walk and its type masks play no part here. An
    // absent implementation is a null pointer in the record, not one with its flags cleared.
    RasterCopyOp op{
        "op", 0, 1, 1, nullptr, k.v.present ? &v : nullptr, k.c.present ? &c : nullptr, 0, nullptr};
    RasterFwOpts o = options(0, k.vFlip);
    gRan.clear();
    log_.clear();
    EXPECT_EQ(copySWChooser(handle_, &s.bm, &d.bm, &o, k.overlap, &op), k.status);
    // An empty expectation becomes an empty list. Comparing whole lists also fails a chooser that
    // tries the vector implementation and then runs the scalar one as well.
    EXPECT_EQ(gRan, k.ran[0] ? std::vector<std::string>{k.ran} : std::vector<std::string>{});
    EXPECT_EQ(log_.lines(), k.lines);
  }
}

TEST_F(ChooserTest, Blend) {
  const char* kCompare = "Comparing blendOp->VEC_OP against blendOp->C_OP ";
  // The preference is the same as for copies, but the reporting differs: a refused flip is logged
  // at level 3, and when both implementations exist and neither flips, the scalar one's refusal
  // line follows the comparison line. Only a record with nothing in it logs at level 0 here.
  const std::vector<ChooserCase> cases = {
      {"both, vector capable",
       kAll,
       kAll,
       1,
       1,
       "V",
       0,
       {{3, kCompare},
        {3,
         "VEC_OP is desirable and capable of performing the requested operations, calling "
         "blendOp->VEC_OP->op"}}},
      {"both, vector cannot run over overlap",
       kNoOverlap,
       kAll,
       0,
       1,
       "C",
       0,
       {{3, kCompare},
        {3,
         "VEC_OP was either not desirable or capable of performing the requested operations.  "
         "C_OP is capable, calling blendOp->C_OP->op"}}},
      {"both, neither flips",
       kNoFlip,
       kNoFlip,
       1,
       0,
       "",
       2,
       {{3, kCompare}, {3, "Unsupported vflip in C op"}}},
      {"vector only",
       kAll,
       kAbsent,
       1,
       1,
       "V",
       0,
       {{3, "VEC_OP can perform the requested operation, calling blendOp->VEC_OP->op"}}},
      {"vector only, flip refused",
       kNoFlip,
       kAbsent,
       1,
       0,
       "",
       2,
       {{3, "Unsupported vflip in VEC op"}}},
      {"scalar only",
       kAbsent,
       kAll,
       1,
       1,
       "C",
       0,
       {{3,
         "blendOp->C_OP is present, and capable of performing the requested operations.  "
         "Calling blendOp->C_OP->op"}}},
      {"scalar only, flip refused",
       kAbsent,
       kNoFlip,
       1,
       0,
       "",
       2,
       {{3, "Unsupported vflip in C op"}}},
      {"nothing", kAbsent, kAbsent, 0, 0, "", 2, {{0, "No software support for operation"}}},
  };
  Surface s(kARGB, 2, 2), d(kARGB, 2, 2);
  BlendOpts b = blendOptions(1, 255, 1);
  for (const ChooserCase& k : cases) {
    SCOPED_TRACE(k.what);
    RasterBlendImpl v{&recordBlend<'V'>, nullptr, k.v.overlapOK, k.v.vflipOK};
    RasterBlendImpl c{&recordBlend<'C'>, nullptr, k.c.overlapOK, k.c.vflipOK};
    RasterBlendOp op{
        "op", 8,      8, 8, 1, nullptr, k.v.present ? &v : nullptr, k.c.present ? &c : nullptr,
        0,    nullptr};
    RasterFwOpts o = options(0, k.vFlip);
    gRan.clear();
    log_.clear();
    EXPECT_EQ(blendSWChooser(handle_, &s.bm, &d.bm, &b, &o, k.overlap, &op), k.status);
    EXPECT_EQ(gRan, k.ran[0] ? std::vector<std::string>{k.ran} : std::vector<std::string>{});
    EXPECT_EQ(log_.lines(), k.lines);
  }
}

TEST_F(ChooserTest, Fill) {
  // The vector implementation wins whenever it is present, and status 2 is left for a record that
  // has neither.
  const std::vector<ChooserCase> cases = {
      {"both",
       kAll,
       kAll,
       0,
       0,
       "V",
       0,
       {{3, "Comparing fillOp->VEC_OP against fillOp->C_OP "}, {3, "Chose fillOp->VEC_OP"}}},
      {"vector only",
       kAll,
       kAbsent,
       0,
       0,
       "V",
       0,
       {{3, "No fillOp->C_OP available, defaulting to fillOp->VEC_OP"}}},
      {"scalar only",
       kAbsent,
       kAll,
       0,
       0,
       "C",
       0,
       {{3, "fillOp->C_OP available and is the only remaining option, selecting"}}},
      {"nothing", kAbsent, kAbsent, 0, 0, "", 2, {{3, "No software support for operation"}}},
  };
  Surface d(kXRGB, 2, 2);
  BlendOpts b = blendOptions(0, 0, 0);
  for (const ChooserCase& k : cases) {
    SCOPED_TRACE(k.what);
    RasterFillImpl v{&recordFill<'V'>, nullptr};
    RasterFillImpl c{&recordFill<'C'>, nullptr};
    RasterFillOp op{
        "op", 2, 2, 0, nullptr, k.v.present ? &v : nullptr, k.c.present ? &c : nullptr, 0, nullptr};
    RasterFwOpts o = options(0, 1);  // fills have no flip or overlap constraint
    gRan.clear();
    log_.clear();
    EXPECT_EQ(fillSwChooser(handle_, &d.bm, 0, &b, &o, &op), k.status);
    EXPECT_EQ(gRan, k.ran[0] ? std::vector<std::string>{k.ran} : std::vector<std::string>{});
    EXPECT_EQ(log_.lines(), k.lines);
  }
}

// The request walks its bucket in order, logs each record, takes the first whose masks (and
// destination mode) match, and hands back what the implementation returned.
TEST_F(ChooserTest, CopyWalkTakesFirstMatchAndPassesStatusThrough) {
  RasterCopyImpl a{&recordCopy<'A'>, nullptr, 1, 1};
  RasterCopyImpl b{&recordCopy<'B'>, nullptr, 1, 1};
  // The request hashes to 0 with format bit 0x001 on both sides. First fails on its masks, Second
  // matches, and Third would match as well but must not even be checked.
  RasterCopyOp ops[] = {
      {"First", 0, 0x002, 0x002, nullptr, nullptr, &a, 0, nullptr},
      {"Second", 0, 0x001, 0x001, nullptr, nullptr, &b, 0, nullptr},
      {"Third", 0, 0x001, 0x001, nullptr, nullptr, &a, 0, nullptr},
      {"", 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
  };
  rasterFwInstallOps(ops, nullptr, nullptr);
  Surface s(kRGB565, 3, 2), d(kRGB565, 3, 2);
  RasterFwOpts o = options();
  // Second's refusal has to come back as the result. The walk must not take it as a reason to go
  // on to Third, whose letter A would then show up in gRan.
  gImplStatus = RASTER_FW_BAD_ARGS;  // a refusing implementation
  log_.clear();
  EXPECT_EQ(ZelRasterFwCopy(handle_, &s.bm, &d.bm, &o), RASTER_FW_BAD_ARGS);
  EXPECT_EQ(gRan, std::vector<std::string>{"B"});
  // The match line shows the record's own masks and appears for each record checked, whether it
  // fits or not. Only the line after it tells that a record was taken.
  const std::vector<std::string> expected = {
      "Final copy hash 0",
      "Checking entry First",
      " match srcType 2 dstType 2",
      "Checking entry Second",
      " match srcType 1 dstType 1",
      "Matching entry found: Second",
      "copyOp->C_OP appears to be both present and capable, calling copyOp->C_OP->op",
  };
  EXPECT_EQ(texts(), expected);
}

TEST_F(ChooserTest, BlendAndFillWalksRequireTheDestinationMode) {
  RasterBlendImpl bi{&recordBlend<'B'>, nullptr, 1, 1};
  // Both records have hash 0x10 (mode 2, equal formats) and the same masks, so the destination
  // mode alone separates them. The request has dstMode 0 and must pass over ModeOne although it
  // comes first.
  RasterBlendOp blends[] = {
      {"ModeOne", 0x10, 0x008, 0x008, 1, nullptr, nullptr, &bi, 0, nullptr},
      {"ModeZero", 0x10, 0x008, 0x008, 0, nullptr, nullptr, &bi, 0, nullptr},
      {"", 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
  };
  RasterFillImpl fi{&recordFill<'F'>, nullptr};
  // Hash 2 is the fill group of kARGB with source mode 0. As with the blends, the record with
  // destination mode 1 stands first and has to be skipped.
  RasterFillOp fills[] = {
      {"FillModeOne", 2, 0x008, 1, nullptr, nullptr, &fi, 0, nullptr},
      {"FillModeZero", 2, 0x008, 0, nullptr, nullptr, &fi, 0, nullptr},
      {"", 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
  };
  rasterFwInstallOps(nullptr, blends, fills);
  Surface s(kARGB, 2, 2), d(kARGB, 2, 2);
  RasterFwOpts o = options();
  BlendOpts b = blendOptions(2, 100, 0);
  EXPECT_EQ(ZelRasterFwBlend(handle_, &s.bm, &d.bm, &b, &o), 0);
  const std::vector<std::string> blendLines = {
      "Final blend hash 10",
      "Checking ModeOne",
      " match srcType 8 dstType 8",
      "Checking ModeZero",
      " match srcType 8 dstType 8",
      "It's a match!",
      "blendOp->C_OP is present, and capable of performing the requested operations.  Calling "
      "blendOp->C_OP->op",
  };
  EXPECT_EQ(texts(), blendLines);
  log_.clear();
  BlendOpts none = blendOptions(0, 0, 0);
  EXPECT_EQ(ZelRasterFwFill(handle_, &d.bm, 7, &none, &o), 0);
  const std::vector<std::string> fillLines = {
      "Final hash 2",
      "Checking FillModeOne",
      "Checking FillModeZero",
      "It's a match!",
      "fillOp->C_OP available and is the only remaining option, selecting",
  };
  EXPECT_EQ(texts(), fillLines);
  EXPECT_EQ(gRan, (std::vector<std::string>{"B", "F"}));
}

// Equal starts count as overlap for the choice, although checkBufferOverlap itself says 0.
TEST_F(ChooserTest, EqualStartsCountAsOverlap) {
  RasterCopyImpl c{&recordCopy<'C'>, nullptr, 0, 1};
  RasterCopyOp ops[] = {
      {"NoOverlap", 0, 0x001, 0x001, nullptr, nullptr, &c, 0, nullptr},
      {"", 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
  };
  rasterFwInstallOps(ops, nullptr, nullptr);
  Surface s(kRGB565, 4, 4);
  BitMap same = s.bm;
  // The address test gives 0 for equal starts, so the request has to compare the start addresses
  // itself. Without that, an implementation with overlapOK 0 would be run in place, with source
  // and destination the same memory.
  EXPECT_EQ(checkBufferOverlap(&s.bm, 2, &same, 2), 0u);
  RasterFwOpts o = options();
  EXPECT_EQ(ZelRasterFwCopy(handle_, &s.bm, &same, &o), RASTER_FW_NO_MATCH);
  EXPECT_TRUE(gRan.empty());
  EXPECT_TRUE(loggedAt(0, "No software support for raster op"));
}

// ---- Overlap test

TEST_F(RasterFwTest, CheckBufferOverlap) {
  // One 64-byte buffer; surfaces of 2x2 16-bit pixels with an 8-byte stride, so a surface's
  // last pixel sits 10 bytes after its start.
  uint8_t buffer[64] = {};
  struct Case {
    int srcOffset, dstOffset;
    uint32_t result;
    const char* line;
  };
  // A start that falls on the other surface's last pixel still counts as overlap, so 0 and 10 give
  // 1, while 12 is already past it and gives 0. The log line names the surface that starts first.
  // Equal starts give 0 without a line.
  const Case cases[] = {
      {0, 10, 1, "Potential overlap, src before dst"},
      {0, 12, 0, nullptr},
      {10, 0, 1, "Potential overlap, dst before src"},
      {12, 0, 0, nullptr},
      {6, 6, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcOffset << " -> " << c.dstOffset);
    BitMap s{kRGB565, 2, 2, buffer + c.srcOffset, 8};
    BitMap d{kRGB565, 2, 2, buffer + c.dstOffset, 8};
    log_.clear();
    EXPECT_EQ(checkBufferOverlap(&s, 2, &d, 2), c.result);
    if (c.line != nullptr) {
      EXPECT_EQ(texts(), std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(texts().empty());
    }
  }
}

// ---- Init and handles

TEST_F(RasterFwTest, InitHandsOutOneHandle) {
  RfwHandle first = 0, second = 0;
  // The words are preset to 7 to show that init writes each of them and does not merely leave a 1
  // in place.
  RasterFwCapabilities caps{{7, 7, 7}};
  EXPECT_EQ(ZelRasterFwInit(&first, &caps, 1), 1);
  EXPECT_EQ(caps.word[0], 1u);
  EXPECT_EQ(caps.word[1], 1u);
  EXPECT_EQ(caps.word[2], 1u);
  // 5 is accepted just as 1 is, while the next test shows that 0 is refused.
  EXPECT_EQ(ZelRasterFwInit(&second, &caps, 5), 1);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(loggedAt(3, "ZelRasterFwInit: called from DUD"));

  // The handle is the address of the framework's record, which is why it can be cast back here.
  // The record's self field keeps only the low 32 bits of that address.
  const auto* obj = reinterpret_cast<const RfwObj*>(first);
  EXPECT_EQ(obj->magic, 0x1569u);
  EXPECT_EQ(obj->self, static_cast<uint32_t>(first));
  EXPECT_EQ(obj->owner, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(obj->hardwareEnabled, 0u);
  EXPECT_EQ(obj->surfaceCount, 0u);
  EXPECT_EQ(obj->surfaceList, 0u);
  EXPECT_EQ(obj->checksum, rasterFwObjChecksum(obj));
  EXPECT_EQ(validateRfwHandle(first), 1);
  EXPECT_EQ(rfwStatusFromHandle(first), 0);
  EXPECT_EQ(isRfwHandleInvalid(first), 0);
}

TEST_F(RasterFwTest, InitRefusesNullArguments) {
  EXPECT_EQ(ZelRasterFwInit(nullptr, nullptr, 1), 0);
  EXPECT_TRUE(loggedAt(3, "Passed in null handle pointer to ZelRasterFwInit"));
  RasterFwCapabilities caps{};
  const struct {
    RasterFwCapabilities* caps;
    uint32_t flag;
  } cases[] = {{nullptr, 1}, {&caps, 0}};
  for (const auto& c : cases) {
    // A value other than 0, to show that a refused init clears the caller's handle instead of
    // leaving an old value that might be taken for a valid one.
    RfwHandle handle = 99;
    log_.clear();
    EXPECT_EQ(ZelRasterFwInit(&handle, c.caps, c.flag), 0);
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(loggedAt(3, "Passed in null pointers to ZelRasterFwInit"));
  }
}

std::string hex(uintptr_t v) {
  // Lower-case hex without prefix or padding, the form in which the framework's log lines print
  // addresses and handles.
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIxPTR, v);
  return text;
}

TEST_F(RasterFwTest, HandleChecksRefuseForeignValues) {
  EXPECT_EQ(validateRfwHandle(0), 0);
  EXPECT_TRUE(loggedAt(0, "Rfw Handle argument is NULL"));
  EXPECT_EQ(rfwStatusFromHandle(0), RASTER_FW_BAD_ARGS);
  EXPECT_EQ(isRfwHandleInvalid(0), 1);
  // Only one handle is ever issued, so the range is exactly that handle.
  for (RfwHandle wrong : {handle_ - 4, handle_ + 4}) {
    log_.clear();
    EXPECT_EQ(validateRfwHandle(wrong), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"Rfw Handle " + hex(wrong) +
                                                " is outside of potential handle range [" +
                                                hex(handle_) + ", " + hex(handle_) + "]"});
  }
}

TEST_F(RasterFwTest, HandleCorruptionOfAnyByteIsCaught) {
  // This writes into the live record that the whole process shares. Each flip is undone by the
  // same XOR before the next one, and a byte left changed would make the handle invalid for the
  // tests that follow.
  auto* bytes = reinterpret_cast<uint8_t*>(handle_);
  const std::string magicLine =
      "Rfw Handle (" + hex(handle_) + ") is not an RFW_OBJ or has been corrupted";
  const std::string sumLine = "Rfw Handle " + hex(handle_) +
                              ": RFW_OBJ has changed outside of raster framework. Mem corruption?";
  for (size_t i = 0; i < sizeof(RfwObj); ++i) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << int(flip));
      bytes[i] ^= flip;
      log_.clear();
      EXPECT_EQ(validateRfwHandle(handle_), 0);
      EXPECT_EQ(isRfwHandleInvalid(handle_), 1);
      EXPECT_EQ(rfwStatusFromHandle(handle_), RASTER_FW_BAD_ARGS);
      // Only the first line is compared, the one from validateRfwHandle, since the two calls after
      // it may log too. Bytes 0 to 3 hold the magic number, which is tested first. A change in a
      // later byte, the stored checksum included, passes that test and is caught by the checksum.
      EXPECT_EQ(log_.lines()[0], (LogLine{0, i < 4 ? magicLine : sumLine}));
      bytes[i] ^= flip;
    }
  }
  EXPECT_EQ(validateRfwHandle(handle_), 1);
}

TEST_F(RasterFwTest, DumpWithNoActiveHandles) {
  dumpRasterFwState();
  // SetUp has already taken a handle, yet the dump is expected to show 0 active ones, so this
  // count does not follow calls to init.
  const std::vector<std::string> expected = {"-------- Raster Fw State ---------",
                                             " 0 active handles",
                                             "----------------------------------"};
  EXPECT_EQ(texts(), expected);
}

// ---- Request checks

TEST_F(RasterFwTest, CopyAndBlendArgumentChecks) {
  Surface s(kRGB565, 4, 2), d(kRGB565, 4, 2);
  d.pattern(3);
  const std::vector<uint8_t> before = d.snapshot();
  struct Case {
    const char* what;
    BitMap src, dst;
    RasterFwOpts opts;
    int32_t status;
    const char* copyLine;
    const char* blendLine;
    uint32_t level;
  };
  BitMap narrow = s.bm;
  // One byte less than 4 pixels of 2 bytes need. 7 is not a multiple of the pixel size either, but
  // the width line is the one expected.
  narrow.stride = 4 * 2 - 1;
  BitMap noData = s.bm;
  noData.data = nullptr;
  BitMap unknownType = s.bm;
  unknownType.type = 12345;
  BitMap empty = s.bm;
  empty.wide = 0;
  RasterFwOpts hw = options();
  hw.forceHW = 1;
  // Status 3 is RASTER_FW_BAD_ARGS, while an empty surface counts as success with nothing done.
  // The lines are compared as whole strings, so they must stay letter for letter what the
  // framework logs. Each case changes one thing in a request that is otherwise valid.
  const Case cases[] = {
      {"unknown type", unknownType, d.bm, options(), 3, "Unsupported surface types",
       "Unsupported surface types", 3},
      {"null data", s.bm, noData, options(), 3, "Null pointers passed into ZelRasterFwCopy",
       "Null pointers passed into ZelRasterFwBlend", 3},
      {"hardware demanded", s.bm, d.bm, hw, 3, "No HW support in DUV Raster Framework",
       "No HW support in DUV Raster Framework", 3},
      {"stride one byte short", narrow, d.bm, options(), 3,
       "Width greater than stride in ZelRasterFwCopy",
       "Width greater than stride in ZelRasterFwBlend", 0},
      {"empty source", empty, d.bm, options(), 0, "Null operation, due to bitmap size, requested",
       "Null operation, due to bitmap size, requested in ZelFasterFwBlend", 0},
      {"rotation code 4", s.bm, d.bm, options(4), 3, "Unsupported rotation 4 in ZelRasterFwCopy",
       "Unsupported rotation 4 in ZelRasterFwBlend", 0},
  };
  // Mode 2 with destination mode 0 is a blend that RGB565 surfaces do have a record for, so the
  // refusals below come from the argument checks and not from a missing record.
  BlendOpts b = blendOptions(2, 128, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    EXPECT_EQ(ZelRasterFwCopy(handle_, &c.src, &c.dst, &c.opts), c.status);
    EXPECT_TRUE(loggedAt(c.level, c.copyLine));
    log_.clear();
    EXPECT_EQ(ZelRasterFwBlend(handle_, &c.src, &c.dst, &b, &c.opts), c.status);
    EXPECT_TRUE(loggedAt(c.level, c.blendLine));
    EXPECT_EQ(d.snapshot(), before);
  }
  RasterFwOpts o = options();
  EXPECT_EQ(ZelRasterFwCopy(handle_, nullptr, &d.bm, &o), 3);
  EXPECT_EQ(ZelRasterFwCopy(handle_, &s.bm, &d.bm, nullptr), 3);
  EXPECT_TRUE(loggedAt(3, "Null pointers passed into ZelRasterFwCopy"));
  EXPECT_EQ(ZelRasterFwBlend(handle_, &s.bm, &d.bm, nullptr, &o), 3);
  EXPECT_EQ(ZelRasterFwBlend(handle_, &s.bm, nullptr, &b, &o), 3);
  EXPECT_TRUE(loggedAt(3, "Null pointers passed into ZelRasterFwBlend"));
}

TEST_F(RasterFwTest, FillArgumentChecks) {
  Surface d(kXRGB, 3, 2);
  BlendOpts none = blendOptions(0, 0, 0);
  RasterFwOpts o = options();
  RasterFwOpts hw = options();
  hw.forceHW = 1;
  struct Case {
    const char* what;
    uint32_t type;
    uint16_t wide;
    uint32_t stride;
    bool data;
    const RasterFwOpts* opts;
    int32_t status;
    const char* line;
    uint32_t level;
  };
  // Status 3 marks a bad request and status 2 a valid one that nothing can serve. 0x5C00 has no
  // fill group and stops at the hash. The types 69 and 1024 reach bucket 0 but have no format bit
  // for Fill16 to match, and 4096 and 0x5400 lead to bucket 1, which is empty.
  const Case cases[] = {
      {"unknown type", 12345, 3, 12, true, &o, 3, "Unsupported surface type", 3},
      {"null data", kXRGB, 3, 12, false, &o, 3, "Null pointers passed into ZelRasterFwFill", 3},
      {"hardware demanded", kXRGB, 3, 12, true, &hw, 3, "No HW support in DUV Raster Framework", 3},
      {"stride short", kXRGB, 3, 11, true, &o, 3, "Width greater than stride in ZelRasterFwFill",
       0},
      {"empty", kXRGB, 0, 12, true, &o, 0,
       "Null operation, due to bitmap size, requested in ZelRasterFwFill", 0},
      {"not fillable", kType5C00, 3, 12, true, &o, 2, "Colour format not supported!", 0},
      {"type 69", 69, 3, 12, true, &o, 2,
       "Didn't match the requested fill op against any in the database", 3},
      {"type 1024", 1024, 3, 12, true, &o, 2,
       "Didn't match the requested fill op against any in the database", 3},
      {"type 4096", 4096, 3, 12, true, &o, 2,
       "Didn't match the requested fill op against any in the database", 3},
      {"type 0x5400", 0x5400, 3, 12, true, &o, 2,
       "Didn't match the requested fill op against any in the database", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitMap bm{c.type, c.wide, 2, c.data ? d.words.data() : nullptr, c.stride};
    log_.clear();
    EXPECT_EQ(ZelRasterFwFill(handle_, &bm, 0x12345678, &none, c.opts), c.status);
    EXPECT_TRUE(loggedAt(c.level, c.line));
    // The surface is 3x2 pixels of 4 bytes, so these 6 words are its whole area. The fill colour
    // is not zero, so any pixel written would show.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(d.words[i], 0u);
  }
  EXPECT_EQ(ZelRasterFwFill(handle_, nullptr, 0, &none, &o), 3);
  EXPECT_EQ(ZelRasterFwFill(handle_, &d.bm, 0, nullptr, &o), 3);
  EXPECT_EQ(ZelRasterFwFill(handle_, &d.bm, 0, &none, nullptr), 3);
}

// Pixel data or a stride that is not a multiple of the pixel size is refused before any blitter
// sees it (a 32-bit blitter refuses such data, a 16-bit stride in pixels would be rounded down).
TEST_F(RasterFwTest, MisalignedSurfacesAreRefused) {
  struct Case {
    const char* what;
    uint32_t type;
    size_t offset;
    uint32_t strideExtra;
  };
  // The strides stay wide enough for a row, so the width check does not refuse the request first:
  // 3 pixels of 4 bytes plus 2 make 14, and 3 of 2 bytes plus 1 make 7. Neither is a multiple of
  // its pixel size.
  const Case cases[] = {
      {"32-bit data ending in 2", kXRGB, 2, 0},
      {"32-bit stride not a multiple of 4", kXRGB, 0, 2},
      {"16-bit data at an odd address", kRGB565, 1, 0},
      {"16-bit odd stride", kRGB565, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t bpp = rasterTypeBytesPerPixel(c.type);
    std::vector<uint8_t> src(256, 0x5A), dst(256, 0);
    BitMap s{c.type, 3, 2, src.data() + c.offset, 3 * bpp + c.strideExtra};
    BitMap d{c.type, 3, 2, dst.data() + 16, 3 * bpp};
    RasterFwOpts o = options();
    BlendOpts none = blendOptions(0, 0, 0);
    BlendOpts global = blendOptions(2, 128, 0);
    log_.clear();
    EXPECT_EQ(ZelRasterFwCopy(handle_, &s, &d, &o), RASTER_FW_BAD_ARGS);
    EXPECT_TRUE(loggedAt(0, "Surface data or stride is not a multiple of the pixel size"));
    // The misaligned surface is the destination of this fill, which is why the source buffer is
    // compared with its original 0x5A bytes at the end.
    EXPECT_EQ(ZelRasterFwFill(handle_, &s, 0x1234, &none, &o), RASTER_FW_BAD_ARGS);
    if (c.type == kRGB565) {
      EXPECT_EQ(ZelRasterFwBlend(handle_, &s, &d, &global, &o), RASTER_FW_BAD_ARGS);
    }
    EXPECT_EQ(std::vector<uint8_t>(256, 0), dst);
    EXPECT_EQ(std::vector<uint8_t>(256, 0x5A), src);
  }
}

// A rotation code outside 0..3 once hashed as a plain copy and wrote the source's size into a
// smaller destination.
TEST_F(RasterFwTest, UnknownRotationTouchesNothing) {
  Surface s(kARGB, 8, 2), d(kARGB, 2, 8);
  s.pattern(1);
  const std::vector<uint8_t> before = d.snapshot();
  // The low two bits of these codes look like valid rotations (4 and 0x80000000 like 0, 5 like 1),
  // and the last one is negative as a signed number. A check that masks the code or compares it as
  // signed would let some of them through.
  for (uint32_t rot : {4u, 5u, 0x80000000u}) {
    RasterFwOpts o = options(rot);
    EXPECT_EQ(ZelRasterFwCopy(handle_, &s.bm, &d.bm, &o), RASTER_FW_BAD_ARGS);
    BlendOpts b = blendOptions(1, 255, 1);
    EXPECT_EQ(ZelRasterFwBlend(handle_, &s.bm, &d.bm, &b, &o), RASTER_FW_BAD_ARGS);
  }
  EXPECT_EQ(d.snapshot(), before);
}

// ---- Verbose lines

TEST_F(RasterFwTest, VerboseLinesOnlyFromThresholdTwo) {
  Surface s(kARGB, 2, 1), d(kARGB, 2, 1);
  RasterFwOpts o = options();
  o.srcCacheable = 1;
  o.async = 1;
  // 7 shows that the threshold is a minimum and not one exact value. At 0 and 1 the same lines
  // must be missing.
  for (int32_t level : {0, 1, 2, 7}) {
    SCOPED_TRACE(level);
    _kdLogLevel.store(level);
    log_.clear();
    EXPECT_EQ(ZelRasterFwCopy(handle_, &s.bm, &d.bm, &o), 0);
    const bool verbose = level >= 2;
    EXPECT_EQ(logged("src Type: 8, dstType 8"), verbose);
    EXPECT_EQ(logged("Opts: srcCacheable 1, dstCacheable 0, vFlip 0, async 1, rot 0"), verbose);
    EXPECT_EQ(logged("Opts: forceHW 0, forceSW 0, hardwareEnabled? 0"), verbose);
    EXPECT_EQ(logged("srcAddr " + hex(reinterpret_cast<uintptr_t>(s.bm.data)) +
                     ", srcStride 8, srcW 2, srcH 1"),
              verbose);
    EXPECT_EQ(logged("dstAddr " + hex(reinterpret_cast<uintptr_t>(d.bm.data)) +
                     ", dstStride 8, dstW 2, dstH 1"),
              verbose);
  }
}

// Requests do not validate their handle: the verbose block reads hardwareEnabled only from the
// framework's own record, so a foreign value is never dereferenced.
TEST_F(RasterFwTest, VerboseBlockNeverReadsThroughAForeignHandle) {
  _kdLogLevel.store(2);
  Surface s(kRGB565, 2, 1), d(kRGB565, 2, 1);
  RasterFwOpts o = options();
  uint8_t notARecord = 1;
  for (RfwHandle h : {RfwHandle{0}, reinterpret_cast<RfwHandle>(&notARecord), handle_}) {
    log_.clear();
    EXPECT_EQ(ZelRasterFwCopy(h, &s.bm, &d.bm, &o), 0);
    EXPECT_TRUE(logged("Opts: forceHW 0, forceSW 0, hardwareEnabled? 0"));
  }
}

// The blend's sample line reads each surface's first pixel at its own size: a 1x1 RGB565
// surface owns two bytes only.
TEST_F(RasterFwTest, BlendSampleReadsThePixelSize) {
  _kdLogLevel.store(2);
  // The vectors hold exactly the two bytes of one pixel, low byte first, so 0x34, 0x12 must print
  // as 1234. A 4-byte read would leave the allocation, and the abcd expected below is the
  // destination as it was before the blend.
  std::vector<uint8_t> src = {0x34, 0x12};
  std::vector<uint8_t> dst = {0xCD, 0xAB};
  BitMap s{kRGB565, 1, 1, src.data(), 2};
  BitMap d{kRGB565, 1, 1, dst.data(), 2};
  RasterFwOpts o = options();
  BlendOpts b = blendOptions(2, 255, 0);
  EXPECT_EQ(ZelRasterFwBlend(handle_, &s, &d, &b, &o), 0);
  EXPECT_TRUE(logged("BlendOpts: srcMode 2, srcGlblAlpha 255, dstMode 0, dstGlobalAlpha 0"));
  EXPECT_TRUE(logged("src sample 1234, dst sample abcd"));
}

TEST_F(RasterFwTest, FillVerboseLines) {
  _kdLogLevel.store(2);
  Surface d(kRGB565, 2, 2);
  RasterFwOpts o = options();
  BlendOpts none = blendOptions(0, 0, 0);
  EXPECT_EQ(ZelRasterFwFill(handle_, &d.bm, 0xF800, &none, &o), 0);
  for (const char* line : {"dstType 1", "Fill colour: f800",
                           "BlendOpts: srcMode 0, srcGlblAlpha 0, dstMode 0, dstGlobalAlpha 0"})
    EXPECT_TRUE(logged(line)) << line;
  EXPECT_TRUE(logged("dstAddr " + hex(reinterpret_cast<uintptr_t>(d.bm.data)) +
                     ", dstStride 4, dstW 2, dstH 2"));
}

// ---- Requests through the real records

std::string matched(const qjtest::LogCapture& log) {
  // Returns the record name from a copy request's log, or an empty string when no record matched;
  // the prefix is 22 characters long. A name says only that a record was found: the request can
  // still fail when that record has no capable implementation. Blend requests log their match
  // without a name, so BlendRecordChoice searches differently.
  for (const std::string& t : log.texts()) {
    if (t.rfind("Matching entry found: ", 0) == 0) return t.substr(22);
  }
  return "";
}

TEST_F(RasterFwTest, CopyRecordChoice) {
  struct Case {
    uint32_t srcType, dstType;
    uint16_t sw, sh, dw, dh;
    uint32_t rot, vFlip;
    const char* record;  // "" when none matches
    int32_t status;
  };
  // Some rows name a record and still expect 2: a flipped stretch finds its record, but no
  // implementation in it can flip. A flipped 16bppCopy succeeds because the scalar one steps in
  // for the vector one. The last two rows ask for a quarter turn into a destination whose sides
  // are not swapped, so their buckets are empty.
  const Case cases[] = {
      {kRGB565, kRGB565, 4, 3, 4, 3, 0, 0, "16bppCopy", 0},
      {kRGB565, kRGB565, 4, 3, 4, 3, 0, 1, "16bppCopy", 0},
      {kARGB, kARGB, 4, 3, 4, 3, 0, 0, "32bppCopy", 0},
      {kPre, kXRGB, 4, 3, 4, 3, 0, 0, "", 2},
      {kXRGB, kARGB, 4, 3, 4, 3, 0, 0, "32bppCopy_Cast", 0},
      {kXRGB, kPre, 4, 3, 4, 3, 0, 0, "XRGB8888toARGB8888", 0},
      {kRGB565, kARGB, 4, 3, 4, 3, 0, 0, "RGB565toARGB8888", 0},
      {kARGB, kRGB565, 4, 3, 4, 3, 0, 1, "ARGB8888toRGB565", 0},
      {kPre, kARGB, 4, 3, 4, 3, 0, 0, "ARGB8888PretoARGB8888", 0},
      {kType6144, kType6144, 4, 3, 4, 3, 0, 0, "", 2},
      {kType8192, kType8192, 4, 3, 4, 3, 0, 0, "", 2},
      {kType10240, kType10240, 4, 3, 4, 3, 0, 0, "", 2},
      {kARGB, kARGB, 4, 3, 8, 6, 0, 0, "StretchARGB8888", 0},
      {kARGB, kARGB, 4, 3, 8, 6, 0, 1, "StretchARGB8888", 2},
      {kXRGB, kARGB, 4, 3, 2, 2, 0, 0, "StretchARGB8888_cast", 0},
      {kRGB565, kRGB565, 4, 3, 8, 6, 0, 0, "StretchRGB565", 0},
      {kRGB565, kRGB565, 4, 3, 8, 6, 0, 1, "StretchRGB565", 2},
      {kARGB, kARGB, 4, 3, 3, 4, 1, 0, "RotateARGB8888", 0},
      {kARGB, kARGB, 4, 3, 3, 4, 3, 1, "RotateARGB8888", 0},
      {kARGB, kARGB, 4, 3, 4, 3, 2, 0, "RotateARGB8888", 0},
      {kXRGB, kARGB, 4, 3, 3, 4, 1, 0, "RotateARGB8888_Cast", 0},
      {kRGB565, kRGB565, 4, 3, 3, 4, 3, 0, "RotateRGB565", 0},
      {kRGB565, kRGB565, 4, 3, 4, 3, 1, 0, "", 2},  // hash 6
      {kXRGB, kARGB, 4, 3, 4, 3, 3, 0, "", 2},      // hash 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.srcType << "->" << c.dstType << " " << c.sw << "x" << c.sh << "->" << c.dw
                 << "x" << c.dh << " rot " << c.rot << " flip " << c.vFlip);
    Surface s(c.srcType, c.sw, c.sh), d(c.dstType, c.dw, c.dh);
    s.pattern(c.sw);
    RasterFwOpts o = options(c.rot, c.vFlip);
    log_.clear();
    EXPECT_EQ(ZelRasterFwCopy(handle_, &s.bm, &d.bm, &o), c.status);
    EXPECT_EQ(matched(log_), c.record);
  }
}

TEST_F(RasterFwTest, BlendRecordChoice) {
  struct Case {
    uint32_t srcType, dstType, srcMode, dstMode, rot;
    const char* record;
    int32_t status;
  };
  // The destination mode is part of the match, so the same kARGB blend that works with mode 1
  // finds nothing with mode 0. The rotating blend does match its record but ends with 2, because
  // that record has no implementation at all.
  const Case cases[] = {
      {kARGB, kARGB, 1, 1, 0, "BlendARGB8888", 0},
      {kARGB, kARGB, 3, 1, 0, "BlendGlobalARGB8888", 0},
      {kARGB, kARGB, 2, 1, 0, "BlendGlobalOnlyARGB8888", 0},
      {kXRGB, kARGB, 2, 1, 0, "BlendGlobalOnlyX2ARGB8888", 0},
      {kPre, kPre, 1, 1, 0, "BlendARGB8888Pre", 0},
      {kPre, kPre, 3, 1, 0, "BlendGlobalARGB8888Pre", 0},
      {kPre, kPre, 2, 1, 0, "BlendGlobalOnlyARGB8888Pre", 0},
      {kRGB565, kRGB565, 2, 0, 0, "BlendGlobalOnlyRGB565", 0},
      {kPre, kXRGB, 1, 0, 0, "BlendARGBPMA2XRGB", 0},
      {kPre, kXRGB, 3, 0, 0, "BlendGblARGBPMA2XRGB", 0},
      {kPre, kARGB, 1, 1, 0, "BlendARGBPMA2ARGB", 0},
      {kPre, kARGB, 3, 1, 0, "BlendGblARGBPMA2ARGB", 0},
      {kPre, kPre, 1, 1, 1, "BlendRotateARGBPMA", 2},
      {kARGB, kARGB, 1, 0, 0, "", 2},  // wrong destination mode
      {kARGB, kARGB, 0, 1, 0, "", 2},  // no source mode: hash 0 has no blends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcType << "->" << c.dstType << " mode " << c.srcMode
                                    << "/" << c.dstMode << " rot " << c.rot);
    // Quarter turns need a destination with swapped sides. With 4x3 kept for rot 1 the hash would
    // move to a different bucket and the rotation record would not be found.
    const bool quarter = c.rot == 1 || c.rot == 3;
    Surface s(c.srcType, 4, 3), d(c.dstType, quarter ? 3 : 4, quarter ? 4 : 3);
    RasterFwOpts o = options(c.rot);
    BlendOpts b = blendOptions(c.srcMode, 200, c.dstMode);
    log_.clear();
    EXPECT_EQ(ZelRasterFwBlend(handle_, &s.bm, &d.bm, &b, &o), c.status);
    std::string found;
    const std::vector<std::string> lines = texts();
    // The match line carries no record name, so the search goes back from it to the nearest line
    // that starts with "Checking " and takes the name after those 9 characters. A line with the
    // masks stands between the two.
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == "It's a match!") {
        // The record checked last before the match line.
        for (size_t j = i; j-- > 0;)
          if (lines[j].rfind("Checking ", 0) == 0) {
            found = lines[j].substr(9);
            break;
          }
      }
    EXPECT_EQ(found, c.record);
    if (std::string(c.record) == "BlendRotateARGBPMA") {
      EXPECT_TRUE(loggedAt(0, "No software support for operation"));
    }
  }
}

// In-place rotations and stretches (equal starts) find no capable implementation instead of
// scrambling the surface; a conversion that changes the pixel size over shared memory is refused.
TEST_F(RasterFwTest, SharedMemoryRequestsThatCannotBeDoneAreRefused) {
  Surface square(kARGB, 4, 4);
  square.pattern(9);
  const std::vector<uint8_t> before = square.snapshot();
  BitMap dst = square.bm;
  // A quarter turn of a square keeps its size, so this reaches RotateARGB8888 by its hash and it
  // is the shared start address that rules it out. The smaller surface below takes the stretch
  // path to the same result.
  RasterFwOpts turn = options(1);
  EXPECT_EQ(ZelRasterFwCopy(handle_, &square.bm, &dst, &turn), RASTER_FW_NO_MATCH);
  BitMap smaller = square.bm;
  smaller.wide = 2;
  smaller.high = 2;
  RasterFwOpts plain = options();
  EXPECT_EQ(ZelRasterFwCopy(handle_, &square.bm, &smaller, &plain), RASTER_FW_NO_MATCH);
  EXPECT_EQ(square.snapshot(), before);

  // 16-bit source and 32-bit destination starting at the same byte, and overlapping further on.
  for (size_t dstOffset : {size_t{0}, size_t{8}}) {
    // The source covers bytes 0 to 15 and the destination 32 bytes from dstOffset. With offset 0
    // the starts are equal; with 8 the destination begins at the source's second row. Both
    // directions are tried, so widening and narrowing conversions must each be refused.
    SCOPED_TRACE(dstOffset);
    Surface buffer(kARGB, 8, 4);
    buffer.pattern(5);
    const std::vector<uint8_t> original = buffer.snapshot();
    BitMap s{kRGB565, 4, 2, buffer.bytes(), 8};
    BitMap d{kARGB, 4, 2, buffer.bytes() + dstOffset, 16};
    EXPECT_EQ(ZelRasterFwCopy(handle_, &s, &d, &plain), RASTER_FW_NO_MATCH);
    EXPECT_EQ(ZelRasterFwCopy(handle_, &d, &s, &plain), RASTER_FW_NO_MATCH);
    EXPECT_EQ(buffer.snapshot(), original);
  }
}

// The same-size copy over shared memory behaves as a move.
TEST_F(RasterFwTest, OverlappingCopyMoves) {
  Surface buffer(kRGB565, 4, 6);
  buffer.pattern(2);
  std::vector<uint8_t> expected = buffer.snapshot();
  // A row is 8 bytes and the destination lies one row below the source. Copying rows from the top
  // down would spread the first row over the ones below it, so the result must equal memmove.
  std::memmove(expected.data() + 8, expected.data(), 8 * 4);
  BitMap s{kRGB565, 4, 4, buffer.bytes(), 8};
  BitMap d{kRGB565, 4, 4, buffer.bytes() + 8, 8};
  RasterFwOpts o = options();
  EXPECT_EQ(ZelRasterFwCopy(handle_, &s, &d, &o), 0);
  EXPECT_EQ(buffer.snapshot(), expected);
}

// ---- Results equal the blitters called directly

struct Pair {
  // The framework writes dst and the blitter called directly writes ref. Both start with the same
  // contents, so comparing their words also proves that row padding and the spare word were left
  // alone.
  Surface src, dst, ref;
  Pair(uint32_t st, uint16_t sw, uint16_t sh, uint32_t dt, uint16_t dw, uint16_t dh,
       uint32_t extraStride = 0)
      : src(st, sw, sh, sw * rasterTypeBytesPerPixel(st) + extraStride),
        dst(dt, dw, dh, dw * rasterTypeBytesPerPixel(dt) + extraStride),
        ref(dt, dw, dh, dw * rasterTypeBytesPerPixel(dt) + extraStride) {
    src.pattern(sw * 31 + sh);
    dst.pattern(dw * 17 + dh + 1);
    ref.words = dst.words;
    // Set again after the assignment, so that the bitmap describes the words ref now holds.
    ref.bm.data = ref.words.data();
  }
  // The blitters called directly take strides in pixels, while BitMap has them in bytes: RGB565
  // with 5 pixels and 6 extra bytes has 16 bytes, so 8 pixels. The extra bytes must be a multiple
  // of both surfaces' pixel sizes, or the framework refuses the request.
  int32_t ss() const {
    return static_cast<int32_t>(src.bm.stride / rasterTypeBytesPerPixel(src.bm.type));
  }
  int32_t ds() const {
    return static_cast<int32_t>(dst.bm.stride / rasterTypeBytesPerPixel(dst.bm.type));
  }
  // The source's bottom row, for flipped references.
  const uint8_t* bottom() {
    // Starting at the last row with a negative stride reads the source upside down. For 3 rows of
    // 16 bytes this is byte 32, and each step then goes back 8 RGB565 pixels.
    return src.bytes() + static_cast<size_t>(src.bm.high - 1) * src.bm.stride;
  }
};

TEST_F(RasterFwTest, CopiesEqualTheBlittersCalledDirectly) {
  for (uint32_t flip : {0u, 1u}) {
    SCOPED_TRACE(flip);
    RasterFwOpts o = options(0, flip);
    {
      // The vector copy cannot flip, so the flipped request runs the scalar implementation and is
      // compared with a rectangle copy that starts from the bottom row.
      Pair p(kRGB565, 5, 3, kRGB565, 5, 3, 6);
      if (flip)
        RasterCopyRect16(p.bottom(), -p.ss(), 5, 3, p.ref.bytes(), p.ds());
      else
        RasterCopyC16(p.src.bytes(), p.ss(), 0, p.ref.bytes(), p.ds(), 0, 5, 3);
      EXPECT_EQ(ZelRasterFwCopy(handle_, &p.src.bm, &p.dst.bm, &o), 0);
      EXPECT_EQ(p.dst.words, p.ref.words) << "16bppCopy";
    }
    {
      Pair p(kARGB, 5, 3, kARGB, 5, 3, 8);
      if (flip)
        RasterCopyRect32(p.bottom(), -p.ss(), 5, 3, p.ref.bytes(), p.ds());
      else
        RasterCopyC32(p.src.bytes(), p.ss(), 0, p.ref.bytes(), p.ds(), 0, 5, 3);
      EXPECT_EQ(ZelRasterFwCopy(handle_, &p.src.bm, &p.dst.bm, &o), 0);
      EXPECT_EQ(p.dst.words, p.ref.words) << "32bppCopy";
    }
    using Convert = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t);
    // The references are scalar, although the records also have vector versions that can flip and
    // are preferred. These conversions must therefore give the same bits in both versions, at a
    // width of 5 as well.
    const struct {
      uint32_t st, dt;
      Convert fn;
    } conversions[] = {
        {kRGB565, kARGB, RasterRGB565toARGB8888C},
        {kARGB, kRGB565, RasterARGB8888toRGB565C},
        {kPre, kARGB, RasterARGB8888PretoARGB8888C},
        {kXRGB, kPre, RasterXRGB8888toARGB8888C},
    };
    for (const auto& c : conversions) {
      Pair p(c.st, 5, 3, c.dt, 5, 3, 4);
      const int32_t ss = flip ? -p.ss() : p.ss();
      c.fn(flip ? p.bottom() : p.src.bytes(), ss, 5, 3, p.ref.bytes(), p.ds());
      EXPECT_EQ(ZelRasterFwCopy(handle_, &p.src.bm, &p.dst.bm, &o), 0);
      EXPECT_EQ(p.dst.words, p.ref.words) << c.st << "->" << c.dt;
    }
    for (uint32_t rot : {1u, 2u, 3u}) {
      const bool quarter = rot != 2;
      for (uint32_t type : {kARGB, kRGB565}) {
        Pair p(type, 5, 3, type, quarter ? 3 : 5, quarter ? 5 : 3, 4);
        auto fn = type == kARGB ? RasterRotateARGB8888C : RasterRotateRGB565C;
        // The flip is applied to the source before the turn, by the bottom row and negative
        // stride. The sizes passed are the source's 5x3, while the destination's own sides are
        // already swapped for a quarter turn.
        fn(flip ? p.bottom() : p.src.bytes(), flip ? -p.ss() : p.ss(), p.ref.bytes(), p.ds(), 5, 3,
           static_cast<int32_t>(rot));
        RasterFwOpts r = options(rot, flip);
        EXPECT_EQ(ZelRasterFwCopy(handle_, &p.src.bm, &p.dst.bm, &r), 0);
        EXPECT_EQ(p.dst.words, p.ref.words) << "rotate " << rot << " type " << type;
      }
    }
  }
  RasterFwOpts o = options();
  {
    Pair p(kARGB, 4, 3, kARGB, 7, 5, 4);
    RasterStretchARGB8888C(p.src.bytes(), p.ss(), 4, 3, p.ref.bytes(), p.ds(), 7, 5);
    EXPECT_EQ(ZelRasterFwCopy(handle_, &p.src.bm, &p.dst.bm, &o), 0);
    EXPECT_EQ(p.dst.words, p.ref.words) << "StretchARGB8888";
  }
  {
    Pair p(kRGB565, 4, 3, kRGB565, 7, 5, 4);
    // The vector stretch runs (it widens by shifting, so low bits may differ from the scalar one).
    RasterStretch16_neon_zel(p.src.bytes(), p.ss(), 4, 3, p.ref.bytes(), p.ds(), 7, 5);
    EXPECT_EQ(ZelRasterFwCopy(handle_, &p.src.bm, &p.dst.bm, &o), 0);
    EXPECT_EQ(p.dst.words, p.ref.words) << "StretchRGB565";
  }
}

TEST_F(RasterFwTest, BlendsEqualTheBlittersCalledDirectly) {
  using Plain = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t);
  using Global = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t, uint32_t);
  // Each row sets exactly one of the two functions, depending on whether the blitter takes a
  // global alpha. The mode 1 blend from kPre to kXRGB uses the mode 3 blitter with alpha 255, so a
  // small wrapper gives it the plain signature.
  const struct {
    uint32_t st, dt, srcMode, dstMode;
    Plain plain;
    Global global;
  } cases[] = {
      // The vector implementation wherever a record has one, the scalar one otherwise.
      {kARGB, kARGB, 1, 1, RasterBlendARGB8888Neon, nullptr},
      {kARGB, kARGB, 3, 1, nullptr, RasterBlendGlobalARGB8888Neon},
      {kARGB, kARGB, 2, 1, nullptr, RasterBlendGlobalOnlyARGB8888Neon},
      {kXRGB, kARGB, 2, 1, nullptr, RasterBlendGlobalOnlyARGB8888Neon},
      {kPre, kPre, 1, 1, RasterBlendARGB8888PreNeon, nullptr},
      {kPre, kPre, 3, 1, nullptr, RasterBlendGlobalARGB8888PreNeon},
      {kPre, kPre, 2, 1, nullptr, RasterBlendGlobalOnlyARGB8888PreNeon},
      {kRGB565, kRGB565, 2, 0, nullptr, RasterBlendGlobalOnlyRGB565Neon},
      {kPre, kXRGB, 1, 0,
       [](const void* s, int32_t ss, int32_t w, int32_t h, void* d, int32_t ds) {
         return RasterBlendARGBPMA2XRGBNeon(s, ss, w, h, d, ds, 255);
       },
       nullptr},
      {kPre, kXRGB, 3, 0, nullptr, RasterBlendARGBPMA2XRGBNeon},
      {kPre, kARGB, 1, 1, RasterBlendARGBPMA2ARGBNeon, nullptr},
      {kPre, kARGB, 3, 1, nullptr, RasterBlendGblARGBPMA2ARGBC},
  };
  for (uint32_t flip : {0u, 1u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.st << "->" << c.dt << " mode " << c.srcMode << " flip " << flip);
      Pair p(c.st, 5, 3, c.dt, 5, 3, 4);
      const void* first = flip ? p.bottom() : p.src.bytes();
      const int32_t ss = flip ? -p.ss() : p.ss();
      // Only the low 8 bits of the global alpha reach the blitter.
      if (c.plain)
        c.plain(first, ss, 5, 3, p.ref.bytes(), p.ds());
      else
        c.global(first, ss, 5, 3, p.ref.bytes(), p.ds(), 0x7F);
      RasterFwOpts o = options(0, flip);
      BlendOpts b = blendOptions(c.srcMode, 0x17F, c.dstMode);
      EXPECT_EQ(ZelRasterFwBlend(handle_, &p.src.bm, &p.dst.bm, &b, &o), 0);
      EXPECT_EQ(p.dst.words, p.ref.words);
    }
  }
}

TEST_F(RasterFwTest, FillsEqualTheBlittersCalledDirectly) {
  RasterFwOpts o = options();
  BlendOpts none = blendOptions(0, 0, 0);
  // These six types share fill group 2 and are all served by Fill32, which writes the colour as it
  // is. The source half of the pair is not used here, so it is a single pixel.
  for (uint32_t type : {kXRGB, kType6144, kARGB, kType8192, kPre, kType10240}) {
    Pair p(kXRGB, 1, 1, type, 5, 3, 8);
    RasterFillC32(p.ref.bytes(), p.ds(), 0, 5, 3, 0x80402010);
    EXPECT_EQ(ZelRasterFwFill(handle_, &p.dst.bm, 0x80402010, &none, &o), 0);
    EXPECT_EQ(p.dst.words, p.ref.words) << type;
  }
  {
    Pair p(kRGB565, 1, 1, kRGB565, 5, 3, 2);
    RasterFillC16(p.ref.bytes(), p.ds(), 0, 5, 3, 0xF81F);
    // A 16-bit fill uses only the low half of the colour, so 0xABCDF81F must give the same pixels
    // as 0xF81F.
    EXPECT_EQ(ZelRasterFwFill(handle_, &p.dst.bm, 0xABCDF81F, &none, &o), 0);
    EXPECT_EQ(p.dst.words, p.ref.words) << "Fill16";
  }
  {
    // The colour's alpha is forced to 0xFF and the global alpha's low 8 bits are used.
    Pair p(kXRGB, 1, 1, kXRGB, 5, 3, 4);
    RasterFillBlendGlbXRGB8888Neon(0xFF336699, p.ref.bytes(), p.ds(), 5, 3, 0x40);
    BlendOpts global = blendOptions(2, 0x140, 0);
    EXPECT_EQ(ZelRasterFwFill(handle_, &p.dst.bm, 0x00336699, &global, &o), 0);
    EXPECT_EQ(p.dst.words, p.ref.words) << "FillBlendGlbXRGB8888";
  }
}

// ---- Rectangle entries

TEST_F(RasterFwTest, RectangleEntriesRunTheWholeSurfacePathOnTheRectangle) {
  // Copy a 3x2 rectangle at (1, 2) of a 6x5 RGB565 surface to (2, 1) of another.
  Pair p(kRGB565, 6, 5, kRGB565, 6, 5, 4);
  const uint32_t stride = p.src.bm.stride;
  // Rectangle positions turn into byte offsets of y times stride plus x times pixel size. With a
  // stride of 16 the source point (1, 2) is byte 34 and the destination point (2, 1) is byte 20.
  RasterCopyC16(p.src.bytes() + 2 * stride + 2, p.ss(), 0, p.ref.bytes() + 1 * stride + 4, p.ds(),
                0, 3, 2);
  const RasterCopyOp* op = rasterFwCopyBucket(0);  // "16bppCopy"
  // The record is picked by its place in the bucket. This check stops the test if the table order
  // changes, instead of running some other record.
  ASSERT_STREQ(op->name, "16bppCopy");
  RasterRectSurface s{p.src.bytes(), stride, 2}, d{p.dst.bytes(), stride, 2};
  // The destination's width and height are 0: a copy takes its size from the source rectangle, and
  // only the destination's point is used.
  RasterRect sr{1, 2, 3, 2}, dr{2, 1, 0, 0};
  RasterFwOpts o = options();
  EXPECT_EQ(op->C_OP->rect(handle_, &s, &sr, &d, &dr, &o), 0);
  EXPECT_EQ(p.dst.words, p.ref.words);

  // A rotation writes the turned size at the destination point.
  Pair r(kARGB, 6, 5, kARGB, 6, 5, 0);
  const uint32_t rs = r.src.bm.stride;
  RasterRotateARGB8888C(r.src.bytes() + 1 * rs + 4, r.ss(), r.ref.bytes() + 1 * rs, r.ds(), 4, 2,
                        1);
  const RasterCopyOp* rot = rasterFwCopyBucket(4);  // "RotateARGB8888"
  ASSERT_STREQ(rot->name, "RotateARGB8888");
  RasterRectSurface rsrc{r.src.bytes(), rs, 4}, rdst{r.dst.bytes(), rs, 4};
  // The 4x2 source at (1, 1) becomes 2 wide and 4 high, so from row 1 it fills rows 1 to 4 and
  // just fits the 5 rows of the destination.
  RasterRect rsr{1, 1, 4, 2}, rdr{0, 1, 0, 0};
  RasterFwOpts turn = options(1);
  EXPECT_EQ(rot->C_OP->rect(handle_, &rsrc, &rsr, &rdst, &rdr, &turn), 0);
  EXPECT_EQ(r.dst.words, r.ref.words);

  // A fill takes its destination rectangle; a wrong pixel size is refused.
  Pair f(kXRGB, 1, 1, kXRGB, 6, 5, 0);
  const uint32_t fs = f.dst.bm.stride;
  RasterFillC32(f.ref.bytes() + 3 * fs + 8, f.ds(), 0, 3, 2, 0xCAFEF00D);
  const RasterFillOp* fill = rasterFwFillBucket(2);
  RasterRectSurface fd{f.dst.bytes(), fs, 4};
  // The fill has no source, so here the destination rectangle gives the size too: 3x2 pixels from
  // (2, 3), starting at byte 3 * 24 + 8 = 80.
  RasterRect fr{2, 3, 3, 2};
  BlendOpts none = blendOptions(0, 0, 0);
  EXPECT_EQ(fill->C_OP->rect(handle_, &fd, &fr, 0xCAFEF00D, &none, &o), 0);
  EXPECT_EQ(f.dst.words, f.ref.words);
  RasterRectSurface wrongSize{f.dst.bytes(), fs, 2};
  EXPECT_EQ(fill->C_OP->rect(handle_, &wrongSize, &fr, 0, &none, &o), RASTER_FW_BAD_ARGS);
  RasterRect negative{-1, 0, 1, 1};
  EXPECT_EQ(fill->C_OP->rect(handle_, &fd, &negative, 0, &none, &o), RASTER_FW_BAD_ARGS);
}

// Called directly (as the harness does), an entry refuses a destination smaller than what it
// would write.
TEST_F(RasterFwTest, EntriesRefuseASmallerDestination) {
  // A request with these sizes would hash to the stretch bucket and never reach 32bppCopy. Calling
  // the entry directly skips the hash, so the entry has to compare the sizes itself before it
  // writes 4 rows into 2.
  Surface s(kARGB, 4, 4), d(kARGB, 4, 2);
  const std::vector<uint8_t> before = d.snapshot();
  RasterFwOpts o = options();
  const RasterCopyOp* copy = rasterFwCopyBucket(0)->next;  // "32bppCopy"
  ASSERT_STREQ(copy->name, "32bppCopy");
  EXPECT_EQ(copy->C_OP->op(handle_, &s.bm, &d.bm, &o), RASTER_FW_BAD_ARGS);
  EXPECT_TRUE(loggedAt(0, "Destination smaller than the raster op writes"));
  const RasterBlendOp* blend = rasterFwBlendBucket(8);
  BlendOpts b = blendOptions(1, 255, 1);
  EXPECT_EQ(blend->C_OP->op(handle_, &s.bm, &d.bm, &b, &o), RASTER_FW_BAD_ARGS);
  EXPECT_EQ(d.snapshot(), before);

  // A blitter's own refusal (here a rotation code it does not know) reaches the caller.
  Surface square(kARGB, 4, 4);
  const std::vector<uint8_t> squareBefore = square.snapshot();
  const RasterCopyOp* rotate = rasterFwCopyBucket(4);
  ASSERT_STREQ(rotate->name, "RotateARGB8888");
  EXPECT_EQ(rotate->C_OP->op(handle_, &s.bm, &square.bm, &o), RASTER_FW_BAD_ARGS);
  EXPECT_EQ(square.snapshot(), squareBefore);
}

}  // namespace
