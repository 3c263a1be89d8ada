/*
 * Turns the JSON settings of a clip into the audio, MIDI and parameter changes it plays. Each
 * loader tries its keys in a fixed order, uses the first one present and returns an empty
 * container when it finds none. File paths are read directly, URIs go through the caller's
 * IResourceLoader, and audio can also come from zip memory. The audio routes all meet in
 * readAllFrames, and parameter changes from a file or URI are parsed and then treated like inline
 * ones. Resources that can't be found or decoded are reported by exceptions.
 */
#include "music_dsp/core/clip_factory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resource_finder/file_resource_finder.h"
#include "common_util/finite_samples.h"
#include "music_dsp/core/in_memory_resource.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/file/file_readers.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/file/resource_exceptions.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

// Settings that are null or not an object count as having no keys, so the loaders fall through to
// their empty results instead of throwing from at().
bool has(const nlohmann::json& settings, const char* key) {
  return settings.is_object() && settings.contains(key);
}

std::string textOf(const nlohmann::json& settings, const char* key) {
  return settings.at(key).get<std::string>();
}

// A null loader and a loader that finds nothing end in the same exception type; only the message
// tells them apart. The returned pointer is therefore never null, and callers dereference it
// unchecked.
std::unique_ptr<File::IResource> loadUri(File::IResourceLoader* loader, const std::string& uri) {
  std::unique_ptr<File::IResource> resource = loader != nullptr ? loader->load(uri) : nullptr;
  if (!resource) {
    throw File::MissingResourceException("ClipFactory: no resource for URI `" + uri + "`" +
                                         (loader == nullptr ? " (no resource loader)" : ""));
  }
  return resource;
}

// All frames of the source, de-interleaved into its channels; frames the
// source does not deliver stay 0, and so does a sample that is not finite or
// beyond 96 dB over full scale (common_util/finite_samples.h): a file is
// outside input, and a voice playing such a sample would keep it in its
// filters. Read in chunks, so that no interleaved copy
// of the whole file is held beside the channels.
Core::AudioBuffer readAllFrames(ostrel::FileSource& source) {
  const std::uint64_t channels = source.getNumChannels();
  const std::uint64_t frames = source.getNumFrames();
  constexpr std::uint64_t kMaxChannelSamples = std::numeric_limits<int>::max();
  // Checked before the channels are allocated, so an absurd size reported by the source fails here
  // and not in the allocations below. Exactly 1024 channels or 2147483647 frames still pass.
  if (channels > 1024 || frames > kMaxChannelSamples) {
    throw File::ResourceLoadingException("audio of " + std::to_string(channels) + " channels and " +
                                         std::to_string(frames) + " frames is too large to load");
  }
  Core::AudioBuffer::ChannelList list;
  std::vector<float*> outputs;
  for (std::uint64_t c = 0; c < channels; ++c) {
    list.emplace_back(static_cast<std::size_t>(frames), 0.0f);
    outputs.push_back(list.back().data());
  }
  constexpr std::uint64_t kChunkFrames = 4096;
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames * channels));
  // For example, 10000 frames are read as 4096, 4096 and 1808. A source without channels skips the
  // loop and gives a buffer without channels.
  for (std::uint64_t done = 0; done < frames && channels > 0;) {
    const std::uint64_t wanted = std::min(kChunkFrames, frames - done);
    // The clamp keeps the copy inside the chunk even if read reports more frames than were asked
    // for.
    const std::uint64_t got = std::min(source.read(chunk.data(), wanted), wanted);
    for (std::uint64_t i = 0; i < got; ++i) {
      // The chunk is interleaved by frame: in stereo, its frame 3 sits at positions 6 and 7.
      for (std::uint64_t c = 0; c < channels; ++c) outputs[c][done + i] = kivocore::finiteSample(chunk[i * channels + c]);
    }
    // A source that stops early leaves the rest silent.
    if (got < wanted) break;
    done += got;
  }
  return Core::AudioBuffer(std::move(list));
}

