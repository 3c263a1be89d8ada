// "DeepChorusModel": its keys and the settings it refuses, how many
// windows a clip gives and how they are batched, the [0, 1] decibel mel it
// feeds (against a mel written out here, on espeak-ng speech), what it
// appends, its failures, and one run through the engine's C interface with
// a generated network, against the direct call and the network's naive
// forward pass.
#include "kivo_engine/src/models/music/deep_chorus_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

using Scripted = kivo_test::ScriptedModel<DeepChorusModel>;
// The tests look for these two names again: "mel" on the fed tensor, and "prob" both in the
// scripted answer and in the outputs asked for.
const std::string kNames =
    "<input_node_name>mel</input_node_name><output_node_prob_name>prob</output_node_prob_name>";
// 100 chorus and 100 boundary values per window, as the default window of
// 100 pooled frames asks.
const std::vector<float> kWindowAnswer = [] {
  std::vector<float> v(200);
  // Both halves hold the same ramp, from 0.3 up to 0.498.
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0.3f + 0.002f * static_cast<float>(i % 100);
  return v;
}();

TEST(DeepChorusModelTest, InitReadsItsKeysAndRefusesSettingsThatNeverAdvance) {
  {
    DeepChorusModel model;
    kivo_test::LogCapture quiet;
    // No parameter is given, so the values below are the defaults.
    ASSERT_EQ(kivo_test::InitModel(model, "DeepChorusModel", ""), 0);
    EXPECT_EQ(model.frame_settings().fft_len, 2048);
    EXPECT_EQ(model.frame_settings().frame_shift, 1024);
    EXPECT_EQ(model.frame_settings().window_len, 2048);
    EXPECT_EQ(model.frame_settings().sample_rate, 32000);
    EXPECT_EQ(model.mel_config().mel_dim, 96);
    EXPECT_FALSE(model.mel_config().duplicate);
    // This is 20 / ln 10, the factor that turns a natural logarithm into decibels of a magnitude.
    EXPECT_FLOAT_EQ(model.mel_config().alpha, 8.6858896f);
    EXPECT_FLOAT_EQ(model.mel_config().max_value, 1e-5f);
    EXPECT_EQ(model.batch_size(), 256);
    EXPECT_EQ(model.window_frames(), 100);
    EXPECT_EQ(model.context_stride(), 5);
    EXPECT_EQ(model.min_db(), -115.0f);
    // Seconds per pooled frame: 6 hops of 1024 samples at 32000 Hz, 6144 / 32000 = 0.192.
    EXPECT_FLOAT_EQ(model.frame_period(), 0.192f);
    // Without a window_len key the window follows fft_len. A context window of 50 frames pools to
    // 50 / 6 = 8, the remainder being dropped.
    ASSERT_EQ(kivo_test::InitModel(model, "DeepChorusModel",
                                   "<fft_len>1024</fft_len><context_window>50</context_window>"),
              0);
    EXPECT_EQ(model.frame_settings().window_len, 1024);
    EXPECT_EQ(model.window_frames(), 8);
  }
  // Each entry changes one key and leaves the rest at their defaults. A context_window of 5 is
  // shorter than one pooling step of 6 and would leave no pooled frame; an fft_len of 512 is
  // shorter than the default hop of 1024.
  for (const char* params :
       {"<batch_size>0</batch_size>", "<sub_sample_stride>0</sub_sample_stride>",
        "<context_stride>0</context_stride>", "<context_stride>102</context_stride>",
        "<context_window>5</context_window>", "<num_tasks>1</num_tasks>", "<min_db>0</min_db>",
        "<frame_shift>0</frame_shift>", "<fft_len>512</fft_len>", "<sample_rate>0</sample_rate>",
        // A frame whose padding alone would take 8 GiB (found by fuzzing).
        "<fft_len>2147483647</fft_len>"}) {
    DeepChorusModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(kivo_test::InitModel(model, "DeepChorusModel", params), kMusicBadRequest) << params;
    // A refusal has to log exactly one record, at error level, besides returning its status.
    const std::vector<kivo_test::LogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 1u) << params;
    EXPECT_EQ(records[0].level, "ERROR");
  }
  // One past the window still fits the zero rows after the last pooled frame.
  DeepChorusModel model;
  kivo_test::LogCapture quiet;
  EXPECT_EQ(kivo_test::InitModel(model, "DeepChorusModel", "<context_stride>101</context_stride>"),
            0);
}

