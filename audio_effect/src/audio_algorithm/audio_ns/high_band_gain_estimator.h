// Produces a gain for each of the 129 bins of a high band's 256-point spectrum
// from that band's own signal: a 48-band noise tracker steered by a
// speech-presence probability, and a gain that blends a Wiener gain with a
// log-spectral amplitude gain.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/bark_filter_bank.h"
#include "common_util/span.h"

// The exponential integral E1(x) = integral from x to infinity of e^-t / t,
// in double precision; 0 for x < -4.
double expIntegralE1(double x);

// E1 to float precision for x > 0 (relative error below 2e-6 up to x = 20,
// then the rounding of x itself dominates), by the polynomial and rational
// approximations of Abramowitz and Stegun (5.1.53 and 5.1.54), with no
// iteration; x <= 0 answers as expIntegralE1 does.
float expIntegralE1f(float x);

class HighBandGainEstimator {
 public:
  static constexpr int kBands = 48;
  static constexpr int kBins = 129;
  static constexpr int kPackedLength = 256;

  // Mode 0 (the suppressor's) floors gains at 0.01 and averages the noise
  // over 20 frames; modes 1 and 2 floor at 0.35; any other mode floors at 0.01
  // over 15 frames.
  explicit HighBandGainEstimator(int mode);
  HighBandGainEstimator(const HighBandGainEstimator&) = delete;
  HighBandGainEstimator& operator=(const HighBandGainEstimator&) = delete;

  // packed: the bins of a 256-point real spectrum as R0, R1, I1, ..., R127,
  // I127, R128. gains: 129 values out, one per bin.
  void computeGains(kivocore::span<const float> packed, kivocore::span<float> gains);

  float gainFloor() const { return gainFloor_; }
  int historyLength() const { return historyLength_; }
  const std::array<float, kBands>& bandGain() const { return bandGain_; }
  const std::array<float, kBands>& noise() const { return noise_; }
  const BarkFilterBank& bank() const { return *bank_; }

 private:
  std::unique_ptr<BarkFilterBank> bank_;
  std::array<float, kBins> power_{};
  std::array<float, kBands> bandPower_{};
  std::array<float, kBands> smoothedPower_{};
  std::array<float, kBands> bandGain_{};
  std::array<float, kBands> noise_{};
  const float presenceSlope_ = 6.0f;
  const float presenceThreshold_ = 1.5f;
  const int historyLength_;
  // historyLength_ rows of kBands past noise estimates, row 0 the newest.
  std::vector<float> history_;
  std::array<float, kBands> smoothedPresence_{};
  std::array<float, kBands> presenceSmoothing_{};
  std::array<float, kBands> noiseScale_{};
  // The previous frame's gain^2 x posterior SNR per band.
  std::array<float, kBands> previousEstimate_{};
  const float gainFloor_;
  const float snrFloor_ = 0.01f;
  int32_t startupFrames_ = 0;
  const float decisionWeight_ = 0.02f;
  const float powerSmoothing_ = 0.7f;
  std::array<float, kBands> meanNoise_{};
  std::array<float, kBands> presence_{};
  // The lowest bins (below 70 Hz) always get gain 0.
  const int32_t zeroedBins_;
};
