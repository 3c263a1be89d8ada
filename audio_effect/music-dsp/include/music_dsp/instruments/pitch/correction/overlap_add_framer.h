// Turns a sample stream into Hann-windowed frames of N samples every H
// samples, hands each to a frame callback, and overlap-adds the frames the
// callback returns (windowed again) back into a stream. One sample in and
// one out per step; the stream is delayed by N - 1 samples, and with an
// identity callback and H = N / k (k >= 3) the output equals the input.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "music_dsp/dsp/stereo_sample.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

template <typename Sample>
class BasicOverlapAddFramer {
 public:
  // (windowed input frame, output frame to fill, N): all N output samples
  // are to be written.
  using FrameCallback = std::function<void(const Sample*, Sample*, int)>;

  // Throws std::invalid_argument unless 1 <= hop < frameSize, factor >= 1
  // and the callback is set: a hop of N would leave the windows' overlap
  // gain at 0. The accumulator holds 3 * factor * frameSize samples.
  BasicOverlapAddFramer(FrameCallback callback, int frameSize, int hop, int factor);
  BasicOverlapAddFramer(const BasicOverlapAddFramer&) = delete;
  BasicOverlapAddFramer& operator=(const BasicOverlapAddFramer&) = delete;

  // Answers 1 when this sample completed a frame (the callback ran), else 0.
  // A sample that is not finite or beyond the library's sample bound enters
  // as silence.
  int32_t push(Sample x);
  // The next output sample; the last one again when none is ready.
  Sample pop();
  void reset();

  // The frame being handed to the callback as it came in, before the
  // window: N samples, valid inside the callback only. Pitch analysis reads
  // it, since a windowed frame biases a period estimate.
  const Sample* unwindowedFrame() const { return inputFrames[currentFrame].data(); }

  int frameSize() const { return n; }
  int hop() const { return h; }
  float overlapGain() const { return gain; }
  const std::vector<float>& window() const { return windowValues; }

 private:
  std::vector<float> windowValues;
  const int32_t n;
  const int32_t h;
  FrameCallback callback;
  std::vector<Sample> inputFrames[2];
  std::vector<Sample> scratch;
  std::vector<Sample> outputFrames[2];
  std::vector<Sample> accumulator;
  int32_t currentFrame = 0;
  int32_t writePosition = 0;
  // Finished output lies in [readPosition, readEnd).
  int32_t readEnd = 0;
  int32_t readPosition = 0;
  float gain = 0.0f;
  Sample lastOutput{};
};

extern template class BasicOverlapAddFramer<float>;
extern template class BasicOverlapAddFramer<DSP::StereoSample>;

using OverlapAddFramer = BasicOverlapAddFramer<float>;
// Window and gain apply to both components; the channels never mix.
using StereoOverlapAddFramer = BasicOverlapAddFramer<DSP::StereoSample>;

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
