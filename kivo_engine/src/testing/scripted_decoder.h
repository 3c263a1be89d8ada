// A stand-in decoder for model tests: Forward answers the float vectors it
// was given for each output name and records the name, shape, type and
// values of every input it was fed, so a test can check what a model hands
// its network and what it makes of the answer. Tests only.
//
//   auto decoder = std::make_shared<kivo_test::ScriptedDecoder>();
//   decoder->SetOutput("prob", {0.25f, 0.75f});
//   model.SetDecoder(decoder);
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/decoder/basic_decoder.h"

namespace kivo_test {

class ScriptedDecoder : public kivo::BasicDecoder {
 public:
  struct FedInput {
    std::string name;
    std::vector<int64_t> shape;
    int32_t data_type = 0;
    std::vector<float> values;  // float inputs only (data type 0)
    std::vector<int32_t> ints;  // 32-bit integer inputs only (data type 1)
  };

  // The answer for one output name; a name without one answers an empty list.
  void SetOutput(const std::string& name, std::vector<float> values) {
    outputs_[name] = std::move(values);
  }
  // An answer that grows with the batch: `values` once per item of the
  // first input's leading dimension.
  void SetOutputPerItem(const std::string& name, std::vector<float> values) {
    per_item_[name] = std::move(values);
  }
  // Status answered by Forward (and Init) from now on; outputs stay
  // untouched when it is not 0.
  void SetForwardStatus(int status) { forward_status_ = status; }
  void SetInitStatus(int status) { init_status_ = status; }
  // Forward answers `status` from its call number `call` on (0 the first).
  void FailFromCall(size_t call, int status) {
    fail_from_call_ = call;
    fail_status_ = status;
  }

  int Init(const std::string& blob, int thread_intra_num, int, int, int) override {
    blob_ = blob;
    thread_intra_num_ = thread_intra_num;
    return init_status_;
  }

  int Forward(const std::vector<kivo::NamedTensor>& inputs,
              std::vector<std::string> output_names,
              std::vector<std::vector<float>>* outputs) override {
    std::vector<FedInput> call;
    for (const kivo::NamedTensor& input : inputs) {
      FedInput fed{input.name, input.shape, input.data_type, {}, {}};
      int64_t count = 1;
      for (int64_t d : input.shape) count *= d;
      if (input.data_type == kivo::kDataTypeFloat && input.data != nullptr && count > 0) {
        fed.values.resize(static_cast<size_t>(count));
        std::memcpy(fed.values.data(), input.data, static_cast<size_t>(count) * sizeof(float));
      }
      if (input.data_type == 1 && input.data != nullptr && count > 0) {
        fed.ints.resize(static_cast<size_t>(count));
        std::memcpy(fed.ints.data(), input.data, static_cast<size_t>(count) * sizeof(int32_t));
      }
      call.push_back(std::move(fed));
    }
    calls_.push_back(std::move(call));
    asked_.push_back(output_names);
    if (forward_status_ != 0) return forward_status_;
    if (fail_status_ != 0 && calls_.size() > fail_from_call_) return fail_status_;
    outputs->clear();
    for (const std::string& name : output_names) {
      const auto item = per_item_.find(name);
      if (item != per_item_.end()) {
        const int64_t items = inputs.empty() || inputs[0].shape.empty() ? 1 : inputs[0].shape[0];
        std::vector<float> answer;
        for (int64_t i = 0; i < items; ++i) {
          answer.insert(answer.end(), item->second.begin(), item->second.end());
        }
        outputs->push_back(std::move(answer));
        continue;
      }
      const auto found = outputs_.find(name);
      outputs->push_back(found != outputs_.end() ? found->second : std::vector<float>{});
    }
    return 0;
  }

  int ResetStates() override {
    ++resets_;
    return 0;
  }

  // One entry per Forward: the inputs fed, and the output names asked for.
  const std::vector<std::vector<FedInput>>& calls() const { return calls_; }
  const std::vector<std::vector<std::string>>& asked() const { return asked_; }
  const std::string& blob() const { return blob_; }
  int thread_intra_num() const { return thread_intra_num_; }
  int resets() const { return resets_; }

 private:
  std::map<std::string, std::vector<float>> outputs_;
  std::map<std::string, std::vector<float>> per_item_;
  std::vector<std::vector<FedInput>> calls_;
  std::vector<std::vector<std::string>> asked_;
  std::string blob_;
  int thread_intra_num_ = 0;
  int forward_status_ = 0;
  size_t fail_from_call_ = 0;
  int fail_status_ = 0;
  int init_status_ = 0;
  int resets_ = 0;
};

}  // namespace kivo_test
