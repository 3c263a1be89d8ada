/*
 * Turns a signal into onset times by way of one strength curve. Process clears the old results,
 * has OnsetStrength build the curve from mel decibels and hands it to Detect, which normalises it
 * in place, picks peaks and converts frames to seconds. Detect calls PeakPick once for version 0
 * and repeatedly with a falling threshold otherwise; PeakPick leans on MovingMax for its local
 * maxima. Durations reads the same normalised curve, so it has to run after Detect has scaled it.
 */
#include "kivo_engine/src/audio/onset_detector.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

// A duration for an onset too close to the end to measure, in seconds.
constexpr float kEndDuration = 0.00022f;
// Frames after an onset searched for the strength to fall below kFallLevel.
constexpr int kDurationFrames = 10;
// A double, and the strength is widened to double for the comparison, so the level is not rounded
// to float first.
constexpr double kFallLevel = 0.16;
// Moving-maximum windows up to this are scanned directly.
constexpr int kDirectWindow = 8;

}  // namespace

// Long windows use a monotonic queue: each value enters once and leaves at most once, so the cost
// grows with the signal's length and not with the window. Short windows are rescanned for every
// output.
bool MovingMax(kivocore::span<const float> x, kivocore::span<float> out, int window, bool centred,
               std::pmr::memory_resource* memory) {
  const int64_t n = static_cast<int64_t>(x.size());
  if (window < 2 || n == 0 || out.size() != x.size() || memory == nullptr) return false;
  // How far the window reaches past j. Centred with window 6 the shift is 2, so out[j] covers x[j
  // - 3] to x[j + 2].
  const int64_t shift = centred ? window / 2 - 1 : 0;
  if (window <= kDirectWindow) {
    // Short windows: a plain scan is faster than keeping candidates.
    for (int64_t j = 0; j < n; ++j) {
      const int64_t lo = std::max<int64_t>(0, j + shift - window + 1);
      const int64_t hi = std::min<int64_t>(n - 1, j + shift);
      float m = x[static_cast<size_t>(lo)];
      for (int64_t i = lo + 1; i <= hi; ++i) m = std::max(m, x[static_cast<size_t>(i)]);
      out[static_cast<size_t>(j)] = m;
    }
    return true;
  }
  // Enough room: after expire(i) the ring holds only indices above i - window and below i, at most
  // window - 1 of them, before x[i] is added.
  const int64_t capacity = std::min<int64_t>(window, n);
  struct Entry {
    float value;
    int64_t index;
  };
  // A falling run of candidates, oldest first: the head is the maximum of
  // the window ending at i.
  std::pmr::vector<Entry> ring(static_cast<size_t>(capacity), memory);
  int64_t head = 0, count = 0;
  // Maps the i-th oldest candidate to its place in the ring. head and i are both below capacity,
  // so a single subtraction wraps the sum.
  auto slot = [&](int64_t i) -> Entry& {
    int64_t at = head + i;
    if (at >= capacity) at -= capacity;
    return ring[static_cast<size_t>(at)];
  };
  auto expire = [&](int64_t i) {
    while (count > 0 && slot(0).index <= i - window) {
      head = head + 1 == capacity ? 0 : head + 1;
      --count;
    }
  };
  for (int64_t i = 0; i < n; ++i) {
    expire(i);
    const float v = x[static_cast<size_t>(i)];
    while (count > 0 && slot(count - 1).value <= v) --count;
    // Older candidates not above v are gone by now: v is at least as large and stays in the window
    // longer, so they could never be the maximum again. After 5, 3, 4 the ring holds 5, 4.
    slot(count) = {v, i};
    ++count;
    if (i >= shift) out[static_cast<size_t>(i - shift)] = slot(0).value;
  }
  // Past the end the window keeps sliding over what is left of the signal.
  for (int64_t i = std::max(n, shift); i < n + shift; ++i) {
    // The ring cannot run empty here: x[n - 1] is always the last candidate, and it stays in reach
    // because shift is smaller than window. When the signal is shorter than shift, the loop starts
    // at shift, the first step that has an output slot.
    expire(i);
    out[static_cast<size_t>(i - shift)] = slot(0).value;
  }
  return true;
}

