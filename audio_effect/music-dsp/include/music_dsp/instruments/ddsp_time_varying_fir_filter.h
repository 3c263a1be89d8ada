// Filters one frame at a time through a linear-phase FIR whose magnitude
// response is that frame's magnitudes: N bins from 0 Hz to half the rate,
// turned into a Hann-windowed impulse response of 2N - 2 taps centred on tap
// N - 1, applied by FFT convolution with overlap-add between frames.
#pragma once

#include <complex>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/dsp/fft.h"
#include "music_dsp/dsp/fft_convolver.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class IDDSPTimeVaryingFIRFilter {
 public:
  IDDSPTimeVaryingFIRFilter() = default;
  virtual ~IDDSPTimeVaryingFIRFilter() = default;
  IDDSPTimeVaryingFIRFilter(const IDDSPTimeVaryingFIRFilter&) = delete;
  IDDSPTimeVaryingFIRFilter& operator=(const IDDSPTimeVaryingFIRFilter&) = delete;

  virtual void prepare(int frameSize, int numMagnitudes) = 0;
  // Filters the frame in place with these magnitudes; answers the frame size.
  virtual int process(kivocore::span<float> samples, kivocore::span<const float> magnitudes) = 0;
  virtual int getLatencySamples() = 0;
  virtual void reset() = 0;
};

class DDSPTimeVaryingFIRFilter final : public IDDSPTimeVaryingFIRFilter {
 public:
  static constexpr int kMaxFrameSize = 4096;
  static constexpr int kMaxMagnitudes = 4097;

  DDSPTimeVaryingFIRFilter() = default;

  // Allocates the transforms and buffers, and resets. Throws
  // std::invalid_argument for a frame outside 1 .. kMaxFrameSize or a
  // magnitude count outside 2 .. kMaxMagnitudes.
  void prepare(int frameSize, int numMagnitudes) override;
  // Takes prepared-frame-size samples (a shorter view is filtered as if
  // padded with silence, a longer one only in its first frame) and N
  // magnitudes; a magnitude that is not finite counts as 0, a missing one
  // too. Allocates nothing.
  int process(kivocore::span<float> samples, kivocore::span<const float> magnitudes) override;
  // N - 1: the impulse response is centred there.
  int getLatencySamples() override { return latency; }
  // Drops the tail of earlier frames.
  void reset() override;

  int getImpulseResponseLength() const { return impulseLength; }
  int getFFTSize() const { return fftSize; }
  // The response the last frame was filtered with (FFT-size values, those
  // past the impulse response length 0).
  kivocore::span<const float> getImpulseResponse() const { return impulseResponse; }

 private:
  int numMagnitudes = 0;
  int frameSize = 0;
  int impulseLength = 0;
  int fftSize = 0;
  int latency = 0;
  std::vector<float> ring;
  int ringPosition = 0;
  DSP::FFTConvolver<float> convolver;
  DSP::FFT<float> impulseFFT;
  std::vector<std::complex<float>> spectrum;
  std::vector<float> window;
  std::vector<float> impulseResponse;
  std::vector<float> inputBuffer;
  std::vector<float> convolutionOutput;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
