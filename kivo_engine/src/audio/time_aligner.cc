/*
 * Turns a stream of dB spectrogram blocks into pair keys, then compares two such key sets to find
 * a time shift. ExtractPeaks puts each block behind the last 2W rows, so neighbourhoods span block
 * borders, and appends the peaks found to peak_lists_. MakePairs then joins the newly found peaks
 * with those still in reach and prunes old state. It should run once after each ExtractPeaks,
 * since frame_counter_ and last_block_frames_ tell it which peaks are new; a second run would use
 * up the anchors' pair limits again. Align reads the keys and changes only its vote buffer.
 */
#include "kivo_engine/src/audio/time_aligner.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace kivo {
namespace {

// The history starts as silence far below any peak threshold, so the first
// block's look-back finds nothing before the stream begins.
constexpr float kHistoryFloorDb = -150.0f;

// The guard covers a half width of 0, where no history rows exist: memcpy must not get null
// pointers, even for zero bytes.
void CopyRows(float* dst, const float* src, int64_t rows) {
  if (rows > 0) std::memcpy(dst, src, static_cast<size_t>(rows) * sizeof(float));
}

}  // namespace

// Bins must stay below 1024 for a key to be unambiguous. An anchor bin of 1030 carries into the
// next field and gives the same key as anchor bin 6 with the target bin one higher.
int32_t TimeAligner::PairKey(int32_t anchor_time, int32_t target_time, int32_t anchor_bin,
                             int32_t target_bin) {
  // Unsigned arithmetic wraps where the fields outgrow their bits.
  const uint32_t key = static_cast<uint32_t>(target_time - anchor_time) * 1048576u +
                       static_cast<uint32_t>(target_bin) * 1024u +
                       static_cast<uint32_t>(anchor_bin);
  return static_cast<int32_t>(key);
}

// The frame counter starts at -2W so that row 2W of the first extended block, its first real
// frame, gets time 0: with W = 10, -20 + 20. The initialisers of frame_counter_ and votes_ read
// time_half_width_ and max_offset_, so those members must stay declared before them.
TimeAligner::TimeAligner(int32_t num_bins, int32_t max_pair_distance, int32_t /*unused*/,
                         int32_t max_offset, int32_t history_length, float peak_threshold,
                         int32_t pair_limit, int32_t time_half_width, int32_t freq_half_width)
    : num_bins_(std::max(num_bins, 0)),
      max_pair_distance_(max_pair_distance),
      max_offset_(std::max(max_offset, 0)),
      history_length_(history_length),
      peak_threshold_(peak_threshold),
      pair_limit_(pair_limit),
      time_half_width_(std::max(time_half_width, 0)),
      freq_half_width_(std::max(freq_half_width, 0)),
      frame_counter_(-2 * time_half_width_),
      votes_(max_offset_ > 0 ? static_cast<size_t>(2 * max_offset_ - 1) : 0, 0) {
  history_.Resize(2 * time_half_width_, num_bins_);
  if (history_.Data() != nullptr) {
    std::fill_n(history_.Data(), history_.SizeInBytes() / sizeof(float), kHistoryFloorDb);
  }
}

// Reads without bounds checks, so the caller must keep W rows and H bins free on both sides. A NaN
// neighbour never compares greater and so disqualifies nothing.
bool TimeAligner::IsPeak(int64_t row, int64_t bin, float value) const {
  // Only a strictly greater neighbour disqualifies: every position of a
  // flat maximum is a peak.
  for (int64_t m = bin - freq_half_width_; m <= bin + freq_half_width_; ++m) {
    const float* column = extended_.ColumnPtr(m);
    for (int64_t l = row - time_half_width_; l <= row + time_half_width_; ++l) {
      if (column[l] > value) return false;
    }
  }
  return true;
}

