// See SurfaceManager.h. Surfaces live in a map keyed by their handle (the address of their
// record); the call log, the scripted failures and the size cap sit beside them under one mutex.
#include "platform/SurfaceManager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/BitmapAttributes.h"
#include "platform/DeviceErrors.h"

namespace platform {
namespace {

constexpr int kKeyCount = 6;
constexpr uint64_t kMaxBufferBytes = 64ull << 20;  // per buffer: a host-sized guard

// The keys array is indexed by the key numbers callers pass. In `shown` and `open`, -1 means no
// buffer.
struct Surface {
  uint32_t keys[kKeyCount];  // width, height, type, 4, count, destroyed on swap
  uint32_t stride;
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  int shown = -1;  // buffer shown by the last end
  int open = -1;   // buffer of the open render
  // Keeps counting across a resize, so ids from before it match nothing afterwards.
  uint32_t lastId = 0;
  // Maps the id given out by each end to the buffer shown then. Buffers are reused: with three of
  // them and no resize, ids 1 and 4 both name buffer 0.
  std::map<uint32_t, int> ids;
};

struct State {
  std::mutex mutex;
  std::vector<SurfManCall> calls;
  std::map<int, std::pair<int, int>> failures;  // kind -> count, error
  std::map<void*, std::unique_ptr<Surface>> surfaces;
  uint32_t maxWidth = 0, maxHeight = 0;
};

// The state is never freed, so it stays usable while static objects are destroyed at exit.
State& state() {
  static State* s = new State;
  return *s;
}

// Requires: the mutex is held (as for every helper below).
bool failing(State& s, SurfManCallKind kind, int* error) {
  auto f = s.failures.find(static_cast<int>(kind));
  if (f == s.failures.end() || f->second.first == 0) return false;
  // Uses up one scripted failure. A spent entry stays at count 0 and no longer fires.
  --f->second.first;
  *error = f->second.second;
  return true;
}

// Starts a log record. The buffer index begins at -1 because 0 is a real buffer.
SurfManCall call(SurfManCallKind kind, void* handle) {
  SurfManCall c{};
  c.kind = kind;
  c.handle = handle;
  c.bufferIndex = -1;
  return c;
}

// Logs the call with its result and hands the result back, so callers can return through it in one
// step. Refused calls and scripted failures are logged this way too.
int finish(State& s, SurfManCall& c, int result) {
  c.result = result;
  s.calls.push_back(c);
  return result;
}

// Looks the handle up by value without dereferencing it, so an unknown or deleted handle gives
// null.
Surface* find(State& s, void* handle) {
  auto it = s.surfaces.find(handle);
  return it == s.surfaces.end() ? nullptr : it->second.get();
}

// A cap of 0 means no limit.
uint32_t capped(uint32_t value, uint32_t cap) { return cap != 0 && value > cap ? cap : value; }

// (Re)allocates the buffers at the surface's size, cleared. False when the size is not one a
// bitmap can describe or the memory is not there.
bool allocate(Surface* f) {
  uint32_t w = f->keys[0], h = f->keys[1];
  uint32_t bits = osBitmapGetAttribute(f->keys[2], kBitmapBitsPerPixel);
  // Width and height must fit the 16-bit fields that describe() fills in.
  if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || bits == 0) return false;
  // Rows are padded to a multiple of 8 bytes: 101 pixels of 16 bits take 202 bytes and get a
  // stride of 208. The 64-bit arithmetic keeps the size check below from overflowing.
  uint64_t stride = (static_cast<uint64_t>(w) * bits / 8 + 7) & ~7ull;
  if (stride * h > kMaxBufferBytes) return false;
  // Built aside, so a failed allocation leaves the surface's present buffers untouched.
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  for (uint32_t i = 0; i < f->keys[4]; ++i) {
    buffers.emplace_back(new (std::nothrow) uint8_t[stride * h]());
    if (!buffers.back()) return false;
  }
  f->buffers = std::move(buffers);
  f->stride = static_cast<uint32_t>(stride);
  // The new buffers have shown nothing yet, and earlier ids would point at contents that are gone.
  f->shown = -1;
  f->ids.clear();
  return true;
}

// An index outside the buffers, such as -1, gives an all-zero description with null data.
// Otherwise the data pointer is borrowed from the surface and ends with its buffers.
SurfManBuffer describe(const Surface& f, int index) {
  SurfManBuffer b{};
  if (index < 0 || index >= static_cast<int>(f.buffers.size())) return b;
  b.type = f.keys[2];
  b.wide = static_cast<uint16_t>(f.keys[0]);
  b.high = static_cast<uint16_t>(f.keys[1]);
  b.data = f.buffers[index].get();
  b.stride = f.stride;
  return b;
}

// The buffer the next render draws into.
int nextBuffer(const Surface& f) {
  if (f.buffers.size() == 1) return 0;
  // With three buffers, shown goes from -1 to 0, 1, 2 and back to 0.
  return (f.shown + 1) % static_cast<int>(f.buffers.size());
}

// Picks the render's buffer. When key 5 is 0 the picture shown last is copied into it, so drawing
// continues from there; otherwise the buffer keeps whatever it held before. With one buffer there
// is nothing to copy.
void open(Surface* f) {
  f->open = nextBuffer(*f);
  if (f->keys[5] == 0 && f->shown >= 0 && f->shown != f->open)
    std::memcpy(f->buffers[f->open].get(), f->buffers[f->shown].get(),
                static_cast<size_t>(f->stride) * f->keys[1]);
}

// Clips the rectangle (x, y, w, h) to a buffer of `wide` x `high`; false when nothing is left.
bool clip(uint32_t* r, uint32_t wide, uint32_t high) {
  if (r[0] >= wide || r[1] >= high) return false;
  // Subtracting cannot wrap after the check above, whereas x + w could. On a width of 100, x = 90
  // and w = 20 leave 10.
  r[2] = std::min(r[2], wide - r[0]);
  r[3] = std::min(r[3], high - r[1]);
  return r[2] != 0 && r[3] != 0;
}

}  // namespace

