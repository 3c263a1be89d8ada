// Produces a mono signal transposed by a ratio with its duration kept, one
// sample in and one out at a fixed latency: pitch-synchronous overlap-add of
// Hann-windowed frames spliced at matching pitch marks, each finished half
// frame resampled to the output hop.
#pragma once

#include <cstdint>
#include <vector>

#include "music_dsp/dsp/interpolating_resampler.h"
#include "music_dsp/dsp/interpolation_modes.h"
#include "music_dsp/dsp/pitch_mark_detector.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class TimeDomainPitchShifter {
 public:
  static constexpr int kOutputBlockSize = 8192;

  // Throws std::invalid_argument for a frame length below 2, a negative
  // half-width or a history too short to hold a frame and its search.
  TimeDomainPitchShifter(float pitchRatio, int frameLength, int halfWidth,
                         InterpolationMode interpolationMode, float historyFactor,
                         ResamplingQuality searchMode);

  // Taken at the start of the next output hop. Limited so that a hop lies
  // within 1 .. 8192 samples; a non-finite ratio is ignored.
  void setPitchRatio(float ratio);
  void setInterpolationMode(InterpolationMode mode);
  void setSearchMode(ResamplingQuality mode) { searchMode = mode; }
  // The history plus the kernel's delay.
  int getLatency() const;
  // A non-finite sample counts as 0.
  float process(float x);
  // Silence and counters back to the start; ratio and modes stay.
  void reset();

  int getOutputHop() const { return outputHop; }
  float getResamplingRatio() const { return resamplingRatio; }
  float getPitchRatio() const { return pitchRatio; }

 private:
  bool markAt(int k) const;
  float score(int o) const;
  int findFrameOffset() const;
  int searchMarked(int s, bool firstOnly) const;
  int searchAll(int s, int negativeStep, int positiveStep, int radius) const;

  const int frameLength;
  const int halfFrame;
  int outputHop;
  int previousOutputHop;
  const int halfWidth;
  const int ringLength;
  std::vector<float> window;
  std::vector<float> ring;
  std::vector<std::uint8_t> markRing;
  std::vector<float> accumulator;
  std::vector<std::uint8_t> accumulatedMarks;
  std::vector<float> frame;
  std::vector<float> tail;
  int writeIndex = 0;
  int markOffsetIndex = 0;
  int outputCounter = 0;
  float resamplingRatio;
  float pitchRatio;
  InterpolationMode interpolationMode;
  ResamplingQuality searchMode;
  bool ratioChanged = false;
  InterpolatingResampler resampler;
  PitchMarkDetector detector;
  std::vector<float> outputBlock;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
