#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file_reader.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_memory_reader.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_tempo_map.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

// The files of the encrypted variant begin with this marker instead of "MThd".
// We hold no key for them, so they are recognised and refused by name.
constexpr char kEncryptedMarker[4] = {'Q', 'Z', 'M', 'E'};

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

// Logs up to count bytes from position as text and hexadecimal rows, or
// "Reach EOF" when nothing can be read there.
void DumpAt(MidiMemoryReader& reader, std::uint64_t position, int count) {
  std::uint8_t bytes[16];
  if (count > static_cast<int>(sizeof(bytes))) count = sizeof(bytes);
  reader.Seek(static_cast<std::int64_t>(position), 0);
  const std::int64_t read = reader.Read(kivocore::span<std::uint8_t>(bytes, count));
  if (read <= 0) {
    log_printf(OSTREL_LOG_ERROR, "Reach EOF");
    return;
  }
  dump_bytes(reinterpret_cast<const char*>(bytes), static_cast<int>(read), static_cast<int>(read),
             1);
}

// Parses one track's events until its declared length is used up; false on
// any malformed event (the reason is logged here).
bool ParseTrackEvents(MidiMemoryReader& reader, MIDI_TRACK* track, std::uint32_t length) {
  std::int64_t remaining = length;
  std::uint8_t running_status = 0xFF;  // none yet: a stray data byte reads as a meta type
  while (remaining != 0) {
    MIDI_EVENT* event = AddMidiEvent(track);
    if (event == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "No memory to AddMidiEvent");
      return false;
    }
    const std::uint64_t start = reader.position();
    if (!reader.ReadVarLen(&event->delta_time)) {
      log_printf(OSTREL_LOG_ERROR, "Invalid Delta Time");
      DumpAt(reader, start, 5);
      return false;
    }
    int status = reader.ReadByte();
    if (status < 0) {
      log_printf(OSTREL_LOG_ERROR, "Reach EOF while reading Event Type");
      return false;
    }
    if (status < 0x80) {
      reader.Seek(-1, 1);
      status = running_status;
    }
    event->status = static_cast<std::uint8_t>(status);
    if (status >= 0xF0) {
      if (status == 0xFF) {
        const int type = reader.ReadByte();
        if (type < 0) {
          log_printf(OSTREL_LOG_ERROR, "Reach EOF while reading META Type");
          return false;
        }
        event->data1 = static_cast<std::uint8_t>(type);
      }
      if (!reader.ReadVarLen(&event->length)) {
        log_printf(OSTREL_LOG_ERROR, "Invalid Event Length");
        const std::uint64_t at = reader.position();
        DumpAt(reader, at > 10 ? at - 10 : 0, 16);
        return false;
      }
      const std::uint32_t payload = event->length;
      if (payload != 0) {
        // The length comes from the file: it is checked against what remains
        // before anything is allocated for it.
        if (payload > reader.remaining()) {
          log_printf(OSTREL_LOG_ERROR, "Reach EOF while reading %d(0x%X) bytes of Event",
                     static_cast<int>(payload), payload);
          return false;
        }
        event->data = static_cast<std::uint8_t*>(std::malloc(payload));
        if (event->data == nullptr) {
          log_printf(OSTREL_LOG_ERROR, "No memory for %d(0x%X) bytes of Event",
                     static_cast<int>(payload), payload);
          return false;
        }
        reader.Read(kivocore::span<std::uint8_t>(event->data, payload));
      }
    } else {
      running_status = static_cast<std::uint8_t>(status);
      const int type = status >> 4;
      if (type == 0xC || type == 0xD) {
        const int value = reader.ReadByte();
        if (value < 0 || value >= 0x80) {
          log_printf(OSTREL_LOG_ERROR, "Got Unexpected value while reading %s: %d",
                     type == 0xC ? "ProgramChange" : "AfterTouch", value);
          return false;
        }
        event->data1 = static_cast<std::uint8_t>(value);
        event->length = 2;
      } else {
        const int value1 = reader.ReadByte();
        if (value1 < 0 || value1 >= 0x80) {
          log_printf(OSTREL_LOG_ERROR, "Got Unexpected value1 while reading %X: %d", type, value1);
          return false;
        }
        const int value2 = reader.ReadByte();
        if (value2 < 0 || value2 >= 0x80) {
          log_printf(OSTREL_LOG_ERROR, "Got Unexpected value2 while reading %X: %d", type, value2);
          return false;
        }
        event->data1 = static_cast<std::uint8_t>(value1);
        event->data2 = static_cast<std::uint8_t>(value2);
        event->length = 3;
      }
    }
    // Every event consumes at least two bytes, so the loop ends on any input.
    remaining -= static_cast<std::int64_t>(reader.position() - start);
    if (remaining < 0) return false;  // the events overran the declared length
  }
  return true;
}

