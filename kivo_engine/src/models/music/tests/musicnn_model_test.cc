// "MusiCNNModel": its keys and from-file settings, the chunk count and the
// batch it feeds, the per-output mean, the timing line, and its failures.
#include "kivo_engine/src/models/music/musicnn_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"

namespace kivo {
namespace {

using Scripted = kivo_test::ScriptedModel<MusiCNNModel>;
// The test reads these names back from the scripted decoder: the mel batch must arrive as "mel",
// and "tags" must be the one output asked for.
const std::string kNames =
    "<input_node_name>mel</input_node_name><output_node_name>tags</output_node_name>";

// Samples whose mel has `frames` frames at hop 256 (pad type 1).
std::vector<float> FramesOf(int64_t frames) {
  // The sample count inverts frames = samples / 256 + 1, so 40 frames need 39 * 256 = 9984
  // samples. ChunksAndMeans asserts this against a real mel.
  return kivo_test::Tone(500.0, 16000, (frames - 1) * 256);
}

TEST(MusiCNNModelTest, InitReadsItsKeysAndTheirDefaults) {
  MusiCNNModel model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(kivo_test::InitModel(model, "MusiCNNModel", ""), 0);
  EXPECT_EQ(model.frame_settings().fft_len, 512);
  EXPECT_EQ(model.frame_settings().window_len, 512);
  EXPECT_EQ(model.frame_settings().frame_shift, 256);
  EXPECT_EQ(model.frame_settings().sample_rate, 16000);
  EXPECT_EQ(model.chunk_size(), 187);
  const MelConfig& m = model.mel_config();
  EXPECT_EQ(m.mel_dim, 96);
  // 1 / ln 10, about 0.4343, is the factor that turns a natural logarithm into a base-10 one.
  EXPECT_FLOAT_EQ(m.alpha, static_cast<float>(1.0 / std::log(10.0)));
  EXPECT_EQ(m.beta, 10000.0f);
  EXPECT_NEAR(m.epsilon, 1e-4, 1e-9);
  EXPECT_TRUE(m.duplicate);
  // The same model is initialised a second time. Giving fft_len alone must move window_len off 512
  // as well.
  ASSERT_EQ(kivo_test::InitModel(model, "MusiCNNModel", "<fft_len>1024</fft_len>"), 0);
  EXPECT_EQ(model.frame_settings().window_len, 1024) << "window_len follows fft_len";
}

TEST(MusiCNNModelTest, FromFileStoresSettingsEvenWithoutAFile) {
  kivo_test::LogCapture quiet;
  // The chunk size 50, rate 8000 and 40 mel bands all differ from the defaults 187, 16000 and 96,
  // so the checks below pass only if the arguments were really stored.
  MusiCNNModel model(kivo_test::ScratchFile("absent_musicnn.bin"), 256, 1, 128, 256, 1, 8000, 40,
                     0.0f, 0.0f, 1e-10f, 1.0f, 1.0f, 1e-4, true, 50, "a", "b", 1, false);
  EXPECT_EQ(model.chunk_size(), 50);
  EXPECT_EQ(model.frame_settings().sample_rate, 8000);
  EXPECT_EQ(model.mel_config().mel_dim, 40);
  EXPECT_EQ(model.output_node_name(), "b");
  std::vector<Tensor> outputs;
  const std::vector<float> x(1000, 0.0f);
  EXPECT_EQ(model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), kMusicNullPredict);
}

// K = R / 187 chunks in one call, and each output's P = E / K values are
// the chunk means.
TEST(MusiCNNModelTest, ChunksAndMeans) {
  struct Case {
    int64_t frames;
    int64_t chunks;
  };
  // 187 frames fill one chunk exactly. 474 frames give 474 / 187 = 2, and the last 100 frames are
  // dropped. 935 give 5. 40 / 187 would be 0, yet one chunk is expected, with rows 40 to 186 zero.
  for (const Case& c : {Case{187, 1}, Case{2 * 187 + 100, 2}, Case{5 * 187, 5}, Case{40, 1}}) {
    const std::vector<float> x = FramesOf(c.frames);
    Scripted s("MusiCNNModel", kNames);
    constexpr int64_t kPer = 50;
    std::vector<float> answer(static_cast<size_t>(c.chunks * kPer));
    // The values differ from chunk to chunk, so returning a single chunk would not pass for the
    // mean. With two chunks and j = 0, answer[0] is 0 and answer[50] is 1 + 25 = 26, so the mean
    // is 13.
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<float>(i % 7) + 0.5f * i;
    s.decoder->SetOutput("tags", answer);
    // Four stale tensors go in and one must come out, which shows that Forward replaces the list
    // and doesn't append to it.
    std::vector<Tensor> outputs(4);
    kivo_test::LogCapture log;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << c.frames;
    ASSERT_EQ(s.decoder->calls().size(), 1u);
    const auto& fed = s.decoder->calls()[0][0];
    EXPECT_EQ(fed.name, "mel");
    EXPECT_EQ(fed.shape, (std::vector<int64_t>{c.chunks, 187, 96})) << c.frames;
    EXPECT_EQ(s.decoder->asked()[0], std::vector<std::string>{"tags"});

    // The batch is the mel frame after frame (zeros past a short input).
    MelFeature direct(512, 256, 512, 1, 1, 96, 1e-10f, s.model.mel_config().alpha, 10000.0f,
                      s.model.mel_config().epsilon, 0.0f, 0.0f, 16000, true, 0, true, true, false,
                      true);
    direct.Process(x.data(), static_cast<int>(x.size()));
    const MatrixFloat mel = direct.GetOutput();
    ASSERT_EQ(mel.NumRows(), c.frames);
    for (int64_t f = 0; f < c.chunks * 187; ++f) {
      for (int64_t b = 0; b < 96; ++b) {
        const float expected = f < c.frames ? mel.At(f, b) : 0.0f;
        // The batch is laid out row by row with 96 values per frame, so band b of frame f sits at
        // f * 96 + b, running on across chunk borders.
        ASSERT_EQ(fed.values[static_cast<size_t>(f * 96 + b)], expected) << f;
      }
    }
    ASSERT_EQ(outputs.size(), 1u);
    const std::vector<float> got = kivo_test::TensorValues(outputs[0]);
    ASSERT_EQ(got.size(), static_cast<size_t>(kPer));
    for (int64_t j = 0; j < kPer; ++j) {
      double sum = 0.0;
      for (int64_t k = 0; k < c.chunks; ++k) sum += answer[static_cast<size_t>(k * kPer + j)];
      // The tolerance scales with the sum. For one chunk and j = 0 the sum is 0, so the result
      // must be exactly 0.
      EXPECT_NEAR(got[static_cast<size_t>(j)], sum / c.chunks, 1e-5 * std::fabs(sum)) << j;
    }
    const std::vector<kivo_test::LogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "INFO");
    // Searching from position 0 makes this a prefix test, as the measured time after it varies
    // from run to run.
    EXPECT_EQ(records[0].body.rfind("musicnn rtf: ", 0), 0u);
  }
}

