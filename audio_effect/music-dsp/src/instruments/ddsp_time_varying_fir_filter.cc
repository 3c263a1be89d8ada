/*
 * Filters audio frame by frame with a response that is redesigned for each frame from a list of
 * magnitudes. process turns the magnitudes into a windowed, symmetric impulse response, convolves
 * the frame with it by FFT and adds the result into a ring buffer. The part of a convolution that
 * outlasts its frame waits in the ring and is summed with later frames, which carries the sound
 * across a change of filter. prepare sets the sizes and must come first; reset drops the waiting
 * tails.
 */
#include "music_dsp/instruments/ddsp_time_varying_fir_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "music_dsp/dsp/pan_law.h"
#include "music_dsp/dsp/window_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
void DDSPTimeVaryingFIRFilter::prepare(int frameSize_, int numMagnitudes_) {
  if (frameSize_ < 1 || frameSize_ > kMaxFrameSize) {
    throw std::invalid_argument("DDSPTimeVaryingFIRFilter needs a frame of 1 to " +
                                std::to_string(kMaxFrameSize) + " samples, not " +
                                std::to_string(frameSize_));
  }
  // Two bins are the fewest that make an impulse response (of 2 taps).
  if (numMagnitudes_ < 2 || numMagnitudes_ > kMaxMagnitudes) {
    throw std::invalid_argument("DDSPTimeVaryingFIRFilter needs 2 to " +
                                std::to_string(kMaxMagnitudes) + " magnitudes, not " +
                                std::to_string(numMagnitudes_));
  }
  numMagnitudes = numMagnitudes_;
  frameSize = frameSize_;
  // N magnitudes are bins 0 to N - 1 of a real transform of 2N - 2 points. With 65 magnitudes and
  // a frame of 480, the response has 128 taps, the linear convolution 607 samples, the FFT 1024
  // points, and the latency is 64.
  impulseLength = 2 * numMagnitudes - 2;
  // Long enough that the circular convolution of a frame with the response
  // is their linear one.
  fftSize = static_cast<int>(
      DSP::nextPowerOfTwo(static_cast<std::uint32_t>(frameSize + impulseLength - 1)));
  latency = numMagnitudes - 1;

  impulseFFT.init(impulseLength);
  convolver.init(fftSize);
  const auto f = static_cast<std::size_t>(fftSize);
  ring.assign(f, 0.0f);
  spectrum.assign(static_cast<std::size_t>(impulseLength), {0.0f, 0.0f});
  window = DSP::hannWindow(impulseLength);
  impulseResponse.assign(f, 0.0f);
  inputBuffer.assign(f, 0.0f);
  convolutionOutput.assign(f, 0.0f);
  reset();
}

int DDSPTimeVaryingFIRFilter::process(kivocore::span<float> samples,
                                      kivocore::span<const float> magnitudes) {
  if (fftSize == 0) return 0;  // not prepared
  const auto frame = static_cast<std::size_t>(frameSize);
  // A short input is padded with zeros, yet the ring still advances by a full frame.
  const std::size_t given = std::min(samples.size(), frame);
  std::fill(inputBuffer.begin(), inputBuffer.end(), 0.0f);
  std::copy_n(samples.data(), given, inputBuffer.begin());

  // Zero phase: real bins, so the response is symmetric about tap 0.
  const auto n = static_cast<std::size_t>(numMagnitudes);
  for (std::size_t i = 0; i < n; ++i) {
    // Missing or non-finite magnitudes count as 0: a single NaN would spread through the transform
    // into the ring and from there into later frames.
    const float m = i < magnitudes.size() ? magnitudes[i] : 0.0f;
    spectrum[i] = {std::isfinite(m) ? m : 0.0f, 0.0f};
  }
  impulseFFT.inverseReal(spectrum.data(), impulseResponse.data());
  // Swapping the halves makes it causal, centred on tap N - 1.
  const auto half = static_cast<std::ptrdiff_t>(numMagnitudes - 1);
  // For N = 3 the taps 0 1 2 3 become 2 3 0 1, which puts tap 0 at index 2.
  std::swap_ranges(impulseResponse.begin(), impulseResponse.begin() + half,
                   impulseResponse.begin() + half);
  for (std::size_t i = 0; i < window.size(); ++i) impulseResponse[i] *= window[i];

  convolver.convolveReal(inputBuffer.data(), impulseResponse.data(), convolutionOutput.data());

  const auto size = static_cast<std::size_t>(fftSize);
  std::size_t position = static_cast<std::size_t>(ringPosition);
  // The ring holds exactly fftSize samples, so this pass ends where it began and the read below
  // starts at the first sample of this frame.
  for (std::size_t k = 0; k < size; ++k) {
    ring[position] += convolutionOutput[k];
    position = position + 1 < size ? position + 1 : 0;
  }
  for (std::size_t i = 0; i < frame; ++i) {
    const float y = ring[position];
    // A slot is cleared once read, since a later frame adds to it when the ring comes round.
    ring[position] = 0.0f;
    position = position + 1 < size ? position + 1 : 0;
    if (i < given) samples[i] = y;
  }
  ringPosition = static_cast<int>(position);
  return frameSize;
}

void DDSPTimeVaryingFIRFilter::reset() {
  std::fill(ring.begin(), ring.end(), 0.0f);
  ringPosition = 0;
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
