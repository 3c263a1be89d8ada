// The metrics model: settings from its model XML and the refused ones, the
// result text byte for byte in cJSON's tab layout (and parsed back), the
// channel layouts, the cutoff against a naive transform, and its answers to
// missing or unusable input.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/audio_metrics/audio_metrics_model.h"
#include "kivo_engine/src/models/audio_metrics/phase_check.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

const float kFloorDb = 20.0f * std::log10(1.1920929e-7f);

// A number as cJSON prints it: integers plainly, else 15 significant digits
// when they read back exactly, else 17.
std::string Num(double d) {
  char buf[64];
  // Whole values take this path, so 0 prints as "0" and -1 as "-1". The cast needs d to fit an
  // int, which the levels and frequencies used here do.
  if (d == static_cast<double>(static_cast<int>(d))) {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(d));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%1.15g", d);
  double back = 0.0;
  // A float widened to double often needs the longer form: 0.1f prints as 0.100000001490116 with
  // 15 digits, which does not read back to the same double, so 17 digits are used.
  if (std::sscanf(buf, "%lg", &back) != 1 || back != d) std::snprintf(buf, sizeof buf, "%1.17g", d);
  return buf;
}

// Builds a pack in memory with one submodel, whose XML carries params, and returns the status of
// Init. The pack and its bytes are gone once this returns, while the tests go on using the model.
// A missing submodel gives -1, which no case expects.
int InitWith(AudioMetricsModel& model, const std::string& params) {
  const std::string bytes = kivo_test::BuildModelPack(
      {{"model",
        {{"xml", kivo_test::ModelXml("AudioMetricsModel", "none", "audio_metrics", params)}}}});
  const ModelPack top(bytes, 0);
  const SubmodelPack* sub = top.FindSubmodel("model");
  return sub == nullptr ? -1 : model.Init(*sub);
}

struct ForwardResult {
  int status = -1;
  std::string text;
  std::vector<Tensor> outputs;
};

// Runs the model on a one-dimensional float tensor. A null params passes no context at all, which
// is a different case from "{}", a context with no settings in it.
ForwardResult Forward(AudioMetricsModel& model, const std::vector<float>& samples,
                      const char* params) {
  BaseContext context;
  if (params != nullptr) context.SetParams(JsonParse(params));
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(samples.size())}), 0,
                      samples.data());
  ForwardResult run;
  run.status = model.Forward(inputs, &run.outputs, params != nullptr ? &context : nullptr);
  if (!run.outputs.empty()) {
    const Tensor& out = run.outputs[0];
    // The text is taken by element count and not up to a terminator, so a trailing zero byte in
    // the output would show up in the comparisons.
    run.text.assign(static_cast<const char*>(out.Data()), static_cast<size_t>(out.ElementCount()));
  }
  return run;
}

// l sets the length, so r must have at least as many samples.
std::vector<float> Interleave(const std::vector<float>& l, const std::vector<float>& r) {
  std::vector<float> out;
  for (size_t i = 0; i < l.size(); ++i) {
    out.push_back(l[i]);
    out.push_back(r[i]);
  }
  return out;
}

// The sign flips every 50 samples, starting negative, which makes a period of 100 samples: 441 Hz
// at a rate of 44100.
std::vector<float> Square(int n, float amp) {
  std::vector<float> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[i] = (i / 50) % 2 ? amp : -amp;
  return out;
}

double Member(const cJSON* root, const char* object, const char* key) {
  const cJSON* item =
      cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, object), key);
  // A missing object, a missing key or a value that is no number all become NAN, which equals
  // nothing and is near nothing, so the comparing expectation fails instead of passing by chance.
  return cJSON_IsNumber(item) ? item->valuedouble : NAN;
}

