// The retarget model on a phrase track made here: an 8-bar phrase (32 half-
// second beats of espeak-ng words and noise bursts over a quiet noise
// floor) played 4 times at 22.05 kHz, with a stand-in beat tracker that
// answers 120 BPM in 4/4. Longer and shorter targets are checked sample by
// sample against the test's own render of the model's plan; the statuses,
// the stamp-mode JSON and one run through the engine's C interface follow.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/music/retarget/retarget_beat_tracker.h"
#include "kivo_engine/src/models/music/retarget/retarget_model.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

constexpr int kRate = 22050;
constexpr int kBeat = kRate / 2;  // 120 BPM
constexpr int kPhraseBeats = 32;  // 8 bars of 4
constexpr int kRepeats = 4;

// Beats every half second from 0 up to the end of its input, bar
// positions 1 to 4: what a beat-tracking model answers for steady 4/4.
class ScriptedBeatTracker : public BasicModel {
 public:
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext*) override {
    ++calls;
    const double secs =
        inputs.empty() ? 0.0 : static_cast<double>(inputs[0].ElementCount()) / kRate;
    std::vector<float> pairs;
    for (int k = 0; 0.5 * k < secs; ++k) {
      pairs.push_back(0.5f * static_cast<float>(k));
      pairs.push_back(static_cast<float>(k % 4 + 1));
    }
    outputs->clear();
    outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(pairs.size())}), 0,
                          pairs.data());
    return 0;
  }
  int calls = 0;
};

// A small deterministic noise source.
struct Noise {
  uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
};

// Interleaved stereo (right = 0.75 x left); empty without espeak-ng.
const std::vector<float>& PhraseTrack() {
  static const std::vector<float> track = [] {
    std::vector<float> none;
    if (!kivo_test::EspeakAvailable()) return none;
    const char* words[] = {"one", "two", "three", "four", "five", "six", "seven", "eight"};
    std::vector<float> phrase(static_cast<size_t>(kPhraseBeats) * kBeat);
    Noise floor{7};
    for (float& v : phrase) v = 0.003f * floor.Next();
    for (int k = 0; k < kPhraseBeats; ++k) {
      float* slot = phrase.data() + static_cast<size_t>(k) * kBeat;
      if (k % 4 == 0) {
        const kivo_test::SpokenWav spoken =
            kivo_test::Speak(words[k / 4], "word" + std::to_string(k / 4) + ".wav", "-s 220");
        if (!spoken.readable || spoken.rate != kRate) return none;
        const std::vector<float>& s = spoken.samples;
        size_t at = 0;
        while (at < s.size() && std::fabs(s[at]) < 0.01f) ++at;
        float peak = 1e-6f;
        for (size_t i = at; i < s.size(); ++i) peak = std::max(peak, std::fabs(s[i]));
        const int n = std::min<int>(kBeat * 9 / 10, static_cast<int>(s.size() - at));
        for (int i = 0; i < n; ++i) slot[i] += 0.5f * s[at + static_cast<size_t>(i)] / peak;
      } else {
        // A decaying burst whose colour and length belong to this beat.
        Noise noise{static_cast<uint32_t>(100 + k)};
        const float pole = 0.1f + 0.8f * static_cast<float>((k * 7) % 11) / 11.0f;
        const float decay = 0.03f + 0.02f * static_cast<float>(k % 4);
        float lowpassed = 0.0f;
        for (int i = 0; i < kBeat * 3 / 4; ++i) {
          lowpassed = pole * lowpassed + (1.0f - pole) * noise.Next();
          slot[i] += 0.6f * lowpassed * std::exp(-static_cast<float>(i) / (decay * kRate));
        }
      }
    }
    std::vector<float> stereo;
    stereo.reserve(2 * phrase.size() * kRepeats);
    for (int r = 0; r < kRepeats; ++r) {
      for (float v : phrase) {
        stereo.push_back(v);
        stereo.push_back(0.75f * v);
      }
    }
    return stereo;
  }();
  return track;
}

