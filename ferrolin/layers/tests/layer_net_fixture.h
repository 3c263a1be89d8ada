// Runs a description through the facade for the layer tests: inputs are
// filled with values of a fixed pattern, outputs read back as floats.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ferrolin/core/thrustor.h"

namespace ferrolin_test {

class FacadeNet {
 public:
  FacadeNet(const std::string& text, const std::vector<std::uint8_t>& weights, int threads = 1) {
    facade.SetNumThreads(threads);
    static const std::uint8_t kNone[1] = {0};
    init = facade.Init(text, weights.empty() ? kNone : weights.data(),
                       static_cast<std::int64_t>(weights.size()), {});
  }
  // Fills an input with values and returns them.
  std::vector<float> Fill(const std::string& name, float scale) {
    ferrolin::BlobView v = facade.GetOutput(name);
    std::vector<float> values(static_cast<size_t>(v.n) * v.h * v.w * v.c);
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = scale * static_cast<float>(static_cast<int>(i % 7) - 3);
    }
    if (v.data != nullptr) std::memcpy(v.data, values.data(), values.size() * 4);
    return values;
  }
  std::vector<float> Read(const std::string& name) {
    ferrolin::BlobView v = facade.GetOutput(name);
    std::vector<float> out(static_cast<size_t>(v.n) * v.h * v.w * v.c);
    if (v.data != nullptr && v.data_type == 4) std::memcpy(out.data(), v.data, out.size() * 4);
    return out;
  }
  ferrolin::Thrustor facade;
  int init;
};

inline void PutFloats(std::vector<std::uint8_t>* bytes, const std::vector<float>& values) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
  bytes->insert(bytes->end(), p, p + values.size() * 4);
}

}  // namespace ferrolin_test