// The cutoff by the formula: Hamming frames of fft_len every fft_len / 2
// samples, zeros behind the signal, a naive DFT in double, the mean power
// per bin in dB and the top bin above -85 dB.
double NaiveCutoff(const std::vector<float>& x, int n, double rate) {
  const int hop = n / 2;
  // Rounds up so that a partly filled last hop still gets a frame. For 8820 samples and n = 1024,
  // (8820 + 511) / 512 gives 18 frames, the last one starting at sample 8704.
  const int frames = static_cast<int>((x.size() + hop - 1) / hop);
  std::vector<double> w(n), c(n), s(n), power(n / 2 + 1, 0.0);
  for (int i = 0; i < n; ++i) {
    // The window divides by n - 1, so it is symmetric, while the transform tables below divide by
    // n.
    w[i] = 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (n - 1));
    c[i] = std::cos(2.0 * M_PI * i / n);
    s[i] = std::sin(2.0 * M_PI * i / n);
  }
  for (int t = 0; t < frames; ++t) {
    for (int k = 0; k <= n / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (int i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(t) * hop + i;
        const double v = at < x.size() ? x[at] * w[i] : 0.0;
        // The tables hold one turn of n steps, so the product is reduced modulo n. With n = 1024,
        // k = 512 and i = 3, 1536 becomes 512, where the cosine is -1. The multiplication is done
        // in 64 bits to keep it from overflowing.
        const int phase = static_cast<int>((static_cast<int64_t>(k) * i) % n);
        re += v * c[phase];
        im -= v * s[phase];
      }
      power[k] += re * re + im * im;
    }
  }
  for (int k = n / 2; k >= 1; --k) {
    // Divides by the frames, the rate and 2, as CutoffFrequency does. A bin without power gives
    // minus infinity and is passed over.
    if (10.0 * std::log10(power[k] / frames / rate / 2.0) > -85.0) return k * (rate / 2) / (n / 2);
  }
  return -1.0;
}

class AudioMetricsModelTest : public ::testing::Test {
 protected:
  // Every fixture test starts from a model with default settings, and an Init failure stops it
  // here.
  void SetUp() override { ASSERT_EQ(InitWith(model_, ""), 0); }
  AudioMetricsModel model_;
};

// Settings are judged at Init: a refused set gives 611, logs its reason and leaves the model
// unable to answer.
TEST(AudioMetricsModelInit, RegisteredAndRefusesSettingsThatCouldNeverMeasure) {
  Engine engine;
#ifndef KIVO_ANDROID_TRIM
  EXPECT_TRUE(engine.HasModelCreator("AudioMetricsModel"));
#endif
  struct Case {
    const char* params;
    int status;
  };
  // The second row is accepted with a Hann window and no window_len, although the 1024 default of
  // BandLimitSettings would not fit a frame of 512. A length of 2048 is refused together with
  // window type 0, which uses it. An fft_len of 2 is the smallest positive even value, and leaves
  // one bin above 0.
  const Case cases[] = {
      {"", 0},
      {"<fft_len>512</fft_len><window_type>0</window_type><pad_type>1</pad_type>", 0},
      {"<fft_len>0</fft_len>", 611},
      {"<fft_len>1023</fft_len>", 611},
      {"<fft_len>2</fft_len>", 0},
      {"<frame_shift>0</frame_shift>", 611},
      {"<window_type>0</window_type><window_len>2048</window_len>", 611},
      {"<pad_type>4</pad_type>", 611},
      {"<window_type>6</window_type>", 611},
      {"<phase_block_size>0</phase_block_size>", 611},
      {"<rms_block_size>-4</rms_block_size>", 611},
  };
  for (const Case& c : cases) {
    AudioMetricsModel model;
    kivo_test::LogCapture capture;
    EXPECT_EQ(InitWith(model, c.params), c.status) << c.params;
    if (c.status != 0) {
      const auto bodies = capture.Bodies();
      // Stops the test before back() is called on an empty list.
      ASSERT_FALSE(bodies.empty()) << c.params;
      // rfind with position 0 can match only at the start, so this checks the beginning of the
      // line and leaves the rest free.
      EXPECT_EQ(bodies.back().rfind("Unusable audio metrics settings", 0), 0u) << bodies.back();
      // A refused model answers no text either.
      EXPECT_EQ(Forward(model, Square(100, 0.5f), "{\"rms_stats\": true}").status, 611);
    }
  }
  // Not initialised at all: no settings.
  AudioMetricsModel bare;
  kivo_test::LogCapture capture;
  EXPECT_EQ(Forward(bare, Square(100, 0.5f), nullptr).status, 611);
}

