// The device's surface manager as the EGL layer reaches it: a window's pixels live in a surface
// of one or three buffers that the surface manager owns. The layer starts a render (it is handed
// the buffer to draw into), ends it with the rectangle it changed (it is handed the id of the
// buffer to show through the window manager), resizes the surface through the configuration
// keys and asks for a rectangle of the shown buffer to be copied into the one being drawn.
//
// On a host this is an in-process stand-in:
// - A surface is made from (key, value) pairs: 0 width, 1 height, 2 pixel type (a bitmap type
//   code with bits per pixel in osBitmapGetAttribute), 3 the value 4, 4 buffer count (1 or 3),
//   5 destroyed on swap (0 or 1). Each key must be given once; anything else is refused.
// - The buffers are real memory, cleared at creation, rows padded to 8 bytes.
// - One buffer: every render draws into it and every end shows it. Three buffers: a render draws
//   into a buffer other than the one shown last; ending a render that was never started draws
//   (and shows) that next buffer as if it had been started. When the surface is not destroyed on
//   swap, a started render's buffer is first filled with the last shown buffer, so the surface
//   keeps its contents from swap to swap.
// - Every end hands out a new id (1, 2, ... per surface); surfManBufferOfId tells a test which
//   buffer an id shows.
// - Keys 0, 1 and 5 can be set and every key read. A new size reallocates the buffers (cleared)
//   and is refused while a render is open, so no description handed out by a start can point at
//   freed memory. A test may cap the sizes the surface manager accepts: it then keeps the capped
//   size and answers it when asked.
// - The copy-back copies from the last shown buffer into the open render's buffer: the source
//   rectangle to the destination's position, the size the smaller of the two, clipped to both
//   buffers; a null source is the destination's rectangle, a null destination the source's, both
//   null the whole buffer. It answers 11 when there is nothing to copy (one buffer, nothing shown
//   yet, or an empty clip), which the caller counts as success.
// - Every call is recorded whole; any call can be made to fail.
//
// Results are 0 or a device error number (11 as above). Locking: one internal mutex; any
// thread may call. Handles stay valid until SurfManDeleteSurface.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct SurfManPair {
  uint32_t key;
  uint32_t value;
};

// A buffer as the surface manager hands it out (the fields of the 2D library's bitmap).
struct SurfManBuffer {
  uint32_t type;
  uint16_t wide;
  uint16_t high;
  void* data;
  uint32_t stride;
};

constexpr int kSurfManNothingToCopy = 11;

int SurfManCreateSurface(const SurfManPair* pairs, int count, void** handle);
int SurfManDeleteSurface(void* handle);
int SurfManStartRender(void* handle, SurfManBuffer* buffer);
// rect: x, y, width, height.
int SurfManEndRender(void* handle, const uint32_t* rect, uint32_t* bufferId);
int SurfManSetConfig(void* handle, const SurfManPair* pairs, int count);
int SurfManGetConfig(void* handle, SurfManPair* pairs, int count);
int SurfManTranslateAndCopyBack(void* handle, const uint32_t* sourceRect,
                                const uint32_t* destinationRect);

// ---- For tests -----------------------------------------------------------------------------

enum class SurfManCallKind {
  kCreate,
  kDelete,
  kStartRender,
  kEndRender,
  kSetConfig,
  kGetConfig,
  kCopyBack
};

struct SurfManCall {
  SurfManCallKind kind;
  void* handle;                    // the handle made (kCreate) or given
  std::vector<SurfManPair> pairs;  // kCreate, kSetConfig; kGetConfig: the answers
  uint32_t rect[4];                // kEndRender; kCopyBack: the destination
  uint32_t sourceRect[4];          // kCopyBack
  bool nullRect;                   // kEndRender, kCopyBack: no destination given
  bool nullSourceRect;             // kCopyBack
  uint32_t bufferId;               // kEndRender: the id handed out
  int bufferIndex;                 // kStartRender, kEndRender: the buffer drawn or shown
  int result;
};
std::vector<SurfManCall> surfManCalls();
// The next `count` calls of `kind` fail with `deviceError`.
void surfManFailNext(SurfManCallKind kind, int count, int deviceError);
// Sizes above these are capped (0: no cap).
void surfManSetMaxSize(uint32_t width, uint32_t height);
// The buffer an id of the surface shows (data null when the id is unknown).
SurfManBuffer surfManBufferOfId(void* handle, uint32_t bufferId);
// Buffer `index` of the surface as it is now (data null for an unknown surface or index).
SurfManBuffer surfManBuffer(void* handle, int index);
int surfManSurfaceCount();
// Forgets the log, the failures and the cap, and frees every surface left.
void resetSurfaceManager();

}  // namespace platform
