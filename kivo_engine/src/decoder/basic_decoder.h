// The engine's back end for running one neural network: initialised once
// with a decoder blob (network description and weights), then fed named
// input tensors and asked for named outputs as float lists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

// Status codes of the decoders.
constexpr int kDecoderInitFailed = 531;
constexpr int kDecoderForwardFailed = 532;
constexpr int kDecoderNoRuntime = 533;

// One named input of a Forward. The data is the caller's and must outlive
// the call; copies share it.
struct NamedTensor {
  NamedTensor() = default;
  NamedTensor(std::string name_in, std::vector<int64_t> shape_in, const void* data_in,
              int32_t data_type_in)
      : name(std::move(name_in)), shape(std::move(shape_in)), data(data_in),
        data_type(data_type_in) {}

  std::string name;
  std::vector<int64_t> shape;  // the element count is the product (1 when empty)
  const void* data = nullptr;
  int32_t data_type = 0;  // a kivo::DataType code
};

class BasicDecoder {
 public:
  BasicDecoder() = default;
  virtual ~BasicDecoder() = default;
  BasicDecoder(const BasicDecoder&) = delete;
  BasicDecoder& operator=(const BasicDecoder&) = delete;

  // 0, or 531 when the network cannot be built from the blob.
  virtual int Init(const std::string& blob, int thread_intra_num, int thread_inter_num,
                   int device_id, int optim_level) = 0;
  // Fills the named inputs, runs the network once and replaces *outputs
  // with one float list per output name: 0, or 532 (outputs untouched).
  virtual int Forward(const std::vector<NamedTensor>& inputs,
                      std::vector<std::string> output_names,
                      std::vector<std::vector<float>>* outputs) = 0;
  // Forward into the lists *outputs already holds: it ends with one list
  // per output name, each resized to its output, so a caller that keeps
  // them from call to call allocates nothing once they have their sizes.
  // Same statuses as Forward; the base form calls Forward.
  virtual int ForwardInto(const std::vector<NamedTensor>& inputs,
                          const std::vector<std::string>& output_names,
                          std::vector<std::vector<float>>* outputs) {
    return Forward(inputs, output_names, outputs);
  }
  // Clears the network's recurrent and streaming state.
  virtual int ResetStates() { return 0; }
  // The values output `name` holds at the network's current shapes, known
  // without a run; -1 when the decoder cannot tell (or has no such output).
  virtual int64_t OutputCount(const std::string& /*name*/) { return -1; }
  // Whether a Forward would take this input's shape, asked without a run
  // and without a line: false only when the decoder knows the network
  // cannot (a fixed dense layer after a grown axis). A decoder that can
  // tell may leave its input at the new shape.
  virtual bool TakesInput(const NamedTensor& /*input*/) { return true; }
};

}  // namespace kivo
