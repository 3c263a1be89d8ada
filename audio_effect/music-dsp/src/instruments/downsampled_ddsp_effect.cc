/*
 * Runs an effect at its own fixed sample rate inside a host that may run at another. process cuts
 * the host block into steps of at most maxStep samples; processStep low-pass filters a step if
 * needed, resamples it to the internal rate, runs the inner effect and resamples the result back.
 * The upsampler sets the pace: it is asked first how many inputs it needs, and the earlier stages
 * are run for that many. prepare sizes the buffers and sets maxStep, and until it has succeeded
 * process writes silence.
 */
#include "music_dsp/instruments/downsampled_ddsp_effect.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/dsp/filter_type.h"
#include "music_dsp/dsp/interpolation_modes.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

// The negated test also refuses NaN, for which a plain rate <= 0 would be false.
double checkedInternalRate(float rate) {
  if (!(rate > 0.0f) || !std::isfinite(rate)) {
    throw std::invalid_argument(
        "DownsampledDDSPEffect needs a positive internal sample rate, not " + std::to_string(rate));
  }
  return static_cast<double>(rate);
}

std::unique_ptr<DSP::InterpolatingResampler> makeResampler() {
  return std::make_unique<DSP::InterpolatingResampler>(
      1.0, static_cast<int>(InterpolationMode::Lagrange4));
}

}  // namespace

DownsampledDDSPEffect::DownsampledDDSPEffect(std::unique_ptr<IDDSPEffect> inner_,
                                             float internalSampleRate_)
    : inner(std::move(inner_)),
      internalSampleRate(checkedInternalRate(internalSampleRate_)),
      antiAliasFilter(std::make_unique<DSP::StateVariableFilter>(DSP::FilterType::LowPass, true)),
      downsampler(makeResampler()),
      upsampler(makeResampler()) {
  if (!inner) throw std::invalid_argument("DownsampledDDSPEffect needs an effect to run");
  antiAliasFilter->setCutoffFrequency(static_cast<float>(0.5 * internalSampleRate));
}

void DownsampledDDSPEffect::prepare(double sampleRate, int maxBlockSize) {
  // Zero first and the real value last: a prepare that throws leaves process writing silence
  // instead of using half-set buffers.
  maxStep = 0;
  if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) {
    throw std::invalid_argument("DownsampledDDSPEffect cannot run at a sample rate of " +
                                std::to_string(sampleRate) + " Hz");
  }
  hostSampleRate = sampleRate;
  antiAliasFilter->setSampleRate(hostSampleRate);
  // A cutoff at or above the host's half rate has no stable filter, and
  // going up in rate there is nothing to keep out.
  filterInUse = internalSampleRate < hostSampleRate;
  const double down = internalSampleRate / hostSampleRate;
  const double up = hostSampleRate / internalSampleRate;
  downsampler->setRatio(down);
  upsampler->setRatio(up);
  // A host at 48000 Hz and an internal rate of 16000 Hz give down = 1/3 and up = 3, hence 1 + 6 +
  // 1 = 8 samples.
  resamplingLatency =
      static_cast<int>(std::ceil(2.0 * down)) + static_cast<int>(std::ceil(2.0 * up)) + 1;

  const int block = std::max(maxBlockSize, 1);
  // When down is above 1, a step needs more internal samples than host samples. It is shortened so
  // that they, with the 2 extra, stay within kMaxResampledSamples, but never below one sample.
  const int stepLimit =
      std::max(1, static_cast<int>((kMaxResampledSamples - 2) / std::max(1.0, down)));
  const int step = std::min(block, stepLimit);
  // An upsampler producing n samples asks for at most n * down + 2 inputs.
  const auto internalBlock = static_cast<std::size_t>(step * down + 2.0);
  // A step of 512 host samples at down = 1/3 prepares the inner effect for blocks of 172.
  inner->prepare(internalSampleRate, static_cast<int>(internalBlock));
  filteredInput.assign(static_cast<std::size_t>(step), 0.0f);
  innerInput.assign(internalBlock, 0.0f);
  innerOutput.assign(internalBlock, 0.0f);
  maxStep = step;
}

void DownsampledDDSPEffect::reset() {
  inner->reset();
  antiAliasFilter->reset();
  downsampler->reset();
  upsampler->reset();
}

int DownsampledDDSPEffect::getLatencySamples() {
  return inner->getLatencySamples() + resamplingLatency;
}

void DownsampledDDSPEffect::process(const float* input, int numSamples, float* output) {
  if (numSamples <= 0) return;
  if (maxStep == 0) {
    std::fill(output, output + numSamples, 0.0f);
    return;
  }
  // With maxStep = 512, a call for 1200 samples runs as 512, 512 and 176.
  for (int done = 0; done < numSamples;) {
    const int n = std::min(maxStep, numSamples - done);
    processStep(input + done, n, output + done);
    done += n;
  }
}

void DownsampledDDSPEffect::processStep(const float* input, int n, float* output) {
  const int room = static_cast<int>(innerInput.size());
  // The clamp keeps m within innerInput and innerOutput, which prepare gives the same size.
  const int m = std::clamp(upsampler->requiredInputCount(n), 0, room);
  for (int i = 0; i < n; ++i) {
    filteredInput[static_cast<std::size_t>(i)] =
        filterInUse ? antiAliasFilter->processSample(input[i]) : input[i];
  }
  downsampler->process(filteredInput.data(), n, innerInput.data(), m);
  inner->process(innerInput.data(), m, innerOutput.data());
  upsampler->process(innerOutput.data(), m, output, n);
}

std::string DownsampledDDSPEffect::getState() {
  // The inner effect's own state stays at the top level, and the two keys of the wrapper are added
  // beside it.
  nlohmann::json state = parseJsonText(inner->getState());
  state["use_resampled_ddsp_effect"] = true;
  state["resampled_internal_sample_rate"] = internalSampleRate;
  return dumpJson(state);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
