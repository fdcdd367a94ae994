// The heap budgets of engines made with their own budget. Each budget becomes the library's
// current allocator when installed and rests on the allocator that was current then; budgets
// form a chain, the newest on top.
//
// Engines may be destroyed in any order: an uninstalled budget that is current hands over to
// the allocator below it, and one lower in the chain is unlinked (the budget above it then rests
// on the one below), so no freed budget is ever made current again. The budget objects live
// outside the library's heaps. The chain is guarded by a mutex; replacing the current allocator
// while other threads allocate is not supported (SlMemory.h).
#pragma once

#include <cstdint>

#include "src/base/SlAllocator.h"

class SlEngineBudget : public SlBudgetAllocator {
 public:
  // A new budget of `bytes`, made current; null when it cannot be made.
  static SlEngineBudget* install(int32_t bytes);
  // Takes `budget` out of the chain (see above) and destroys it; its blocks must all be back.
  static void uninstall(SlEngineBudget* budget);

  // The allocator under every installed budget (the current one when there is none): records
  // that must outlive any one budget come from it.
  static SlAllocator* base();

  // The allocator this budget rests on.
  SlAllocator* below() const { return below_; }

 private:
  explicit SlEngineBudget(int32_t bytes) : SlBudgetAllocator(bytes) {}

  SlAllocator* below_ = nullptr;
  SlEngineBudget* above_ = nullptr;
  SlEngineBudget* under_ = nullptr;  // the budget below in the chain, or none
};
