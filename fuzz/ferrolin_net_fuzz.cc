// Feeds a network description and a weight buffer, each with its exact
// length, to the network under a memory budget, and runs what it accepted
// once forward and once as a training step of every layer. Input layout: two bytes of description length (little-endian), the
// description, then the weight bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/net.h"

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

  ferrolin::Net net;
  net.SetMemoryBudget(64 << 20);
  if (net.Init(description, ferrolin::WeightView(weights.data(), weights.size()), {}) ==
      ferrolin::kOk) {
    net.Forward();
    float loss = 0.0f;
    if (net.SetOptimizer(0, 0.01f, {}) == 0) net.TrainStep(&loss);
  }
  return 0;
}