#define REQUIRE_PHRASE_TRACK() \
  if (PhraseTrack().empty()) GTEST_SKIP() << "espeak-ng (22.05 kHz) is not available"

// The model at 22.05 kHz; a key of `params` comes first and so wins.
std::string RetargetXml(const std::string& params, bool relied = true) {
  return kivo_test::ModelXml(
      "RetargetModel", "none", "retarget_model", params + "<sample_rate>22050</sample_rate>",
      std::string(relied ? "<relied_models>beat_tracking_model</relied_models>" : "") +
          "<context/>");
}

// A model initialised on its XML, relying on `tracker` when it is given.
struct Made {
  Made(const std::string& params, std::shared_ptr<BasicModel> tracker)
      : pack(RetargetXml(params, tracker != nullptr), "", "") {
    BasicModel::ModelMap relied;
    if (tracker) relied["beat_tracking_model"] = tracker;
    model.SetModelData(relied, {}, "");
    init = model.Init(pack.model());
  }
  kivo_test::HeldModelPack pack;
  RetargetModel model;
  int init = -1;
};

std::unique_ptr<RetargetContext> ContextOf(const std::string& json) {
  auto context = std::make_unique<RetargetContext>();
  context->SetParams(JsonParse(json));
  context->Parse(SubmodelPack());
  return context;
}

std::vector<Tensor> Input(const std::vector<float>& stereo) {
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(stereo.size())}), 0,
                      stereo.data());
  return inputs;
}

std::vector<float> Channel(const Tensor& t) {
  return std::vector<float>(t.FloatData(), t.FloatData() + t.ElementCount());
}

struct Trimmed {
  std::vector<float> x;  // interleaved
};

Trimmed TrimmedOf(const std::vector<float>& stereo) {
  float* out = nullptr;
  int count = 0;
  TrimSilence(stereo.data(), static_cast<int>(stereo.size()), &out, &count, false, 2048, 512,
              60.0f);
  Trimmed t;
  t.x.assign(out, out + count);
  delete[] out;
  return t;
}

// The loops of a loop array of the JSON answer.
std::vector<RetargetLoop> LoopsOf(const cJSON* array) {
  std::vector<RetargetLoop> loops;
  for (const cJSON* item = array != nullptr ? array->child : nullptr; item != nullptr;
       item = item->next) {
    RetargetLoop loop;
    loop.time = cJSON_GetObjectItem(item, "time")->valueint;
    loop.lag = cJSON_GetObjectItem(item, "lag")->valueint;
    loop.loop_in_sec = static_cast<float>(cJSON_GetObjectItem(item, "loop_in_sec")->valuedouble);
    loop.start = cJSON_GetObjectItem(item, "start")->valueint;
    loop.conf = static_cast<float>(cJSON_GetObjectItem(item, "conf")->valuedouble);
    loops.push_back(loop);
  }
  return loops;
}

