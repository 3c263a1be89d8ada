// Brings blocks of any input rate to the 16 kHz at which the volume and onset
// cores analyse. Each block is converted on its own by the linear one-shot
// converter, which keeps no state between blocks and rounds each block's
// length up; the converter here keeps count instead, handing on only as many
// samples as the input so far is worth at 16 kHz, so that the analysis time
// stays locked to the input whatever the block size.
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
  // failed (the block is lost, and not counted).
  bool convert(kivocore::span<const float> input, kivocore::span<const float>* converted);
  // Starts the count anew, as for a new stream.
  void reset();

 private:
  const int32_t sampleRate_;
  const double ratio_;
  ostrel::StreamResampler resampler_;
  // Grows to the largest block seen, so a steady block size allocates once.
  std::vector<float> output_;
  uint64_t inputFrames_ = 0;   // taken since construction or reset
  uint64_t outputFrames_ = 0;  // handed on since then
};
