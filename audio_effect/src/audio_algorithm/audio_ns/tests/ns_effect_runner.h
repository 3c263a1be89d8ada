// Runs an effect over whole mono or stereo signals in host blocks of varying
// length, the way a host would: each call's returned count of samples is what
// the host keeps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/include/framework/effect.h"

namespace ns_test {

// Channels of equal length in; the concatenated samples handed back out.
// Blocks cycle through the given lengths.
inline std::vector<std::vector<float>> RunEffect(ostrel::Effect& effect,
                                                 const std::vector<std::vector<float>>& input,
                                                 const std::vector<int>& blocks) {
  const size_t channels = input.size();
  std::vector<std::vector<float>> output(channels);
  std::vector<std::vector<float>> block(channels);
  size_t pos = 0;
  for (size_t b = 0; pos < input[0].size(); ++b) {
    const size_t n = std::min<size_t>(blocks[b % blocks.size()], input[0].size() - pos);
    std::vector<float*> pointers;
    for (size_t c = 0; c < channels; ++c) {
      block[c].assign(input[c].begin() + pos, input[c].begin() + pos + n);
      pointers.push_back(block[c].data());
    }
    std::vector<ostrel::Bus> buses;
    buses.emplace_back("master", pointers.data(), static_cast<int>(channels), static_cast<int>(n));
    const int32_t handed = effect.process(buses);
    EXPECT_TRUE(handed == 0 || handed == static_cast<int32_t>(n)) << "block " << b;
    if (handed > 0) {
      for (size_t c = 0; c < channels; ++c) {
        output[c].insert(output[c].end(), block[c].begin(), block[c].begin() + handed);
      }
    }
    pos += n;
  }
  return output;
}

inline std::vector<float> RunEffect(ostrel::Effect& effect, const std::vector<float>& input,
                                    const std::vector<int>& blocks) {
  return RunEffect(effect, std::vector<std::vector<float>>{input}, blocks)[0];
}

}  // namespace ns_test
