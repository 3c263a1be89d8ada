/*
 * Resamples each block on its own with libsamplerate's one-shot linear converter, so no signal
 * history passes from one call to the next. Planar audio with several channels is interleaved into
 * scratch buffers, converted and split again; mono and interleaved input are converted directly
 * into the caller's buffer.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/d_src.h"

#include <samplerate.h>

#include <cmath>

namespace ostrel {
namespace Resamplers {

namespace {
// Frame counts are per channel, whatever the channel count. Returns the frames generated, or -1 if
// the library reports an error.
int Convert(const float* in, float* out, int frames, int out_frames, float ratio, int channels) {
  SRC_DATA data{};
  data.data_in = in;
  data.data_out = out;
  data.input_frames = frames;
  data.output_frames = out_frames;
  data.src_ratio = ratio;
  data.end_of_input = 1;
  if (src_simple(&data, SRC_LINEAR, channels) != 0) return -1;
  return static_cast<int>(data.output_frames_gen);
}

// Rounds up, so 5 frames at ratio 0.5 ask for room for 3.
int OutputFrames(int frames, float ratio) {
  return static_cast<int>(std::ceil(static_cast<double>(ratio) * frames));
}
}  // namespace

D_SRC::D_SRC(int, int num_channels, int max_frames, int reserved)
    : numChannels(num_channels), reserved_(reserved) {
  // Enough for max_frames at ratios up to 2; processPlanar() grows the buffers beyond that.
  if (max_frames > 0 && numChannels > 1) {
    input_.resize(static_cast<size_t>(max_frames) * numChannels);
    output_.resize(2 * input_.size());
  }
}

int D_SRC::processPlanar(const float* const* input, float* const* output, int frames, float ratio,
                         bool) {
  if (frames <= 0 || !(ratio > 0)) return 0;
  const int out_frames = OutputFrames(frames, ratio);
  if (numChannels == 1) {
    const int generated = Convert(input[0], output[0], frames, out_frames, ratio, 1);
    return generated < 0 ? 0 : generated;
  }
  const size_t need_in = static_cast<size_t>(frames) * numChannels;
  const size_t need_out = static_cast<size_t>(out_frames) * numChannels;
  if (input_.size() < need_in) input_.resize(need_in);
  if (output_.size() < need_out) output_.resize(need_out);
  interleaveSamples(input, input_.data(), frames, numChannels);
  const int generated =
      Convert(input_.data(), output_.data(), frames, out_frames, ratio, numChannels);
  // An error and an empty result both end as 0, with the caller's output left unwritten.
  if (generated <= 0) return 0;
  deinterleaveSamples(output_.data(), output, generated, numChannels);
  return generated;
}

int D_SRC::processInterleaved(const float* input, float* output, int frames, float ratio, bool) {
  if (frames <= 0 || !(ratio > 0)) return 0;
  return Convert(input, output, frames, OutputFrames(frames, ratio), ratio, numChannels);
}

}  // namespace Resamplers
}  // namespace ostrel
