// Feeds bytes to the keyword network loader (the first byte picks plain or
// 6-bit packed weights) and runs any network it accepts for two frames:
// Load must refuse what Forward could not run on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo_engine/src/models/kws/kws_net.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int form = data[0] & 1;
  // Exactly the input's bytes, so a read past them is caught.
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  auto net = kivo::KwsNet::Load(bytes.data(), bytes.size(), kivo::KwsNet::kSigned, form);
  if (!net) return 0;
  // Keep each run small: refuse to allocate for huge declared layers.
  if (static_cast<size_t>(net->input_dim()) * 2 > (1u << 20)) return 0;
  kivo::KwsNetState state(*net);
  std::vector<std::int8_t> history(net->HistoryBytes(), 0);
  std::vector<float> input(static_cast<size_t>(net->input_dim()), 0.75f);
  std::vector<float> output(static_cast<size_t>(net->output_dim()), 0.0f);
  for (int frame = 0; frame < 2; ++frame) {
    if (!state.Forward(history.data(), 1, input.data(), output.data())) __builtin_trap();
  }
  return 0;
}
