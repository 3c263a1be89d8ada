// "ReverbModel": one rating of a recording's reverberation. Segments of
// `audio_chunk_size` seconds (a short last one filled by repeating its
// samples) each give a decibel mel spectrogram to the network; the answer
// is the mean of the network's first value over the segments. Not in the
// trimmed build.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class ReverbModel : public MusicModel {
 public:
  ReverbModel() = default;
  ~ReverbModel() override = default;

  // The base initialisation, then "audio_chunk_size" (30),
  // "min_audio_chunk_size" (4), "input_node_name" ("audio_spec_input"),
  // "output_node_name" ("output"), "fft_len" (1024), "frame_shift" (512),
  // "window_len" (1024), "pad_type" (1), "window_type" (1), "sample_rate"
  // (22050), "mel_dim" (128), "norm" (false), "bank_mode" (1), "fmin" (0),
  // "fmax" (11025), "duplicate" (true), "max_value" (1e-10), "alpha"
  // (10 / ln 10), "beta" (1), "epsilon" (0). Answers 0, or 615 (one ERROR
  // line) for settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at `sample_rate`. 0 with one tensor {1};
  // 620, 640, 615 for a segment length or rate below 1, 612 "No enough
  // audio length." for too short an input or "No mel outputs." for a
  // segment without frames, 432 for an empty network answer, or the failing
  // network call's status (outputs untouched on every failure).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  const FrameSettings& frame_settings() const { return frame_; }
  const MelConfig& mel_config() const { return mel_; }
  int audio_chunk_size() const { return audio_chunk_size_; }
  int min_audio_chunk_size() const { return min_audio_chunk_size_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }

 private:
  int audio_chunk_size_ = 30;
  int min_audio_chunk_size_ = 4;
  std::string input_node_name_ = "audio_spec_input";
  std::string output_node_name_ = "output";
  FrameSettings frame_{1024, 512, 1024, 1, 1, 22050};
  MelConfig mel_{128,  1e-10f, 4.342944819f, 1.0f, 0.0,   0.0f, 11025.0f,
                 true, 1,      false,        true, false, true};
};

}  // namespace kivo
