// Cost of one 512-sample block of the note sequencer holding 4096 notes,
// every one visited each block (looping, groove at amount 0.5), against a
// plain loop over the same notes with the same two beat-range tests:
// ratio = sequencer time / plain loop time, paired by
// kivo_bench::RunAgainstPeer (the sequencer answers nothing to check).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/peer_ratio.h"
#include "music_dsp/core/block.h"
#include "music_dsp/instruments/midi_sequencer.h"

namespace {

using namespace Quillmar::MusicDSP;
namespace Sequencing = Instruments::MidiSequencer;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;
constexpr int kBlocksPerRun = 100;

void BM_MidiSequencerProcess(benchmark::State& state) {
  Sequencing::MidiSequencer sequencer(64.0);
  std::vector<Sequencing::Note> plain;
  for (int i = 0; i < 4096; ++i) {
    const float start = 64.0f * static_cast<float>(i) / 4096.0f;
    sequencer.addNote(start, 0.1f, i % 128, 0.8f, i % 16);
    plain.push_back({start, 0.1f, static_cast<std::uint8_t>(i % 128), 101,
                     static_cast<std::uint8_t>(i % 16), i});
  }
  sequencer.setGrooveTimingAmount(0.5f);
  sequencer.start();
  Core::Block block(0);
  block.setNumSamples(kBlock);
  block.context.sample_rate = kRate;
  block.context.tempo = kTempo;
  block.context.is_playing = true;
  const double blockBeats = kBlock * kTempo / (60.0 * kRate);

  int hits = 0;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int k = 0; k < kBlocksPerRun; ++k) {
          block.clear();
          block.context.beat_position = k * blockBeats;
          sequencer.process(block);
          benchmark::DoNotOptimize(block.midi.size());
        }
      },
      [&] {
        for (int k = 0; k < kBlocksPerRun; ++k) {
          const double s = std::fmod(k * blockBeats, 64.0), e = s + blockBeats;
          for (const auto& note : plain) {
            const double on = note.start, off = on + note.length;
            hits += (on >= s && on < e) + (off > s && off <= e);
          }
          benchmark::DoNotOptimize(hits);
        }
      });
  state.SetItemsProcessed(state.iterations() * kBlocksPerRun);
}
BENCHMARK(BM_MidiSequencerProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