int PeakPick(kivocore::span<const float> x, const PeakPickSettings& s, std::vector<int>* onsets,
             std::pmr::memory_resource* memory) {
  onsets->clear();
  const int64_t n = static_cast<int64_t>(x.size());
  if (n == 0 || s.pre_max < 0 || s.post_max < 0 || s.pre_max + s.post_max < 2 || s.pre_avg < 0 ||
      s.post_avg < 1 || s.wait < 0 || memory == nullptr) {
    return kOnsetBadSettings;
  }
  try {
    std::pmr::vector<float> mx(static_cast<size_t>(n), memory);
    // The result needs no check, as the settings test above already rules out each case in which
    // MovingMax returns false.
    MovingMax(x, mx, s.pre_max + s.post_max, true, memory);
    std::pmr::vector<float> sums(static_cast<size_t>(n), memory);
    float running = 0.0f;
    // Prefix sums, so that each mean below costs one subtraction whatever its width.
    for (int64_t i = 0; i < n; ++i) sums[i] = running += x[static_cast<size_t>(i)];
    int64_t last = -1;
    for (int64_t k = 0; k < n; ++k) {
      // The mean of x[k - pre_avg .. k + post_avg - 1], clipped.
      const int64_t lo = std::max<int64_t>(0, k - s.pre_avg);
      const int64_t hi = std::min<int64_t>(n - 1, k + s.post_avg - 1);
      // With pre_avg 3 and post_avg 5, frame 10 averages x[7] to x[14]: sums[14] - sums[6], over 8
      // values. post_avg of at least 1 keeps hi from falling below k, so the divisor is never
      // zero.
      const float sum = lo > 0 ? sums[hi] - sums[lo - 1] : sums[hi];
      const float avg = sum / static_cast<float>(hi - lo + 1);
      const float v = x[static_cast<size_t>(k)];
      // Exact float equality is right here because the maximum is a copy of one of the values. On
      // a plateau every frame passes this test and the wait decides: with wait 2, an onset at 10
      // blocks 11 and 12.
      if (mx[k] == v && v >= avg + s.delta && (last < 0 || k > last + s.wait)) {
        onsets->push_back(static_cast<int>(k));
        last = k;
      }
    }
  } catch (const std::bad_alloc&) {
    onsets->clear();
    return kOnsetOutOfMemory;
  }
  return kOnsetOk;
}

// mel_feature_ is declared before mel_config_ and so is built first; it must take the config
// parameter, not the member.
OnsetDetector::OnsetDetector(int version, int sample_rate, int onset_num, int wait,
                             bool need_durations, int dynamic_range, int fft_len, int frame_shift,
                             int window_len, int pad_type, int window_type, const MelConfig& config,
                             std::pmr::memory_resource* memory)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, sample_rate),
      mel_feature_(std::make_unique<MelFeature>(fft_len_, frame_shift_, window_len_, pad_type_,
                                                window_type_, sample_rate_, config)),
      mel_config_(config),
      version_(version),
      onset_num_(onset_num),
      wait_(wait),
      dynamic_range_(dynamic_range),
      threshold_steps_(version == 2 ? 30 : 50),
      first_threshold_(version == 2 ? 0.35f : 0.5f),
      last_threshold_(0.001f),
      need_durations_(need_durations),
      memory_(memory) {}

// Defined here, where MelFeature is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
OnsetDetector::~OnsetDetector() = default;

// At 22050 Hz and hop 512 this gives pre_max 1, pre_avg 4, post_avg 5 and wait 1. At 16000 Hz and
// hop 512, 0.9375 truncates to pre_max 0, a maximum window of 1 frame that Detect turns down.
PeakPickSettings OnsetDetector::VersionZeroSettings() const {
  // In double from the integer rate and hop, truncated.
  const double rate = sample_rate_, hop = frame_shift_ > 0 ? frame_shift_ : 1;
  PeakPickSettings s;
  s.pre_max = static_cast<int>(0.03 * rate / hop);
  s.post_max = 1;
  s.pre_avg = static_cast<int>(0.1 * rate / hop);
  s.post_avg = static_cast<int>(0.1 * rate / hop + 1);
  s.wait = static_cast<int>(0.03 * rate / hop);
  s.delta = 0.07f;
  return s;
}

