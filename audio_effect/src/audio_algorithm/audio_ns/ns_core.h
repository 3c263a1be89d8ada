// One band of the noise suppressor: tracks the band's noise (quantile
// trackers, a start-up noise model, a speech/noise likelihood from three
// features with self-tuning thresholds) and removes it with a gain per
// frequency bin derived on a 24-band Bark scale, by short-time Fourier
// analysis and overlap-add synthesis. Samples are floats in the 16-bit range.
//
// A plain record with init / mode / analyse / process / release functions
// answering 0 or -1, so that the band-wise suppressor can hold three of them
// side by side and pick the operations each band gets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio_effect/src/audio_algorithm/audio_ns/bark_filter_bank.h"
#include "audio_effect/src/audio_algorithm/audio_ns/high_band_gain_estimator.h"
#include "common_util/span.h"

struct NsTuning {
  float quantile = 0.2f;
  int32_t noiseSuppressDb = -70;
  // Carried with the others; no processing step reads it.
  float sparsenessMeasure = 1.1f;
};

constexpr size_t kNsMaxAnalysisLength = 256;
constexpr size_t kNsMaxBins = kNsMaxAnalysisLength / 2 + 1;  // 129
constexpr size_t kNsBarkBands = 24;
// Bins first, then the Bark bands.
constexpr size_t kNsBarkArrayLength = kNsMaxBins + kNsBarkBands;  // 153
constexpr size_t kNsQuantileTrackers = 3;
constexpr size_t kNsHistogramBins = 1000;
constexpr int kNsMaxHighBands = 2;

struct NsFeatureUpdate {
  int32_t updateMode = 0;
  int32_t window = 0;
  int32_t countdown = 0;
};

struct NsPriorModel {
  float lrtThreshold = 0.0f;
  float flatnessThreshold = 0.0f;
  float flatnessSign = 0.0f;
  float differenceThreshold = 0.0f;
  float lrtWeight = 0.0f;
  float flatnessWeight = 0.0f;
  float differenceWeight = 0.0f;
};

struct NsFeatures {
  float flatness = 0.0f;
  float averageLogLikelihood = 0.0f;
  float difference = 0.0f;
  float differenceNormaliser = 0.0f;
  float energyAccumulator = 0.0f;
};

struct NsHistogramSettings {
  float lrtBinSize = 0.0f;
  float flatnessBinSize = 0.0f;
  float differenceBinSize = 0.0f;
  float lrtAverageRange = 0.0f;
  float lrtScale = 0.0f;
  float flatnessScale = 0.0f;
  float flatnessPeakMinimum = 0.0f;
  float flatnessPeakSpacing = 0.0f;
  float differencePeakSpacing = 0.0f;
  float flatnessPeakWeightRatio = 0.0f;
  float differencePeakWeightRatio = 0.0f;
  float lrtFluctuationThreshold = 0.0f;
  float lrtMaximum = 0.0f;
  float lrtMinimum = 0.0f;
  float flatnessMaximum = 0.0f;
  float flatnessMinimum = 0.0f;
  float differenceMaximum = 0.0f;
  float differenceMinimum = 0.0f;
  int32_t flatnessWeightMinimum = 0;
  int32_t differenceWeightMinimum = 0;
};

struct NsCore {
  uint32_t sampleRate = 0;
  size_t frameLength = 0;
  size_t analysisLength = 0;
  size_t magnitudeLength = 0;
  int32_t mode = 0;
  std::array<float, kNsMaxAnalysisLength> window{};
  std::array<float, kNsMaxAnalysisLength> analysisBuffer{};
  std::array<float, kNsMaxAnalysisLength> processBuffer{};
  std::array<float, kNsMaxAnalysisLength> synthesisBuffer{};
  int32_t initFlag = 0;

  // Three interleaved quantile trackers, tracker s at offset s * magnitudeLength.
  std::array<float, kNsQuantileTrackers * kNsMaxBins> quantileDensity{};
  std::array<float, kNsQuantileTrackers * kNsMaxBins> logQuantile{};
  std::array<float, kNsMaxBins> noiseQuantile{};
  std::array<int32_t, kNsQuantileTrackers> quantileCounters{};
  int32_t quantileUpdates = 0;

  // The gain applied to each bin in the last processed frame.
  std::array<float, kNsMaxBins> appliedGain{};
  float noiseOverestimate = 0.0f;
  float gainLowerBound = 0.0f;
  int32_t energyScaling = 0;

  std::array<size_t, 128> dftWork{};
  std::array<float, 128> dftTable{};