TEST(DeepChorusModelTest, WindowCountsAndBatches) {
  // Holds the total number of windows and how they should be split over the network calls, in
  // order.
  struct Case {
    int rate;
    double seconds;
    int batch;
    int64_t windows;
    std::vector<int64_t> batches;
  };
  // Under 19 s the features are zero-filled to one window; then one window
  // every 5 pooled frames of 6 hops.
  const std::vector<Case> cases = {
      {32000, 5.0, 256, 1, {1}}, {32000, 60.0, 256, 44, {44}}, {32000, 61.0, 16, 45, {16, 16, 13}},
      {22050, 5.0, 256, 1, {1}}, {22050, 60.0, 256, 25, {25}}, {22050, 61.0, 256, 25, {25}},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.rate) + " Hz " + std::to_string(c.seconds) + " s";
    Scripted s("DeepChorusModel", kNames + "<sample_rate>" + std::to_string(c.rate) +
                                      "</sample_rate><batch_size>" + std::to_string(c.batch) +
                                      "</batch_size>");
    ASSERT_EQ(s.status, 0);
    // The answer is scripted per window, so it fits batches of different sizes, such as the final
    // one of 13.
    s.decoder->SetOutputPerItem("prob", kWindowAnswer);
    const std::vector<float> x = kivo_test::Tone(440.0, c.rate, std::lround(c.seconds * c.rate));
    std::vector<Tensor> outputs;
    kivo_test::LogCapture log;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << what;
    const std::vector<std::string> bodies = log.Bodies();
    // The line is searched for anywhere in the log, because Forward writes other lines as well.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(),
                        "Total batch = " + std::to_string(c.windows) + "\n"),
              bodies.end())
        << what;
    ASSERT_EQ(s.decoder->calls().size(), c.batches.size()) << what;
    for (size_t i = 0; i < c.batches.size(); ++i) {
      const auto& fed = s.decoder->calls()[i][0];
      EXPECT_EQ(fed.name, "mel");
      EXPECT_EQ(fed.shape, (std::vector<int64_t>{c.batches[i], 100, 96})) << what << i;
      EXPECT_EQ(s.decoder->asked()[i], std::vector<std::string>{"prob"});
    }
    // Windows advance by 5 pooled rows, across batches too: rows 5.. of a
    // window are rows 0.. of the next.
    std::vector<float> fed;
    // Joining the calls puts the windows in one run, so the overlap check below also crosses batch
    // borders.
    for (const auto& call : s.decoder->calls()) {
      fed.insert(fed.end(), call[0].values.begin(), call[0].values.end());
    }
    // A window is 100 rows of 96 bands, 9600 values. Skipping 5 rows leaves 95 that must equal the
    // first 95 of the next window, bit for bit. With a single window the loop does not run.
    for (int64_t j = 0; j + 1 < c.windows; ++j) {
      const float* a = fed.data() + j * 9600 + 5 * 96;
      const float* b = fed.data() + (j + 1) * 9600;
      ASSERT_TRUE(std::equal(a, a + 95 * 96, b)) << what << " window " << j;
    }
    ASSERT_EQ(outputs.size(), 2u) << what;
    EXPECT_EQ(kivo_test::TensorValues(outputs[0]), std::vector<float>{-1.0f});
    const std::vector<float> result = kivo_test::TensorValues(outputs[1]);
    ASSERT_GE(result.size(), 17u);
    // The second output opens with the seconds per pooled frame: 0.192 at 32000 Hz and about
    // 0.2786 at 22050 Hz.
    EXPECT_FLOAT_EQ(result[0], static_cast<float>(1024.0 / c.rate * 6.0));
  }
}

// --- The features, written out: reflection padding to whole hops plus
// one FFT, peak normalisation to 0.999, a periodic-Hann magnitude DFT in
// double, the area-normalised Slaney bank on the Hz axis, decibels floored
// at 1e-5, scaled by (y + 95) / 115 into [0, 1], max-pooled by 6.