// The test's own render of a plan: every section read from the piece at its
// beat positions, each join faded over x samples on both sides, the tail
// faded over a second; the cap as whole seconds against the target.
std::vector<float> RenderPlan(const RepeatPlan& plan, const std::vector<float>& x, int channel,
                              const RetargetContext& context, float target_secs) {
  const int64_t frames = static_cast<int64_t>(x.size()) / 2;
  const int64_t fade = plan.score < 0.1f ? 2 * kRate : kRate;
  const size_t k_count = plan.sections.size();
  struct Piece {
    int64_t p0, p1;
    bool in, out;
  };
  std::vector<Piece> pieces;
  for (size_t k = 0; k < k_count; ++k) {
    Piece p{context.BeatSample(plan.sections[k].first), context.BeatSample(plan.sections[k].second),
            false, false};
    const bool long_enough = p.p1 - p.p0 >= 2 * fade;
    p.in = long_enough && k > 0 && p.p0 > fade;
    p.out = long_enough && p.p1 + 2 * fade < frames;
    pieces.push_back(p);
  }
  for (size_t k = 1; k < k_count; ++k) {
    const bool join = pieces[k].in && pieces[k - 1].out;
    pieces[k].in = pieces[k - 1].out = join;
  }
  std::vector<float> out;
  for (size_t k = 0; k < k_count; ++k) {
    const Piece& p = pieces[k];
    const int64_t begin = k == 0 ? 0 : p.p0 - (p.in ? fade / 2 : 0);
    const int64_t end =
        std::min(frames, (k + 1 == k_count ? frames : p.p1) + (p.out ? fade / 2 : 0));
    const size_t joined_at = out.size() - (p.in ? static_cast<size_t>(fade) : 0);
    for (int64_t i = 0; i < end - begin; ++i) {
      float v = x[2 * static_cast<size_t>(begin + i) + static_cast<size_t>(channel)];
      if (p.in && i < fade) {
        const float g = static_cast<float>(1.0 - static_cast<double>(i) / (fade - 1));
        v *= 1.0f - g * g;
      }
      const int64_t from_end = end - begin - i;  // 1 for the last sample
      if (p.out && from_end <= fade) {
        v *= static_cast<float>(1.0 - static_cast<double>(fade - from_end) / (fade - 1));
      }
      if (p.in && i < fade) {
        out[joined_at + static_cast<size_t>(i)] += v;
      } else {
        out.push_back(v);
      }
    }
  }
  if (static_cast<float>(static_cast<int64_t>(out.size()) / kRate) > target_secs) {
    out.resize(static_cast<size_t>(target_secs * static_cast<float>(kRate)));
  }
  const size_t n = out.size();
  for (size_t m = n - kRate; m < n; ++m) {
    out[m] *= static_cast<float>(static_cast<double>(n - m - 1) / (kRate - 1));
  }
  return out;
}

struct Stamped {
  std::string text;
  JsonTree json;
};

Stamped StampOf(RetargetModel* model, const std::vector<float>& track, RetargetContext* context) {
  std::vector<Tensor> outputs;
  Stamped s;
  EXPECT_EQ(model->Forward(Input(track), &outputs, context), 0);
  if (outputs.size() != 1 || outputs[0].DataType() != 4) {
    ADD_FAILURE() << "one text tensor expected, got " << outputs.size();
    return s;
  }
  s.text.assign(static_cast<const char*>(outputs[0].Data()),
                static_cast<size_t>(outputs[0].ElementCount()));
  s.json = JsonParse(s.text);
  return s;
}

