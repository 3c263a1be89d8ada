#include "audio_effect/src/audio_algorithm/echo_canceller_core/comfort_noise_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webrtcimported {
namespace {

constexpr float kNoiseFloor = 17.1267f;
constexpr float kInitialNoisePower = 1000000.f;
constexpr int32_t kInitialBlocks = 1000;
constexpr int32_t kTrackingStartBlocks = 50;
// The quiet floor: the stretches, within the last ten seconds, that it needs
// before it holds the estimates up; the ratio of a noise's mean power to the
// least of its smoothed power over a stretch; a bin's residual echo estimate
// must lie 10 dB below its smoothed capture power, and that power must not
// have fallen by more than 1 dB over the last kSteadyLagBlocks blocks (a
// tail dying away is no noise).
constexpr int kMinQuietStretches = 3;
constexpr int64_t kQuietMemoryBlocks = 2500;
constexpr float kMinimumBias = 1.5f;
constexpr float kEchoToNoiseGate = 10.f;
constexpr float kSteadyRatio = 0.79f;
// Nor may the capture's level, as the mean over the bins of their log2
// smoothed power, have left 2 dB about its present value within the last
// kBroadbandSteadyBlocks blocks (64 ms): a noise's bins fluctuate each on
// its own, a talker's rise and fall together. A talker heard through a long
// room, its syllables smoothed by the tail, often matches its level of a
// single block before, seldom all of 64 ms; and the double-talk verdict that
// otherwise keeps a talker out of the floor needs a usable linear filter,
// which a long room may not give. A floor lifted to the talker would stay
// above the noise for seconds after the talker stops.
constexpr float kBroadbandSteadyLog2 = 0.66f;
// The comfort noise of a bin the quiet floor has not measured: at most 6 dB
// over the median of the band's estimates.
constexpr float kUnmeasuredFillRatio = 4.f;

// sqrt(2) sin(2 pi i / 32): a pair (t[i], t[i + 8]) is a random phase of
// magnitude sqrt(2).
const std::array<float, 32>& PhaseTable() {
  static const std::array<float, 32> table = [] {
    std::array<float, 32> t;
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<float>(
          std::sqrt(2.0) * std::sin(2.0 * 3.14159265358979323846 * static_cast<double>(i) / 32.0));
    }
    return t;
  }();
  return table;
}

void Sqrt(int32_t optimization, const std::array<float, kFftLengthBy2Plus1>& x,
          std::array<float, kFftLengthBy2Plus1>* y) {
  size_t k = 0;
#if defined(__SSE2__)
  if (optimization == kAec3OptimizationSse2) {
    for (; k + 4 <= x.size(); k += 4) {
      _mm_storeu_ps(y->data() + k, _mm_sqrt_ps(_mm_loadu_ps(x.data() + k)));
    }
  }
#endif
  (void)optimization;
  for (; k < x.size(); ++k) (*y)[k] = std::sqrt(x[k]);
}

}  // namespace

ComfortNoiseGenerator::ComfortNoiseGenerator(int32_t optimization)
    : optimization_(optimization), upper_noise_power_(kInitialNoisePower) {
  noise_power_.fill(kInitialNoisePower);
  PhaseTable();
}

