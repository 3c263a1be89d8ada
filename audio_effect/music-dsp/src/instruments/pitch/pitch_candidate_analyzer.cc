#include "music_dsp/instruments/pitch/pitch_candidate_analyzer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "music_dsp/instruments/pitch/pitch_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

namespace {

constexpr int kBeta = 10;

int checkedFrameSize(int frameSize) {
  if (frameSize < 2) {
    throw std::invalid_argument("PitchCandidateAnalyzer needs frames of at least 2 samples, not " +
                                std::to_string(frameSize));
  }
  return frameSize;
}

// 0 stands for the whole-frame form; a window leaves at least 4 lags.
int checkedWindow(int frameSize, int window) {
  if (window != 0 && !(window >= 1 && window <= frameSize - 4)) {
    throw std::invalid_argument("PitchCandidateAnalyzer cannot integrate " +
                                std::to_string(window) + " samples of a frame of " +
                                std::to_string(frameSize));
  }
  return window;
}

// A trough at lag tau is read from tau - 1 and tau + 1.
int checkedMinLag(int minLag) {
  if (minLag < 2) {
    throw std::invalid_argument("PitchCandidateAnalyzer searches lags from 2 up, not from " +
                                std::to_string(minLag));
  }
  return minLag;
}

// The windowed form correlates the window with the frame without wrapping
// in any transform of at least the frame's length.
int transformSize(int frameSize, int window) {
  if (window == 0) return 2 * frameSize;
  int size = 2;
  while (size < frameSize) size *= 2;
  return size;
}

}  // namespace

PitchCandidateAnalyzer::PitchCandidateAnalyzer(int frameSize, int maxTroughs)
    : PitchCandidateAnalyzer(frameSize, maxTroughs, 0) {}

PitchCandidateAnalyzer::PitchCandidateAnalyzer(int frameSize, int maxTroughs, int window)
    : PitchCandidateAnalyzer(frameSize, maxTroughs, window, kMinLag) {}

PitchCandidateAnalyzer::PitchCandidateAnalyzer(int frameSize, int maxTroughs, int window,
                                               int minLag)
    : n_(checkedFrameSize(frameSize)),
      maxTroughs_(maxTroughs),
      window_(checkedWindow(n_, window)),
      minLag_(checkedMinLag(minLag)),
      lags_(window_ == 0 ? n_ / 2 : n_ - window_),
      fftSize_(transformSize(n_, window_)),
      cmndf_(2 * static_cast<size_t>(n_), 0.0f),
      difference_(static_cast<size_t>(n_), 0.0f),
      padded_(static_cast<size_t>(fftSize_), 0.0f),
      spectrum_(static_cast<size_t>(fftSize_ / 2) + 1),
      correlation_(static_cast<size_t>(fftSize_), 0.0f) {
  troughValues_.reserve(kTroughRoom);
  troughLags_.reserve(kTroughRoom);
  if (window_ > 0) {
    windowPadded_.assign(static_cast<size_t>(fftSize_), 0.0f);
    windowSpectrum_.resize(spectrum_.size());
  }
  fft_.init(fftSize_);
}

void PitchCandidateAnalyzer::autocorrelate(kivocore::span<const float> frame) {
  // The power spectrum of the zero-padded frame is the transform of its
  // linear autocorrelation: the same sums as multiplying the spectra of the
  // frame and of the frame reversed, one transform fewer.
  std::copy(frame.begin(), frame.begin() + n_, padded_.begin());
  fft_.forwardReal(padded_.data(), spectrum_.data());
  for (std::complex<float>& bin : spectrum_) bin = {std::norm(bin), 0.0f};
  fft_.inverseReal(spectrum_.data(), correlation_.data());
  std::copy(correlation_.begin(), correlation_.begin() + n_, difference_.begin());
}

void PitchCandidateAnalyzer::overlapDifference(kivocore::span<const float> frame) {
  autocorrelate(frame);
  // d[tau]: the mean of (x[j] - x[j + tau])^2 over the n - tau overlapping
  // pairs, from the energies of the two overlapping parts and r[tau].
  float head = 0.0f;
  float tail = 0.0f;
  for (int i = 0; i < n_; ++i) {
    const int tau = n_ - 1 - i;
    head += frame[i] * frame[i];
    tail += frame[tau] * frame[tau];
    difference_[tau] = (head + tail - 2.0f * difference_[tau]) / static_cast<float>(i + 1);
  }
}

