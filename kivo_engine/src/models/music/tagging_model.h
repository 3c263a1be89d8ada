// The tagging family ("AedDeepUModel", "TaggingMobileNetModel",
// "SedModel": one class, told apart only by their containers): a power
// spectrogram of the whole input through the network once, and each
// network output (probabilities, then an optional embedding) averaged over
// groups of `downsample_ratio` frames. Not in the trimmed build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class TaggingModel : public MusicModel {
 public:
  // The registry's form: member defaults only, no key read.
  TaggingModel() = default;
  // Made from a model file outside the engine. The settings are stored
  // first; when the file was read, emb_size becomes 128. No key is read.
  TaggingModel(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
               const std::string& model_path, const std::string& input_node_name,
               const std::vector<std::string>& output_node_names,
               const std::vector<int32_t>& output_dims, int downsample_ratio);
  ~TaggingModel() override = default;

  // The base initialisation, then "fft_len" (512), "frame_shift" (160),
  // "window_len" (the fft_len read), "pad_type" (1), "window_type" (1),
  // "output_embd_name" (""), "input_node_name" ("feature"),
  // "output_prob_name" ("probability"), "output_dims" (empty), "emb_size"
  // (0), "downsample_ratio" (1). Answers 0, or 615 (one ERROR line) for
  // settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples. 0 with one tensor of G x W averaged values
  // per output; -1 without a decoder (no log line, outputs untouched), 640
  // for no input, 615 for settings that cannot group the answer (an
  // output_dims entry or downsample_ratio below 1, an emb_size above the
  // embedding's width), the failing network call's status, or -1 when the
  // answer count differs from output_dims (outputs then cleared).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // The family's answer to a missing decoder or a mismatching output count.
  static constexpr int kTaggingFailed = -1;

  const FrameSettings& frame_settings() const { return frame_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::vector<std::string>& output_node_names() const { return output_node_names_; }
  const std::vector<int32_t>& output_dims() const { return output_dims_; }
  int emb_size() const { return emb_size_; }
  int downsample_ratio() const { return downsample_ratio_; }

 private:
  // Whether output_dims, downsample_ratio and emb_size describe groups the
  // answer can be read in. Logs why not.
  bool GroupingUsable() const;

  FrameSettings frame_{};
  std::string input_node_name_;
  std::vector<std::string> output_node_names_;
  std::vector<int32_t> output_dims_;
  int emb_size_ = 0;
  int downsample_ratio_ = 0;
};

}  // namespace kivo
