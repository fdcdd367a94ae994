// The hooks the library installs into every collator it creates: memory from the library's
// allocator (each block returns to the allocator that made it).
//
// Until the library's Unicode services are linked in, text is read without decomposition (every
// code point stands alone, class 0): precomposed characters then order by their own table
// entries or implicit weights.
#include "src/base/SlMemory.h"
#include "src/collate/CollationBlobs.h"
#include "src/collate/SlCollator.h"

namespace {
const SlCollatorAllocator kLibraryAllocator = {slMalloc, slFree};
}  // namespace

const SlCollatorHooks* slDefaultCollatorHooks() {
    static const SlCollatorHooks kHooks = {&kLibraryAllocator, nullptr, nullptr,
                                           kCollationBlob_root};
    return &kHooks;
}
