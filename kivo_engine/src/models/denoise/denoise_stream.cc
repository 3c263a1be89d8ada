#include "kivo_engine/src/models/denoise/denoise_stream.h"

#include <algorithm>
#include <cmath>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"

namespace kivo {

void DenoiseInputBuffer::Init(int capacity, int fft_len, int pad_type) {
  data_.assign(static_cast<size_t>(std::max(capacity, 0)), 0.0f);
  buffered_ = 0;
  half_ = fft_len / 2;
  pad_type_ = pad_type;
}

int DenoiseInputBuffer::Append(const float* samples, int64_t count, bool first_frame) {
  if (count <= 0) return 0;
  if (samples == nullptr) return kDenoiseNoInput;
  const bool padded = first_frame && pad_type_ != kDenoisePadNone;
  // The head of the first frame is reserved as well, so a long first block
  // can never be written past the end.
  const int64_t free = static_cast<int64_t>(data_.size()) - buffered_ - (padded ? half_ : 0);
  if (count > free) {
    KIVO_LOG(kLogError) << "Invalid input len " << count << ", larger than " << free << "\n";
    return kDenoiseInputTooLong;
  }
  const int n = static_cast<int>(count);
  const int at = buffered_ + (padded ? half_ : 0);
  kivocore::copyFiniteSamples({samples, static_cast<size_t>(n)},
                              {data_.data() + at, static_cast<size_t>(n)});
  if (!padded) {
    buffered_ += n;
    return 0;
  }
  if (pad_type_ == kDenoisePadMirror) {
    // Mirror positions of every sample of this block (the stream's first
    // sample is the edge and is not repeated).
    for (int i = std::max(buffered_, 1); i < buffered_ + n && i <= half_; ++i) {
      data_[static_cast<size_t>(half_ - i)] = data_[static_cast<size_t>(half_ + i)];
    }
  }
  const int before = buffered_;
  buffered_ += n;
  if (before < half_ && buffered_ >= half_) buffered_ += half_;
  return 0;
}

void DenoiseInputBuffer::Consume(int count) {
  const int n = std::clamp(count, 0, buffered_);
  std::copy(data_.begin() + n, data_.begin() + buffered_, data_.begin());
  buffered_ -= n;
  // What lies behind the buffered samples is zero again, so a later head
  // of zeros needs no clearing.
  std::fill(data_.begin() + buffered_, data_.begin() + buffered_ + n, 0.0f);
}

void DenoiseInputBuffer::Clear() {
  std::fill(data_.begin(), data_.end(), 0.0f);
  buffered_ = 0;
}

int CheckDenoiseInputs(const std::vector<Tensor>& inputs, bool ready) {
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return kDenoiseNoInput;
  }
  const Tensor& in = inputs[0];
  if (in.ElementCount() > 0 && (in.ElementSize() != 4 || in.Data() == nullptr)) {
    KIVO_LOG(kLogError) << "Invalid input data type " << in.DataType()
                        << ", float samples required.\n";
    return kDenoiseNoInput;
  }
  if (!ready) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kDenoiseNoDecoder;
  }
  return 0;
}

void DropNonFinite(std::vector<float>& values) {
  for (float& v : values) {
    if (!std::isfinite(v)) v = 0.0f;
  }
}

float* ReuseFloatTensor(Tensor* slot, int64_t count) {
  if (slot->ElementCount() != count || slot->DataType() != kDataTypeFloat || slot->NumDims() != 1 ||
      !slot->SoleOwner()) {
    *slot = Tensor(TensorDims::FromVector({count}), kDataTypeFloat);
  }
  return slot->FloatData();
}

}  // namespace kivo