void PitchCandidateAnalyzer::windowedDifference(kivocore::span<const float> frame) {
  // r[tau] = sum over j < w of x[j] x[j + tau]: the window's spectrum,
  // conjugated, times the frame's.
  std::copy(frame.begin(), frame.begin() + n_, padded_.begin());
  std::copy(frame.begin(), frame.begin() + window_, windowPadded_.begin());
  fft_.forwardReal(padded_.data(), spectrum_.data());
  fft_.forwardReal(windowPadded_.data(), windowSpectrum_.data());
  for (size_t k = 0; k < spectrum_.size(); ++k) {
    spectrum_[k] *= std::conj(windowSpectrum_[k]);
  }
  fft_.inverseReal(spectrum_.data(), correlation_.data());

  // d[tau] = e(0) + e(tau) - 2 r[tau], e(tau) the energy of the w samples
  // from tau on, slid along in double so that rounding does not build up.
  double head = 0.0;
  for (int j = 0; j < window_; ++j) head += static_cast<double>(frame[j]) * frame[j];
  double slid = head;
  difference_[0] = 0.0f;
  for (int tau = 1; tau < lags_; ++tau) {
    const double entering = frame[tau + window_ - 1];
    const double leaving = frame[tau - 1];
    slid += entering * entering - leaving * leaving;
    difference_[tau] = static_cast<float>(head + slid - 2.0 * correlation_[tau]);
  }
}

void PitchCandidateAnalyzer::detectPitchCandidates(kivocore::span<const float> frame,
                                                   std::vector<float>& lags,
                                                   std::vector<float>& probabilities) {
  if (window_ == 0) {
    overlapDifference(frame);
  } else {
    windowedDifference(frame);
  }

  // A silent frame gives 0 / 0: not-a-number values that no trough test
  // passes, so the frame yields no candidate.
  cmndf_[0] = 1.0f;
  float running = 0.0f;
  for (int tau = 1; tau < lags_; ++tau) {
    running += difference_[tau];
    cmndf_[tau] = difference_[tau] * static_cast<float>(tau) / running;
  }

  findTroughs();

  const size_t m = troughValues_.size();
  for (size_t k = 0; k < m; ++k) {
    const float upper = k + 1 < m ? betaCdf(troughValues_[k + 1], kBeta) : 1.0f;
    const float probability = upper - betaCdf(troughValues_[k], kBeta);
    if (lags.size() < lags.capacity()) lags.push_back(troughLags_[k]);
    if (probabilities.size() < probabilities.capacity()) probabilities.push_back(probability);
  }
}

float PitchCandidateAnalyzer::troughLag(int tau, float vertex) const {
  // The normalisation's factor tau / running rises along the lags and leans
  // the normalised parabola, moving its vertex by up to 0.5 / tau samples
  // (about 0.9 cent at a 31-sample period); the period is where the
  // difference itself bottoms out, so its own parabola places the trough.
  const float before = difference_[static_cast<size_t>(tau) - 1];
  const float here = difference_[static_cast<size_t>(tau)];
  const float after = difference_[static_cast<size_t>(tau) + 1];
  const float curvature = before - 2.0f * here + after;
  if (!(curvature > 0.0f)) return vertex;
  const float offset = 0.5f * (before - after) / curvature;
  return std::fabs(offset) <= 1.0f ? static_cast<float>(tau) + offset : vertex;
}

void PitchCandidateAnalyzer::findTroughs() {
  troughValues_.clear();
  troughLags_.clear();
  // From lagCount() on every value is 0, so no trough lies there: the walk
  // from the top of the buffer down starts where values were computed.
  const int top = std::min(lags_, 2 * n_ - 2);
  for (int tau = top; tau >= minLag_; --tau) {
    const float before = cmndf_[tau - 1];
    const float here = cmndf_[tau];
    const float after = cmndf_[tau + 1];
    if (!(here < before && here < after)) continue;
    // The parabola through the three points, in absolute lag coordinates.
    const float t = static_cast<float>(tau);
    const float a = 0.5f * (before - 2.0f * here + after);
    const float b = 0.5f * (after - before) - 2.0f * a * t;
    const float c = here - a * t * t - b * t;
    // Rounding can flatten a very shallow trough; its own point stands then.
    const bool curved = a > 0.0f;
    const float vertex = curved ? -b / (2.0f * a) : t;
    const float value = curved ? a * vertex * vertex + b * vertex + c : here;
    const float lag = curved ? troughLag(tau, vertex) : t;
    // Every trough at a larger lag that is not strictly lower gives way.
    const auto from = std::lower_bound(troughValues_.begin(), troughValues_.end(), value);
    const size_t keep = static_cast<size_t>(from - troughValues_.begin());
    troughValues_.resize(keep);
    troughLags_.resize(keep);
    if (keep < static_cast<size_t>(maxTroughs_) && keep < troughValues_.capacity()) {
      troughValues_.push_back(value);
      troughLags_.push_back(lag);
    }
  }
}

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
