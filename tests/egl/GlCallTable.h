// The generated table of public OpenGL ES calls (tests/egl/generated/GlCallTable.cpp): each row
// calls one entry with arguments made from its slot number, and gives those arguments as the
// fake drivers record them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/vendor/VendorRecorder.h"

namespace egltest {

// Argument `index` of the entry in `slot`: distinct per slot and position; floats carry a
// fraction so that a conversion would show.
template <typename T>
T argOf(int slot, int index) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(0x10000 + slot * 16 + index * 4));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(slot) + static_cast<T>(0.25) * static_cast<T>(index + 1) +
           static_cast<T>(0.0078125);
  } else {
    return static_cast<T>(slot * 8 + index + 1);
  }
}

struct GlCallRow {
  int slot;
  const char* name;
  int served;  // bit 0: OpenGL ES 1.x, bit 1: OpenGL ES 2.0
  std::function<void()> call;
  std::function<std::string()> args;
};

const std::vector<GlCallRow>& glCallTable();

}  // namespace egltest
