// "ThumbnailModelTf": the start time of a song's best `target_length`
// seconds. The log-mel frames are grouped into units of three seconds,
// which the network scores (with a sinusoidal position table) in one call;
// the unit scores, spread over seconds, are summed over every stretch of
// `target_length` seconds, and the best stretch's start, moved earlier by
// `shift_secs`, is the answer. Not in the trimmed build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class ThumbnailModelTf : public MusicModel {
 public:
  // The registry's form: the defaults below, no key read.
  ThumbnailModelTf() = default;
  // Made from a model file outside the engine. The mel floats and
  // `duplicate` are stored first; the other settings only once the file was
  // read (a window_len of 0 then becomes fft_len). Settings the model
  // cannot run with answer 615 at Forward.
  ThumbnailModelTf(const std::string& model_path, int fft_len, int frame_shift, int window_len,
                   int pad_type, int window_type, int sample_rate, int mel_dim,
                   const std::string& input_node_name, const std::string& input_pos_name,
                   const std::string& input_node_wav_name, const std::string& output_node_name,
                   int target_length, float shift_secs, int position_dim,
                   const std::vector<int>& input_dims, float max_value, float alpha, float beta,
                   float epsilon, float fmin, float fmax, bool duplicate);
  ~ThumbnailModelTf() override = default;

  // The base initialisation, then "fft_len" (2048), "pad_type" (1),
  // "frame_shift" (512), "window_len" (the fft_len read), "window_type"
  // (1), "sample_rate" (22050), "mel_dim" (128), "input_node_name",
  // "input_pos_name", "input_node_wav_name", "output_node_name" (""),
  // "target_length" (30), "shift_secs" (6), "position_dim" (256),
  // "input_dims" ({1, 1}), "fmin" (0), "fmax" (0), "max_value" (-1),
  // "alpha" (1), "beta" (10000), "epsilon" (0.0001), "duplicate" (true).
  // Answers 0, or 615 (one ERROR line) for settings it cannot run with: a
  // hop, rate, band count or target length below 1, a position width that
  // is odd or below 2, or input_dims other than {1, 1}, and for settings
  // beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at `sample_rate`. 0 with the output list
  // cleared and one tensor {1} (the start in seconds); 620, 640, 615
  // (settings as at Init), 612 for less than three seconds of audio, too
  // few mel frames for the units, or no positive unit score, 432 for a
  // network answer of fewer scores than units or a non-finite score, or
  // the network call's status. The output list is untouched on a failure.
  // A song shorter than `target_length` starts at 0.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // `units` rows of `width` floats: row 0 zeros, row i holds sin(i / d) and
  // cos(i / d) in columns j and j + 1 for each even j, d = 10000^(j / width).
  static std::vector<float> BuildPositionEncoding(int64_t units, int width);

  const FrameSettings& frame_settings() const { return frame_; }
  const MelConfig& mel_config() const { return mel_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& input_pos_name() const { return input_pos_name_; }
  const std::string& input_node_wav_name() const { return input_node_wav_name_; }
  const std::string& output_node_name() const { return output_node_name_; }
  int target_length() const { return target_length_; }
  float shift_secs() const { return shift_secs_; }
  int position_dim() const { return position_dim_; }
  const std::vector<int>& input_dims() const { return input_dims_; }

 private:
  bool SettingsUsable() const;
  // The three named inputs and one output name: the unit scores, or a status.
  int RunNetwork(const std::vector<float>& mel, int64_t units, int64_t frames_per_unit,
                 const std::vector<float>& positions, std::vector<float>* scores);

  FrameSettings frame_{2048, 512, 2048, 1, 1, 22050};
  std::string input_node_name_;
  std::string input_pos_name_;
  std::string input_node_wav_name_;
  std::string output_node_name_;
  int target_length_ = 30;
  float shift_secs_ = 6.0f;
  int position_dim_ = 256;
  std::vector<int> input_dims_ = {1, 1};
  MelConfig mel_{128, -1.0f, 1.0f, 10000.0f, 0.0001f, 0.0f, 0.0f, true, 0, true, true, false, true};
};

}  // namespace kivo
