// Produces the pitch candidates of one frame: the troughs of the frame's
// cumulative mean normalised difference function (YIN), each with the lag at
// which it lies and a probability drawn from a Beta(1, 10) distribution over
// the YIN threshold.
//
// The difference at lag tau takes one of two forms. By default it is the
// mean over all n - tau overlapping pairs of the frame, for lags below n / 2,
// so every lag compares the whole frame. With an integration window of w
// samples it is the sum over the w pairs (x[j], x[j + tau]), j < w, for lags
// below n - w: a lag then compares only w + tau samples, so a pitch that
// moves within the frame still leaves a deep trough at its period.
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
  // The lowest lag searched for a trough unless the caller sets one: about
  // 735 Hz at 22050 Hz.
  static constexpr int kMinLag = 30;
  // Room reserved in the trough lists.
  static constexpr size_t kTroughRoom = 512;

  // For frames of frameSize samples; keeps at most maxTroughs troughs.
  // Throws std::invalid_argument for a frame size below 2.
  PitchCandidateAnalyzer(int frameSize, int maxTroughs);
  // The windowed form, lags 1 .. frameSize - window - 1 (a window of 0 is
  // the whole-frame form). Throws std::invalid_argument for a frame size
  // below 2 or a window other than 0 outside 1 .. frameSize - 4.
  PitchCandidateAnalyzer(int frameSize, int maxTroughs, int window);
  // The same, troughs searched from minLag up instead of kMinLag (a higher
  // top pitch, for a caller that tells a short period from a formant's
  // ripple). Throws std::invalid_argument for a minLag below 2.
  PitchCandidateAnalyzer(int frameSize, int maxTroughs, int window, int minLag);
  PitchCandidateAnalyzer(const PitchCandidateAnalyzer&) = delete;
  PitchCandidateAnalyzer& operator=(const PitchCandidateAnalyzer&) = delete;

  // Appends one (lag, probability) pair per trough, in the order of rising
  // trough value (falling lag), each append only while that vector is below
  // its reserved capacity. frame holds frameSize samples. Allocates nothing.
  void detectPitchCandidates(kivocore::span<const float> frame, std::vector<float>& lags,
                             std::vector<float>& probabilities);

  int frameSize() const { return n_; }
  // The lowest lag searched for a trough.
  int minLag() const { return minLag_; }
  // The lags the difference is computed for: frameSize / 2, or
  // frameSize - window in the windowed form.
  int lagCount() const { return lags_; }
  // The normalised difference of the last frame: lags 0 .. lagCount() - 1
  // are computed, every other value is 0.
  kivocore::span<const float> cmndf() const { return cmndf_; }
  // The kept troughs of the last frame: values rising, lags falling.
  const std::vector<float>& troughValues() const { return troughValues_; }
  const std::vector<float>& troughLags() const { return troughLags_; }

 private:
  // r[k] = sum over j of x[j] x[j + k], k = 0 .. n - 1, into difference_.
  void autocorrelate(kivocore::span<const float> frame);
  // d[tau] of the whole-frame form into difference_.
  void overlapDifference(kivocore::span<const float> frame);
  // d[tau] of the windowed form into difference_.
  void windowedDifference(kivocore::span<const float> frame);
  void findTroughs();
  // The trough's lag near integer lag tau, whose normalised parabola has
  // its vertex at vertex.
  float troughLag(int tau, float vertex) const;

  const int n_;
  const int maxTroughs_;
  const int window_;  // 0: the whole-frame form
  const int minLag_;
  const int lags_;
  const int fftSize_;         // 2n, or the windowed form's power of two >= n
  std::vector<float> cmndf_;  // 2n, only lags below lags_ written
  std::vector<float> troughValues_;
  std::vector<float> troughLags_;
  std::vector<float> difference_;              // n: the autocorrelation, then d[tau]
  std::vector<float> padded_;                  // fftSize_: the frame, zero-padded
  std::vector<std::complex<float>> spectrum_;  // fftSize_ / 2 + 1
  std::vector<float> correlation_;             // fftSize_
  // The windowed form only: its first window samples, zero-padded, and their
  // spectrum.
  std::vector<float> windowPadded_;
  std::vector<std::complex<float>> windowSpectrum_;
  DSP::FFT<float> fft_;
};

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
