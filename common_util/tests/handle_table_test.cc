// The handle table: a freed slot comes back under a new value, the old value
// and values never made find nothing (whatever their bits), and a kind
// finds only its own handles.
#include "common_util/handle_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace kivocore {
namespace {

TEST(HandleTable, FreedValuesAndValuesNeverMadeFindNothing) {
  static HandleTable& table = *new HandleTable;  // as the library keeps its tables
  int a = 0;
  int b = 0;
  void* first = nullptr;
  {
    const auto lock = table.Lock();
    first = table.Add(&a, 1);
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(table.Find(first, 1), &a);
  EXPECT_EQ(table.Find(first, 2), nullptr);
  std::set<void*> seen = {first};
  void* last = first;
  for (int i = 0; i < 100; ++i) {
    const auto lock = table.Lock();
    EXPECT_EQ(table.Remove(last, 1), i % 2 == 0 ? static_cast<void*>(&a) : &b);
    EXPECT_EQ(table.Remove(last, 1), nullptr);
    EXPECT_EQ(table.Find(last, 1), nullptr);
    last = table.Add(i % 2 == 0 ? &b : &a, 1);
    EXPECT_TRUE(seen.insert(last).second) << i;
  }
  const uintptr_t garbage[] = {0,
                               1,
                               uintptr_t{1} << 24,
                               (uintptr_t{1} << 24) - 1,
                               (uintptr_t{1} << 24) | ((uintptr_t{1} << 24) - 1),
                               (uintptr_t{1} << 24) | 5000,
                               ~uintptr_t{0},
                               reinterpret_cast<uintptr_t>(&a)};
  for (uintptr_t value : garbage) {
    for (uint32_t kind : {0u, 1u, 2u, 256u}) {
      EXPECT_EQ(table.Find(reinterpret_cast<void*>(value), kind), nullptr) << value << " " << kind;
    }
  }
  const auto lock = table.Lock();
  EXPECT_NE(table.Remove(last, 1), nullptr);
}

}  // namespace
}  // namespace kivocore
