// The retarget loop search on 3 minutes of 44.1 kHz audio (a 16-second
// phrase of tones and noise bursts played again and again) with a scripted
// beat tracker at 120 BPM: the frame features (loudness, MFCC, CENS), the
// beat similarity matrices over the 360 beats, the search on those, and the
// whole analysis. No peer does this work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kivo_engine/src/audio/chroma_cens.h"
#include "kivo_engine/src/audio/mfcc.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/models/music/retarget/retarget_beat_tracker.h"

namespace {

// Times the loop analysis in stages over one shared, seeded track. The feature case recomputes
// every frame feature in each pass, while the matrix case computes them once beforehand and times
// only the matrices chained from them. The search case runs one full analysis to fill a context,
// then repeats the selection steps on it; the last case times the analysis whole. ScriptedBeats
// gives beats in seconds and BeatFrames gives the same half-second grid in hops, so the two must
// change together. Each loop checks its results and ends in an error rather than timing an empty
// one.
constexpr int kRate = 44100;
constexpr int kSeconds = 180;
constexpr int kHop = 512;

// Beats at 120 BPM in 4/4 over the whole audio.
class ScriptedBeats : public kivo::BasicModel {
 public:
  // Ignores its input and appends one flat tensor of (time in seconds, position in bar) pairs: k =
  // 5 gives 2.5 and 2.
  int Forward(const std::vector<kivo::Tensor>&, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    std::vector<float> pairs;
    // The bound is inclusive, so k runs from 0 to 360 and the last beat falls exactly on the end
    // at 180 s.
    for (int k = 0; 0.5 * k <= kSeconds; ++k) {
      pairs.push_back(0.5f * static_cast<float>(k));
      pairs.push_back(static_cast<float>(k % 4 + 1));
    }
    outputs->emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(pairs.size())}), 0,
                          pairs.data());
    return 0;
  }
};

// A 16-second phrase: one tone per beat from a fixed random melody, a
// noise burst on every down-beat, repeated to 3 minutes.
const std::vector<float>& Track() {
  // Built on the first call and then shared by reference. The fixed seed makes the same samples in
  // every run.
  static const std::vector<float> track = [] {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> note(48, 72);
    std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
    // 22050 samples a beat, so 32 beats make 705600 samples, or 16 s.
    const int beat = kRate / 2, phrase = 32 * beat;
    std::vector<float> one(static_cast<size_t>(phrase));
    for (int b = 0; b < 32; ++b) {
      // Note 69 is 440 Hz; the range 48 to 72 spans about 131 to 523 Hz.
      const double hz = 440.0 * std::pow(2.0, (note(rng) - 69) / 12.0);
      for (int i = 0; i < beat; ++i) {
        float v = static_cast<float>(0.3 * std::sin(2.0 * M_PI * hz * i / kRate));
        // Melody and noise draw from the same generator, so changing the burst length or its
        // condition also changes every later note. The peak stays within 0.3 + 0.4 = 0.7.
        if (b % 4 == 0 && i < 2048) v += noise(rng);
        one[static_cast<size_t>(b * beat + i)] = v;
      }
    }
    std::vector<float> out;
    // 180 s holds 11.25 phrases, so twelve are appended and the resize cuts the last one after 4
    // s, or 8 beats.
    while (out.size() < static_cast<size_t>(kRate) * kSeconds)
      out.insert(out.end(), one.begin(), one.end());
    out.resize(static_cast<size_t>(kRate) * kSeconds);
    return out;
  }();
  return track;
}

std::vector<int> BeatFrames() {
  std::vector<int> frames;
  // Multiplying before dividing keeps the rounding from adding up: beat 360 lands in frame 15503,
  // where 360 steps of a rounded 43 would reach only 15480. That is also the last of the n / kHop
  // + 1 = 15504 frames.
  for (int k = 0; 0.5 * k <= kSeconds; ++k) frames.push_back(k * (kRate / 2) / kHop);
  return frames;
}

