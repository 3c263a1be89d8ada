#include "kivo_engine/src/decoder/ferrolin_decoder.h"

#include <cstring>
#include <limits>

#include "ferrolin/core/thrustor.h"
#include "kivo_engine/src/common/file_text_helpers.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"

namespace kivo {
namespace {

// Reads the u64 length field at `at`, or false when the blob ends first.
bool ReadLength(const std::string& blob, uint64_t at, uint64_t* length) {
  if (at > blob.size() || blob.size() - at < 8) return false;
  uint64_t value = 0;
  std::memcpy(&value, blob.data() + at, 8);  // the machine's byte order
  *length = value;
  return true;
}

// Bytes per element of a runtime blob view (4 float, 2 int16, 1 int8 and
// unsigned 8-bit input); 0 for a type it never hands out.
int64_t ViewElementSize(int32_t data_type) {
  switch (data_type) {
    case 4:
      return 4;
    case 2:
      return 2;
    case 1:
    case 11:
      return 1;
    default:
      return 0;
  }
}

int64_t ViewElementCount(const ferrolin::BlobView& view) {
  if (view.n < 0 || view.w < 0 || view.h < 0 || view.c < 0) return -1;
  return int64_t{view.n} * view.w * view.h * view.c;
}

// Bytes of an input's data, or -1 when its shape is negative or overflows.
int64_t InputBytes(const NamedTensor& input) {
  const int64_t element = TensorElementSize(input.data_type);
  int64_t count = 1;
  for (int64_t d : input.shape) {
    if (d < 0 || (d != 0 && count > std::numeric_limits<int64_t>::max() / 8 / d)) return -1;
    count *= d;
  }
  return element == 0 ? -1 : count * element;
}

// The view's values as floats into `values` (its storage reused): float
// blobs copied, converted 8- and 16-bit forms widened (never read as if
// they held four bytes per element).
void ReadFloats(const ferrolin::BlobView& view, int64_t count, std::vector<float>* values) {
  values->resize(static_cast<size_t>(count));
  if (count == 0) return;
  float* out = values->data();
  if (view.data_type == 4) {
    std::memcpy(out, view.data, static_cast<size_t>(count) * 4);
  } else if (view.data_type == 2) {
    const auto* p = static_cast<const int16_t*>(view.data);
    for (int64_t i = 0; i < count; ++i) out[i] = p[i];
  } else {
    const auto* p = static_cast<const int8_t*>(view.data);
    for (int64_t i = 0; i < count; ++i) out[i] = p[i];
  }
}

}  // namespace

FerrolinDecoder::FerrolinDecoder() = default;
FerrolinDecoder::~FerrolinDecoder() = default;

int FerrolinDecoder::Init(const std::string& blob, int thread_intra_num, int, int, int) {
  if (thread_intra_num != 0) thread_count_ = thread_intra_num;
  // The runtime exists from here on, initialised or not: a refused blob
  // leaves the decoder as a failed build of the runtime would.
  runtime_ = std::make_unique<ferrolin::Thrustor>();
  uint64_t config_length = 0, weight_length = 0;
  if (!ReadLength(blob, 0, &config_length) || config_length > blob.size() - 8 ||
      !ReadLength(blob, 8 + config_length, &weight_length) ||
      weight_length > blob.size() - 16 - config_length) {
    KIVO_LOG(kLogError) << "decoder blob of " << blob.size()
                        << " bytes is shorter than its length fields.\n";
    return kDecoderInitFailed;
  }
  const std::string config = ReplaceAll(blob.substr(8, config_length), "\"", "");
  const char* weights = blob.data() + 16 + config_length;
  reset_after_forward_ = config.find("LSTM") != std::string::npos &&
                                 config.find("bidirectional") != std::string::npos
                             ? 1
                             : 0;
  runtime_->SetNumThreads(thread_count_);
  // weight_length fits the blob, so it fits a signed 64-bit count.
  if (runtime_->Init(config, weights, static_cast<int64_t>(weight_length), {}) != 0) {
    KIVO_LOG(kLogError) << "ferrrolin model init failed.";
    return kDecoderInitFailed;
  }
  return 0;
}

int FerrolinDecoder::Run(const std::vector<NamedTensor>& inputs) {
  // Before Init, or after a failed one, the network cannot run.
  if (runtime_ == nullptr || runtime_->LayerCount() < 0) {
    KIVO_LOG(kLogError) << "thrustor failed to inference.";
    return kDecoderForwardFailed;
  }
  // Every input is checked before any is copied, so a refused call leaves
  // the network's blobs as they were; the views are looked up again to copy
  // rather than kept, so a call allocates nothing of its own.
  for (const NamedTensor& input : inputs) {
    const ferrolin::BlobView view = runtime_->GetOutput(input.name);
    const int64_t bytes = InputBytes(input);
    const int64_t count = ViewElementCount(view);
    const int64_t blob_bytes = count < 0 ? -1 : count * ViewElementSize(view.data_type);
    if (view.data == nullptr || bytes < 0 || bytes != blob_bytes ||
        (bytes > 0 && input.data == nullptr)) {
      KIVO_LOG(kLogError) << "input " << input.name << " of " << bytes
                          << " bytes does not fit the network blob of " << blob_bytes
                          << " bytes.\n";
      return kDecoderForwardFailed;
    }
  }
  for (const NamedTensor& input : inputs) {
    const int64_t bytes = InputBytes(input);
    if (bytes > 0) {
      std::memcpy(runtime_->GetOutput(input.name).data, input.data, static_cast<size_t>(bytes));
    }
  }
  if (runtime_->Forward() != 0) {
    KIVO_LOG(kLogError) << "thrustor failed to inference.";
    return kDecoderForwardFailed;
  }
  if (reset_after_forward_ != 0) ferrolin::Thrustor::ResetStates(runtime_.get());
  return 0;
}

int FerrolinDecoder::CheckOutputs(const std::vector<std::string>& output_names) {
  for (const std::string& name : output_names) {
    const ferrolin::BlobView view = runtime_->GetOutput(name);
    if (view.data == nullptr || ViewElementCount(view) < 0 ||
        ViewElementSize(view.data_type) == 0) {
      KIVO_LOG(kLogError) << "network has no output " << name << ".\n";
      return kDecoderForwardFailed;
    }
  }
  return 0;
}

int FerrolinDecoder::Forward(const std::vector<NamedTensor>& inputs,
                             std::vector<std::string> output_names,
                             std::vector<std::vector<float>>* outputs) {
  std::vector<std::vector<float>> results(output_names.size());
  const int status = ForwardInPlace(inputs, output_names, &results);
  if (status == 0) *outputs = std::move(results);
  return status;
}

int FerrolinDecoder::ForwardInPlace(const std::vector<NamedTensor>& inputs,
                                    const std::vector<std::string>& output_names,
                                    std::vector<std::vector<float>>* outputs) {
  int status = Run(inputs);
  if (status == 0) status = CheckOutputs(output_names);
  if (status != 0) return status;
  outputs->resize(output_names.size());
  for (size_t i = 0; i < output_names.size(); ++i) {
    const ferrolin::BlobView view = runtime_->GetOutput(output_names[i]);
    ReadFloats(view, ViewElementCount(view), &(*outputs)[i]);
  }
  return 0;
}

int FerrolinDecoder::ResetStates() {
  if (runtime_ == nullptr) {
    KIVO_LOG(kLogError) << "Null thrustor handle.";
    return kDecoderNoRuntime;
  }
  ferrolin::Thrustor::ResetStates(runtime_.get());
  return 0;
}

}  // namespace kivo