TEST(RetargetModel, StampModeAnswersTheAnalysisAsJson) {
  REQUIRE_PHRASE_TRACK();
  const std::vector<float>& track = PhraseTrack();
  auto tracker = std::make_shared<ScriptedBeatTracker>();
  Made made("", tracker);
  ASSERT_EQ(made.init, 0);
  auto context = ContextOf(R"({"stamp": true})");
  const Stamped s = StampOf(&made.model, track, context.get());
  ASSERT_TRUE(s.json) << s.text;
  EXPECT_EQ(s.text.back(), '}');  // no terminating zero

  std::vector<std::string> keys;
  for (const cJSON* item = s.json->child; item != nullptr; item = item->next) {
    keys.push_back(item->string);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"original_sec", "fs", "yfull", "beat_times",
                                            "beat_samples", "downbeat_times", "all_loops_clean",
                                            "all_loops", "retargetable", "backup_type"}));
  const cJSON* root = s.json.get();
  // Seconds and samples at 44.1 kHz whatever the model's rate.
  EXPECT_DOUBLE_EQ(cJSON_GetObjectItem(root, "original_sec")->valuedouble,
                   static_cast<double>(track.size()) / 2.0 / 44100.0);
  EXPECT_EQ(cJSON_GetObjectItem(root, "fs")->valueint, 44100);
  const cJSON* yfull = cJSON_GetObjectItem(root, "yfull");
  EXPECT_TRUE(cJSON_IsArray(yfull) && yfull->child == nullptr);

  // The scripted beats, every fourth a down-beat.
  const std::vector<float> beats = JsonGetFloatVector(s.json, "beat_times", {});
  const std::vector<int> samples = JsonGetIntVector(s.json, "beat_samples", {});
  const std::vector<float> downbeats = JsonGetFloatVector(s.json, "downbeat_times", {});
  ASSERT_EQ(beats.size(), static_cast<size_t>(kPhraseBeats * kRepeats));
  EXPECT_EQ(beats, context->beat_times);
  ASSERT_EQ(samples.size(), beats.size());
  for (size_t k = 0; k < beats.size(); ++k) {
    EXPECT_EQ(samples[k], static_cast<int>(beats[k] * 44100.0f)) << k;
  }
  EXPECT_EQ(downbeats.size(), beats.size() / 4);
  EXPECT_EQ(tracker->calls, 1);

  // Loops with their five keys in order; the phrase repeats.
  const std::vector<RetargetLoop> clean = LoopsOf(cJSON_GetObjectItem(root, "all_loops_clean"));
  const std::vector<RetargetLoop> all = LoopsOf(cJSON_GetObjectItem(root, "all_loops"));
  ASSERT_FALSE(clean.empty());
  EXPECT_EQ(all.size(), context->all_loops.size());
  std::vector<std::string> loop_keys;
  for (const cJSON* item = cJSON_GetObjectItem(root, "all_loops_clean")->child->child;
       item != nullptr; item = item->next) {
    loop_keys.push_back(item->string);
  }
  EXPECT_EQ(loop_keys, (std::vector<std::string>{"time", "lag", "loop_in_sec", "start", "conf"}));
  // Whole 4-bar groups of the phrase (the halves of the phrase are alike).
  for (const RetargetLoop& loop : clean) {
    EXPECT_EQ(loop.lag % 16, 0) << loop.lag;
    EXPECT_FLOAT_EQ(loop.loop_in_sec, 0.5f * static_cast<float>(loop.lag));
  }
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(root, "retargetable")));
  EXPECT_EQ(cJSON_GetObjectItem(root, "backup_type")->valueint, 0);  // tracked beats, 4 bars
}

TEST(RetargetModel, BackupTypes) {
  struct Case {
    bool fallback, synthetic, fewer;
    int type;
  };
  for (const Case& c :
       {Case{true, true, true, 4}, Case{true, false, false, 4}, Case{false, false, false, 0},
        Case{false, false, true, 1}, Case{false, true, false, 2}, Case{false, true, true, 3}}) {
    EXPECT_EQ(BackupTypeOf(c.fallback, c.synthetic, c.fewer), c.type);
  }
}

