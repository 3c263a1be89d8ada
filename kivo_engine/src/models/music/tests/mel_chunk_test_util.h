// Shared pieces of the mel-chunk model tests: a model initialised from
// model_param text with a scripted decoder, the audio as one input tensor,
// and a tensor's values. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/tensor/tensor.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo_test {

template <class Model>
int InitModel(Model& model, const std::string& registry_name, const std::string& params) {
  const std::string xml = ModelXml(registry_name, "none", "music_model", params);
  const std::string bytes = BuildModelPack({{"model", {{"xml", xml}}}});
  const kivo::ModelPack pack(bytes);
  return model.Init(*pack.FindSubmodel("model"));
}

template <class Model>
struct ScriptedModel {
  ScriptedModel(const std::string& registry_name, const std::string& params) {
    LogCapture quiet;
    status = InitModel(model, registry_name, params);
    model.SetDecoder(decoder);
  }
  Model model;
  std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
  int status = 0;
};

inline std::vector<kivo::Tensor> AudioInput(const std::vector<float>& samples) {
  std::vector<kivo::Tensor> inputs;
  inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(samples.size())}), 0,
                      samples.data());
  return inputs;
}

inline std::vector<float> TensorValues(const kivo::Tensor& t) {
  return std::vector<float>(t.FloatData(), t.FloatData() + t.ElementCount());
}

// A sine of `hz` at `rate` for n samples, amplitude 0.5, with a slow
// amplitude swell so that frames differ.
inline std::vector<float> Tone(double hz, int rate, int64_t n) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    x[static_cast<size_t>(i)] = static_cast<float>((0.3 + 0.2 * std::sin(2.0 * M_PI * 0.7 * t)) *
                                                   std::sin(2.0 * M_PI * hz * t));
  }
  return x;
}

}  // namespace kivo_test