// The bytes stay owned here while the source reads them.
Core::AudioBuffer decodeAudioBytes(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  std::unique_ptr<ostrel::FileSource> source =
      ostrel::FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
  if (!source) throw File::ResourceLoadingException("loadAudioBufferResource can't decode " + name);
  return readAllFrames(*source);
}

Core::ParameterChanges parameterChangesFromText(const std::string& text) {
  return ClipFactory::parameterChangesFromJson(parseJsonText(text));
}

}  // namespace

Core::AudioBuffer loadAudioBufferResource(const File::IResource& resource) {
  return decodeAudioBytes(resource.getData(), resource.getUri());
}

namespace ClipFactory {

Core::AudioBuffer loadAudio(const nlohmann::json& settings, File::IResourceLoader* loader) {
  // A path wins over a URI, and a URI over zip memory. A key that is present but can't be loaded
  // throws; the next key is not tried as a fallback.
  if (has(settings, "audio_file_path")) {
    // What loadAudioBufferResource does for a resource named by the path,
    // without copying the file's bytes once more.
    const std::string path = textOf(settings, "audio_file_path");
    return decodeAudioBytes(File::readWholeFile(path), path);
  }
  if (has(settings, "audio_file_uri")) {
    // The temporary resource lives until the end of the full expression, so the reference stays
    // valid while the audio is decoded.
    return loadAudioBufferResource(*loadUri(loader, textOf(settings, "audio_file_uri")));
  }
  if (has(settings, "audio_file_mem_location")) {
    return loadAudioBufferFromZipMem(textOf(settings, "audio_file_mem_location"));
  }
  return Core::AudioBuffer();
}

Core::MidiEventBuffer loadMidi(const nlohmann::json& settings, File::IResourceLoader* loader) {
  if (has(settings, "midi_file_path")) {
    const std::string path = textOf(settings, "midi_file_path");
    // Wrapping the bytes as a resource lets a path share the track rules of loadMidiBufferResource
    // with a URI.
    return loadMidiBufferResource(File::InMemoryResource(File::readWholeFile(path), path));
  }
  if (has(settings, "midi_file_uri")) {
    return loadMidiBufferResource(*loadUri(loader, textOf(settings, "midi_file_uri")));
  }
  return Core::MidiEventBuffer(kEmptySourceCapacity);
}

Core::ParameterChanges loadParameterChanges(const nlohmann::json& settings,
                                            File::IResourceLoader* loader) {
  if (has(settings, "parameter_changes")) return parameterChangesFromJson(settings.at("parameter_changes"));
  if (has(settings, "parameter_changes_file_path")) {
    return parameterChangesFromText(File::readFileToString(textOf(settings, "parameter_changes_file_path")));
  }
  if (has(settings, "parameter_changes_file_uri")) {
    // The bytes are held by value because the resource that supplied them is destroyed at the end
    // of this statement.
    const std::vector<std::uint8_t> bytes =
        loadUri(loader, textOf(settings, "parameter_changes_file_uri"))->getData();
    return parameterChangesFromText(std::string(bytes.begin(), bytes.end()));
  }
  return Core::ParameterChanges(kEmptySourceCapacity);
}

// Looks only at the URI keys: a clip loaded from a path, inline points or zip memory gives an
// empty string here, and so does an unknown kind.
std::string getSourceUri(const nlohmann::json& settings, const std::string& kind) {
  const char* key = kind == "audio"               ? "audio_file_uri"
                    : kind == "midi"              ? "midi_file_uri"
                    : kind == "parameter_changes" ? "parameter_changes_file_uri"
                                                  : nullptr;
  return key != nullptr && has(settings, key) ? textOf(settings, key) : std::string();
}

Core::AudioBuffer loadAudioBufferFromZipMem(const std::string& name) {
  ostrel::FileResourceFinder& finder = ostrel::FileResourceFinder::getInstance();
  // Asking first separates a name that is absent from a file that exists but can't be decoded,
  // which gets its own message below.
  if (!finder.existsInZip(name)) {
    throw std::runtime_error("ClipFactory: unable to find file at zip memory = " + name);
  }
  std::unique_ptr<ostrel::FileSource> source = finder.openFileSource(name);
  if (!source) throw std::runtime_error("ClipFactory::loadAudioBufferFromZipMem can't decode " + name);
  return readAllFrames(*source);
}

Core::MidiEventBuffer loadMidiBufferResource(const File::IResource& resource) {
  File::MidiFile::MidiFileData data = File::MidiFile::loadMidiFromResource(resource);
  if (data.tracks.size() > 1) {
    throw std::runtime_error("ClipFactory: can't load multi-track midi file into Clip");
  }
  if (data.tracks.empty()) return Core::MidiEventBuffer(kEmptySourceCapacity);
  const Core::MidiEventBuffer& track = data.tracks.front();
  // Sized to the whole track, so addEvent, which drops an event when the buffer is full, has room
  // for each one.
  Core::MidiEventBuffer buffer(track.size());
  for (const Core::MidiEvent& event : track) buffer.addEvent(event);
  return buffer;
}

// Works in two passes: the first reads the points and collects the distinct parameter indices, the
// second fills one queue per index. Points for indices 3, 3 and 7 give a capacity of 2. The
// growing add is used because the number of points per parameter has no limit here. Anything but a
// JSON array throws.
Core::ParameterChanges parameterChangesFromJson(const nlohmann::json& points) {
  std::vector<Core::ParameterChange> changes;
  std::set<std::int32_t> indices;
  for (const nlohmann::json& point : points.get<std::vector<nlohmann::json>>()) {
    Core::ParameterChange change;
    change.parameter_index = getRequired<std::int32_t>(point, "parameter_index");
    change.normalised_value = getRequired<float>(point, "normalised_value");
    change.time = getRequired<double>(point, "time_in_beats");
    indices.insert(change.parameter_index);
    changes.push_back(change);
  }
  Core::ParameterChanges result(indices.size());
  for (const Core::ParameterChange& change : changes) result.addParameterChangeGrowing(change);
  return result;
}

namespace {

// The reference points into element, so element must outlive its use.
const nlohmann::json& requiredValue(const nlohmann::json& element, const std::string& key) {
  if (!element.is_object() || !element.contains(key)) {
    throw std::invalid_argument("ClipFactory: unable to find required key \"" + key +
                                "\" in the following JSON settings: " + dumpJson(element));
  }
  return element.at(key);
}

}  // namespace

template <>
std::int32_t getRequired<std::int32_t>(const nlohmann::json& element, const std::string& key) {
  const nlohmann::json& value = requiredValue(element, key);
  // The library converts a number of any kind; one outside the range would
  // not survive the conversion.
  if (value.is_number()) {
    // A double holds each 32-bit integer exactly, so the bounds are exact: 2147483647 passes and
    // 2147483648 throws. Writing the test as a negated range also refuses NaN. A fraction within
    // range is cut by the conversion below, 2.7 becoming 2.
    const double number = value.get<double>();
    if (!(number >= std::numeric_limits<std::int32_t>::min() &&
          number <= std::numeric_limits<std::int32_t>::max())) {
      throw std::invalid_argument("ClipFactory: \"" + key + "\" is out of range in " + dumpJson(element));
    }
  }
  return value.get<std::int32_t>();
}

template <>
float getRequired<float>(const nlohmann::json& element, const std::string& key) {
  return requiredValue(element, key).get<float>();
}

template <>
double getRequired<double>(const nlohmann::json& element, const std::string& key) {
  return requiredValue(element, key).get<double>();
}

}  // namespace ClipFactory
}  // namespace MusicDSP
}  // namespace Quillmar
