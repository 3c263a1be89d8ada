#include "audio_effect/src/dsplib/dynamics_compressor/dynamics_compressor_core.h"

#include <algorithm>
#include <cmath>

namespace {

float dbToLin(float db) { return std::pow(10.0f, 0.05f * db); }
float linToDb(float lin) { return 20.0f * std::log10(lin); }
// v unless it is not a number or infinite.
float finite(float v, float alt) { return std::isfinite(v) ? v : alt; }

// A time in seconds as a count of samples, at least minimum; shorter times,
// zero, negative and not-a-number ones, take the minimum.
float samplesAtLeast(float seconds, int32_t rate, float minimum) {
  const float samples = seconds * static_cast<float>(rate);
  return samples >= minimum ? samples : minimum;
}

// The shortest attack is 1 ms. The detector starts at 0, so the first chunks
// attack towards a gain of 0; a near-instant attack would take the gain so
// close to 0 (or to 0 itself, from which the multiplying release never
// returns) that the compressor stayed silent for seconds.
constexpr float kMinAttackSeconds = 0.001f;

constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoOverPi = 0.63661975f;
// Below this chunk peak the detector sees no attenuation.
constexpr float kSilence = 0.001f;

}  // namespace

DynamicsCompressorCore::DynamicsCompressorCore() { setupDefault(44100); }

void DynamicsCompressorCore::setupDefault(int32_t rate) { setupAdvanced(rate, kDefaultSettings); }

void DynamicsCompressorCore::setupSimple(int32_t rate, float pre_gain, float threshold, float knee,
                                         float ratio, float attack, float release) {
  Settings settings = kDefaultSettings;
  settings.preGain = pre_gain;
  settings.threshold = threshold;
  settings.knee = knee;
  settings.ratio = ratio;
  settings.attack = attack;
  settings.release = release;
  setupAdvanced(rate, settings);
}

void DynamicsCompressorCore::setupAdvanced(int32_t rate, const Settings& settings) {
  setup(rate, settings, 2.0f, 1.0f);
}

void DynamicsCompressorCore::resetup() { setupAdvanced(rate_, settings_); }

void DynamicsCompressorCore::setup(int32_t rate, const Settings& settings,
                                   float attenuation_floor_db, float detector_ceiling) {
  rate_ = rate;
  settings_ = settings;
  // Clamped as a float so that a huge or not-a-number delay never reaches the
  // integer conversion.
  const float delay = static_cast<float>(rate) * settings.preDelay;
  delay_size_ = delay >= 1.0f ? static_cast<int32_t>(std::min(delay, float{kMaxDelay})) : 1;
  delay_left_.fill(0.0f);
  delay_right_.fill(0.0f);

  threshold_ = settings.threshold;
  knee_ = settings.knee;
  linear_pre_gain_ = dbToLin(settings.preGain);
  linear_threshold_ = dbToLin(settings.threshold);
  slope_ = 1.0f / settings.ratio;
  attack_samples_inv_ = 1.0f / samplesAtLeast(settings.attack, rate,
                                              std::max(1.0f, kMinAttackSeconds * rate));
  sat_release_samples_inv_ = 1.0f / (static_cast<float>(rate) * 0.0025f);
  wet_ = settings.wet;
  dry_ = 1.0f - settings.wet;
  detector_ceiling_ = detector_ceiling;
  attenuation_floor_db_ = attenuation_floor_db;

  // The knee sharpness that makes the knee's slope at its end equal to the
  // ratio's slope, by bisection in the logarithm of k.
  k_ = 5.0f;
  knee_db_offset_ = 0.0f;
  linear_threshold_knee_ = 0.0f;
  if (knee_ > 0.0f) {
    const float x_knee = dbToLin(threshold_ + knee_);
    float lo = 0.1f, hi = 10000.0f;
    for (int i = 0; i < 15; ++i) {
      if (kneeSlope(x_knee) < slope_) {
        hi = k_;
      } else {
        lo = k_;
      }
      k_ = std::sqrt(lo * hi);
    }
    knee_db_offset_ = linToDb(kneeCurve(x_knee));
    linear_threshold_knee_ = dbToLin(threshold_ + knee_);
  }

  master_gain_ = dbToLin(settings.postGain) * std::pow(1.0f / compCurve(1.0f), 0.6f);

  // The release time in samples as a cubic through the four zones at x = 0..3;
  // a release below one sample would divide by zero at the chunk start.
  const float release_samples = samplesAtLeast(settings.release, rate, 1.0f);
  const float y1 = release_samples * settings.releaseZone1;
  const float y2 = release_samples * settings.releaseZone2;
  const float y3 = release_samples * settings.releaseZone3;
  const float y4 = release_samples * settings.releaseZone4;
  a_ = (-y1 + 3.0f * y2 - 3.0f * y3 + y4) / 6.0f;
  b_ = y1 - 2.5f * y2 + 2.0f * y3 - 0.5f * y4;
  c_ = (-11.0f * y1 + 18.0f * y2 - 9.0f * y3 + 2.0f * y4) / 6.0f;
  d_ = y1;

  detector_average_ = 0.0f;
  comp_gain_ = 1.0f;
  max_comp_diff_db_ = -1.0f;
  write_pos_ = 0;
  read_pos_ = delay_size_ > 1 ? 1 : 0;
}

