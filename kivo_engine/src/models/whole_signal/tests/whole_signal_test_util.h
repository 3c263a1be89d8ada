// Helpers of the whole-signal model tests: a decoder that answers each run
// with a function of its input (an identity network of any length), model
// Init from a model XML, one Forward, a run through the engine's C
// interface, and the check of a model made from a container file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/decoder/basic_decoder.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/tensor/tensor.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo_test {

// Answers every output name with map(run index, input 0 values) and
// records the shape of every input 0 it was fed.
class FunctionDecoder : public kivo::BasicDecoder {
 public:
  using Map = std::function<std::vector<float>(int run, const std::vector<float>& in)>;
  explicit FunctionDecoder(Map map = nullptr) : map_(std::move(map)) {}

  int Init(const std::string&, int, int, int, int) override { return 0; }
  int Forward(const std::vector<kivo::NamedTensor>& inputs, std::vector<std::string> names,
              std::vector<std::vector<float>>* outputs) override {
    const kivo::NamedTensor& in = inputs.at(0);
    int64_t count = 1;
    for (int64_t d : in.shape) count *= d;
    std::vector<float> values(static_cast<size_t>(count));
    if (count > 0) std::memcpy(values.data(), in.data, values.size() * sizeof(float));
    shapes.push_back(in.shape);
    names_fed.push_back(in.name);
    const int run = static_cast<int>(shapes.size()) - 1;
    if (status != 0 && run >= fail_from) return status;
    outputs->clear();
    for (size_t i = 0; i < names.size(); ++i) {
      outputs->push_back(map_ ? map_(run, values) : values);
    }
    return 0;
  }

  std::vector<std::vector<int64_t>> shapes;
  std::vector<std::string> names_fed;
  int status = 0;
  int fail_from = 0;

 private:
  Map map_;
};

inline int InitFromXml(kivo::BasicModel& model, const std::string& xml) {
  const std::string bytes = BuildModelPack({{"model", {{"xml", xml}}}});
  const kivo::ModelPack top(bytes, 0);
  const kivo::SubmodelPack* sub = top.FindSubmodel("model");
  return sub == nullptr ? -1 : model.Init(*sub);
}

inline std::vector<kivo::Tensor> FloatInput(const std::vector<float>& x) {
  std::vector<kivo::Tensor> inputs;
  inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0,
                      x.empty() ? nullptr : x.data());
  return inputs;
}

inline std::vector<float> Values(const kivo::Tensor& t) {
  const float* p = t.FloatData();
  return p == nullptr ? std::vector<float>{} : std::vector<float>(p, p + t.ElementCount());
}

// The identity InnerProduct over `width` values of "data" ("fc1").
inline DenseNetwork MakeIdentityNetwork(int width) {
  DenseNetwork net = MakeDenseNetwork({width, width});
  DenseLayer& l = net.layers[0];
  std::fill(l.w.begin(), l.w.end(), 0.0f);
  for (int i = 0; i < width; ++i) l.w[static_cast<size_t>(i) * width + i] = 1.0f;
  std::fill(l.b.begin(), l.b.end(), 0.0f);
  net.weights.clear();
  AppendFloats(&net.weights, l.w);
  AppendFloats(&net.weights, l.b);
  return net;
}

