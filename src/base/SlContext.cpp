/*
 * One process-wide context, built on first use, holds the current allocator, the registry of
 * objects by id, a text and the hooks; the free functions here are mostly thin doors to it.
 * Allocation asks the context for the current allocator and writes that allocator's address in
 * front of the block, and release reads it back without consulting the context. Debug printing
 * formats its arguments into a fixed buffer on the stack and hands that to the hook.
 */
#include "src/base/SlContext.h"

#include <cstring>
#include <new>

#include "platform/Process.h"
#include "src/base/SlFixed.h"

namespace {

// A registry entry: the registry owns the entry, never the object it names.
class RegistryEntry : public SlHashValue {
 public:
  RegistryEntry(uint32_t id, void* object) : id(id), object(object) {}
  int32_t size() const override { return 1; }
  int32_t pinCount() const override { return 0; }
  // The key is a pointer to a 32-bit id, which is why lookups pass &id.
  int32_t keyEquals(const void* key) const override {
    return *static_cast<const uint32_t*>(key) == id;
  }
  SlListNode** chainLink() override { return nullptr; }

  uint32_t id;
  void* object;
};

// Each block handed out by the allocation functions starts with a tag naming the allocator that
// made it, so that its release reaches that allocator whatever is current by then.
constexpr size_t kTagBytes = kSlBlockHeaderBytes;
static_assert(kTagBytes >= sizeof(SlAllocator*), "the tag holds an allocator pointer");

void* allocateTagged(size_t size) {
  SlAllocator* allocator = slContextInstance()->currentAllocator();
  // The second test keeps the sum with the tag from wrapping to a tiny request.
  if (allocator == nullptr || size > SIZE_MAX - kTagBytes) return nullptr;
  auto* raw = static_cast<unsigned char*>(allocator->allocate(size + kTagBytes));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &allocator, sizeof allocator);
  return raw + kTagBytes;
}

void freeTagged(void* block) {
  if (block == nullptr) return;
  auto* raw = static_cast<unsigned char*>(block) - kTagBytes;
  SlAllocator* allocator;
  // The tag names the allocator that made the block, so that allocator must outlive all its
  // blocks. A pointer that did not come from allocateTagged must not be passed here.
  std::memcpy(&allocator, raw, sizeof allocator);
  allocator->free(raw);
}

// Plain bytes rather than a SlContext object, so no constructor runs at load time and no
// destructor at exit.
alignas(SlContext) unsigned char contextStorage[sizeof(SlContext)];

}  // namespace

// The context starts as its own current allocator, so allocations count against its budget until
// another allocator is set.
SlContext::SlContext()
    : SlBudgetAllocator(kSlContextBudget), current_(this), registry_(0x7fffffff, 0, true) {}

SlContext::~SlContext() { clearText(); }

// Header, characters and a terminator share one block. The length must not be negative, and the
// text may contain zero bytes, since it is copied by length.
SlResult SlContext::setText(const char* characters, int32_t length) {
  auto* buffer = static_cast<TextBuffer*>(
      slMalloc(offsetof(TextBuffer, characters) + static_cast<size_t>(length) + 1));
  if (buffer == nullptr) return kSlErrNoMemory;
  buffer->count = 1;
  buffer->length = length;
  std::memcpy(buffer->characters, characters, static_cast<size_t>(length));
  buffer->characters[length] = '\0';
  // The old text goes only now: a failed allocation keeps it, and the new characters may come from
  // the old text itself.
  clearText();
  text_ = buffer;
  return kSlOk;
}

// An empty text reads as null, just like no text at all.
const char* SlContext::text() const {
  return text_ == nullptr || text_->length == 0 ? nullptr : text_->characters;
}

void SlContext::clearText() {
  // The buffer is freed when its count drops to zero; text_ is cleared in either case, so a second
  // call does nothing.
  if (text_ != nullptr && --text_->count == 0) slFree(text_);
  text_ = nullptr;
}

SlContext* slContextInstance() {
  // A function-local static is initialised exactly once even when threads race to it, and costs
  // one acquire load afterwards. The record is never destroyed: objects outlive static
  // destructors.
  static SlContext* const instance = new (contextStorage) SlContext();
  return instance;
}

SlContext* slContext() { return slContextInstance(); }

// The context answers for its own id without a registry entry, and an unknown id gives null.
void* slGetContext(uint32_t id) {
  SlContext* context = slContextInstance();
  if (id == kSlContextId) return context;
  auto* entry = static_cast<RegistryEntry*>(context->registry().find(&id));
  return entry == nullptr ? nullptr : entry->object;
}

SlResult slRegisterContext(uint32_t id, void* object) {
  if (id == kSlContextId) return kSlErrBadArgument;
  SlHashMap& registry = slContextInstance()->registry();
  if (auto* entry = static_cast<RegistryEntry*>(registry.find(&id))) {
    // A known id gets the new object in place; the previous object is not deleted, because the
    // registry does not own it.
    entry->object = object;
    return kSlOk;
  }
  auto* entry = new RegistryEntry(id, object);
  if (entry == nullptr) return kSlErrNoMemory;
  if (registry.insert(entry) != kSlOk) {
    // A refused insert leaves the entry with this function, which has to delete it.
    delete entry;
    return kSlErrNoMemory;
  }
  return kSlOk;
}

// Drops the registrations and the text only; the current allocator and the hooks stay as they
// were.
void slResetContext() {
  SlContext* context = slContextInstance();
  context->registry().clear();
  context->clearText();
}