TEST_F(AudioMetricsModelTest, NoFlagGivesTheAudioParamsOnly) {
  struct Case {
    const char* params;
    int channels;
    int rate;
  };
  // A channel count of 6 falls back to 1, and so does the string "2". Flags must be JSON true: the
  // number 1 and the string "true" switch nothing on, so the text stays at the audio parameters.
  const Case cases[] = {
      {nullptr, 1, 44100},
      {"{}", 1, 44100},
      {"{\"num_channel\": 2, \"sample_rate\": 48000}", 2, 48000},
      {"{\"num_channel\": 6}", 1, 44100},
      {"{\"num_channel\": \"2\", \"cutoff_freq\": 1, \"rms_stats\": \"true\"}", 1, 44100},
  };
  for (const Case& c : cases) {
    const ForwardResult run = Forward(model_, Square(1000, 0.5f), c.params);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.text, "{\n\t\"audio_params\":\t{\n\t\t\"num_channel\":\t" +
                            std::to_string(c.channels) + ",\n\t\t\"sample_rate\":\t" +
                            std::to_string(c.rate) + "\n\t}\n}")
        << (c.params ? c.params : "no context");
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.outputs[0].DataType(), 4);
    EXPECT_EQ(run.outputs[0].NumDims(), 1);
    EXPECT_EQ(run.outputs[0].Dim(0), static_cast<int>(run.text.size()));
  }
}

TEST_F(AudioMetricsModelTest, EachFlagAddsItsObjectInTheTabLayout) {
  // Stereo: left a full-scale square, right silent (so no pair of samples
  // is above 0 in both channels: the minimum is the floor).
  const std::vector<float> left = Square(8820, 1.0f);
  const std::vector<float> right(8820, 0.0f);
  std::vector<float> stereo = Interleave(left, right);
  stereo.push_back(0.5f);  // an odd count: the last sample is not part of any channel

  AudioMetrics::PhaseCheck check;
  std::vector<float> l(left), r(right);
  float* channels[2] = {l.data(), r.data()};
  // The expected levels come from PhaseCheck itself, fed the same 8820 pairs, so that their float
  // values print to the same digits as the model's. The spare 8821st pair member is left out.
  check.process(AudioMetrics::AmAudioBuffer(channels, 2, 0, 8820));
  const float before = check.rmsBeforeDownmix();
  const float after = check.rmsAfterDownmix();

  const std::string head =
      "{\n\t\"audio_params\":\t{\n\t\t\"num_channel\":\t2,\n\t\t\"sample_rate\":\t44100\n\t}";
  struct Case {
    const char* flag;
    std::string body;
  };
  // The cutoff can be compared as text because the bin width, 22050 / 512 = 43.06640625 Hz, and
  // its multiples up to bin 512 are exact in float. In the phase case both levels are 20
  // log10(0.5), so the ratio is 1 and the issue flag is false. The level difference is subtracted
  // in float, as a double subtraction could print other digits.
  const Case cases[] = {
      {"cutoff_freq", ",\n\t\"cutoff_frequency\":\t{\n\t\t\"left\":\t" +
                          Num(NaiveCutoff(left, 1024, 44100)) + ",\n\t\t\"right\":\t-1\n\t}"},
      {"phase_check",
       ",\n\t\"phase_check\":\t{\n\t\t\"has_phase_issue\":\tfalse,\n"
       "\t\t\"rms_before_downmix\":\t" +
           Num(before) + ",\n\t\t\"rms_after_downmix\":\t" + Num(after) +
           ",\n\t\t\"rms_downmix_diff\":\t" + Num(after - before) + "\n\t}"},
      {"rms_stats", ",\n\t\"rms_stats\":\t{\n\t\t\"left_total\":\t0,\n\t\t\"right_total\":\t" +
                        Num(kFloorDb) + ",\n\t\t\"left_right_diff\":\t" + Num(0.0f - kFloorDb) +
                        ",\n\t\t\"peak\":\t0,\n\t\t\"minimum\":\t" + Num(kFloorDb) + "\n\t}"},
  };
  std::string all = head;
  for (const Case& c : cases) {
    const std::string params = std::string("{\"num_channel\": 2, \"") + c.flag + "\": true}";
    const ForwardResult run = Forward(model_, stereo, params.c_str());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.text, head + c.body + "\n}") << c.flag;
    // Collects the bodies in the order of the table, which must therefore be the order in which
    // the model writes its objects when all flags are set.
    all += c.body;
  }
  const ForwardResult run = Forward(
      model_, stereo,
      "{\"num_channel\": 2, \"cutoff_freq\": true, \"phase_check\": true, \"rms_stats\": true}");
  EXPECT_EQ(run.text, all + "\n}");

  // Parsed back: the values a reader gets.
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(run.text.c_str()), cJSON_Delete);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Member(root.get(), "audio_params", "num_channel"), 2);
  EXPECT_EQ(Member(root.get(), "cutoff_frequency", "right"), -1);
  EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(
      cJSON_GetObjectItemCaseSensitive(root.get(), "phase_check"), "has_phase_issue")));
  EXPECT_NEAR(Member(root.get(), "phase_check", "rms_before_downmix"), -6.0206, 0.01);
  EXPECT_NEAR(Member(root.get(), "rms_stats", "right_total"), -138.47, 0.01);
  EXPECT_EQ(Member(root.get(), "rms_stats", "peak"), 0.0);
}

