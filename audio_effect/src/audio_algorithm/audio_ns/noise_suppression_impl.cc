/*
 * Carries one channel's frame through rate conversion, 16-bit scaling, band splitting and the
 * suppressor, then back, reusing scratch buffers sized at construction. createSuppressor must run
 * before applyTuning has any effect, and until it has run, process only takes the frame through
 * the conversions.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression_impl.h"

#include <algorithm>

#include "common_util/sample_utils.h"

namespace ostrel {

namespace {

size_t FrameOf(int32_t rate) { return rate >= 100 ? static_cast<size_t>(rate / 100) : 0; }

// Each native frame divides into bands of at most 160 samples: 480 / 3 and 320 / 2 give 160, while
// 160 and 80 stay whole.
size_t BandsOf(size_t nativeFrame) {
  if (nativeFrame == 480) return 3;
  if (nativeFrame == 320) return 2;
  return 1;
}

}  // namespace

// 44100 maps to 48000, so its 441-sample frame becomes 480 samples; rates above 48000 are brought
// down to it.
int32_t NoiseSuppressionImpl::nativeRateFor(int32_t sampleRate) {
  for (int32_t rate : {8000, 16000, 32000}) {
    if (sampleRate <= rate) return rate;
  }
  return 48000;
}

NoiseSuppressionImpl::NoiseSuppressionImpl(int32_t sampleRate)
    : inputFrame_(FrameOf(sampleRate)),
      nativeFrame_(FrameOf(nativeRateFor(sampleRate))),
      outputFrame_(FrameOf(sampleRate)),
      numBands_(BandsOf(nativeFrame_)),
      bandFrame_(nativeFrame_ / numBands_),
      nativeRate_(nativeRateFor(sampleRate)),
      resample_(sampleRate != nativeRate_ && inputFrame_ > 0),
      split_(numBands_ > 1),
      fullBand_(nativeFrame_, 0.0f),
      bands_(numBands_, std::vector<float>(bandFrame_, 0.0f)) {
  if (split_) splitter_ = std::make_unique<SplittingFilter>(numBands_, nativeFrame_, 1, true);
  if (resample_) {
    inputResampler_ = std::make_unique<FrameResampler>(inputFrame_, nativeFrame_);
    outputResampler_ = std::make_unique<FrameResampler>(nativeFrame_, outputFrame_);
  }
  // The views point into the vectors of bands_, so those must not be resized or replaced later.
  for (auto& band : bands_) {
    bandViews_.emplace_back(band);
    constBandViews_.emplace_back(band);
  }
}

void NoiseSuppressionImpl::createSuppressor() {
  // A tuning applied earlier went to the suppressor replaced here, so applyTuning belongs after
  // this call.
  suppressor_.reset(multiBandNsCreate());
  multiBandNsInit(suppressor_.get(), static_cast<uint32_t>(nativeRate_));
  suppressorActive_ = true;
}

void NoiseSuppressionImpl::applyTuning(const NsTuning& tuning) {
  if (!suppressor_) return;
  multiBandNsSetMode(suppressor_.get(), 3);
  multiBandNsSetTuning(suppressor_.get(), tuning);
}

void NoiseSuppressionImpl::process(kivocore::span<const float> input,
                                   kivocore::span<float> output) {
  // A short span leaves the output untouched.
  if (inputFrame_ == 0 || input.size() < inputFrame_ || output.size() < outputFrame_) return;
  if (resample_) {
    inputResampler_->process(input.first(inputFrame_), fullBand_);
  } else {
    std::copy(input.begin(), input.begin() + nativeFrame_, fullBand_.begin());
  }
  const int n = static_cast<int>(nativeFrame_);
  convertFloatToInt16Scale(fullBand_.data(), n, fullBand_.data());

  if (split_) {
    splitter_->split(fullBand_, bandViews_);
  } else {
    std::copy(fullBand_.begin(), fullBand_.end(), bands_[0].begin());
  }

  if (suppressorActive_) {
    // The analysis has to read the low band first, because the next call writes its result over
    // the same band memory.
    multiBandNsAnalyze(suppressor_.get(), bands_[0]);
    multiBandNsProcess(suppressor_.get(), constBandViews_, bandViews_);
  }

  if (split_) {
    splitter_->merge(constBandViews_, fullBand_);
  } else {
    std::copy(bands_[0].begin(), bands_[0].end(), fullBand_.begin());
  }

  convertInt16ScaleToFloat(fullBand_.data(), n, fullBand_.data());
  if (resample_) {
    outputResampler_->process(fullBand_, output.first(outputFrame_));
  } else {
    std::copy(fullBand_.begin(), fullBand_.end(), output.begin());
  }
}

}  // namespace ostrel
