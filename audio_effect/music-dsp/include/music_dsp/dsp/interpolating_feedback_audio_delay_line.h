// Produces its input delayed by a fractional number of samples, linearly
// interpolated, with optional feedback: one channel of a tap or a modulated
// delay.
#pragma once

#include <cstdint>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class InterpolatingFeedbackAudioDelayLine {
 public:
  static constexpr std::int32_t kDefaultCapacity = 220500;

  // Capacity 220500 and a delay of one sample.
  InterpolatingFeedbackAudioDelayLine();
  explicit InterpolatingFeedbackAudioDelayLine(double delaySamples);
  // Throws std::invalid_argument for a capacity below 1.
  InterpolatingFeedbackAudioDelayLine(double delaySamples, std::int32_t capacity);

  // Clamped to [0, capacity - 1]: the oldest sample the line holds is
  // capacity - 1 samples back, so a longer delay delays by that much rather
  // than wrapping round to the sample just written. A NaN counts as 0.
  void setDelay(double delaySamples);
  // Clamped to [0, 1]; a NaN counts as 0.
  void setFeedback(float feedback);
  // Silence in every slot; the positions stay.
  void clear();

  // Stores x, reads at the set delay, feeds the read back into the stored
  // sample and moves on one sample.
  float process(float x);
  // Reads at a fractional delay measured from the current input x without
  // writing. Delays are held within [0, capacity - 1].
  float readAtDelay(float x, double delaySamples) const;

  std::int32_t getCapacity() const { return capacity; }

 private:
  float readAt(double position) const;

  std::int32_t capacity;
  std::vector<float> buffer;
  std::int32_t lastIndex;
  std::int32_t writeIndex = 0;
  double readPosition;
  float feedback = 0.0f;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
