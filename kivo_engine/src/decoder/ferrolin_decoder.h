// Runs one network on the in-house inference runtime: the decoder blob's
// description and weights build a ferrolin::Thrustor, inputs are copied
// into its blobs by name and outputs read back as floats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/decoder/basic_decoder.h"

namespace ferrolin {
class Thrustor;
}

namespace kivo {

class FerrolinDecoder : public BasicDecoder {
 public:
  FerrolinDecoder();
  ~FerrolinDecoder() override;

  // Uses the blob and thread_intra_num (0 keeps the current count, one
  // thread for a new decoder). A blob shorter than its length fields say
  // answers 531 before the runtime sees it.
  int Init(const std::string& blob, int thread_intra_num, int thread_inter_num, int device_id,
           int optim_level) override;
  // Inputs are bound by name; each must name a network blob of exactly its
  // byte size, otherwise 532 and nothing is copied or run. A network whose
  // description holds "LSTM" and "bidirectional" starts every call from a
  // clean state.
  int Forward(const std::vector<NamedTensor>& inputs, std::vector<std::string> output_names,
              std::vector<std::vector<float>>* outputs) override;
  int ForwardInPlace(const std::vector<NamedTensor>& inputs,
                     const std::vector<std::string>& output_names,
                     std::vector<std::vector<float>>* outputs) override;
  // 533 before Init.
  int ResetStates() override;

  int thread_count() const { return thread_count_; }
  bool reset_after_forward() const { return reset_after_forward_ != 0; }
  // The runtime, null before Init (for callers that compare with it directly).
  ferrolin::Thrustor* runtime() const { return runtime_.get(); }

 private:
  // Checks and copies the inputs and runs the network: 0 or 532.
  int Run(const std::vector<NamedTensor>& inputs);
  // 0 when every output name has a view the decoder can read, else 532.
  int CheckOutputs(const std::vector<std::string>& output_names);

  std::unique_ptr<ferrolin::Thrustor> runtime_;
  int32_t thread_count_ = 1;
  int32_t reset_after_forward_ = 0;
};

}  // namespace kivo
