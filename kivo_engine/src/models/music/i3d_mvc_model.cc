/*
 * Turns one video clip into the float buffer a network reads and returns the network's first
 * output as a flat tensor. Forward chooses the path by whether the context carries JSON
 * parameters: without them the bytes are converted in place order, with them BuildClipFromFrames
 * crops, scales and repeats raw frames. Both paths fill one local buffer that goes to CallNetwork,
 * which needs the decoder and node names set up beforehand.
 */
#include "kivo_engine/src/models/music/i3d_mvc_model.h"

#include <algorithm>
#include <cstring>

#include "common_util/span.h"
#include "kivo_engine/src/audio/resize_linear.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/engine/base_context.h"

namespace kivo {
namespace {

// Maps 0 to -0.5, 128 to 0 and 255 to 0.49609375, so 0.5 is never reached. Both clip paths use it,
// which keeps them on one scale.
inline float ComponentValue(uint8_t b) { return static_cast<float>(b) / 256.0f - 0.5f; }

int InvalidShape() {
  KIVO_LOG(kLogError) << "Invalid input video shape info\n";
  return -1;
}

}  // namespace

// LoadModelFile runs the base initialisation and not the Init below, so the node names passed here
// stay in force. Its result is dropped: a failed load shows as a null decoder, which Forward
// answers with -1.
I3dMvcModel::I3dMvcModel(const std::string& model_path, const std::string& input_node_name,
                         const std::string& output_node_name)
    : input_node_name_(input_node_name), output_node_name_(output_node_name) {
  LoadModelFile(model_path);
}

int I3dMvcModel::Init(const SubmodelPack& pack) {
  int status = 0;
  // On false there is no parser to dereference, and the names keep their earlier values.
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  input_node_name_ = p.GetString("input_node_name_", "input_1:0");
  output_node_name_ = p.GetString("output_node_name", "dense_2/Relu:0");
  return 0;
}

// A 1080 x 1920 frame gives side 1080, top 0 and left 960 - 540 = 420. Half pixels are truncated,
// so 5 x 4 gives top 0. The square stays inside the frame, which the row copies rely on.
I3dMvcModel::Crop I3dMvcModel::CentredCrop(uint32_t height, uint32_t width) {
  Crop crop;
  crop.side = std::min(height, width);
  crop.top = static_cast<uint32_t>(height / 2.0 - crop.side / 2.0);
  crop.left = static_cast<uint32_t>(width / 2.0 - crop.side / 2.0);
  return crop;
}

int I3dMvcModel::BuildClipFromFrames(const Tensor& input, const std::vector<int>& shape,
                                     std::vector<float>* clip) const {
  if (shape.size() < 3) return InvalidShape();
  // The shape is read as unsigned numbers; a negative JSON value turns huge
  // and is then caught by the size check below, never read past the input.
  uint32_t frames = static_cast<uint32_t>(shape[0]);
  const uint32_t height = static_cast<uint32_t>(shape[1]);
  const uint32_t width = static_cast<uint32_t>(shape[2]);
  if (frames == 0 || height == 0 || width == 0) return InvalidShape();
  // Cut before the size check, so a longer video only has to supply its first 79 frames.
  frames = std::min<uint32_t>(frames, kClipFrames);
  // At most 79 x (2^32 - 1)^2 x 3 would overflow 64 bits: check per frame.
  const uint64_t frame_bytes = uint64_t{height} * width;
  const uint64_t available = static_cast<uint64_t>(input.ElementCount());
  // Dividing avoids overflow: the first comparison bounds frame_bytes before it is multiplied by
  // 3. For 2 frames of 4 x 4 pixels, 96 bytes pass because 48 is not above 96 / 2, while 95 are
  // refused.
  if (frame_bytes > available / 3 || frame_bytes * 3 > available / frames ||
      input.Data() == nullptr) {
    KIVO_LOG(kLogError) << "Input of " << available << " bytes is shorter than " << frames
                        << " frames of " << height << " x " << width << " pixels.\n";
    return kMusicNoEnoughAudio;
  }
  const uint64_t frame_stride = frame_bytes * 3;
  const Crop crop = CentredCrop(height, width);
  const size_t side = crop.side;
  const uint8_t* bytes = static_cast<const uint8_t*>(input.Data());

  clip->assign(static_cast<size_t>(kClipValues), 0.0f);
  std::vector<uint8_t> square(side * side * 3);
  for (uint32_t f = 0; f < frames; ++f) {
    const uint8_t* frame = bytes + f * frame_stride;
    for (size_t r = 0; r < side; ++r) {
      const uint8_t* row = frame + ((crop.top + r) * uint64_t{width} + crop.left) * 3;
      std::memcpy(square.data() + r * side * 3, row, side * 3);
    }
    const std::vector<uint8_t> scaled =
        ResizeLinear(kivocore::span<const uint8_t>(square.data(), square.size()),
                     static_cast<int>(side), static_cast<int>(side), kFrameSide, kFrameSide);
    if (static_cast<int64_t>(scaled.size()) != kFrameValues) return InvalidShape();
    float* out = clip->data() + f * kFrameValues;
    for (int64_t i = 0; i < kFrameValues; ++i) out[i] = ComponentValue(scaled[i]);
  }
  // A short clip repeats: clip frame t is input frame t mod frames.
  const size_t n = static_cast<size_t>(frames) * kFrameValues;
  // With 30 input frames this copies 30 frames to position 30, then the remaining 19 to position
  // 60. At most n values are copied from the start, so source and target never overlap.
  for (size_t at = n; at < clip->size(); at += n) {
    std::memcpy(clip->data() + at, clip->data(), std::min(n, clip->size() - at) * sizeof(float));
  }
  return 0;
}

int I3dMvcModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                         BaseContext* context) {
  if (decoder_ == nullptr) return -1;
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << MusicModel::EmptyInputMessage() << "\n";
    return -1;
  }
  const Tensor& input = inputs[0];
  std::vector<float> clip;
  const cJSON* root = context != nullptr ? context->params().get() : nullptr;
  if (root == nullptr) {
    // A prepared clip: exactly what the network reads, converted.
    if (input.ElementCount() < kClipValues || input.Data() == nullptr) {
      KIVO_LOG(kLogError) << "Input of " << input.ElementCount() << " bytes, a clip needs "
                          << kClipValues << ".\n";
      return kMusicNoEnoughAudio;
    }
    // Bytes beyond the clip's length are ignored.
    const uint8_t* bytes = static_cast<const uint8_t*>(input.Data());
    clip.resize(static_cast<size_t>(kClipValues));
    for (int64_t i = 0; i < kClipValues; ++i) clip[i] = ComponentValue(bytes[i]);
  } else {
    if (!cJSON_IsArray(root)) return InvalidShape();
    const std::vector<int> shape = JsonGetIntArray(root, {});
    if (shape.empty()) return InvalidShape();
    const int status = BuildClipFromFrames(input, shape, &clip);
    if (status != 0) return status;
  }

  std::vector<std::vector<float>> answer;
  const int status = CallNetwork(input_node_name_, clip.data(),
                                 {1, kClipFrames, kFrameSide, kFrameSide, 3},
                                 {output_node_name_}, &answer);
  if (status != 0) return status;
  const std::vector<float> none;
  const std::vector<float>& values = answer.empty() ? none : answer[0];
  // Cleared only after a successful run, so a failure leaves the caller's tensors untouched. An
  // empty answer becomes a tensor of dimension 0.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(values.size())}), 0,
                        values.data());
  return 0;
}

}  // namespace kivo
