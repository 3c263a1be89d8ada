// Helpers of the whole-signal model tests: a decoder that answers each run
// with a function of its input (an identity network of any length), model
// Init from a model XML, one Forward, and a run through the engine's C
// interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace kivo_test
