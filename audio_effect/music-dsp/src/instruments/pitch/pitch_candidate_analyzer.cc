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

}  // namespace

PitchCandidateAnalyzer::PitchCandidateAnalyzer(int frameSize, int maxTroughs)
    : n_(checkedFrameSize(frameSize)),
      maxTroughs_(maxTroughs),
      cmndf_(2 * static_cast<size_t>(n_), 0.0f),
      difference_(static_cast<size_t>(n_), 0.0f),
      padded_(2 * static_cast<size_t>(n_), 0.0f),
      spectrum_(static_cast<size_t>(n_) + 1),
      correlation_(2 * static_cast<size_t>(n_), 0.0f) {
  troughValues_.reserve(kTroughRoom);
  troughLags_.reserve(kTroughRoom);
  fft_.init(2 * n_);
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

void PitchCandidateAnalyzer::detectPitchCandidates(kivocore::span<const float> frame,
                                                   std::vector<float>& lags,
                                                   std::vector<float>& probabilities) {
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

  // A silent frame gives 0 / 0: not-a-number values that no trough test
  // passes, so the frame yields no candidate.
  cmndf_[0] = 1.0f;
  float running = 0.0f;
  for (int tau = 1; tau < n_ / 2; ++tau) {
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
  // Above n / 2 - 1 every value is 0, so no trough lies there: the walk from
  // the top of the buffer down starts where values were computed.
  const int top = std::min(n_ / 2, 2 * n_ - 2);
  for (int tau = top; tau >= kMinLag; --tau) {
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
