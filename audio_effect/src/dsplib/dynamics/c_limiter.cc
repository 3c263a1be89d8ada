/*
 * Computes one gain per sample or frame and multiplies it into the signal. All the block forms
 * apply the pre-gain, pass the magnitude to GainFor and scale by its result, so they share one
 * running state and the order of samples matters. GainFor combines a smoothed target, a slow rise
 * and a final clamp; the peak tree supplies the level for the target.
 */
#include "audio_effect/src/dsplib/dynamics/c_limiter.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

namespace {
// Eight levels of 256, 128, ... 2 entries, one level after the other.
constexpr int kTreeLevels = 8;
constexpr int kTreeLeaves = 256;
constexpr float kTargetKeep = 0.8999f;
constexpr float kTargetTake = 0.0999f;
constexpr float kGainRise = 0.0001f;
constexpr float kGainKeep = 0.9999f;
}  // namespace

CLimiter::CLimiter() = default;

void CLimiter::SetGate(float gate) {
  log_printf(OSTREL_LOG_INFO, "CLimiter/SetGate %g", gate);
  gate_ = gate;
}

void CLimiter::SetPreGaindB(float db) {
  // The factor 0.05 is 1/20, the decibel rule for amplitudes: 6 dB gives about 1.995.
  pre_gain_ = powf(10.0f, 0.05f * db);
  log_printf(OSTREL_LOG_INFO, "CLimiter/SetPreGaindB %g, %g", db, pre_gain_);
}

void CLimiter::SetPreGainLinear(float gain) {
  if (!(gain == pre_gain_)) {
    log_printf(OSTREL_LOG_INFO, "CLimiter/SetPreGainLinear %g <-- %g", gain, pre_gain_);
  }
  pre_gain_ = gain;
}

void CLimiter::SetChannels(int32_t channels) { channels_ = channels; }

int32_t CLimiter::GetChannels() const { return channels_; }

// The channel count stays as well, but a pre-gain has to be set again afterwards.
void CLimiter::Reset() {
  limiting_ = false;
  leaf_position_ = 0;
  gain_ = smoothed_target_ = unity_target_ = 1.0f;
  pre_gain_ = 1.0f;
  peak_tree_.fill(0.0f);
}

// The leaf position is never advanced, so the level is the current sample's
// magnitude (its siblings stay at zero) rather than a peak over the last 256
// samples.
float CLimiter::TreeLevel(float m) {
  int index = leaf_position_;
  int base = 0;
  int width = kTreeLeaves;
  peak_tree_[base + index] = m;
  float level = m;
  for (int l = 0; l < kTreeLevels; ++l) {
    // The lowest bit picks the sibling and a shift gives the parent: entries 5 and 4 are compared
    // and their maximum goes to entry 2 of the next level. The last level has just two entries, so
    // its maximum is returned and not stored.
    level = std::max(peak_tree_[base + index], peak_tree_[base + (index ^ 1)]);
    index >>= 1;
    base += width;
    width >>= 1;
    if (l + 1 < kTreeLevels) peak_tree_[base + index] = level;
  }
  return level;
}

float CLimiter::GainFor(float m) {
  if (m > gate_) {
    if (!limiting_) peak_tree_.fill(0.0f);
    limiting_ = true;
  }
  float level = 0.0f;
  if (limiting_) {
    level = TreeLevel(m);
    if (level <= gate_) limiting_ = false;
  }
  // While limiting_ is still set here, level is above the gate, so with a gate of zero or more the
  // division never meets a zero.
  const float target = limiting_ ? gate_ / level : unity_target_;
  // The weights add up to 0.9998: the target settles just under unity.
  smoothed_target_ = kTargetKeep * smoothed_target_ + kTargetTake * target;
  // Moves the gain towards 1 by a ten-thousandth of the distance per sample; the next line keeps
  // it from passing the smoothed target.
  gain_ = kGainRise + kGainKeep * gain_;
  gain_ = std::min(gain_, smoothed_target_);
  // The smoothed target reacts too slowly for a sudden peak. With gate 0.5, a settled gain and m =
  // 1, it only falls to about 0.948, so this line sets the gain to 0.5 at once.
  if (m * gain_ > gate_) gain_ = gate_ / m;
  return gain_;
}

float CLimiter::ProcessSample(float x) {
  const float gain = GainFor(std::fabs(x));
  return x * gain;
}

void CLimiter::Process(kivocore::span<const float> in, kivocore::span<float> out) {
  const size_t n = std::min(in.size(), out.size());
  for (size_t i = 0; i < n; ++i) {
    const float a = in[i] * pre_gain_;
    out[i] = a * GainFor(std::fabs(a));
  }
}

void CLimiter::ProcessStereo(kivocore::span<const float> in_left,
                             kivocore::span<const float> in_right, kivocore::span<float> out_left,
                             kivocore::span<float> out_right) {
  const size_t n = std::min({in_left.size(), in_right.size(), out_left.size(), out_right.size()});
  for (size_t i = 0; i < n; ++i) {
    const float l = in_left[i] * pre_gain_;
    const float r = in_right[i] * pre_gain_;
    // The louder channel sets the gain, which keeps both under the gate and the balance between
    // them unchanged.
    const float gain = GainFor(std::max(std::fabs(l), std::fabs(r)));
    out_left[i] = l * gain;
    out_right[i] = r * gain;
  }
}

// Works on the interleaved frames directly instead of splitting them into
// channel buffers first: the same arithmetic, and no buffer to grow on the
// audio path when the block length changes.
void CLimiter::ProcessInterleaved(kivocore::span<const float> in, kivocore::span<float> out) {
  const size_t n = std::min(in.size(), out.size());
  if (channels_ == 2) {
    // Only whole frames are processed: with n = 5, the last sample of out is not written.
    for (size_t i = 0; i + 1 < n; i += 2) {
      const float l = in[i] * pre_gain_;
      const float r = in[i + 1] * pre_gain_;
      const float gain = GainFor(std::max(std::fabs(l), std::fabs(r)));
      out[i] = l * gain;
      out[i + 1] = r * gain;
    }
  } else if (channels_ == 1) {
    Process(in.first(n), out.first(n));
  } else if (in.data() != out.data()) {
    std::copy(in.begin(), in.begin() + n, out.begin());
  }
}

void CLimiter::ProcessPlanar(kivocore::span<const float* const> ins,
                             kivocore::span<float* const> outs, int32_t frames) {
  // Must come before the cast, which would turn a negative count into a huge length.
  if (frames <= 0) return;
  const size_t n = static_cast<size_t>(frames);
  const size_t channels = std::min(ins.size(), outs.size());
  if (channels == 2) {
    ProcessStereo({ins[0], n}, {ins[1], n}, {outs[0], n}, {outs[1], n});
    return;
  }
  for (size_t c = 0; c < channels; ++c) Process({ins[c], n}, {outs[c], n});
}

bool vectorScale(float x, kivocore::span<float> values) {
  for (float& v : values) v *= x;
  return true;
}

bool vectorAdd(kivocore::span<const float> a, kivocore::span<const float> b,
               kivocore::span<float> c) {
  const size_t n = std::min({a.size(), b.size(), c.size()});
  for (size_t i = 0; i < n; ++i) c[i] = a[i] + b[i];
  return true;
}

}  // namespace ostrel