double SlaneyMel(double hz) {
  // Linear up to 1000 Hz, which is 15 mel, and logarithmic above, where 6400 Hz comes to 15 + 27 =
  // 42. The two branches meet at 15.
  return hz < 1000.0 ? hz / (200.0 / 3.0) : 15.0 + std::log(hz / 1000.0) / (std::log(6.4) / 27.0);
}
// The inverse of SlaneyMel, switching branch at the same point: 42 mel gives back 6400 Hz.
double SlaneyHz(double mel) {
  return mel < 15.0 ? mel * (200.0 / 3.0) : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
}

// Reflects without repeating the edge sample: for n = 5, index -1 gives 1 and index 5 gives 3. It
// folds once at each end, so the padding must be shorter than the signal.
int64_t Mirror(int64_t j, int64_t n) {
  if (j < 0) j = -j;
  if (j >= n) j = 2 * (n - 1) - j;
  return j;
}

// frames x 96 values in [0, 1], frame-major; at least 600 frames.
std::vector<double> OwnFeatures(const std::vector<float>& x, int rate) {
  // These match the defaults of the model, so a caller may change only the sample rate.
  const int fft = 2048, hop = 1024, bands = 96;
  const int64_t n = static_cast<int64_t>(x.size());
  // For 22050 samples this is 21 + 2 = 23 hops, 23552 samples, and the 1502 added ones are split
  // evenly, 751 on each side.
  const int64_t length = (n / hop + fft / hop) * hop;
  std::vector<float> padded(static_cast<size_t>(length));
  const int64_t a = (length - n) / 2;
  for (int64_t i = 0; i < length; ++i) padded[static_cast<size_t>(i)] = x[Mirror(i - a, n)];
  float peak = 0.0f;
  for (float v : padded) peak = std::max(peak, std::fabs(v));
  // The division is done in float and the scaling in double before rounding back to float. The
  // peak must not be zero, so the input cannot be silent.
  for (float& v : padded) v = static_cast<float>(double{v / peak} * 0.999);
  // The front end's own centring.
  std::vector<double> framed(static_cast<size_t>(length + fft));
  // Adds half an FFT on both sides, so that frame t, which starts at t * hop here, is centred on
  // sample t * hop of the padded signal.
  for (int64_t i = 0; i < length + fft; ++i) {
    framed[static_cast<size_t>(i)] = padded[Mirror(i - fft / 2, length)];
  }
  std::vector<double> edges(bands + 2);
  const double hi = SlaneyMel(rate / 2.0);
  // 98 points evenly spaced in mel from 0 to half the sample rate. Band m rises from edge m to m +
  // 1 and falls to m + 2, so 96 bands need two points more.
  for (int m = 0; m < bands + 2; ++m) edges[m] = SlaneyHz(hi * m / (bands + 1));
  std::vector<double> cos_table(fft), sin_table(fft), window(fft);
  for (int i = 0; i < fft; ++i) {
    cos_table[i] = std::cos(2.0 * M_PI * i / fft);
    sin_table[i] = std::sin(2.0 * M_PI * i / fft);
    window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / fft);
  }
  // One more frame would fit into the centred signal; it is left out.
  const int64_t used = length / hop;
  // Rows beyond the last used frame stay at zero, which is how a short clip fills its one window
  // of 600 frames.
  std::vector<double> out(static_cast<size_t>(std::max<int64_t>(600, used) * bands), 0.0);
  std::vector<double> magnitude(fft / 2 + 1), v(fft);
  for (int64_t t = 0; t < used; ++t) {
    for (int i = 0; i < fft; ++i) v[i] = framed[static_cast<size_t>(t * hop + i)] * window[i];
    for (int k = 0; k <= fft / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (int i = 0; i < fft; ++i) {
        // The phase repeats every fft steps, so the tables need only one period. The product stays
        // near two million at most and fits an int.
        const int at = (k * i) % fft;
        re += v[i] * cos_table[at];
        im -= v[i] * sin_table[at];
      }
      magnitude[k] = std::sqrt(re * re + im * im);
    }
    for (int m = 0; m < bands; ++m) {
      const double f0 = edges[m], f1 = edges[m + 1], f2 = edges[m + 2];
      double sum = 0.0;
      for (int k = 0; k <= fft / 2; ++k) {
        const double f = static_cast<double>(k) * rate / fft;
        // The smaller of the two slopes forms a triangle with its peak of 1 at f1, and the clamp
        // at zero removes bins outside the band.
        sum += std::max(0.0, std::min((f - f0) / (f1 - f0), (f2 - f) / (f2 - f1))) * magnitude[k];
      }
      const double db = 20.0 * std::log10(std::max(sum * 2.0 / (f2 - f0), 1e-5));
      // The floor of 1e-5 is -100 dB, which would scale to -5 / 115 and is clamped to 0. The range
      // runs from -95 dB at 0 to 20 dB at 1.
      out[static_cast<size_t>(t * bands + m)] = std::min(1.0, std::max(0.0, (db + 95.0) / 115.0));
    }
  }
  return out;
}

