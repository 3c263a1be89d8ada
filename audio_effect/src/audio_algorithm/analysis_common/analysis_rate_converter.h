// Brings blocks of any input rate to the 16 kHz at which the volume and onset
// cores analyse. Each block is converted on its own by the linear one-shot
// converter, which keeps no state between blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/stream_resampler.h"
#include "common_util/span.h"

class AnalysisRateConverter {
 public:
  static constexpr int32_t kAnalysisRate = 16000;

  // Whether a block at this rate can be converted: the converter takes
  // ratios from 1/256 to 256, so rates from 63 to 4096000 Hz.
  static bool acceptsRate(int64_t sampleRate);

  // The rate must be accepted.
  explicit AnalysisRateConverter(int32_t sampleRate);
  AnalysisRateConverter(const AnalysisRateConverter&) = delete;
  AnalysisRateConverter& operator=(const AnalysisRateConverter&) = delete;

  // The block at 16 kHz in *converted: the input itself at 16000 Hz, else the
  // converter's output, valid until the next call. False when the conversion
  // failed (the block is lost).
  bool convert(kivocore::span<const float> input, kivocore::span<const float>* converted);

 private:
  const int32_t sampleRate_;
  const double ratio_;
  ostrel::StreamResampler resampler_;
  // Grows to the largest block seen, so a steady block size allocates once.
  std::vector<float> output_;
};
