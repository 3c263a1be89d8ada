/*
 * Runs one suppression record per band. Band 0 is analysed by a separate call that must come
 * before processing, while the higher bands are analysed and processed within multiBandNsProcess.
 * A higher band is windowed, transformed, scaled by its estimator's gains, transformed back,
 * windowed again and added into a synthesis buffer, from which one frame is emitted. Buffers and
 * noise state live in the records, so frames must come in order.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/multi_band_ns.h"

#include <algorithm>
#include <cassert>

namespace {

float Clamp16(float x) { return std::min(32767.0f, std::max(-32768.0f, x)); }

// Sends out the first frameLength samples of the overlap-add sum, clamped to the 16-bit range,
// then updates the buffer with an empty input. Any new windowed frame must be added before this
// call.
void EmitSynthesis(NsCore* r, kivocore::span<float> out) {
  for (size_t i = 0; i < r->frameLength; ++i) out[i] = Clamp16(r->synthesisBuffer[i]);
  updateBuffer({}, r->frameLength, kivocore::span<float>(r->synthesisBuffer.data(), r->analysisLength));
}

// A high band: gains from the record's own estimator, no output scaling.
void ProcessHighBand(NsCore* r, kivocore::span<const float> in, kivocore::span<float> out) {
  const size_t length = r->analysisLength;
  const size_t n = r->magnitudeLength;
  const kivocore::span<float> process(r->processBuffer.data(), length);
  const kivocore::span<const float> window(r->window.data(), length);
  std::array<float, kNsMaxAnalysisLength> storage;
  const kivocore::span<float> winData(storage.data(), length);

  updateBuffer(in, r->frameLength, process);
  applyWindow(window, process, winData);
  const float e1 = sumOfSquares(winData);
  // A silent frame skips the transform and the estimator, so the noise state and processedFrames
  // stay as they were. The output still has to be emitted, because the buffer may hold the tails
  // of earlier frames.
  if (e1 == 0.0f || r->frameEnergy == 0.0f) {
    EmitSynthesis(r, out);
    return;
  }

  ++r->processedFrames;
  std::array<float, kNsMaxBins> real, imag, magnitude, power;
  forwardTransform(r, winData, kivocore::span<float>(real.data(), n),
                   kivocore::span<float>(imag.data(), n), kivocore::span<float>(magnitude.data(), n),
                   kivocore::span<float>(power.data(), n));

  // The estimator works on a 256-point spectrum; high bands never run at 8000 Hz.
  assert(n == static_cast<size_t>(HighBandGainEstimator::kBins));
  std::array<float, HighBandGainEstimator::kPackedLength> packed;
  packed[0] = real[0];
  // Bin 1 goes to slots 1 and 2, bin 127 to 253 and 254, and the real part of bin 128 to slot 255.
  // The imaginary parts of the first and last bins have no slot.
  for (size_t k = 1; k + 1 < n; ++k) {
    packed[2 * k - 1] = real[k];
    packed[2 * k] = imag[k];
  }
  packed[packed.size() - 1] = real[n - 1];
  std::array<float, HighBandGainEstimator::kBins> G;
  r->highBandEstimator->computeGains(packed, G);

  for (size_t k = 0; k < n; ++k) {
    // The record keeps the estimator's gain, not the mixed one applied below.
    r->appliedGain[k] = G[k];
    const double g = G[k];
    // 15 percent of the input always passes, so a gain of 0.01 acts as 0.85 * 0.01 + 0.15 =
    // 0.1585, and even a gain of 0 leaves 0.15.
    real[k] = static_cast<float>(0.85 * real[k] * g + 0.15 * real[k]);
    imag[k] = static_cast<float>(0.85 * imag[k] * g + 0.15 * imag[k]);
  }
  inverseTransform(r, kivocore::span<const float>(real.data(), n),
                   kivocore::span<const float>(imag.data(), n), winData);
  applyWindow(window, winData, winData);
  for (size_t i = 0; i < length; ++i) r->synthesisBuffer[i] += winData[i];
  EmitSynthesis(r, out);
}

}  // namespace

MultiBandNs* multiBandNsCreate() { return new MultiBandNs(); }

void multiBandNsInit(MultiBandNs* ns, uint32_t sampleRate) {
  if (ns == nullptr) return;
  nsCoreInit(&ns->bands[1], sampleRate);
  nsCoreInit(&ns->bands[2], sampleRate);
  nsCoreInit(&ns->bands[0], sampleRate);
}

void multiBandNsSetMode(MultiBandNs* ns, int mode) {
  if (ns == nullptr) return;
  nsCoreSetMode(&ns->bands[1], mode);
  nsCoreSetMode(&ns->bands[2], mode);
  nsCoreSetMode(&ns->bands[0], mode);
}

int multiBandNsSetTuning(MultiBandNs* ns, const NsTuning& tuning) {
  if (ns == nullptr) return -1;
  for (NsCore& band : ns->bands) band.tuning = tuning;
  return 0;
}

void multiBandNsAnalyze(MultiBandNs* ns, kivocore::span<const float> band0) {
  nsCoreAnalyze(&ns->bands[0], band0);
}

void multiBandNsProcess(MultiBandNs* ns, kivocore::span<const kivocore::span<const float>> input,
                        kivocore::span<const kivocore::span<float>> output) {
  assert(!input.empty() && input.size() <= kMultiBandNsMaxBands);
  assert(output.size() >= input.size());
  // The cap still holds where asserts are compiled out, so the loop cannot run past the three
  // records.
  const size_t numBands = std::min(input.size(), kMultiBandNsMaxBands);
  nsCoreProcess(&ns->bands[0], input.first(numBands), output);
  for (size_t i = 1; i < numBands; ++i) {
    // The energy analysis has to read the input first, since ProcessHighBand overwrites it when
    // input and output share memory.
    nsCoreAnalyzeEnergy(&ns->bands[i], input[i]);
    ProcessHighBand(&ns->bands[i], input[i], output[i]);
  }
}

void multiBandNsFree(MultiBandNs* ns) {
  // Null is accepted, and each record is released before the object that holds them is deleted.
  if (ns == nullptr) return;
  nsCoreRelease(&ns->bands[1]);
  nsCoreRelease(&ns->bands[2]);
  nsCoreRelease(&ns->bands[0]);
  delete ns;
}

float multiBandNsGetSpeechPrior(const MultiBandNs* ns) {
  if (ns == nullptr || ns->bands[0].initFlag != 1) return -1.0f;
  return ns->bands[0].speechPrior;
}

kivocore::span<const float> multiBandNsGetNoiseSpectrum(const MultiBandNs* ns) {
  if (ns == nullptr || ns->bands[0].initFlag != 1) return {};
  return kivocore::span<const float>(ns->bands[0].noiseSpectrum.data(), ns->bands[0].magnitudeLength);
}

size_t multiBandNsGetBinCount(const MultiBandNs* ns) {
  // Without an initialised band 0 the answer is the largest bin count, not zero, unlike the empty
  // span given for the noise spectrum.
  if (ns == nullptr || ns->bands[0].initFlag != 1) return kNsMaxBins;
  return ns->bands[0].magnitudeLength;
}
