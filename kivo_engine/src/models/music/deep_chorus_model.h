// "DeepChorusModel": the chorus sections and one thumbnail section of a
// song. The level-normalised signal gives a decibel mel spectrogram scaled
// into [0, 1]; its frames are max-pooled in time and cut into overlapping
// context windows, which the network scores in batches (a chorus and a
// boundary probability per pooled frame); PostProcess merges the windows'
// curves and selects the sections. Not in the trimmed build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

// One chorus, candidate or thumbnail section. Times are in the unit of the
// list that holds it (frames or seconds). In a section, end is its last
// frame and duration end - start; in a candidate segment, end is the next
// boundary and duration and time_to_end are -1.
struct ChorusSegment {
  float start = 0.0f;
  float end = 0.0f;
  float duration = -1.0f;
  float time_to_end = -1.0f;  // from start to the end of the curve
  float boundary_start = 0.0f;
  float boundary_end = 0.0f;
  float mean = 0.0f;  // mean chorus probability over the segment's frames
};

class DeepChorusModel : public MusicModel {
 public:
  // The registry's form: the defaults below, no key read.
  DeepChorusModel() = default;
  // Made from a model file outside the engine, the settings stored first; a
  // window_len of 0 becomes fft_len once the file was read. Settings the
  // model cannot run with answer 615 at Forward.
  DeepChorusModel(const std::string& model_path, const std::string& input_node_name,
                  const std::string& output_node_embed_name,
                  const std::string& output_node_prob_name, int fft_len, int frame_shift,
                  int window_len, int pad_type, int window_type, int sample_rate, int mel_dim,
                  int num_tasks, int batch_size, int context_window, int sub_sample_stride,
                  int context_stride, int num_chorus_top, int num_thumbnail_top, float max_value,
                  float alpha, float beta, float epsilon, float fmin, float fmax, float ref_db,
                  float min_db);
  ~DeepChorusModel() override = default;

  // The base initialisation, then "input_node_name", "output_node_embed_name",
  // "output_node_prob_name" (""), "fft_len" (2048), "frame_shift" (1024),
  // "window_len" (the fft_len read), "pad_type" (1), "window_type" (1),
  // "sample_rate" (32000), "mel_dim" (96), "num_tasks" (2), "batch_size"
  // (256), "context_window" (600), "sub_sample_stride" (6),
  // "context_stride" (5), "num_chorus_top" (6), "num_thumbnail_top" (6),
  // "max_value" (1e-5), "alpha" (20 log10 e), "beta" (1), "epsilon" (0),
  // "fmin" (0), "fmax" (0), "ref_db" (20), "min_db" (-115). Answers 0, or
  // 615 (one ERROR line) for settings that could never give a window or a
  // curve: a hop, rate, band count, batch or stride below 1, an FFT shorter
  // than the hop, a window of no pooled frame, a context stride more than
  // one past the window, fewer than two tasks, or a min_db not below 0,
  // and for settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at `sample_rate`. Appends (never clears)
  // a tensor {1} holding -1 and the PostProcess vector; answers 0, 620,
  // 640, 615 (settings as at Init), 612 for fewer than two samples, a
  // silent or non-finite input, or no mel frame, 432 for a network answer
  // without a value per window, task and frame, or the failing batch's
  // status. Nothing is appended on a failure. "Total batch = " with the
  // window count and the timing tables go to the engine log (INFO).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // The segment selection over the network's answer for `windows` windows
  // (window after window, `num_tasks` equal blocks each: chorus, boundary,
  // ...): x, the thumbnail in seconds, the chorus section count and
  // sections in seconds, the candidate segment count and segments (7 values
  // per segment: start, end, duration, boundary at start, boundary at end,
  // mean, time to end). Empty when the arguments give no curve (no window,
  // fewer than two tasks, a stride below 1, less than one value per task or
  // a frame period that is not a positive number).
  static std::vector<float> PostProcess(const std::vector<float>& probs, int windows, int num_tasks,
                                        int context_stride, int num_chorus_top,
                                        int num_thumbnail_top, float frame_period);

  const FrameSettings& frame_settings() const { return frame_; }
  const MelConfig& mel_config() const { return mel_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_embed_name() const { return output_node_embed_name_; }
  const std::string& output_node_prob_name() const { return output_node_prob_name_; }
  int num_tasks() const { return num_tasks_; }
  int batch_size() const { return batch_size_; }
  int context_window() const { return context_window_; }
  int sub_sample_stride() const { return sub_sample_stride_; }
  // Pooled frames per window: context_window / sub_sample_stride.
  int window_frames() const { return window_frames_; }
  int context_stride() const { return context_stride_; }
  int num_chorus_top() const { return num_chorus_top_; }
  int num_thumbnail_top() const { return num_thumbnail_top_; }
  float ref_db() const { return ref_db_; }
  float min_db() const { return min_db_; }
  // Seconds per pooled frame: frame_shift / sample_rate x sub_sample_stride.
  float frame_period() const;

 private:
  // Whether the settings can give windows and curves; logs why not.
  bool SettingsUsable() const;
  // The level-normalised, padded signal, or 612 (logged).
  int PadAndNormalise(const float* samples, int count, std::vector<float>* padded) const;
  // The [0, 1] features of the padded signal, frame after frame, at least
  // context_window frames (zeros after the signal's), or 612 (logged).
  int NormalisedMel(const std::vector<float>& padded, std::vector<float>* frames,
                    int64_t* frame_count) const;
  // The features max-pooled by sub_sample_stride, followed by a window of
  // zero rows; *windows the number of context windows they hold (one every
  // context_stride pooled rows).
  void BuildContextWindows(const std::vector<float>& frames, int64_t frame_count,
                           std::vector<float>* pooled, int64_t* windows) const;
  // The network's answers for all windows in window order, batch_size
  // windows per call, or a status.
  int RunBatches(const std::vector<float>& pooled, int64_t count, std::vector<float>* probs);

  std::string input_node_name_;
  std::string output_node_embed_name_;
  std::string output_node_prob_name_;
  FrameSettings frame_{2048, 1024, 2048, 1, 1, 32000};
  MelConfig mel_{96,    1e-5f, 8.68588963806504f, 1.0f, 0.0, 0.0f, 0.0f, false, 0, true, true,
                 false, true};
  int num_tasks_ = 2;
  int batch_size_ = 256;
  int context_window_ = 600;
  int sub_sample_stride_ = 6;
  int window_frames_ = 100;
  int context_stride_ = 5;
  int num_chorus_top_ = 6;
  int num_thumbnail_top_ = 6;
  float ref_db_ = 20.0f;
  float min_db_ = -115.0f;
};

}  // namespace kivo
