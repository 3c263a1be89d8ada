/*
 * Scans the event array of a track from its start and changes it through the insert, remove and
 * setter calls of the neighbouring modules. Stream-wide texts live in track 0: the getters look
 * for the nth meta event of a type and copy its payload, and the setters overwrite a match or
 * insert a new event at the start. GetMidiTrackInfo and SetMidiTrackInfo form a pair, one
 * collecting the settings at the head of a track and the other putting them back in playing order.
 * Insertions and removals shift indices and may move the array, so an event pointer or index has
 * to be looked up again after them.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_track_editing.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_event_setters.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"

namespace ostrel {
namespace {

constexpr int kMetaText = 0x01;
constexpr int kMetaCopyright = 0x02;
constexpr int kMetaTrackName = 0x03;
constexpr std::uint8_t kMipHeader[4] = {0x7F, 0x7F, 0x0B, 0x01};

// Index of the nth (from 0) meta event of the type in the track, or -1.
int FindMeta(const MIDI_TRACK* track, int meta_type, int nth) {
  // The type test stands before nth--, so just the matching events are counted. With nth 1 the
  // first match lowers nth to 0 and is passed over, and the second match is returned.
  for (int i = 0; i < track->event_count; ++i) {
    const MIDI_EVENT& event = track->events[i];
    if (event.status == 0xFF && event.data1 == meta_type && nth-- == 0) return i;
  }
  return -1;
}

void WriteEmpty(kivocore::span<char> buffer) {
  if (!buffer.empty()) buffer[0] = '\0';
}

// A missing event still leaves an empty string in a non-empty buffer, so old contents are not
// mistaken for a text when 0 comes back.
std::uint32_t GetStreamText(const MIDI_STREAM* stream, int meta_type, int nth,
                            kivocore::span<char> buffer) {
  const int index = stream->track_count > 0 ? FindMeta(&stream->tracks[0], meta_type, nth) : -1;
  if (index < 0) {
    WriteEmpty(buffer);
    return 0;
  }
  return GetMidiText(&stream->tracks[0].events[index], buffer);
}

// The span borrows the caller's string and leaves out its terminating zero. A null text gives an
// empty span, without strlen being called on it.
kivocore::span<const std::uint8_t> TextBytes(const char* text) {
  return kivocore::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text),
                                            text != nullptr ? std::strlen(text) : 0);
}

// The address is taken after AddMidiTrack has run, since a stream without tracks has no element 0
// before that. Null means that no track could be added.
MIDI_TRACK* FirstTrack(MIDI_STREAM* stream) {
  if (stream->track_count == 0 && AddMidiTrack(stream) == nullptr) return nullptr;
  return &stream->tracks[0];
}

void InsertMetaAtStart(MIDI_TRACK* track, int meta_type, const char* text) {
  MIDI_EVENT* event = InsertMidiEvent(track, 0);
  if (event != nullptr) SetMidiMetaEvent(event, meta_type, TextBytes(text));
}

// Later events of the same type are left alone. After SetMidiComment, GetMidiComments therefore
// returns the new text followed by the texts of the remaining text events.
void SetStreamText(MIDI_STREAM* stream, int meta_type, const char* text) {
  MIDI_TRACK* track = FirstTrack(stream);
  if (track == nullptr) return;
  const int index = FindMeta(track, meta_type, 0);
  if (index >= 0) {
    SetMidiText(&track->events[index], text);
  } else {
    InsertMetaAtStart(track, meta_type, text);
  }
}

// Statuses 0x80 to 0xEF carry a channel in their low four bits. From 0xF0 on those bits belong to
// the message type, so this test has to come before they are masked out as a channel.
bool IsChannelMessage(const MIDI_EVENT& event) {
  return event.status >= 0x80 && event.status < 0xF0;
}

bool IsControlChange(const MIDI_EVENT& event, int controller) {
  return IsMidiControlChangeEvent(&event) && event.data1 == controller;
}

void InsertChannelEventAtStart(MIDI_TRACK* track, int channel, int type_nibble, int data1,
                               int data2) {
  MIDI_EVENT* event = InsertMidiEvent(track, 0);
  if (event != nullptr) SetMidiChannelEvent(event, channel, type_nibble, data1, data2);
}

// The length is tested before memcmp so that a short payload is not read past its end. The payload
// begins after the status byte, so the header bytes do not include 0xF0.
bool IsMip(const MIDI_EVENT& event) {
  return event.status == 0xF0 && event.data != nullptr && event.length >= 4 &&
         std::memcmp(event.data, kMipHeader, 4) == 0;
}

}  // namespace

std::uint32_t GetMidiSequenceName(const MIDI_STREAM* stream, kivocore::span<char> buffer) {
  return GetStreamText(stream, kMetaTrackName, 0, buffer);
}

std::uint32_t GetMidiSecondSequenceName(const MIDI_STREAM* stream, kivocore::span<char> buffer) {
  return GetStreamText(stream, kMetaTrackName, 1, buffer);
}

std::uint32_t GetMidiCopyright(const MIDI_STREAM* stream, kivocore::span<char> buffer) {
  return GetStreamText(stream, kMetaCopyright, 0, buffer);
}

// Keeps two counts: total is the full length of the texts, written the bytes that fitted. With a
// buffer of 8 and texts of 5 and 4 bytes, room is 7, so 5 and then 2 bytes are copied and 9 is
// returned. A result of at least the buffer size thus tells the caller that the text was cut.
std::uint32_t GetMidiComments(const MIDI_STREAM* stream, kivocore::span<char> buffer) {
  std::uint32_t total = 0;
  std::size_t written = 0;
  const std::size_t room = buffer.empty() ? 0 : buffer.size() - 1;
  if (stream->track_count > 0) {
    const MIDI_TRACK* track = &stream->tracks[0];
    for (int i = 0; i < track->event_count; ++i) {
      const MIDI_EVENT& event = track->events[i];
      if (event.status != 0xFF || event.data1 != kMetaText || event.data == nullptr) continue;
      total += event.length;
      // written never passes room, so the unsigned difference cannot wrap. Once the buffer is
      // full, or when it is empty, count is 0 and the loop goes on just to add up total.
      const std::size_t count = event.length < room - written ? event.length : room - written;
      if (count > 0) std::memcpy(buffer.data() + written, event.data, count);
      written += count;
    }
  }
  if (!buffer.empty()) buffer[written] = '\0';
  return total;
}

std::uint32_t GetMidiTrackName(const MIDI_TRACK* track, kivocore::span<char> buffer) {
  const int index = FindMeta(track, kMetaTrackName, 0);
  return index >= 0 ? GetMidiText(&track->events[index], buffer) : 0;
}

void AddMidiTrackName(MIDI_TRACK* track, const char* name) {
  MIDI_EVENT* event = AddMidiEvent(track);
  if (event != nullptr) SetMidiMetaEvent(event, kMetaTrackName, TextBytes(name));
}

void SetMidiSequenceName(MIDI_STREAM* stream, const char* name) {
  SetStreamText(stream, kMetaTrackName, name);
}

void SetMidiCopyright(MIDI_STREAM* stream, const char* text) {
  SetStreamText(stream, kMetaCopyright, text);
}

void SetMidiComment(MIDI_STREAM* stream, const char* text) {
  SetStreamText(stream, kMetaText, text);
}

// With no name in the track the text becomes the first name. With one name, a copy of it is put in
// front, which makes the old event the second one, and that event then receives the new text.
void SetMidiSecondSequenceName(MIDI_STREAM* stream, const char* name) {
  MIDI_TRACK* track = FirstTrack(stream);
  if (track == nullptr) return;
  const int first = FindMeta(track, kMetaTrackName, 0);
  if (first < 0) {
    InsertMetaAtStart(track, kMetaTrackName, name);
    return;
  }
  if (FindMeta(track, kMetaTrackName, 1) < 0) {
    // The existing name stays the first one: a copy goes in front of it.
    const MIDI_EVENT& existing = track->events[first];
    // The bytes are copied before the insertion because existing refers into the event array,
    // which the insertion may move.
    const std::vector<std::uint8_t> copy(existing.data, existing.data + existing.length);
    MIDI_EVENT* event = InsertMidiEvent(track, 0);
    if (event == nullptr) return;
    SetMidiMetaEvent(event, kMetaTrackName, copy);
  }
  // The index is searched afresh, since the insertion above shifts the events behind it.
  SetMidiText(&track->events[FindMeta(track, kMetaTrackName, 1)], name);
}

// The index must be that of an event in the track. The delta of the note-on itself is left out and
// that of the closing event is counted: deltas of 10 and 20 after the note-on, the second on its
// note-off, give 30. A note-on with velocity 0 also ends the note, as IsMidiNoteOffEvent accepts
// it.
std::int64_t GetMidiNoteLength(const MIDI_TRACK* track, int index) {
  const MIDI_EVENT& on = track->events[index];
  std::int64_t ticks = 0;
  for (int i = index + 1; i < track->event_count; ++i) {
    const MIDI_EVENT& event = track->events[i];
    ticks += event.delta_time;
    if (IsMidiNoteOffEvent(&event) && (event.status & 0x0F) == (on.status & 0x0F) &&
        event.data1 == on.data1) {
      break;
    }
  }
  return ticks;
}

// One pass over the whole track, in which the first value met of each setting wins. The name is
// left null here, so handing the result to SetMidiTrackInfo adds no second name event;
// GetMidiTrackName reads the name. The record comes from calloc because FreeMidiTrackInfo releases
// it with free.
MIDI_TRACK_INFO* GetMidiTrackInfo(const MIDI_TRACK* track) {
  auto* info = static_cast<MIDI_TRACK_INFO*>(std::calloc(1, sizeof(MIDI_TRACK_INFO)));
  if (info == nullptr) return nullptr;
  info->name = nullptr;
  info->channel = info->program = info->bank_msb = info->bank_lsb = -1;
  info->volume = info->pan = -1;
  info->header_ticks = 0;

  bool banks_closed = false;  // a program change or a note has been met
  bool notes_started = false;
  // Without this flag a third message would fill the channel again after two different channels
  // had reset it to -1.
  bool channel_mixed = false;
  bool program_seen = false;
  bool name_seen = false;
  bool header_done = false;
  std::int64_t ticks = 0;
  for (int i = 0; i < track->event_count; ++i) {
    const MIDI_EVENT& event = track->events[i];
    ticks += event.delta_time;
    if (IsChannelMessage(event) && !channel_mixed) {
      const int channel = event.status & 0x0F;
      if (info->channel < 0) {
        info->channel = static_cast<std::int8_t>(channel);
      } else if (info->channel != channel) {
        info->channel = -1;
        channel_mixed = true;
      }
    }
    const bool note = IsMidiNoteEvent(&event);
    const bool program = IsMidiProgramChangeEvent(&event);
    const auto value = static_cast<std::int8_t>(event.data2);
    // A bank select acts on the program change that follows it, so one that comes after the first
    // program change or note does not belong to the opening program.
    if (!banks_closed && IsControlChange(event, 0) && info->bank_msb < 0) info->bank_msb = value;
    if (!banks_closed && IsControlChange(event, 32) && info->bank_lsb < 0) info->bank_lsb = value;
    if (!notes_started) {
      if (IsControlChange(event, 7) && info->volume < 0) info->volume = value;
      if (IsControlChange(event, 10) && info->pan < 0) info->pan = value;
      if (program && info->program < 0) info->program = static_cast<std::int8_t>(event.data1);
    }
    if (note || program) banks_closed = true;
    if (note) notes_started = true;
    if (!header_done) {
      const bool name = IsMidiTrackNameEvent(&event);
      // The head ends at the first note, at a second program change, or at a name that is the
      // second one or lies after tick 0. The seen flags are updated after this test, so that the
      // first program change or name does not end the head itself. Programs at ticks 0 and 480
      // with no note between them give header_ticks 480.
      if (note || (program && program_seen) || (name && (ticks > 0 || name_seen))) {
        info->header_ticks = ticks;
        header_done = true;
      }
      program_seen = program_seen || program;
      name_seen = name_seen || name;
    }
  }
  // When nothing ended the head, it spans the whole track.
  if (!header_done) info->header_ticks = ticks;
  return info;
}

// A setting that is -1 in the info is removed from the head and not replaced. header_ticks is not
// read.
void SetMidiTrackInfo(MIDI_TRACK* track, const MIDI_TRACK_INFO* info) {
  // Without a channel in the info the new head takes the track's own channel
  // (that of its first channel message), else channel 0.
  int channel = info->channel;
  for (int i = 0; channel < 0 && i < track->event_count; ++i) {
    if (IsChannelMessage(track->events[i])) channel = track->events[i].status & 0x0F;
  }
  if (channel < 0) channel = 0;

  // The name goes in as a further event ahead of an existing one, so GetMidiTrackName finds the
  // new name first.
  if (info->name != nullptr && info->name[0] != '\0') {
    InsertMetaAtStart(track, kMetaTrackName, info->name);
  }
  for (int i = 0; i < track->event_count && !IsMidiNoteEvent(&track->events[i]);) {
    const MIDI_EVENT& event = track->events[i];
    if (IsControlChange(event, 0) || IsControlChange(event, 7) || IsControlChange(event, 10) ||
        IsControlChange(event, 32) || IsMidiProgramChangeEvent(&event)) {
      // The index stays put, because the next event moves into the freed slot.
      RemoveMidiEvent(track, i);
    } else {
      ++i;
    }
  }
  // Each insertion goes before everything at tick 0, so the last one leads.
  if (info->pan >= 0) InsertChannelEventAtStart(track, channel, 0xB, 10, info->pan);
  if (info->volume >= 0) InsertChannelEventAtStart(track, channel, 0xB, 7, info->volume);
  // Inserted before the bank selects so that it ends up behind them: a program change picks its
  // sound from the bank selected earlier. The finished order is bank MSB, bank LSB, program,
  // volume, pan.
  if (info->program >= 0) InsertChannelEventAtStart(track, channel, 0xC, info->program, 0);
  if (info->bank_lsb >= 0) InsertChannelEventAtStart(track, channel, 0xB, 32, info->bank_lsb);
  if (info->bank_msb >= 0) InsertChannelEventAtStart(track, channel, 0xB, 0, info->bank_msb);
  // Runs over the whole track, past the first note too. A channel of -1, as read from a track with
  // mixed channels, leaves the messages where they are.
  if (info->channel >= 0) {
    for (int i = 0; i < track->event_count; ++i) SetMidiEventChannel(&track->events[i], info->channel);
  }
}

// The name is released with free, so a caller who fills it in must allocate it with the C
// allocator.
void FreeMidiTrackInfo(MIDI_TRACK_INFO* info) {
  if (info == nullptr) return;
  std::free(info->name);
  std::free(info);
}

void RemoveMidiMip(MIDI_STREAM* stream) {
  for (int t = 0; t < stream->track_count; ++t) {
    MIDI_TRACK* track = &stream->tracks[t];
    // Walking backwards keeps the indices still to be visited valid when an event is removed.
    for (int i = track->event_count - 1; i >= 0; --i) {
      if (IsMip(track->events[i])) RemoveMidiEvent(track, i);
    }
  }
}

// The old messages are removed first, so they are gone even if the insertion then fails. The
// payload is the four header bytes, the pairs and the closing 0xF7: two pairs give 4 + 4 + 1 = 9
// bytes, and empty lists give 5.
void SetMidiMip(MIDI_STREAM* stream, kivocore::span<const std::uint8_t> channels,
                kivocore::span<const std::uint8_t> polyphonies) {
  RemoveMidiMip(stream);
  MIDI_TRACK* track = FirstTrack(stream);
  if (track == nullptr) return;
  const std::size_t count = channels.size() < polyphonies.size() ? channels.size() : polyphonies.size();
  std::vector<std::uint8_t> payload(kMipHeader, kMipHeader + 4);
  for (std::size_t i = 0; i < count; ++i) {
    payload.push_back(channels[i]);
    payload.push_back(polyphonies[i]);
  }
  payload.push_back(0xF7);
  MIDI_EVENT* event = InsertMidiEvent(track, 0);
  if (event != nullptr) SetMidiSysExEvent(event, payload);
}

// Events that start with 0xF7 are not matched by IsMidiSysExEvent and stay in the track.
void RemoveMidiSysExEvents(MIDI_STREAM* stream) {
  for (int t = 0; t < stream->track_count; ++t) {
    MIDI_TRACK* track = &stream->tracks[t];
    for (int i = track->event_count - 1; i >= 0; --i) {
      if (IsMidiSysExEvent(&track->events[i])) RemoveMidiEvent(track, i);
    }
  }
}

}  // namespace ostrel