// Every output of one Forward through the engine's C interface, from a
// container of (xml, network); `params` is the executor's JSON (or empty).
inline int RunThroughEngine(const std::string& xml, const DenseNetwork& net,
                            const std::string& task, const std::vector<float>& x,
                            std::vector<std::vector<float>>* outputs,
                            const std::string& params = "") {
  const std::string container = BuildModelContainer(xml, net.description, net.weights);
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  int status =
      KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), task.c_str(), -1);
  // The engine is handed out whatever the status, and freed the same way.
  if (status == 0) status = KIVOExecutorCreate(engine, &executor, task.c_str());
  if (status == 0 && !params.empty()) status = KIVOExecutorSetParams(executor, params.c_str());
  if (status == 0) status = KIVOExecutorStart(executor);
  if (status == 0) {
    status = KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(x.size()), 0, 0);
  }
  if (status == 0) status = KIVOExecutorForward(executor);
  int32_t count = 0;
  if (status == 0) status = KIVOGetOutputNum(executor, &count);
  for (int32_t i = 0; status == 0 && i < count; ++i) {
    int32_t dims[8] = {};
    int32_t ndims = 8;
    status = KIVOGetOutputShape(executor, i, dims, &ndims);
    int64_t n = 1;
    for (int32_t d = 0; d < ndims; ++d) n *= dims[d];
    std::vector<float> values(static_cast<size_t>(n));
    if (status == 0 && n > 0) {
      status = KIVOGetOutput(executor, i, values.data(), static_cast<int32_t>(n));
    }
    outputs->push_back(std::move(values));
  }
  if (executor != nullptr) KIVOExecutorFree(executor);
  if (engine != nullptr) KIVOEngineFree(engine);
  return status;
}

// The values of the one network input `probe`, set up by `xml`, feeds its
// network for x (-1 when it feeds none).
inline int64_t FedValues(kivo::BasicModel& probe, const std::string& xml,
                         const std::vector<float>& x) {
  if (InitFromXml(probe, xml) != 0) return -1;
  const auto decoder = std::make_shared<FunctionDecoder>();
  probe.SetDecoder(decoder);
  std::vector<kivo::Tensor> outputs;
  probe.Forward(FloatInput(x), &outputs, nullptr);
  if (decoder->shapes.empty()) return -1;
  int64_t n = 1;
  for (int64_t d : decoder->shapes[0]) n *= d;
  return n;
}

// The container of (xml, network) written to a scratch file; its path.
inline std::string WriteContainerFile(const std::string& name, const std::string& xml,
                                      const DenseNetwork& net) {
  const std::string path = ScratchFile(name);
  std::ofstream(path, std::ios::binary)
      << BuildModelContainer(xml, net.description, net.weights);
  return path;
}

// A model made from a container file answers x as the model that Init made
// from the same container's pack (status 0, the same tensors, value for
// value, at least one value), and feeds its network the same values.
inline void ExpectSameAnswers(kivo::BasicModel& from_file, kivo::BasicModel& by_init,
                              const std::vector<float>& x) {
  std::vector<kivo::Tensor> a, b;
  ASSERT_EQ(from_file.Forward(FloatInput(x), &a, nullptr), 0);
  ASSERT_EQ(by_init.Forward(FloatInput(x), &b, nullptr), 0);
  ASSERT_EQ(a.size(), b.size());
  size_t values = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(Values(a[i]), Values(b[i])) << "output " << i;
    values += static_cast<size_t>(a[i].ElementCount());
  }
  EXPECT_GT(values, 0u);
  // An answer can hide a difference (a mask, a threshold): the inputs fed
  // to an identity decoder cannot.
  std::vector<float> fed_a, fed_b;
  const auto recording = [](std::vector<float>* fed) {
    return std::make_shared<FunctionDecoder>([fed](int, const std::vector<float>& in) {
      *fed = in;
      return in;
    });
  };
  const auto decoder_a = recording(&fed_a);
  const auto decoder_b = recording(&fed_b);
  from_file.SetDecoder(decoder_a);
  by_init.SetDecoder(decoder_b);
  from_file.Forward(FloatInput(x), &a, nullptr);
  by_init.Forward(FloatInput(x), &b, nullptr);
  EXPECT_EQ(decoder_a->shapes, decoder_b->shapes);
  EXPECT_EQ(decoder_a->names_fed, decoder_b->names_fed);
  EXPECT_FALSE(fed_a.empty());
  EXPECT_EQ(fed_a, fed_b);
}

// What a model left unusable by its from-file constructor answers.
inline int ForwardStatus(kivo::BasicModel& model, const std::vector<float>& x) {
  std::vector<kivo::Tensor> outputs;
  return model.Forward(FloatInput(x), &outputs, nullptr);
}

}  // namespace kivo_test