// The parse proper; null on failure, the partial stream being freed by the
// caller's wrapper.
bool ParseInto(MidiMemoryReader& reader, MIDI_STREAM* stream) {
  std::uint8_t bytes[4];
  kivocore::span<std::uint8_t> four(bytes, 4);
  kivocore::span<std::uint8_t> two(bytes, 2);

  if (reader.Read(four) != 4 || std::memcmp(bytes, "MThd", 4) != 0) {
    log_printf(OSTREL_LOG_ERROR, "Not a Standard MIDI File (MThd), get:");
    if (reader.position() == 4 && std::memcmp(bytes, kEncryptedMarker, 4) == 0) {
      log_printf(OSTREL_LOG_ERROR, "Encrypted MIDI file (QZME) is not supported");
    }
    return false;
  }
  if (reader.Read(four) != 4 || BigEndian32(bytes) != 6) {
    log_printf(OSTREL_LOG_ERROR, "Not a Standard MIDI File (6), get:");
    return false;
  }
  if (reader.ReadByte() != 0) {
    log_printf(OSTREL_LOG_ERROR, "Not a Standard MIDI File (0), get:");
    return false;
  }
  const int format = reader.ReadByte();
  if (format >= 0) stream->format = static_cast<std::uint8_t>(format);
  if (format != 0 && format != 1) {
    log_printf(OSTREL_LOG_ERROR, "Not a Standard MIDI File (0 or 1), get:");
    return false;
  }
  if (reader.Read(two) != 2) {
    log_printf(OSTREL_LOG_ERROR, "Incomplete TrackCount (12 bytes), get:");
    return false;
  }
  const int declared = (bytes[0] << 8) | bytes[1];
  if (format == 0 && declared >= 2) {
    log_printf(OSTREL_LOG_ERROR, "MIDI0 cannot have more than 1 track, TrackCount=%d", declared);
    return false;
  }
  if (reader.Read(two) != 2) {
    log_printf(OSTREL_LOG_ERROR, "Incomplete TimeBase (14 bytes), get:");
    return false;
  }
  // A set top bit is a time-code division (frames per second and ticks per
  // frame), kept as it is; the tempo map reads it as real time.
  stream->time_base = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  if (stream->time_base == 0) {
    log_printf(OSTREL_LOG_ERROR, "TimeBase=0!");
    return false;
  }
  if ((stream->time_base & 0x8000) != 0 && MidiSmpteTicksPerSecond(stream->time_base) <= 0.0) {
    log_printf(OSTREL_LOG_ERROR,
               "Time-code division 0x%04X is not 24, 25, 29.97 or 30 frames per second with ticks "
               "per frame",
               stream->time_base);
    return false;
  }

  for (int i = 0; i < declared; ++i) {
    MIDI_TRACK* track = AddMidiTrack(stream);
    if (track == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "No memory to AddMidiTrack");
      return false;
    }
    const std::int64_t tag = reader.Read(four);
    if (tag != 4 || std::memcmp(bytes, "MTrk", 4) != 0) {
      log_printf(OSTREL_LOG_ERROR, "Cannot find MIDI Track #%d of %d, expecting MTrk", i,
                 declared);
      if (tag > 0) {
        dump_bytes(reinterpret_cast<const char*>(bytes), static_cast<int>(tag),
                   static_cast<int>(tag), 1);
      } else {
        log_printf(OSTREL_LOG_ERROR, "Reach EOF");
      }
      return false;
    }
    if (reader.Read(four) != 4) {
      log_printf(OSTREL_LOG_ERROR, "Cannot read MIDI Track Numbers, maybe EOF");
      return false;
    }
    if (!ParseTrackEvents(reader, track, BigEndian32(bytes))) return false;
  }

  if (reader.Read(four) == 4) {
    log_printf(OSTREL_LOG_WARNING, "Exatra bytes after all tracks!");
    if (std::memcmp(bytes, "MTrk", 4) == 0) {
      log_printf(OSTREL_LOG_ERROR, "More than %d tracks!", declared);
      return false;
    }
  }
  return true;
}

}  // namespace

MIDI_STREAM* parse_midi_buffer(kivocore::span<const std::uint8_t> data) {
  if (data.data() == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "null midi data");
    return nullptr;
  }
  MIDI_STREAM* stream = CreateMidiStream();
  if (stream == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "No memory to CreateMidiStream");
    return nullptr;
  }
  MidiMemoryReader reader(data);
  if (!ParseInto(reader, stream)) {
    FreeMidiStream(stream);
    return nullptr;
  }
  return stream;
}

MIDI_STREAM* read_midi_file(const char* path) {
  std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  // A directory opens too on POSIX systems, and its size means nothing.
  struct stat info;
  if (file != nullptr && (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))) {
    std::fclose(file);
    file = nullptr;
  }
  if (file == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "Cannot open MIDI file: %s", path != nullptr ? path : "(null)");
    return nullptr;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0) {
    log_printf(OSTREL_LOG_ERROR, "ftell return -1");
    std::fclose(file);
    return nullptr;
  }
  std::fseek(file, 0, SEEK_SET);
  // One spare byte keeps the buffer non-null for an empty file, which then
  // fails as "not a standard MIDI file" rather than as missing data.
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size) + 1));
  if (buffer == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "No memory to read MIDI file: %s", path);
    std::fclose(file);
    return nullptr;
  }
  const std::size_t read = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
  MIDI_STREAM* stream = parse_midi_buffer(kivocore::span<const std::uint8_t>(buffer, read));
  std::free(buffer);
  std::fclose(file);
  return stream;
}

bool ReadMidiVarLen(std::FILE* file, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < 5; ++i) {
    const int byte = std::fgetc(file);
    if (byte == EOF) return false;
    result = (result << 7) | static_cast<std::uint32_t>(byte & 0x7F);
    if (byte < 0x80) {
      *value = result;
      return true;
    }
  }
  return false;
}

}  // namespace ostrel