float DynamicsCompressorCore::kneeCurve(float x) const {
  return linear_threshold_ + (1.0f - std::exp(-k_ * (x - linear_threshold_))) / k_;
}

float DynamicsCompressorCore::kneeSlope(float x) const {
  return k_ * x /
         ((k_ * linear_threshold_ + 1.0f) * std::exp(k_ * (x - linear_threshold_)) - 1.0f);
}

float DynamicsCompressorCore::compCurve(float x) const {
  if (x < linear_threshold_) return x;
  if (knee_ <= 0.0f) return dbToLin(threshold_ + slope_ * (linToDb(x) - threshold_));
  if (x < linear_threshold_knee_) return kneeCurve(x);
  return dbToLin(knee_db_offset_ + slope_ * (linToDb(x) - threshold_ - knee_));
}

DynamicsCompressorCore::Chunk DynamicsCompressorCore::startChunk() {
  detector_average_ = finite(detector_average_, 1.0f);
  const float desired = std::asin(detector_average_) * kTwoOverPi;
  float diff = linToDb(comp_gain_ / desired);
  float envelope_rate;
  if (diff < 0.0f) {
    // Releasing: the further the gain is below the target, the faster.
    diff = finite(diff, -1.0f);
    max_comp_diff_db_ = -1.0f;
    const float x = (std::clamp(diff, -12.0f, 0.0f) + 12.0f) * 0.25f;
    float release_samples = ((a_ * x + b_) * x + c_) * x + d_;
    // Zones that bend the cubic below one sample would stall the release.
    if (!(release_samples >= 1.0f)) release_samples = 1.0f;
    envelope_rate = dbToLin(5.0f / release_samples);
  } else {
    // Attacking: the rate is set by the largest overshoot since the last
    // release.
    diff = finite(diff, 1.0f);
    if (max_comp_diff_db_ == -1.0f || max_comp_diff_db_ < diff) max_comp_diff_db_ = diff;
    envelope_rate =
        1.0f - std::pow(0.25f / std::max(max_comp_diff_db_, 0.5f), attack_samples_inv_);
  }
  return {desired, envelope_rate};
}

