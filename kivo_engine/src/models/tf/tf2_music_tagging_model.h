// "Tf2MusicTaggingModel": tags a piece of music from its log-mel
// spectrogram and, when the model container carries an n-gram language
// profile ("ngram"), from the metadata text of the request ("meta") as
// well. The spectrogram is cut into chunks of `chunk_size` frames every
// `feat_shift` frames; each chunk is one network run, joined by the
// detector's scores of the metadata text as a second input; the first
// output is averaged over the chunks. Absent from the trimmed build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/lang_detect/lang_detector.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class Tf2MusicTaggingModel : public MusicModel {
 public:
  Tf2MusicTaggingModel() = default;
  // Made from a model file outside the engine: the mel settings and nn_type
  // are stored first, the others only when the file was read; the detector
  // comes from the file's "ngram" entry. No minimum audio length, and the
  // language scores go as one dimension of their count. A broken "ngram"
  // profile leaves the model without a decoder (Forward answers 620).
  Tf2MusicTaggingModel(const std::string& model_path, int fft_len, int frame_shift,
                       int window_len, int pad_type, int window_type, int sample_rate,
                       int mel_dim, int chunk_size, int feat_shift, int nn_type,
                       const std::vector<int32_t>& input_dims,
                       const std::vector<std::string>& input_node_names,
                       const std::vector<std::string>& output_node_names, float max_value,
                       float alpha, float beta, float epsilon, float fmin, float fmax);
  ~Tf2MusicTaggingModel() override = default;

  // The base initialisation, the language detector from a non-empty
  // "ngram" entry, then "fft_len" (1024), "nn_type" (1), "pad_type" (2),
  // "frame_shift" (512), "window_len" (fft_len), "window_type" (1),
  // "sample_rate" (22050), "chunk_size" (2580), "minimum_audio_length" (0),
  // the mel keys ("mel_dim" 28, "mel_use_log" true, "fmin" 0, "fmax" 11050,
  // "max_value" 1e-5, "alpha" 10 / ln 10, "beta" 1, "epsilon" 0,
  // "duplicate" false, "hz_domain" true, "clamp" false, "norm" true,
  // "mel_bank_mode" 0), "feat_shift" (2580), "input_dims" ("1", -1 standing
  // for chunk_size), "meta_data_dims" ("1"), "input_node_name" ("input_1:0")
  // and "output_node_name" ("softmax_tarvo_lang/Softmax:0"). 0, the
  // failing base status when the model XML did not parse, or 615 (one
  // ERROR line) for settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at sample_rate, repeated end to end up to
  // minimum_audio_length. 0 with one tensor: the first output's mean over
  // the chunks (no values for an input of no frame); a clip of fewer frames
  // than chunk_size runs one chunk whose missing frames are zero. 620 without a decoder, 640
  // for no input, 612 for an empty input that would have to be repeated or
  // an input longer than the front end takes, 615 for settings that could
  // never feed the network, 432 for chunk answers of differing lengths, or
  // the network's status (outputs untouched on every failure). A metadata
  // text the detector refuses is scored as the empty text.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // The signal of `count` samples repeated end to end to `length` samples.
  static std::vector<float> Tile(const float* samples, int count, int length);
  // The chunk count of `frames` frames: (frames - chunk_size) / feat_shift
  // + 1, not below 0 (Forward runs one chunk for 0 < frames < chunk_size).
  static int ChunkCount(int frames, int chunk_size, int feat_shift);

  const FrameSettings& frame_settings() const { return frame_; }
  int nn_type() const { return nn_type_; }
  int chunk_size() const { return chunk_size_; }
  int feat_shift() const { return feat_shift_; }
  int minimum_audio_length() const { return minimum_audio_length_; }
  const MelConfig& mel_config() const { return mel_; }
  const std::vector<int32_t>& input_dims() const { return input_dims_; }
  const std::vector<int32_t>& meta_data_dims() const { return meta_data_dims_; }
  const std::vector<std::string>& input_node_names() const { return input_node_names_; }
  const std::vector<std::string>& output_node_names() const { return output_node_names_; }
  const std::shared_ptr<langdetect::LangDetector>& detector() const { return detector_; }

 private:
  // The detector's scores of the request's "meta" text; empty without a
  // detector.
  std::vector<float> MetaScores(const BaseContext* context);
  // A detector from a non-empty profile text (none for an empty one); false,
  // with no detector and an ERROR line, for a profile that is broken.
  bool BuildDetector(const std::string& profile);
  // Checks the settings against what Forward feeds; 0 or 615 (one line).
  int CheckSettings(std::vector<int64_t>* audio_shape, std::vector<int64_t>* meta_shape) const;

  FrameSettings frame_{1024, 512, 1024, 2, 1, 22050};
  int nn_type_ = 1;
  int chunk_size_ = 2580;
  int minimum_audio_length_ = 0;
  MelConfig mel_;
  int feat_shift_ = 2580;
  std::vector<int32_t> input_dims_;
  std::vector<int32_t> meta_data_dims_;
  std::vector<std::string> input_node_names_;
  std::vector<std::string> output_node_names_;
  std::shared_ptr<langdetect::LangDetector> detector_;
};

}  // namespace kivo