// Checks the arguments and the key values, then caps the size and allocates. The surface enters
// the map only after all of that succeeds, so a failed create leaves no surface and does not write
// the handle.
int SurfManCreateSurface(const SurfManPair* pairs, int count, void** handle) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  SurfManCall c = call(SurfManCallKind::kCreate, nullptr);
  if (pairs != nullptr && count > 0) c.pairs.assign(pairs, pairs + count);
  int error = 0;
  if (failing(s, c.kind, &error)) return finish(s, c, error);
  if (pairs == nullptr || handle == nullptr || count != kKeyCount)
    return finish(s, c, kDevErrInvalidArgument);
  auto f = std::make_unique<Surface>();
  // Exactly six pairs, each key below six and none repeated, together prove that every key gets a
  // value; the keys are not initialized otherwise.
  bool given[kKeyCount] = {};
  for (int i = 0; i < count; ++i) {
    uint32_t k = pairs[i].key;
    if (k >= kKeyCount || given[k]) return finish(s, c, kDevErrInvalidArgument);
    given[k] = true;
    f->keys[k] = pairs[i].value;
  }
  if (f->keys[3] != 4 || (f->keys[4] != 1 && f->keys[4] != 3) || f->keys[5] > 1)
    return finish(s, c, kDevErrInvalidArgument);
  // Capped silently: the create succeeds, and the smaller size can be read back through
  // SurfManGetConfig.
  f->keys[0] = capped(f->keys[0], s.maxWidth);
  f->keys[1] = capped(f->keys[1], s.maxHeight);
  if (!allocate(f.get())) return finish(s, c, kDevErrOutOfMemory);
  void* h = f.get();
  s.surfaces[h] = std::move(f);
  *handle = h;
  c.handle = h;
  return finish(s, c, 0);
}

// Frees the buffers as well, even during an open render, so buffer pointers handed out earlier
// must not be used afterwards.
int SurfManDeleteSurface(void* handle) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  SurfManCall c = call(SurfManCallKind::kDelete, handle);
  int error = 0;
  if (failing(s, c.kind, &error)) return finish(s, c, error);
  if (s.surfaces.erase(handle) == 0) return finish(s, c, kDevErrInvalidArgument);
  return finish(s, c, 0);
}

