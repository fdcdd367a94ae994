// The module loader stub.
#include "src/fonts/SlModuleLoader.h"

#include "src/base/SlAllocator.h"

SlModuleStub* slLoadModule(SlResult* error, const SlUtf16StringView& name) {
  // The name is converted as a real loader would need it, and then not used.
  char* converted = slUtf16ToUtf8String(name);
  if (converted == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  SlModuleStub* stub = new SlModuleStub();
  slFree(converted);
  *error = stub != nullptr ? kSlOk : kSlErrNoMemory;
  return stub;
}

SlModuleStub* slLoadModuleAlt(SlResult* error, const SlUtf16StringView& name) {
  return slLoadModule(error, name);
}
