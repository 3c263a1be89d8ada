/*
 * Holds a piece of audio with its play range and loop, and reads it at fractional positions with a
 * crossfade around the loop boundary. Constructors check the ranges once, and the reading path
 * relies on that instead of checking again. A read first asks whether the position lies in a
 * crossfade zone, then mixes one or two interpolated reads. The JSON functions pick a constructor
 * by the keys present and write a clip back by its audio URI.
 */
#include "music_dsp/instruments/sampler_clip.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/clip.h"
#include "music_dsp/core/clip_factory.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

void checkLoopPoints(double clipStart, double clipEnd, double loopStart, double loopEnd) {
  if (clipStart > loopStart) {
    throw std::runtime_error("loop_start must be greater than or equal to clip_start");
  }
  if (clipEnd < loopEnd) throw std::runtime_error("loop_end must be less than or equal to clip_end");
  // Written as a negation so that a NaN loop point, which slips through the two comparisons above,
  // is refused here along with an empty or reversed loop.
  if (!(loopStart < loopEnd)) throw std::runtime_error("loop_end must be greater than loop_start");
}

void checkCrossfade(double crossfade, double loopStart, double loopEnd, double n,
                    bool releaseBeyondLoopEnd) {
  if (!(crossfade >= 0.0)) {
    throw std::runtime_error("loop_boundary_crossfade_samples cannot be less than 0");
  }
  // Half the loop is the limit because a fade runs at each end; anything longer would make the two
  // zones overlap. A loop from 100 to 300 allows at most 100.
  if (crossfade > 0.5 * (loopEnd - loopStart)) {
    throw std::runtime_error(
        "loop_boundary_crossfade_samples cannot be longer than half of the loop length");
  }
  // The fade at the loop's end also reads the stretch just before the loop start, so that many
  // samples must exist there.
  if (loopStart - crossfade < 0.0) {
    throw std::runtime_error(
        "Not enough samples for loop front crossfade. Try reducing "
        "loop_boundary_crossfade_samples.");
  }
  if (loopEnd + crossfade > n) {
    throw std::runtime_error(
        "Not enough samples for loop end crossfade. Try reducing "
        "loop_boundary_crossfade_samples.");
  }
  if (releaseBeyondLoopEnd && crossfade > 0.0) {
    throw std::runtime_error(
        "Set loop_boundary_crossfade_samples to zero to prevent clipping when "
        "playing_beyond_loop_end_when_release is activated");
  }
}

}  // namespace

// Members are initialised in the order the class declares them, not the order listed here. The
// clip and loop ends must therefore be declared ahead of audio, since the move leaves audio_ unfit
// for asking its length.
SamplerClip::SamplerClip(Core::AudioBuffer audio_, bool isLooping, std::string uri,
                         std::optional<double> rate)
    : clipStart(0),
      clipEnd(audio_.getNumSamples()),
      loopStart(0.0),
      loopEnd(static_cast<double>(audio_.getNumSamples())),
      looping(isLooping),
      audio(std::move(audio_)),
      audioFileUri(std::move(uri)),
      sampleRate(rate) {}

SamplerClip::SamplerClip(Core::AudioBuffer audio_, std::int32_t clipStart_, std::int32_t clipEnd_,
                         bool isLooping, std::string uri, std::optional<double> rate)
    : clipStart(clipStart_),
      clipEnd(clipEnd_),
      loopStart(clipStart_),
      loopEnd(clipEnd_),
      looping(isLooping),
      audio(std::move(audio_)),
      audioFileUri(std::move(uri)),
      sampleRate(rate) {
  // Asks the member, not the parameter, for the length, because the parameter has been moved from
  // by now.
  Core::Clip::validateSourceRange(audio.getNumSamples(), clipStart, clipEnd);
}

SamplerClip::SamplerClip(Core::AudioBuffer audio_, std::int32_t clipStart_, std::int32_t clipEnd_,
                         double loopStart_, double loopEnd_, double crossfade,
                         bool releaseBeyond, bool isLooping, std::string uri,
                         std::optional<double> rate)
    : clipStart(clipStart_),
      clipEnd(clipEnd_),
      loopStart(loopStart_),
      loopEnd(loopEnd_),
      loopBoundaryCrossfade(crossfade),
      releaseBeyondLoopEnd(releaseBeyond),
      looping(isLooping),
      audio(std::move(audio_)),
      audioFileUri(std::move(uri)),
      sampleRate(rate) {
  // The clip range is checked first, as the loop checks below compare against it.
  Core::Clip::validateSourceRange(audio.getNumSamples(), clipStart, clipEnd);
  checkLoopPoints(clipStart, clipEnd, loopStart, loopEnd);
  checkCrossfade(crossfade, loopStart, loopEnd, audio.getNumSamples(), releaseBeyond);
}

// Splits a position into two neighbouring sample indexes and the weight between them: 10.25 gives
// 10, 11 and 0.25. The limits are tested before the cast because converting a double that does not
// fit an int is undefined, and NaN, unequal to itself, takes index 0.
SamplerClip::SplitPosition SamplerClip::splitPosition(double position) const {
  SplitPosition split;
  // Positions far outside the int range read as silence at its edges.
  split.index = position >= 2147483647.0 ? 2147483647
                : position <= -2147483648.0 ? -2147483647 - 1
                : position == position      ? static_cast<std::int32_t>(position)
                                            : 0;
  // The largest index is its own neighbour, since adding one would overflow.
  split.nextIndex = split.index == 2147483647 ? split.index : split.index + 1;
  // At the clip's end a looping clip blends towards the loop start. With clip end 100 and loop
  // start 20, position 99.5 mixes samples 99 and 20 equally.
  if (looping && split.nextIndex >= clipEnd) split.nextIndex = static_cast<std::int32_t>(loopStart);
  split.fraction = position - split.index;
  return split;
}

