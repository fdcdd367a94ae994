// Pieces shared by the sources of the kd system layer; not part of its interface.
//
// Pointers and thread ids are printed through these formats: on the 32-bit device they are the
// layer's "0x%x" and "%d", on a 64-bit host the same texts with every digit of the value.
#pragma once

#include <cinttypes>
#include <cstdint>

#include "kd/kd.h"

#define KD_PTR_X "%" PRIxPTR
#define KD_PTR_X08 "%08" PRIxPTR
#define KD_TID_D "%" PRIdPTR
#define KD_TID_U "%" PRIuPTR

namespace kd {

inline uintptr_t ptrValue(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The aligned-free slot of the allocator table.
void alignedFree(void* block);
// The page-aligned allocation slot.
void* alignedMalloc(KDsize size);

// Test support (KdTesting.h) resets these pieces of state.
void resetAllocators();
void resetGraphicsDevice();
void resetProfileCounter();

}  // namespace kd
