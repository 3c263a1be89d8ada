// "MusicXModel" (version 2) on 3 minutes of 16 kHz audio (a click-and-noise
// train at 120 bpm) with the test beat tracker: "BeatTrackingModelTf" with
// a generated network of its shapes (31 chunks of 600 frames x 314 values
// in, three class probabilities per frame out), and a generated dense
// embedding network over the default [32, 257, 626] batches (8 values per
// segment). The whole Forward per iteration, then its shares: the
// conversion to 44.1 kHz, the beat tracking, the segment embeddings
// (spectra and network) and the grid, each measured on the same work. No
// peer does this work. Beside it, the conversion alone against SoundTouch
// driven directly with the same settings (its output received after every
// block put in), which reports `ratio`.
#include <benchmark/benchmark.h>

#include <SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/sound_effects.h"
#include "kivo_engine/src/models/music/music_x_model.h"
#include "kivo_engine/src/models/tf/beat_tracking_model_tf.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "peer_ratio.h"

namespace {

constexpr int kRate = 16000;
constexpr int kSeconds = 180;
constexpr int kTrackerRate = 44100;
constexpr int kTrackerChunk = 600;
constexpr int kTrackerDim = 314;
// The product is taken in 64 bits before the division. 180 * 44100 / 441 + 1 gives 18001 frames,
// one for every 441 samples plus one.
constexpr int64_t kTrackerFrames = int64_t{kSeconds} * kTrackerRate / 441 + 1;
// 18001 / 600 leaves 30 whole chunks, and the added one holds the remaining frame: 31 chunks, or
// 18600 frames of network input.
constexpr int64_t kTrackerChunks = kTrackerFrames / kTrackerChunk + 1;
constexpr int kEmbedIn = 257 * 626;
constexpr int kEmbedDim = 8;

// The signal is built on the first call and the same vector is returned from then on. Both
// benchmarks make that first call before their timed loops, so generating it costs no measured
// time.
const std::vector<float>& Audio() {
  static const std::vector<float> x = [] {
    std::vector<float> a = kivo_test::RandomFloats(static_cast<size_t>(kRate) * kSeconds, 5, 0.02f);
    const std::vector<float> burst = kivo_test::RandomFloats(480, 6, 0.7f);  // 30 ms
    // A burst starts every 8000 samples, which is half a second. The bound keeps the inner loop
    // inside the signal, because a burst is added only where all 480 samples fit.
    for (size_t at = 0; at + burst.size() < a.size(); at += kRate / 2) {
      for (size_t i = 0; i < burst.size(); ++i) a[at + i] += burst[i];
    }
    return a;
  }();
  return x;
}

std::vector<kivo::Tensor> Input(const std::vector<float>& x) {
  std::vector<kivo::Tensor> input;
  input.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data());
  return input;
}

