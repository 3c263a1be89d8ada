/*
 * Builds clips, alone or placed on a timeline, from JSON text and writes them back. Reading lets
 * ClipFactory load the material, then adds the beat range, looping flag, tempo, sample rate and
 * source URIs. Writing stores those URIs and numbers but not the material, so reading the result
 * again needs a resource loader that knows the URIs. The sequenced forms wrap the plain ones, with
 * the clip as a nested object under "clip".
 */
#include "music_dsp/core/clip_serialisation.h"

#include <stdexcept>
#include <utility>

#include "music_dsp/core/clip_factory.h"
#include "music_dsp/core/json_utilities.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

// A looping clip placed without an end plays on for 2^31 beats.
constexpr double kOpenTimelineEndBeats = 2147483648.0;

}  // namespace

// Only an absent key gives nullopt. A key that is present with null or a string as its value makes
// get throw.
std::optional<double> getOptionalDouble(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return object.at(key).get<double>();
}

std::optional<bool> getOptionalBool(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return object.at(key).get<bool>();
}

Core::Clip clipFromJson(const std::string& text, File::IResourceLoader* loader) {
  const nlohmann::json settings = parseJsonText(text);
  Core::ParameterChanges changes = ClipFactory::loadParameterChanges(settings, loader);
  Core::MidiEventBuffer midi = ClipFactory::loadMidi(settings, loader);
  Core::AudioBuffer audio = ClipFactory::loadAudio(settings, loader);
  Core::Block block(std::move(audio), std::move(midi), std::move(changes));

  const std::optional<double> startBeats = getOptionalDouble(settings, "start_beats");
  const std::optional<double> endBeats = getOptionalDouble(settings, "end_beats");
  std::string audioUri = ClipFactory::getSourceUri(settings, "audio");
  std::string midiUri = ClipFactory::getSourceUri(settings, "midi");
  std::string changesUri = ClipFactory::getSourceUri(settings, "parameter_changes");
  const std::optional<double> tempo = getOptionalDouble(settings, "tempo");
  const std::optional<double> sampleRate = getOptionalDouble(settings, "sample_rate");
  const bool looping = getOptionalBool(settings, "is_looping").value_or(false);
  // The explicit range is used only when both ends are given; with one or neither, the constructor
  // that takes no range is called.
  if (startBeats && endBeats) {
    return Core::Clip(std::move(block), *startBeats, *endBeats, looping, std::move(audioUri),
                      std::move(midiUri), std::move(changesUri), tempo, sampleRate);
  }
  return Core::Clip(std::move(block), looping, std::move(audioUri), std::move(midiUri),
                    std::move(changesUri), tempo, sampleRate);
}

std::unique_ptr<Core::Sequenced<Core::Clip>> sequencedClipFromJson(const std::string& text,
                                                                   File::IResourceLoader* loader) {
  // Empty text and a JSON null both mean no settings, which gives an empty clip starting at beat
  // 0.
  nlohmann::json settings = text.empty() ? nlohmann::json::object() : parseJsonText(text);
  if (settings.is_null()) settings = nlohmann::json::object();
  const nlohmann::json clipSettings = settings.value("clip", nlohmann::json());
  // If "clip" is absent, the null value is dumped as "{}", which clipFromJson accepts as a clip
  // without sources.
  Core::Clip clip = clipFromJson(dumpJson(clipSettings), loader);
  const double timelineStart = getOptionalDouble(settings, "timeline_start_beats").value_or(0.0);
  const std::optional<double> timelineEnd = getOptionalDouble(settings, "timeline_end_beats");
  // An explicit end wins. Otherwise a clip that does not loop ends after its own length: a start
  // of 4 and a length of 8 give 12. This must be worked out before the clip is moved from below.
  const double end = timelineEnd ? *timelineEnd
                     : clip.isLooping() ? kOpenTimelineEndBeats
                                        : timelineStart + clip.getLengthInBeats();
  return std::make_unique<Core::Sequenced<Core::Clip>>(std::move(clip), timelineStart, end);
}

namespace ClipSerialisation {

std::string serialiseClip(const Core::Clip& clip) {
  // One URI is enough. A clip whose material came only from paths, inline points or zip memory has
  // none and is refused.
  if (clip.getAudioFileUri().empty() && clip.getMidiFileUri().empty() &&
      clip.getParameterChangesFileUri().empty()) {
    throw std::invalid_argument(
        "ClipSerialisation: cannot serialise clip. Clips must contain at least one URI to be "
        "classified as serialisable.");
  }
  nlohmann::json settings;
  if (!clip.getAudioFileUri().empty()) settings["audio_file_uri"] = clip.getAudioFileUri();
  if (!clip.getMidiFileUri().empty()) settings["midi_file_uri"] = clip.getMidiFileUri();
  if (!clip.getParameterChangesFileUri().empty()) {
    settings["parameter_changes_file_uri"] = clip.getParameterChangesFileUri();
  }
  settings["start_beats"] = clip.getStartBeats();
  settings["end_beats"] = clip.getEndBeats();
  settings["is_looping"] = clip.isLooping();
  // Unset values are left out and not written as null, because getOptionalDouble would throw on a
  // null when the text is read again.
  if (clip.getSampleRate()) settings["sample_rate"] = *clip.getSampleRate();
  if (clip.getTempo()) settings["tempo"] = *clip.getTempo();
  return dumpJson(settings);
}

std::string serialiseSequencedClip(const Core::Sequenced<Core::Clip>& sequencedClip) {
  nlohmann::json settings;
  settings["timeline_start_beats"] = sequencedClip.getTimelineStartBeats();
  settings["timeline_end_beats"] = sequencedClip.getTimelineEndBeats();
  // Parsed back into JSON so that the clip is nested as an object; assigning the text directly
  // would store it as one quoted string.
  settings["clip"] = parseJsonText(serialiseClip(sequencedClip.getItem()));
  return dumpJson(settings);
}

}  // namespace ClipSerialisation
}  // namespace MusicDSP
}  // namespace Quillmar
