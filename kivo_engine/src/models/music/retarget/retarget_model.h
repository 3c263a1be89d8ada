// "RetargetModel": a piece of music brought to a target length without cuts
// at arbitrary places. The loop analysis finds passages that repeat on the
// beat grid; a longer piece plays chosen loops again, joined by crossfades,
// a shorter one is an excerpt that starts where the strongest loops start.
// In stamp mode the answer is the analysis itself as JSON text.
//
// The model runs no network of its own: its analysis runs the beat-tracking
// model the engine hands it as "beat_tracking_model" (or one it makes from
// a model file). Its call options and results live in the executor's
// RetargetContext, which Forward requires.
//
// Input 0: interleaved stereo floats at `sample_rate`. Outputs: the left and
// the right channel (two float tensors of equal length), or in stamp mode
// one data-type-4 tensor holding the JSON text without a terminating zero.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivo_engine/src/engine/retarget_context.h"
#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class RetargetBeatTracker;

// The model's own statuses beside those of every music model.
// A model that cannot retarget the piece (no loop to repeat, no place to
// start an excerpt) answers this with the input audio as its outputs.
constexpr int kRetargetFailed = kMusicNoEnoughAudio;
// Init without the relied beat tracker; Forward then answers 620.
constexpr int kRetargetNoBeatTracker = 450;

// Longest target the model renders, seconds (two channels of floats at the
// model's rate: an hour at 44.1 kHz is about 1.3 GB).
constexpr float kRetargetMaxTargetSecs = 3600.0f;
// Most analysis attempts a request may ask for.
constexpr int kRetargetMaxRetries = 100;

// Which way the analysis reached its loops, from its three flags.
enum RetargetBackupType : int {
  kRetargetBackupNone = 0,            // the tracked beats, 4-bar loops
  kRetargetBackupFewerBars = 1,       // loops of 2 bars or 1 bar only
  kRetargetBackupSynthetic = 2,       // a synthetic beat grid
  kRetargetBackupSyntheticFewer = 3,  // both
  kRetargetBackupFallbackLoop = 4,    // nothing found: the fallback loop
};
RetargetBackupType BackupTypeOf(bool fallback_loop, bool synthetic_beats, bool fewer_bars);

// What lengthening plays: sections (a, b) from beat a up to beat b (-1: the
// last beat), one after another; the score sets the crossfade length.
struct RepeatPlan {
  float score = 0.0f;
  std::vector<std::pair<int32_t, int32_t>> sections;
};

// A result of the renderers: two channels of equal length.
struct RetargetAudio {
  std::vector<float> left;
  std::vector<float> right;
};

// The settings the renderers read, named after their keys.
struct RetargetSettings {
  int32_t sample_rate = 44100;
  float target_secs = 60.0f;
  float rep_degrade_ratio = 0.95f;  // decay of a loop's value per repeat
  int32_t remain_sec_bound = 3;     // seconds missing below which no loop is added
  int32_t exceed_sec_bound = 0;     // seconds the first round may overshoot
};

class RetargetModel : public MusicModel {
 public:
  // The registry's form: no analysis until Init.
  RetargetModel();
  // Made outside the engine with its own beat tracker read from a model
  // file (feature version 2, network type 1, 55 to 215 BPM); no Init
  // follows. An unreadable file leaves a beat tracker that answers 620, so
  // the analysis falls back to synthetic beat grids.
  RetargetModel(const std::string& beat_model_path, int chunk_size,
                const std::string& input_node_name, const std::string& output_node_name,
                int sample_rate, int fft_len, int frame_shift, int window_len, int window_type,
                int pad_type, int mel_dim, int mfcc_dim, float target_secs, float rep_degrade_ratio,
                int remain_sec_bound, int exceed_sec_bound);
  ~RetargetModel() override;

  // The base initialisation, the analysis settings ("sample_rate" 44100,
  // "frame_shift" 512, "fft_len" 2048, "window_len" 2048, "window_type" 1,
  // "pad_type" 1, "mel_dim" 128, "mfcc_dim" 13), the relied model
  // "beat_tracking_model" and "target_secs" (60), "rep_degrade_ratio"
  // (0.95), "remain_sec_bound" (3), "exceed_sec_bound" (0). 0 when the model
  // can run; otherwise the base status (312, 611), 450 without the relied
  // beat tracker or 615 for settings it could never run with or beyond the
  // bounds of settings_bounds.h, each after one ERROR line, and Forward
  // answers 620.
  int Init(const SubmodelPack& pack) override;
  // 0 with the retargeted channels or the JSON text; 233 without a
  // RetargetContext, 640 for no input, 620 when Init did not complete, 615
  // for a target outside (0, 3600] seconds, a "num_retries" above 100 or an
  // input longer than the front end takes, 612 (the input's channels as the
  // outputs, WARNING "Retarget failed!") when the piece cannot be
  // retargeted.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // --- Rendering (trimmed interleaved stereo x of n elements; beat indices
  // become sample positions through the context).

  // How often each selected loop (highest confidence first) plays again to
  // reach the target from n_mono samples, as sections.
  RepeatPlan PlanRepeats(const std::vector<RetargetLoop>& loops, int64_t n_mono) const;
  // The plan's sections joined with crossfades where both sides allow,
  // capped to the target and faded out over the last second.
  RetargetAudio RenderRepeats(const RepeatPlan& plan, const float* x, int64_t n,
                              const RetargetContext& context) const;
  // The start beat of the strongest group of loops, moved earlier when the
  // rest of the piece is shorter than the target (may be negative).
  int ChooseExcerptStart(std::vector<std::vector<RetargetLoop>> groups,
                         const RetargetContext& context) const;
  // Target seconds from the start beat on (less at the end of the piece),
  // faded out over the last two seconds.
  RetargetAudio RenderExcerpt(int start, const float* x, int64_t n,
                              const RetargetContext& context) const;

  const RetargetSettings& settings() const { return settings_; }
  // Replaces the renderers' settings (a model made for rendering alone).
  void SetSettings(const RetargetSettings& settings) { settings_ = settings; }
  const RetargetBeatTracker* analysis() const { return analysis_.get(); }
  RetargetBeatTracker* analysis() { return analysis_.get(); }

 private:
  // The JSON text of stamp mode.
  std::string StampJson(int64_t input_count, const std::vector<RetargetLoop>& selected,
                        RetargetBackupType backup, const RetargetContext& context) const;

  std::unique_ptr<RetargetBeatTracker> analysis_;
  RetargetSettings settings_;
};

}  // namespace kivo
