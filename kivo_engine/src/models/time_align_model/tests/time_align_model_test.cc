// "TimeAlignModel": the calibrated answer -(d + 1) x hop on streams delayed
// by whole hops, silence, the refused over-long block, odd inputs, bad
// samples, the settings it refuses, the registry's creation through the
// engine interface, and espeak-ng speech delayed by sox (clean and at 20 dB
// SNR) within one hop of the truth.
#include "kivo_engine/src/models/time_align_model/time_align_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

constexpr int kHop = 160;

std::string TimeAlignXml(const std::string& params = "") {
  return kivo_test::ModelXml("TimeAlignModel", "none", "time_align_model", params);
}

int InitWith(TimeAlignModel& model, const std::string& params = "") {
  const std::string bytes =
      kivo_test::BuildModelPack({{"model", {{"xml", TimeAlignXml(params)}}}});
  const ModelPack top(bytes, 0);
  const SubmodelPack* sub = top.FindSubmodel("model");
  return sub == nullptr ? -1 : model.Init(*sub);
}

struct Answer {
  int status = -1;
  size_t outputs = 0;
  float value = std::numeric_limits<float>::quiet_NaN();
};

// One Forward on a pair of blocks (A's samples, then B's, then `extra`).
Answer Step(TimeAlignModel& model, const float* a, const float* b, size_t n,
            const std::vector<float>& extra = {}) {
  std::vector<float> joined(a, a + n);
  joined.insert(joined.end(), b, b + n);
  joined.insert(joined.end(), extra.begin(), extra.end());
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(joined.size())}), 0,
                      joined.data());
  std::vector<Tensor> outputs;
  Answer answer;
  answer.status = model.Forward(inputs, &outputs, nullptr);
  answer.outputs = outputs.size();
  if (!outputs.empty()) {
    EXPECT_EQ(outputs[0].NumDims(), 1);
    EXPECT_EQ(outputs[0].Dim(0), 1);
    EXPECT_EQ(outputs[0].DataType(), 0);
    answer.value = outputs[0].FloatData()[0];
  }
  return answer;
}

// Both streams in blocks of `block` samples; the answer of the last call.
Answer RunAll(TimeAlignModel& model, const std::vector<float>& a, const std::vector<float>& b,
           size_t block) {
  Answer last;
  for (size_t at = 0; at < a.size(); at += block) {
    const size_t n = std::min(block, a.size() - at);
    last = Step(model, a.data() + at, b.data() + at, n);
  }
  return last;
}

// Noise with a slowly moving coloured part: plenty of spectral peaks.
std::vector<float> Noise(size_t n, uint32_t seed, float scale = 0.3f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> x(n);
  float low = 0.0f;
  for (float& v : x) {
    low = 0.9f * low + 0.1f * u(rng);
    v = u(rng) + 2.0f * low;
  }
  return x;
}

std::vector<float> Delayed(const std::vector<float>& x, size_t delay) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t i = delay; i < x.size(); ++i) y[i] = x[i - delay];
  return y;
}

TEST(TimeAlignModelTest, IdenticalStreamsAnswerTheOffsetBias) {
  // The calibration callers rely on: no delay reads as minus one hop.
  EXPECT_EQ(kTimeAlignOffsetBias, 1);
  TimeAlignModel model;
  ASSERT_EQ(InitWith(model), 0);
  const std::vector<float> x = Noise(32000, 3);
  const Answer answer = RunAll(model, x, x, 1600);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.outputs, 1u);
  EXPECT_EQ(answer.value, -160.0f);
}

TEST(TimeAlignModelTest, BTrailingByKHopsAnswersMinusKPlusOneHops) {
  const std::vector<float> x = Noise(48000, 5);
  for (int k : {1, 5, 20}) {
    SCOPED_TRACE(k);
    for (size_t block : {size_t{1600}, size_t{1000}}) {
      TimeAlignModel model;
      ASSERT_EQ(InitWith(model), 0);
      const Answer answer = RunAll(model, x, Delayed(x, static_cast<size_t>(k * kHop)), block);
      EXPECT_EQ(answer.status, 0);
      EXPECT_EQ(answer.value, static_cast<float>(-(k + 1) * kHop)) << "block " << block;
    }
  }
  // The hop is the unit, also where frames overlap by more than half:
  // B trailing by three hops.
  const struct {
    const char* params;
    int hop;
  } settings[] = {
      {"<fft_len>512</fft_len><window_len>512</window_len><frame_shift>256</frame_shift>", 256},
      {"<fft_len>512</fft_len><window_len>512</window_len><frame_shift>128</frame_shift>", 128},
      {"<fft_len>320</fft_len><window_len>320</window_len><frame_shift>100</frame_shift>", 100},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.params);
    TimeAlignModel model;
    ASSERT_EQ(InitWith(model, s.params), 0);
    EXPECT_EQ(RunAll(model, x, Delayed(x, static_cast<size_t>(3 * s.hop)), 2048).value,
              -4.0f * s.hop);
  }
}

