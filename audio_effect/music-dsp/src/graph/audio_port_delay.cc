/*
 * Delays a multi-channel audio block by giving each channel its own delay line and handing that
 * line the matching upstream and downstream channel pointers. Both processing entry points go
 * through run, which checks channel counts and block sizes before any line is touched, so a
 * rejected call leaves the delayed audio as it was. The number of lines is the internal channel
 * count that both ports must match.
 */
#include "music_dsp/graph/audio_port_delay.h"

#include <stdexcept>
#include <string>

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

AudioPortDelay::AudioPortDelay(int numChannels) {
  // Tested before the cast below, which would turn -1 into an enormous size.
  if (numChannels < 0) {
    throw std::invalid_argument("AudioPortDelay can't have a negative number of channels");
  }
  lines.resize(static_cast<std::size_t>(numChannels));
}

void AudioPortDelay::setLength(int samples) {
  // Rejected before the loop, so no line is changed and a delay with zero channels refuses a
  // negative length too.
  if (samples < 0) throw std::invalid_argument("AudioDelayLine can't have length < 0");
  for (auto& line : lines) line.setLength(samples);
}

void AudioPortDelay::clear() {
  for (auto& line : lines) line.clear();
}

void AudioPortDelay::process(const AudioPort& upstream, AudioPort& downstream, int numSamples) {
  run(upstream, downstream, numSamples, false);
}

void AudioPortDelay::processFinite(const AudioPort& upstream, AudioPort& downstream,
                                   int numSamples) {
  run(upstream, downstream, numSamples, true);
}

void AudioPortDelay::run(const AudioPort& upstream, AudioPort& downstream, int numSamples,
                         bool finite) {
  const int internal = getNumChannels();
  if (upstream.getNumChannels() != internal || downstream.getNumChannels() != internal) {
    throw std::runtime_error(
        "AudioPortDelay can't process upstream or downstream ports with numbers of audio "
        "channels that are different to its number of internal channels (upstream: " +
        std::to_string(upstream.getNumChannels()) +
        ", downstream: " + std::to_string(downstream.getNumChannels()) +
        ", internal: " + std::to_string(internal) + ").");
  }
  // Comes after the channel check: mismatched ports throw even for an empty block.
  if (internal == 0 || numSamples <= 0) return;
  if (numSamples > upstream.getAllocatedSamples() ||
      numSamples > downstream.getAllocatedSamples()) {
    throw std::runtime_error("AudioPortDelay can't process " + std::to_string(numSamples) +
                             " samples: the upstream port's block holds " +
                             std::to_string(upstream.getAllocatedSamples()) +
                             " and the downstream port's block " +
                             std::to_string(downstream.getAllocatedSamples()));
  }
  int channel = 0;
  for (auto& line : lines) {
    const float* from = upstream.getChannelPointer(channel);
    float* to = downstream.getChannelPointer(channel);
    // The flag is the same for the whole call, so channels never mix the two modes within a block.
    if (finite) {
      line.processFinite(from, to, numSamples);
    } else {
      line.process(from, to, numSamples);
    }
    ++channel;
  }
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
