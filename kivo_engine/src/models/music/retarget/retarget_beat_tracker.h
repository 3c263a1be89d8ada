// Finds the loops of a piece of music for retargeting it to a new length:
// the beats (from a beat-tracking model, or a synthetic grid), the
// beat-synchronous loudness, timbre and harmony of every beat segment, how
// strongly the piece repeats at each lag, and the pairs of segments a whole
// number of bars apart that sound alike. The whole analysis goes into the
// call's RetargetContext; the loops chosen for retargeting are the answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/engine/retarget_context.h"
#include "kivo_engine/src/matrix/matrix_float.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

// The analysis front-end settings, named after the retarget model's keys.
struct RetargetAnalysisSettings {
  int fft_len = 2048;
  int frame_shift = 512;  // hop of every analysis frame, the unit of beat frames
  int window_len = 2048;
  int sample_rate = 44100;
  int mel_dim = 128;
  int mfcc_dim = 13;
  int window_type = 1;
  int pad_type = 1;
  // Seed of the synthetic beat grids; unset, each call draws one from the
  // system's random device.
  std::optional<uint32_t> seed;
};

// How an analysis reached its loops.
struct RetargetAnalysis {
  std::vector<RetargetLoop> loops;  // the selected loops, highest confidence first
  bool synthetic_beats = false;     // found on a synthetic beat grid
  bool fewer_bars = false;          // selected at 2 bars or 1 bar instead of 4
  bool fallback_loop = false;       // nothing found: the fallback loop alone
};

class RetargetBeatTracker {
 public:
  static constexpr float kDefaultPeakThreshold = 0.01f;
  // Window and minimum lag of the repetition enhancement in the search.
  static constexpr int kEnhanceWindow = 5;
  static constexpr int kMinLag = 5;

  // The beat tracker answers Forward with (time in seconds, bar position
  // from 1) pairs; it may be null until SetBeatTracker (an analysis without
  // one runs on synthetic grids).
  RetargetBeatTracker(std::shared_ptr<BasicModel> beat_tracker,
                      const RetargetAnalysisSettings& settings);
  RetargetBeatTracker(const RetargetBeatTracker&) = delete;
  RetargetBeatTracker& operator=(const RetargetBeatTracker&) = delete;

  void SetBeatTracker(std::shared_ptr<BasicModel> beat_tracker);
  const std::shared_ptr<BasicModel>& beat_tracker() const { return beat_tracker_; }
  void SetPeakThreshold(float threshold) { peak_threshold_ = threshold; }
  float peak_threshold() const { return peak_threshold_; }
  void SetSeed(std::optional<uint32_t> seed) { settings_.seed = seed; }
  const RetargetAnalysisSettings& settings() const { return settings_; }
  int sample_rate() const { return settings_.sample_rate; }
  int hop() const { return settings_.frame_shift; }

  // Whether the analysis front ends can run with these settings (the MFCC
  // needs mfcc_dim <= mel_dim, the chroma a rate above about 16.3 kHz and a
  // hop of 128 or more).
  static bool CanAnalyse(const RetargetAnalysisSettings& settings);

  // The loop search over mono samples at the analysis rate, at most
  // `attempts` tries; writes the analysis into *context, replacing the beats
  // and loops of any earlier call. Never fails: no loop gives the fallback
  // loop (or nothing when fewer than two beats were ever found).
  RetargetAnalysis Analyse(kivocore::span<const float> samples, RetargetContext* context,
                           int attempts);
  // The same on samples handed over, which the analysis works on in place
  // instead of copying them (a long piece then needs one copy less).
  RetargetAnalysis Analyse(std::vector<float>&& samples, RetargetContext* context, int attempts);

  // --- The steps of the search (each reads only its arguments and the
  // context's results).

  // The lags 1 .. m - 2 whose strength is a local maximum at or above the
  // peak threshold, ascending.
  std::vector<int> PickLagPeaks(const std::vector<float>& strength) const;
  // 3 or 4 from the multiples of 3 and 4 among the peak lags.
  static int EstimateBeatsPerBar(const std::vector<int>& peak_lags);

  // The candidates of one attempt, by lag and by time (each list in
  // discovery order).
  struct Candidates {
    std::map<int, std::vector<RetargetLoop>> by_lag;
    std::map<int, std::vector<RetargetLoop>> by_time;
  };
  // Fills context->all_loops (emptied first) from the peak lags that are
  // multiples of the context's bar length.
  static Candidates FindLoopCandidates(const std::vector<int>& peak_lags, RetargetContext* context);
  static float LoudnessMismatch(const MatrixFloat& segment_loudness, int start, int lag);
  static float TimbreMismatch(const MatrixFloat& timbre_distance, int start, int lag);
  // The selected loops (highest confidence first) and whether they came
  // from fewer than 4 bars; replaces context->loop_groups.
  static std::vector<RetargetLoop> SelectLoops(const Candidates& candidates, int bar_length,
                                               RetargetContext* context, bool* fewer_bars);

  // --- Beat similarity features. Matrices have one row per frame or
  // segment.

  // Median of every column over the frames of each beat segment (bounded
  // by the beat frames, 0 and the frame count; repeats dropped).
  static MatrixFloat BeatSyncMedian(const MatrixFloat& features,
                                    const std::vector<int>& beat_frames);
  // Distances between all row pairs: summed absolute differences or
  // Euclidean; the condensed m(m-1)/2 x 1 column (pairs (i, j), i < j, i
  // then j ascending) or, full, the symmetric m x m matrix divided by the
  // distances' standard deviation.
  static MatrixFloat PairwiseDistances(const MatrixFloat& segments, bool absolute, bool full);
  // 1 - RMS difference of the peak-normalised rows (over 12 classes).
  static MatrixFloat ChromaSimilarity(const MatrixFloat& chroma);
  // G(l, t) = E(t, t - l) for l <= t, else 0.
  static MatrixFloat TimeLagMatrix(const MatrixFloat& similarity);
  // Keeps the lines of constant lag of G (E the similarity it came from),
  // smoothed along time; lags below min_lag and negative values become 0.
  static MatrixFloat EnhanceRepetitions(const MatrixFloat& time_lag, const MatrixFloat& similarity,
                                        int window, int min_lag);
  // P(l, t) = mean of row l from column l to column t, for l < t; else 0.
  static MatrixFloat LagProfile(const MatrixFloat& enhanced);

 private:
  std::shared_ptr<BasicModel> beat_tracker_;
  RetargetAnalysisSettings settings_;
  float peak_threshold_ = kDefaultPeakThreshold;
};

}  // namespace kivo
