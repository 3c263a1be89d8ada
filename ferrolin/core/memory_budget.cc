/*
 * Keeps one budget pointer per thread, swapped in by a scope and put back at its end, and counts
 * charges against it; nothing here gives bytes back.
 */
#include "ferrolin/core/memory_budget.h"

namespace ferrolin {
namespace {

thread_local MemoryBudget* t_budget = nullptr;

}  // namespace

ScopedMemoryBudget::ScopedMemoryBudget(MemoryBudget* budget) : previous_(t_budget) {
  t_budget = budget;
}

ScopedMemoryBudget::~ScopedMemoryBudget() { t_budget = previous_; }

bool ChargeMemoryBudget(std::uint64_t n) {
  MemoryBudget* budget = t_budget;
  if (budget == nullptr || budget->limit < 0) return true;
  // A subtraction cannot overflow: limit 100, used 90 refuses 11.
  const std::uint64_t left =
      budget->used >= budget->limit ? 0 : static_cast<std::uint64_t>(budget->limit - budget->used);
  if (n > left) return false;
  budget->used += static_cast<std::int64_t>(n);
  return true;
}

}  // namespace ferrolin
