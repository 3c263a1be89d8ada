// Removes stationary noise from one channel in 10 ms frames: moves the frame
// to the suppressor's native rate, scales it to the 16-bit range, splits it
// into one to three bands, suppresses the noise band-wise and undoes every
// step in reverse order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/frame_resampler.h"
#include "audio_effect/src/audio_algorithm/audio_ns/multi_band_ns.h"
#include "audio_effect/src/dsplib/split_filter/splitting_filter.h"
#include "common_util/span.h"

namespace ostrel {

class NoiseSuppressionImpl {
 public:
  // The first of 8000, 16000 and 32000 at or above sampleRate, else 48000.
  static int32_t nativeRateFor(int32_t sampleRate);

  // Frames of sampleRate / 100 samples; a rate below 100 Hz gives empty frames
  // and a processor that does nothing.
  explicit NoiseSuppressionImpl(int32_t sampleRate);
  NoiseSuppressionImpl(const NoiseSuppressionImpl&) = delete;
  NoiseSuppressionImpl& operator=(const NoiseSuppressionImpl&) = delete;

  // (Re)creates the band-wise suppressor at the native rate, fresh state.
  void createSuppressor();
  // Mode 3 and the tuning for every band; nothing without a suppressor.
  void applyTuning(const NsTuning& tuning);
  // One frame: input inputFrame() samples, output outputFrame() samples; they
  // may be the same memory.
  void process(kivocore::span<const float> input, kivocore::span<float> output);

  size_t inputFrame() const { return inputFrame_; }
  size_t nativeFrame() const { return nativeFrame_; }
  size_t outputFrame() const { return outputFrame_; }
  size_t numBands() const { return numBands_; }
  size_t bandFrame() const { return bandFrame_; }
  int32_t nativeRate() const { return nativeRate_; }
  bool resamples() const { return resample_; }
  bool splits() const { return split_; }
  const MultiBandNs* suppressor() const { return suppressor_.get(); }

 private:
  const size_t inputFrame_;
  const size_t nativeFrame_;
  const size_t outputFrame_;
  const size_t numBands_;
  const size_t bandFrame_;
  const int32_t nativeRate_;
  const bool resample_;
  const bool split_;
  bool suppressorActive_ = false;
  std::vector<float> fullBand_;
  std::vector<std::vector<float>> bands_;
  std::unique_ptr<SplittingFilter> splitter_;
  std::unique_ptr<FrameResampler> inputResampler_;
  std::unique_ptr<FrameResampler> outputResampler_;
  std::unique_ptr<MultiBandNs, MultiBandNsDeleter> suppressor_;
  // Views of bands_, made once.
  std::vector<kivocore::span<float>> bandViews_;
  std::vector<kivocore::span<const float>> constBandViews_;
};

}  // namespace ostrel
