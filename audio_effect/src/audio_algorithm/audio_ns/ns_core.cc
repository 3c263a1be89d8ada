/*
 * Estimates the noise under a low-band signal and lowers each frequency bin accordingly, using
 * windowed overlapping transforms. After nsCoreInit, each frame goes first to an analysis call,
 * which updates the noise spectrum and speech probability, and then to nsCoreProcess, which
 * derives Bark-smoothed gains from that noise and rebuilds the signal. All state lives in NsCore,
 * and the two halves feed each other: processing skips its gain stage when the analysis stored a
 * frame energy of 0, and the next analysis reads the gains and the previous noise spectrum that
 * processing left behind.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/ns_core.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "audio_effect/src/dsplib/webrtc_legacy/webrtc_legacy.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Frames of the start-up noise model, and of the long start-up phase of the
// quantile trackers, the difference normaliser and the output scaling.
constexpr int kShortStartup = 50;
constexpr int kLongStartup = 200;
// The power-law fit of the start-up model ignores the lowest bins.
constexpr int kModelStartBin = 5;
// Largest step of the log-quantile trackers, before the quantile weight and the counter scale it
// down.
constexpr float kQuantileStep = 40.0f;
constexpr float kQuantileWidth = 0.01f;
constexpr float kFeatureSmoothing = 0.3f;
constexpr float kLikelihoodSmoothing = 0.5f;
constexpr float kPriorSmoothing = 0.1f;
constexpr float kDecisionDirected = 0.98f;
constexpr float kSpeechThreshold = 0.2f;
// Shares of the old noise value kept per frame: 0.95 for bins that look like noise and 0.99 for
// bins that may hold speech, so speech leaks into the estimate more slowly.
constexpr float kNoiseUpdate = 0.95f;
constexpr float kSpeechUpdate = 0.99f;
constexpr float kPauseUpdate = 0.05f;
// Analysed frames between two derivations of the prior thresholds: 5 seconds at 10 ms a frame,
// with silent frames not counted.
constexpr int kFeatureWindow = 500;

using Spectrum = std::array<float, kNsMaxBins>;
using TimeFrame = std::array<float, kNsMaxAnalysisLength>;
using BarkArray = std::array<float, kNsBarkArrayLength>;

// The window is applied twice, before the forward and after the inverse transform, which is why
// its square has to add up to one. For 256 samples the hop is 160 and the overlap 96; for 128 they
// are 80 and 48.
void BuildWindow(size_t analysisLength, std::array<float, kNsMaxAnalysisLength>& w) {
  // Flat top between two sine ramps as long as the overlap; the squared
  // windows of frames one hop apart add up to one.
  const size_t ramp = analysisLength == 256 ? 96 : 48;
  const double period = 2.0 * ramp;
  for (size_t i = 0; i < analysisLength; ++i) {
    if (i < ramp) {
      w[i] = static_cast<float>(std::sin(kPi * static_cast<double>(i) / period));
    } else if (i <= analysisLength - ramp) {
      w[i] = 1.0f;
    } else {
      w[i] = static_cast<float>(std::sin(kPi * static_cast<double>(analysisLength - i) / period));
    }
  }
  std::fill(w.begin() + analysisLength, w.end(), 0.0f);
}

kivocore::span<float> Head(TimeFrame& a, size_t n) { return kivocore::span<float>(a.data(), n); }
kivocore::span<float> Head(Spectrum& a, size_t n) { return kivocore::span<float>(a.data(), n); }

float Clamp16(float x) { return std::min(32767.0f, std::max(-32768.0f, x)); }

// The first frameLength samples of the synthesis buffer, limited to the 16-bit
// range, become the output; the buffer then moves on by one frame.
void EmitSynthesis(NsCore* self, kivocore::span<float> out) {
  for (size_t i = 0; i < self->frameLength; ++i) out[i] = Clamp16(self->synthesisBuffer[i]);
  // The empty frame shifts zeros into the tail, so the next overlap-add starts from silence there
  // while the unfinished overlap moves to the front.
  updateBuffer({}, self->frameLength, Head(self->synthesisBuffer, self->analysisLength));
}

// Tracks a low quantile of each bin's log magnitude as its noise level, since speech only lifts a
// bin part of the time. Several trackers run with staggered counters, so a fresh estimate can be
// published more often than one full cycle. The logarithm needs positive input, which
// forwardTransform provides by adding 1 to every magnitude.
void QuantileNoise(NsCore* self, const Spectrum& magnitude, Spectrum& noise) {
  const size_t n = self->magnitudeLength;
  const float q = self->tuning.quantile;
  if (self->quantileUpdates < kLongStartup) ++self->quantileUpdates;
  Spectrum logMagnitude;
  for (size_t k = 0; k < n; ++k) logMagnitude[k] = std::log(magnitude[k]);
  for (size_t s = 0; s < kNsQuantileTrackers; ++s) {
    const size_t offset = s * n;
    const float c = static_cast<float>(self->quantileCounters[s]);
    for (size_t k = 0; k < n; ++k) {
      float& lq = self->logQuantile[offset + k];
      float& d = self->quantileDensity[offset + k];
      const float step = d > 1.0f ? kQuantileStep / d : kQuantileStep;
      // Rises are weighted by q and falls by 1 - q, so the estimate settles where a share q of the
      // frames lies below it. With q = 0.2, four small rises of 0.2 balance one fall of 0.8.
      // Dividing by c + 1 makes the steps shrink as the tracker's cycle goes on.
      if (logMagnitude[k] > lq) {
        lq += q * step / (c + 1.0f);
      } else {
        lq -= (1.0f - q) * step / (c + 1.0f);
      }
      // Running mean of the density at the quantile, updated only by values within 0.01 of it. A
      // hit counts as 1 / 0.02 = 50, so d = 0.3 at c = 199 becomes (59.7 + 50) / 200, about 0.55.
      // A density above 1 shortens later steps.
      if (std::fabs(logMagnitude[k] - lq) < kQuantileWidth) {
        d = (c * d + 1.0f / (2.0f * kQuantileWidth)) / (c + 1.0f);
      }
    }
    // Only the counter restarts; the quantile and density carry on, so a new cycle refines the old
    // estimate with large steps again. Before 200 updates a finished cycle is not published.
    if (self->quantileCounters[s] >= kLongStartup) {
      self->quantileCounters[s] = 0;
      if (self->quantileUpdates >= kLongStartup) {
        for (size_t k = 0; k < n; ++k) self->noiseQuantile[k] = std::exp(self->logQuantile[offset + k]);
      }
    }
    ++self->quantileCounters[s];
  }
  // During start-up the last tracker is published every frame. Its counter begins at 200, so it
  // restarts on the first frame and is already taking large steps on the second.
  if (self->quantileUpdates < kLongStartup) {
    const size_t offset = (kNsQuantileTrackers - 1) * n;
    for (size_t k = 0; k < n; ++k) self->noiseQuantile[k] = std::exp(self->logQuantile[offset + k]);
  }
  std::copy(self->noiseQuantile.begin(), self->noiseQuantile.begin() + n, noise.begin());
}

// Inputs of a least-squares line through ln |X_k| against ln k, summed by nsCoreAnalyze from bin 5
// upwards.
struct PowerLawSums {
  float logBin = 0.0f;        // S1 = sum ln k
  float logBinSquare = 0.0f;  // S2 = sum (ln k)^2
  float logMagnitude = 0.0f;  // S3 = sum ln |X_k|
  float logProduct = 0.0f;    // S4 = sum ln k ln |X_k|
};

// Replaces part of the still immature quantile noise by a model, either flat or falling as level /
// k^exponent. The flat level, the log level and the exponent are sums over the start-up frames, so
// they are divided by the frame count when used.
void StartupNoiseModel(NsCore* self, const PowerLawSums& sums, Spectrum& noise) {
  const size_t n = self->magnitudeLength;
  const float frames = static_cast<float>(self->frameIndex + 1);
  self->flatNoiseLevel += self->magnitudeSum / static_cast<float>(n) * self->noiseOverestimate;
  const float bins = static_cast<float>(n - kModelStartBin);
  const float det = sums.logBinSquare * bins - sums.logBin * sums.logBin;
  const float level =
      (sums.logBinSquare * sums.logMagnitude - sums.logBin * sums.logProduct) / det;
  self->powerLawLevel += std::max(level, 0.0f);
  const float exponent = (sums.logBin * sums.logMagnitude - bins * sums.logProduct) / det;
  self->powerLawExponent += std::min(std::max(exponent, 0.0f), 1.0f);
  float amplitude = 0.0f;
  float power = 0.0f;
  // The averaged level is multiplied by the frame count again to put it on the same summed scale
  // as flatNoiseLevel; the blend below divides either one by frames.
  if (self->powerLawExponent > 0.0f) {
    amplitude = std::exp(self->powerLawLevel / frames) * frames;
    power = self->powerLawExponent / frames;
  }
  const float index = static_cast<float>(self->frameIndex);
  for (size_t k = 0; k < n; ++k) {
    if (self->powerLawExponent == 0.0f) {
      self->modelNoiseSpectrum[k] = self->flatNoiseLevel;
    } else {
      // Bins below 5 took no part in the fit and reuse the value at bin 5, which also keeps bin 0
      // from causing a division by zero.
      const float bin = static_cast<float>(std::max<size_t>(k, kModelStartBin));
      self->modelNoiseSpectrum[k] = amplitude / std::pow(bin, power);
    }
    // The weight moves linearly from the model to the quantile estimate: frame 0 uses the model
    // alone, and frame 10 uses 0.8 model and 0.2 quantile.
    noise[k] = (noise[k] * index +
                self->modelNoiseSpectrum[k] * (kShortStartup - index) / frames) /
               kShortStartup;
  }
}

// Works on magnitudes, not powers. The prior leans 98 % on the previous frame, as its magnitude
// over its noise times the gain nsCoreProcess applied, and 2 % on the current excess. A magnitude
// of 30 over noise 10 gives a post value of about 2; anything at or below the noise gives 0.
void EstimateSnr(const NsCore* self, const Spectrum& magnitude, const Spectrum& noise,
                 Spectrum& prior, Spectrum& post) {
  const size_t n = self->magnitudeLength;
  constexpr float kSqrtPi = 1.7724538f;  // sqrt of the single-precision pi 3.1415925
  for (size_t k = 0; k < n; ++k) {
    const float estimate = self->previousAnalysisMagnitude[k] /
                           (self->previousNoiseSpectrum[k] + 0.0001f) * self->appliedGain[k];
    post[k] = magnitude[k] > noise[k] ? magnitude[k] / (noise[k] + 0.0001f) - 1.0f : 0.0f;
    prior[k] = kDecisionDirected * estimate + (1.0f - kDecisionDirected) * post[k];
  }
  // Reshapes the prior so that its first term stays below 1 and larger values need support from
  // the current frame. With x = 1 and post = 2 the result is 0.639 + 0.25 * 2, about 1.14.
  for (size_t k = 0; k < n; ++k) {
    const float x = prior[k];
    const float r = x / (1.0f + x);
    prior[k] = kSqrtPi * x / (1.0f + kSqrtPi * x) + r * r * post[k];
  }
}

// Values outside the histogram are dropped rather than put in an end bin, and a NaN fails the
// range test. The second check covers a quotient that rounds up to the bin count.
void HistogramAdd(float value, float binSize, std::array<int32_t, kNsHistogramBins>& histogram) {
  if (value >= 0.0f && value < static_cast<float>(kNsHistogramBins) * binSize) {
    const size_t bin = static_cast<size_t>(value / binSize);
    if (bin < kNsHistogramBins) ++histogram[bin];
  }
}

struct Peaks {
  float position1 = 0.0f;
  int32_t count1 = 0;
  float position2 = 0.0f;
  int32_t count2 = 0;
};

// Finds the two fullest bins in one pass, not true local maxima, so both may lie side by side. On
// a tie the lower bin ranks first. An empty histogram gives zero counts and positions.
Peaks FindPeaks(const std::array<int32_t, kNsHistogramBins>& histogram, float binSize) {
  Peaks p;
  for (size_t i = 0; i < kNsHistogramBins; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * binSize;
    if (histogram[i] > p.count1) {
      p.count2 = p.count1;
      p.position2 = p.position1;
      p.count1 = histogram[i];
      p.position1 = centre;
    } else if (histogram[i] > p.count2) {
      p.count2 = histogram[i];
      p.position2 = centre;
    }
  }
  return p;
}

// Joins two peaks that probably belong to one hump. With spacing 0.1 and ratio 0.5, counts 100 at
// 0.625 and 60 at 0.675 become 160 at 0.65.
void MergeClosePeaks(Peaks& p, float spacing, float weightRatio) {
  if (std::fabs(p.position2 - p.position1) < spacing &&
      static_cast<float>(p.count2) > weightRatio * static_cast<float>(p.count1)) {
    p.count1 += p.count2;
    p.position1 = 0.5f * (p.position1 + p.position2);
  }
}

// Turns a window's three histograms into the thresholds and weights that SpeechProbability uses
// for the following frames.
void DeriveThresholds(NsCore* self, int32_t updateMode) {
  const NsHistogramSettings& hs = self->histogramSettings;
  NsPriorModel& model = self->priorModel;
  const float window = static_cast<float>(self->featureUpdate.window);

  float rangeSum = 0.0f;
  float rangeCount = 0.0f;
  float sum = 0.0f;
  float sumSquares = 0.0f;
  for (size_t i = 0; i < kNsHistogramBins; ++i) {
    const float m = (static_cast<float>(i) + 0.5f) * hs.lrtBinSize;
    const float h = static_cast<float>(self->likelihoodHistogram[i]);
    if (m <= hs.lrtAverageRange) {
      rangeSum += h * m;
      rangeCount += h;
    }
    sum += h * m;
    sumSquares += h * m * m;
  }
  const float average = rangeCount > 0.0f ? rangeSum / rangeCount : 0.0f;
  const float mean = sum / window;
  const float meanSquare = sumSquares / window;
  const float fluctuation = meanSquare - average * mean;
  // A likelihood that hardly varies suggests steady noise, so the threshold goes to its maximum
  // and speech becomes harder to claim. Otherwise it follows the average: 0.5 gives 1.2 * 0.5 =
  // 0.6, kept within 0.2 to 1.
  if (fluctuation < hs.lrtFluctuationThreshold) {
    model.lrtThreshold = hs.lrtMaximum;
  } else {
    model.lrtThreshold = std::min(hs.lrtMaximum, std::max(hs.lrtMinimum, hs.lrtScale * average));
  }

  Peaks flatness = FindPeaks(self->flatnessHistogram, hs.flatnessBinSize);
  Peaks difference = FindPeaks(self->differenceHistogram, hs.differenceBinSize);

  MergeClosePeaks(flatness, hs.flatnessPeakSpacing, hs.flatnessPeakWeightRatio);
  // Flatness counts only if its main peak holds at least 150 frames and lies at 0.6 or above.
  // Otherwise its weight becomes 0 and the old threshold stays.
  const bool useFlatness = !(flatness.count1 < hs.flatnessWeightMinimum ||
                             flatness.position1 < hs.flatnessPeakMinimum);
  if (useFlatness) {
    model.flatnessThreshold = std::min(
        hs.flatnessMaximum, std::max(hs.flatnessMinimum, hs.flatnessScale * flatness.position1));
  }

  MergeClosePeaks(difference, hs.differencePeakSpacing, hs.differencePeakWeightRatio);
  model.differenceThreshold = std::min(
      hs.differenceMaximum, std::max(hs.differenceMinimum, hs.lrtScale * difference.position1));
  const bool useDifference = !(difference.count1 < hs.differenceWeightMinimum ||
                               fluctuation < hs.lrtFluctuationThreshold);

  // The likelihood feature always takes part, so the divisor is never 0 and the weights add up to
  // one: 1, 1/2 or 1/3 for each feature in use.
  const float features = 1.0f + (useFlatness ? 1.0f : 0.0f) + (useDifference ? 1.0f : 0.0f);
  model.lrtWeight = 1.0f / features;
  model.flatnessWeight = (useFlatness ? 1.0f : 0.0f) / features;
  model.differenceWeight = (useDifference ? 1.0f : 0.0f) / features;

  if (updateMode >= 1) {
    self->likelihoodHistogram.fill(0);
    self->flatnessHistogram.fill(0);
    self->differenceHistogram.fill(0);
  }
}

// Smooths the three features and fills their histograms. It needs magnitudeSum and frameEnergy of
// the current frame, while the pause spectrum and average likelihood it reads still come from
// earlier frames, because the functions that update them run afterwards.
void UpdateFeatures(NsCore* self, const Spectrum& magnitude, int32_t updateMode) {
  const size_t n = self->magnitudeLength;
  const float bins = static_cast<float>(n);
  NsFeatures& f = self->features;

  // Spectral flatness: geometric over arithmetic mean, bin 0 left out.
  bool positive = true;
  float logSum = 0.0f;
  for (size_t k = 1; k < n; ++k) {
    if (magnitude[k] > 0.0f) {
      logSum += std::log(magnitude[k]);
    } else {
      positive = false;
      break;
    }
  }
  if (!positive) {
    f.flatness -= kFeatureSmoothing * f.flatness;
  } else {
    const float geometric = std::exp(logSum / bins);
    const float arithmetic = (self->magnitudeSum - magnitude[0]) / bins;
    f.flatness += kFeatureSmoothing * (geometric / arithmetic - f.flatness);
  }

  // Spectral difference from the pause spectrum.
  const float meanMagnitude = self->magnitudeSum / bins;
  float meanPause = 0.0f;
  for (size_t k = 0; k < n; ++k) meanPause += self->pauseMagnitude[k];
  meanPause /= bins;
  float covariance = 0.0f;
  float varPause = 0.0f;
  float varMagnitude = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    const float dm = magnitude[k] - meanMagnitude;
    const float dp = self->pauseMagnitude[k] - meanPause;
    covariance += dm * dp;
    varPause += dp * dp;
    varMagnitude += dm * dm;
  }
  covariance /= bins;
  varPause /= bins;
  varMagnitude /= bins;
  f.energyAccumulator += self->frameEnergy;
  // The part of the magnitude variance that a scaled copy of the pause spectrum cannot explain. A
  // frame shaped like the pause spectrum but louder gives nearly 0; a new shape gives a large
  // value, which is then set against the typical frame energy.
  const float value = varMagnitude - covariance * covariance / (varPause + 0.0001f);
  f.difference += kFeatureSmoothing * (value / (f.differenceNormaliser + 0.0001f) - f.difference);

  if (updateMode >= 1) {
    NsFeatureUpdate& fu = self->featureUpdate;
    // From 500, the countdown lets 499 frames into the histograms; the 500th derives the
    // thresholds and starts a new window.
    --fu.countdown;
    if (fu.countdown > 0) {
      const NsHistogramSettings& hs = self->histogramSettings;
      HistogramAdd(f.averageLogLikelihood, hs.lrtBinSize, self->likelihoodHistogram);
      HistogramAdd(f.flatness, hs.flatnessBinSize, self->flatnessHistogram);
      HistogramAdd(f.difference, hs.differenceBinSize, self->differenceHistogram);
    }
    if (fu.countdown == 0) {
      DeriveThresholds(self, updateMode);
      fu.countdown = fu.window;
      // Mode 1 derives the thresholds once and then switches updating off. Higher modes repeat,
      // and move the normaliser halfway to the mean frame energy of the window just ended.
      if (updateMode == 1) {
        fu.updateMode = 0;
      } else {
        f.energyAccumulator /= static_cast<float>(fu.window);
        f.differenceNormaliser = 0.5f * (f.energyAccumulator + f.differenceNormaliser);
        f.energyAccumulator = 0.0f;
      }
    }
  }
}

// Gets a smoothed log likelihood ratio per bin, merges the frame features into one speech prior,
// and combines both into a probability per bin. With prior = 1 and post = 2, the unsmoothed ratio
// is about 2 - ln 3 = 0.9.
void SpeechProbability(NsCore* self, const Spectrum& prior, const Spectrum& post) {
  const size_t n = self->magnitudeLength;
  float sum = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    const float t = 1.0f + 2.0f * prior[k];
    const float b = (post[k] + 1.0f) * 2.0f * prior[k] / (t + 0.0001f);
    self->smoothedLogLikelihood[k] +=
        kLikelihoodSmoothing * (b - std::log(t) - self->smoothedLogLikelihood[k]);
    sum += self->smoothedLogLikelihood[k];
  }
  NsFeatures& f = self->features;
  f.averageLogLikelihood = sum / static_cast<float>(n);

  const NsPriorModel& m = self->priorModel;
  // The curve is steeper on the noise side of the threshold, so the indicator drops quickly there:
  // 0.1 below gives about 0.17, while 0.1 above gives about 0.69.
  const float w0 = f.averageLogLikelihood < m.lrtThreshold ? 8.0f : 4.0f;
  const float i0 = 0.5f * (std::tanh(w0 * (f.averageLogLikelihood - m.lrtThreshold)) + 1.0f);
  // The sign selects which side means noise. With 1, a flatness above the threshold lowers the
  // speech indicator; with -1 it raises it.
  const int s = static_cast<int>(m.flatnessSign);
  const bool steep = (s == 1 && f.flatness > m.flatnessThreshold) ||
                     (s == -1 && f.flatness < m.flatnessThreshold);
  const float w1 = steep ? 8.0f : 4.0f;
  const float i1 =
      0.5f * (std::tanh(static_cast<float>(s) * w1 * (m.flatnessThreshold - f.flatness)) + 1.0f);
  const float w2 = f.difference < m.differenceThreshold ? 8.0f : 4.0f;
  const float i2 = 0.5f * (std::tanh(w2 * (f.difference - m.differenceThreshold)) + 1.0f);

  const float indicator = m.lrtWeight * i0 + m.flatnessWeight * i1 + m.differenceWeight * i2;
  self->speechPrior += kPriorSmoothing * (indicator - self->speechPrior);
  // The lower limit keeps the odds below finite, at about 98, so a long pause cannot make speech
  // undetectable.
  self->speechPrior = std::min(1.0f, std::max(0.01f, self->speechPrior));

  // Prior odds of noise against speech. With a speech prior of 0.5 and a log likelihood of 0, a
  // bin comes out at about 0.5.
  const float ratio = (1.0f - self->speechPrior) / (self->speechPrior + 0.0001f);
  for (size_t k = 0; k < n; ++k) {
    self->speechProbability[k] =
        1.0f / (1.0f + ratio * std::exp(-self->smoothedLogLikelihood[k]));
  }
}

// Builds the final noise from the previous spectrum and the current magnitude, weighted by speech
// probability. The incoming values of noise are overwritten without being read; the quantile
// estimate acts only through the SNRs computed before.
void UpdateNoise(NsCore* self, const Spectrum& magnitude, Spectrum& noise) {
  const size_t n = self->magnitudeLength;
  float g = kNoiseUpdate;
  for (size_t k = 0; k < n; ++k) {
    const float p = self->speechProbability[k];
    const float previous = self->previousNoiseSpectrum[k];
    const float mixed = (1.0f - p) * magnitude[k] + p * previous;
    // g is the update rate of the bin below, with 0.95 for bin 0. When this bin needs another
    // rate, both results are formed and the smaller is kept. With previous 100, magnitude 200, p =
    // 0.5 and g = 0.95, the candidate is 102.5, the slower rate gives 100.5, and 100.5 wins.
    const float candidate = g * previous + (1.0f - g) * mixed;
    const float next = p > kSpeechThreshold ? kSpeechUpdate : kNoiseUpdate;
    // The pause spectrum learns only from bins that are probably noise, as UpdateFeatures compares
    // speech against it.
    if (p < kSpeechThreshold) {
      self->pauseMagnitude[k] += kPauseUpdate * (magnitude[k] - self->pauseMagnitude[k]);
    }
    if (next == g) {
      noise[k] = candidate;
    } else {
      noise[k] = std::min(candidate, next * previous + (1.0f - next) * mixed);
    }
    g = next;
  }
}

// x / (x + 0.15), written as in the gain stage's definition; 0 for x <= 0.
float Presence(float x) { return x > 0.0f ? 1.0f / (1.0f + 0.15f / x) : 0.0f; }

// The Bark-band gain stage: a gain per bin G[k] from the band's power
// spectrum ps (bins, then room for the bands) and the tracked noise.
void BarkBandGains(NsCore* self, BarkArray& ps, kivocore::span<float> G) {
  const size_t n = self->magnitudeLength;
  const size_t total = n + kNsBarkBands;
  // Converts decibels to a power ratio, 10^(dB / 10): -70 gives 1e-7, which the square root below
  // turns into an amplitude floor of about 0.0003.
  const float floorPower = std::exp(0.2302585f * static_cast<float>(self->tuning.noiseSuppressDb));
  const BarkFilterBank& bank = *self->barkBank;

  for (size_t k = 0; k < n; ++k) self->noisePower[k] = self->noiseSpectrum[k] * self->noiseSpectrum[k];
  // Band powers go right behind the bins in the same arrays, so one loop index can serve both.
  bank.toBands(kivocore::span<const float>(ps.data(), n), kivocore::span<float>(ps.data() + n, kNsBarkBands));
  bank.toBands(kivocore::span<const float>(self->noisePower.data(), n),
               kivocore::span<float>(self->noisePower.data() + n, kNsBarkBands));

  // On the first processed frame its own power stands in for the missing history. This must follow
  // the band sums, since the copy includes them.
  if (self->processedFrames == 1) std::copy(ps.begin(), ps.begin() + total, self->previousPower.begin());

  for (size_t i = 0; i < total; ++i) {
    // Adding 1 keeps the divisions defined when the tracked noise is 0.
    const float noise = 1.0f + self->noisePower[i];
    self->posteriorSnr[i] = std::min(ps[i] / noise - 1.0f, 100.0f);
    const float r = self->previousPower[i] / (self->previousPower[i] + noise);
    // The weight of the current frame ranges from 0.1 to 0.99. History far above the noise lets
    // the gain follow quickly; weak history holds it steady. Previous power equal to the noise
    // gives r = 0.5 and c of about 0.32.
    const float c = 0.1f + 0.89f * r * r;
    self->priorSnr[i] = std::min(
        c * std::max(0.0f, self->posteriorSnr[i]) + (1.0f - c) * self->previousPower[i] / noise,
        100.0f);
  }

  auto& sp = self->smoothedPrior;
  const auto& prior = self->priorSnr;
  sp[0] = 0.7f * sp[0] + 0.3f * prior[0];
  // Inner bins also take in their neighbours, with weights 0.15 + 0.075 + 0.075 = 0.3. The edge
  // bins and the bands are smoothed over time only, because index n - 1 is followed by a band, not
  // a bin.
  for (size_t i = 1; i + 2 <= n; ++i) {
    sp[i] = 0.7f * sp[i] + 0.15f * prior[i] + 0.075f * prior[i - 1] + 0.075f * prior[i + 1];
  }
  for (size_t i = n - 1; i < total; ++i) sp[i] = 0.7f * sp[i] + 0.3f * prior[i];

  float bandPriorSum = 0.0f;
  for (size_t j = 0; j < kNsBarkBands; ++j) bandPriorSum += sp[n + j];
  const float framePresence =
      0.1f + 0.899f * Presence(bandPriorSum / static_cast<float>(kNsBarkBands));

  // Bands come first because the bins need their results. At this stage finalGain holds a speech
  // presence probability, not a gain.
  for (size_t i = n; i < total; ++i) {
    self->gainFloor[i] =
        std::sqrt(floorPower * self->noisePower[i]) / std::sqrt(1.0f + self->noisePower[i]);
    const float r = prior[i] / (prior[i] + 1.0f);
    const float theta = r * (1.0f + self->posteriorSnr[i]);
    self->gain[i] = std::min(1.0f, r * amplitudeGainFactor(theta));
    self->previousPower[i] = 0.2f * self->previousPower[i] + 0.8f * self->gain[i] * self->gain[i] * ps[i];
    // q is the assumed chance that speech is absent. The constants keep it between about 0.002 and
    // 0.98, so 1 - q cannot reach 0.
    const float q = 1.0f - framePresence * (0.199f + 0.8f * Presence(sp[i]));
    self->finalGain[i] = 1.0f / (1.0f + q / (1.0f - q) * (1.0f + prior[i]) * std::exp(-theta));
  }

  auto spread = [&](BarkArray& a) {
    bank.toBins(kivocore::span<const float>(a.data() + n, kNsBarkBands), kivocore::span<float>(a.data(), n));
  };
  // From here the bin slots hold values spread from the bands: presence in finalGain, the band
  // gain in gain, and the lower limit in gainFloor.
  spread(self->finalGain);
  spread(self->gain);
  spread(self->gainFloor);

  for (size_t k = 0; k < n; ++k) {
    const float r = prior[k] / (prior[k] + 1.0f);
    const float theta = r * (1.0f + self->posteriorSnr[k]);
    float g = std::min(1.0f, r * amplitudeGainFactor(theta));
    const float p = self->finalGain[k];
    // A bin may exceed its band's gain at most threefold, which holds down isolated peaks: a bin
    // gain of 0.9 in a band at 0.1 becomes 0.3.
    if (self->gain[k] < 0.333f * g) g = 3.0f * self->gain[k];
    self->gain[k] = g;
    // The history is stored before the floor is applied, so the floor does not raise the next
    // frame's prior SNR.
    self->previousPower[k] = 0.2f * self->previousPower[k] + 0.8f * g * g * ps[k];
    self->gain[k] = std::max(self->gain[k], self->gainFloor[k]);
    self->finalGain[k] = floorBlendedGain(self->gain[k], self->gainFloor[k], p);
    G[k] = self->finalGain[k];
  }
}

}  // namespace

// Geometric blend of gain and floor: weight 1 gives the gain, weight 0 the floor. A gain of 0.04,
// floor 0.0001 and weight 0.5 give 0.0001 * sqrt(400) = 0.002.
float floorBlendedGain(float gain, float floor, float weight) {
  // floor * (gain / floor)^weight is the same product with one power instead
  // of two, for every floor whose quotient is a finite number.
  if (floor >= std::numeric_limits<float>::min()) {
    const float quotient = gain / floor;
    if (quotient <= std::numeric_limits<float>::max()) return floor * std::pow(quotient, weight);
  }
  // Reached for a zero or subnormal floor, or an overflowing quotient. A zero floor gives 0 for
  // weights below 1.
  return std::pow(gain, weight) * std::pow(floor, 1.0f - weight);
}

float amplitudeGainFactor(float x) {
  static constexpr float kTable[21] = {0.82157f, 1.02017f, 1.20461f, 1.37534f, 1.53363f, 1.68092f,
                                       1.81865f, 1.94811f, 2.07038f, 2.18638f, 2.29688f, 2.40255f,
                                       2.50391f, 2.60144f, 2.69551f, 2.78647f, 2.87458f, 2.96015f,
                                       3.04333f, 3.12431f, 3.20326f};
  // The table has one entry per 0.5 of x, read with linear interpolation. For x = 1.25, twice is
  // 2.5, so entries 2 and 3 are averaged to 1.29 and divided by sqrt(1.2501), about 1.154.
  const float twice = 2.0f * x;
  const float whole = std::floor(twice);
  // Written so that a NaN takes this branch too: converted to an int it
  // would index the table at INT_MIN.
  if (!(whole >= 0.0f)) return 1.0f;
  // From x = 10 on a formula takes over, so i + 1 never passes the last entry. The two meet
  // closely, both giving about 1.013 at 10.
  if (whole > 19.0f) return 1.0f + 0.1296f / x;
  const int i = static_cast<int>(whole);
  const float f = twice - whole;
  return ((1.0f - f) * kTable[i] + f * kTable[i + 1]) / std::sqrt(x + 0.0001f);
}

// Slides the buffer left by one frame and appends the new frame, or zeros for an empty one. A
// 256-sample buffer with 160-sample frames keeps its last 96 samples. The buffer must hold at
// least one frame, or keep would wrap around.
void updateBuffer(kivocore::span<const float> frame, size_t frameLength,
                  kivocore::span<float> buffer) {
  assert(buffer.size() < 2 * frameLength && "buffer_length < 2 * frame_length");
  const size_t keep = buffer.size() - frameLength;
  std::copy(buffer.begin() + frameLength, buffer.end(), buffer.begin());
  if (frame.empty()) {
    std::fill(buffer.begin() + keep, buffer.end(), 0.0f);
  } else {
    assert(frame.size() >= frameLength);
    std::copy(frame.begin(), frame.begin() + frameLength, buffer.begin() + keep);
  }
}

// Output and input may be the same memory, as each sample is read before it is written; the
// synthesis step relies on this.
void applyWindow(kivocore::span<const float> window, kivocore::span<const float> input,
                 kivocore::span<float> output) {
  assert(window.size() >= input.size() && output.size() >= input.size());
  for (size_t i = 0; i < input.size(); ++i) output[i] = window[i] * input[i];
}

float sumOfSquares(kivocore::span<const float> data) {
  float sum = 0.0f;
  for (float x : data) sum += x * x;
  return sum;
}

// Overwrites timeData with the packed spectrum, in which slot 1 holds the real value of the last
// bin. The 1 added to magnitude and power keeps later logarithms and divisions defined, while real
// and imag stay exact for the way back. Power is energy + 1, not the square of magnitude.
void forwardTransform(NsCore* self, kivocore::span<float> timeData, kivocore::span<float> real,
                      kivocore::span<float> imag, kivocore::span<float> magnitude,
                      kivocore::span<float> power) {
  const size_t n = real.size();
  assert(n == timeData.size() / 2 + 1 && "magnitude_length == time_data_length / 2 + 1");
  assert(imag.size() >= n && magnitude.size() >= n && power.size() >= n);
  WebRtc_rdft(timeData.size(), 1, timeData.data(), self->dftWork.data(), self->dftTable.data());
  const size_t last = n - 1;
  real[0] = timeData[0];
  imag[0] = 0.0f;
  magnitude[0] = std::fabs(real[0]) + 1.0f;
  power[0] = real[0] * real[0] + 1.0f;
  real[last] = timeData[1];
  imag[last] = 0.0f;
  magnitude[last] = std::fabs(real[last]) + 1.0f;
  power[last] = real[last] * real[last] + 1.0f;
  for (size_t k = 1; k < last; ++k) {
    real[k] = timeData[2 * k];
    imag[k] = timeData[2 * k + 1];
    const float energy = real[k] * real[k] + imag[k] * imag[k];
    magnitude[k] = std::sqrt(energy) + 1.0f;
    power[k] = energy + 1.0f;
  }
}

// Packs the spectrum the way forwardTransform unpacked it, ignoring the imaginary parts of the
// first and last bins. The factor 2 / N undoes the gain of a forward and inverse pair.
void inverseTransform(NsCore* self, kivocore::span<const float> real,
                      kivocore::span<const float> imag, kivocore::span<float> timeData) {
  const size_t n = real.size();
  assert(timeData.size() == 2 * (n - 1) && "time_data_length == 2 * (magnitude_length - 1)");
  assert(imag.size() >= n);
  const size_t last = n - 1;
  timeData[0] = real[0];
  timeData[1] = real[last];
  for (size_t k = 1; k < last; ++k) {
    timeData[2 * k] = real[k];
    timeData[2 * k + 1] = imag[k];
  }
  WebRtc_rdft(timeData.size(), -1, timeData.data(), self->dftWork.data(), self->dftTable.data());
  const float scale = 2.0f / static_cast<float>(timeData.size());
  for (float& x : timeData) x *= scale;
}

// Puts the core into its start state, or answers -1 without touching it for a null core or another
// rate. Every rate above 8000 uses frames of 160 samples. The tuning is not set here, so it keeps
// the values the core already holds.
int nsCoreInit(NsCore* self, uint32_t sampleRate) {
  if (self == nullptr) return -1;
  if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000) {
    return -1;
  }
  self->sampleRate = sampleRate;
  if (sampleRate == 8000) {
    self->frameLength = 80;
    self->analysisLength = 128;
  } else {
    self->frameLength = 160;
    self->analysisLength = 256;
  }
  BuildWindow(self->analysisLength, self->window);
  self->magnitudeLength = self->analysisLength / 2 + 1;

  // One transform of silence builds the DFT tables now, not on the first frame.
  self->dftWork.fill(0);
  self->processBuffer.fill(0.0f);
  // The transform builds its tables when the first work entry is 0, so the work array is cleared
  // beforehand, also when the length changes on a second init.
  WebRtc_rdft(self->analysisLength, 1, self->processBuffer.data(), self->dftWork.data(),
              self->dftTable.data());

  self->analysisBuffer.fill(0.0f);
  self->processBuffer.fill(0.0f);
  self->synthesisBuffer.fill(0.0f);
  self->noiseQuantile.fill(0.0f);
  self->quantileDensity.fill(0.3f);
  // Starts every tracked noise level at e^8, about 2981 on the 16-bit scale.
  self->logQuantile.fill(8.0f);
  for (size_t s = 0; s < kNsQuantileTrackers; ++s) {
    self->quantileCounters[s] = static_cast<int32_t>(
        std::floor(static_cast<float>(kLongStartup) * static_cast<float>(s + 1) /
                   static_cast<float>(kNsQuantileTrackers)));
  }
  self->quantileUpdates = 0;
  self->appliedGain.fill(1.0f);

  self->mode = 0;
  self->speechPrior = 0.5f;
  self->noiseSpectrum.fill(0.0f);
  self->previousNoiseSpectrum.fill(0.0f);
  self->previousAnalysisMagnitude.fill(0.0f);
  self->pauseMagnitude.fill(0.0f);
  self->speechProbability.fill(0.0f);
  self->smoothedLogLikelihood.fill(0.5f);
  self->features.flatness = 0.5f;
  self->features.averageLogLikelihood = 0.5f;
  self->features.difference = 0.5f;
  self->features.differenceNormaliser = 0.0f;
  self->features.energyAccumulator = 0.0f;
  self->modelNoiseSpectrum.fill(0.0f);
  self->likelihoodHistogram.fill(0);
  self->flatnessHistogram.fill(0);
  self->differenceHistogram.fill(0);

  // AnalyzeSpectrum increments before use, so the first frame with sound gets index 0.
  self->frameIndex = -1;
  self->priorModel = NsPriorModel{0.5f, 0.5f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f};
  self->featureUpdate = NsFeatureUpdate{2, kFeatureWindow, kFeatureWindow};
  self->frameEnergy = 0.0f;
  self->magnitudeSum = 0.0f;
  self->flatNoiseLevel = 0.0f;
  self->powerLawLevel = 0.0f;
  self->powerLawExponent = 0.0f;

  NsHistogramSettings& hs = self->histogramSettings;
  hs.lrtBinSize = 0.1f;
  hs.flatnessBinSize = 0.05f;
  hs.differenceBinSize = 0.1f;
  hs.lrtAverageRange = 1.0f;
  hs.lrtScale = 1.2f;
  hs.flatnessScale = 0.9f;
  hs.flatnessPeakMinimum = 0.6f;
  hs.flatnessPeakSpacing = 2.0f * hs.flatnessBinSize;
  hs.differencePeakSpacing = 2.0f * hs.differenceBinSize;
  hs.flatnessPeakWeightRatio = 0.5f;
  hs.differencePeakWeightRatio = 0.5f;
  hs.lrtFluctuationThreshold = 0.05f;
  hs.lrtMaximum = 1.0f;
  hs.lrtMinimum = 0.2f;
  hs.flatnessMaximum = 0.95f;
  hs.flatnessMinimum = 0.1f;
  hs.differenceMaximum = 1.0f;
  hs.differenceMinimum = 0.16f;
  // A feature peak must hold 30 % of the window, 150 of 500 frames, to be used.
  hs.flatnessWeightMinimum = static_cast<int32_t>(0.3f * static_cast<float>(kFeatureWindow));
  hs.differenceWeightMinimum = hs.flatnessWeightMinimum;

  nsCoreSetMode(self, 0);
  self->initFlag = 1;

  self->previousPower.fill(0.0f);
  self->priorSnr.fill(0.0f);
  self->posteriorSnr.fill(0.0f);
  self->gain.fill(0.0f);
  self->finalGain.fill(0.0f);
  self->gainFloor.fill(0.0f);
  self->smoothedPrior.fill(0.0f);
  self->noisePower.fill(0.0f);
  // The bank spans the bins the transform really has (65 at 8000 Hz), with the
  // bands placed right after the last of them.
  const int bins = static_cast<int>(self->magnitudeLength);
  // The last argument is the width of one bin in Hz: 16000 / (2 * 129) is about 62.
  self->barkBank = std::make_unique<BarkFilterBank>(
      static_cast<int>(kNsBarkBands), static_cast<int>(sampleRate), bins,
      static_cast<float>(sampleRate) / (2.0f * static_cast<float>(bins)));
  self->processedFrames = 0;
  self->highBandEstimator = std::make_unique<HighBandGainEstimator>(0);
  return 0;
}

// An invalid mode answers -1 and keeps the old settings. The mode sets the start-up flat noise
// level and the output scaling, which mode 0 switches off; the depth of the gain floor comes from
// the tuning instead.
int nsCoreSetMode(NsCore* self, int mode) {
  static constexpr struct {
    float noiseOverestimate;
    float gainLowerBound;
    int32_t energyScaling;
  } kModes[4] = {{1.0f, 0.5f, 0}, {1.0f, 0.25f, 1}, {1.1f, 0.125f, 1}, {1.25f, 0.09f, 1}};
  if (self == nullptr || mode < 0 || mode > 3) return -1;
  self->mode = mode;
  self->noiseOverestimate = kModes[mode].noiseOverestimate;
  self->gainLowerBound = kModes[mode].gainLowerBound;
  self->energyScaling = kModes[mode].energyScaling;
  return 0;
}

namespace {

// The shared front of both analyses: buffers the frame, windows it and, unless
// the window holds silence, transforms it and stores the frame's energy and
// magnitude sum. Answers false for silence (frame energy 0, nothing counted).
bool AnalyzeSpectrum(NsCore* self, kivocore::span<const float> frame, Spectrum& real,
                     Spectrum& imag, Spectrum& magnitude, Spectrum& power) {
  assert(1 == self->initFlag && "1 == self->initFlag");
  const size_t n = self->magnitudeLength;
  // The buffer moves on even for silence, so the next frame still joins the right history.
  updateBuffer(frame, self->frameLength, Head(self->analysisBuffer, self->analysisLength));
  TimeFrame winData;
  applyWindow(Head(self->window, self->analysisLength),
              Head(self->analysisBuffer, self->analysisLength), Head(winData, self->analysisLength));
  // The zero energy tells nsCoreProcess to skip its gain stage. Leaving frameIndex alone makes the
  // start-up phases count only frames with sound.
  if (sumOfSquares(Head(winData, self->analysisLength)) == 0.0f) {
    self->frameEnergy = 0.0f;
    return false;
  }
  ++self->frameIndex;
  forwardTransform(self, Head(winData, self->analysisLength), Head(real, n), Head(imag, n),
                   Head(magnitude, n), Head(power, n));
  float energy = 0.0f;
  float magnitudeSum = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    energy += real[k] * real[k] + imag[k] * imag[k];
    magnitudeSum += magnitude[k];
  }
  self->frameEnergy = energy / static_cast<float>(n);
  self->magnitudeSum = magnitudeSum;
  return true;
}

}  // namespace

// Updates the noise estimate and the speech probabilities for one frame without producing audio.
// Silence returns early and leaves the estimates as they were.
void nsCoreAnalyze(NsCore* self, kivocore::span<const float> frame) {
  const size_t n = self->magnitudeLength;
  const int32_t updateMode = self->featureUpdate.updateMode;
  Spectrum real, imag, magnitude, power;
  if (!AnalyzeSpectrum(self, frame, real, imag, magnitude, power)) return;

  PowerLawSums sums;
  if (self->frameIndex < kShortStartup) {
    for (size_t k = kModelStartBin; k < n; ++k) {
      const float logBin = std::log(static_cast<float>(k));
      const float logMagnitude = std::log(magnitude[k]);
      sums.logBin += logBin;
      sums.logBinSquare += logBin * logBin;
      sums.logMagnitude += logMagnitude;
      sums.logProduct += logBin * logMagnitude;
    }
  }

  Spectrum noise;
  QuantileNoise(self, magnitude, noise);
  if (self->frameIndex < kShortStartup) StartupNoiseModel(self, sums, noise);
  if (self->frameIndex < kLongStartup) {
    const float index = static_cast<float>(self->frameIndex);
    // A running mean of the frame energy over the first 200 frames; at index 3 it is (3 * mean +
    // energy) / 4.
    self->features.differenceNormaliser =
        (self->features.differenceNormaliser * index + self->frameEnergy) / (index + 1.0f);
  }

  Spectrum prior, post;
  // The order matters: the SNRs need the old magnitude and the quantile noise, the features need
  // the old pause spectrum, and the noise update needs the new probabilities and replaces the
  // quantile noise.
  EstimateSnr(self, magnitude, noise, prior, post);
  UpdateFeatures(self, magnitude, updateMode);
  SpeechProbability(self, prior, post);
  UpdateNoise(self, magnitude, noise);

  // Only nsCoreProcess copies this into previousNoiseSpectrum, so the noise recursion advances
  // when processing follows the analysis.
  std::copy(noise.begin(), noise.begin() + n, self->noiseSpectrum.begin());
  std::copy(magnitude.begin(), magnitude.begin() + n, self->previousAnalysisMagnitude.begin());
}

// Keeps the analysis buffer, frame count, energy and magnitude sum current, but leaves the noise
// estimate and speech probabilities alone.
void nsCoreAnalyzeEnergy(NsCore* self, kivocore::span<const float> frame) {
  Spectrum real, imag, magnitude, power;
  AnalyzeSpectrum(self, frame, real, imag, magnitude, power);
}

// Suppresses band 0 only; higher bands are neither read nor written here. The output lags the
// input by the overlap, 96 samples for 160-sample frames and 48 for 80.
void nsCoreProcess(NsCore* self, kivocore::span<const kivocore::span<const float>> inputBands,
                   kivocore::span<const kivocore::span<float>> outputBands) {
  assert(1 == self->initFlag && "1 == self->initFlag");
  assert(!inputBands.empty() && inputBands.size() - 1 <= static_cast<size_t>(kNsMaxHighBands) &&
         "num_bands - 1 <= NUM_HIGH_BANDS_MAX");
  assert(outputBands.size() >= 1);
  const size_t n = self->magnitudeLength;
  const size_t length = self->analysisLength;

  updateBuffer(inputBands[0], self->frameLength, Head(self->processBuffer, length));
  TimeFrame winData;
  applyWindow(Head(self->window, length), Head(self->processBuffer, length), Head(winData, length));
  // Taken before the transform overwrites winData, because the output scaling needs the input
  // energy.
  const float e1 = sumOfSquares(Head(winData, length));
  if (e1 == 0.0f || self->frameEnergy == 0.0f) {
    // On silence nothing is added, but the tail of earlier frames must still be played out.
    EmitSynthesis(self, outputBands[0]);
    return;
  }

  ++self->processedFrames;
  Spectrum real, imag, magnitude;
  BarkArray ps{};
  forwardTransform(self, Head(winData, length), Head(real, n), Head(imag, n), Head(magnitude, n),
                   kivocore::span<float>(ps.data(), n));

  Spectrum G;
  BarkBandGains(self, ps, Head(G, n));
  for (size_t k = 0; k < n; ++k) {
    self->appliedGain[k] = G[k];
    const double g = G[k];
    // 15 % of the input stays in, so the effective gain is 0.85 * g + 0.15: 0.5 becomes 0.575, and
    // it never drops below 0.15. The analysis is given the plain g.
    real[k] = static_cast<float>(0.85 * real[k] * g + 0.15 * real[k]);
    imag[k] = static_cast<float>(0.85 * imag[k] * g + 0.15 * imag[k]);
  }
  std::copy(self->noiseSpectrum.begin(), self->noiseSpectrum.begin() + n,
            self->previousNoiseSpectrum.begin());

  inverseTransform(self, Head(real, n), Head(imag, n), Head(winData, length));

  float factor = 1.0f;
  if (self->energyScaling == 1 && self->frameIndex > kLongStartup) {
    // Amplitude ratio of output to input. Above 0.5 the frame is raised, without exceeding its
    // input level: 0.8 would give 1.39 but is limited to 1.25. Below 0.5 it is lowered slightly:
    // 0.3 gives 0.94. The speech prior mixes the two.
    const float ratio = std::sqrt(sumOfSquares(Head(winData, length)) / (e1 + 1.0f));
    float f1 = 1.0f;
    float f2 = 1.0f;
    if (ratio > 0.5f) {
      f1 = 1.0f + 1.3f * (ratio - 0.5f);
      if (ratio * f1 > 1.0f) f1 = 1.0f / ratio;
    }
    if (ratio < 0.5f) f2 = 1.0f - 0.3f * (0.5f - std::max(ratio, self->gainLowerBound));
    factor = self->speechPrior * f1 + (1.0f - self->speechPrior) * f2;
  }

  // The second windowing makes the overlapping squares add up to one; the sum then completes the
  // overlap left by the previous frame.
  applyWindow(Head(self->window, length), Head(winData, length), Head(winData, length));
  for (size_t i = 0; i < length; ++i) self->synthesisBuffer[i] += factor * winData[i];
  EmitSynthesis(self, outputBands[0]);
}

// Frees the two owned helpers but not the core itself. nsCoreInit has to recreate the bank before
// processing can go on.
void nsCoreRelease(NsCore* self) {
  if (self == nullptr) return;
  self->barkBank.reset();
  self->highBandEstimator.reset();
}