TEST(TimeAlignModelTest, SilenceAnswersNoResultAndNoOutput) {
  TimeAlignModel model;
  ASSERT_EQ(InitWith(model), 0);
  const std::vector<float> silence(1600, 0.0f);
  for (int call = 0; call < 20; ++call) {
    const Answer answer = Step(model, silence.data(), silence.data(), silence.size());
    ASSERT_EQ(answer.status, kTimeAlignNoResult);
    ASSERT_EQ(answer.outputs, 0u);
  }
  EXPECT_TRUE(model.aligner_a()->peak_lists().empty());
}

TEST(TimeAlignModelTest, AnOverLongBlockIsRefusedAndChangesNothing) {
  const std::vector<float> x = Noise(80000, 9);
  const std::vector<float> y = Delayed(x, 4 * kHop);
  TimeAlignModel model;
  ASSERT_EQ(InitWith(model), 0);
  // The buffers hold 80000 samples, 160 of them the head padding.
  kivo_test::LogCapture log;
  const Answer refused = Step(model, x.data(), y.data(), 79841);
  const std::vector<kivo_test::LogRecord> lines = log.Take();
  EXPECT_EQ(refused.status, kTimeAlignInputTooLong);
  EXPECT_EQ(refused.outputs, 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "ERROR");
  EXPECT_EQ(lines[0].body, "Invalid input len 79841, larger than 79840\n");
  EXPECT_EQ(model.aligner_a()->frame_counter(), -20);

  // Once refused, the streams go on as if the block had never come; a
  // block that exactly fills the room is taken.
  TimeAlignModel fresh;
  ASSERT_EQ(InitWith(fresh), 0);
  const Answer a = Step(model, x.data(), y.data(), 79840);
  const Answer b = Step(fresh, x.data(), y.data(), 79840);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.value, -5.0f * kHop);
  EXPECT_EQ(a.value, b.value);
}

TEST(TimeAlignModelTest, FirstFramesOddInputsAndBadSamples) {
  // The fill starts at half a frame: 160 samples make the first frame,
  // 100 only accumulate.
  TimeAlignModel model;
  ASSERT_EQ(InitWith(model), 0);
  const std::vector<float> x = Noise(40000, 13);
  Step(model, x.data(), x.data(), 100);
  EXPECT_EQ(model.aligner_a()->frame_counter(), -20);
  Step(model, x.data() + 100, x.data() + 100, 60);
  EXPECT_EQ(model.aligner_a()->frame_counter(), -19);

  // An odd element count leaves the last element unread.
  const std::vector<float> y = Delayed(x, 7 * kHop);
  TimeAlignModel even, odd;
  ASSERT_EQ(InitWith(even), 0);
  ASSERT_EQ(InitWith(odd), 0);
  Answer e, o;
  for (size_t at = 0; at < x.size(); at += 2000) {
    e = Step(even, x.data() + at, y.data() + at, 2000);
    o = Step(odd, x.data() + at, y.data() + at, 2000, {1e6f});
  }
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.value, -8.0f * kHop);
  EXPECT_EQ(o.value, e.value);

  // Samples that are not finite count as silence: the delay still comes out.
  std::vector<float> bad = y;
  for (size_t i = 8000; i < 8400; i += 7) bad[i] = std::numeric_limits<float>::quiet_NaN();
  bad[9000] = std::numeric_limits<float>::infinity();
  bad[9001] = 1e30f;
  TimeAlignModel robust;
  ASSERT_EQ(InitWith(robust), 0);
  const Answer r = RunAll(robust, x, bad, 1600);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.value, -8.0f * kHop);
}