struct Models {
  Models() {
    const kivo_test::FrameClassNetwork beat_net =
        kivo_test::MakeFrameClassNetwork(kTrackerChunks * kTrackerChunk, kTrackerDim);
    tracker_pack = std::make_unique<kivo_test::HeldModelPack>(
        kivo_test::ModelXml("BeatTrackingModelTf", "ferrolin", "beat_tracking_model",
                            "<input_node_name>data</input_node_name>"
                            "<output_node_name>prob</output_node_name>"),
        beat_net.description, beat_net.weights);
    kivo_test::DenseNetwork embed = kivo_test::MakeDenseNetwork({kEmbedIn, kEmbedDim});
    // The generated description declares one input row, while the model is run on batches of 32,
    // so the first dimension is rewritten before the pack is built from the text. The searched
    // string must match the builder's wording exactly: if find returns npos, replace throws
    // std::out_of_range.
    const std::string one_row = "data 1 1 1 " + std::to_string(kEmbedIn);
    embed.description.replace(embed.description.find(one_row), one_row.size(),
                              "data 32 1 1 " + std::to_string(kEmbedIn));
    music_pack = std::make_unique<kivo_test::HeldModelPack>(
        kivo_test::ModelXml("MusicXModel", "ferrolin", "music_x_model",
                            "<model_version>2</model_version>"
                            "<input_node_name>data</input_node_name><output_node_name>" +
                                embed.output + "</output_node_name>"),
        embed.description, embed.weights);
    // The checks short-circuit, so the music model is initialised only after the tracker
    // succeeded. The caller must look at ok before using either model.
    ok = tracker->Init(tracker_pack->model()) == 0 && model.Init(music_pack->model()) == 0 &&
         model.decoder() != nullptr;
    model.SetModelData({{"beat_tracking_model", tracker}}, {}, "");
  }
  // Members are destroyed in reverse order, so the model and this struct's hold on the tracker go
  // before the packs they were initialised from. Keep the packs declared first.
  std::unique_ptr<kivo_test::HeldModelPack> tracker_pack;
  std::unique_ptr<kivo_test::HeldModelPack> music_pack;
  std::shared_ptr<kivo::BeatTrackingModelTf> tracker = std::make_shared<kivo::BeatTrackingModelTf>();
  kivo::MusicXModel model;
  bool ok = false;
};

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_MusicXModel3Min(benchmark::State& state) {
  Models m;
  if (!m.ok) return state.SkipWithError("models not initialised");
  const std::vector<kivo::Tensor> input = Input(Audio());
  std::vector<kivo::Tensor> outputs;
  double forward_ms = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (m.model.Forward(input, &outputs, nullptr) != 0 || outputs.size() != 2) {
      return state.SkipWithError("Forward failed");
    }
    // Overwritten on every pass, so the shares below are relative to the last iteration and not to
    // an average.
    forward_ms = MsSince(start);
    benchmark::DoNotOptimize(outputs[1].Data());
  }

  // The same stages one by one.
  auto start = std::chrono::steady_clock::now();
  // Construction is inside the timed span, so the resample share includes setting up the
  // converter.
  kivo::SoundEffects conversion(kRate, 1, 0.0f, 0.0f, kTrackerRate);
  const std::vector<float> converted =
      conversion.Process(Audio().data(), static_cast<int>(Audio().size()), true, true);
  const double resample_ms = MsSince(start);
  start = std::chrono::steady_clock::now();
  std::vector<kivo::Tensor> beats;
  if (m.tracker->Forward(Input(converted), &beats, nullptr) != 0 || beats.size() != 1) {
    return state.SkipWithError("beat tracking failed");
  }
  const double tracking_ms = MsSince(start);
  // Runs between two timers, so its cost is in neither tracking_ms nor post_ms. Each selected time
  // counts as one segment.
  const std::vector<float> times = kivo::MusicXModel::SelectDownBeats(
      beats[0].FloatData(), beats[0].ElementCount(), static_cast<float>(kSeconds), 2.0f);
  const int64_t segments = static_cast<int64_t>(times.size());
  if (segments < 2) return state.SkipWithError("no down beats");
  // Random values of the right size, 8 per segment, let the grid be timed without running the
  // embedding network.
  const std::vector<float> embeddings =
      kivo_test::RandomFloats(static_cast<size_t>(segments * kEmbedDim), 8, 1.0f);
  std::vector<kivo::Tensor> grid;
  start = std::chrono::steady_clock::now();
  if (kivo::MusicXModel::GridV2(times, embeddings, segments, kEmbedDim, &grid) != 0) {
    return state.SkipWithError("grid failed");
  }
  const double post_ms = MsSince(start);
  // A remainder, not a measurement: whatever Forward spends outside the three timed stages lands
  // here, down beat selection included. The four shares therefore add up to 1. For instance, 1000
  // ms less 200, 500 and 10 leaves 290, a share of 0.29.
  const double embedding_ms = forward_ms - resample_ms - tracking_ms - post_ms;

  state.counters["segments"] = static_cast<double>(segments);
  state.counters["forward_ms"] = forward_ms;
  state.counters["resample_share"] = resample_ms / forward_ms;
  state.counters["tracking_share"] = tracking_ms / forward_ms;
  state.counters["embedding_share"] = embedding_ms / forward_ms;
  state.counters["post_share"] = post_ms / forward_ms;
  state.counters["audio_s"] = kSeconds;
}
BENCHMARK(BM_MusicXModel3Min)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MusicXConversion3MinAgainstSoundTouch(benchmark::State& state) {
  const std::vector<float>& x = Audio();
  // Multiplying first matters, since 44100 / 16000 alone would truncate to 2. Here 2880000 samples
  // become 7938000.
  const size_t expected = x.size() * kTrackerRate / kRate;
  std::vector<float> ours;
  std::vector<float> theirs;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        kivo::SoundEffects conversion(kRate, 1, 0.0f, 0.0f, kTrackerRate);
        ours = conversion.Process(x.data(), static_cast<int>(x.size()), true, true);
        // The converted length need not be exact, but an output of 99% or less of the expected one
        // counts as failed work and stops the benchmark.
        return ours.size() > expected * 99 / 100;
      },
      [&] {
        // Built anew in each iteration, like our converter, so both sides pay for their setup and
        // start without leftover samples.
        soundtouch::SoundTouch st;
        st.setSampleRate(kRate);
        st.setChannels(1);
        st.setSetting(SETTING_USE_QUICKSEEK, 0);
        st.setSetting(SETTING_USE_AA_FILTER, 1);
        st.setSetting(SETTING_SEQUENCE_MS, 40);
        st.setSetting(SETTING_SEEKWINDOW_MS, 15);
        st.setSetting(SETTING_OVERLAP_MS, 8);
        st.setTempoChange(0.0);
        // The 1.0 avoids an integer division that would give 0. The rate is about 0.3628, and a
        // rate below 1 lengthens the output, here by about 2.756 times. The value is rounded to
        // float before being widened again.
        st.setRate(static_cast<double>(static_cast<float>(kRate * 1.0 / kTrackerRate)));
        st.setPitchSemiTones(0.0);
        theirs.clear();
        // clear keeps the capacity, so later iterations reuse the allocation.
        theirs.reserve(expected + 8192);
        std::vector<float> block(7680);
        const auto drain = [&] {
          unsigned got;
          // One call returns at most 7680 samples, so it is repeated until nothing is ready.
          while ((got = st.receiveSamples(block.data(), 7680)) != 0) {
            theirs.insert(theirs.end(), block.begin(), block.begin() + got);
          }
        };
        for (size_t at = 0; at < x.size(); at += 7680) {
          st.putSamples(x.data() + at, static_cast<unsigned>(std::min<size_t>(7680, x.size() - at)));
          drain();
        }
        // Pushes out what the pipeline still holds after the last block. It must follow the final
        // putSamples and needs the second drain to collect the tail.
        st.flush();
        drain();
        return theirs.size() > expected * 99 / 100;
      });
}
// Manual time is needed because RunAgainstPeer runs both sides in each iteration but reports only
// ours as the iteration time.
BENCHMARK(BM_MusicXConversion3MinAgainstSoundTouch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
