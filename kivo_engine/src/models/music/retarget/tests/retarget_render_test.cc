// The retarget timelines on contexts filled by hand: beats every half
// second at 1 kHz, and a piece whose samples name their own position (left
// = position + 1, right = -(position + 1)), so that every output sample
// shows where it was read and with which gain.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "kivo_engine/src/models/music/retarget/retarget_model.h"

namespace kivo {
namespace {

using Sections = std::vector<std::pair<int32_t, int32_t>>;

constexpr int kRate = 1000;

std::unique_ptr<RetargetModel> ModelWith(float target_secs) {
  auto model = std::make_unique<RetargetModel>();
  RetargetSettings s;
  s.sample_rate = kRate;
  s.target_secs = target_secs;
  model->SetSettings(s);
  return model;
}

// Beats every 0.5 s from 0 to `last_secs`.
void FillBeats(RetargetContext* context, float last_secs) {
  context->beat_times.clear();
  for (int k = 0; 0.5f * static_cast<float>(k) <= last_secs; ++k) {
    context->beat_times.push_back(0.5f * static_cast<float>(k));
  }
  context->beat_period = 0.5f;
  context->analysis_sample_rate = kRate;
}

// Interleaved frames whose values are their positions.
std::vector<float> PositionPiece(int frames) {
  std::vector<float> x(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    x[2 * static_cast<size_t>(i)] = static_cast<float>(i + 1);
    x[2 * static_cast<size_t>(i) + 1] = -static_cast<float>(i + 1);
  }
  return x;
}

RetargetLoop Loop(int32_t start, int32_t time, float secs, float conf) {
  RetargetLoop loop;
  loop.start = start;
  loop.time = time;
  loop.lag = time - start;
  loop.loop_in_sec = secs;
  loop.conf = conf;
  return loop;
}

TEST(RetargetPlan, SectionsAndScores) {
  struct Case {
    const char* what;
    std::vector<RetargetLoop> loops;
    float target_secs;
    int64_t n_mono;
    Sections sections;
    float score;
  };
  const float t60 = 60.0f, t37 = 37.0f;
  const Case cases[] = {
      // 17 s to add: the 8 s loop twice, then 1 s is missing (below 3).
      {"one loop twice more",
       {Loop(8, 24, 8.0f, 0.8f)},
       t37,
       20 * kRate,
       Sections{{8, 24}, {8, 24}, {8, -1}},
       0.8f * (1.0f + 8.0f / t37) * 0.95f},
      {"a loop from beat 1 is never repeated",
       {Loop(1, 17, 8.0f, 0.8f)},
       t37,
       20 * kRate,
       Sections{{1, 17}},
       0.8f * (1.0f + 8.0f / t37)},
      {"no loop fits",
       {Loop(8, 64, 28.0f, 0.8f)},
       t37,
       20 * kRate,
       Sections{{8, 64}},
       0.8f * (1.0f + 28.0f / t37)},
      // 20 s: the first loop while its value stays above the second's
      // confidence (0.9, 0.855), then the second (0.85 > 0.5); the last
      // loop only serves that comparison.
      {"three loops",
       {Loop(4, 20, 8.0f, 0.9f), Loop(10, 18, 4.0f, 0.85f), Loop(12, 20, 4.0f, 0.5f)},
       t60,
       40 * kRate,
       Sections{{4, 20}, {4, 20}, {4, 18}, {10, -1}},
       (0.9f * (1.0f + 8.0f / t60) * 0.95f + 0.85f * (1.0f + 4.0f / t60)) / 2.0f},
  };
  for (const Case& c : cases) {
    const auto model = ModelWith(c.target_secs);
    const RepeatPlan plan = model->PlanRepeats(c.loops, c.n_mono);
    EXPECT_EQ(plan.sections, c.sections) << c.what;
    EXPECT_NEAR(plan.score, c.score, 1e-6f) << c.what;
  }

  // The first round may overshoot by exceed_sec_bound: a 10 s loop for 9 s.
  const auto model = ModelWith(29.0f);
  RetargetSettings s = model->settings();
  EXPECT_EQ(model->PlanRepeats({Loop(8, 28, 10.0f, 0.8f)}, 20 * kRate).sections,
            (Sections{{8, 28}}));
  s.exceed_sec_bound = 1;
  model->SetSettings(s);
  EXPECT_EQ(model->PlanRepeats({Loop(8, 28, 10.0f, 0.8f)}, 20 * kRate).sections,
            (Sections{{8, 28}, {8, -1}}));
}

// One loop (beats 8 to 24, 4 s to 12 s) heard three times over a 20.6 s
// piece whose last beat is at 20 s: joins at the loop's end, crossfaded
// over X = 1 s (2 s for a low score).
TEST(RetargetRender, SeamsCarryTheCrossfades) {
  const int frames = 20600;
  const std::vector<float> x = PositionPiece(frames);
  RetargetContext context;
  FillBeats(&context, 20.0f);
  const auto model = ModelWith(60.0f);
  for (const float score : {0.5f, 0.05f}) {
    const int64_t fade = score < 0.1f ? 2 * kRate : kRate;
    const RepeatPlan plan{score, {{8, 24}, {8, 24}, {8, -1}}};
    const RetargetAudio out = model->RenderRepeats(plan, x.data(), 2 * frames, context);
    // Each join overlaps X samples, which the sections' X/2 extensions
    // give back: the piece plus the loop twice.
    const int64_t length = frames + 2 * 8000;
    ASSERT_EQ(static_cast<int64_t>(out.left.size()), length) << score;
    ASSERT_EQ(out.right.size(), out.left.size());

    const auto g_out = [fade](int64_t i) {
      return static_cast<float>(1.0 - static_cast<double>(i) / static_cast<double>(fade - 1));
    };
    const auto g_in = [&](int64_t i) { return 1.0f - g_out(i) * g_out(i); };
    const auto at = [&x](int64_t position) { return x[2 * static_cast<size_t>(position)]; };
    // The first seam starts X/2 before beat 24 in the first section and X/2
    // before beat 8 in the second; the second seam likewise, one loop on.
    const int64_t seam1 = 12000 - fade / 2;
    const int64_t seam2 = seam1 + 8000;
    struct Probe {
      int64_t index;
      float want;
    };
    std::vector<Probe> probes = {
        {seam1 - 1, at(seam1 - 1)},           // before the seam: untouched
        {seam2 + fade, at(4000 + fade / 2)},  // the third section after its fade-in
        {seam1 + fade, at(4000 + fade / 2)},  // the second section after its fade-in
    };
    for (int64_t i : {int64_t{0}, int64_t{1}, fade / 2, fade - 2, fade - 1}) {
      probes.push_back({seam1 + i, at(seam1 + i) * g_out(i) + at(4000 - fade / 2 + i) * g_in(i)});
      probes.push_back({seam2 + i, at(seam1 + i) * g_out(i) + at(4000 - fade / 2 + i) * g_in(i)});
    }
    // The last second fades to silence; just before it the piece's end.
    probes.push_back({length - kRate - 1, at(frames - kRate - 1)});
    probes.push_back({length - kRate, at(frames - kRate)});
    probes.push_back({length - 1, 0.0f});
    probes.push_back({length - 500, at(frames - 500) * static_cast<float>(499.0 / 999.0)});
    for (const Probe& p : probes) {
      EXPECT_NEAR(out.left[static_cast<size_t>(p.index)], p.want, 1e-2f)
          << "score " << score << " at " << p.index;
      EXPECT_NEAR(out.right[static_cast<size_t>(p.index)], -p.want, 1e-2f)
          << "score " << score << " at " << p.index;
    }
  }
}

TEST(RetargetRender, ShortSectionsJoinWithoutCrossfade) {
  const int frames = 20000;
  const std::vector<float> x = PositionPiece(frames);
  RetargetContext context;
  FillBeats(&context, 20.0f);
  const auto model = ModelWith(60.0f);
  // Beats 8 to 10 are 1 s apart, less than twice the crossfade.
  const RetargetAudio out =
      model->RenderRepeats(RepeatPlan{0.5f, {{8, 10}, {8, -1}}}, x.data(), 2 * frames, context);
  ASSERT_EQ(out.left.size(), 5000u + 16000u);
  EXPECT_EQ(out.left[4999], 5000.0f);  // 0 to beat 10 ...
  EXPECT_EQ(out.left[5000], 4001.0f);  // ... then beat 8 on, butt-joined
  EXPECT_EQ(out.right[5000], -4001.0f);
}

// Whole seconds are compared with the target: 20.6 s stays for a target of
// 20.3 s and is cut to 19.5 s for 19.5 s; the fade then ends the cut.
TEST(RetargetRender, TheCapHolds) {
  const int frames = 20600;
  const std::vector<float> x = PositionPiece(frames);
  RetargetContext context;
  FillBeats(&context, 20.0f);
  struct Case {
    float target_secs;
    size_t length;
  };
  for (const Case& c :
       {Case{60.0f, 20600}, Case{20.3f, 20600}, Case{19.5f, 19500}, Case{12.0f, 12000}}) {
    const auto model = ModelWith(c.target_secs);
    const RetargetAudio out =
        model->RenderRepeats(RepeatPlan{0.5f, {{8, -1}}}, x.data(), 2 * frames, context);
    ASSERT_EQ(out.left.size(), c.length) << c.target_secs;
    EXPECT_EQ(out.left[c.length - 1], 0.0f);
    EXPECT_EQ(out.left[c.length - kRate - 1], static_cast<float>(c.length - kRate));
  }
}

// Outputs shorter than their fades fade over their whole length, never
// writing outside it.
TEST(RetargetRender, OutputsShorterThanTheFadesFadeOverTheirLength) {
  RetargetContext context;
  FillBeats(&context, 0.5f);
  const auto model = ModelWith(60.0f);
  for (const int frames : {600, 1, 2}) {
    const std::vector<float> x = PositionPiece(frames);
    const RetargetAudio whole =
        model->RenderRepeats(RepeatPlan{0.5f, {{0, 1}}}, x.data(), 2 * frames, context);
    const RetargetAudio excerpt = model->RenderExcerpt(0, x.data(), 2 * frames, context);
    for (const RetargetAudio* out : {&whole, &excerpt}) {
      ASSERT_EQ(out->left.size(), static_cast<size_t>(frames));
      EXPECT_EQ(out->left.back(), 0.0f);
      if (frames > 2) {
        EXPECT_EQ(out->left[0], 1.0f);
        const float gain = static_cast<float>(299.0 / 599.0);
        EXPECT_NEAR(out->left[300], 301.0f * gain, 1e-3f);
        EXPECT_NEAR(out->right[300], -301.0f * gain, 1e-3f);
      }
    }
  }
}

TEST(RetargetExcerpt, StartBeatAndSamples) {
  RetargetContext context;
  FillBeats(&context, 60.0f);  // 121 beats, the last at 60 s
  // Groups of 4, 3, 1 and 4 loops: the third is smaller than half the
  // first, so only the first two give candidates; the stronger starts at 30.
  const std::vector<std::vector<RetargetLoop>> groups = {
      std::vector<RetargetLoop>(4, Loop(20, 52, 16.0f, 0.5f)),
      std::vector<RetargetLoop>(3, Loop(30, 62, 16.0f, 0.9f)),
      {Loop(40, 72, 16.0f, 0.95f)},
      std::vector<RetargetLoop>(4, Loop(50, 82, 16.0f, 0.99f)),
  };
  struct Case {
    float target_secs;
    int start;
  };
  // Beat 30 is at 15 s: 45 s remain. A target of 50 s moves the start by
  // int(5 / 0.5) + 1 = 11 beats; one of 100 s below beat 0.
  for (const Case& c : {Case{10.0f, 30}, Case{45.0f, 30}, Case{50.0f, 19}, Case{100.0f, -1}}) {
    EXPECT_EQ(ModelWith(c.target_secs)->ChooseExcerptStart(groups, context), c.start)
        << c.target_secs;
  }
  context.beat_period = 0.0f;  // no period: the first beat
  EXPECT_EQ(ModelWith(50.0f)->ChooseExcerptStart(groups, context), -1);

  const int frames = 60000;
  const std::vector<float> x = PositionPiece(frames);
  struct Cut {
    float target_secs;
    int start;
    size_t length;  // less than the target at the piece's end
  };
  for (const Cut& c : {Cut{30.0f, 19, 30000}, Cut{30.0f, 100, 10000}}) {
    const RetargetAudio out =
        ModelWith(c.target_secs)->RenderExcerpt(c.start, x.data(), 2 * frames, context);
    ASSERT_EQ(out.left.size(), c.length);
    const float a = static_cast<float>(c.start * kRate / 2);
    EXPECT_EQ(out.left[0], a + 1.0f);
    EXPECT_EQ(out.right[0], -(a + 1.0f));
    const size_t fade_from = c.length - 2 * kRate;
    EXPECT_EQ(out.left[fade_from - 1], a + static_cast<float>(fade_from));
    EXPECT_NEAR(out.left[fade_from + 1000],
                (a + static_cast<float>(fade_from + 1001)) * (1.0f - 1000.0f / 1999.0f), 1e-2f);
    EXPECT_EQ(out.left.back(), 0.0f);
  }
}

}  // namespace
}  // namespace kivo
