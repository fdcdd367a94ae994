// The module loader. Parts of the glyph-image code can take an optional add-on module by name;
// the device has no loadable modules, so every load answers a stub whose entry-point lookup
// answers null, which callers treat as the absence of the module.
//
// The caller owns the stub and destroys it with `delete` (its allocation goes through the
// library's allocator). No shared state.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/text/SlUtf16String.h"

class SlModuleStub : public SlObject {
 public:
  // Does nothing and answers the stub itself.
  virtual SlModuleStub* self() { return this; }
  virtual ~SlModuleStub() = default;
  // Always null: no module has entry points.
  virtual void* entryPoint(const char* name) { return nullptr; }
};

// A stub for the module `name`, or null with *error 1 when the name cannot be converted or the
// stub cannot be allocated.
SlModuleStub* slLoadModule(SlResult* error, const SlUtf16StringView& name);
// The second factory: the same.
SlModuleStub* slLoadModuleAlt(SlResult* error, const SlUtf16StringView& name);