// A mono signal cannot be phase checked: the model logs one warning, still writes the object but
// leaves it empty, and goes on to the level statistics.
TEST_F(AudioMetricsModelTest, MonoPhaseCheckWarnsAndCancellingStereoIsFlagged) {
  {
    kivo_test::LogCapture capture;
    const ForwardResult run =
        Forward(model_, Square(1000, 0.5f), "{\"phase_check\": true, \"rms_stats\": true}");
    const auto bodies = capture.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "Single channel audio, cannot do phase check, skipped...\n");
    const double quiet = 20.0 * std::log10(0.5f);
    // Worked out in float first and then widened, because the text shows the digits of a float;
    // the double in quiet serves only the rough check below.
    const std::string level = Num(static_cast<float>(20.0f * std::log10(0.5f)));
    // Mono output has no right_total member and a left_right_diff of 0. The square has a constant
    // magnitude, so the total, the peak and the minimum share one value.
    EXPECT_EQ(run.text,
              "{\n\t\"audio_params\":\t{\n\t\t\"num_channel\":\t1,\n\t\t\"sample_rate\":\t44100\n"
              "\t},\n\t\"phase_check\":\t{\n\t},\n\t\"rms_stats\":\t{\n\t\t\"left_total\":\t" +
                  level + ",\n\t\t\"left_right_diff\":\t0,\n\t\t\"peak\":\t" + level +
                  ",\n\t\t\"minimum\":\t" + level + "\n\t}\n}");
    EXPECT_NEAR(quiet, -6.0206, 1e-3);
  }
  std::vector<float> left = Square(4410, 0.5f), right(left);
  // Each pair now sums to exactly 0, so the level after the downmix is the epsilon floor.
  for (float& v : right) v = -v;
  const ForwardResult run =
      Forward(model_, Interleave(left, right), "{\"num_channel\": 2, \"phase_check\": true}");
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(run.text.c_str()), cJSON_Delete);
  const cJSON* phase = cJSON_GetObjectItemCaseSensitive(root.get(), "phase_check");
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(phase, "has_phase_issue")));
  EXPECT_NEAR(Member(root.get(), "phase_check", "rms_after_downmix"), -138.47, 0.01);
  // The channels sit at -6.0206 dB and the mix at about -138.47, a difference near -132.45 dB.
  EXPECT_NEAR(Member(root.get(), "phase_check", "rms_downmix_diff"), -138.47 + 6.0206, 0.01);
}