void OnsetDetector::OnsetStrength(const float* samples, int num_samples, std::vector<float>* out) {
  out->clear();
  samples_.assign(static_cast<size_t>(std::max(num_samples, 0)), 0.0f);
  if (samples != nullptr && num_samples > 0) {
    kivocore::copyFiniteSamples({samples, samples_.size()}, samples_);
  }
  mel_feature_->Process(samples_.data(), static_cast<int>(samples_.size()));
  const MatrixFloat& mel = mel_feature_->Output();
  const int64_t rows = mel.NumRows(), bands = mel.NumCols();
  // fft_len 2048 with hop 512 gives a lag of 3. A signal with fewer frames returns only zeros,
  // which Detect reports as a flat strength.
  const int64_t lag = frame_shift_ > 0 ? fft_len_ / (2 * int64_t{frame_shift_}) + 1 : 1;
  if (rows < lag || bands == 0) {
    out->assign(static_cast<size_t>(std::max<int64_t>(lag, 0)), 0.0f);
    return;
  }
  float largest = -std::numeric_limits<float>::max();
  for (int64_t c = 0; c < bands; ++c) {
    const float* column = mel.ColumnPtr(c);
    for (int64_t r = 0; r < rows; ++r) largest = std::max(largest, column[r]);
  }
  // Levels are raised to this floor before differencing, so changes far below the loudest value do
  // not count. With a floor of -80, a step from -100 to -85 adds nothing and one from -100 to -70
  // adds 10.
  const float floor = largest - static_cast<float>(dynamic_range_);
  out->assign(static_cast<size_t>(rows), 0.0f);
  // The rise from frame r to r + 1 is stored at lag + r, so the first lag values stay zero; with
  // lag 3 the first rise lands in out[3].
  for (int64_t r = 0; r + lag < rows; ++r) {
    float sum = 0.0f;
    for (int64_t c = 0; c < bands; ++c) {
      const float* column = mel.ColumnPtr(c);
      const float rise = std::max(column[r + 1], floor) - std::max(column[r], floor);
      sum += std::max(0.0f, rise);
    }
    (*out)[static_cast<size_t>(lag + r)] = sum / static_cast<float>(bands);
  }
}

void OnsetDetector::Process(const float* samples, int num_samples) {
  output_ = MatrixFloat();
  num_frames_ = 0;
  feature_dim_ = 0;
  strengths_.clear();
  durations_.clear();
  status_ = kOnsetOk;
  std::vector<float> strength;
  OnsetStrength(samples, num_samples, &strength);
  Detect(strength);
}

