// "SoundEffectsDetection": one network run over the log-mel spectrogram of
// a whole clip, answering the network's first output unchanged. A clip
// shorter than one analysis window is centred in a window of zeros, and a
// spectrogram shorter than `min_spec_len` frames is followed by zero frames
// up to that length. Absent from the trimmed build.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class SoundEffectsDetection : public MusicModel {
 public:
  // The registry's form: integer settings 0, the family's mel defaults,
  // no names; Init sets them all.
  SoundEffectsDetection() = default;
  // Made from a model file holding a plain (not sealed) pack; the settings
  // beside the mel ones are stored only when the file was read.
  SoundEffectsDetection(const std::string& model_path, int fft_len, int frame_shift, int window_len,
                        int pad_type, int window_type, int sample_rate, int mel_dim,
                        int min_spec_len, const std::vector<std::string>& input_node_names,
                        const std::vector<std::string>& output_node_names, float max_value,
                        float alpha, float beta, float epsilon, float fmin, float fmax);
  ~SoundEffectsDetection() override = default;

  // The spectrogram input's node name in the trained networks.
  static constexpr const char* kDefaultInputNode = "spec";

  // The base initialisation, then "fft_len" (1024), "pad_type" (2),
  // "frame_shift" (512), "window_len" (fft_len), "window_type" (1),
  // "sample_rate" (22050), "min_spec_len" (180), the mel keys ("mel_dim" 28,
  // "fmin" 0, "fmax" 11050, "max_value" 1e-5, "alpha" 10 / ln 10, "beta" 1,
  // "epsilon" 0, "duplicate" false, "hz_domain" true, "clamp" false, "norm"
  // true, "mel_bank_mode" 0) and the name lists "input_node_name"
  // (kDefaultInputNode) and "output_node_name" ("output"). 0, the failing
  // base status when the model XML did not parse (no key read), or 615
  // (one ERROR line) for settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at sample_rate. 0 with one tensor holding
  // the first output; 620 without a decoder, 640 for no input, 615 for
  // settings that give no network input, 612 for an input longer than the
  // front end takes or a spectrogram of unexpected width, or the network's
  // status (outputs untouched on every failure).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  const FrameSettings& frame_settings() const { return frame_; }
  int min_spec_len() const { return min_spec_len_; }
  const MelConfig& mel_config() const { return mel_; }
  const std::vector<std::string>& input_node_names() const { return input_node_names_; }
  const std::vector<std::string>& output_node_names() const { return output_node_names_; }

 private:
  FrameSettings frame_;
  int min_spec_len_ = 0;
  MelConfig mel_;
  std::vector<std::string> input_node_names_;
  std::vector<std::string> output_node_names_;
};

}  // namespace kivo
