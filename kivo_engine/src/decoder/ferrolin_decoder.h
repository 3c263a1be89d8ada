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
  // Inputs are bound by name; each must name a network blob of its byte
  // size, or a float input whose shape, read as the blob's (n, h, w, c)
  // from the left or from the right (leading dimensions beyond four folded
  // into n), keeps the blob's c: the blob is then reshaped to it before the
  // run (a time or batch axis that grows with the recording). Otherwise, or
  // when the network cannot take the new shape, 532 with one line naming
  // both shapes, the blobs as they were and nothing run. A network whose
  // description holds "LSTM" and "bidirectional" starts every call from a
  // clean state.
  int Forward(const std::vector<NamedTensor>& inputs, std::vector<std::string> output_names,
              std::vector<std::vector<float>>* outputs) override;
  // The same run, the outputs copied into the caller's lists in place.
  int ForwardInto(const std::vector<NamedTensor>& inputs,
                  const std::vector<std::string>& output_names,
                  std::vector<std::vector<float>>* outputs) override;
  // 533 before Init.
  int ResetStates() override;
  // The output blob's element count; -1 before a successful Init or for a
  // name the network lacks.
  int64_t OutputCount(const std::string& name) override;
  // True for an input of the blob's size or one the network takes reshaped
  // (the blob is then left at the new shape); false, the blob as it was,
  // when the reshape is refused or the input fits in no way.
  bool TakesInput(const NamedTensor& input) override;

  int thread_count() const { return thread_count_; }
  bool reset_after_forward() const { return reset_after_forward_ != 0; }
  // The runtime, null before Init (for callers that compare with it directly).
  ferrolin::Thrustor* runtime() const { return runtime_.get(); }

 private:
  // Checks and copies the inputs and runs the network: 0 or 532.
  int Run(const std::vector<NamedTensor>& inputs);

  std::unique_ptr<ferrolin::Thrustor> runtime_;
  int32_t thread_count_ = 1;
  int32_t reset_after_forward_ = 0;
};

}  // namespace kivo
