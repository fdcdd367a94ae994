// The hooks the library installs into every collator it creates: memory from the library's
// allocator (each block returns to the allocator that made it), canonical decomposition and
// combining classes from the library's Unicode services.
#include "src/base/SlMemory.h"
#include "src/collate/CollationBlobs.h"
#include "src/collate/SlCollator.h"
#include "src/unicode/SlUnicode.h"

namespace {

const SlCollatorAllocator kLibraryAllocator = {slMalloc, slFree};

int libraryDecompose(int32_t codePoint, int32_t* out, int capacity) {
  int32_t buffer[8];
  int32_t count = 0;
  slCollationDecompose(codePoint, buffer, &count);
  if (count <= 0) {
    buffer[0] = codePoint;
    count = 1;
  }
  if (count > 8) count = 8;
  for (int32_t i = 0; i < count && i < capacity; ++i) out[i] = buffer[i];
  return count;
}

int libraryCombiningClass(int32_t codePoint) { return slCombiningClass(codePoint); }

}  // namespace

const SlCollatorHooks* slDefaultCollatorHooks() {
  static const SlCollatorHooks kHooks = {&kLibraryAllocator, libraryDecompose,
                                         libraryCombiningClass, kCollationBlob_root};
  return &kHooks;
}
