// Feeds arbitrary bytes to the MIDI file reader, and runs what a parsed stream
// is used for (time maps, format conversion, writing) over whatever it
// accepted.
#include <cstddef>
#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

int Silent(int, const char*, ...) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    redirect_printf_to_oslog(&Silent);
    return true;
  }();
  (void)quiet;
  ostrel::MIDI_STREAM* stream =
      ostrel::parse_midi_buffer(kivocore::span<const std::uint8_t>(data, size));
  if (stream == nullptr) return 0;

  const std::int64_t length = ostrel::GetMidiLength(stream);
  ostrel::MIDI_BAR_POSITION position;
  for (std::int64_t tick : {std::int64_t{0}, length / 2, length, length + 1}) {
    const double seconds = ostrel::MidiTicksToSeconds(stream, tick);
    ostrel::MidiSecondsToTicks(stream, seconds);
    ostrel::MidiTicksToBar(stream, tick, &position);
    ostrel::MidiBarToTicks(stream, position);
  }
  for (std::int8_t format : {0, 1}) {
    ostrel::FreeMidiStream(ostrel::ConvertMidiFormat(stream, format));
  }
  ostrel::WriteMidiFile(stream, "/dev/null", -1);
  ostrel::FreeMidiStream(stream);
  return 0;
}
