// Produces a stereo algorithmic reverb: a twelve-line feedback delay network
// mixed through an orthogonal matrix, with a loss shelf in every loop that
// sets the decay time below the damping corner (0.5 s above it), slow delay
// modulation on four lines, and a wet path with optional low- and high-pass
// filters, stereo width, wet gain and dry/wet mix.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/dsp/constant_tables.h"
#include "music_dsp/dsp/first_order_filter.h"
#include "music_dsp/dsp/modulated_delay_line.h"
#include "music_dsp/dsp/state_variable_filter.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class Reverb {
 public:
  // The frequency-dependent loss of one loop: a broadband gain times a
  // first-order high shelf.
  struct FeedbackFilter {
    FirstOrderFilter filter{FilterType::HighShelf};
    float gain = 1.0f;

    float processSample(float x) { return gain * filter.processSample(x); }
  };

  // The lines that carry the slow delay modulation.
  static constexpr int kModulatedLines[] = {0, 3, 6, 9};

  Reverb();

  // Scales the lines from their lengths at 44.1 kHz, so the room keeps its
  // size and the wet level its loudness at every rate. Allocates when the
  // lines grow and silences them: call from prepare.
  void setSampleRate(double fs);
  // Seconds for a 60 dB decay below the damping corner.
  void setDecayTime(float seconds);
  // 0 puts the loss shelves' corner at 12 kHz, 0.5 at 3 kHz, 1 at 750 Hz.
  void setDamping(float damping);
  // Each modulated line sweeps between 0 and 2 * clamp(2 * depth, 0, 10) ms.
  void setModulationDepth(float depth);
  void setModulationRate(float hz);
  void setWetGain(float linear) { wetGain = linear; }
  // 0 mono, 1 unchanged, 2 side only.
  void setStereoWidth(float width) { stereoWidth = width; }
  void setWetMix(float mix) { wetMix = mix; }
  void setLowPassBypass(bool bypass) { lowPassBypass = bypass; }
  void setHighPassBypass(bool bypass) { highPassBypass = bypass; }
  // Clamped to [20, 20000] Hz and below the Nyquist frequency.
  void setLowPassFrequency(float hz);
  void setHighPassFrequency(float hz);
  void setLowPassResonance(float q);
  void setHighPassResonance(float q);

  // Silence in every line and filter; the settings stay.
  void reset();

  // One stereo sample: dry * (1 - mix) + wet * gain * mix per channel.
  std::pair<float, float> process(float left, float right);

  double getSampleRate() const { return sampleRate; }
  float getDecayTime() const { return decayTime; }
  float getDampingCutoffHz() const { return dampingCutoffHz; }
  float getModulationDepthMs() const { return modulationDepthMs; }
  float getModulationRateHz() const { return modulationRateHz; }
  float getWetGain() const { return wetGain; }
  float getStereoWidth() const { return stereoWidth; }
  float getWetMix() const { return wetMix; }
  // Samples one pass through the line takes at the current rate.
  int getLineLength(int line) const { return lineLengths[static_cast<std::size_t>(line)]; }
  // The table's lengths (at 44.1 kHz) scaled to fs, each the next prime up.
  static std::vector<int> scaledLineLengths(const std::vector<int>& nominal, double fs);
  const FeedbackFilter& getFeedbackFilter(int line) const {
    return feedbackFilters[static_cast<std::size_t>(line)];
  }
  const ModulatedDelayLine& getModulatedLine(int line) const {
    return modulatedLines[static_cast<std::size_t>(line)];
  }
  const StateVariableFilter& getLowPassFilter() const { return lowPassLeft; }
  const StateVariableFilter& getHighPassFilter() const { return highPassLeft; }

 private:
  void updateLoss();
  float limitCutoff(float hz) const;
  void applyWetCutoffs();

  ReverbNetworkSettings settings;
  // The matrix by columns: column j holds the weights of line j's output in
  // every line, so one pass over the outputs fills all twelve sums at once,
  // each still summed in the order of j.
  std::array<float, kReverbLines * kReverbLines> feedbackColumns{};
  double sampleRate = 1.0;
  std::vector<int> lineLengths;
  std::vector<FeedbackFilter> feedbackFilters;
  float decayTime = 3.0f;
  const float highFrequencyDecayTime = 0.5f;
  float dampingCutoffHz = 3000.0f;
  float modulationDepthMs = -1.0f;
  float modulationRateHz = 0.01f;
  float wetGain = 1.0f;
  float stereoWidth = 1.0f;
  float wetMix = 0.5f;
  bool lowPassBypass = true;
  bool highPassBypass = true;
  // The corners as set, kept so that a new rate can limit them afresh.
  float lowPassHz = 20000.0f;
  float highPassHz = 20.0f;
  StateVariableFilter lowPassLeft{FilterType::LowPass, false};
  StateVariableFilter lowPassRight{FilterType::LowPass, false};
  StateVariableFilter highPassLeft{FilterType::HighPass, false};
  StateVariableFilter highPassRight{FilterType::HighPass, false};
  std::vector<AudioDelayLine> delayLines;
  std::vector<float> lastOutputs;
  std::vector<float> newOutputs;
  std::vector<ModulatedDelayLine> modulatedLines;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
