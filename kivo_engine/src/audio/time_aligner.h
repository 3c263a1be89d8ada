// Measures the time offset between two audio streams by landmark
// fingerprints. One instance follows one stream: it takes the stream's dB
// spectrogram block by block, keeps its local spectral peaks, joins them
// into anchor-target pairs stored as 32-bit hash keys with the anchor's
// time, and forgets what is older than its history. Align votes on the time
// difference of every key two instances share; the most voted offset
// (each count smoothed with its two neighbours) is the answer, in frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <vector>

#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

struct SpectralPeak {
  int32_t time = 0;  // absolute frame index in the stream
  int32_t bin = 0;
  float value = 0.0f;  // dB
  int32_t pairs_made = 0;
  int32_t pair_limit = 0;
  // An exhausted peak anchors no more pairs.
  bool Exhausted() const { return pairs_made > pair_limit; }
};

class TimeAligner {
 public:
  using FingerprintMap = std::map<int32_t, std::vector<int32_t>>;

  // The key of a pair: bits 0-9 the anchor bin, 10-19 the target bin, 20-31
  // the time difference in frames, summed in wrapping 32-bit arithmetic.
  static int32_t PairKey(int32_t anchor_time, int32_t target_time, int32_t anchor_bin,
                         int32_t target_bin);

  // Settings in this order: bins per frame; largest anchor-to-target
  // distance in frames; an unused value; votes count only for offsets
  // strictly inside (-max_offset, max_offset) frames; frames after which
  // keys and peaks are forgotten; a peak must be louder than
  // peak_threshold dB; an anchor stops after more than pair_limit pairs;
  // the peak neighbourhood reaches time_half_width frames and
  // freq_half_width bins to either side.
  TimeAligner(int32_t num_bins, int32_t max_pair_distance, int32_t unused, int32_t max_offset,
              int32_t history_length, float peak_threshold, int32_t pair_limit,
              int32_t time_half_width, int32_t freq_half_width);
  ~TimeAligner() = default;
  TimeAligner(const TimeAligner&) = delete;
  TimeAligner& operator=(const TimeAligner&) = delete;

  // Keeps the peaks of one block (rows are frames, columns bins; a block
  // with another column count is ignored) and advances the frame
  // counter. A frame's peaks are known W frames after it arrives. 0.
  int ExtractPeaks(const MatrixFloat& spectrogram);
  // Makes the pairs the latest block allows, stores their keys and forgets
  // what has grown too old. 0.
  int MakePairs();
  // Votes against another stream's keys: true with the winning offset in
  // frames (positive when the other stream shows the landmarks later), or
  // false with 0 when no key matches within the offset range. Allocates
  // nothing.
  bool Align(const FingerprintMap& other, int32_t* offset);

  const FingerprintMap& fingerprints() const { return fingerprints_; }
  // The kept peaks, one list per frame that has any, in time order.
  const std::deque<std::vector<SpectralPeak>>& peak_lists() const { return peak_lists_; }
  int32_t frame_counter() const { return frame_counter_; }

#ifndef KIVO_ANDROID_TRIM
  // Diagnostic dumps of the peak lists and the keys.
  void ShowPeaks(std::FILE* out) const;
  void ShowPairs(std::FILE* out) const;
#endif

 private:
  void AddPair(int32_t anchor_time, int32_t target_time, int32_t anchor_bin, int32_t target_bin);
  void Prune();
  bool IsPeak(int64_t row, int64_t bin, float value) const;

  const int32_t num_bins_;
  const int32_t max_pair_distance_;
  const int32_t max_offset_;
  const int32_t history_length_;
  const float peak_threshold_;
  const int32_t pair_limit_;
  const int32_t time_half_width_;
  const int32_t freq_half_width_;

  int32_t frame_counter_;
  int32_t last_block_frames_ = 0;
  MatrixFloat history_;   // the last 2W frames
  MatrixFloat extended_;  // history rows, then the block's rows
  std::deque<std::vector<SpectralPeak>> peak_lists_;
  FingerprintMap fingerprints_;
  // Vote counts of offsets -max_offset + 1 .. max_offset - 1, used by Align.
  std::vector<int64_t> votes_;
};

}  // namespace kivo