TEST(TimeAlignModelTest, RefusedSettingsAndInputs) {
  const char* refused[] = {
      "<fft_len>321</fft_len>",
      "<fft_len>0</fft_len>",
      "<frame_shift>0</frame_shift>",
      "<frame_shift>400</frame_shift>",
      "<window_len>400</window_len>",
      "<window_type>9</window_type>",
      "<buffer_size>0</buffer_size>",
      "<sample_rate>100</sample_rate>",
      "<sample_rate>2000000000</sample_rate>",
  };
  for (const char* params : refused) {
    SCOPED_TRACE(params);
    TimeAlignModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(InitWith(model, params), kTimeAlignBadSettings);
    const std::vector<kivo_test::LogRecord> lines = log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().body.rfind("Unusable time align settings", 0), 0u);
    EXPECT_FALSE(model.valid());
  }

  TimeAlignModel model;
  ASSERT_EQ(InitWith(model), 0);
  std::vector<Tensor> outputs;
  {
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward({}, &outputs, nullptr), kTimeAlignNoInput);
    EXPECT_EQ(log.Bodies(),
              std::vector<std::string>{"Invalid input num: 0, required at least one input.\n"});
  }
  const int32_t ints[4] = {1, 2, 3, 4};
  std::vector<Tensor> int_input;
  int_input.emplace_back(TensorDims::FromVector({int64_t{4}}), 1, ints);
  kivo_test::LogCapture quiet;
  EXPECT_EQ(model.Forward(int_input, &outputs, nullptr), kTimeAlignNoInput);
  EXPECT_TRUE(outputs.empty());
}

// Settings that could align but would make one block cost unbounded time
// (a hop of one sample under a 4096-point frame took 5.6 s for a 4096-sample
// pair) are refused at Init; the largest that pass stay accepted.
TEST(TimeAlignModelTest, SettingsBeyondTheBoundsAreRefusedAtInit) {
  const struct {
    const char* params;
    int status;
  } cases[] = {
      {"<fft_len>4096</fft_len><window_len>4096</window_len><frame_shift>1</frame_shift>",
       kTimeAlignSettingsBeyondBounds},
      {"<frame_shift>8</frame_shift><fft_len>320</fft_len>", kTimeAlignSettingsBeyondBounds},
      {"<fft_len>8192</fft_len><window_len>8192</window_len><frame_shift>16</frame_shift>",
       kTimeAlignSettingsBeyondBounds},
      {"<fft_len>16386</fft_len><window_len>320</window_len><frame_shift>160</frame_shift>",
       kTimeAlignSettingsBeyondBounds},
      {"<sample_rate>384001</sample_rate>", kTimeAlignSettingsBeyondBounds},
      {"<buffer_size>61</buffer_size>", kTimeAlignSettingsBeyondBounds},
      // A hop of one sample under a 2094-point frame named a 1 kHz stream:
      // 4.5 s for a 4096-sample pair, within every per-second bound.
      {"<sample_rate>1000</sample_rate><fft_len>2094</fft_len><window_len>2094</window_len>"
       "<frame_shift>1</frame_shift><buffer_size>60</buffer_size>",
       kTimeAlignSettingsBeyondBounds},
      // 1047 points of complex transform (3 x 349) every 33 samples: 140 ms
      // a block, all in the transform.
      {"<sample_rate>33000</sample_rate><fft_len>2094</fft_len><window_len>2094</window_len>"
       "<frame_shift>33</frame_shift><buffer_size>60</buffer_size>",
       kTimeAlignSettingsBeyondBounds},
      {"<sample_rate>32000</sample_rate><fft_len>2048</fft_len><window_len>2048</window_len>"
       "<frame_shift>32</frame_shift><buffer_size>60</buffer_size>",
       0},
      {"<sample_rate>44100</sample_rate><fft_len>4096</fft_len><window_len>4096</window_len>"
       "<frame_shift>441</frame_shift><buffer_size>60</buffer_size>",
       0},
      {"<frame_shift>16</frame_shift><fft_len>2046</fft_len><window_len>320</window_len>",
       kTimeAlignSettingsBeyondBounds},
      {"<frame_shift>32</frame_shift><fft_len>2048</fft_len><window_len>320</window_len>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    TimeAlignModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(InitWith(model, c.params), c.status);
    EXPECT_EQ(model.valid(), c.status == 0);
    const std::vector<kivo_test::LogRecord> lines = log.Take();
    if (c.status != 0) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().body.rfind("Time align settings beyond the bounds", 0), 0u);
    }
  }
}

// The registry builds the model from a container through the engine's C
// interface, and the executor answers what the model answers.
TEST(TimeAlignModelTest, TheRegistryBuildsItForTheEngine) {
  const std::string container = kivo_test::BuildModelContainer(TimeAlignXml(), "", "");
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(),
                                       "time_align_model", -1),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "time_align_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  const std::vector<float> x = Noise(32000, 17);
  const std::vector<float> y = Delayed(x, 12 * kHop);
  int32_t status = -1;
  std::vector<float> joined;
  for (size_t at = 0; at < x.size(); at += 1600) {
    joined.assign(x.begin() + at, x.begin() + at + 1600);
    joined.insert(joined.end(), y.begin() + at, y.begin() + at + 1600);
    ASSERT_EQ(KIVOExecutorSetInput(executor, joined.data(), static_cast<int32_t>(joined.size()), 0,
                                   0),
              0);
    status = KIVOExecutorForward(executor);
    ASSERT_TRUE(status == 0 || status == kTimeAlignNoResult) << status;
  }
  EXPECT_EQ(status, 0);
  float value = 0.0f;
  ASSERT_EQ(KIVOGetOutput(executor, 0, &value, 1), 0);
  EXPECT_EQ(value, -13.0f * kHop);
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