void OnsetDetector::Detect(std::vector<float>& e) {
  float largest = -std::numeric_limits<float>::max();
  float smallest = std::numeric_limits<float>::max();
  for (float v : e) {
    largest = std::max(largest, v);
    smallest = std::min(smallest, v);
  }
  if (e.empty() || largest == smallest) {
    KIVO_LOG(kLogWarning) << "no onset found!\n";
    status_ = kOnsetNoOnset;
    return;
  }
  // The leading lag zeros make smallest 0, since no rise is negative, and a curve that is not flat
  // has a positive largest. The peak therefore becomes 1, the scale on which the thresholds and
  // kFallLevel work.
  for (float& v : e) v = (v - smallest) / largest;
  const int64_t length = static_cast<int64_t>(e.size());

  std::vector<int> onsets;
  if (version_ == 0) {
    const PeakPickSettings s = VersionZeroSettings();
    if (s.pre_max + s.post_max < 2) {
      KIVO_LOG(kLogError) << "onset detector: a moving maximum of " << s.pre_max + s.post_max
                          << " frames cannot be run (" << sample_rate_ << " Hz, hop "
                          << frame_shift_ << ").\n";
      status_ = kOnsetBadSettings;
      return;
    }
    if (length < s.pre_max + s.post_max || length < s.pre_avg + s.post_avg) {
      KIVO_LOG(kLogWarning) << "no enough audio!\n";
      status_ = kOnsetShortAudio;
      return;
    }
    status_ = PeakPick(e, s, &onsets, memory_);
    // Version 0 keeps the whole normalised curve, one value per frame; the other versions keep
    // values at the reported onsets only.
    strengths_ = e;
  } else {
    if (wait_ < 1 || onset_num_ < 1) {
      KIVO_LOG(kLogError) << "For onset detector version 1, you need to set parameters like "
                             "wait(>0) and onset_num(>0).\n";
      status_ = kOnsetBadSettings;
      return;
    }
    // These limits match the 3 + 3 and 3 + 5 frames of SteppedSettings and have to change with it.
    if (length < 6 || length < 8) {
      KIVO_LOG(kLogWarning) << "no enough audio!\n";
      status_ = kOnsetShortAudio;
      return;
    }
    if (length >= onset_num_) {
      // The threshold falls in equal steps and reaches last_threshold_ on the final one: version 1
      // goes from 0.5 to about 0.49 and on to 0.001 in 50 steps.
      for (int i = 0; i < threshold_steps_ && status_ == kOnsetOk; ++i) {
        const float delta =
            first_threshold_ + (static_cast<float>(i) * (last_threshold_ - first_threshold_)) /
                                   static_cast<float>(threshold_steps_ - 1);
        status_ = PeakPick(e, SteppedSettings(wait_, delta), &onsets, memory_);
        // PeakPick replaces the list on each call, so the set that first exceeds onset_num_ is
        // kept whole; if none does, the set of the lowest threshold stays.
        if (static_cast<int64_t>(onsets.size()) > onset_num_) break;
      }
    }
    // The strength of frame k tells the rise into frame k - 1 (of the
    // lag), so the onset is reported two frames earlier than its peak.
    for (int& k : onsets) {
      k -= 2;
      if (k >= 0 && k < length) strengths_.push_back(e[static_cast<size_t>(k)]);
    }
  }
  if (status_ != kOnsetOk) {
    KIVO_LOG(kLogError) << "onset detector: peak picking failed ("
                        << (status_ == kOnsetOutOfMemory ? "out of memory" : "bad settings")
                        << ").\n";
    onsets.clear();
    strengths_.clear();
    return;
  }

  const int count = static_cast<int>(onsets.size());
  output_ = MatrixFloat(1, count);
  for (int i = 0; i < count; ++i) {
    const int64_t at = int64_t{onsets[i]} * frame_shift_;
    output_.At(0, i) = static_cast<float>(static_cast<double>(at) / sample_rate_);
  }
  num_frames_ = 1;
  feature_dim_ = count;
  if (need_durations_) Durations(onsets, e);
}

void OnsetDetector::Durations(const std::vector<int>& onsets, const std::vector<float>& e) {
  const int64_t length = static_cast<int64_t>(e.size());
  for (int k : onsets) {
    // The scan below reads e[k + 1] to e[k + 10], so k + 10 must still be a valid index.
    if (k < 0 || k + 11 > length) {
      durations_.push_back(kEndDuration);
      continue;
    }
    // If e[k + 3] is the first value under the level, t is 2 and the duration 3 hops, about 0.07 s
    // at hop 512 and 22050 Hz. When none of the ten falls below it, t stays 0 and one hop is
    // reported.
    int t = 0;
    for (int u = 0; u < kDurationFrames; ++u) {
      if (static_cast<double>(e[static_cast<size_t>(k + u + 1)]) < kFallLevel) {
        t = u;
        break;
      }
    }
    durations_.push_back(
        static_cast<float>(static_cast<double>((t + 1) * int64_t{frame_shift_}) / sample_rate_));
  }
}

}  // namespace kivo
