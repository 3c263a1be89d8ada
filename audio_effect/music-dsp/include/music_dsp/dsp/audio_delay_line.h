// Produces its input delayed by a whole number of samples: one channel, the
// building block of the graph's latency compensation.
#pragma once

#include <cstdint>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class AudioDelayLine {
 public:
  // Throws std::invalid_argument for a negative length.
  explicit AudioDelayLine(int length = 0);

  // The input of exactly `length` calls earlier (0 until the line has
  // filled); with length 0 the input itself.
  float processSample(float x) {
    if (buffer.empty()) return x;
    const auto slot = static_cast<std::size_t>(index);
    const float y = buffer[slot];
    buffer[slot] = x;
    index = index + 1 < static_cast<std::int32_t>(buffer.size()) ? index + 1 : 0;
    return y;
  }
  // out[i] from in[i] in order, so in and out may be the same array; answers n.
  int process(const float* in, float* out, int n);
  // As process, every sample written made finite (kivocore::finiteSample):
  // the copy and the guard in one pass.
  int processFinite(const float* in, float* out, int n);

  // Keeps slots 0 to min(old, new) - 1, new slots are 0, restarts at slot 0.
  // Throws std::invalid_argument for a negative length, leaving the line as
  // it was. Allocates when the line grows.
  void setLength(int length);
  int getLength() const { return static_cast<int>(buffer.size()); }
  // Silence in every slot; the position stays.
  void clear();

 private:
  std::vector<float> buffer;
  std::int32_t index = 0;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