// ---- Real speech ----

bool SoxAvailable() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

bool Sox(const std::string& args) {
  return std::system(("sox " + args + " >/dev/null 2>&1").c_str()) == 0;
}

double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += double{v} * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

class TimeAlignSpeechTest : public ::testing::TestWithParam<int> {};

TEST_P(TimeAlignSpeechTest, DelayWithinOneHopCleanAndAtTwentyDbSnr) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  if (!SoxAvailable()) GTEST_SKIP() << "sox is not installed";
  const int delay_ms = GetParam();
  const kivo_test::SpokenWav spoken = kivo_test::Speak(
      "Every morning the reference signal reaches the microphone a little later.");
  ASSERT_EQ(spoken.status, 0);
  const std::string reference = kivo_test::ScratchFile("reference.wav");
  const std::string delayed = kivo_test::ScratchFile("delayed.wav");
  const std::string noise = kivo_test::ScratchFile("noise.wav");
  const std::string noisy = kivo_test::ScratchFile("noisy.wav");
  ASSERT_TRUE(Sox("'" + spoken.path + "' -r 16000 -c 1 -b 16 '" + reference + "' vol 0.5"));
  char pad[32];
  std::snprintf(pad, sizeof pad, "%.3f", delay_ms / 1000.0);
  ASSERT_TRUE(Sox("'" + reference + "' '" + delayed + "' pad " + pad));
  const kivo_test::WavSamples ref = kivo_test::ReadPcm16Wav(reference);
  const kivo_test::WavSamples del = kivo_test::ReadPcm16Wav(delayed);
  ASSERT_TRUE(ref.readable && del.readable);
  ASSERT_EQ(del.rate, 16000);

  // White noise from sox's synthesiser, mixed in by sox at 20 dB below the
  // speech's level.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.4f", static_cast<double>(del.samples.size()) / 16000);
  ASSERT_TRUE(Sox("-n -r 16000 -c 1 -b 16 '" + noise + "' synth " + seconds + " whitenoise vol 0.5"));
  const kivo_test::WavSamples raw_noise = kivo_test::ReadPcm16Wav(noise);
  ASSERT_TRUE(raw_noise.readable);
  const double gain = Rms(del.samples) / (10.0 * Rms(raw_noise.samples));
  char volume[32];
  std::snprintf(volume, sizeof volume, "%.6f", gain);
  ASSERT_TRUE(Sox("-m -v 1 '" + delayed + "' -v " + volume + " '" + noise + "' -b 16 '" + noisy +
                  "'"));
  const kivo_test::WavSamples mix = kivo_test::ReadPcm16Wav(noisy);
  ASSERT_TRUE(mix.readable);

  const size_t n = del.samples.size();
  std::vector<float> a = ref.samples;
  a.resize(n, 0.0f);
  std::vector<float> mic_noise(n);
  for (size_t i = 0; i < n; ++i) mic_noise[i] = mix.samples[i] - del.samples[i];
  const double snr = 20.0 * std::log10(Rms(del.samples) / Rms(mic_noise));
  EXPECT_NEAR(snr, 20.0, 0.5);

  const double truth = delay_ms * 16.0;
  const struct {
    const char* what;
    const std::vector<float>& mic;
  } cases[] = {{"clean", del.samples}, {"20 dB SNR", mix.samples}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> b = c.mic;
    b.resize(n, 0.0f);
    TimeAlignModel model;
    ASSERT_EQ(InitWith(model), 0);
    const Answer answer = RunAll(model, a, b, 1024);
    ASSERT_EQ(answer.status, 0);
    // The calibrated answer: delay = -(answer) - one hop.
    const double estimate = -double{answer.value} - kHop;
    std::printf("[ time align ] %d ms, %s: estimate %.0f samples (truth %.0f)\n", delay_ms,
                c.what, estimate, truth);
    EXPECT_LE(std::fabs(estimate - truth), kHop);
  }
}

INSTANTIATE_TEST_SUITE_P(SoxPad, TimeAlignSpeechTest, ::testing::Values(80, 250, 400));

}  // namespace
}  // namespace kivo
