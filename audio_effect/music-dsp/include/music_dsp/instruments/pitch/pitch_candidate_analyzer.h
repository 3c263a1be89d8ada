// Produces the pitch candidates of one frame: the troughs of the frame's
// cumulative mean normalised difference function (YIN), each with the lag at
// which it lies and a probability drawn from a Beta(1, 10) distribution over
// the YIN threshold.
#pragma once

#include <complex>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/dsp/fft.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

class PitchCandidateAnalyzer {
 public:
  // The lowest lag searched for a trough: about 735 Hz at 22050 Hz.
  static constexpr int kMinLag = 30;
  // Room reserved in the trough lists.
  static constexpr size_t kTroughRoom = 512;

  // For frames of frameSize samples; keeps at most maxTroughs troughs.
  // Throws std::invalid_argument for a frame size below 2.
  PitchCandidateAnalyzer(int frameSize, int maxTroughs);
  PitchCandidateAnalyzer(const PitchCandidateAnalyzer&) = delete;
  PitchCandidateAnalyzer& operator=(const PitchCandidateAnalyzer&) = delete;

  // Appends one (lag, probability) pair per trough, in the order of rising
  // trough value (falling lag), each append only while that vector is below
  // its reserved capacity. frame holds frameSize samples. Allocates nothing.
  void detectPitchCandidates(kivocore::span<const float> frame, std::vector<float>& lags,
                             std::vector<float>& probabilities);

  int frameSize() const { return n_; }
  // The normalised difference of the last frame: lags 0 .. frameSize / 2 - 1
  // are computed, every other value is 0.
  kivocore::span<const float> cmndf() const { return cmndf_; }
  // The kept troughs of the last frame: values rising, lags falling.
  const std::vector<float>& troughValues() const { return troughValues_; }
  const std::vector<float>& troughLags() const { return troughLags_; }

 private:
  // r[k] = sum over j of x[j] x[j + k], k = 0 .. n - 1, into difference_.
  void autocorrelate(kivocore::span<const float> frame);
  void findTroughs();
  // The trough's lag near integer lag tau, whose normalised parabola has
  // its vertex at vertex.
  float troughLag(int tau, float vertex) const;

  const int n_;
  const int maxTroughs_;
  std::vector<float> cmndf_;  // 2n, only the lower quarter written
  std::vector<float> troughValues_;
  std::vector<float> troughLags_;
  std::vector<float> difference_;              // n: the autocorrelation, then d[tau]
  std::vector<float> padded_;                  // 2n: the frame, zero-padded
  std::vector<std::complex<float>> spectrum_;  // n + 1
  std::vector<float> correlation_;             // 2n
  DSP::FFT<float> fft_;
};

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
