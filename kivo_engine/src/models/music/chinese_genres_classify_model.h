// "ChineseGenreClassifyModel": genre probabilities of a piece of music. The
// audio is cut into 30-second segments (a tail of at least 4 seconds is a
// segment of its own, a shorter one joins the last segment); each segment,
// completed with silence to 30 s or cut to its first 30 s, so that every run
// has one shape, gives a log-mel spectrogram, laid out band after band: one
// network run, its
// scores become probabilities by a softmax, and the answer is their mean
// over the segments. Absent from the trimmed build.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class ChineseGenresClassifyModel : public MusicModel {
 public:
  // The feature settings as read from the model XML.
  struct FeatureSettings {
    int sample_rate = 0;
    int fft_len = 0;
    int window_len = 0;
    int frame_shift = 0;
    int mel_dim = 0;
    float fmax = 0.0f;
    float fmin = 0.0f;
    int mel_bank_mode = 0;
    int window_type = 0;
    int pad_type = 0;
    int filter_mode = 0;
    bool slaney_norm = false;
    bool hz_domain = false;
    bool use_power = false;
    int output_dims = 0;
  };

  ChineseGenresClassifyModel() = default;
  ~ChineseGenresClassifyModel() override = default;

  // The base initialisation, then "sample_rate" (22050), "fft_len" (1024),
  // "window_len" (fft_len), "frame_shift" (fft_len / 4), "mel_dim" (128),
  // "fmax" (11025), "fmin" (0), "mel_bank_mode" (1), "window_type" (0),
  // "pad_type" (1), "filter_mode" (0), "slaney_norm" (true), "hz_domain"
  // (true), frame preprocessing from "dither", "preemph_coeff" and
  // "remove_dc_offset" only when all three are given, "use_power" (true),
  // "output_dims" (4), "input_node_name", "output_node_name" (""). 0, the
  // failing base status when the model XML did not parse, or 615 (one
  // ERROR line) for settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at sample_rate. Appends to *outputs (it
  // does not clear it): one tensor of output_dims mean probabilities, or one
  // empty tensor for less than 4 seconds of audio (0 either way). 620
  // without a decoder (no log line), 640 for no input, 615 for settings
  // that cannot segment, 612 for an input longer than the front end takes,
  // 432 (no log line) for a network answer of other than output_dims
  // values, or the network's status; nothing is appended on a failure.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // The segments of n samples at `sample_rate`: (start, length) pairs.
  static std::vector<std::pair<int64_t, int64_t>> Segments(int64_t n, int sample_rate);
  // The softmax in place: s = log(sum exp(x)) folded by LogAdd from the
  // lowest float, then exp(x - s), both in double.
  static void Softmax(std::vector<float>* scores);

  const FeatureSettings& settings() const { return settings_; }
  bool has_frame_options() const { return has_frame_options_; }
  const FrameOptions& frame_options() const { return frame_options_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }

 private:
  // The segment's band-after-band log-mel values into *values; its frame
  // count into *frames.
  void LogMel(const float* samples, int count, std::vector<float>* values, int64_t* frames) const;

  FeatureSettings settings_;
  bool has_frame_options_ = false;
  FrameOptions frame_options_;
  std::string input_node_name_;
  std::string output_node_name_;
};

}  // namespace kivo
