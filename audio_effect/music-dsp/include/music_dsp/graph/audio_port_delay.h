// Produces an audio port's channels delayed by a whole number of samples:
// the latency compensation of one audio connection.
#pragma once

#include <list>

#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/graph/audio_port.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

class AudioPortDelay {
 public:
  // That many lines of length 0, which pass samples straight through.
  explicit AudioPortDelay(int numChannels);

  // Throws std::invalid_argument for a negative length. Allocates.
  void setLength(int samples);
  void clear();
  // Writes `numSamples` delayed samples of each upstream channel over the
  // downstream channel. Throws std::runtime_error, writing nothing, when a
  // port's channel count differs from the delay's or a block is shorter than
  // numSamples.
  void process(const AudioPort& upstream, AudioPort& downstream, int numSamples);
  // As process, every sample written made finite (kivocore::finiteSample).
  void processFinite(const AudioPort& upstream, AudioPort& downstream, int numSamples);

  int getNumChannels() const { return static_cast<int>(lines.size()); }

 private:
  void run(const AudioPort& upstream, AudioPort& downstream, int numSamples, bool finite);

  std::list<DSP::AudioDelayLine> lines;
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
