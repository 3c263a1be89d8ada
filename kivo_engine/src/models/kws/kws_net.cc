/*
 * Loads a small feed-forward memory network from a byte blob and runs it in integer arithmetic,
 * turning float frames into log posteriors. Activations are int8 with 32 standing for 1.0 and
 * weights int8 with 128 for 1.0, so products, biases and 32-bit accumulators share the scale 4096.
 * Load checks the sizes that Forward later indexes by without further tests. The state object
 * holds the scratch buffers, so one state cannot serve two Forward calls at once, while past
 * frames live in a history buffer that the caller owns and passes in each time.
 */
#include "kivo_engine/src/models/kws/kws_net.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo_engine/src/common/byte_reader.h"

namespace kivo {

// Rounds to the nearest 1/32 with ties going up, then saturates: 1.0 gives 32, while 4.0 would be
// 128 and gives 127. NaN is caught first because converting it to an integer is undefined;
// infinities end at the limits.
int8_t KwsQuantize(float x) {
  const float scaled = x * 32.0f;
  if (std::isnan(scaled)) return 0;
  const double q = std::floor(static_cast<double>(scaled) + 0.5);
  return static_cast<int8_t>(std::min(127.0, std::max(-128.0, q)));
}

// Brings an accumulator from scale 4096 back to 32, rounding ties to even: 192 (1.5) and 320 (2.5)
// both give 2. For negative input the shift floors and the mask stays non-negative, so -64 splits
// into -1 and 64 and rounds to 0.
int8_t KwsRequantize(int32_t v) {
  int32_t q = v >> 7;  // floor(v / 128)
  const int32_t rest = v & 127;
  if (rest > 64 || (rest == 64 && (q & 1))) ++q;
  return static_cast<int8_t>(std::min<int32_t>(127, std::max<int32_t>(-128, q)));
}

namespace {

bool ReadU8(ByteReader& r, uint8_t& v) {
  if (r.remaining() < 1) return false;
  v = *r.current();
  return r.Skip(1);
}

bool ReadU16(ByteReader& r, uint16_t& v) {
  if (r.remaining() < 2) return false;
  const uint8_t* p = r.current();
  v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return r.Skip(2);
}

// Plain form is one byte per weight; packed form puts five 6-bit fields in each 32-bit word.
bool ReadWeights(ByteReader& r, size_t count, int form, std::vector<int8_t>& out) {
  // Checked before anything is allocated: the declared sizes come from the blob.
  const size_t words = (count + 4) / 5;
  if (form == KwsNet::kPlainWeights ? count > r.remaining() : words > r.remaining() / 4) {
    return false;
  }
  out.resize(count);
  if (form == KwsNet::kPlainWeights) {
    if (count > 0) std::memcpy(out.data(), r.current(), count);
    return r.Skip(count);
  }
  for (size_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    r.ReadU32(word);
    const size_t first = w * 5;
    const int in_word = static_cast<int>(std::min<size_t>(5, count - first));
    // The first weight of a word sits in its highest used group.
    for (int k = 0; k < in_word; ++k) {
      // A full word is read at shifts 24, 18, 12, 6 and 0. With 7 weights the second word holds
      // two, at shifts 6 and 0, so a short last word is filled from the low end.
      out[first + k] = KwsUnpackField(word >> (6 * (in_word - 1 - k)));
    }
  }
  return true;
}

bool ReadBiases(ByteReader& r, size_t count, std::vector<int32_t>& out) {
  if (count > r.remaining() / 2) return false;
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    uint16_t raw = 0;
    ReadU16(r, raw);
    // The cast through int16_t restores the sign before widening.
    out[i] = static_cast<int16_t>(raw);
  }
  return true;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

// The blob is read strictly in order: header, layers, output layer. Any failure returns null with
// the reason in *error, which may itself be null.
std::unique_ptr<KwsNet> KwsNet::Load(const void* data, size_t size, int mode, int weight_form,
                                     std::string* error) {
  if (mode != kSigned) {
    Fail(error, "unknown arithmetic mode " + std::to_string(mode));
    return nullptr;
  }
  if (weight_form != kPlainWeights && weight_form != kPackedWeights) {
    Fail(error, "unknown weight form " + std::to_string(weight_form));
    return nullptr;
  }
  ByteReader r(data, size);
  std::unique_ptr<KwsNet> net(new KwsNet());
  uint8_t count = 0;
  uint16_t scratch = 0;
  if (!ReadU8(r, count) || !ReadU16(r, scratch)) {
    Fail(error, "network header is short");
    return nullptr;
  }
  if (count == 0) {
    Fail(error, "network has no layers");
    return nullptr;
  }
  net->scratch_size_ = scratch;
  net->layers_.resize(count);
  int max_dim = 0;
  for (int i = 0; i < count; ++i) {
    KwsNetLayer& l = net->layers_[i];
    if (!ReadU16(r, l.in) || !ReadU16(r, l.hidden) || !ReadU16(r, l.out) ||
        !ReadU16(r, l.lorder) || !ReadU16(r, l.rorder) || !ReadU8(r, l.skip)) {
      Fail(error, "layer " + std::to_string(i) + " header is short");
      return nullptr;
    }
    // Widened to size_t before multiplying, since three 16-bit fields can exceed an int.
    const size_t taps = (size_t{l.lorder} + l.rorder + 1) * l.out;
    if (!ReadWeights(r, size_t{l.in} * l.hidden, weight_form, l.w1) ||
        !ReadBiases(r, l.hidden, l.bias) ||
        !ReadWeights(r, size_t{l.hidden} * l.out, weight_form, l.w2) ||
        !ReadWeights(r, taps, weight_form, l.taps)) {
      Fail(error, "layer " + std::to_string(i) + " is shorter than its fields");
      return nullptr;
    }
    const KwsNetLayer& first = net->layers_[0];
    // Equal lorder and out in every layer let the history be one block of same-sized slices. A
    // later layer may use skip only if the first does, because the skip buffer is allocated from
    // the first layer's flag alone.
    if (l.in == 0 || l.hidden == 0 || l.out == 0 || (i > 0 && l.in != net->layers_[i - 1].out) ||
        l.lorder != first.lorder || l.out != first.out || (l.skip && !first.skip)) {
      Fail(error, "layer " + std::to_string(i) + " does not fit the network");
      return nullptr;
    }
    max_dim = std::max({max_dim, int{l.in}, int{l.hidden}, int{l.out}});
  }
  KwsNetOutputLayer& o = net->output_;
  if (!ReadU16(r, o.in) || !ReadU16(r, o.out) ||
      !ReadWeights(r, size_t{o.in} * o.out, weight_form, o.weights) ||
      !ReadBiases(r, o.out, o.bias)) {
    Fail(error, "output layer is shorter than its fields");
    return nullptr;
  }
  if (o.in != net->layers_.back().out || o.out == 0) {
    Fail(error, "output layer does not fit the network");
    return nullptr;
  }
  net->max_dim_ = std::max({max_dim, int{o.in}, int{o.out}});
  // Guarantees that at least a single frame fits the scratch buffers at the widest point of the
  // network.
  if (net->max_dim_ > scratch) {
    Fail(error, "scratch size " + std::to_string(scratch) + " is below one frame (" +
                    std::to_string(net->max_dim_) + ")");
    return nullptr;
  }
  return net;
}

// One slice of lorder + 1 rows per layer: 4 layers with lorder 10 and out 64 need 4 * 11 * 64 =
// 2816 bytes.
size_t KwsNet::HistoryBytes() const {
  const KwsNetLayer& first = layers_.front();
  return layers_.size() * (size_t{first.lorder} + 1) * first.out;
}

KwsNetState::KwsNetState(const KwsNet& net)
    : net_(net),
      x_(net.scratch_size()),
      h_(net.scratch_size()),
      acc_(net.scratch_size()),
      skip_(net.layers().front().skip ? net.scratch_size() : 0) {
  for (const KwsNetLayer& l : net.layers()) {
    memory_.emplace_back((size_t{l.lorder} + l.rorder + 1) * l.out, int8_t{0});
  }
}

// Clears only buffers inside the state; the history given to Forward is the caller's to zero.
void KwsNetState::Reset() {
  for (auto& m : memory_) std::fill(m.begin(), m.end(), int8_t{0});
}

namespace {

// Cannot overflow: a product is at most 16384 in size and lengths come from 16-bit fields, so the
// sum stays below 2^30.
int32_t Dot(const int8_t* a, const int8_t* b, int n) {
  int32_t sum = 0;
  for (int k = 0; k < n; ++k) sum += int32_t{a[k]} * int32_t{b[k]};
  return sum;
}

}  // namespace

// Returns false before writing anything if a pointer is null, frames is not positive, or the
// frames do not fit the scratch size. The history must hold HistoryBytes() bytes and carries the
// context from one call to the next.
bool KwsNetState::Forward(int8_t* history, int frames, const float* input, float* output) {
  if (history == nullptr || input == nullptr || output == nullptr || frames <= 0) return false;
  if (static_cast<int64_t>(frames) * net_.MaxDim() > net_.scratch_size()) return false;
  const int in0 = net_.input_dim();
  for (int i = 0; i < frames * in0; ++i) x_[i] = KwsQuantize(input[i]);

  const KwsNetLayer& first = net_.layers().front();
  const size_t rows = size_t{first.lorder} + 1;
  int8_t* slice = history;
  for (const KwsNetLayer& l : net_.layers()) {
    // Affine, rectified at 4.0, requantised.
    for (int f = 0; f < frames; ++f) {
      const int8_t* x = &x_[size_t(f) * l.in];
      for (int j = 0; j < l.hidden; ++j) {
        const int32_t a = Dot(x, &l.w1[size_t(j) * l.in], l.in) + l.bias[j];
        h_[size_t(f) * l.hidden + j] = KwsRequantize(std::min(16384, std::max(0, a)));
      }
    }
    // Projection, requantised into the layer output buffer.
    for (int f = 0; f < frames; ++f) {
      const int8_t* h = &h_[size_t(f) * l.hidden];
      for (int j = 0; j < l.out; ++j) {
        x_[size_t(f) * l.out + j] = KwsRequantize(Dot(h, &l.w2[size_t(j) * l.hidden], l.hidden));
      }
    }
    // Memory block over the history rows, oldest first; the current frame
    // also passes through with weight 1.0 (128).
    const int d = l.out;
    for (int f = 0; f < frames; ++f) {
      // The last row of the slice is only a slot for the current frame; the lorder rows before it
      // hold the past.
      int8_t* newest = slice + size_t{l.lorder} * d;
      std::memcpy(newest, &x_[size_t(f) * d], size_t(d));
      int32_t* m = &acc_[size_t(f) * d];
      for (int j = 0; j < d; ++j) m[j] = 128 * int32_t{newest[j]};
      // Row by row, so every inner loop runs over contiguous bytes.
      for (int t = 0; t <= l.lorder; ++t) {
        const int8_t* row = slice + size_t(t) * d;
        const int8_t* tap = &l.taps[size_t(t) * d];
        for (int j = 0; j < d; ++j) m[j] += int32_t{row[j]} * int32_t{tap[j]};
      }
      // Drops the oldest row once the sum is done, so the current frame becomes the newest past
      // row. The ranges overlap, hence memmove.
      std::memmove(slice, slice + d, size_t{l.lorder} * d);
    }
    if (l.skip) {
      const bool add = l.in == l.out;
      for (int i = 0; i < frames * d; ++i) {
        // Limits this layer's own contribution to about 4.0 either way before the carried sum is
        // added. The running sum is kept at scale 4096, so the rounding to int8 below does not
        // build up along the skip path.
        int32_t m = std::min(16383, std::max(-16384, acc_[i]));
        if (add) m += skip_[i];
        acc_[i] = m;
        skip_[i] = m;
      }
    }
    for (int i = 0; i < frames * d; ++i) x_[i] = KwsRequantize(acc_[i]);
    slice += rows * d;
  }

  const KwsNetOutputLayer& o = net_.output_layer();
  for (int f = 0; f < frames; ++f) {
    float* y = output + size_t(f) * o.out;
    const int8_t* x = &x_[size_t(f) * o.in];
    // Starting at the lower clamp limit is enough, as no score can lie below it.
    float top = -8.0f;
    for (int j = 0; j < o.out; ++j) {
      const int32_t v = Dot(x, &o.weights[size_t(j) * o.in], o.in) + o.bias[j];
      y[j] = static_cast<float>(std::min(8.0, std::max(-8.0, v / 4096.0)));
      top = std::max(top, y[j]);
    }
    float sum = 0.0f;
    for (int j = 0; j < o.out; ++j) {
      // Log softmax: with the top score moved to 0, the sum is at least 1 and its logarithm is
      // finite and not negative. Two equal scores each end at -ln 2, about -0.693.
      y[j] -= top;
      sum += std::exp(y[j]);
    }
    const float log_sum = std::log(sum);
    for (int j = 0; j < o.out; ++j) y[j] -= log_sum;
  }
  return true;
}

}  // namespace kivo
