#include "src/engine/SlEngineBudget.h"

#include <mutex>
#include <new>

#include "src/base/SlMemory.h"

namespace {

std::mutex gChainLock;
SlEngineBudget* gTop = nullptr;

}  // namespace

SlEngineBudget* SlEngineBudget::install(int32_t bytes) {
  // Outside the library's heaps: the budget must outlive every block it hands out.
  auto* budget = new (std::nothrow) SlEngineBudget(bytes);
  if (budget == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(gChainLock);
  budget->under_ = gTop;
  if (gTop != nullptr) gTop->above_ = budget;
  gTop = budget;
  budget->below_ = slSetAllocator(budget);
  return budget;
}

SlAllocator* SlEngineBudget::base() {
  std::lock_guard<std::mutex> lock(gChainLock);
  if (gTop == nullptr) return slCurrentAllocator();
  SlEngineBudget* lowest = gTop;
  while (lowest->under_ != nullptr) lowest = lowest->under_;
  return lowest->below_;
}

void SlEngineBudget::uninstall(SlEngineBudget* budget) {
  if (budget == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gChainLock);
    if (budget->above_ == nullptr) {
      // On top: the allocator below becomes current again (unless the caller replaced it).
      if (slCurrentAllocator() == budget) slSetAllocator(budget->below_);
      gTop = budget->under_;
      if (gTop != nullptr) gTop->above_ = nullptr;
    } else {
      // Lower in the chain: the budget above now rests on what this one rested on.
      budget->above_->below_ = budget->below_;
      budget->above_->under_ = budget->under_;
      if (budget->under_ != nullptr) budget->under_->above_ = budget->above_;
    }
  }
  delete budget;
}
