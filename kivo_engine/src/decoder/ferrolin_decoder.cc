#include "kivo_engine/src/decoder/ferrolin_decoder.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ferrolin/core/diag.h"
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

// The view's values as floats into *values (resized to count): float blobs
// copied, converted 8- and 16-bit forms widened (never read as if they held
// four bytes per element).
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


// An input's shape as a network input's (n, h, w, c): read from the left
// (the last axes 1 when it has fewer than four dimensions) or from the
// right (the first axes 1); leading dimensions beyond four fold into n.
// The form whose c is `channels` wins; false when neither's is, or a
// length does not fit 32 bits.
bool InputAxes(const std::vector<int64_t>& shape, int32_t channels, int64_t axes[4]) {
  std::vector<int64_t> dims = shape.empty() ? std::vector<int64_t>{1} : shape;
  while (dims.size() > 4) {
    dims[1] *= dims[0];
    dims.erase(dims.begin());
  }
  for (int form = 0; form < 2; ++form) {
    for (int i = 0; i < 4; ++i) axes[i] = 1;
    const size_t skip = form == 0 ? 0 : 4 - dims.size();
    for (size_t i = 0; i < dims.size(); ++i) axes[skip + i] = dims[i];
    bool fits = axes[3] == channels;
    for (int i = 0; i < 4; ++i) fits = fits && axes[i] > 0 && axes[i] <= 0x7fffffff;
    if (fits) return true;
  }
  return false;
}

std::string ShapeText(const std::vector<int64_t>& shape) {
  std::string text;
  for (int64_t d : shape) text += (text.empty() ? "" : " ") + std::to_string(d);
  return text.empty() ? "1" : text;
}

std::string ViewShapeText(const ferrolin::BlobView& view) {
  return std::to_string(view.n) + " " + std::to_string(view.h) + " " + std::to_string(view.w) +
         " " + std::to_string(view.c);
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
  // the network's blobs as they were (an input reshaped for it is put back);
  // the views are looked up again to copy rather than kept, so a call of an
  // unchanged shape allocates nothing but its output lists.
  struct Reshaped {
    const std::string* name;
    int32_t n, h, w;
  };
  std::vector<Reshaped> reshaped;
  const auto put_back = [this, &reshaped] {
    for (const Reshaped& r : reshaped) runtime_->ReshapeInput(r.w, r.h, r.n, *r.name);
  };
  for (const NamedTensor& input : inputs) {
    ferrolin::BlobView view = runtime_->GetOutput(input.name);
    const int64_t bytes = InputBytes(input);
    int64_t count = ViewElementCount(view);
    int64_t blob_bytes = count < 0 ? -1 : count * ViewElementSize(view.data_type);
    // A float input of another size than its network input: the network's
    // time or batch axis follows the input's shape (n, h and w may change,
    // c never) when the network can take it.
    int64_t axes[4] = {};
    if (view.data != nullptr && bytes >= 0 && bytes != blob_bytes && view.data_type == 4 &&
        input.data_type == 0 && InputAxes(input.shape, view.c, axes)) {
      const Reshaped old{&input.name, view.n, view.h, view.w};
      if (runtime_->ReshapeInput(static_cast<int32_t>(axes[2]), static_cast<int32_t>(axes[1]),
                                 static_cast<int32_t>(axes[0]), input.name) != 0) {
        runtime_->ReshapeInput(old.w, old.h, old.n, input.name);
        put_back();
        KIVO_LOG(kLogError) << "input " << input.name << " of shape " << ShapeText(input.shape)
                            << ": the network input of " << ViewShapeText(view)
                            << " (n h w c) cannot take " << axes[0] << " " << axes[1] << " "
                            << axes[2] << " " << axes[3] << ".\n";
        return kDecoderForwardFailed;
      }
      reshaped.push_back(old);
      view = runtime_->GetOutput(input.name);
      count = ViewElementCount(view);
      blob_bytes = count < 0 ? -1 : count * ViewElementSize(view.data_type);
    }
    if (view.data == nullptr || bytes < 0 || bytes != blob_bytes ||
        (bytes > 0 && input.data == nullptr)) {
      put_back();
      KIVO_LOG(kLogError) << "input " << input.name << " of shape " << ShapeText(input.shape)
                          << " (" << bytes << " bytes) does not fit the network input of "
                          << (view.data == nullptr ? std::string("no such name")
                                                   : ViewShapeText(view) + " (n h w c)")
                          << " (" << blob_bytes << " bytes).\n";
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

int FerrolinDecoder::Forward(const std::vector<NamedTensor>& inputs,
                             std::vector<std::string> output_names,
                             std::vector<std::vector<float>>* outputs) {
  std::vector<std::vector<float>> results;
  const int status = ForwardInto(inputs, output_names, &results);
  if (status == 0) *outputs = std::move(results);
  return status;
}

int FerrolinDecoder::ForwardInto(const std::vector<NamedTensor>& inputs,
                                 const std::vector<std::string>& output_names,
                                 std::vector<std::vector<float>>* outputs) {
  const int status = Run(inputs);
  if (status != 0) return status;
  // Every output is found before any list is touched.
  for (const std::string& name : output_names) {
    const ferrolin::BlobView view = runtime_->GetOutput(name);
    if (view.data == nullptr || ViewElementCount(view) < 0 ||
        ViewElementSize(view.data_type) == 0) {
      KIVO_LOG(kLogError) << "network has no output " << name << ".\n";
      return kDecoderForwardFailed;
    }
  }
  outputs->resize(output_names.size());
  for (size_t i = 0; i < output_names.size(); ++i) {
    const ferrolin::BlobView view = runtime_->GetOutput(output_names[i]);
    ReadFloats(view, ViewElementCount(view), &(*outputs)[i]);
  }
  return 0;
}

int64_t FerrolinDecoder::OutputCount(const std::string& name) {
  if (runtime_ == nullptr || runtime_->LayerCount() < 0) return -1;
  const ferrolin::BlobView view = runtime_->GetOutput(name);
  if (view.data == nullptr || ViewElementSize(view.data_type) == 0) return -1;
  return ViewElementCount(view);
}

bool FerrolinDecoder::TakesInput(const NamedTensor& input) {
  if (runtime_ == nullptr || runtime_->LayerCount() < 0) return false;
  const ferrolin::BlobView view = runtime_->GetOutput(input.name);
  const int64_t bytes = InputBytes(input);
  const int64_t count = ViewElementCount(view);
  if (view.data == nullptr || bytes < 0 || count < 0) return false;
  if (bytes == count * ViewElementSize(view.data_type)) return true;
  int64_t axes[4] = {};
  if (view.data_type != 4 || input.data_type != 0 || !InputAxes(input.shape, view.c, axes)) {
    return false;
  }
  // A refusal is the caller's to handle: the runtime's own line is not said.
  const bool was_quiet = ferrolin::SetDiagQuiet(true);
  bool taken = runtime_->ReshapeInput(static_cast<int32_t>(axes[2]), static_cast<int32_t>(axes[1]),
                                      static_cast<int32_t>(axes[0]), input.name) == 0;
  if (!taken) runtime_->ReshapeInput(view.w, view.h, view.n, input.name);
  ferrolin::SetDiagQuiet(was_quiet);
  return taken;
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