int TimeAligner::ExtractPeaks(const MatrixFloat& spectrogram) {
  const int64_t frames = spectrogram.NumRows();
  // A block of the wrong width leaves the counter and history untouched, so stream time does not
  // advance. An empty block passes whatever its width.
  if (frames > 0 && spectrogram.NumCols() != num_bins_) return 0;
  const int64_t kept = 2 * static_cast<int64_t>(time_half_width_);
  const int64_t rows = frames + kept;
  if (frames > 0) {
    // Every element is written below, so a matrix of the right shape is
    // reused as it is.
    if (extended_.NumRows() != rows || extended_.NumCols() != num_bins_) {
      extended_.Resize(static_cast<int>(rows), num_bins_);
    }
    for (int64_t k = 0; k < num_bins_; ++k) {
      CopyRows(extended_.ColumnPtr(k), history_.ColumnPtr(k), kept);
      CopyRows(extended_.ColumnPtr(k) + kept, spectrogram.ColumnPtr(k), frames);
    }

    const int64_t W = time_half_width_;
    const int64_t H = freq_half_width_;
    // Rows W to W + frames - 1 have all their neighbours in the matrix. With W = 1 and a first
    // block of 5 frames, these are times -1 to 3; frame 4 waits in the history for the next block.
    for (int64_t j = W; j < W + frames; ++j) {
      bool row_has_peak = false;
      // With 161 bins and H = 10, bins 10 to 150 are tested.
      for (int64_t k = H; k < num_bins_ - H; ++k) {
        const float v = extended_.At(j, k);
        // A value that is not a number counts as above the threshold.
        if (v <= peak_threshold_ || !IsPeak(j, k, v)) continue;
        // A list is added only once its row has a peak, so no list is ever empty. MakePairs and
        // Prune rely on this when they call front().
        if (!row_has_peak) {
          peak_lists_.emplace_back();
          row_has_peak = true;
        }
        SpectralPeak peak;
        peak.time = static_cast<int32_t>(frame_counter_ + j);
        peak.bin = static_cast<int32_t>(k);
        peak.value = v;
        peak.pair_limit = pair_limit_;
        peak_lists_.back().push_back(peak);
      }
    }

    // The history becomes the last 2W rows seen.
    for (int64_t k = 0; k < num_bins_; ++k) {
      // This also holds for blocks shorter than 2W: with W = 10 and 5 new frames, rows 5 to 24 are
      // kept, 15 old and 5 new.
      CopyRows(history_.ColumnPtr(k), extended_.ColumnPtr(k) + frames, kept);
    }
  }
  frame_counter_ += static_cast<int32_t>(frames);
  // Zero after an empty block, which moves the boundary in MakePairs past every known peak, so
  // nothing is paired twice.
  last_block_frames_ = static_cast<int32_t>(frames);
  return 0;
}

void TimeAligner::AddPair(int32_t anchor_time, int32_t target_time, int32_t anchor_bin,
                          int32_t target_bin) {
  std::vector<int32_t>& times =
      fingerprints_[PairKey(anchor_time, target_time, anchor_bin, target_bin)];
  // Each anchor time is stored once per key, so a repeated pair cannot add votes in Align.
  if (std::find(times.begin(), times.end(), anchor_time) == times.end()) {
    times.push_back(anchor_time);
  }
}

int TimeAligner::MakePairs() {
  // Peaks at or after the boundary were found by the latest block.
  const int64_t boundary = int64_t{frame_counter_} + time_half_width_ - last_block_frames_;
  const size_t num_lists = peak_lists_.size();
  const auto first_new = static_cast<size_t>(
      std::lower_bound(peak_lists_.begin(), peak_lists_.end(), boundary,
                       [](const std::vector<SpectralPeak>& list, int64_t t) {
                         return list.front().time < t;
                       }) -
      peak_lists_.begin());

  for (size_t i = 0; i < num_lists; ++i) {
    std::vector<SpectralPeak>& anchors = peak_lists_[i];
    const int64_t c = anchors.front().time;
    // An old anchor that no new frame is within reach of makes nothing.
    if (c < boundary && (first_new == num_lists ||
                         peak_lists_[first_new].front().time - c > max_pair_distance_)) {
      continue;
    }
    // An old anchor met the earlier lists in previous calls, so it pairs only with new ones. A new
    // anchor starts at the list after its own.
    const size_t first_target_list = std::max(i + 1, first_new);
    for (size_t j = 0; j < anchors.size(); ++j) {
      SpectralPeak& anchor = anchors[j];
      // pairs_made persists between calls, so the limit covers an anchor's whole life, not one
      // block.
      if (anchor.Exhausted()) continue;
      // All peaks of a frame are found in the same block, so pairs within a frame are made only
      // while that frame is new. The lower bin is the anchor.
      if (c >= boundary) {
        for (size_t k = j + 1; k < anchors.size(); ++k) {
          AddPair(anchor.time, anchor.time, anchor.bin, anchors[k].bin);
          if (++anchor.pairs_made > anchor.pair_limit) break;
        }
      }
      // Lists are in time order: once one is out of reach, all later ones
      // are.
      for (size_t t = first_target_list; t < num_lists; ++t) {
        const std::vector<SpectralPeak>& targets = peak_lists_[t];
        const int32_t e = targets.front().time;
        if (int64_t{e} - c > max_pair_distance_) break;
        for (const SpectralPeak& target : targets) {
          AddPair(anchor.time, e, anchor.bin, target.bin);
          // The pair is stored before the count is tested: with a limit of 8, the ninth pair ends
          // the loop.
          if (++anchor.pairs_made > anchor.pair_limit) break;
        }
        if (anchor.Exhausted()) break;
      }
    }
  }
  Prune();
  return 0;
}

