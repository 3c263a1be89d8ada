#include "audio_effect/src/dsplib/resampler/push_sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace webrtcimported {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Blackman window over [-K/2, K/2].
double Window(double x) {
  const double phase = 2.0 * kPi * x / static_cast<double>(PushSincResampler::kKernelSize);
  return 0.42 + 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
}

// sin(pi c x) / (pi x): the ideal low-pass with cutoff c (of the source's
// Nyquist frequency).
double Sinc(double x, double cutoff) {
  const double arg = kPi * x;
  return std::abs(arg) < 1e-12 ? cutoff : std::sin(cutoff * arg) / arg;
}

}  // namespace

PushSincResampler::PushSincResampler(size_t source_frames, size_t destination_frames)
    : source_frames_(source_frames),
      destination_frames_(destination_frames),
      kernels_(destination_frames * kKernelSize),
      first_tap_(destination_frames),
      history_(kKernelSize + source_frames, 0.0f) {
  if (source_frames == 0 || destination_frames == 0) {
    throw std::invalid_argument("PushSincResampler: frame lengths must be positive");
  }
  // The cutoff stays below the lower of the two Nyquist frequencies, with a
  // margin for the transition band of a 32-tap kernel.
  const double ratio = static_cast<double>(source_frames) / static_cast<double>(destination_frames);
  const double cutoff = 0.9 * std::min(1.0, 1.0 / ratio);
  constexpr size_t kHalf = kKernelSize / 2;

  // The source position of output j is j * S / D samples into the frame; the
  // interpolator evaluates it kHalf samples earlier so that every tap it
  // needs has arrived. Frames repeat the same phases, so each output sample
  // has its own exact kernel and no kernel interpolation is needed.
  for (size_t j = 0; j < destination_frames; ++j) {
    const size_t whole = j * source_frames / destination_frames;
    const double fraction = static_cast<double>(j * source_frames % destination_frames) /
                            static_cast<double>(destination_frames);
    first_tap_[j] = whole + 1;
    float* kernel = &kernels_[j * kKernelSize];
    double sum = 0.0;
    for (size_t k = 0; k < kKernelSize; ++k) {
      const double x = fraction + static_cast<double>(kHalf) - 1.0 - static_cast<double>(k);
      const double h = Window(x) * Sinc(x, cutoff);
      kernel[k] = static_cast<float>(h);
      sum += h;
    }
    // Unit gain at DC for every phase, so a constant stays constant.
    for (size_t k = 0; k < kKernelSize; ++k) kernel[k] = static_cast<float>(kernel[k] / sum);
  }
}

size_t PushSincResampler::Resample(kivocore::span<const float> source,
                                   kivocore::span<float> destination) {
  if (source.size() < source_frames_ || destination.size() < destination_frames_) return 0;
  std::copy(source.begin(), source.begin() + source_frames_, history_.begin() + kKernelSize);
  for (size_t j = 0; j < destination_frames_; ++j) {
    const float* kernel = &kernels_[j * kKernelSize];
    const float* taps = &history_[first_tap_[j]];
    float acc = 0.0f;
    for (size_t k = 0; k < kKernelSize; ++k) acc += kernel[k] * taps[k];
    destination[j] = acc;
  }
  std::copy(history_.end() - kKernelSize, history_.end(), history_.begin());
  return destination_frames_;
}

void PushSincResampler::Reset() { std::fill(history_.begin(), history_.end(), 0.0f); }

}  // namespace webrtcimported
