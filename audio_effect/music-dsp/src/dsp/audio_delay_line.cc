/*
 * Delays a stream by a fixed number of samples, held in a buffer whose size is the delay. An empty
 * buffer means no delay and takes a copying path in both block methods.
 */
#include "music_dsp/dsp/audio_delay_line.h"

#include "common_util/finite_samples.h"

#include <cstring>

#include <algorithm>
#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

AudioDelayLine::AudioDelayLine(int length) { setLength(length); }

int AudioDelayLine::process(const float* in, float* out, int n) {
  if (buffer.empty()) {
    // No delay: the input itself, as one copy.
    if (in != out && n > 0) std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
    return n;
  }
  // Each input is read before its output is written, so in and out may be the same array.
  for (int i = 0; i < n; ++i) out[i] = processSample(in[i]);
  return n;
}

int AudioDelayLine::processFinite(const float* in, float* out, int n) {
  if (n <= 0) return n;
  const auto count = static_cast<std::size_t>(n);
  if (buffer.empty()) {
    kivocore::copyFiniteSamples({in, count}, {out, count});
    return n;
  }
  for (int i = 0; i < n; ++i) out[i] = kivocore::finiteSample(processSample(in[i]));
  return n;
}

void AudioDelayLine::setLength(int length) {
  if (length < 0) throw std::invalid_argument("AudioDelayLine can't have length < 0");
  // Resizing keeps old samples that still fit; call clear() as well when silence is needed.
  buffer.resize(static_cast<std::size_t>(length), 0.0f);
  index = 0;
}

void AudioDelayLine::clear() { std::fill(buffer.begin(), buffer.end(), 0.0f); }

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