int SurfManStartRender(void* handle, SurfManBuffer* buffer) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  SurfManCall c = call(SurfManCallKind::kStartRender, handle);
  int error = 0;
  if (failing(s, c.kind, &error)) return finish(s, c, error);
  Surface* f = find(s, handle);
  if (f == nullptr || buffer == nullptr) return finish(s, c, kDevErrInvalidArgument);
  // One render at a time: the surface stays busy until SurfManEndRender closes this one.
  if (f->open >= 0) return finish(s, c, kDevErrBusy);
  open(f);
  *buffer = describe(*f, f->open);
  c.bufferIndex = f->open;
  return finish(s, c, 0);
}

// Makes the open buffer the shown one and issues a new id for it. The rectangle is only logged; it
// does not limit what is shown.
int SurfManEndRender(void* handle, const uint32_t* rect, uint32_t* bufferId) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  SurfManCall c = call(SurfManCallKind::kEndRender, handle);
  c.nullRect = rect == nullptr;
  if (rect != nullptr) std::memcpy(c.rect, rect, sizeof c.rect);
  int error = 0;
  if (failing(s, c.kind, &error)) return finish(s, c, error);
  Surface* f = find(s, handle);
  if (f == nullptr || bufferId == nullptr) return finish(s, c, kDevErrInvalidArgument);
  // An end without a start opens a render itself, so it still moves on to the next buffer and gets
  // an id.
  if (f->open < 0) open(f);
  f->shown = f->open;
  f->open = -1;
  f->ids[++f->lastId] = f->shown;
  *bufferId = f->lastId;
  c.bufferId = f->lastId;
  c.bufferIndex = f->shown;
  return finish(s, c, 0);
}

// Changes only the width, height and key 5; any other key is refused. If a key is repeated, its
// last value wins.
int SurfManSetConfig(void* handle, const SurfManPair* pairs, int count) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  SurfManCall c = call(SurfManCallKind::kSetConfig, handle);
  if (pairs != nullptr && count > 0) c.pairs.assign(pairs, pairs + count);
  int error = 0;
  if (failing(s, c.kind, &error)) return finish(s, c, error);
  Surface* f = find(s, handle);
  if (f == nullptr || pairs == nullptr || count <= 0) return finish(s, c, kDevErrInvalidArgument);
  // Edits a copy, so a bad pair late in the list leaves the surface exactly as it was.
  uint32_t keys[kKeyCount];
  std::memcpy(keys, f->keys, sizeof keys);
  for (int i = 0; i < count; ++i) {
    uint32_t k = pairs[i].key, v = pairs[i].value;
    if (k == 0)
      keys[0] = capped(v, s.maxWidth);
    else if (k == 1)
      keys[1] = capped(v, s.maxHeight);
    else if (k == 5 && v <= 1)
      keys[5] = v;
    else
      return finish(s, c, kDevErrInvalidArgument);
  }
  // Compares capped values, so asking for the present size keeps the buffers, their contents and
  // their ids.
  bool resized = keys[0] != f->keys[0] || keys[1] != f->keys[1];
  // A resize would free the buffer the caller is drawing into. Key 5 alone may change during a
  // render.
  if (resized && f->open >= 0) return finish(s, c, kDevErrBusy);
  if (resized) {
    // Allocates in a temporary surface first, so that on failure the old size and buffers remain
    // in use.
    Surface next;
    std::memcpy(next.keys, keys, sizeof keys);
    if (!allocate(&next)) return finish(s, c, kDevErrOutOfMemory);
    f->buffers = std::move(next.buffers);
    f->stride = next.stride;
    f->shown = -1;
    f->ids.clear();
  }
  std::memcpy(f->keys, keys, sizeof keys);
  return finish(s, c, 0);
}

int SurfManGetConfig(void* handle, SurfManPair* pairs, int count) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  SurfManCall c = call(SurfManCallKind::kGetConfig, handle);
  int error = 0;
  if (failing(s, c.kind, &error)) return finish(s, c, error);
  Surface* f = find(s, handle);
  if (f == nullptr || pairs == nullptr || count <= 0) return finish(s, c, kDevErrInvalidArgument);
  // All keys are checked before any value is written, so a refused call leaves the caller's pairs
  // unchanged.
  for (int i = 0; i < count; ++i)
    if (pairs[i].key >= kKeyCount) return finish(s, c, kDevErrInvalidArgument);
  for (int i = 0; i < count; ++i) pairs[i].value = f->keys[pairs[i].key];
  c.pairs.assign(pairs, pairs + count);
  return finish(s, c, 0);
}

