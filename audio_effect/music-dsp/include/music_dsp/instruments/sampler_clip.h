// A sample of a sampler layer: decoded audio, the part of it that plays (the
// clip), the part that repeats while a key is held (the loop) with an
// optional crossfade across the loop boundary; read from and written to its
// "sampler_clip" JSON object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "music_dsp/core/audio_buffer.h"
#include "music_dsp/file/i_resource_loader.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

class SamplerClip {
 public:
  // i0, i1 and the fraction between them.
  struct SplitPosition {
    std::int32_t index = 0;
    std::int32_t nextIndex = 0;
    double fraction = 0.0;
  };

  // No audio, no URI, no rate.
  SamplerClip() = default;
  // The whole buffer is the clip and the loop; no check runs.
  SamplerClip(Core::AudioBuffer audio, bool isLooping, std::string audioFileUri,
              std::optional<double> sampleRate);
  // The loop spans the clip. Throws std::runtime_error for a bad clip range.
  SamplerClip(Core::AudioBuffer audio, std::int32_t clipStart, std::int32_t clipEnd,
              bool isLooping, std::string audioFileUri, std::optional<double> sampleRate);
  // Throws std::runtime_error for a bad clip range, loop or crossfade.
  SamplerClip(Core::AudioBuffer audio, std::int32_t clipStart, std::int32_t clipEnd,
              double loopStart, double loopEnd, double loopBoundaryCrossfade,
              bool releasePlaysBeyondLoopEnd, bool isLooping, std::string audioFileUri,
              std::optional<double> sampleRate);

  std::int32_t getClipStart() const { return clipStart; }
  std::int32_t getClipEnd() const { return clipEnd; }
  double getLoopStart() const { return loopStart; }
  double getLoopEnd() const { return loopEnd; }
  double getLoopBoundaryCrossfade() const { return loopBoundaryCrossfade; }
  bool releasePlaysBeyondLoopEnd() const { return releaseBeyondLoopEnd; }
  bool isLooping() const { return looping; }
  const Core::AudioBuffer& getAudio() const { return audio; }
  int getNumChannels() const { return audio.getNumChannels(); }
  const std::string& getAudioFileUri() const { return audioFileUri; }
  std::optional<double> getSampleRate() const { return sampleRate; }
  double getLoopLength() const { return loopEnd - loopStart; }
  double getClipLength() const { return static_cast<double>(clipEnd) - clipStart; }

  // Past the clip end a looping clip takes its next sample from the loop
  // start.
  SplitPosition splitPosition(double position) const;
  // In the end zone (loop end - crossfade, loop end], or after the first
  // pass in the front zone [loop start, loop start + crossfade).
  bool isInLoopCrossfadeZone(double position, bool firstPass) const;
  // Linear between neighbours, mixed across the loop boundary inside a
  // crossfade zone; outside the clip (or the buffer) 0.
  float readInterpolatedSample(int channel, double position, bool firstPass) const;

 private:
  float interpolate(int channel, double position) const;

  std::int32_t clipStart = 0;
  std::int32_t clipEnd = 0;
  double loopStart = 0.0;
  double loopEnd = 0.0;
  double loopBoundaryCrossfade = 0.0;
  bool releaseBeyondLoopEnd = false;
  bool looping = false;
  Core::AudioBuffer audio;
  std::string audioFileUri;
  std::optional<double> sampleRate;
};

// The clip of a "sampler_clip" object; the audio from "audio_file_path",
// else "audio_file_uri" through the loader, else "audio_file_mem_location".
// Throws the JSON library's errors, the loaders' and the clip checks'.
SamplerClip readSamplerClip(const std::string& text, File::IResourceLoader* loader);

// Throws std::invalid_argument for a clip without a URI: the audio itself is
// never written.
std::string SamplerClipSerialisation(const SamplerClip& clip);

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