// Builds a separate context in the caller's storage, which needs slContextSize() bytes and the
// alignment of SlContext. slContextInstance() keeps answering the process-wide one, so allocations
// do not move to the new context.
SlHashMap* slInitContextAt(void* storage) {
  if (storage == nullptr) return nullptr;
  return &(new (storage) SlContext())->registry();
}

size_t slContextSize() { return sizeof(SlContext); }

SlResult slSetContextText(const char* text) {
  return slContextInstance()->setText(text, static_cast<int32_t>(std::strlen(text)));
}

// The counted terminator makes a difference for "": its length is 1, so slContextText answers an
// empty string, where slSetContextText would lead to null.
SlResult slSetContextTextTerminated(const char* text) {
  // The terminator is stored as part of the text; the visible characters are the same.
  return slContextInstance()->setText(text, static_cast<int32_t>(std::strlen(text)) + 1);
}

const char* slContextText() { return slContextInstance()->text(); }

// The three pairs share one tagged format, so a block from any of them can be released through any
// other.
void* slAllocate(size_t size) { return allocateTagged(size); }
void slDeallocate(void* block) { freeTagged(block); }
void* slMalloc(size_t size) { return allocateTagged(size); }
void slFree(void* block) { freeTagged(block); }
void* slAllocateRaw(size_t size) { return allocateTagged(size); }
void slFreeRaw(void* block) { freeTagged(block); }

// Affects later allocations only; existing blocks still go back to the allocator in their tag.
SlAllocator* slSetAllocator(SlAllocator* allocator) {
  return slContextInstance()->exchangeAllocator(allocator);
}

SlAllocator* slCurrentAllocator() { return slContextInstance()->currentAllocator(); }

void slNotifyAllocator() {
  SlContext* context = slContextInstance();
  if (SlAllocator* allocator = context->currentAllocator())
    allocator->notify(context, sizeof(SlContext));
}

SlFatalErrorHook slSetFatalErrorHook(SlFatalErrorHook hook) {
  return slContextInstance()->exchangeFatalHook(hook);
}
SlFatalErrorHook slFatalErrorHook() { return slContextInstance()->fatalHook(); }
SlDebugHook slSetDebugHook(SlDebugHook hook) {
  return slContextInstance()->exchangeDebugHook(hook);
}
SlDebugHook slDebugHook() { return slContextInstance()->debugHook(); }

void slFatal(int32_t code, const char* sourceFile, int32_t line) {
  // The hook can report the error but not prevent the end: when it returns, the abort still
  // follows.
  if (SlFatalErrorHook hook = slContextInstance()->fatalHook()) hook(code, sourceFile, line);
  platform::processAbort();
}

namespace {

void appendText(char** cursor, char* end, const char* text) {
  while (*text != '\0' && *cursor < end) *(*cursor)++ = *text++;
}

void appendNumber(char** cursor, char* end, int32_t value, int32_t radix) {
  slFormatInteger(value, cursor, end, radix);
}

// The kind decides how the value is read: a string pointer for 1, a number in the given radix for
// 2, a hexadecimal number for 3, and a pointer to 32-bit words for 4 and 5. Null pointers and
// other kinds add nothing.
void formatArgument(const SlDebugArg& arg, char** cursor, char* end) {
  switch (arg.kind) {
    case 1:
      if (arg.value != 0) appendText(cursor, end, reinterpret_cast<const char*>(arg.value));
      break;
    case 2:
      appendNumber(cursor, end, static_cast<int32_t>(arg.value), arg.radix);
      break;
    case 3:
      appendNumber(cursor, end, static_cast<int32_t>(arg.value), 16);
      break;
    case 4: {
      const auto* point = reinterpret_cast<const int32_t*>(arg.value);
      if (point == nullptr) break;
      appendText(cursor, end, "x=");
      appendNumber(cursor, end, point[0], 10);
      appendText(cursor, end, " y=");
      appendNumber(cursor, end, point[1], 10);
      break;
    }
    case 5: {
      // The first word is skipped, and the printed order differs from the stored one: words 0, 2,
      // 3, 10, 9 print as "l=2 r=10 t=3 b=9".
      const auto* rect = reinterpret_cast<const int32_t*>(arg.value);
      if (rect == nullptr) break;
      appendText(cursor, end, "l=");
      appendNumber(cursor, end, rect[1], 10);
      appendText(cursor, end, " r=");
      appendNumber(cursor, end, rect[3], 10);
      appendText(cursor, end, " t=");
      appendNumber(cursor, end, rect[2], 10);
      appendText(cursor, end, " b=");
      appendNumber(cursor, end, rect[4], 10);
      break;
    }
    default:
      break;
  }
}

}  // namespace

int32_t slDebugPrint(SlDebugArg a0, SlDebugArg a1, SlDebugArg a2, SlDebugArg a3, SlDebugArg a4,
                     SlDebugArg a5, SlDebugArg a6, SlDebugArg a7, SlDebugArg a8, SlDebugArg a9,
                     SlDebugArg a10, SlDebugArg a11) {
  const SlDebugArg args[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
  char text[kSlDebugTextMax + 1];
  char* cursor = text;
  // The end passed here leaves one byte free for the terminator; strings beyond it are cut off.
  for (const SlDebugArg& arg : args) formatArgument(arg, &cursor, text + kSlDebugTextMax);
  *cursor = '\0';
  SlDebugHook hook = slContextInstance()->debugHook();
  // The text lives in this call's stack frame, so a hook must copy what it wants to keep. Without
  // a hook the answer is 0.
  return hook == nullptr ? 0 : hook(text);
}