int SurfManTranslateAndCopyBack(void* handle, const uint32_t* sourceRect,
                                const uint32_t* destinationRect) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  SurfManCall c = call(SurfManCallKind::kCopyBack, handle);
  c.nullSourceRect = sourceRect == nullptr;
  c.nullRect = destinationRect == nullptr;
  if (sourceRect != nullptr) std::memcpy(c.sourceRect, sourceRect, sizeof c.sourceRect);
  if (destinationRect != nullptr) std::memcpy(c.rect, destinationRect, sizeof c.rect);
  int error = 0;
  if (failing(s, c.kind, &error)) return finish(s, c, error);
  Surface* f = find(s, handle);
  if (f == nullptr) return finish(s, c, kDevErrInvalidArgument);
  if (f->open < 0) return finish(s, c, kDevErrInvalidArgument);
  // Also covers single-buffer surfaces, where the shown and the open buffer are the same. Past
  // this point the two differ, so the row copies cannot overlap.
  if (f->shown < 0 || f->shown == f->open) return finish(s, c, kSurfManNothingToCopy);
  const uint32_t wide = f->keys[0], high = f->keys[1];
  uint32_t src[4] = {0, 0, wide, high}, dst[4] = {0, 0, wide, high};
  if (sourceRect != nullptr) std::memcpy(src, sourceRect, sizeof src);
  if (destinationRect != nullptr) std::memcpy(dst, destinationRect, sizeof dst);
  // A missing rectangle takes the other one's value, so the area is copied in place; with both
  // missing the whole surface is copied.
  if (sourceRect == nullptr && destinationRect != nullptr) std::memcpy(src, dst, sizeof src);
  if (destinationRect == nullptr && sourceRect != nullptr) std::memcpy(dst, src, sizeof dst);
  if (!clip(src, wide, high) || !clip(dst, wide, high)) return finish(s, c, kSurfManNothingToCopy);
  // Nothing is scaled: the smaller extent wins. On a surface 100 wide, a source at x = 90 with w =
  // 20 is clipped to 10, so a destination 20 wide receives 10 pixels per row.
  uint32_t w = std::min(src[2], dst[2]), h = std::min(src[3], dst[3]);
  uint32_t bits = osBitmapGetAttribute(f->keys[2], kBitmapBitsPerPixel);
  size_t rowBytes = static_cast<size_t>(w) * bits / 8;
  const uint8_t* from = f->buffers[f->shown].get();
  uint8_t* to = f->buffers[f->open].get();
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(to + static_cast<size_t>(dst[1] + y) * f->stride + dst[0] * bits / 8,
                from + static_cast<size_t>(src[1] + y) * f->stride + src[0] * bits / 8, rowBytes);
  return finish(s, c, 0);
}

std::vector<SurfManCall> surfManCalls() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

// Replaces whatever was scripted for this kind before; counts do not add up.
void surfManFailNext(SurfManCallKind kind, int count, int deviceError) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failures[static_cast<int>(kind)] = {count, deviceError};
}

// Applies to later creates and size changes; existing surfaces keep their size.
void surfManSetMaxSize(uint32_t width, uint32_t height) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.maxWidth = width;
  s.maxHeight = height;
}

// Describes the buffer as it is now, so once a later render has reused it, the id shows the newer
// contents.
SurfManBuffer surfManBufferOfId(void* handle, uint32_t bufferId) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Surface* f = find(s, handle);
  if (f == nullptr) return SurfManBuffer{};
  auto it = f->ids.find(bufferId);
  return it == f->ids.end() ? SurfManBuffer{} : describe(*f, it->second);
}

SurfManBuffer surfManBuffer(void* handle, int index) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Surface* f = find(s, handle);
  return f == nullptr ? SurfManBuffer{} : describe(*f, index);
}

int surfManSurfaceCount() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.surfaces.size());
}

// Frees every surface too, so handles and buffer pointers from before the reset are no longer
// valid.
void resetSurfaceManager() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.failures.clear();
  s.surfaces.clear();
  s.maxWidth = s.maxHeight = 0;
}

}  // namespace platform
