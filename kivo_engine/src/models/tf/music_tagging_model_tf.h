// "MusicTaggingModelTf": an embedding and tag probabilities of a piece of
// music, each averaged over up to `max_chunk_num` chunks of a log-mel
// spectrogram at 16 kHz sent to the network in one batch; the
// probabilities can be cut to a range of tag indices. Not in the trimmed
// build.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class MusicTaggingModelTf : public MusicModel {
 public:
  // The registry's form: member defaults only, no key read.
  MusicTaggingModelTf() = default;
  // Made from a model file outside the engine. The settings are stored
  // first (both tag bounds -1); a window_len of 0 becomes fft_len once the
  // file was read.
  MusicTaggingModelTf(const std::string& model_path, int fft_len, int frame_shift, int window_len,
                      int pad_type, int window_type, int sample_rate, int chunk_size,
                      int max_chunk_num, bool additional_padding,
                      const std::string& input_node_name, const std::string& output_node_embed_name,
                      const std::string& output_node_prob_name, const MelConfig& mel_config);
  ~MusicTaggingModelTf() override = default;

  // The base initialisation, then "fft_len" (1024), "pad_type" (1),
  // "frame_shift" (200), "window_len" (the fft_len read), "window_type" (1),
  // "sample_rate" (16000), "mel_dim" (96), "fmin" (0), "fmax" (0),
  // "max_value" (-1), "alpha" (1), "beta" (1), "epsilon" (0.00001), "norm"
  // (true), "hz_domain" (true), "duplicate" (false), "mel_bank_mode" (0),
  // "chunk_size" (2400), "tag_dim_begin" (-1), "tag_dim_end" (-1),
  // "max_chunk_num" (20), "input_node_name", "output_node_embed_name",
  // "output_node_prob_name" (""), "additional_padding" (false). Answers 0,
  // or 615 when the padding is asked for with a window shorter than the hop
  // (the padded signal would be shorter than the input) or a hop below 1,
  // and for settings beyond the bounds of settings_bounds.h (one ERROR
  // line each).
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at `sample_rate`. 0 with the averaged
  // embedding and the cut probabilities; 620, 640, 615 for a chunk size of
  // 0 or a padding the settings cannot make, 612 "No mel outputs." when the
  // audio gives no frame (outputs untouched), or the failing network call's
  // status (outputs then cleared).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  const FrameSettings& frame_settings() const { return frame_; }
  const MelConfig& mel_config() const { return mel_; }
  int chunk_size() const { return chunk_size_; }
  int tag_dim_begin() const { return tag_dim_begin_; }
  int tag_dim_end() const { return tag_dim_end_; }
  int max_chunk_num() const { return max_chunk_num_; }
  bool additional_padding() const { return additional_padding_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_embed_name() const { return output_node_embed_name_; }
  const std::string& output_node_prob_name() const { return output_node_prob_name_; }

 private:
  // Whether the padding can be made: a hop of at least 1 and, with the
  // padding on, a window at least one hop long. Logs why not.
  bool PaddingUsable() const;

  FrameSettings frame_{1024, 200, 1024, 1, 1, 16000};
  MelConfig mel_;
  int chunk_size_ = 2400;
  int tag_dim_begin_ = -1;
  int tag_dim_end_ = -1;
  int max_chunk_num_ = 20;
  bool additional_padding_ = false;
  std::string input_node_name_;
  std::string output_node_embed_name_;
  std::string output_node_prob_name_;
};

}  // namespace kivo
