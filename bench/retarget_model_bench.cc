// "RetargetModel" on three minutes of 44.1 kHz stereo brought to 60 s: an
// 8-bar phrase of noise bursts (a colour and a decay per beat) played over
// and over, with a stand-in beat tracker answering 120 BPM in 4/4, so the
// time is the model's own: trimming, the loop analysis (features, matrices,
// search) and the excerpt. A second case renders a lengthening of the same
// piece to six minutes from a fixed plan: the crossfaded timeline alone.
// No peer does this work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/retarget_piece.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/music/retarget/retarget_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

using kivo_bench::SteadyBeats;
constexpr int kRate = kivo_bench::kRetargetRate;
constexpr int kSeconds = 180;
constexpr int kBeat = kivo_bench::kRetargetBeat;

std::vector<float> PhrasePiece() { return kivo_bench::RetargetPhrasePiece(kSeconds); }

struct Held {
  Held()
      : pack(kivo_test::ModelXml("RetargetModel", "none", "retarget_model", "",
                                 "<relied_models>beat_tracking_model</relied_models>"),
             "", "") {
    model.SetModelData({{"beat_tracking_model", std::make_shared<SteadyBeats>()}}, {}, "");
    init = model.Init(pack.model());
  }
  kivo_test::HeldModelPack pack;
  kivo::RetargetModel model;
  int init = -1;
};

void BM_RetargetThreeMinutesTo60s(benchmark::State& state) {
  const std::vector<float> audio = PhrasePiece();
  Held held;
  if (held.init != 0) {
    state.SkipWithError("model init failed");
    return;
  }
  kivo::RetargetContext context;
  context.SetParams(kivo::JsonParse(R"({"target_secs": 60})"));
  context.Parse(kivo::SubmodelPack());
  std::vector<kivo::Tensor> input;
  input.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(audio.size())}), 0,
                     audio.data());
  std::vector<kivo::Tensor> outputs;
  for (auto _ : state) {
    const int status = held.model.Forward(input, &outputs, &context);
    if (status != 0 || outputs.size() != 2 ||
        std::abs(outputs[0].ElementCount() - 60 * kRate) > kBeat) {
      state.SkipWithError("forward failed");
      return;
    }
    benchmark::DoNotOptimize(outputs[0].FloatData());
  }
  state.counters["audio_minutes_per_s"] = benchmark::Counter(
      3.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RetargetThreeMinutesTo60s)->Unit(benchmark::kMillisecond);

// The 16 s phrase played 11 more times (three minutes more), joined with
// 1 s crossfades.
void BM_RetargetRenderSixMinutes(benchmark::State& state) {
  const std::vector<float> audio = PhrasePiece();
  Held held;
  kivo::RetargetSettings settings = held.model.settings();
  settings.target_secs = 360.0f;
  held.model.SetSettings(settings);
  kivo::RetargetContext context;
  for (int k = 0; k < 2 * kSeconds; ++k) context.beat_times.push_back(0.5f * static_cast<float>(k));
  context.analysis_sample_rate = kRate;
  kivo::RepeatPlan plan{0.5f, {}};
  for (int r = 0; r < 12; ++r) plan.sections.emplace_back(32, 64);
  plan.sections.back().second = -1;
  for (auto _ : state) {
    const kivo::RetargetAudio out =
        held.model.RenderRepeats(plan, audio.data(), static_cast<int64_t>(audio.size()), context);
    if (out.left.size() < static_cast<size_t>(350) * kRate) {
      state.SkipWithError("render too short");
      return;
    }
    benchmark::DoNotOptimize(out.left.data());
  }
}
BENCHMARK(BM_RetargetRenderSixMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
