// The neural network of the DDSP effect: once per model frame it takes the
// frame's scaled pitch and scaled loudness and writes the network's output
// vector (one amplitude, the harmonic distribution, the noise magnitudes).
#pragma once

#include <string>

#include "common_util/span.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class IDDSPDecoder {
 public:
  IDDSPDecoder() = default;
  virtual ~IDDSPDecoder() = default;
  IDDSPDecoder(const IDDSPDecoder&) = delete;
  IDDSPDecoder& operator=(const IDDSPDecoder&) = delete;

  // Floats one decode writes.
  virtual int getOutputSize() = 0;
  // Runs the network on one frame and copies its output into the first
  // getOutputSize() floats of output (fewer when output is shorter), also
  // when the run failed: the output then holds what the network last left
  // there. True when the network ran. Allocates nothing.
  virtual bool decode(float f0Scaled, float loudnessScaled, kivocore::span<float> output) = 0;
  // Clears the network's recurrent state: the next decode starts afresh.
  virtual void reset() = 0;
  // The decoder description as JSON text, which builds an equal decoder.
  virtual std::string getState() = 0;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
