// Shared pieces of the separation model tests: models initialised from
// model_param text (with a network or a test decoder), stereo mixtures of
// speech, and a decoder that answers fixed blocks and can fail on a given
// call. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/decoder/basic_decoder.h"
#include "kivo_engine/src/tensor/tensor.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo_test {

inline std::string SeparationXml(const std::string& name, const std::string& decoder,
                                 const std::string& params) {
  return ModelXml(name, decoder, "separation_model", params);
}

// Init from model_param text with the network `config` and `weights` run by
// the inference runtime (or no decoder when config is empty).
template <class Model>
int InitSeparation(Model& model, const std::string& name, const std::string& params,
                   const std::string& config = "", const std::string& weights = "") {
  const HeldModelPack pack(SeparationXml(name, config.empty() ? "none" : "ferrolin", params),
                           config, weights);
  LogCapture quiet;
  return model.Init(pack.model());
}

// A network that hands its magnitude input back unchanged (magnitudes are
// never negative), with an unused second input when `wav_values` > 0.
inline std::string PassThroughNetwork(int64_t values, int64_t wav_values = 0) {
  std::string d = std::string(wav_values > 0 ? "2" : "1") + " 1 0\ndata 1 1 1 " +
                  std::to_string(values) + " 4 0\n";
  if (wav_values > 0) d += "wav 1 1 1 " + std::to_string(wav_values) + " 4 0\n";
  return d + "Relu out data out\n";
}

// Input times a fixed mask of `values` weights.
struct MaskNetwork {
  std::string description;
  std::string weights;
  std::vector<float> mask;
};

inline MaskNetwork MakeMaskNetwork(int64_t values, uint32_t seed = 11) {
  MaskNetwork net;
  net.mask = RandomFloats(static_cast<size_t>(values), seed, 0.5f);
  for (float& m : net.mask) m += 1.0f;  // 0.5 .. 1.5
  AppendFloats(&net.weights, net.mask);
  const std::string v = std::to_string(values);
  net.description = "1 2 0\ndata 1 1 1 " + v + " 4 0\nConstant mask 4 1 1 1 " + v +
                    " mask 4 0\nEltwiseProd out data mask out 4 0 0\n";
  return net;
}

// Answers `values` copies of `fill` for every call, or `status` from call
// `fail_at` (0-based) on; records the first input of every call and how
// many inputs each call had.
class BlockDecoder : public kivo::BasicDecoder {
 public:
  BlockDecoder(int64_t values, float fill = 0.0f, int fail_at = -1, int status = 532)
      : values_(values), fill_(fill), fail_at_(fail_at), status_(status) {}

  int Init(const std::string&, int, int, int, int) override { return 0; }
  int Forward(const std::vector<kivo::NamedTensor>& inputs, std::vector<std::string>,
              std::vector<std::vector<float>>* outputs) override {
    const int call = calls_++;
    input_counts_.push_back(inputs.size());
    if (fail_at_ >= 0 && call >= fail_at_) return status_;
    outputs->assign(1, std::vector<float>(static_cast<size_t>(values_), fill_));
    return 0;
  }
  int ResetStates() override { return 0; }

  int calls() const { return calls_; }
  const std::vector<size_t>& input_counts() const { return input_counts_; }

 private:
  int64_t values_;
  float fill_;
  int fail_at_;
  int status_;
  int calls_ = 0;
  std::vector<size_t> input_counts_;
};

// A forwarding decoder that counts the calls it passes on.
class CountingDecoder : public kivo::BasicDecoder {
 public:
  explicit CountingDecoder(std::shared_ptr<kivo::BasicDecoder> inner) : inner_(std::move(inner)) {}
  int Init(const std::string& blob, int a, int b, int c, int d) override {
    return inner_->Init(blob, a, b, c, d);
  }
  int Forward(const std::vector<kivo::NamedTensor>& inputs, std::vector<std::string> names,
              std::vector<std::vector<float>>* outputs) override {
    ++calls_;
    return inner_->Forward(inputs, std::move(names), outputs);
  }
  int ResetStates() override { return inner_->ResetStates(); }
  int calls() const { return calls_; }

 private:
  std::shared_ptr<kivo::BasicDecoder> inner_;
  int calls_ = 0;
};

// Espeak-ng speech at 44.1 kHz, repeated to n samples; empty with *why set
// when a tool is missing.
inline std::vector<float> Speech44k(size_t n, std::string* why) {
  const std::vector<float> once = SpeechAt(44100, why);
  if (once.empty()) return once;
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = once[i % once.size()];
  return x;
}

// Two channels one after the other: the speech, and the speech 3 ms later.
inline std::vector<float> DelayedStereo(const std::vector<float>& x) {
  constexpr size_t kDelay = 132;  // 3 ms at 44.1 kHz
  std::vector<float> planar(x.begin(), x.end());
  planar.resize(2 * x.size(), 0.0f);
  for (size_t i = kDelay; i < x.size(); ++i) planar[x.size() + i] = x[i - kDelay];
  return planar;
}

inline std::vector<kivo::Tensor> Mixture(const std::vector<float>& values) {
  std::vector<kivo::Tensor> inputs;
  inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(values.size())}), 0,
                      values.data());
  return inputs;
}

}  // namespace kivo_test