// Longer and shorter: the length is the target within one beat, and every
// sample comes from the piece where the plan says.
TEST(RetargetModel, LongerAndShorterTargetsPlayThePlan) {
  REQUIRE_PHRASE_TRACK();
  const std::vector<float>& track = PhraseTrack();
  const Trimmed trimmed = TrimmedOf(track);
  const int64_t frames = static_cast<int64_t>(trimmed.x.size()) / 2;
  Made made("", std::make_shared<ScriptedBeatTracker>());
  ASSERT_EQ(made.init, 0);
  for (const float target : {96.0f, 30.0f}) {
    SCOPED_TRACE(target);
    const std::string request = "\"target_secs\": " + std::to_string(target);
    auto stamp_context = ContextOf("{\"stamp\": true, " + request + "}");
    const Stamped s = StampOf(&made.model, track, stamp_context.get());
    ASSERT_TRUE(s.json);
    const std::vector<RetargetLoop> loops =
        LoopsOf(cJSON_GetObjectItem(s.json.get(), "all_loops_clean"));

    auto context = ContextOf("{" + request + "}");
    std::vector<Tensor> outputs;
    ASSERT_EQ(made.model.Forward(Input(track), &outputs, context.get()), 0);
    ASSERT_EQ(outputs.size(), 2u);
    const std::vector<float> left = Channel(outputs[0]), right = Channel(outputs[1]);
    ASSERT_EQ(left.size(), right.size());
    EXPECT_NEAR(static_cast<double>(left.size()), target * kRate, kBeat);
    EXPECT_EQ(made.model.settings().target_secs, target);

    std::vector<float> want_left, want_right;
    if (target * kRate * 2 >= static_cast<float>(trimmed.x.size())) {
      const RepeatPlan plan = made.model.PlanRepeats(loops, frames);
      ASSERT_GE(plan.sections.size(), 2u);  // something is played again
      want_left = RenderPlan(plan, trimmed.x, 0, *context, target);
      want_right = RenderPlan(plan, trimmed.x, 1, *context, target);
    } else {
      // The excerpt starts at the strongest group's first loop, moved
      // earlier only when the rest is too short.
      const int start = std::max(made.model.ChooseExcerptStart(context->loop_groups, *context), 0);
      bool at_a_loop = false;
      for (const auto& group : context->loop_groups)
        at_a_loop = at_a_loop || group[0].start == start;
      const float rest =
          context->beat_times.back() - context->beat_times[static_cast<size_t>(start)];
      EXPECT_TRUE(at_a_loop || rest >= target) << start;
      const int64_t a = context->BeatSample(start);
      const int64_t len = static_cast<int64_t>(left.size());
      ASSERT_LE(a + len, frames);
      const int64_t fade = 2 * kRate;
      for (int64_t i = 0; i < len; ++i) {
        const float gain =
            i < len - fade ? 1.0f : 1.0f - static_cast<float>(i - (len - fade)) / (fade - 1);
        want_left.push_back(trimmed.x[2 * static_cast<size_t>(a + i)] * gain);
        want_right.push_back(trimmed.x[2 * static_cast<size_t>(a + i) + 1] * gain);
      }
    }
    ASSERT_EQ(left.size(), want_left.size());
    size_t wrong = 0;
    for (size_t i = 0; i < left.size(); ++i) {
      if (std::fabs(left[i] - want_left[i]) > 1e-6f || std::fabs(right[i] - want_right[i]) > 1e-6f)
        ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
  // A context without a target keeps the last one given.
  auto plain = ContextOf(R"({"stamp": true})");
  StampOf(&made.model, std::vector<float>(2 * kRate, 0.1f), plain.get());
  EXPECT_EQ(made.model.settings().target_secs, 30.0f);
}

// What cannot be retargeted comes back as it came, with the failure status.
// Without an attempt no beat and no loop is known, so neither a lengthening
// nor a shortening can be planned (the beat tracker still runs); what an
// earlier call found in another piece does not count.
TEST(RetargetModel, FailureAnswersTheInputUnchanged) {
  struct Case {
    const char* what;
    const char* request;
    bool used;  // the context holds the results of a 100 s piece
  };
  std::vector<float> input(2 * 22050 + 1, 0.0f);  // an odd element count
  Noise noise{3};
  for (float& v : input) v = 0.2f * noise.Next();
  const Case cases[] = {
      {"longer", R"({"num_retries": 0})", false},
      {"shorter", R"({"num_retries": 0, "target_secs": 0.5})", false},
      {"longer, used context", R"({"num_retries": 0})", true},
      {"shorter, used context", R"({"num_retries": 0, "target_secs": 0.5})", true},
  };
  for (const Case& c : cases) {
    auto tracker = std::make_shared<ScriptedBeatTracker>();
    Made made("", tracker);
    ASSERT_EQ(made.init, 0);
    auto context = ContextOf(c.request);
    if (c.used) {
      for (int k = 0; k <= 200; ++k) context->beat_times.push_back(0.5f * static_cast<float>(k));
      context->downbeat_times = {0.0f};
      context->beat_period = 0.5f;
      RetargetLoop loop;
      loop.time = 182;
      loop.lag = 32;
      loop.loop_in_sec = 16.0f;
      loop.start = 150;
      loop.conf = 0.9f;
      context->all_loops = {loop};
      context->loop_groups = {{loop}};
    }
    std::vector<Tensor> outputs;
    kivo_test::LogCapture capture;
    const int status = made.model.Forward(Input(input), &outputs, context.get());
    bool warned = false;
    for (const kivo_test::LogRecord& r : capture.Take()) {
      warned = warned || (r.level == "WARNING" && r.body == "Retarget failed!\n");
    }
    EXPECT_EQ(status, kRetargetFailed) << c.what;
    EXPECT_TRUE(warned) << c.what;
    EXPECT_EQ(tracker->calls, 1) << c.what;
    ASSERT_EQ(outputs.size(), 2u) << c.what;
    const size_t frames = input.size() / 2;
    ASSERT_EQ(outputs[0].ElementCount(), static_cast<int64_t>(frames)) << c.what;
    ASSERT_EQ(outputs[1].ElementCount(), static_cast<int64_t>(frames)) << c.what;
    size_t wrong = 0;
    for (size_t k = 0; k < frames; ++k) {
      wrong += outputs[0].FloatData()[k] != input[2 * k] ||
               outputs[1].FloatData()[k] != input[2 * k + 1];
    }
    EXPECT_EQ(wrong, 0u) << c.what;
  }
}

// Two seconds have too few beats for any loop, so the analysis reports only
// its fallback loop: a lengthening gives the whole trimmed piece with its
// final fade, a shortening has no loop group to start from.
TEST(RetargetModel, OnlyTheFallbackLoop) {
  std::vector<float> input(2 * 2 * static_cast<size_t>(kRate));
  Noise noise{5};
  for (size_t i = 0; i < input.size(); ++i) {
    input[i] = 0.3f * noise.Next() * (1.0f + std::sin(static_cast<float>(i) * 1e-4f));
  }
  const Trimmed trimmed = TrimmedOf(input);
  const size_t frames = trimmed.x.size() / 2;
  Made made("", std::make_shared<ScriptedBeatTracker>());
  ASSERT_EQ(made.init, 0);
  made.model.analysis()->SetSeed(1u);

  auto stamp = ContextOf(R"({"stamp": true})");
  const Stamped s = StampOf(&made.model, input, stamp.get());
  ASSERT_TRUE(s.json);
  const std::vector<RetargetLoop> clean =
      LoopsOf(cJSON_GetObjectItem(s.json.get(), "all_loops_clean"));
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].time, 2);
  EXPECT_EQ(clean[0].lag, 2);
  EXPECT_EQ(clean[0].start, 0);
  EXPECT_EQ(clean[0].loop_in_sec, static_cast<float>(frames));  // a sample count
  EXPECT_FLOAT_EQ(clean[0].conf, 1e-8f);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(s.json.get(), "retargetable")));
  EXPECT_EQ(cJSON_GetObjectItem(s.json.get(), "backup_type")->valueint, 4);

  auto longer = ContextOf(R"({"target_secs": 60})");
  std::vector<Tensor> outputs;
  ASSERT_EQ(made.model.Forward(Input(input), &outputs, longer.get()), 0);
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(outputs[0].ElementCount(), static_cast<int64_t>(frames));
  size_t wrong = 0;
  for (size_t m = 0; m < frames; ++m) {
    const float gain = m + kRate < frames
                           ? 1.0f
                           : static_cast<float>(static_cast<double>(frames - m - 1) / (kRate - 1));
    wrong += std::fabs(outputs[0].FloatData()[m] - trimmed.x[2 * m] * gain) > 1e-6f ||
             std::fabs(outputs[1].FloatData()[m] - trimmed.x[2 * m + 1] * gain) > 1e-6f;
  }
  EXPECT_EQ(wrong, 0u);

  auto shorter = ContextOf(R"({"target_secs": 1})");
  kivo_test::LogCapture capture;
  EXPECT_EQ(made.model.Forward(Input(input), &outputs, shorter.get()), kRetargetFailed);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].ElementCount(), static_cast<int64_t>(input.size() / 2));
}