void TimeAligner::Prune() {
  const int64_t now = frame_counter_;
  // Age is measured from frame_counter_, which trails the number of frames received by 2W. With a
  // history of 500, time 100 survives at counter 600 and goes at 601.
  const auto too_old = [this, now](int32_t t) { return now - t > history_length_; };
  for (auto it = fingerprints_.begin(); it != fingerprints_.end();) {
    std::vector<int32_t>& times = it->second;
    times.erase(std::remove_if(times.begin(), times.end(), too_old), times.end());
    it = times.empty() ? fingerprints_.erase(it) : std::next(it);
  }
  // Lists are in time order, so the first one young enough ends the search.
  while (!peak_lists_.empty() && too_old(peak_lists_.front().front().time)) {
    peak_lists_.pop_front();
  }
}

bool TimeAligner::Align(const FingerprintMap& other, int32_t* offset) {
  *offset = 0;
  // A max_offset of 0 leaves no offset to vote for.
  if (votes_.empty()) return false;
  std::fill(votes_.begin(), votes_.end(), 0);
  const int64_t lowest = -int64_t{max_offset_} + 1;
  bool voted = false;
  // Both maps are ordered by key: one walk finds the shared keys.
  auto mine = fingerprints_.begin();
  auto theirs = other.begin();
  while (mine != fingerprints_.end() && theirs != other.end()) {
    if (mine->first < theirs->first) {
      ++mine;
    } else if (theirs->first < mine->first) {
      ++theirs;
    } else {
      for (int32_t ta : mine->second) {
        for (int32_t tb : theirs->second) {
          const int64_t d = int64_t{tb} - ta;
          if (d > -max_offset_ && d < max_offset_) {
            // With max_offset 5 there are 9 slots: offset -4 lands in slot 0 and 4 in slot 8.
            ++votes_[static_cast<size_t>(d - lowest)];
            voted = true;
          }
        }
      }
      ++mine;
      ++theirs;
    }
  }
  if (!voted) return false;

  // Each voted offset counts its neighbours' votes too; ties go to the
  // smallest offset.
  int64_t best_count = 0;
  int64_t best_offset = 0;
  const size_t n = votes_.size();
  for (size_t i = 0; i < n; ++i) {
    // An offset without votes of its own cannot win through its neighbours: counts 3, 0, 3 give
    // the first offset, not the middle one with its sum of 6.
    if (votes_[i] == 0) continue;
    const int64_t smoothed =
        votes_[i] + (i > 0 ? votes_[i - 1] : 0) + (i + 1 < n ? votes_[i + 1] : 0);
    if (smoothed > best_count) {
      best_count = smoothed;
      best_offset = static_cast<int64_t>(i) + lowest;
    }
  }
  *offset = static_cast<int32_t>(best_offset);
  return true;
}

#ifndef KIVO_ANDROID_TRIM
namespace {

// A 10-bit field of a key, read as signed (the dump shows what was stored).
int32_t SignedField(uint32_t key, int shift) {
  const int32_t field = static_cast<int32_t>((key >> shift) & 0x3FFu);
  // Flipping and then subtracting bit 9 extends the sign: 511 stays 511, while 600 becomes 88 -
  // 512 = -424. Bins from 512 up therefore print as negative.
  return (field ^ 0x200) - 0x200;
}

}  // namespace

void TimeAligner::ShowPeaks(std::FILE* out) const {
  std::fprintf(out, "ShowPeaks total time %d\n", static_cast<int>(peak_lists_.size()));
  for (const std::vector<SpectralPeak>& list : peak_lists_) {
    if (list.empty()) continue;
    std::fprintf(out, "\ttime %d\n", list.front().time);
    for (const SpectralPeak& p : list) {
      std::fprintf(out, "\t\t[%d,%d]=%f\n", p.time, p.bin, static_cast<double>(p.value));
    }
  }
}

void TimeAligner::ShowPairs(std::FILE* out) const {
  // The total counts keys, while the lines below count anchor times, so a key with three times
  // prints three lines. The number after "key" in each line is that count, not the key itself.
  std::fprintf(out, "ShowPairs total num %d\n", static_cast<int>(fingerprints_.size()));
  struct Entry {
    int32_t time, delta, anchor_bin, target_bin, count;
  };
  std::vector<Entry> entries;
  for (const auto& [key, times] : fingerprints_) {
    const auto bits = static_cast<uint32_t>(key);
    for (int32_t t : times) {
      entries.push_back({t, key >> 20, SignedField(bits, 0), SignedField(bits, 10),
                         static_cast<int32_t>(times.size())});
    }
  }
  // The map is ordered by key, which puts the time difference first; sorting lists the pairs by
  // anchor time and anchor bin instead.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.time, a.anchor_bin, a.delta, a.target_bin) <
           std::tie(b.time, b.anchor_bin, b.delta, b.target_bin);
  });
  for (const Entry& e : entries) {
    std::fprintf(out, "\tkey %d time=%d delta_t=%d freq_a=%d freq_b=%d\n", e.count, e.time,
                 e.delta, e.anchor_bin, e.target_bin);
  }
}
#endif  // KIVO_ANDROID_TRIM

}  // namespace kivo
