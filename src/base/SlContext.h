// The library context: the process-wide record through which the 2D graphics and text library
// allocates, reports fatal errors and debug text, and finds the objects it shares (the shared
// text engine, the text canvas) by 32-bit id.
//
// The context is itself a budget allocator (limit 0x3af000 bytes) and starts as the current
// allocator. It is created by the first call that needs it and lives for the rest of the
// process; slResetContext empties it but never destroys it.
//
// Threads: creation is safe from any thread, but programs that call the library from several
// threads create it first (slContextInstance) before starting them. Allocation (SlMemory.h) and
// the hooks may then be used from several threads at once; the registry and the message text are
// for one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "src/base/SlAllocator.h"
#include "src/base/SlHashMap.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"

using SlFatalErrorHook = void (*)(int32_t code, const char* sourceFile, int32_t line);
using SlDebugHook = int32_t (*)(const char* text);

constexpr uint32_t kSlContextId = 0x1000000;
constexpr uint32_t kSlSharedEngineId = 0x1000001;
constexpr uint32_t kSlTextCanvasId = 0x1000006;
constexpr int32_t kSlContextBudget = 0x3af000;

class SlContext : public SlBudgetAllocator {
 public:
  SlContext();
  ~SlContext() override;
  SlContext(const SlContext&) = delete;
  SlContext& operator=(const SlContext&) = delete;

  SlAllocator* currentAllocator() const { return current_.load(std::memory_order_acquire); }
  SlAllocator* exchangeAllocator(SlAllocator* allocator) {
    return current_.exchange(allocator, std::memory_order_acq_rel);
  }
  SlFatalErrorHook exchangeFatalHook(SlFatalErrorHook hook) { return fatalHook_.exchange(hook); }
  SlFatalErrorHook fatalHook() const { return fatalHook_.load(); }
  SlDebugHook exchangeDebugHook(SlDebugHook hook) { return debugHook_.exchange(hook); }
  SlDebugHook debugHook() const { return debugHook_.load(); }

  SlHashMap& registry() { return registry_; }

  // Replaces the message text by `length` characters; 1 when the buffer cannot be allocated.
  SlResult setText(const char* characters, int32_t length);
  const char* text() const;
  void clearText();

 private:
  // The message text's shared buffer; `count` holders share it.
  struct TextBuffer {
    int32_t count;
    int32_t length;
    char characters[1];
  };

  std::atomic<SlAllocator*> current_;
  TextBuffer* text_ = nullptr;
  std::atomic<SlFatalErrorHook> fatalHook_{nullptr};
  std::atomic<SlDebugHook> debugHook_{nullptr};
  SlHashMap registry_;
};

// The process-wide context, constructed on the first call.
SlContext* slContextInstance();
// The context (same as slGetContext(kSlContextId)).
SlContext* slContext();
// For kSlContextId the context itself; otherwise the object registered under `id`, or null.
void* slGetContext(uint32_t id);
// 2 for kSlContextId; replaces the object of a registered id; otherwise adds an entry at the
// front (1 when it cannot be allocated). The registry does not own the objects.
SlResult slRegisterContext(uint32_t id, void* object);
// Empties the registry (the entries, not their objects) and clears the message text.
void slResetContext();
// Constructs a context record with the initial state in `storage` (at least slContextSize()
// bytes, aligned for a pointer) and returns the address of its registry; null storage gives
// null. The record is not registered anywhere and the caller destroys it.
SlHashMap* slInitContextAt(void* storage);
size_t slContextSize();

// The message text: replaced by the characters of `text`; the second form also stores the
// terminator. slContextText is the stored characters, or null when there are none.
SlResult slSetContextText(const char* text);
SlResult slSetContextTextTerminated(const char* text);
const char* slContextText();

SlFatalErrorHook slSetFatalErrorHook(SlFatalErrorHook hook);
SlFatalErrorHook slFatalErrorHook();
SlDebugHook slSetDebugHook(SlDebugHook hook);
SlDebugHook slDebugHook();

// One argument of slDebugPrint: {value word, kind, radix}. Kinds: 0 nothing, 1 a zero-terminated
// text, 2 a signed integer in `radix`, 3 an integer in radix 16, 4 a point of two integers
// ("x=" x " y=" y), 5 a rectangle record {word, left, top, right, bottom}
// ("l=" left " r=" right " t=" top " b=" bottom); other kinds write nothing.
struct SlDebugArg {
  intptr_t value;
  int32_t kind;
  int32_t radix;
};
constexpr int32_t kSlDebugTextMax = 255;

// Formats the arguments into at most 255 characters and hands the text to the debug hook;
// returns the hook's result, 0 without a hook.
int32_t slDebugPrint(SlDebugArg a0 = {}, SlDebugArg a1 = {}, SlDebugArg a2 = {}, SlDebugArg a3 = {},
                     SlDebugArg a4 = {}, SlDebugArg a5 = {}, SlDebugArg a6 = {}, SlDebugArg a7 = {},
                     SlDebugArg a8 = {}, SlDebugArg a9 = {}, SlDebugArg a10 = {},
                     SlDebugArg a11 = {});
