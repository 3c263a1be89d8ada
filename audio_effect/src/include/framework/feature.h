// The results every extractor hands out: feature values stamped with a time,
// grouped by feature type number, and the description of what an extractor
// produces.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel {

// One value set at one time.
struct Feature {
  float time = 0.0f;      // seconds from the start of the stream (the onset summary: ms)
  float duration = 0.0f;  // the span the values cover, where the extractor sets one
  std::vector<float> values;
};

// Feature type number -> the features of that type, in the order produced.
using FeatureMap = std::unordered_map<int64_t, std::vector<Feature>>;

struct FeatureDescriptor {
  int64_t type = 0;        // feature type number
  int64_t sampleRate = 0;  // the extractor's sample rate
  std::string labels;      // value column names, comma-separated; empty when none are needed
  std::string name;        // "volume", "f0", "onset", ...
};

}  // namespace ostrel
