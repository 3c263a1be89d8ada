// Tune to target over 30 s of a 44.1 kHz voice synthesised here (a sawtooth
// through three formant resonators singing a scale 0.7 semitones flat): the
// whole run, and its two heavy stages apart, the analysis into sung notes
// and the corrector's rendering. Wall time; every run's status is checked.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kivo_interface/src/capi/tune_to_target/tune_to_target_run.h"

namespace {

namespace Core = Quillmar::MusicDSP::Core;
using namespace kivocore::capi::TuneToTarget;

// Puts a synthetic voice and its target melody on one beat grid, then times correcting the one
// towards the other. Voice() and Melody() both step through kScale every 0.5 s, so each flat sung
// note has a matching note on and note off. The full run takes both in one call; the analysis
// benchmark needs the voice alone, and the corrector benchmark does analysis and planning as
// setup. Inputs are built before the timed loops.
constexpr double kRate = 44100.0;
constexpr double kSeconds = 30.0;
// Melody() stamps its events in beats, so 120 BPM is what makes a beat last the 0.5 s written out
// in Voice(); changing one alone moves the notes off the voice.
constexpr double kTempo = 120.0;

// One note per beat (0.5 s), 0.45 s sung, up and down a major scale.
const int kScale[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62};

std::vector<float> Voice() {
  std::vector<float> voice(static_cast<std::size_t>(kSeconds * kRate));
  struct Resonator {
    double a1, a2, g, y1 = 0.0, y2 = 0.0;
    Resonator(double hz, double bw) {
      // Bandwidth sets the pole radius, frequency the pole angle. For 130 Hz, r = exp(-pi * 130 /
      // 44100), about 0.991; any positive bandwidth keeps r below 1, so the ringing decays.
      const double r = std::exp(-M_PI * bw / kRate);
      a1 = 2.0 * r * std::cos(2.0 * M_PI * hz / kRate);
      a2 = -r * r;
      g = 1.0 - r;
    }
    double operator()(double x) {
      const double y = g * x + a1 * y1 + a2 * y2;
      // y2 must take the old y1 before y1 is replaced, or both delays would hold the same sample.
      y2 = y1;
      y1 = y;
      return y;
    }
  } f1(700.0, 130.0), f2(1220.0, 70.0), f3(2600.0, 160.0);
  double phase = 0.0;
  for (std::size_t i = 0; i < voice.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto beat = static_cast<std::size_t>(t / 0.5);
    const double inNote = t - 0.5 * static_cast<double>(beat);
    const bool sung = inNote < 0.45;
    const double note = kScale[beat % std::size(kScale)] - 0.7;
    // Phase is in cycles and carries over between notes. Scale note 60 becomes 59.3, about 251 Hz,
    // or 0.0057 cycles per sample.
    phase += 440.0 * std::pow(2.0, (note - 69.0) / 12.0) / kRate;
    phase -= std::floor(phase);
    const double saw = sung ? 2.0 * phase - 1.0 : 0.0;
    // The resonators run in parallel on the same input; in the gaps they get zeros and ring out.
    voice[i] = static_cast<float>(2.0 * (f1(saw) + 0.6 * f2(saw) + 0.3 * f3(saw)));
  }
  return voice;
}

Core::MidiEventBuffer Melody() {
  Core::MidiEventBuffer events(256);
  for (int beat = 0; beat < static_cast<int>(kSeconds / 0.5); ++beat) {
    const auto note = static_cast<std::uint8_t>(kScale[static_cast<std::size_t>(beat) % std::size(kScale)]);
    events.addEvent({static_cast<double>(beat), 0x90, 0, note, 90});
    // 0.9 beat is 0.45 s, where Voice() stops singing the note.
    events.addEvent({beat + 0.9, 0x80, 0, note, 0});
  }
  return events;
}

void BM_TuneToTargetRun(benchmark::State& state) {
  const std::vector<float> voice = Voice();
  const Core::MidiEventBuffer melody = Melody();
  std::vector<float> output(voice.size());
  for (auto _ : state) {
    const int status =
        tuneToTargetRun(voice, output, melody, kRate, kTempo, 30, 0.0, "", "", "", false, 0);
    if (status != 0) state.SkipWithError("tuneToTargetRun failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TuneToTargetRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_TuneToTargetAnalysis(benchmark::State& state) {
  const std::vector<float> voice = Voice();
  for (auto _ : state) {
    const std::vector<NoteEvent> notes = analyseSungNotes(voice, kRate);
    if (notes.empty()) state.SkipWithError("no sung notes found");
    benchmark::DoNotOptimize(notes.data());
  }
}
BENCHMARK(BM_TuneToTargetAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_TuneToTargetCorrector(benchmark::State& state) {
  const std::vector<float> voice = Voice();
  const std::vector<NoteEvent> sung = analyseSungNotes(voice, kRate);
  const Core::MidiEventBuffer events =
      planCorrection(sung, Melody(), kRate, kTempo, 30, 0.0, 0, voice.size());
  if (sung.empty() || events.empty()) state.SkipWithError("nothing planned");
  std::vector<float> output(voice.size());
  const std::size_t blocks = analysisFrameCount(voice.size());
  for (auto _ : state) {
    renderCorrection(voice, output, events, kRate, 30, blocks);
    benchmark::DoNotOptimize(output.data());
  }
}
BENCHMARK(BM_TuneToTargetCorrector)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