void BM_RetargetFeatures(benchmark::State& state) {
  const std::vector<float>& x = Track();
  const int n = static_cast<int>(x.size());
  for (auto _ : state) {
    float* rms = nullptr;
    int frames = 0;
    kivo::ComputeFrameRms(x.data(), n, &rms, &frames, 2048, kHop, true, kivo::kPadReflect);
    // The RMS array comes back through the pointer and is released here in every pass.
    delete[] rms;
    // Both extractors are built inside the loop, so their set-up counts in the time.
    kivo::MFCC mfcc(kRate, 2048, kHop, 2048, 1, 1, 128, 13, true, 0.0f, 0.0f, 0, true, nullptr,
                    true);
    mfcc.Process(x.data(), n);
    kivo::ChromaCens chroma(kHop, 12, 7, 12, 2, 21, 32.7032f);
    chroma.SetSampleRate(kRate);
    chroma.Process(x.data(), n);
    if (frames != n / kHop + 1 || mfcc.GetOutput().NumRows() == 0 ||
        chroma.GetOutput().NumRows() == 0) {
      state.SkipWithError("no feature frames");
      return;
    }
  }
  state.counters["audio_minutes_per_s"] =
      benchmark::Counter(3.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RetargetFeatures)->Unit(benchmark::kMillisecond);

void BM_RetargetMatrices(benchmark::State& state) {
  using kivo::RetargetBeatTracker;
  const std::vector<float>& x = Track();
  const int n = static_cast<int>(x.size());
  // Same settings as in BM_RetargetFeatures, but run once outside the timed loop.
  kivo::MFCC mfcc(kRate, 2048, kHop, 2048, 1, 1, 128, 13, true, 0.0f, 0.0f, 0, true, nullptr,
                  true);
  mfcc.Process(x.data(), n);
  kivo::ChromaCens chroma(kHop, 12, 7, 12, 2, 21, 32.7032f);
  chroma.SetSampleRate(kRate);
  chroma.Process(x.data(), n);
  const kivo::MatrixFloat mfcc_frames = mfcc.GetOutput(), chroma_frames = chroma.GetOutput();
  const std::vector<int> beats = BeatFrames();
  for (auto _ : state) {
    const kivo::MatrixFloat a = RetargetBeatTracker::BeatSyncMedian(mfcc_frames, beats);
    const kivo::MatrixFloat c = RetargetBeatTracker::BeatSyncMedian(chroma_frames, beats);
    const kivo::MatrixFloat timbre = RetargetBeatTracker::PairwiseDistances(a, false, true);
    const kivo::MatrixFloat e = RetargetBeatTracker::ChromaSimilarity(c);
    const kivo::MatrixFloat g = RetargetBeatTracker::TimeLagMatrix(e);
    // The chroma similarity is used twice, as the source of the lag matrix and again here beside
    // it.
    const kivo::MatrixFloat enhanced = RetargetBeatTracker::EnhanceRepetitions(g, e, 5, 5);
    const kivo::MatrixFloat profile = RetargetBeatTracker::LagProfile(enhanced);
    // The timbre matrix feeds no later step; its row count must match the profile's, since both
    // come from the same beats.
    if (profile.NumRows() < 300 || timbre.NumRows() != profile.NumRows()) {
      state.SkipWithError("unexpected segment count");
      return;
    }
    benchmark::DoNotOptimize(profile.Data());
  }
  state.counters["beats"] = static_cast<double>(beats.size());
}
BENCHMARK(BM_RetargetMatrices)->Unit(benchmark::kMillisecond);

// The search alone, on the results one analysis left in its context.
void BM_RetargetSearch(benchmark::State& state) {
  using kivo::RetargetBeatTracker;
  RetargetBeatTracker analysis(std::make_shared<ScriptedBeats>(), kivo::RetargetAnalysisSettings());
  kivo::RetargetContext context;
  if (analysis.Analyse(Track(), &context, 1).loops.empty()) {
    state.SkipWithError("no loop found");
    return;
  }
  const kivo::MatrixFloat profile = RetargetBeatTracker::LagProfile(context.lag_strength);
  const int m = static_cast<int>(profile.NumCols());
  for (auto _ : state) {
    std::vector<float> strength(static_cast<size_t>(m));
    // Reads the last column, one strength per lag row, so the profile needs at least as many rows
    // as columns.
    for (int l = 0; l < m; ++l) strength[static_cast<size_t>(l)] = profile.At(l, m - 1);
    const std::vector<int> peaks = analysis.PickLagPeaks(strength);
    // Stored before the next two calls, which both receive this context; it is reused from pass to
    // pass.
    context.bar_length = RetargetBeatTracker::EstimateBeatsPerBar(peaks);
    const RetargetBeatTracker::Candidates found =
        RetargetBeatTracker::FindLoopCandidates(peaks, &context);
    bool fewer = false;
    const std::vector<kivo::RetargetLoop> loops =
        RetargetBeatTracker::SelectLoops(found, context.bar_length, &context, &fewer);
    if (loops.empty()) {
      state.SkipWithError("no loop selected");
      return;
    }
    benchmark::DoNotOptimize(loops.data());
  }
  state.counters["candidates"] = static_cast<double>(context.all_loops.size());
}
BENCHMARK(BM_RetargetSearch)->Unit(benchmark::kMicrosecond);

void BM_RetargetAnalyse(benchmark::State& state) {
  kivo::RetargetAnalysisSettings settings;
  settings.seed = 1;
  kivo::RetargetBeatTracker analysis(std::make_shared<ScriptedBeats>(), settings);
  for (auto _ : state) {
    // A fresh context per pass keeps results of the previous analysis out of this one.
    kivo::RetargetContext context;
    const kivo::RetargetAnalysis result = analysis.Analyse(Track(), &context, 5);
    if (result.loops.empty() || result.fallback_loop || result.synthetic_beats) {
      state.SkipWithError("the phrase was not found");
      return;
    }
    benchmark::DoNotOptimize(result.loops.data());
  }
  state.counters["audio_minutes_per_s"] =
      benchmark::Counter(3.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RetargetAnalyse)->Unit(benchmark::kMillisecond);

}  // namespace
