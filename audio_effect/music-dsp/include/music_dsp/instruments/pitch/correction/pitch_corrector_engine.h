// Transposes one windowed analysis frame by a ratio, keeping the frame's
// spectral envelope (its formants) in place when asked, with phases carried
// from frame to frame by a phase vocoder; frames come every hop samples from
// an overlap-add framer.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "music_dsp/dsp/fft.h"
#include "music_dsp/instruments/pitch/correction/phase_vocoder.h"
#include "music_dsp/instruments/pitch/correction/spectral_pitch_shifter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

// Ratios the correctors accept: four octaves either way. Values outside are
// clamped; a value that is not a positive finite number is ignored.
constexpr float kMinCorrectionRatio = 0.0625f;
constexpr float kMaxCorrectionRatio = 16.0f;
// The written value when it is acceptable, else `previous`.
float acceptedCorrectionRatio(float value, float previous);
// The formant envelope's peak hold for a voice whose fundamental is
// `fundamental` cycles a sample, in a frame of frameSize samples: three
// quarters of the harmonic spacing in bins, at most kEnvelopeHalfWidth (the
// hold of voices above about 320 Hz at 44.1 kHz); previous when fundamental
// is not a positive finite number.
int holdHalfWidthFor(float fundamental, int frameSize, int previous);
// Whether every sample is finite and within the library's sample bound; a
// frame that is not enters the correctors as silence.
bool withinSampleBound(const float* samples, int count);

class PitchCorrectorEngine {
 public:
  static constexpr float kTolerance = 1e-5f;
  static constexpr int kEnvelopeHalfWidth = 11;

  // Throws std::invalid_argument unless 1 <= hop and 22 <= frameSize (the
  // envelope kernel must fit the bins).
  PitchCorrectorEngine(int frameSize, int hop, bool formantPreservation);
  PitchCorrectorEngine(const PitchCorrectorEngine&) = delete;
  PitchCorrectorEngine& operator=(const PitchCorrectorEngine&) = delete;

  // Take effect with the next frame.
  void setRatio(float r) { ratio = acceptedCorrectionRatio(r, ratio); }
  void setFormantRatio(float f) { formantRatio = acceptedCorrectionRatio(f, formantRatio); }
  float getRatio() const { return ratio; }
  // The fundamental of the voice in the frames to come, in cycles a sample;
  // it sets how far the formant envelope reaches for the harmonics' peaks.
  // A value that is not a positive finite number keeps the previous one;
  // until the first, and after reset, the hold is kEnvelopeHalfWidth bins.
  void setFundamental(float cyclesPerSample);

  // One frame of frameSize samples from `in` into `out`. n is the length of
  // both; a length other than frameSize silences the n output samples. A
  // frame holding a sample that is not finite or beyond the sample bound is
  // taken as silence, and bins whose shifted spectrum is not finite come out
  // silent, so the phase history stays finite.
  void processFrame(const float* in, float* out, int n);
  void reset();

  int frameSize() const { return n; }
  int hop() const { return h; }
  void seedRandomPhases(uint32_t seed) { driver.seedRandomPhases(seed); }

 private:
  std::vector<std::complex<float>> x;
  std::vector<std::complex<float>> y;
  std::vector<std::complex<float>> z;
  std::vector<float> phases;
  std::vector<float> magnitudes;
  std::vector<float> outputPhases;
  DSP::FFT<float> fft;
  float ratio = 1.0f;
  const int32_t n;
  const int32_t h;
  PhaseVocoderDriver driver;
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
