// The hooks the library installs into every collator it creates.
//
// Until the library's allocator and Unicode services are linked in, the collator allocates
// from the platform heap and reads text without decomposition (every code point stands alone,
// class 0), which keeps the order of precomposed characters by their own table entries or
// implicit weights.
#include "src/collate/CollationBlobs.h"
#include "src/collate/SlCollator.h"

const SlCollatorHooks* slDefaultCollatorHooks() {
    static const SlCollatorHooks kHooks = {nullptr, nullptr, nullptr, kCollationBlob_root};
    return &kHooks;
}
