// "MusiCNNModel": clip-level music descriptors (tag scores or an embedding,
// whatever the network answers) from a log-mel spectrogram at 16 kHz.
// Consecutive chunks of `chunk_size` frames go to the network in one batch,
// and every output is averaged over the chunks. Not in the trimmed build.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class MusiCNNModel : public MusicModel {
 public:
  // The registry's form: member defaults only, no key read.
  MusiCNNModel() = default;
  // Made from a model file outside the engine. The settings are stored
  // whether or not the file can be read; `network_variant` and `flag` are
  // kept for the interface and read by nothing.
  MusiCNNModel(const std::string& model_path, int fft_len, int pad_type, int frame_shift,
               int window_len, int window_type, int sample_rate, int mel_dim, float fmin,
               float fmax, float max_value, float alpha, float beta, double epsilon, bool duplicate,
               int chunk_size, const std::string& input_node_name,
               const std::string& output_node_name, int network_variant, bool flag);
  ~MusiCNNModel() override = default;

  // The base initialisation, then "fft_len" (512), "pad_type" (1),
  // "frame_shift" (256), "window_len" (the fft_len read), "window_type" (1),
  // "sample_rate" (16000), "mel_dim" (96), "fmin" (0), "fmax" (0),
  // "max_value" (1e-10), "alpha" (1 / ln 10), "beta" (10000), "epsilon"
  // (0.0001), "duplicate" (true), "chunk_size" (187), "input_node_name",
  // "output_node_name" (""). Answers 0, or 615 (one ERROR line) for
  // settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at `sample_rate`. 0 with one tensor per
  // output averaged over the chunks; 620, 640, 615 for a chunk size below
  // 1, 612 "No mel outputs." when the audio gives no frame, or the failing
  // network call's status (outputs then cleared). An input shorter than one
  // chunk is zero-padded to one.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  const FrameSettings& frame_settings() const { return frame_; }
  const MelConfig& mel_config() const { return mel_; }
  int chunk_size() const { return chunk_size_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }

 private:
  FrameSettings frame_{512, 256, 512, 1, 1, 16000};
  MelConfig mel_{96,   1e-10f, 0.4342944819f, 10000.0f, 1e-4,  0.0f, 0.0f,
                 true, 0,      true,          true,     false, true};
  int chunk_size_ = 187;
  std::string input_node_name_;
  std::string output_node_name_;
};

}  // namespace kivo
