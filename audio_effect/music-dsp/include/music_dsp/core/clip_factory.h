// Turns the source keys of clip settings into a clip's material: audio
// decoded from a file, a URI or a zip entry of the resource finder, MIDI
// events from a single-track MIDI file, and parameter changes from a JSON
// list of points. Holds no state.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "music_dsp/core/audio_buffer.h"
#include "music_dsp/core/i_resource.h"
#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/core/parameter_changes.h"
#include "music_dsp/file/i_resource_loader.h"

namespace Quillmar {
namespace MusicDSP {

// Decodes the bytes, the format taken from their content. Throws
// File::ResourceLoadingException "loadAudioBufferResource can't decode
// <uri>" when no decoder accepts them.
Core::AudioBuffer loadAudioBufferResource(const File::IResource& resource);

namespace ClipFactory {

// The capacity of the MIDI buffer and of the parameter changes of settings
// that name none.
constexpr std::size_t kEmptySourceCapacity = 2048;

// Each takes the first present key in its order, and the loader only for a
// URI key: a URI with no loader, or a loader that answers no resource,
// throws File::MissingResourceException naming the URI.
// "audio_file_path", "audio_file_uri", "audio_file_mem_location"; none: no
// channels.
Core::AudioBuffer loadAudio(const nlohmann::json& settings, File::IResourceLoader* loader);
// "midi_file_path", "midi_file_uri"; none: empty, capacity 2048.
Core::MidiEventBuffer loadMidi(const nlohmann::json& settings, File::IResourceLoader* loader);
// "parameter_changes", "parameter_changes_file_path",
// "parameter_changes_file_uri"; none: empty, capacity 2048.
Core::ParameterChanges loadParameterChanges(const nlohmann::json& settings,
                                            File::IResourceLoader* loader);

// The text of "audio_file_uri", "midi_file_uri" or
// "parameter_changes_file_uri" for the kind "audio", "midi" or
// "parameter_changes"; "" when absent or for another kind.
std::string getSourceUri(const nlohmann::json& settings, const std::string& kind);

// Throws std::runtime_error when no zip archive of the resource finder holds
// the name, or its entry does not decode.
Core::AudioBuffer loadAudioBufferFromZipMem(const std::string& name);
// The single track of the file; a file without tracks gives an empty buffer
// of capacity 2048. Throws std::runtime_error for a multi-track file.
Core::MidiEventBuffer loadMidiBufferResource(const File::IResource& resource);
// Points {"parameter_index", "normalised_value", "time_in_beats"} in order;
// one queue per distinct index; a point before its queue's last is dropped.
Core::ParameterChanges parameterChangesFromJson(const nlohmann::json& points);

// The key's value as T. Throws std::invalid_argument "ClipFactory: unable to
// find required key "<key>" in the following JSON settings: <element>" when
// the element does not hold it, and for an integer that T cannot hold.
template <typename T>
T getRequired(const nlohmann::json& element, const std::string& key);
template <>
std::int32_t getRequired<std::int32_t>(const nlohmann::json& element, const std::string& key);
template <>
float getRequired<float>(const nlohmann::json& element, const std::string& key);
template <>
double getRequired<double>(const nlohmann::json& element, const std::string& key);

}  // namespace ClipFactory
}  // namespace MusicDSP
}  // namespace Quillmar
