// A test model for the neural echo canceller: a network that answers half
// the microphone part of its [microphone | reference] input as the cleaned
// frame and the constant 42 as its second output, in a container sealed
// with the engine's writer, and the model class that runs it (registered
// under "TestAecModel" for the scope of a TestAecModel object).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"

namespace ostrel_test {

class AecNetworkModel : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    if (decoder_ == nullptr || inputs.empty()) return 461;
    std::vector<std::vector<float>> results;
    const int status = decoder_->Forward(
        {kivo::NamedTensor("data", {inputs[0].ElementCount()}, inputs[0].Data(), 0)},
        {"clean", "delay"}, &results);
    if (status != 0) return status;
    outputs->clear();
    for (const std::vector<float>& r : results) {
      outputs->emplace_back(
          kivo::TensorDims::FromVector({1, static_cast<int64_t>(r.size())}), 0, r.data());
    }
    return 0;
  }
};

class TestAecModel {
 public:
  explicit TestAecModel(int frame)
      : hook_("TestAecModel", kivo_test::CreatorOf<AecNetworkModel>()) {
    std::vector<float> clean(static_cast<size_t>(2 * frame) * frame, 0.0f);
    for (int i = 0; i < frame; ++i) clean[static_cast<size_t>(i) * 2 * frame + i] = 0.5f;
    std::string weights;
    kivo_test::AppendFloats(&weights, clean);
    kivo_test::AppendFloats(&weights, std::vector<float>(static_cast<size_t>(frame), 0.0f));
    kivo_test::AppendFloats(&weights, std::vector<float>(static_cast<size_t>(2 * frame), 0.0f));
    kivo_test::AppendFloats(&weights, {42.0f});
    const std::string f = std::to_string(frame), in = std::to_string(2 * frame);
    const std::string description = "1 2 0\ndata 1 1 1 " + in + " 4 0\nInnerProduct clean " + f +
                                    " 1 0 4 0 4 0 4 0 data clean\n"
                                    "InnerProduct delay 1 1 0 4 0 4 0 4 0 data delay\n";
    container = kivo_test::BuildModelContainer(
        kivo_test::ModelXml("TestAecModel", "ferrolin", "", "<output_num>2</output_num>"),
        description, weights);
  }

  std::string container;

 private:
  kivo_test::ScopedModelCreator hook_;
};

}  // namespace ostrel_test