TEST_F(AudioMetricsModelTest, SilenceAndBadSamplesAndMissingInput) {
  // Digital silence: no cutoff, every level on the floor (the minimum too).
  const ForwardResult silent =
      Forward(model_, std::vector<float>(20000, 0.0f),
              "{\"num_channel\": 2, \"cutoff_freq\": true, \"rms_stats\": true}");
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(silent.text.c_str()), cJSON_Delete);
  EXPECT_EQ(Member(root.get(), "cutoff_frequency", "left"), -1);
  EXPECT_EQ(Member(root.get(), "cutoff_frequency", "right"), -1);
  // Silence that was measured answers the floor; the -300 further down stands for no measurement
  // at all.
  for (const char* key : {"left_total", "right_total", "peak", "minimum"}) {
    EXPECT_NEAR(Member(root.get(), "rms_stats", key), -138.47, 0.01) << key;
  }
  // Non-finite samples count as silence and leave numbers in the text.
  std::vector<float> bad = Square(4000, 0.5f);
  bad[7] = NAN;
  bad[9] = INFINITY;
  const ForwardResult finite = Forward(model_, bad, "{\"cutoff_freq\": true, \"rms_stats\": true}");
  // cJSON prints a NaN or infinite number as null, so finding that word would mean a bad sample
  // had reached the results.
  EXPECT_EQ(finite.text.find("null"), std::string::npos) << finite.text;
  // An empty signal: no cutoff and the "nothing measured" levels.
  const ForwardResult empty = Forward(model_, {}, "{\"cutoff_freq\": true, \"rms_stats\": true}");
  std::unique_ptr<cJSON, void (*)(cJSON*)> none(cJSON_Parse(empty.text.c_str()), cJSON_Delete);
  EXPECT_EQ(Member(none.get(), "cutoff_frequency", "left"), -1);
  EXPECT_EQ(Member(none.get(), "rms_stats", "left_total"), -300);

  kivo_test::LogCapture capture;
  // Starts with two stale tensors to show that a failed call empties the output list.
  std::vector<Tensor> outputs(2);
  EXPECT_EQ(model_.Forward({}, &outputs, nullptr), 640);
  EXPECT_TRUE(outputs.empty());
  std::vector<Tensor> ints;
  const int values[3] = {1, 2, 3};
  // Type code 1 marks integer data, where the other tests pass 0 for floats. It gets the same
  // status as a missing input.
  ints.emplace_back(TensorDims::FromVector({3}), 1, values);
  EXPECT_EQ(model_.Forward(ints, &outputs, nullptr), 640);
  EXPECT_EQ(Forward(model_, Square(100, 0.5f), "{\"sample_rate\": 0}").status, 611);
  const auto bodies = capture.Bodies();
  // The capture began after the successful runs above, so these are the lines of the three refused
  // calls, one for each.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], "Invalid input num: 0, required at least one input.\n");
}

TEST(AudioMetricsModelCutoff, LowPassedNoiseAndTonesAgainstTheFormula) {
  // The seed is fixed, but the numbers a normal distribution yields may differ between standard
  // libraries, so the expected cutoff is computed from the same samples and not written down.
  std::mt19937 generator(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> white(11025);
  for (float& v : white) v = noise(generator);
  // Tones below 4 kHz at 16 kHz.
  std::vector<float> tones(8000);
  // At fft_len 512 and 16000 Hz a bin is 31.25 Hz wide, which puts the 3500 Hz tone exactly on bin
  // 112.
  for (size_t i = 0; i < tones.size(); ++i) {
    tones[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * i / 16000.0) +
                                  0.05 * std::sin(2 * M_PI * 3500 * i / 16000.0));
  }
  struct Case {
    const char* name;
    const std::vector<float>* signal;
    int fft_len;
    int rate;
  };
  const Case cases[] = {
      {"white noise, 256", &white, 256, 44100},
      {"tones, 512", &tones, 512, 16000},
  };
  for (const Case& c : cases) {
    AudioMetricsModel model;
    // Only fft_len is set, while the reference advances by half of it: 128 samples in the first
    // case, 256 in the second.
    ASSERT_EQ(InitWith(model, "<fft_len>" + std::to_string(c.fft_len) + "</fft_len>"), 0);
    const std::string params =
        "{\"cutoff_freq\": true, \"sample_rate\": " + std::to_string(c.rate) + "}";
    const ForwardResult run = Forward(model, *c.signal, params.c_str());
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(run.text.c_str()), cJSON_Delete);
    const double expected = NaiveCutoff(*c.signal, c.fft_len, c.rate);
    // Keeps the comparison from passing merely because both sides found no cutoff and answered -1.
    EXPECT_GT(expected, 0.0) << c.name;
    // The tolerance is far below the bin widths of about 172.27 and 31.25 Hz, so both sides have
    // to pick the same bin.
    EXPECT_NEAR(Member(root.get(), "cutoff_frequency", "left"), expected, 1e-3) << c.name;
  }
}

