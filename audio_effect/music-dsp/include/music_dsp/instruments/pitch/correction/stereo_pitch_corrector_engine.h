// Transposes one windowed stereo analysis frame by a ratio, keeping each
// channel's spectral envelope in place, with one phase vocoder over both
// channels so that the stereo image survives the transposition.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "music_dsp/dsp/fft.h"
#include "music_dsp/dsp/stereo_sample.h"
#include "music_dsp/instruments/pitch/correction/phase_vocoder_stereo.h"
#include "music_dsp/instruments/pitch/correction/pitch_corrector_engine.h"
#include "music_dsp/instruments/pitch/correction/spectral_pitch_shifter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

class StereoPitchCorrectorEngine {
 public:
  // Formant preservation is always on. Throws std::invalid_argument as
  // PitchCorrectorEngine does.
  StereoPitchCorrectorEngine(int frameSize, int hop);
  StereoPitchCorrectorEngine(const StereoPitchCorrectorEngine&) = delete;
  StereoPitchCorrectorEngine& operator=(const StereoPitchCorrectorEngine&) = delete;

  void setRatio(float r) { ratio = acceptedCorrectionRatio(r, ratio); }
  void setFormantRatio(float f) { formantRatio = acceptedCorrectionRatio(f, formantRatio); }
  float getRatio() const { return ratio; }
  // As PitchCorrectorEngine::setFundamental, one fundamental for both.
  void setFundamental(float cyclesPerSample);

  // As PitchCorrectorEngine::processFrame, on frameSize pairs.
  void processFrame(const DSP::StereoSample* in, DSP::StereoSample* out, int n);
  void reset();

  int frameSize() const { return n; }
  int hop() const { return h; }
  void seedRandomPhases(uint32_t seed) { driver.seedRandomPhases(seed); }

 private:
  void shiftChannel(const std::vector<std::complex<float>>& from,
                    std::vector<std::complex<float>>& to);

  const int32_t n;
  const int32_t h;
  const int32_t numBins;
  float ratio = 1.0f;
  std::vector<float> left;
  std::vector<float> right;
  std::vector<std::complex<float>> xl;
  std::vector<std::complex<float>> xr;
  std::vector<std::complex<float>> yl;
  std::vector<std::complex<float>> yr;
  DSP::FFT<float> fft;
  // 2 * bins entries each, the left channel first.
  std::vector<float> magnitudes;
  std::vector<float> phases;
  std::vector<float> outputPhases;
  StereoPhaseVocoderDriver driver;
  SpectralPitchShifter secondStage;
  SpectralPitchShifter firstStage;
  std::vector<std::complex<float>> intermediate;
  float formantRatio = 1.0f;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