TEST(RetargetModel, StatusesOfRequestsItCannotServe) {
  const std::vector<float> audio(2 * 22050, 0.1f);
  auto tracker = std::make_shared<ScriptedBeatTracker>();
  {
    // Made by the registry, never initialised.
    RetargetModel bare;
    std::vector<Tensor> outputs;
    auto context = ContextOf("{}");
    kivo_test::LogCapture capture;
    EXPECT_EQ(bare.Forward(Input(audio), &outputs, context.get()), kMusicNullPredict);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Null predict handle.\n"});
  }
  {
    // Made outside the engine: its own beat tracker (here of no file, so
    // the analysis falls back to synthetic grids), unless the settings could
    // never run.
    kivo_test::LogCapture quiet;
    const RetargetModel own("no/such.model", 600, "in", "out", 22050, 2048, 512, 2048, 1, 1, 128,
                            13, 30.0f, 0.9f, 2, 1);
    ASSERT_NE(own.analysis(), nullptr);
    EXPECT_EQ(own.analysis()->sample_rate(), 22050);
    EXPECT_NE(own.analysis()->beat_tracker(), nullptr);
    EXPECT_EQ(own.settings().target_secs, 30.0f);
    EXPECT_EQ(own.settings().exceed_sec_bound, 1);
    const RetargetModel refused("no/such.model", 600, "in", "out", 22050, 2048, 0, 2048, 1, 1, 128,
                                13, 30.0f, 0.9f, 2, 1);
    EXPECT_EQ(refused.analysis(), nullptr);
  }
  struct InitCase {
    const char* what;
    std::string params;
    bool relied;
    int init;
  };
  for (const InitCase& c :
       {InitCase{"no beat tracker", "", false, kRetargetNoBeatTracker},
        InitCase{"rate", "<sample_rate>0</sample_rate>", true, 615},
        InitCase{"hop", "<frame_shift>0</frame_shift>", true, 615},
        // The chroma's top bin needs more than 16 kHz, its seven octaves a
        // hop of 128; the MFCC keeps at most mel_dim coefficients.
        InitCase{"chroma rate", "<sample_rate>16000</sample_rate>", true, 615},
        InitCase{"mfcc", "<mfcc_dim>200</mfcc_dim>", true, 615},
        InitCase{"target", "<target_secs>-3</target_secs>", true, 615},
        InitCase{"bound", "<remain_sec_bound>-1</remain_sec_bound>", true, 615}}) {
    kivo_test::LogCapture capture;
    Made made(c.params, c.relied ? tracker : nullptr);
    EXPECT_EQ(made.init, c.init) << c.what;
    std::vector<Tensor> outputs;
    auto context = ContextOf("{}");
    EXPECT_EQ(made.model.Forward(Input(audio), &outputs, context.get()), kMusicNullPredict)
        << c.what;
    const std::vector<kivo_test::LogRecord> records = capture.Take();
    ASSERT_EQ(records.size(), 2u) << c.what;
    EXPECT_EQ(records[0].level, "ERROR") << c.what;
  }
  {
    kivo_test::LogCapture quiet;  // the chroma's own line as well
    const Made short_hop("<frame_shift>64</frame_shift>", tracker);
    EXPECT_EQ(short_hop.init, 615);
  }

  Made made("", tracker);
  ASSERT_EQ(made.init, 0);
  struct Case {
    const char* what;
    std::vector<Tensor> inputs;
    std::unique_ptr<BaseContext> context;
    int status;
  };
  std::vector<Case> cases;
  cases.push_back({"no input", {}, ContextOf("{}"), kMusicNoInput});
  cases.push_back({"no context", Input(audio), nullptr, kMusicNoContext});
  cases.push_back(
      {"plain context", Input(audio), std::make_unique<BaseContext>(), kMusicNoContext});
  for (const char* request : {R"({"target_secs": 0})", R"({"target_secs": -2})",
                              R"({"target_secs": 3601})", R"({"num_retries": 101})"}) {
    cases.push_back({request, Input(audio), ContextOf(request), kMusicBadRequest});
  }
  for (Case& c : cases) {
    std::vector<Tensor> outputs;
    kivo_test::LogCapture capture;
    EXPECT_EQ(made.model.Forward(c.inputs, &outputs, c.context.get()), c.status) << c.what;
    EXPECT_EQ(capture.Take().size(), 1u) << c.what;
    EXPECT_TRUE(outputs.empty()) << c.what;
  }
  EXPECT_EQ(tracker->calls, 0);
  EXPECT_EQ(made.model.settings().target_secs, 60.0f);  // refused targets are not kept
}

