#include "music_dsp/dsp/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr std::size_t kLines = static_cast<std::size_t>(kReverbLines);

bool isModulated(std::size_t line) { return line % 3 == 0; }

// What enters a loop: a non-finite sample would circulate for good, and a
// dying tail would otherwise settle into the smallest denormals, which keep
// every later sample of silence on the processor's slow path.
float settleLoopSample(float v) {
  const float a = std::fabs(v);
  return a >= 1e-30f && a <= std::numeric_limits<float>::max() ? v : 0.0f;
}

// The table's lengths are the room at this rate; other rates scale them so
// that the lines keep their durations.
constexpr double kNominalRate = 44100.0;
// Beyond this rate the lines keep their durations at it, which bounds the
// memory a host's rate can claim.
constexpr double kHighestScaledRate = 768000.0;

bool isPrime(int n) {
  if (n < 2) return false;
  for (int d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

}  // namespace

std::vector<int> Reverb::scaledLineLengths(const std::vector<int>& nominal, double fs) {
  const double scale = std::min(fs, kHighestScaledRate) / kNominalRate;
  std::vector<int> lengths;
  lengths.reserve(nominal.size());
  int previous = 1;
  for (int length : nominal) {
    // Prime lengths, rising as in the table, keep the lines' echoes from
    // coinciding; at the nominal rate the table's own primes come back.
    int n = std::max(static_cast<int>(std::lround(length * scale)), previous + 1);
    while (!isPrime(n)) ++n;
    lengths.push_back(n);
    previous = n;
  }
  return lengths;
}

namespace {

}  // namespace

Reverb::Reverb()
    : settings(defaultReverbNetworkSettings),
      lineLengths(settings.delayLengths),
      feedbackFilters(kLines),
      lastOutputs(kLines, 0.0f),
      newOutputs(kLines, 0.0f),
      modulatedLines(kLines, ModulatedDelayLine(1024)) {
  for (std::size_t i = 0; i < kLines; ++i) {
    for (std::size_t j = 0; j < kLines; ++j) {
      feedbackColumns[j * kLines + i] = settings.feedbackMatrix[i][j];
    }
  }
  delayLines.reserve(kLines);
  for (std::size_t i = 0; i < kLines; ++i) delayLines.emplace_back(settings.delayLengths[i] - 1);
  for (auto& line : modulatedLines) {
    line.setDelayMs(0.0f);
    line.setDepthMs(0.0f);
    line.setRateHz(0.0f);
  }
  setSampleRate(1.0);
}

void Reverb::setSampleRate(double fs) {
  if (!(fs > 0.0) || !std::isfinite(fs)) return;
  sampleRate = fs;
  // Lines fixed in samples would make the room, and with it the number of
  // passes within a decay, follow the rate: the tail's energy, and so the
  // wet level, would grow with every doubling of the rate.
  lineLengths = scaledLineLengths(settings.delayLengths, fs);
  for (std::size_t i = 0; i < kLines; ++i) {
    delayLines[i].setLength(lineLengths[i] - 1);
    delayLines[i].clear();
  }
  std::fill(lastOutputs.begin(), lastOutputs.end(), 0.0f);
  std::fill(newOutputs.begin(), newOutputs.end(), 0.0f);
  // The widest sweep, twice the 10 ms centre, must fit at every rate; the
  // storage never shrinks below its size at the nominal rate.
  const auto sweep = static_cast<std::int32_t>(std::ceil(0.020 * std::min(fs, kHighestScaledRate)));
  const std::int32_t capacity = std::max<std::int32_t>(1024, sweep + 2);
  for (auto& line : modulatedLines) {
    line.setCapacity(capacity);
    line.setSampleRate(fs);
  }
  for (auto& loss : feedbackFilters) loss.filter.setSampleRate(fs);
  for (auto* filter : {&lowPassLeft, &lowPassRight, &highPassLeft, &highPassRight}) {
    filter->setSampleRate(fs);
  }
  applyWetCutoffs();
  updateLoss();
}

void Reverb::setDecayTime(float seconds) {
  if (seconds == decayTime) return;
  // A decay that is not a positive time would make the loops grow.
  if (!(seconds > 0.0f) || !std::isfinite(seconds)) return;
  decayTime = seconds;
  updateLoss();
}

void Reverb::setDamping(float damping) {
  const float cutoff = 12000.0f * std::exp2(-4.0f * damping);
  if (cutoff == dampingCutoffHz || !std::isfinite(cutoff)) return;
  dampingCutoffHz = cutoff;
  updateLoss();
}

void Reverb::setModulationDepth(float depth) {
  const float ms = std::clamp(2.0f * depth, 0.0f, 10.0f);
  if (ms == modulationDepthMs || !std::isfinite(ms)) return;
  modulationDepthMs = ms;
  for (int i : kModulatedLines) {
    auto& line = modulatedLines[static_cast<std::size_t>(i)];
    line.setDelayMs(ms);
    line.setDepthMs(ms);
  }
}

void Reverb::setModulationRate(float hz) {
  if (hz == modulationRateHz || !std::isfinite(hz)) return;
  modulationRateHz = hz;
  for (int i : kModulatedLines) modulatedLines[static_cast<std::size_t>(i)].setRateHz(hz);
}

float Reverb::limitCutoff(float hz) const {
  // Above the Nyquist frequency the prewarped corner turns negative and the
  // filter unstable.
  const float nyquistLimit = static_cast<float>(0.49 * sampleRate);
  return std::min(std::clamp(hz, 20.0f, 20000.0f), nyquistLimit);
}

void Reverb::applyWetCutoffs() {
  const float low = limitCutoff(lowPassHz);
  const float high = limitCutoff(highPassHz);
  lowPassLeft.setCutoffFrequency(low);
  lowPassRight.setCutoffFrequency(low);
  highPassLeft.setCutoffFrequency(high);
  highPassRight.setCutoffFrequency(high);
}

void Reverb::setLowPassFrequency(float hz) {
  if (hz == lowPassHz || !std::isfinite(hz)) return;
  lowPassHz = hz;
  applyWetCutoffs();
}

void Reverb::setHighPassFrequency(float hz) {
  if (hz == highPassHz || !std::isfinite(hz)) return;
  highPassHz = hz;
  applyWetCutoffs();
}

void Reverb::setLowPassResonance(float q) {
  if (!(q > 0.0f) || !std::isfinite(q)) return;
  lowPassLeft.setResonance(1.0f / (2.0f * q));
  lowPassRight.setResonance(1.0f / (2.0f * q));
}

void Reverb::setHighPassResonance(float q) {
  if (!(q > 0.0f) || !std::isfinite(q)) return;
  highPassLeft.setResonance(1.0f / (2.0f * q));
  highPassRight.setResonance(1.0f / (2.0f * q));
}

void Reverb::updateLoss() {
  // The shelves' corner cannot follow a damping setting above the Nyquist
  // frequency of a low rate.
  const float cutoff = std::min(dampingCutoffHz, static_cast<float>(0.49 * sampleRate));
  for (std::size_t i = 0; i < kLines; ++i) {
    auto& loss = feedbackFilters[i];
    loss.filter.setCutoff(cutoff);
    // Decibels lost per pass through the loop for a 60 dB decay in the time.
    const double passSeconds = lineLengths[i] / sampleRate;
    const double dbLow = -60.0 / (decayTime / passSeconds);
    const double dbHigh = -60.0 / (highFrequencyDecayTime / passSeconds);
    loss.filter.setGain(static_cast<float>(std::pow(10.0, (dbHigh - dbLow) / 20.0)));
    loss.gain = static_cast<float>(std::pow(10.0, dbLow / 20.0));
  }
}

void Reverb::reset() {
  for (auto& line : delayLines) line.clear();
  std::fill(lastOutputs.begin(), lastOutputs.end(), 0.0f);
  std::fill(newOutputs.begin(), newOutputs.end(), 0.0f);
  for (auto& line : modulatedLines) line.clear();
  for (auto* filter : {&lowPassLeft, &lowPassRight, &highPassLeft, &highPassRight}) filter->reset();
  for (auto& loss : feedbackFilters) loss.filter.reset();
}

std::pair<float, float> Reverb::process(float left, float right) {
  float outL = 0.0f;
  float outR = 0.0f;
  std::array<float, kLines> sums{};
  for (std::size_t j = 0; j < kLines; ++j) {
    const float output = lastOutputs[j];
    const float* column = &feedbackColumns[j * kLines];
    for (std::size_t i = 0; i < kLines; ++i) sums[i] += column[i] * output;
  }
  for (std::size_t i = 0; i < kLines; ++i) {
    float v = sums[i];
    // The wet taps come before the input joins the loop.
    outL += settings.outputGainsLeft[i] * v;
    outR += settings.outputGainsRight[i] * v;
    v += settings.inputGainsLeft[i] * left + settings.inputGainsRight[i] * right;
    v = settleLoopSample(feedbackFilters[i].processSample(v));
    if (isModulated(i)) {
      const float y = modulatedLines[i].read(v, 0.0f);
      modulatedLines[i].write(v);
      v = y;
    }
    newOutputs[i] = delayLines[i].processSample(v);
  }
  lastOutputs.swap(newOutputs);

  if (!lowPassBypass) {
    outL = lowPassLeft.processSample(outL);
    outR = lowPassRight.processSample(outR);
  }
  if (!highPassBypass) {
    outL = highPassLeft.processSample(outL);
    outR = highPassRight.processSample(outR);
  }

  const float mid = 0.5f * (outL + outR);
  const float side = 0.5f * (outL - outR);
  const float m = std::clamp(2.0f - stereoWidth, 0.0f, 1.0f);
  const float s = std::clamp(stereoWidth, 0.0f, 1.0f);
  outL = mid * m + side * s;
  outR = mid * m - side * s;

  const float dry = 1.0f - wetMix;
  const float wet = wetGain * wetMix;
  return {left * dry + outL * wet, right * dry + outR * wet};
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
