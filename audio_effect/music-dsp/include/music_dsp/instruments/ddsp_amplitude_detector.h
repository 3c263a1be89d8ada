// Produces the level of the DDSP effect's input: a one-pole envelope of the
// rectified signal, as a linear amplitude per sample.
#pragma once

#include "common_util/span.h"
#include "music_dsp/dsp/envelope_follower.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class IDDSPAmplitudeDetector {
 public:
  IDDSPAmplitudeDetector() = default;
  virtual ~IDDSPAmplitudeDetector() = default;
  IDDSPAmplitudeDetector(const IDDSPAmplitudeDetector&) = delete;
  IDDSPAmplitudeDetector& operator=(const IDDSPAmplitudeDetector&) = delete;

  virtual void prepare(double sampleRate) = 0;
  virtual void setEnvelopeTimeConstant(float ms) = 0;
  // Writes min(input, output) levels; answers how many.
  virtual int process(kivocore::span<const float> input, kivocore::span<float> output) = 0;
  virtual void reset() = 0;
};

class DDSPAmplitudeDetector final : public IDDSPAmplitudeDetector {
 public:
  DDSPAmplitudeDetector() = default;

  void prepare(double sampleRate) override;
  // A time constant that is negative or not a number follows at once.
  void setEnvelopeTimeConstant(float ms) override;
  // Rises and falls with the same time constant. A sample that is not
  // finite, or beyond 96 dB above full scale, counts as silence.
  int process(kivocore::span<const float> input, kivocore::span<float> output) override;
  void reset() override { follower.reset(0.0f); }

 private:
  void updateCoefficient();

  DSP::EnvelopeFollower follower;
  double sampleRate = 0.0;
  float timeConstantMs = 0.0f;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
