/*
 * Converts between standard MIDI files and per-track event buffers whose times are in beats.
 * Loading parses the bytes into a library stream, turns each track into a buffer, then takes
 * tempo, meter and key from a single-track view of the same stream. Saving runs the other way: it
 * checks every buffer first, builds a format 1 stream at a fixed time base with the info at the
 * head of the first track, and writes it. StreamPtr owns each stream, so early returns and
 * exceptions free it.
 */
#include "music_dsp/file/midi_file.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file.h"
#include "music_dsp/core/in_memory_resource.h"
#include "music_dsp/file/file_readers.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {
namespace MidiFile {
namespace {

constexpr int kWrittenTimeBase = 480;

struct StreamDeleter {
  void operator()(ostrel::MIDI_STREAM* stream) const { ostrel::FreeMidiStream(stream); }
};
using StreamPtr = std::unique_ptr<ostrel::MIDI_STREAM, StreamDeleter>;

// The high nibble is the message type and the low nibble the channel, so 0x93 is kept as a note
// on. Polyphonic key pressure (0xA0), system and meta events (0xF0 and up) and anything below 0x80
// are dropped.
bool isKeptChannelMessage(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0x80: case 0x90: case 0xB0: case 0xC0: case 0xD0: case 0xE0:
      return status < 0xF0;
    default:
      return false;
  }
}

// The integer part of 480 x time, when it is a tick a file can carry.
std::optional<std::uint32_t> tickOf(double beats) {
  // Truncation moves an event to the tick at or before it: 1.999 beats is 959.52, so tick 959. A
  // time less than one tick below zero truncates to zero and is accepted.
  const double ticks = std::trunc(kWrittenTimeBase * beats);
  // The negated comparison also catches NaN, for which every ordered comparison is false; infinity
  // fails the upper bound.
  if (!(ticks >= 0.0) || ticks > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(ticks);
}

// Events out of order, or at negative or non-finite times, would need a
// negative or meaningless delta.
bool isWritable(const Core::MidiEventBuffer& buffer) {
  std::uint32_t previous = 0;
  for (const Core::MidiEvent& event : buffer) {
    const auto tick = tickOf(event.time);
    // Equal ticks pass, since simultaneous events just get a delta of zero.
    if (!tick || *tick < previous) return false;
    previous = *tick;
  }
  return true;
}

// Call this only for a buffer that passed isWritable: toTick dereferences the optional without a
// check, and the unsigned subtraction below relies on ticks that never decrease.
bool writeBuffer(const Core::MidiEventBuffer& buffer, ostrel::MIDI_TRACK& track) {
  const auto toTick = [](double time) { return *tickOf(time); };
  std::uint32_t previous = 0;
  for (const Core::MidiEvent& event : buffer) {
    const Core::MidiChannelMessage message = Core::encodeMidiEventBytes(event, toTick);
    ostrel::MIDI_EVENT* written = ostrel::AddMidiEvent(&track);
    if (written == nullptr) return false;
    // The status byte is split into channel and type, so 0x93 becomes channel 3 and type 9.
    ostrel::SetMidiChannelEvent(written, message.status & 0x0F, message.status >> 4, message.data1,
                                message.data2);
    written->delta_time = message.tick - previous;
    previous = message.tick;
  }
  return true;
}

}  // namespace

MidiFileData loadMidiFromResource(const IResource& resource) {
  const std::vector<std::uint8_t> bytes = resource.getData();
  StreamPtr stream(ostrel::parse_midi_buffer(bytes));
  if (!stream) throw std::runtime_error("Can't load midi from resource with uri " + resource.getUri());
  MidiFileData data;
  for (int i = 0; i < stream->track_count; ++i) {
    data.tracks.push_back(convertOstrelMidiEventList(stream->tracks[i], stream->time_base));
  }
  data.info = readMidiFileInfo(*stream);
  return data;
}

MidiFileData loadMidiFromFile(const std::string& path) {
  const InMemoryResource resource(readWholeFile(path), path);
  return loadMidiFromResource(resource);
}

// All buffers are checked before a stream is created, so a bad event in the last track still
// leaves no file behind.
bool saveMidiFile(const std::string& path, const MidiFileData& data) {
  for (const Core::MidiEventBuffer& buffer : data.tracks) {
    if (!isWritable(buffer)) return false;
  }
  StreamPtr stream(ostrel::CreateMidiStream());
  if (!stream) return false;
  stream->format = 1;
  ostrel::SetMidiTimeBase(stream.get(), kWrittenTimeBase, false);
  // This track is added even when there are no buffers, so info alone can be saved. The first
  // buffer is appended to it after the info events.
  ostrel::MIDI_TRACK* conductor = ostrel::AddMidiTrack(stream.get());
  if (conductor == nullptr || !writeMidiFileInfo(data.info, *conductor)) return false;
  for (std::size_t i = 0; i < data.tracks.size(); ++i) {
    ostrel::MIDI_TRACK* track = i == 0 ? conductor : ostrel::AddMidiTrack(stream.get());
    if (track == nullptr || !writeBuffer(data.tracks[i], *track)) return false;
  }
  return ostrel::WriteMidiFile(stream.get(), path.c_str(), 1);
}

Core::MidiEventBuffer convertOstrelMidiEventList(const ostrel::MIDI_TRACK& track, int timeBase) {
  // A negative count would become a huge size in the cast, so it is treated as empty.
  const std::int32_t count = track.event_count > 0 ? track.event_count : 0;
  Core::MidiEventBuffer buffer(static_cast<std::size_t>(count));
  const auto toTime = [timeBase](std::uint32_t tick) {
    return static_cast<double>(tick) / static_cast<double>(timeBase);
  };
  std::uint64_t tick = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const ostrel::MIDI_EVENT& event = track.events[i];
    // The delta is added before filtering, because skipped events still move time forward for the
    // ones after them.
    tick += event.delta_time;
    if (!isKeptChannelMessage(event.status)) continue;
    Core::MidiChannelMessage message;
    message.tick = static_cast<std::uint32_t>(tick);
    message.status = event.status;
    message.data1 = event.data1;
    // Program change and channel pressure carry one data byte; the length counts the status byte
    // too.
    const bool twoBytes = (event.status & 0xF0) == 0xC0 || (event.status & 0xF0) == 0xD0;
    message.data2 = twoBytes ? 0 : event.data2;
    message.length = twoBytes ? 2 : 3;
    Core::MidiEvent decoded = Core::decodeMidiEventBytes(message, toTime);
    // The sum of deltas can pass 32 bits while message.tick cannot, so the time is computed again
    // from the 64-bit tick.
    decoded.time = static_cast<double>(tick) / static_cast<double>(timeBase);
    buffer.appendEventGrowing(decoded);
  }
  return buffer;
}