float SamplerClip::interpolate(int channel, double position) const {
  const SplitPosition split = splitPosition(position);
  // The clip end is exclusive, and taking the smaller of the two keeps the upper bound within the
  // buffer.
  const int hi = std::min(clipEnd, audio.getNumSamples());
  const float a = sampleOrZero(split.index, clipStart, hi, channel, audio);
  const float b = sampleOrZero(split.nextIndex, clipStart, hi, channel, audio);
  return lerp(a, b, split.fraction);
}

bool SamplerClip::isInLoopCrossfadeZone(double position, bool firstPass) const {
  const double c = loopBoundaryCrossfade;
  if (!looping || position < loopStart || position > loopEnd) return false;
  // The fade at the loop start is left out on the first pass, when playback arrives from before
  // the loop and there is no jump to hide. With a crossfade of 0 neither test can hold inside the
  // loop, which keeps readInterpolatedSample from dividing by zero.
  return position > loopEnd - c || (!firstPass && position < loopStart + c);
}

float SamplerClip::readInterpolatedSample(int channel, double position, bool firstPass) const {
  if (!isInLoopCrossfadeZone(position, firstPass)) return interpolate(channel, position);
  const double c = loopBoundaryCrossfade;
  const bool endZone = position > loopEnd - c;
  const double direction = endZone ? -1.0 : 1.0;
  const double distance = endZone ? position - (loopEnd - c) : (loopStart + c) - position;
  // The weight rises from 0 at the zone's inner edge to 0.5 at the loop boundary. For a loop from
  // 100 to 200 and a crossfade of 10, position 195 mixes 75% of 195 with 25% of 95. Position 200
  // mixes 200 and 100 equally, and so does position 100 after the jump, so both sides of the jump
  // match.
  const double t = distance / (2.0 * c);
  const double a = interpolate(channel, position);
  const double b = interpolate(channel, position + direction * getLoopLength());
  return static_cast<float>(a + t * (b - a));
}

SamplerClip readSamplerClip(const std::string& text, File::IResourceLoader* loader) {
  const nlohmann::json object = parseJsonText(text);
  Core::AudioBuffer audio = ClipFactory::loadAudio(object, loader);
  const auto has = [&object](const char* key) { return object.is_object() && object.contains(key); };
  const std::string uri = has("audio_file_uri") ? object["audio_file_uri"].get<std::string>() : "";
  std::optional<double> rate;
  if (has("sample_rate")) rate = object["sample_rate"].get<double>();
  const bool looping = has("is_looping") && object["is_looping"].get<bool>();

  // Bounds count only as a pair. If either is absent the whole audio is played, and loop keys in
  // the text are ignored.
  if (!(has("clip_start_sample_inclusive") && has("clip_end_sample_exclusive"))) {
    return SamplerClip(std::move(audio), looping, uri, rate);
  }
  const auto clipStart = object["clip_start_sample_inclusive"].get<std::int32_t>();
  const auto clipEnd = object["clip_end_sample_exclusive"].get<std::int32_t>();
  // Without both loop points the loop covers the clip range, and crossfade and release keys are
  // not read.
  if (!(has("loop_start_sample_inclusive") && has("loop_end_sample_inclusive"))) {
    return SamplerClip(std::move(audio), clipStart, clipEnd, looping, uri, rate);
  }
  const double crossfade = has("loop_boundary_crossfade_samples")
                               ? object["loop_boundary_crossfade_samples"].get<double>()
                               : 0.0;
  const bool releaseBeyond =
      has("release_plays_beyond_loop_end") && object["release_plays_beyond_loop_end"].get<bool>();
  return SamplerClip(std::move(audio), clipStart, clipEnd,
                     object["loop_start_sample_inclusive"].get<double>(),
                     object["loop_end_sample_inclusive"].get<double>(), crossfade, releaseBeyond,
                     looping, uri, rate);
}

std::string SamplerClipSerialisation(const SamplerClip& clip) {
  // The text refers to the audio by URI and does not contain the samples, so a clip without one
  // could not be loaded again.
  if (clip.getAudioFileUri().empty()) {
    throw std::invalid_argument(
        "SamplerClipSerialisation: cannot serialise sampler_clip. Please provide audio file URI "
        "to be classified as serialisable.");
  }
  nlohmann::json object;
  object["audio_file_uri"] = clip.getAudioFileUri();
  object["clip_start_sample_inclusive"] = clip.getClipStart();
  object["clip_end_sample_exclusive"] = clip.getClipEnd();
  // Clip and loop bounds are written even when they cover the whole audio, so reading the text
  // back goes through the constructor with the full checks.
  object["loop_start_sample_inclusive"] = clip.getLoopStart();
  object["loop_end_sample_inclusive"] = clip.getLoopEnd();
  object["loop_boundary_crossfade_samples"] = clip.getLoopBoundaryCrossfade();
  object["release_plays_beyond_loop_end"] = clip.releasePlaysBeyondLoopEnd();
  object["is_looping"] = clip.isLooping();
  // An unset rate is left out, so it reads back as unset and not as a number.
  if (clip.getSampleRate()) object["sample_rate"] = *clip.getSampleRate();
  return dumpJson(object);
}

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
