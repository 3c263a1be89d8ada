/*
 * Writes a MIDI_STREAM as a standard MIDI file, converting it first when another format is asked
 * for. WriteStream checks all events, then writes the 14-byte header and each track in turn. A
 * track's length is known only after its events are out, so WriteTrack leaves a gap and fills it
 * in afterwards, which needs a file that can seek.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file_writer.h"

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_event_setters.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_format_conversion.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"

namespace ostrel {
namespace {

// Writes the low bytes of value, highest first: 6 in four bytes is 00 00 00 06.
void WriteBigEndian(std::FILE* file, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    std::fputc(static_cast<int>((value >> shift) & 0xFF), file);
  }
}

// An event the file format cannot carry would make a file that no reader
// accepts; such a stream is refused before anything is written.
bool IsWritable(const MIDI_STREAM* stream) {
  for (int t = 0; t < stream->track_count; ++t) {
    const MIDI_TRACK& track = stream->tracks[t];
    for (int i = 0; i < track.event_count; ++i) {
      const MIDI_EVENT& event = track.events[i];
      if (event.status < 0x80) return false;
      if (event.status >= 0xF0 && event.length > 0 && event.data == nullptr) return false;
    }
  }
  return true;
}

void WriteTrack(std::FILE* file, const MIDI_TRACK& track) {
  std::fwrite("MTrk", 1, 4, file);
  const long length_at = std::ftell(file);
  WriteBigEndian(file, 0, 4);
  // Matches no status byte, so the first channel message is written in full.
  int running_status = -1;
  bool has_end = false;
  for (int i = 0; i < track.event_count; ++i) {
    const MIDI_EVENT& event = track.events[i];
    WriteMidiVarLen(file, event.delta_time);
    if (event.status < 0xF0) {
      const std::uint8_t message[3] = {event.status, event.data1, event.data2};
      // A channel message is at most three bytes, whatever its length says.
      const std::size_t length = event.length < 3 ? event.length : 3;
      // Running status: after 90 3C 64, a second event 90 3C 00 is written as its delta time and
      // 3C 00.
      if (event.status == running_status) {
        if (length > 1) std::fwrite(message + 1, 1, length - 1, file);
      } else {
        std::fwrite(message, 1, length, file);
        running_status = event.status;
      }
      continue;
    }
    std::fputc(event.status, file);
    if (event.status == 0xFF) std::fputc(event.data1, file);
    WriteMidiVarLen(file, event.length);
    if (event.length > 0) std::fwrite(event.data, 1, event.length, file);
    if (IsMidiEndOfTrackEvent(&event)) has_end = true;
    // Meta and system exclusive events cancel running status, so the next channel message must
    // repeat its status byte.
    running_status = -1;
  }
  if (!has_end) {
    static const std::uint8_t kEndOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
    std::fwrite(kEndOfTrack, 1, 4, file);
  }
  const long end = std::ftell(file);
  std::fseek(file, length_at, SEEK_SET);
  // The 4 leaves out the length field itself. With the field at 18 and the end at 26, the track
  // holds 4 bytes.
  WriteBigEndian(file, static_cast<std::uint32_t>(end - length_at - 4), 4);
  std::fseek(file, 0, SEEK_END);
}

bool WriteStream(const MIDI_STREAM* stream, const char* path) {
  // Checked before the open, which would empty an existing file.
  if (path == nullptr || !IsWritable(stream)) return false;
  std::FILE* file = std::fopen(path, "wb+");
  if (file == nullptr) return false;
  std::fwrite("MThd", 1, 4, file);
  WriteBigEndian(file, 6, 4);
  std::fputc(0, file);
  std::fputc(stream->format, file);
  WriteBigEndian(file, stream->track_count, 2);
  WriteBigEndian(file, stream->time_base, 2);
  for (int t = 0; t < stream->track_count; ++t) WriteTrack(file, stream->tracks[t]);
  // Read before fclose, after which the handle is gone. The close counts too, because it flushes
  // buffered bytes and may fail then.
  const bool failed = std::ferror(file) != 0;
  return (std::fclose(file) == 0) && !failed;
}

}  // namespace

bool WriteMidiFile(const MIDI_STREAM* stream, const char* path, std::int8_t format) {
  // -1 keeps the stream's own format.
  if (format == -1 || format == stream->format) return WriteStream(stream, path);
  MIDI_STREAM* converted = ConvertMidiFormat(stream, format);
  if (converted == nullptr) return false;
  const bool written = WriteStream(converted, path);
  FreeMidiStream(converted);
  return written;
}

void WriteMidiVarLen(std::FILE* file, std::uint32_t value) {
  // Five groups of seven bits hold any 32-bit value.
  std::uint8_t groups[5];
  int count = 0;
  do {
    // Groups are gathered lowest first and written in reverse, with the top bit set on all but the
    // last: 200 becomes 81 48. Zero still yields one byte.
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) std::fputc(groups[--count] | 0x80, file);
  std::fputc(groups[0], file);
}

}  // namespace ostrel
