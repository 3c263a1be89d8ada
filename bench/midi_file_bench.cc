// Parsing speed of the MIDI file reader on a generated 1 MB file of 16
// tracks, in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file.h"

namespace {

// Builds a MIDI file in memory and times how fast it is parsed. The two append helpers write raw
// bytes and big-endian numbers; MakeFile uses them to put a header and the track chunks into one
// buffer. The benchmark makes that buffer once, then parses it on each iteration.
void Append(std::vector<std::uint8_t>* out, std::initializer_list<std::uint8_t> bytes) {
  out->insert(out->end(), bytes);
}

void AppendBigEndian(std::vector<std::uint8_t>* out, std::uint32_t value, int bytes) {
  // Highest byte first: 480 in two bytes becomes 0x01 0xE0.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out->push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Notes with running status, a controller sweep and some meta events on each
// track, until the file reaches the size asked for.
std::vector<std::uint8_t> MakeFile(std::size_t size, int tracks) {
  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  AppendBigEndian(&file, static_cast<std::uint32_t>(tracks), 2);
  AppendBigEndian(&file, 480, 2);
  // The header takes 14 bytes and each chunk 8 for its tag and length, so 1 MiB over 16 tracks
  // leaves (1048576 - 14) / 16 - 8 = 65527 bytes of events per track.
  const std::size_t per_track = (size - file.size()) / tracks - 8;
  for (int t = 0; t < tracks; ++t) {
    std::vector<std::uint8_t> events;
    Append(&events, {0x00, 0xFF, 0x03, 0x05, 'T', 'r', 'a', 'c', 'k'});
    const std::uint8_t channel = static_cast<std::uint8_t>(t & 0x0F);
    int step = 0;
    while (events.size() + 16 < per_track - 4) {
      const std::uint8_t note = static_cast<std::uint8_t>(36 + step % 48);
      Append(&events, {0x00, static_cast<std::uint8_t>(0x90 | channel), note, 0x64});
      // The delta 0x83 0x60 is 3 * 128 + 96 = 480 ticks, one quarter note at this file's division.
      // Velocity 0 releases the note under the note-on status; the controller event then replaces
      // that status, so the next note must state its own.
      Append(&events, {0x83, 0x60, note, 0x00});  // running status release
      Append(&events, {0x00, static_cast<std::uint8_t>(0xB0 | channel), 0x07,
                       static_cast<std::uint8_t>(step & 0x7F)});
      if (step % 64 == 0) Append(&events, {0x00, 0xFF, 0x06, 0x02, 'm', 'k'});
      ++step;
    }
    Append(&events, {0x00, 0xFF, 0x2F, 0x00});
    Append(&file, {'M', 'T', 'r', 'k'});
    // The length precedes the events in the chunk, hence their separate buffer.
    AppendBigEndian(&file, static_cast<std::uint32_t>(events.size()), 4);
    file.insert(file.end(), events.begin(), events.end());
  }
  return file;
}

void BM_ParseMidiBuffer(benchmark::State& state) {
  const std::vector<std::uint8_t> file = MakeFile(1 << 20, 16);
  for (auto _ : state) {
    ostrel::MIDI_STREAM* stream = ostrel::parse_midi_buffer(file);
    benchmark::DoNotOptimize(stream);
    if (stream == nullptr) state.SkipWithError("the generated file did not parse");
    // Freed inside the loop, so releasing the stream is part of the measured time.
    ostrel::FreeMidiStream(stream);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ParseMidiBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