TEST(DeepChorusModelTest, FeedsItsDecibelMelOfSpeechScaledIntoUnitRange) {
  std::string why;
  const int rate = 22050;
  const std::vector<float> x = kivo_test::SpeechAt(rate, &why);
  // Without speech audio the test is skipped with the reason given, not failed.
  if (x.empty()) GTEST_SKIP() << why;
  Scripted s("DeepChorusModel", kNames + "<sample_rate>22050</sample_rate>");
  s.decoder->SetOutputPerItem("prob", kWindowAnswer);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  // A sentence is shorter than one window: one window of the first 600
  // frames, zeros after the speech, pooled by 6.
  ASSERT_EQ(s.decoder->calls().size(), 1u);
  const std::vector<float>& fed = s.decoder->calls()[0][0].values;
  ASSERT_EQ(fed.size(), 100u * 96u);
  const std::vector<double> frames = OwnFeatures(x, rate);
  // The largest expected value. It has to exceed 0.5, which is -37.5 dB, so that two sets of
  // near-zero features cannot pass as a match.
  double top = 0.0;
  for (int64_t r = 0; r < 100; ++r) {
    for (int64_t b = 0; b < 96; ++b) {
      double want = 0.0;
      // Row 99 reads frames 594 to 599, which is why OwnFeatures returns at least 600 frames.
      for (int64_t f = r * 6; f < r * 6 + 6; ++f) {
        want = std::max(want, frames[static_cast<size_t>(f * 96 + b)]);
      }
      top = std::max(top, want);
      ASSERT_NEAR(fed[static_cast<size_t>(r * 96 + b)], want, 1e-5) << "row " << r << " band " << b;
    }
  }
  // The speech reaches the top of the range somewhere.
  EXPECT_GT(top, 0.5);
}

TEST(DeepChorusModelTest, FailuresAppendNothingAndTinyInputsStillRun) {
  const std::vector<float> tone = kivo_test::Tone(300.0, 32000, 32000);
  // One bad sample among 32000 is enough for the input to be refused; likewise one infinity among
  // the 200 network values below.
  std::vector<float> silent(32000, 0.0f), with_nan = tone;
  with_nan[100] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> nan_answer = kWindowAnswer;
  nan_answer[7] = std::numeric_limits<float>::infinity();
  // A null message means that the log text is not checked for that case.
  struct Case {
    const char* what;
    std::vector<float> audio;
    std::vector<float> answer;
    int decoder_status;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"one sample", {0.5f}, kWindowAnswer, 0, kMusicNoEnoughAudio, "No enough audio length.\n"},
      // The margins, far longer than the signal, mirror it back and forth.
      {"two samples", {0.5f, -0.25f}, kWindowAnswer, 0, 0, nullptr},
      {"silence", silent, kWindowAnswer, 0, kMusicNoEnoughAudio,
       "Silent input: no level to normalise.\n"},
      {"NaN sample", with_nan, kWindowAnswer, 0, kMusicNoEnoughAudio,
       "Input holds non-finite samples.\n"},
      {"one value per task", tone, {0.5f, 0.5f}, 0, 0, nullptr},
      {"fewer values than tasks", tone, {0.5f}, 0, kMusicBadOutputLength, nullptr},
      {"non-finite answer", tone, nan_answer, 0, kMusicBadOutputLength, nullptr},
      {"network fails", tone, kWindowAnswer, 532, 532, nullptr},
  };
  for (const Case& c : cases) {
    Scripted s("DeepChorusModel", kNames);
    s.decoder->SetOutputPerItem("prob", c.answer);
    s.decoder->SetForwardStatus(c.decoder_status);
    // Starts with one tensor: success adds two and gives 3, while a failure must leave the 1.
    std::vector<Tensor> outputs(1);
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(c.audio), &outputs, nullptr), c.status)
        << c.what;
    const std::vector<kivo_test::LogRecord> records = log.Take();
    // The list is appended to, never cleared.
    EXPECT_EQ(outputs.size(), c.status == 0 ? 3u : 1u) << c.what;
    if (c.message != nullptr) {
      ASSERT_FALSE(records.empty()) << c.what;
      EXPECT_EQ(records[0].body, c.message) << c.what;
    }
  }
  Scripted s("DeepChorusModel", kNames);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
  EXPECT_EQ(log.Bodies(),
            std::vector<std::string>{"Invalid input num: 0, required at least one input.\n"});
  kivo_test::LogCapture log2;
  // A model file that cannot be opened does not stop the construction; it shows in Forward, which
  // reports the missing network.
  DeepChorusModel no_file("/nonexistent/chorus.model", "mel", "", "prob", 2048, 1024, 2048, 1, 1,
                          32000, 96, 2, 256, 600, 6, 5, 6, 6, 1e-5f, 8.6858896f, 1.0f, 0.0f, 0.0f,
                          0.0f, 20.0f, -115.0f);
  EXPECT_EQ(no_file.Forward(kivo_test::AudioInput(tone), &outputs, nullptr), kMusicNullPredict);
  EXPECT_TRUE(outputs.empty());
}