  // Frames analysed (non-silent), starting at -1.
  int32_t frameIndex = -1;
  NsFeatureUpdate featureUpdate;
  NsPriorModel priorModel;
  std::array<float, kNsMaxBins> noiseSpectrum{};
  std::array<float, kNsMaxBins> previousNoiseSpectrum{};
  std::array<float, kNsMaxBins> previousAnalysisMagnitude{};
  std::array<float, kNsMaxBins> smoothedLogLikelihood{};
  // Frame-level prior probability of speech.
  float speechPrior = 0.0f;
  NsFeatures features;
  // A slowly updated magnitude spectrum of speech pauses.
  std::array<float, kNsMaxBins> pauseMagnitude{};
  float frameEnergy = 0.0f;
  float magnitudeSum = 0.0f;
  float flatNoiseLevel = 0.0f;
  float powerLawLevel = 0.0f;
  float powerLawExponent = 0.0f;
  // The start-up noise model.
  std::array<float, kNsMaxBins> modelNoiseSpectrum{};
  NsHistogramSettings histogramSettings;
  std::array<int32_t, kNsHistogramBins> likelihoodHistogram{};
  std::array<int32_t, kNsHistogramBins> flatnessHistogram{};
  std::array<int32_t, kNsHistogramBins> differenceHistogram{};
  // Per-bin probability of speech from the last analysis.
  std::array<float, kNsMaxBins> speechProbability{};

  // Bark-band gain stage: magnitudeLength bins, then 24 bands.
  std::array<float, kNsBarkArrayLength> previousPower{};
  std::array<float, kNsBarkArrayLength> priorSnr{};
  std::array<float, kNsBarkArrayLength> posteriorSnr{};
  std::array<float, kNsBarkArrayLength> gain{};
  std::array<float, kNsBarkArrayLength> finalGain{};
  std::array<float, kNsBarkArrayLength> gainFloor{};
  std::array<float, kNsBarkArrayLength> smoothedPrior{};
  std::unique_ptr<BarkFilterBank> barkBank;
  std::array<float, kNsBarkArrayLength> noisePower{};
  // Frames that went through a gain stage.
  int32_t processedFrames = 0;

  NsTuning tuning;
  // Used when the record serves a high band.
  std::unique_ptr<HighBandGainEstimator> highBandEstimator;
};

// 0, or -1 for a missing state or a rate other than 8000, 16000, 32000 and
// 48000 (the state is then left as it was). Resets everything but the tuning.
int nsCoreInit(NsCore* self, uint32_t sampleRate);
// 0, or -1 for a mode outside 0..3 (nothing changes).
int nsCoreSetMode(NsCore* self, int mode);
// Full analysis of one frame of frameLength samples; for the lowest band.
void nsCoreAnalyze(NsCore* self, kivocore::span<const float> frame);
// Energy-only analysis of one frame; for the high bands.
void nsCoreAnalyzeEnergy(NsCore* self, kivocore::span<const float> frame);
// Removes the noise from band 0 of the input into band 0 of the output
// (frameLength samples each; they may be the same memory). One to three bands
// may be passed; only band 0 is touched. Uses this frame's nsCoreAnalyze.
void nsCoreProcess(NsCore* self, kivocore::span<const kivocore::span<const float>> inputBands,
                   kivocore::span<const kivocore::span<float>> outputBands);
// Frees the owned bank and estimator; the record is then dead.
void nsCoreRelease(NsCore* self);

// Routines shared with the band-wise suppressor's high-band path.

// Moves the last buffer.size() - frameLength samples to the front and appends
// the frame, or zeros when the frame is empty.
void updateBuffer(kivocore::span<const float> frame, size_t frameLength,
                  kivocore::span<float> buffer);
// output[i] = window[i] * input[i] over input.size() samples.
void applyWindow(kivocore::span<const float> window, kivocore::span<const float> input,
                 kivocore::span<float> output);
float sumOfSquares(kivocore::span<const float> data);
// Forward real DFT of timeData in place, unpacked into magnitudeLength =
// timeData.size() / 2 + 1 bins; magnitude and power carry a +1 offset.
void forwardTransform(NsCore* self, kivocore::span<float> timeData, kivocore::span<float> real,
                      kivocore::span<float> imag, kivocore::span<float> magnitude,
                      kivocore::span<float> power);
// Inverse real DFT of magnitudeLength bins into timeData (2 * (magnitudeLength
// - 1) samples), scaled back to the signal.
void inverseTransform(NsCore* self, kivocore::span<const float> real,
                      kivocore::span<const float> imag, kivocore::span<float> timeData);
// gain^weight * floor^(1 - weight), the gain stage's blend of a bin's gain
// and its floor, within float rounding of the two powers.
float floorBlendedGain(float gain, float floor, float weight);
// The log-spectral amplitude gain factor, by table interpolation.
float amplitudeGainFactor(float x);