void ComfortNoiseGenerator::Compute(const AecState& aec_state,
                                    const std::array<float, kFftLengthBy2Plus1>& Y2,
                                    const std::array<float, kFftLengthBy2Plus1>& R2,
                                    float upper_bands_energy, FftData* lower_band_noise,
                                    FftData* upper_band_noise) {
  // A slow rise, a fast fall towards the smoothed power: a floor under the
  // capture that echo and speech leave alone.
  auto track = [](float smoothed, float noise) {
    return noise > smoothed ? (0.9f * smoothed + 0.1f * noise) * 1.0002f : noise * 1.0002f;
  };
  // The start-up estimate rises slowly to the tracked one and never above it.
  auto follow = [](float noise, float initial) {
    return noise > initial ? initial + 0.001f * (noise - initial) : noise;
  };
  ++blocks_;
  if (!aec_state.SaturatedCapture()) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      smoothed_capture_power_[k] += 0.1f * (Y2[k] - smoothed_capture_power_[k]);
    }
    smoothed_upper_power_ += 0.1f * (upper_bands_energy - smoothed_upper_power_);
    smoothed_history_[static_cast<size_t>(history_index_)] = smoothed_capture_power_;
    // log2 read off the float's bits (the mantissa taken as linear, within
    // 0.09 of the true value, the same error now and 8 blocks on): the mean
    // takes no call per bin.
    int64_t bits_sum = 0;
    for (float p : smoothed_capture_power_) {
      const float v = p + 1.f;
      int32_t bits;
      std::memcpy(&bits, &v, sizeof(bits));
      bits_sum += bits;
    }
    log_level_ = static_cast<float>(bits_sum) * (1.f / (kFftLengthBy2Plus1 * 8388608.f)) - 127.f;
    history_index_ = (history_index_ + 1) % kSteadyLagBlocks;
    log_level_history_[static_cast<size_t>(level_index_)] = log_level_;
    level_index_ = (level_index_ + 1) % kBroadbandSteadyBlocks;
    if (noise_counter_ > kTrackingStartBlocks) {
      // During the start-up estimate a noise louder than it looks to the
      // double-talk detector like a near end; the floor that corrects the
      // estimate is not held off for it.
      if (initial_noise_present_) blocks_since_double_talk_ = kDoubleTalkQuietBlocks;
      if (blocks_since_double_talk_ < kDoubleTalkQuietBlocks) {
        ++blocks_since_double_talk_;
        for (QuietFloor& floor : quiet_floor_) floor.DropStretch();
        quiet_upper_floor_.DropStretch();
      } else if (aec_state.RenderQuiet() && BroadbandSteady()) {
        float echo_upper = 0.f, smoothed_upper = 0.f;
        const std::array<float, kFftLengthBy2Plus1>& earlier =
            smoothed_history_[static_cast<size_t>(history_index_)];
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          const bool steady = smoothed_capture_power_[k] > kSteadyRatio * earlier[k];
          if (steady && kEchoToNoiseGate * R2[k] < smoothed_capture_power_[k]) {
            quiet_floor_[k].Update(smoothed_capture_power_[k], Y2[k], blocks_);
          }
          if (k >= kFftLengthBy2 / 2) {
            echo_upper += R2[k];
            smoothed_upper += smoothed_capture_power_[k];
          }
        }
        // The upper bands have no echo estimate of their own; the top half
        // of the lowest band stands in for them.
        if (kEchoToNoiseGate * echo_upper < smoothed_upper) {
          quiet_upper_floor_.Update(smoothed_upper_power_, upper_bands_energy, blocks_);
        }
      }
      int measured = 0;
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        const float floor = quiet_floor_[k].Floor(blocks_);
        measured += floor > 0.f;
        unmeasured_[k] = floor == 0.f;
        noise_power_[k] = std::max(track(smoothed_capture_power_[k], noise_power_[k]), floor);
      }
      // The bins the quiet floor has not measured hold only the capture's
      // least level, which under a long room's tail can stay tens of dB over
      // the noise; their comfort noise goes no higher than the band's median
      // estimate allows. Not once most bins are measured: then the noise
      // shows itself and an unmeasured bin is only slower.
      fill_limit_ = std::numeric_limits<float>::max();
      if (2 * measured < static_cast<int>(kFftLengthBy2Plus1)) {
        std::array<float, kFftLengthBy2Plus1> sorted = noise_power_;
        std::nth_element(sorted.begin() + 1, sorted.begin() + kFftLengthBy2 / 2,
                         sorted.end() - 1);
        fill_limit_ = kUnmeasuredFillRatio * sorted[kFftLengthBy2 / 2];
      }
      upper_noise_power_ = std::max(track(smoothed_upper_power_, upper_noise_power_),
                                    quiet_upper_floor_.Floor(blocks_));
    }
    if (initial_noise_present_) {
      if (++noise_counter_ == kInitialBlocks) {
        initial_noise_present_ = false;
      } else {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          initial_noise_power_[k] = follow(noise_power_[k], initial_noise_power_[k]);
        }
        initial_upper_noise_power_ = follow(upper_noise_power_, initial_upper_noise_power_);
      }
    }
  }
  for (float& v : noise_power_) v = std::max(v, kNoiseFloor);
  upper_noise_power_ = std::max(upper_noise_power_, kNoiseFloor);
  if (initial_noise_present_) {
    for (float& v : initial_noise_power_) v = std::max(v, kNoiseFloor);
    initial_upper_noise_power_ = std::max(initial_upper_noise_power_, kNoiseFloor);
  }

  std::array<float, kFftLengthBy2Plus1> N = NoiseSpectrum();
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (unmeasured_[k]) N[k] = std::min(N[k], fill_limit_);
  }
  Sqrt(optimization_, N, &N);
  const float upper_level =
      std::sqrt(initial_noise_present_ ? initial_upper_noise_power_ : upper_noise_power_);

  // Bins 0 and 64 carry no noise; all four of their values are written so
  // no reader meets stale ones.
  for (FftData* noise : {lower_band_noise, upper_band_noise}) {
    noise->re[0] = noise->re[kFftLengthBy2] = 0.f;
    noise->im[0] = noise->im[kFftLengthBy2] = 0.f;
  }
  const std::array<float, 32>& table = PhaseTable();
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    seed_ = (seed_ * 69069u + 1u) & 0x7fffffffu;
    const uint32_t i = seed_ >> 26;
    const float x = table[i];
    const float y = table[(i + 8) & 31];
    lower_band_noise->re[k] = N[k] * x;
    lower_band_noise->im[k] = N[k] * y;
    upper_band_noise->re[k] = upper_level * x;
    upper_band_noise->im[k] = upper_level * y;
  }
}