template <DynamicsCompressorCore::Variant V>
void DynamicsCompressorCore::run(size_t frames, const float* detector_left,
                                 const float* detector_right, const float* left_in,
                                 const float* right_in, float* left_out, float* right_out,
                                 size_t stride) {
  constexpr bool kStereo = V != Variant::kMono;
  const float pre_gain = linear_pre_gain_;
  const float floor_db = attenuation_floor_db_;
  const float sat_inv = sat_release_samples_inv_;
  const float ceiling = detector_ceiling_;
  const float makeup = V == Variant::kSidechain ? 1.0f : master_gain_;
  const int32_t delay_size = delay_size_;

  // The attenuation and its detector rise rate for the last level seen: the
  // running chunk peak changes rarely, and both need a power and a logarithm.
  float cached_level = -1.0f, attenuation = 1.0f, rise_rate = 0.0f;
  const auto attenuationFor = [&](float level) {
    if (level != cached_level) {
      cached_level = level;
      attenuation = level < kSilence ? 1.0f : compCurve(level) / level;
      rise_rate = dbToLin(std::max(floor_db, -linToDb(attenuation)) * sat_inv) - 1.0f;
    }
  };

  size_t done = 0;
  do {
    const size_t length = std::min<size_t>(frames - done, kChunk);
    const Chunk chunk = startChunk();
    float average = detector_average_;
    float gain_state = comp_gain_;
    int32_t write = write_pos_, read = read_pos_;
    float peak = 0.0f;
    for (size_t i = done; i < done + length; ++i) {
      const float l = left_in[i * stride] * pre_gain;
      const float r = kStereo ? right_in[i * stride] * pre_gain : 0.0f;
      delay_left_[write] = l;
      if (kStereo) delay_right_[write] = r;

      if (V == Variant::kSidechain) {
        attenuationFor(std::max(std::fabs(detector_left[i] * pre_gain),
                                std::fabs(detector_right[i] * pre_gain)));
      } else {
        peak = std::max(peak, std::fabs(l));
        if (kStereo) peak = std::max(peak, std::fabs(r));
      }
      if (V != Variant::kSidechain && (V != Variant::kMono || i + 1 == done + length)) {
        attenuationFor(peak);
      }
      if (V == Variant::kMono) {
        // The mono form settles its detector once per chunk, over the whole
        // chunk's length.
        if (i + 1 == done + length) {
          const float rate =
              attenuation > average
                  ? dbToLin(std::max(floor_db, -linToDb(attenuation)) * sat_inv *
                            static_cast<float>(length)) -
                        1.0f
                  : 1.0f;
          average = finite(std::min(ceiling, average + (attenuation - average) * rate), 1.0f);
        }
      } else {
        const float rate = attenuation > average ? rise_rate : 1.0f;
        average = finite(std::min(ceiling, average + (attenuation - average) * rate), 1.0f);
      }

      if (chunk.envelope_rate < 1.0f) {
        gain_state += (chunk.desired - gain_state) * chunk.envelope_rate;
      } else {
        gain_state = std::min(gain_state * chunk.envelope_rate, 1.0f);
      }
      float gain = dry_ + wet_ * makeup * std::sin(kHalfPi * gain_state);
      // More than 20 dB of compression is taken as a detector fault in the
      // stereo form, which then lets that frame through.
      if (V == Variant::kStereo && gain < 0.1f) gain = 1.0f;

      left_out[i * stride] = delay_left_[read] * gain;
      if (kStereo) right_out[i * stride] = delay_right_[read] * gain;
      if (++write == delay_size) write = 0;
      if (++read == delay_size) read = 0;
    }
    detector_average_ = average;
    comp_gain_ = gain_state;
    write_pos_ = write;
    read_pos_ = read;
    done += length;
  } while (done < frames);
}

void DynamicsCompressorCore::processMono(kivocore::span<const float> input,
                                         kivocore::span<float> output) {
  const size_t n = std::min(input.size(), output.size());
  run<Variant::kMono>(n, nullptr, nullptr, input.data(), nullptr, output.data(), nullptr, 1);
}

void DynamicsCompressorCore::processInterleaved(kivocore::span<const float> input,
                                                kivocore::span<float> output) {
  const size_t frames = std::min(input.size(), output.size()) / 2;
  // The right channel starts one value in; with no frame there is no value.
  const size_t right = frames > 0 ? 1 : 0;
  run<Variant::kInterleaved>(frames, nullptr, nullptr, input.data(), input.data() + right,
                             output.data(), output.data() + right, 2);
}

void DynamicsCompressorCore::processStereo(kivocore::span<const float> left_in,
                                           kivocore::span<const float> right_in,
                                           kivocore::span<float> left_out,
                                           kivocore::span<float> right_out) {
  const size_t n =
      std::min({left_in.size(), right_in.size(), left_out.size(), right_out.size()});
  run<Variant::kStereo>(n, nullptr, nullptr, left_in.data(), right_in.data(), left_out.data(),
                        right_out.data(), 1);
}

void DynamicsCompressorCore::processSidechain(kivocore::span<const float> detector_left,
                                              kivocore::span<const float> detector_right,
                                              kivocore::span<const float> left_in,
                                              kivocore::span<const float> right_in,
                                              kivocore::span<float> left_out,
                                              kivocore::span<float> right_out) {
  const size_t n = std::min({detector_left.size(), detector_right.size(), left_in.size(),
                             right_in.size(), left_out.size(), right_out.size()});
  run<Variant::kSidechain>(n, detector_left.data(), detector_right.data(), left_in.data(),
                           right_in.data(), left_out.data(), right_out.data(), 1);
}
