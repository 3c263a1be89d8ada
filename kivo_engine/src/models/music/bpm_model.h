// "BPMModel": the tempo of a piece of music as one number of beats per
// minute. Windows of a linear mel spectrogram, scaled by its maximum, go
// to a tempo classifier one at a time; the best class of the scores
// averaged over the windows, plus 30, is the answer. Not in the trimmed
// build.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class BPMModel : public MusicModel {
 public:
  BPMModel() = default;
  ~BPMModel() override = default;

  // The base initialisation, then "chunk_size" (256), "chunk_shift" (128),
  // "input_node_name" ("input_2:0"), "output_node_name"
  // ("dense_6/Softmax:0"), "fft_len" (1024), "frame_shift" (512),
  // "window_len" (1024), "pad_type" (1), "window_type" (1), "sample_rate"
  // (11025), "mel_dim" (40), "fmin" (20), "fmax" (5000), "use_log" (false).
  // Answers 0, or 615 (one ERROR line) for settings beyond the bounds of
  // settings_bounds.h; no key is read when the model XML did not parse.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at `sample_rate`. 0 with one tensor {1}
  // holding the tempo; 620, 640, 615 for a window size or step below 1,
  // 612 "No mel outputs." when the audio gives no frame, 432 when a window's
  // scores are empty or differ in length from the first window's, or the
  // failing network call's status (outputs untouched on every failure).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // The class index that stands for 0 beats per minute.
  static constexpr int kTempoOffset = 30;

  const FrameSettings& frame_settings() const { return frame_; }
  const MelConfig& mel_config() const { return mel_; }
  int chunk_size() const { return chunk_size_; }
  int chunk_shift() const { return chunk_shift_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }

 private:
  int chunk_size_ = 256;
  int chunk_shift_ = 128;
  std::string input_node_name_ = "input_2:0";
  std::string output_node_name_ = "dense_6/Softmax:0";
  FrameSettings frame_{1024, 512, 1024, 1, 1, 11025};
  MelConfig mel_{40, -1.0f, 1.0f, 1.0f, 1e-5, 20.0f, 5000.0f, false, 0, true, true, false, false};
};

}  // namespace kivo
