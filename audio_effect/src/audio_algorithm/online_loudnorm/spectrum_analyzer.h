// The windowed FFT front end of the noise estimator: assembles a frame from
// the previous half and the new half, windows it and returns its spectrum as
// real and imaginary parts.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_effect/src/dsplib/fft/fft.h"
#include "common_util/span.h"

namespace ostrel {
namespace new_loudnorm {

struct RealImagBuffer {
  explicit RealImagBuffer(int64_t n) : re(n, 0.0f), im(n, 0.0f), size(n) {}
  std::vector<float> re;
  std::vector<float> im;
  int64_t size;
};

class SpectrumAnalyzer {
 public:
  static constexpr int32_t kNoWindow = 0;
  static constexpr int32_t kHann = 1;
  static constexpr int32_t kSqrtHann = 2;

  explicit SpectrumAnalyzer(int32_t n);
  SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

  // The history goes to the start of the frame and the new samples from its
  // middle on; samples not written keep their previous contents. Returns the
  // number of bins (n / 2 + 1) written to out.
  int32_t analyze(kivocore::span<const float> newSamples, kivocore::span<const float> history,
                  int32_t windowType, RealImagBuffer& out);

  int32_t bins() const { return bins_; }
  const std::vector<float>& hannWindow() const { return hann_window_; }

 private:
  const int32_t length_;
  const int32_t half_;
  const int32_t bins_;
  FFT fft_;
  std::vector<float> hann_window_;
  std::vector<float> sqrt_hann_window_;
  std::vector<float> frame_;
  std::vector<FFT::Complex> transform_;
};

}  // namespace new_loudnorm
}  // namespace ostrel
