// The raster framework: registration of the operation records into their buckets, the one
// framework handle, request classification (hash, bucket walk), the software choosers and the
// state dump.
//
// Locking: gInitMutex serialises ZelRasterFwInit and rasterFwInstallOps, the only writers of the
// buckets and of the handle record. Requests read the buckets without a lock once gRegistered
// (release-stored after the buckets are linked) reads true; before that they find no record.
#include <inttypes.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "kd/kd.h"
#include "raster/RasterFwInternal.h"
#include "raster/RasterFwOps.h"
#include "util/Log.h"

namespace {

constexpr uint32_t kRfwMagic = 0x1569;

// Held while ZelRasterFwInit creates the handle record and while linkAll relinks the buckets, so
// two first callers cannot both allocate a record or interleave their linking.
std::mutex gInitMutex;
std::atomic<bool> gRegistered{false};

// Heads of singly linked lists, indexed by the hash functions below. A list keeps its table's
// order, and that order decides which record wins when several would match.
RasterCopyOp* gCopyBuckets[RASTER_COPY_BUCKETS];
RasterBlendOp* gBlendBuckets[RASTER_BLEND_BUCKETS];
RasterFillOp* gFillBuckets[RASTER_FILL_BUCKETS];

// The one handle record and the range of handles ever issued. Nothing adds to the active-handle
// list, so it and its count stay empty.
std::atomic<RfwObj*> gRfwObj{nullptr};
// Both bounds start at 0, so before the first successful init validateRfwHandle finds every
// non-zero handle above the range and rejects it without dereferencing it.
std::atomic<uintptr_t> gLowestHandle{0};
std::atomic<uintptr_t> gHighestHandle{0};
constexpr int kActiveHandleCount = 0;

// Appends every record of `ops` (up to the empty name) to the bucket of its hash.
template <typename Op, size_t N>
void linkRecords(Op* ops, Op* (&buckets)[N]) {
  // Heads are cleared before the null test, so installing replaces the earlier set rather than
  // adding to it, and a null table leaves its buckets empty.
  for (Op*& head : buckets) head = nullptr;
  if (ops == nullptr) return;
  // Remembering the last record of each bucket lets the loop append without walking the list and
  // keeps records in table order, which the first-match searches rely on.
  Op* tails[N] = {};
  for (Op* op = ops; op->name[0] != '\0'; ++op) {
    // A record may carry a link from an earlier installation. Clearing it here ends the list at
    // this record until a later one with the same hash is appended.
    op->next = nullptr;
    if (op->hash >= N) continue;  // a record no request can reach
    if (tails[op->hash] == nullptr)
      buckets[op->hash] = op;
    else
      tails[op->hash]->next = op;
    tails[op->hash] = op;
  }
}

// Requires: gInitMutex is held.
void linkAll(RasterCopyOp* copies, RasterBlendOp* blends, RasterFillOp* fills) {
  linkRecords(copies, gCopyBuckets);
  linkRecords(blends, gBlendBuckets);
  linkRecords(fills, gFillBuckets);
  // Pairs with the acquire load in bucketHead: a thread that reads true also sees the heads and
  // next pointers written before this store.
  gRegistered.store(true, std::memory_order_release);
}

// A hash outside the array gives an empty list, just as unregistered tables do, so the caller's
// search ends at once and reports no match. A negative hash cast to unsigned would land here too.
template <typename Op, size_t N>
const Op* bucketHead(Op* const (&buckets)[N], uint32_t hash) {
  if (hash >= N || !gRegistered.load(std::memory_order_acquire)) return nullptr;
  return buckets[hash];
}

// The level only decides whether extra details are logged, so relaxed ordering is enough. It is
// read again for each request, and a changed level takes effect on the next one.
bool verbose() { return _kdLogLevel.load(std::memory_order_relaxed) >= 2; }

// The handle's hardwareEnabled word. Requests do not validate their handle, so only the
// framework's own record is read; any other value reads as 0 (as a null handle does).
uint32_t hardwareEnabledOf(RfwHandle handle) {
  RfwObj* obj = gRfwObj.load(std::memory_order_acquire);
  if (handle == 0 || obj == nullptr || handle != reinterpret_cast<uintptr_t>(obj)) return 0;
  return obj->hardwareEnabled;
}

// The first pixel of a surface, read at the surface's pixel size (little-endian bytes).
uint32_t firstPixel(const BitMap* bm, uint32_t bytesPerPixel) {
  const auto* p = static_cast<const uint8_t*>(bm->data);
  uint32_t v = 0;
  // Assembling single bytes avoids a misaligned wide read. For a 2-byte pixel stored as 1F F8 the
  // result is 0x1F | 0xF8 << 8 = 0xF81F. The limit of 4 keeps the shift below 32 bits.
  for (uint32_t i = 0; i < bytesPerPixel && i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Integer addresses can be ordered even when the pointers belong to different allocations, which
// checkBufferOverlap depends on.
uintptr_t addressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void logOptions(const RasterFwOpts* opts, RfwHandle handle) {
  logMessage(3, "Opts: srcCacheable %d, dstCacheable %d, vFlip %d, async %d, rot %d",
             static_cast<int>(opts->srcCacheable), static_cast<int>(opts->dstCacheable),
             static_cast<int>(opts->vFlip), static_cast<int>(opts->async),
             static_cast<int>(opts->rot));
  logMessage(3, "Opts: forceHW %d, forceSW %d, hardwareEnabled? %d",
             static_cast<int>(opts->forceHW), static_cast<int>(opts->forceSW),
             static_cast<int>(hardwareEnabledOf(handle)));
}

void logSource(const BitMap* bm) {
  logMessage(3, "srcAddr %" PRIxPTR ", srcStride %d, srcW %d, srcH %d", addressOf(bm->data),
             static_cast<int>(bm->stride), static_cast<int>(bm->wide), static_cast<int>(bm->high));
}

void logDestination(const BitMap* bm) {
  logMessage(3, "dstAddr %" PRIxPTR ", dstStride %d, dstW %d, dstH %d", addressOf(bm->data),
             static_cast<int>(bm->stride), static_cast<int>(bm->wide), static_cast<int>(bm->high));
}

void logBlendOpts(const BlendOpts* blend) {
  logMessage(3, "BlendOpts: srcMode %d, srcGlblAlpha %d, dstMode %d, dstGlobalAlpha %d",
             static_cast<int>(blend->srcMode), static_cast<int>(blend->srcGlblAlpha),
             static_cast<int>(blend->dstMode), static_cast<int>(blend->dstGlobalAlpha));
}

// Requests must run this test before the overlap test, which subtracts one from both width and
// height and would wrap on zero.
bool isEmpty(const BitMap* bm) { return bm->wide == 0 || bm->high == 0; }

// BitMap strides count bytes, unlike the pixel strides of the scalar blitters, so the width is
// scaled first. A row of 100 pixels at 2 bytes each fits a stride of 200 but not one of 199.
bool widerThanStride(const BitMap* bm, uint32_t bytesPerPixel) {
  return static_cast<uint32_t>(bm->wide) * bytesPerPixel > bm->stride;
}

// A copy or blend counts equal starts as overlap: rotations and stretches cannot run in place.
uint32_t requestOverlap(const BitMap* src, uint32_t sb, const BitMap* dst, uint32_t db) {
  // checkBufferOverlap returns 0 for equal starts, hence the separate pointer comparison. The
  // conditional operator binds last, so it applies to the whole "or" expression.
  return checkBufferOverlap(src, sb, dst, db) != 0 || src->data == dst->data ? 1 : 0;
}

// An implementation's flags matter only when the request needs them: without a flip or an overlap,
// an implementation that supports neither still qualifies.
template <typename Impl>
bool capable(const Impl* impl, const RasterFwOpts* opts, uint32_t overlap) {
  return (opts->vFlip == 0 || impl->vflipOK != 0) && (overlap == 0 || impl->overlapOK != 0);
}

// Adds the first 32 bytes of the record singly and again as little-endian 16-bit pairs. The second
// pass makes byte order count: the pair 01 02 adds 3 + 0x0201 = 516, while 02 01 adds 3 + 0x0102 =
// 261. The total is at most 32 * 255 + 16 * 65535, far below the 32-bit limit.
uint32_t checksumOf(const RfwObj* obj) {
  uint8_t bytes[32];
  memcpy(bytes, obj, sizeof bytes);
  uint32_t sum = 0;
  for (int i = 0; i < 32; ++i) sum += bytes[i];
  for (int i = 0; i < 32; i += 2) sum += static_cast<uint32_t>(bytes[i] | (bytes[i + 1] << 8));
  return sum;
}

}  // namespace

// ---- Registration and tables

void registerRasterOps(void) {
  // The usual path once the tables are linked: later calls return here without taking the mutex.
  if (gRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(gInitMutex);
  // Checked again under the lock because another thread may have linked tables while this one
  // waited. Without it, the built-in records would replace a set just put in place by
  // rasterFwInstallOps.
  if (!gRegistered.load(std::memory_order_relaxed))
    linkAll(gRasterCopyOps, gRasterBlendOps, gRasterFillOps);
}

// Replaces all three sets at once, whether or not tables are already linked. Records are linked in
// place through their next fields, so the arrays must be writable, end with an empty name and
// outlive every request that may walk them. Since this also marks the tables as registered, a
// later registerRasterOps leaves the installed set alone.
void rasterFwInstallOps(RasterCopyOp* copies, RasterBlendOp* blends, RasterFillOp* fills) {
  std::lock_guard<std::mutex> lock(gInitMutex);
  linkAll(copies, blends, fills);
}

const RasterCopyOp* rasterFwCopyBucket(uint32_t hash) { return bucketHead(gCopyBuckets, hash); }
const RasterBlendOp* rasterFwBlendBucket(uint32_t hash) { return bucketHead(gBlendBuckets, hash); }
const RasterFillOp* rasterFwFillBucket(uint32_t hash) { return bucketHead(gFillBuckets, hash); }

uint32_t rasterFwObjChecksum(const RfwObj* obj) { return checksumOf(obj); }

// ---- Hashes

int32_t rasterFwCopyHash(const BitMap* src, const BitMap* dst, const RasterFwOpts* opts,
                         uint32_t srcBit, uint32_t dstBit) {
  // The hash is an even base plus a conversion bit: 0 plain, 2 stretched, 4 rotated, 6 rotated and
  // stretched. A record's hash field must follow this numbering to be found.
  const bool sameSize = src->wide == dst->wide && src->high == dst->high;
  int32_t hash;
  switch (opts->rot) {
    case 0:
      hash = sameSize ? 0 : 2;
      break;
    case 1:
    case 3:
      // A quarter turn swaps the axes, so the destination width is compared with the source
      // height. Turning 100x50 into 50x100 gives 4, while turning it into 100x50 counts as a
      // stretch and gives 6.
      hash = dst->wide == src->high && dst->high == src->wide ? 4 : 6;
      break;
    case 2:
      hash = sameSize ? 4 : 6;
      break;
    // Copy and blend requests turn this negative value into RASTER_FW_BAD_ARGS instead of
    // searching a bucket.
    default:
      return -1;
  }
  // Odd hashes are format conversions. A stretch between two different formats gives 2 + 1 = 3.
  if (srcBit != dstBit) hash += 1;
  return hash;
}

int32_t rasterFwBlendHash(const BitMap* src, const BitMap* dst, const BlendOpts* blend,
                          const RasterFwOpts* opts, uint32_t srcBit, uint32_t dstBit) {
  // Starts from the copy hash, which lies in 0..7, so geometry and conversion are classified the
  // same way for copies and blends.
  int32_t hash = rasterFwCopyHash(src, dst, opts, srcBit, dstBit);
  if (hash < 0) return hash;
  // Each source mode from 1 to 3 gets its own run of eight buckets. Mode 2 with a converting
  // stretch gives 3 + 2 * 8 = 19. Any other mode stays in 0..7 together with mode 0, so the bucket
  // alone does not tell those modes apart.
  if (blend->srcMode >= 1 && blend->srcMode <= 3) hash += static_cast<int32_t>(blend->srcMode) * 8;
  return hash;
}

// Fills have no geometry to classify, so the hash combines only source mode and format group: mode
// 3 with group 2 gives 4 * 3 + 2 = 14. Modes outside 1..3 count as 0, and a type without a group
// gives -1.
int32_t rasterFwFillHash(uint32_t type, const BlendOpts* blend) {
  int32_t group = rasterTypeFillGroup(type);
  if (group < 0) return -1;
  int32_t mode =
      blend->srcMode >= 1 && blend->srcMode <= 3 ? static_cast<int32_t>(blend->srcMode) : 0;
  return 4 * mode + group;
}

// Compares whole address spans, not rectangles. Two side-by-side areas of one surface can
// therefore be reported as overlapping although they share no pixel, because the rows of one lie
// between the rows of the other. Equal starts give 0, and callers that care must test for them
// separately.
uint32_t checkBufferOverlap(const BitMap* src, uint32_t sb, const BitMap* dst, uint32_t db) {
  const uintptr_t s = addressOf(src->data);
  const uintptr_t d = addressOf(dst->data);
  // Gives the address where the last pixel begins, and needs non-zero dimensions. For a start of
  // 0x1000, stride 64, 4 rows and 16 pixels of 2 bytes, it is 0x1000 + 3 * 64 + 15 * 2 = 0x10DE.
  // Widening before the multiplication keeps the product in pointer width.
  auto lastPixel = [](uintptr_t start, const BitMap* bm, uint32_t bytesPerPixel) {
    return start + (static_cast<uintptr_t>(bm->high) - 1) * bm->stride +
           (static_cast<uintptr_t>(bm->wide) - 1) * bytesPerPixel;
  };
  if (s < d && lastPixel(s, src, sb) >= d) {
    logMessage(3, "Potential overlap, src before dst");
    return 1;
  }
  if (d < s && lastPixel(d, dst, db) >= s) {
    logMessage(3, "Potential overlap, dst before src");
    return 1;
  }
  return 0;
}

// ---- Choosers

int32_t copySWChooser(RfwHandle handle, const BitMap* src, const BitMap* dst,
                      const RasterFwOpts* opts, uint32_t overlap, const RasterCopyOp* op) {
  // With both implementations present, VEC_OP is tried first and C_OP is the fallback. The choice
  // rests on the capability flags alone: once an implementation is called, its return value is
  // final, and a refusal from VEC_OP does not lead to a try with C_OP.
  const RasterCopyImpl* v = op->VEC_OP;
  const RasterCopyImpl* c = op->C_OP;
  if (v != nullptr && c != nullptr) {
    logMessage(3, "Comparing copyOp->VEC_OP against copyOp->C_OP ");
    if (capable(v, opts, overlap)) {
      logMessage(3, "Decided that VEC_OP is capable, and superior, calling copyOp->VEC_OP->op");
      return v->op(handle, src, dst, opts);
    }
    if (capable(c, opts, overlap)) {
      logMessage(3,
                 "VEC_OP is either not capable or not superior, and we've decided that C_OP is "
                 "capable.  Calling copyOp->C_OP->op");
      return c->op(handle, src, dst, opts);
    }
    return RASTER_FW_NO_MATCH;
  }
  if (v != nullptr) {
    if (opts->vFlip != 0 && v->vflipOK == 0) {
      logMessage(0, "Unsupported vflip in VEC op");
      return RASTER_FW_NO_MATCH;
    }
    logMessage(3, "vFlip check pass.  Calling copyOp->VEC_OP->op");
    return v->op(handle, src, dst, opts);
  }
  // The null test has to come first because capable() reads the implementation's flags. This
  // branch also covers a record that has no implementation at all.
  if (c == nullptr || !capable(c, opts, overlap)) {
    logMessage(0, "No software support for raster op");
    return RASTER_FW_NO_MATCH;
  }
  logMessage(3, "copyOp->C_OP appears to be both present and capable, calling copyOp->C_OP->op");
  return c->op(handle, src, dst, opts);
}

int32_t blendSWChooser(RfwHandle handle, const BitMap* src, const BitMap* dst,
                       const BlendOpts* blend, const RasterFwOpts* opts, uint32_t overlap,
                       const RasterBlendOp* op) {
  // Same preference as for copies, VEC_OP before C_OP, with the result of the called
  // implementation passed straight back. Here the full capability test, flip and overlap, guards
  // each of the calls, including those where only one implementation exists.
  const RasterBlendImpl* v = op->VEC_OP;
  const RasterBlendImpl* c = op->C_OP;
  if (v != nullptr && c != nullptr) {
    logMessage(3, "Comparing blendOp->VEC_OP against blendOp->C_OP ");
    if (capable(v, opts, overlap)) {
      logMessage(3,
                 "VEC_OP is desirable and capable of performing the requested operations, "
                 "calling blendOp->VEC_OP->op");
      return v->op(handle, src, dst, blend, opts);
    }
    if (capable(c, opts, overlap)) {
      logMessage(3,
                 "VEC_OP was either not desirable or capable of performing the requested "
                 "operations.  C_OP is capable, calling blendOp->C_OP->op");
      return c->op(handle, src, dst, blend, opts);
    }
    logMessage(3, "Unsupported vflip in C op");
    return RASTER_FW_NO_MATCH;
  }
  if (v != nullptr) {
    if (!capable(v, opts, overlap)) {
      logMessage(3, "Unsupported vflip in VEC op");
      return RASTER_FW_NO_MATCH;
    }
    logMessage(3, "VEC_OP can perform the requested operation, calling blendOp->VEC_OP->op");
    return v->op(handle, src, dst, blend, opts);
  }
  if (c != nullptr) {
    if (!capable(c, opts, overlap)) {
      logMessage(3, "Unsupported vflip in C op");
      return RASTER_FW_NO_MATCH;
    }
    logMessage(3,
               "blendOp->C_OP is present, and capable of performing the requested operations.  "
               "Calling blendOp->C_OP->op");
    return c->op(handle, src, dst, blend, opts);
  }
  logMessage(0, "No software support for operation");
  return RASTER_FW_NO_MATCH;
}

int32_t fillSwChooser(RfwHandle handle, const BitMap* dst, uint32_t colour, const BlendOpts* blend,
                      const RasterFwOpts* opts, const RasterFillOp* op) {
  // A fill has no source, so there is no overlap to consider and no capability flag is consulted.
  // VEC_OP runs whenever it is present, and C_OP is reached only for records without one.
  const RasterFillImpl* v = op->VEC_OP;
  const RasterFillImpl* c = op->C_OP;
  if (v != nullptr && c != nullptr) {
    logMessage(3, "Comparing fillOp->VEC_OP against fillOp->C_OP ");
    logMessage(3, "Chose fillOp->VEC_OP");
    return v->op(handle, dst, colour, blend, opts);
  }
  if (v != nullptr) {
    logMessage(3, "No fillOp->C_OP available, defaulting to fillOp->VEC_OP");
    return v->op(handle, dst, colour, blend, opts);
  }
  if (c != nullptr) {
    logMessage(3, "fillOp->C_OP available and is the only remaining option, selecting");
    return c->op(handle, dst, colour, blend, opts);
  }
  logMessage(3, "No software support for operation");
  return RASTER_FW_NO_MATCH;
}

// ---- Init and handles

int32_t ZelRasterFwInit(RfwHandle* handleOut, RasterFwCapabilities* capsOut, uint32_t flag) {
  // Registration comes before the argument checks, so even a call that then fails leaves the
  // tables ready for requests.
  registerRasterOps();
  logMessage(3, "ZelRasterFwInit: called from DUD");
  if (handleOut == nullptr) {
    logMessage(3, "Passed in null handle pointer to ZelRasterFwInit");
    return 0;
  }
  // A zero flag is handled like a missing capabilities pointer. The handle is set to 0, a value
  // that validateRfwHandle rejects, so the caller is not left holding an old one.
  if (capsOut == nullptr || flag == 0) {
    logMessage(3, "Passed in null pointers to ZelRasterFwInit");
    *handleOut = 0;
    return 0;
  }
  RfwObj* obj;
  {
    // The look-up and the creation form one step under the lock. The first successful call
    // allocates the record, and later calls return the same handle.
    std::lock_guard<std::mutex> lock(gInitMutex);
    obj = gRfwObj.load(std::memory_order_relaxed);
    if (obj == nullptr) {
      obj = static_cast<RfwObj*>(kdMalloc(sizeof(RfwObj)));
      if (obj == nullptr) {
        logMessage(0, "Ran out of memory generating RasterFw resources");
        return 0;
      }
      const uintptr_t address = reinterpret_cast<uintptr_t>(obj);
      // The range is widened before the handle is given out, so a caller never holds a handle that
      // the range test would reject. A lowest value of 0 means that nothing has been issued yet.
      if (address > gHighestHandle.load(std::memory_order_relaxed))
        gHighestHandle.store(address, std::memory_order_relaxed);
      const uintptr_t lowest = gLowestHandle.load(std::memory_order_relaxed);
      if (lowest == 0 || address < lowest) gLowestHandle.store(address, std::memory_order_relaxed);
      // The checksum reads raw bytes, so bytes not assigned below, padding included, need a known
      // value. Clearing also leaves hardwareEnabled at 0, which is what requests then log.
      memset(obj, 0, sizeof *obj);
      obj->magic = kRfwMagic;
      // Keeps only the low 32 bits of the address on 64-bit platforms, so this word cannot be
      // turned back into the pointer there.
      obj->self = static_cast<uint32_t>(address);
      obj->owner = static_cast<uint32_t>(_kdGetProcessId());
      // Computed after the assignments above so that the sum reflects their values. A new field
      // within the summed bytes must likewise be set before this line.
      obj->checksum = checksumOf(obj);
      // Published last, with release order, so that a thread loading the pointer with acquire in
      // hardwareEnabledOf sees a completely filled record.
      gRfwObj.store(obj, std::memory_order_release);
    }
  }
  *handleOut = reinterpret_cast<uintptr_t>(obj);
  // These words get the same values on each successful call, whether the record was just created
  // or already existed.
  capsOut->word[0] = 1;
  capsOut->word[1] = 1;
  capsOut->word[2] = 1;
  return 1;
}

// Returns 1 for a valid handle and 0 otherwise, logging the reason. The tests are ordered so that
// the record is read only after the handle has passed the null and range tests.
int32_t validateRfwHandle(RfwHandle handle) {
  if (handle == 0) {
    logMessage(0, "Rfw Handle argument is NULL");
    return 0;
  }
  const uintptr_t lowest = gLowestHandle.load(std::memory_order_relaxed);
  const uintptr_t highest = gHighestHandle.load(std::memory_order_relaxed);
  // Must precede the reads below, since an arbitrary number used as a pointer could crash. With a
  // single record both bounds are equal, so only that record's own address passes.
  if (handle > highest || handle < lowest) {
    logMessage(0,
               "Rfw Handle %" PRIxPTR " is outside of potential handle range [%" PRIxPTR
               ", %" PRIxPTR "]",
               handle, lowest, highest);
    return 0;
  }
  const auto* obj = reinterpret_cast<const RfwObj*>(handle);
  if (obj->magic != kRfwMagic) {
    logMessage(0, "Rfw Handle (%" PRIxPTR ") is not an RFW_OBJ or has been corrupted", handle);
    return 0;
  }
  // Any code that changes the first 32 bytes of the record after init must also store a new
  // checksum, or the handle stops validating from then on.
  if (checksumOf(obj) != obj->checksum) {
    logMessage(0,
               "Rfw Handle %" PRIxPTR
               ": RFW_OBJ has changed outside of raster framework. Mem "
               "corruption?",
               handle);
    return 0;
  }
  return 1;
}

// Turns the yes-or-no result into the status codes used by requests, so any validation failure
// becomes RASTER_FW_BAD_ARGS.
int32_t rfwStatusFromHandle(RfwHandle handle) {
  return validateRfwHandle(handle) ? RASTER_FW_DONE : RASTER_FW_BAD_ARGS;
}

int32_t isRfwHandleInvalid(RfwHandle handle) { return validateRfwHandle(handle) ? 0 : 1; }

void dumpRasterFwState(void) {
  logMessage(3, "-------- Raster Fw State ---------");
  logMessage(3, " %d active handles", kActiveHandleCount);
  logMessage(3, "----------------------------------");
}

// ---- Requests

int32_t ZelRasterFwCopy(RfwHandle handle, const BitMap* src, const BitMap* dst,
                        const RasterFwOpts* opts) {
  // Argument structures are checked before anything reads them. The later checks are ordered too:
  // type, pixel pointers, forced hardware, stride, then emptiness, and the first that fails
  // decides the result.
  if (src == nullptr || dst == nullptr || opts == nullptr) {
    logMessage(3, "Null pointers passed into ZelRasterFwCopy");
    return RASTER_FW_BAD_ARGS;
  }
  // A size of 0 marks a type the framework does not know. The sizes are also needed below, because
  // stride and overlap are measured in bytes.
  const uint32_t sb = rasterTypeBytesPerPixel(src->type);
  const uint32_t db = rasterTypeBytesPerPixel(dst->type);
  if (sb == 0 || db == 0) {
    logMessage(3, "Unsupported surface types");
    return RASTER_FW_BAD_ARGS;
  }
  // A type becomes a format bit so that a record can accept several formats through one mask.
  const uint32_t srcBit = rasterTypeToFormatBit(src->type);
  const uint32_t dstBit = rasterTypeToFormatBit(dst->type);
  if (src->data == nullptr || dst->data == nullptr) {
    logMessage(3, "Null pointers passed into ZelRasterFwCopy");
    return RASTER_FW_BAD_ARGS;
  }
  if (opts->forceHW != 0) {
    logMessage(3, "No HW support in DUV Raster Framework");
    return RASTER_FW_BAD_ARGS;
  }
  if (widerThanStride(src, sb) || widerThanStride(dst, db)) {
    logMessage(0, "Width greater than stride in ZelRasterFwCopy");
    return RASTER_FW_BAD_ARGS;
  }
  // An empty bitmap counts as success, but only after the stride check, so a bitmap of height 0
  // that is wider than its stride is still refused. Rotation is examined later, so an unsupported
  // value does not matter for an empty copy.
  if (isEmpty(src) || isEmpty(dst)) {
    logMessage(0, "Null operation, due to bitmap size, requested");
    return RASTER_FW_DONE;
  }
  const int32_t hash = rasterFwCopyHash(src, dst, opts, srcBit, dstBit);
  if (hash < 0) {
    logMessage(0, "Unsupported rotation %u in ZelRasterFwCopy", opts->rot);
    return RASTER_FW_BAD_ARGS;
  }
  logMessage(3, "Final copy hash %x", static_cast<unsigned>(hash));
  if (verbose()) {
    logMessage(3, "src Type: %x, dstType %x", srcBit, dstBit);
    logOptions(opts, handle);
    logSource(src);
    logDestination(dst);
  }
  const RasterCopyOp* match = nullptr;
  // The first record whose masks contain both formats wins. The search does not resume if the
  // chooser then finds that record incapable, so a more specific record must stand before a
  // general one in its table.
  for (const RasterCopyOp* op = rasterFwCopyBucket(static_cast<uint32_t>(hash)); op != nullptr;
       op = op->next) {
    logMessage(3, "Checking entry %s", op->name);
    logMessage(3, " match srcType %x dstType %x", op->srcMask, op->dstMask);
    if ((srcBit & op->srcMask) != 0 && (dstBit & op->dstMask) != 0) {
      match = op;
      break;
    }
  }
  if (match == nullptr) return RASTER_FW_NO_MATCH;
  logMessage(3, "Matching entry found: %s", match->name);
  // Overlap is worked out only once a record is found, since only the chooser uses it. Both
  // surfaces are known to be non-empty by now, as checkBufferOverlap requires.
  const uint32_t overlap = requestOverlap(src, sb, dst, db);
  return copySWChooser(handle, src, dst, opts, overlap, match);
}

// Follows the same steps as ZelRasterFwCopy, with the source mode added to the hash and the
// destination mode added to the record test.
int32_t ZelRasterFwBlend(RfwHandle handle, const BitMap* src, const BitMap* dst,
                         const BlendOpts* blend, const RasterFwOpts* opts) {
  if (src == nullptr || dst == nullptr || blend == nullptr || opts == nullptr) {
    logMessage(3, "Null pointers passed into ZelRasterFwBlend");
    return RASTER_FW_BAD_ARGS;
  }
  const uint32_t sb = rasterTypeBytesPerPixel(src->type);
  const uint32_t db = rasterTypeBytesPerPixel(dst->type);
  if (sb == 0 || db == 0) {
    logMessage(3, "Unsupported surface types");
    return RASTER_FW_BAD_ARGS;
  }
  const uint32_t srcBit = rasterTypeToFormatBit(src->type);
  const uint32_t dstBit = rasterTypeToFormatBit(dst->type);
  if (src->data == nullptr || dst->data == nullptr) {
    logMessage(3, "Null pointers passed into ZelRasterFwBlend");
    return RASTER_FW_BAD_ARGS;
  }
  if (opts->forceHW != 0) {
    logMessage(3, "No HW support in DUV Raster Framework");
    return RASTER_FW_BAD_ARGS;
  }
  if (widerThanStride(src, sb) || widerThanStride(dst, db)) {
    logMessage(0, "Width greater than stride in ZelRasterFwBlend");
    return RASTER_FW_BAD_ARGS;
  }
  if (isEmpty(src) || isEmpty(dst)) {
    logMessage(0, "Null operation, due to bitmap size, requested in ZelFasterFwBlend");
    return RASTER_FW_DONE;
  }
  const int32_t hash = rasterFwBlendHash(src, dst, blend, opts, srcBit, dstBit);
  if (hash < 0) {
    logMessage(0, "Unsupported rotation %u in ZelRasterFwBlend", opts->rot);
    return RASTER_FW_BAD_ARGS;
  }
  logMessage(3, "Final blend hash %x", static_cast<unsigned>(hash));
  if (verbose()) {
    logMessage(3, "src Type: %x, dstType %x", srcBit, dstBit);
    logBlendOpts(blend);
    logOptions(opts, handle);
    logSource(src);
    logDestination(dst);
    // Reading a pixel is possible here because null data and empty bitmaps have already been
    // turned away.
    logMessage(3, "src sample %x, dst sample %x", firstPixel(src, sb), firstPixel(dst, db));
  }
  const RasterBlendOp* match = nullptr;
  for (const RasterBlendOp* op = rasterFwBlendBucket(static_cast<uint32_t>(hash)); op != nullptr;
       op = op->next) {
    logMessage(3, "Checking %s", op->name);
    logMessage(3, " match srcType %x dstType %x", op->srcMask, op->dstMask);
    // The destination mode must be equal to the record's, since it is not part of the hash. The
    // source mode is not compared here: it has already chosen the bucket, and the implementation
    // receives the blend options to tell apart modes that share one.
    if ((srcBit & op->srcMask) != 0 && (dstBit & op->dstMask) != 0 &&
        blend->dstMode == op->dstMode) {
      match = op;
      break;
    }
  }
  if (match == nullptr) return RASTER_FW_NO_MATCH;
  logMessage(3, "It's a match!");
  const uint32_t overlap = requestOverlap(src, sb, dst, db);
  return blendSWChooser(handle, src, dst, blend, opts, overlap, match);
}

// The request sequence for a single surface: rotation and sizes play no part in the search, and
// the colour is passed to the implementation unchanged.
int32_t ZelRasterFwFill(RfwHandle handle, const BitMap* dst, uint32_t colour,
                        const BlendOpts* blend, const RasterFwOpts* opts) {
  if (dst == nullptr || blend == nullptr || opts == nullptr) {
    logMessage(3, "Null pointers passed into ZelRasterFwFill");
    return RASTER_FW_BAD_ARGS;
  }
  const uint32_t db = rasterTypeBytesPerPixel(dst->type);
  if (db == 0) {
    logMessage(3, "Unsupported surface type");
    return RASTER_FW_BAD_ARGS;
  }
  const uint32_t dstBit = rasterTypeToFormatBit(dst->type);
  if (dst->data == nullptr) {
    logMessage(3, "Null pointers passed into ZelRasterFwFill");
    return RASTER_FW_BAD_ARGS;
  }
  if (opts->forceHW != 0) {
    logMessage(3, "No HW support in DUV Raster Framework");
    return RASTER_FW_BAD_ARGS;
  }
  if (widerThanStride(dst, db)) {
    logMessage(0, "Width greater than stride in ZelRasterFwFill");
    return RASTER_FW_BAD_ARGS;
  }
  if (isEmpty(dst)) {
    logMessage(0, "Null operation, due to bitmap size, requested in ZelRasterFwFill");
    return RASTER_FW_DONE;
  }
  const int32_t hash = rasterFwFillHash(dst->type, blend);
  // A known type without a fill group is answered with RASTER_FW_NO_MATCH, whereas a negative hash
  // in a copy or blend means a bad rotation and gives RASTER_FW_BAD_ARGS.
  if (hash < 0) {
    logMessage(0, "Colour format not supported!");
    return RASTER_FW_NO_MATCH;
  }
  logMessage(3, "Final hash %x", static_cast<unsigned>(hash));
  if (verbose()) {
    logMessage(3, "dstType %x", dstBit);
    logBlendOpts(blend);
    logOptions(opts, handle);
    logDestination(dst);
    logMessage(3, "Fill colour: %x", colour);
  }
  const RasterFillOp* match = nullptr;
  for (const RasterFillOp* op = rasterFwFillBucket(static_cast<uint32_t>(hash)); op != nullptr;
       op = op->next) {
    logMessage(3, "Checking %s", op->name);
    // The bucket has already fixed the source mode and format group. The mask then narrows the
    // group to the exact format, and the destination mode has to agree as well.
    if ((dstBit & op->dstMask) != 0 && blend->dstMode == op->dstMode) {
      match = op;
      break;
    }
  }
  if (match == nullptr) {
    logMessage(3, "Didn't match the requested fill op against any in the database");
    return RASTER_FW_NO_MATCH;
  }
  logMessage(3, "It's a match!");
  return fillSwChooser(handle, dst, colour, blend, opts, match);
}