// Once through the engine's C interface, the scripted beat tracker loaded
// into the same engine as the relied model.
TEST(RetargetModel, ThroughTheEngine) {
  REQUIRE_PHRASE_TRACK();
  const std::vector<float>& track = PhraseTrack();
  kivo_test::ScopedModelCreator hook("ScriptedBeatTracker",
                                     kivo_test::CreatorOf<ScriptedBeatTracker>());
  const std::string dir = kivo_test::ScratchDir().string();
  const std::string tracker_container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("ScriptedBeatTracker", "none", "beat_tracking_model"), "", "");
  const std::string retarget_container = kivo_test::SealModelContainer(kivo_test::BuildModelPack(
      {{"model", {{"xml", RetargetXml("")}}},
       {"context", {{"xml", "<context><context_key>RetargetContext</context_key></context>"}}}}));
  const std::string path = dir + "/retarget.model";
  std::ofstream(path, std::ios::binary) << retarget_container;

  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, tracker_container.data(), tracker_container.size(),
                                       nullptr, -1),
            0);
  KIVOExecutor executor = nullptr;
  EXPECT_EQ(KIVOEngineAddModel(engine, path.c_str(), nullptr, 0), 0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "retarget_model"), 0);
  EXPECT_EQ(KIVOExecutorSetParams(executor, R"({"target_secs": 96})"), 0);
  EXPECT_EQ(KIVOExecutorStart(executor), 0);
  EXPECT_EQ(KIVOExecutorSetInput(executor, track.data(), static_cast<int32_t>(track.size()), 0, 0),
            0);
  EXPECT_EQ(KIVOExecutorForward(executor), 0);
  int32_t count = 0;
  EXPECT_EQ(KIVOGetOutputNum(executor, &count), 0);
  ASSERT_EQ(count, 2);
  int32_t lengths[2] = {};
  for (int32_t c = 0; c < 2; ++c) {
    int32_t dims[8] = {};
    int32_t num_dims = 0;
    EXPECT_EQ(KIVOGetOutputShape(executor, c, dims, &num_dims), 0);
    ASSERT_EQ(num_dims, 1);
    lengths[c] = dims[0];
  }
  EXPECT_EQ(lengths[0], lengths[1]);
  EXPECT_NEAR(lengths[0], 96.0 * kRate, kBeat);
  std::vector<float> left(static_cast<size_t>(lengths[0]));
  EXPECT_EQ(KIVOGetOutput(executor, 0, left.data(), lengths[0]), 0);
  // The piece opens the result unchanged.
  EXPECT_EQ(left[1000], track[2000]);
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

}  // namespace
}  // namespace kivo