// Low-passed noise has a known upper edge, which checks the cutoff on a signal made by another
// tool instead of by the reference formula.
TEST(AudioMetricsModelCutoff, SoxLowPassAtSixteenKilohertz) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  // Quiet noise (about -54 dB per bin), so that the Hamming window's far
  // side lobes stay below the -85 dB threshold in the stop band.
  const std::string raw = kivo_test::ScratchFile("lowpassed.f32");
  // Two seconds of noise pass a 16 kHz low-pass. The fades bring both ends to zero, since an
  // abrupt start or stop would spread energy across the spectrum, the stop band included.
  const std::string command =
      "sox -n -r 44100 -c 1 -b 32 -e floating-point '" + raw +
      "' synth 2 whitenoise vol 0.05 sinc -16k fade h 0.05 2 0.05 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(raw, std::ios::binary | std::ios::ate);
  const std::streamsize bytes = file.tellg();
  file.seekg(0);
  std::vector<float> samples(static_cast<size_t>(bytes) / sizeof(float));
  file.read(reinterpret_cast<char*>(samples.data()), bytes);
  // Asks for more than one second of samples, so that an empty or truncated file is caught before
  // the model runs.
  ASSERT_GT(samples.size(), 44100u);

  AudioMetricsModel model;
  ASSERT_EQ(InitWith(model, ""), 0);
  const ForwardResult run = Forward(model, samples, "{\"cutoff_freq\": true}");
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(run.text.c_str()), cJSON_Delete);
  const double cutoff = Member(root.get(), "cutoff_frequency", "left");
  // A whole bin of 22050 / 512 Hz, near the filter's edge.
  const double bin = cutoff / 43.06640625;
  EXPECT_NEAR(bin, std::round(bin), 1e-6);
  // The bounds admit bins 360 to 406, leaving room for the filter's slope around 16 kHz.
  EXPECT_GT(cutoff, 15500.0);
  EXPECT_LT(cutoff, 17500.0);
}

#ifndef KIVO_ANDROID_TRIM
// Takes the same model through the C interface: create an engine and an executor, set the
// parameters, start, hand over the input, run forward and read the output. Each step is asserted
// because the next one depends on it.
TEST(AudioMetricsModelCApi, TheTextThroughAnExecutor) {
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("AudioMetricsModel", "none", "audio_metrics_model"), "", "");
  KIVOEngine h = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&h, container.data(), container.size(), nullptr, 4), 0);
  KIVOExecutor e = nullptr;
  // The executor is created by the same name that was given in the model XML above.
  ASSERT_EQ(KIVOExecutorCreate(h, &e, "audio_metrics_model"), 0);
  ASSERT_EQ(KIVOExecutorSetParams(e, "{\"num_channel\": 2, \"rms_stats\": true}"), 0);
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  const std::vector<float> stereo = Interleave(Square(4410, 1.0f), Square(4410, 0.5f));
  // The size passed is the total of interleaved values, 8820 here, not the 4410 pairs.
  ASSERT_EQ(KIVOExecutorSetInput(e, stereo.data(), static_cast<int32_t>(stereo.size()), 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(e), 0);
  // data_type starts at -1, so a call that left it untouched could not pass for type 4.
  int32_t dims[8] = {}, num_dims = 0, data_type = -1;
  ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &num_dims), 0);
  ASSERT_EQ(num_dims, 1);
  ASSERT_EQ(KIVOGetOutputDataType(e, &data_type, 0), 0);
  EXPECT_EQ(data_type, 4);
  // The string is sized from the reported shape and filled in place; its own terminator is what
  // lets cJSON_Parse read it through c_str().
  std::string text(static_cast<size_t>(dims[0]), '\0');
  ASSERT_EQ(KIVOGetOutput(e, 0, &text[0], dims[0]), 0);
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(text.c_str()), cJSON_Delete);
  ASSERT_NE(root, nullptr) << text;
  EXPECT_EQ(Member(root.get(), "rms_stats", "left_total"), 0.0);
  EXPECT_NEAR(Member(root.get(), "rms_stats", "right_total"), -6.0206, 0.01);
  EXPECT_NEAR(Member(root.get(), "rms_stats", "left_right_diff"), 6.0206, 0.01);
  // The executor is released before the engine it was created from.
  KIVOExecutorFree(e);
  KIVOEngineFree(h);
}
#endif

}  // namespace
}  // namespace kivo