TEST(MusiCNNModelTest, GuardedFailures) {
  // No frame at all (pad type 2, shorter than one FFT): 612 and no output,
  // nothing divided by a chunk count of 0.
  {
    Scripted s("MusiCNNModel", kNames + "<pad_type>2</pad_type>");
    const std::vector<float> x(100, 0.1f);
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), kMusicNoEnoughAudio);
    EXPECT_EQ(log.Bodies(), std::vector<std::string>{"No mel outputs.\n"});
    EXPECT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(s.decoder->calls().empty());
  }
  {
    // 200 frames are enough for a mel, so the status comes from the zero chunk size and differs
    // from the one for audio that is too short.
    Scripted s("MusiCNNModel", kNames + "<chunk_size>0</chunk_size>");
    const std::vector<float> x = FramesOf(200);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), kMusicBadRequest);
  }
  // A failing call: its status, the timing line still written, outputs empty.
  Scripted s("MusiCNNModel", kNames);
  s.decoder->SetForwardStatus(532);
  const std::vector<float> x = FramesOf(200);
  std::vector<Tensor> outputs(3);
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 532);
  // A failed decoder call empties the list, while the run without frames above left its two
  // tensors in place.
  EXPECT_TRUE(outputs.empty());
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].rfind("musicnn rtf: ", 0), 0u);
}

}  // namespace
}  // namespace kivo