MidiFileInfo readMidiFileInfo(const ostrel::MIDI_STREAM& stream) {
  MidiFileInfo info;
  // Owns the converted copy, if one is made; single then points either into it or at the caller's
  // stream, which is not freed here.
  StreamPtr merged;
  const ostrel::MIDI_STREAM* single = &stream;
  if (stream.format != 0) {
    merged.reset(ostrel::ConvertMidiFormat(&stream, 0));
    single = merged.get();
  }
  // A failed conversion or a stream without tracks gives empty info rather than an error.
  if (single == nullptr || single->track_count < 1) return info;
  const ostrel::MIDI_TRACK& track = single->tracks[0];
  for (std::int32_t i = 0; i < track.event_count; ++i) {
    const ostrel::MIDI_EVENT* event = &track.events[i];
    int first = 0;
    int second = 0;
    std::int8_t minor = 0;
    // The check for a value already set makes the first event of each kind win; later tempo
    // changes are ignored.
    if (!info.tempo && ostrel::IsMidiTempoEvent(event)) {
      info.tempo = ostrel::GetMidiTempo(event);
    } else if (!info.timeSignature && ostrel::GetMidiTimeSignature(event, &first, &second)) {
      info.timeSignature = Core::TimeSignature(first, second);
    } else if (!info.key && ostrel::GetMidiKeySignature(event, &first, &minor)) {
      info.key = keyFromKeySignature(static_cast<std::int8_t>(first), minor != 0);
    }
  }
  return info;
}

bool writeMidiFileInfo(const MidiFileInfo& info, ostrel::MIDI_TRACK& track) {
  if (info.tempo) {
    ostrel::MIDI_EVENT* event = ostrel::AddMidiEvent(&track);
    if (event == nullptr) return false;
    ostrel::SetMidiTempo(event, *info.tempo);
  }
  if (info.timeSignature) {
    ostrel::MIDI_EVENT* event = ostrel::AddMidiEvent(&track);
    if (event == nullptr) return false;
    ostrel::SetMidiTimeSignature(event, info.timeSignature->getNumerator(),
                                 info.timeSignature->getDenominator());
  }
  if (info.key) {
    ostrel::MIDI_EVENT* event = ostrel::AddMidiEvent(&track);
    if (event == nullptr) return false;
    const std::array<std::uint8_t, 5> bytes = keyToKeySignatureBytes(*info.key);
    // The last two of the five event bytes are the signed count of sharps (negative for flats) and
    // the minor flag.
    ostrel::SetMidiKeySignature(event, static_cast<std::int8_t>(bytes[3]), bytes[4] != 0);
  }
  return true;
}

}  // namespace MidiFile
}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
