// Feeds a network description and a weight buffer, each with its exact
// length, to the network builder under a memory budget. Input layout: two
// bytes of description length (little-endian), the description, then the
// weight bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/diag.h"
#include "ferrolin/core/memory_budget.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/net_builder.h"

namespace {

void Silent(int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    ferrolin::SetDiagSink(&Silent);
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  size_t text_bytes = data[0] | (static_cast<size_t>(data[1]) << 8);
  if (text_bytes > size - 2) text_bytes = size - 2;
  const std::string description(reinterpret_cast<const char*>(data + 2), text_bytes);
  const std::vector<std::uint8_t> weights(data + 2 + text_bytes, data + size);

  ferrolin::MemoryBudget budget;
  budget.limit = 64 << 20;
  ferrolin::ScopedMemoryBudget scope(&budget);
  ferrolin::NetGraph graph;
  std::vector<std::shared_ptr<ferrolin::Layer>> layers;
  auto store = std::make_shared<ferrolin::MemStore>();
  ferrolin::BuildNet(&graph, description,
                     ferrolin::WeightView(weights.data(), weights.size()), &layers, store, {});
  return 0;
}