// 45 windows in batches of 16: the second call fails. Its status is the
// answer, nothing is appended, and the log holds the window count and the
// call's timing table but no batch table.
TEST(DeepChorusModelTest, AFailingSecondBatchEndsTheCall) {
  Scripted s("DeepChorusModel", kNames + "<batch_size>16</batch_size>");
  s.decoder->SetOutputPerItem("prob", kWindowAnswer);
  // Calls count from 0, so 1 is the second. The 45 windows would need three calls, and the count
  // of two below shows that the third is not made.
  s.decoder->FailFromCall(1, 532);
  const std::vector<float> x = kivo_test::Tone(440.0, 32000, 61 * 32000);
  std::vector<Tensor> outputs(1);
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 532);
  EXPECT_EQ(outputs.size(), 1u);
  EXPECT_EQ(s.decoder->calls().size(), 2u);
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "Total batch = 45\n");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(bodies[1].rfind("Time durations:\npre process", 0), 0u) << bodies[1];
  EXPECT_EQ(bodies[1].find("Prologue"), std::string::npos);
}

// --- Through the engine: 8 bands, windows of 60 frames pooled by 6 into
// 10, one window per network call; the network maps a window's 80 values
// to 10 chorus and 10 boundary values.

const char kSmallParams[] =
    "<input_node_name>data</input_node_name><output_node_prob_name>fc1</output_node_prob_name>"
    "<sample_rate>8000</sample_rate><fft_len>256</fft_len><frame_shift>128</frame_shift>"
    "<mel_dim>8</mel_dim><context_window>60</context_window><batch_size>1</batch_size>";

// Returns the outputs in order, each as a flat vector. The function is not void, so errors go
// through ADD_FAILURE and the caller notices them again by the number of outputs.
std::vector<std::vector<float>> RunEngine(const std::string& container,
                                          const std::vector<float>& x) {
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  std::vector<std::vector<float>> out;
  if (KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "music_model", -1) !=
      0) {
    ADD_FAILURE() << "engine";
    return out;
  }
  int32_t count = 0;
  // The steps depend on one another, and the chain stops at the first that fails, which leaves
  // count at 0 and the output list empty.
  if (KIVOExecutorCreate(engine, &executor, "music_model") == 0 &&
      KIVOExecutorStart(executor) == 0 &&
      KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(x.size()), 0, 0) == 0 &&
      KIVOExecutorForward(executor) == 0 && KIVOGetOutputNum(executor, &count) == 0) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t dims[8] = {};
      int32_t num_dims = 0;
      // The shape is asked for first because the buffer is sized from it; one dimension means that
      // dims[0] is the whole length.
      EXPECT_EQ(KIVOGetOutputShape(executor, i, dims, &num_dims), 0);
      EXPECT_EQ(num_dims, 1);
      std::vector<float> values(static_cast<size_t>(dims[0]));
      EXPECT_EQ(KIVOGetOutput(executor, i, values.data(), dims[0]), 0);
      out.push_back(std::move(values));
    }
  } else {
    ADD_FAILURE() << "executor";
  }
  // The executor is still null when its creation failed. It is freed before the engine it was made
  // from.
  if (executor != nullptr) KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
  return out;
}