bool ComfortNoiseGenerator::BroadbandSteady() const {
  for (float level : log_level_history_) {
    if (std::fabs(log_level_ - level) >= kBroadbandSteadyLog2) return false;
  }
  return true;
}

void ComfortNoiseGenerator::QuietFloor::Update(float smoothed, float power, int64_t now) {
  stretch_min = stretch_blocks == 0 ? smoothed : std::min(stretch_min, smoothed);
  stretch_sum += power;
  if (++stretch_blocks < kQuietStretchBlocks) return;
  stretches[static_cast<size_t>(next)] =
      std::min(kMinimumBias * stretch_min, stretch_sum * (1.f / kQuietStretchBlocks));
  ends[static_cast<size_t>(next)] = now;
  next = (next + 1) % kQuietStretches;
  filled = std::min(filled + 1, kQuietStretches);
  stretch_blocks = 0;
  stretch_sum = 0.f;
  Refresh(now);
}

void ComfortNoiseGenerator::QuietFloor::Refresh(int64_t now) {
  float floor = std::numeric_limits<float>::max();
  int recent = 0;
  int64_t oldest = now;
  for (int s = 0; s < filled; ++s) {
    const int64_t end = ends[static_cast<size_t>(s)];
    if (now - end > kQuietMemoryBlocks) continue;
    floor = std::min(floor, stretches[static_cast<size_t>(s)]);
    oldest = std::min(oldest, end);
    ++recent;
  }
  stretches_floor = recent >= kMinQuietStretches ? floor : 0.f;
  floor_valid_until = recent > 0 ? oldest + kQuietMemoryBlocks : now;
}

float ComfortNoiseGenerator::QuietFloor::Floor(int64_t now) {
  if (filled == 0) return 0.f;
  if (now > floor_valid_until) Refresh(now);
  if (stretches_floor == 0.f) return 0.f;
  // The current stretch takes part as it goes, so that a fall of the noise
  // lowers the floor at once.
  return stretch_blocks > 0 ? std::min(stretches_floor, kMinimumBias * stretch_min)
                            : stretches_floor;
}

}  // namespace webrtcimported
