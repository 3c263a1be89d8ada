/*
 * Squares the magnitude spectrum of the whole input, runs the network once and averages each
 * output over fixed groups of frames. Init or the file constructor stores the settings, and
 * GroupingUsable checks the grouping ones on each Forward before any audio is read. Output names,
 * output_dims and the network's answers are matched by position, with the probabilities at 0 and
 * the optional embedding at 1, so their order has to stay in step.
 */
#include "kivo_engine/src/models/music/tagging_model.h"

#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/music/music_input.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// The embedding width a model made from a file keeps.
constexpr int kFileEmbSize = 128;

}  // namespace

// The sample rate is stored as 0 because nothing here uses it: the spectrum is computed from
// sample counts alone.
TaggingModel::TaggingModel(int fft_len, int frame_shift, int window_len, int pad_type,
                           int window_type, const std::string& model_path,
                           const std::string& input_node_name,
                           const std::vector<std::string>& output_node_names,
                           const std::vector<int32_t>& output_dims, int downsample_ratio)
    : frame_{fft_len, frame_shift, window_len, pad_type, window_type, 0},
      input_node_name_(input_node_name),
      output_node_names_(output_node_names),
      output_dims_(output_dims),
      downsample_ratio_(downsample_ratio) {
  // If the file cannot be loaded, emb_size_ stays 0.
  if (LoadModelFile(model_path)) emb_size_ = kFileEmbSize;
}

int TaggingModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  frame_.fft_len = p.GetInt("fft_len", 512);
  frame_.frame_shift = p.GetInt("frame_shift", 160);
  frame_.window_len = p.GetInt("window_len", frame_.fft_len);
  frame_.pad_type = p.GetInt("pad_type", 1);
  frame_.window_type = p.GetInt("window_type", 1);
  const std::string embedding = p.GetString("output_embd_name", "");
  input_node_name_ = p.GetString("input_node_name", "feature");
  output_node_names_ = {p.GetString("output_prob_name", "probability")};
  // The embedding must come second, since GroupingUsable and Forward both take index 1 to be the
  // embedding.
  if (!embedding.empty()) output_node_names_.push_back(embedding);
  // One width per output name, in the same order. Left empty, it makes Forward fail after the
  // network run as soon as the network gives any answer.
  output_dims_ = p.GetVector<int32_t>("output_dims", {});
  emb_size_ = p.GetInt("emb_size", 0);
  downsample_ratio_ = p.GetInt("downsample_ratio", 1);
  // Only the frame settings are judged here; output_dims, downsample_ratio and emb_size wait for
  // GroupingUsable in Forward.
  return SettingsBounds("TaggingModel")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift)
      .Status();
}

// Forward divides by each width and by the ratio, so values below 1 have to be refused before it
// gets there.
bool TaggingModel::GroupingUsable() const {
  for (int32_t d : output_dims_) {
    if (d < 1) {
      KIVO_LOG(kLogError) << "Invalid output dim: " << d << ".\n";
      return false;
    }
  }
  if (downsample_ratio_ < 1) {
    KIVO_LOG(kLogError) << "Invalid downsample ratio: " << downsample_ratio_ << ".\n";
    return false;
  }
  // A larger emb_size would read into the next frame's values and, on the last frame, past the end
  // of the answer.
  if (emb_size_ > 0 && output_dims_.size() > 1 && emb_size_ > output_dims_[1]) {
    KIVO_LOG(kLogError) << "Embedding size " << emb_size_ << " above the embedding's "
                        << output_dims_[1] << " values.\n";
    return false;
  }
  return true;
}

int TaggingModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                          BaseContext* /*context*/) {
  if (decoder_ == nullptr) return kTaggingFailed;
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << EmptyInputMessage() << "\n";
    return kMusicNoInput;
  }
  if (!GroupingUsable()) return kMusicBadRequest;
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;

  std::vector<std::vector<float>> answer;
  int status = 0;
  {
    SpectrumProcessor spectrum(frame_.fft_len, frame_.frame_shift, frame_.window_len,
                               frame_.pad_type, frame_.window_type);
    spectrum.Process(samples.data, samples.count);
    // This refers to the processor's own matrix, so it is valid only inside this scope.
    const MatrixFloat& magnitude = spectrum.Output();
    const int64_t frames = magnitude.NumRows();
    const int64_t bins = magnitude.NumCols();
    std::vector<float> power(static_cast<size_t>(frames * bins));
    for (int64_t b = 0; b < bins; ++b) {
      const float* column = magnitude.ColumnPtr(b);
      for (int64_t t = 0; t < frames; ++t) {
        // The matrix is read bin by bin but the network gets frame after frame, so this transposes
        // as it squares. With 257 bins, a magnitude of 3 at frame 2, bin 5 is stored as 9 at index
        // 2 x 257 + 5 = 519.
        power[static_cast<size_t>(t * bins + b)] = column[t] * column[t];
      }
    }
    status = CallNetworkJoined(input_node_name_, power.data(), {1, 1, frames, bins}, 2,
                               output_node_names_, &answer);
  }
  if (status != 0) return status;
  outputs->clear();
  if (answer.size() != output_dims_.size()) return kTaggingFailed;

  const int64_t ratio = downsample_ratio_;
  for (size_t k = 0; k < answer.size(); ++k) {
    const std::vector<float>& result = answer[k];
    const int64_t dim = output_dims_[k];
    // Both divisions round down, so frames that do not fill a group are dropped: 1050 values of
    // width 10 are 105 frames, and a ratio of 4 gives 26 groups and ignores the last frame. Fewer
    // frames than the ratio give an empty result.
    const int64_t groups = static_cast<int64_t>(result.size()) / dim / ratio;
    // With emb_size set, only the first emb_size values of each embedding frame are kept.
    const int64_t width = k == 1 && emb_size_ > 0 ? emb_size_ : dim;
    std::vector<float> sums(static_cast<size_t>(groups * width), 0.0f);
    for (int64_t f = 0; f < groups * ratio; ++f) {
      for (int64_t m = 0; m < width; ++m) {
        // The source steps by dim and the target by width. With ratio 4, dim 512 and width 128,
        // value 3 of frame 6 is read at 3075 and added to group 1 at 131.
        sums[static_cast<size_t>(f / ratio * width + m)] +=
            result[static_cast<size_t>(f * dim + m)];
      }
    }
    // Every group is complete, so the ratio is the exact count for all of them.
    for (float& s : sums) s /= static_cast<float>(ratio);
    outputs->emplace_back(TensorDims::FromVector({groups * width}), 0, sums.data());
  }
  return 0;
}

}  // namespace kivo