TEST(DeepChorusModelTest, EngineRunMatchesTheDirectCallAndTheNetwork) {
  const std::vector<float> x = kivo_test::Tone(500.0, 8000, 3 * 8000);
  // 80 inputs are the 10 pooled rows by 8 bands of a window, and 20 outputs are 10 values for each
  // of the two tasks.
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({80, 20}, 616);
  const std::string xml =
      kivo_test::ModelXml("DeepChorusModel", "ferrolin", "music_model", kSmallParams);
  const std::vector<std::vector<float>> engine =
      RunEngine(kivo_test::BuildModelContainer(xml, net.description, net.weights), x);

  DeepChorusModel direct;
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  std::vector<Tensor> outputs;
  {
    kivo_test::LogCapture quiet;
    ASSERT_EQ(direct.Init(pack.model()), 0);
    ASSERT_EQ(direct.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  }
  ASSERT_EQ(engine.size(), 2u);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(engine[0], std::vector<float>{-1.0f});
  // Compared for exact equality: the engine must hand on the samples and the result without
  // changing a bit.
  EXPECT_EQ(engine[1], kivo_test::TensorValues(outputs[1]));

  // The same settings given to the from-file constructor.
  const std::string path = kivo_test::ScratchFile("chorus.model");
  {
    // The inner block closes the file, so its contents are flushed before the constructor below
    // reads it.
    std::ofstream file(path, std::ios::binary);
    const std::string container = kivo_test::BuildModelContainer(xml, net.description, net.weights);
    file.write(container.data(), static_cast<std::streamsize>(container.size()));
  }
  {
    kivo_test::LogCapture quiet;
    // The window length is given as 0 here and must resolve to the FFT length, 256, as it does
    // when the key is absent from the XML.
    DeepChorusModel from_file(path, "data", "", "fc1", 256, 128, 0, 1, 1, 8000, 8, 2, 1, 60, 6, 5,
                              6, 6, 1e-5f, 8.6858896f, 1.0f, 0.0f, 0.0f, 0.0f, 20.0f, -115.0f);
    EXPECT_EQ(from_file.frame_settings().window_len, 256);
    std::vector<Tensor> from_file_outputs;
    ASSERT_EQ(from_file.Forward(kivo_test::AudioInput(x), &from_file_outputs, nullptr), 0);
    ASSERT_EQ(from_file_outputs.size(), 2u);
    EXPECT_EQ(kivo_test::TensorValues(from_file_outputs[1]), engine[1]);
  }

  // The windows the model feeds, through the network written out here,
  // then the segment selection.
  Scripted s("DeepChorusModel", kSmallParams);
  // The scripted values do not matter here, since only the recorded inputs are used afterwards.
  s.decoder->SetOutputPerItem("fc1", std::vector<float>(20, 0.5f));
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  // 189 frames pool into 32 rows: windows of 10 rows every 5.
  ASSERT_EQ(s.decoder->calls().size(), 6u);
  // Collects the reference outputs in call order, one window per call, to rebuild the sequence
  // that the post-processing takes.
  std::vector<float> probs;
  for (const auto& call : s.decoder->calls()) {
    ASSERT_EQ(call[0].shape, (std::vector<int64_t>{1, 10, 8}));
    for (double v : net.Reference(call[0].values)) probs.push_back(static_cast<float>(v));
  }
  // The last argument is the seconds per pooled frame, 6 * 128 / 8000 = 0.096.
  const std::vector<float> want = DeepChorusModel::PostProcess(probs, 6, 2, 5, 6, 6, 0.096f);
  ASSERT_EQ(engine[1].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // The tolerance grows with the value, and the fixed 1e-6 keeps it from shrinking to nothing
    // for results close to zero.
    EXPECT_NEAR(engine[1][i], want[i], 1e-5 * std::fabs(want[i]) + 1e-6) << i;
  }
}

}  // namespace
}  // namespace kivo
