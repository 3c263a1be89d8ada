/*
 * Cuts a sample stream into overlapping windowed frames, hands each to a callback and sums the
 * windowed results back into a stream. push fills one of two input buffers; once it is full, the
 * callback runs, its output is added to the accumulator at readEnd, and the frame's tail starts
 * the other buffer. pop reads only below readEnd, where no later frame adds anything. The callback
 * runs inside push, so every h-th push carries the cost of a whole frame.
 */
#include "music_dsp/instruments/pitch/correction/overlap_add_framer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "common_util/finite_samples.h"
#include "music_dsp/instruments/pitch/correction/phase_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

namespace {

float scaled(float x, float w) { return x * w; }
DSP::StereoSample scaled(DSP::StereoSample x, float w) { return {x.left * w, x.right * w}; }

void addScaled(float& to, float w, float x) { to += w * x; }
void addScaled(DSP::StereoSample& to, float w, DSP::StereoSample x) {
  to.left += w * x.left;
  to.right += w * x.right;
}

float divided(float x, float g) { return x / g; }
DSP::StereoSample divided(DSP::StereoSample x, float g) { return {x.left / g, x.right / g}; }

float finite(float x) { return kivocore::finiteSample(x); }
DSP::StereoSample finite(DSP::StereoSample x) {
  return {kivocore::finiteSample(x.left), kivocore::finiteSample(x.right)};
}

// Returns the frame size so that the check can run inside the initialiser list, before the window
// is allocated from an unchecked value.
int32_t checkedFrameSize(int frameSize, int hop, int factor) {
  if (hop < 1 || hop >= frameSize || factor < 1) {
    throw std::invalid_argument("an overlap-add framer needs 1 <= hop < frame size and a factor of "
                                "at least 1, not frame size " +
                                std::to_string(frameSize) + ", hop " + std::to_string(hop) +
                                ", factor " + std::to_string(factor));
  }
  return frameSize;
}

}  // namespace

template <typename Sample>
BasicOverlapAddFramer<Sample>::BasicOverlapAddFramer(FrameCallback callback_, int frameSize,
                                                     int hop_, int factor)
    : windowValues(static_cast<std::size_t>(checkedFrameSize(frameSize, hop_, factor))),
      n(frameSize),
      h(hop_),
      callback(std::move(callback_)),
      inputFrames{std::vector<Sample>(static_cast<std::size_t>(frameSize)),
                  std::vector<Sample>(static_cast<std::size_t>(frameSize))},
      scratch(static_cast<std::size_t>(frameSize)),
      outputFrames{std::vector<Sample>(static_cast<std::size_t>(frameSize)),
                   std::vector<Sample>(static_cast<std::size_t>(frameSize))},
      accumulator(3 * static_cast<std::size_t>(factor) * static_cast<std::size_t>(frameSize)) {
  if (!callback) throw std::invalid_argument("an overlap-add framer needs a frame callback");
  for (int32_t i = 0; i < n; ++i) {
    windowValues[i] =
        0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(n)));
  }
  // The window is applied both before and after the callback, so overlapping frames add up with
  // squared weights. For n = 8 and h = 2 the weights 0, 0.5, 1 and 0.5 give a gain of 1.5, which
  // pop divides out.
  for (int32_t k = 0; k < n; k += h) gain += windowValues[k] * windowValues[k];
  reset();
}

template <typename Sample>
void BasicOverlapAddFramer<Sample>::reset() {
  for (auto* frames : {&inputFrames[0], &inputFrames[1], &outputFrames[0], &outputFrames[1],
                       &scratch, &accumulator}) {
    std::fill(frames->begin(), frames->end(), Sample{});
  }
  currentFrame = 0;
  // The first frame counts as n - h samples of silence, so it is complete after h pushes.
  writePosition = n - h;
  readPosition = 0;
  // These h - 1 zeros feed a caller that pops after each push until the h-th push adds the first
  // frame. The delay from input to output is then n - 1 samples.
  readEnd = h - 1;
  lastOutput = Sample{};
}

template <typename Sample>
int32_t BasicOverlapAddFramer<Sample>::push(Sample x) {
  std::vector<Sample>& input = inputFrames[currentFrame];
  input[writePosition++] = finite(x);
  if (writePosition < n) return 0;

  for (int32_t i = 0; i < n; ++i) scratch[i] = scaled(input[i], windowValues[i]);
  std::vector<Sample>& output = outputFrames[currentFrame];
  callback(scratch.data(), output.data(), n);

  const auto capacity = static_cast<int32_t>(accumulator.size());
  // A frame that does not fit is dropped whole, and the read end stays, so
  // reads never pass the accumulator; it only happens when pops fall far
  // behind pushes.
  if (readEnd + n <= capacity) {
    // The frame starts at the old read end and overlaps the tails of earlier ones. Only its first
    // h samples become readable, since the next frame still adds to the rest.
    Sample* to = accumulator.data() + readEnd;
    for (int32_t i = 0; i < n; ++i) addScaled(to[i], windowValues[i], output[i]);
    readEnd += h;
  }

  // The next frame starts with the last N - H samples of this one.
  currentFrame = 1 - currentFrame;
  std::copy(input.begin() + h, input.end(), inputFrames[currentFrame].begin());
  writePosition = n - h;

  // Moves the unread part down by 2n, so the accumulator never has to wrap. Everything below 2n
  // has been read by then, and the vacated end must be zero because later frames add to it.
  if (readPosition > 2 * n) {
    // Only [2N, readEnd + N - H) can hold anything but zeros.
    const int32_t live = std::min(capacity, readEnd + n - h);
    std::copy(accumulator.begin() + 2 * n, accumulator.begin() + live, accumulator.begin());
    std::fill(accumulator.begin() + (live - 2 * n), accumulator.begin() + live, Sample{});
    readPosition -= 2 * n;
    readEnd -= 2 * n;
  }
  return 1;
}

template <typename Sample>
Sample BasicOverlapAddFramer<Sample>::pop() {
  // With nothing finished to read, the last output is repeated.
  if (readPosition < readEnd) lastOutput = divided(accumulator[readPosition++], gain);
  return lastOutput;
}

template class BasicOverlapAddFramer<float>;
template class BasicOverlapAddFramer<DSP::StereoSample>;

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
