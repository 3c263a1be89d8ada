// The keyword spotter's own fixed-point network: feed-forward layers with a
// unidirectional memory block each (a finite filter over the layer's recent
// outputs) and optional skip connections, then an affine output layer and a
// log-softmax. Weights and activations are int8 with int32 accumulation;
// only the input quantisation and the output scaling use floating point.
//
// Number formats (value = integer / scale): activations 32, weights 128,
// biases and accumulators 4096.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo {

// x to an int8 activation: floor(x * 32 + 0.5), saturated; NaN gives 0.
int8_t KwsQuantize(float x);
// An int32 accumulator (scale 4096) to an int8 activation (scale 32):
// v / 128 rounded to nearest, ties to even, saturated.
int8_t KwsRequantize(int32_t v);
// A 6-bit packed weight field to its weight: 2f - 64.
inline int8_t KwsUnpackField(uint32_t f) { return static_cast<int8_t>(2 * int(f & 63) - 64); }

struct KwsNetLayer {
  uint16_t in = 0, hidden = 0, out = 0, lorder = 0, rorder = 0;
  uint8_t skip = 0;
  std::vector<int8_t> w1;     // [hidden][in]
  std::vector<int32_t> bias;  // [hidden]
  std::vector<int8_t> w2;     // [out][hidden]
  std::vector<int8_t> taps;   // [lorder + rorder + 1][out]; row lorder is the current frame
};

struct KwsNetOutputLayer {
  uint16_t in = 0, out = 0;
  std::vector<int8_t> weights;  // [out][in]
  std::vector<int32_t> bias;    // [out]
};

class KwsNet {
 public:
  enum Mode { kSigned = 0 };
  enum WeightForm { kPlainWeights = 0, kPackedWeights = 1 };

  // Parses a network blob (little-endian): layer count (u8), scratch size
  // (u16), per layer a header (in, hidden, out, lorder, rorder as u16, skip
  // as u8), W1, the int16 biases, W2 and the taps, then the output layer's
  // in and out (u16), weights and int16 biases. Weights are one byte each
  // (plain) or 6 bits, five to a 32-bit word (packed). Every count is
  // checked against the bytes left, and a network Forward could not run
  // (no layers, chained dimensions that disagree, layers whose memory shape
  // differs from the first, a skip on a later layer only, a scratch size
  // below one frame) is refused: null, with the reason in *error.
  static std::unique_ptr<KwsNet> Load(const void* data, size_t size, int mode, int weight_form,
                                      std::string* error = nullptr);

  int num_layers() const { return static_cast<int>(layers_.size()); }
  int scratch_size() const { return scratch_size_; }
  int input_dim() const { return layers_.front().in; }
  int output_dim() const { return output_.out; }
  // Bytes of the history buffer a caller keeps for one stream:
  // layers x (lorder + 1) x out of the first layer.
  size_t HistoryBytes() const;
  // Largest dimension any frame needs in the scratch buffers.
  int MaxDim() const { return max_dim_; }
  const std::vector<KwsNetLayer>& layers() const { return layers_; }
  const KwsNetOutputLayer& output_layer() const { return output_; }

 private:
  KwsNet() = default;
  int scratch_size_ = 0;
  int max_dim_ = 0;
  std::vector<KwsNetLayer> layers_;
  KwsNetOutputLayer output_;
};

// The run-time state of one network: scratch buffers and the skip buffer.
// The memory of every layer lives in a caller-owned history buffer of
// HistoryBytes() bytes (layer i at i x (lorder + 1) x out, oldest row
// first), so one network can serve several streams.
class KwsNetState {
 public:
  explicit KwsNetState(const KwsNet& net);

  // Evaluates `frames` frames of input_dim() floats into output_dim() log
  // posteriors each. False (nothing written) when frames x MaxDim() exceeds
  // the scratch size or an argument is null. Never allocates.
  bool Forward(int8_t* history, int frames, const float* input, float* output);
  // Zeroes the per-layer memory areas; the caller zeroes its history.
  void Reset();

 private:
  const KwsNet& net_;
  std::vector<int8_t> x_;      // layer input and output
  std::vector<int8_t> h_;      // hidden activations
  std::vector<int32_t> acc_;   // accumulators
  std::vector<int32_t> skip_;  // the skip connection, when the first layer has one
  std::vector<std::vector<int8_t>> memory_;
};

}  // namespace kivo
