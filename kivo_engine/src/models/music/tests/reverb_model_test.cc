// "ReverbModel": its keys, how many 30 s segments an input gives, the
// cyclic fill of the last one, the band-major decibel mel it feeds, the
// mean it answers, and its failures.
#include "kivo_engine/src/models/music/reverb_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"

namespace kivo {
namespace {

using Scripted = kivo_test::ScriptedModel<ReverbModel>;
constexpr int kRate = 22050;
const std::string kNames =
    "<input_node_name>mel</input_node_name><output_node_name>out</output_node_name>";

TEST(ReverbModelTest, InitReadsItsKeysAndTheirDefaults) {
  ReverbModel model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(kivo_test::InitModel(model, "ReverbModel", ""), 0);
  EXPECT_EQ(model.audio_chunk_size(), 30);
  EXPECT_EQ(model.min_audio_chunk_size(), 4);
  EXPECT_EQ(model.input_node_name(), "audio_spec_input");
  EXPECT_EQ(model.output_node_name(), "output");
  EXPECT_EQ(model.frame_settings().sample_rate, kRate);
  const MelConfig& m = model.mel_config();
  EXPECT_EQ(m.mel_dim, 128);
  EXPECT_FALSE(m.norm);
  EXPECT_EQ(m.mel_bank_mode, 1);
  EXPECT_EQ(m.fmax, 11025.0f);
  EXPECT_TRUE(m.duplicate);
  EXPECT_FLOAT_EQ(m.max_value, 1e-10f);
  EXPECT_FLOAT_EQ(m.alpha, static_cast<float>(10.0 / std::log(10.0)));
  EXPECT_EQ(m.epsilon, 0.0);
  EXPECT_TRUE(m.mel_use_log);
  ASSERT_EQ(kivo_test::InitModel(model, "ReverbModel",
                                 "<audio_chunk_size>10</audio_chunk_size><bank_mode>2</bank_mode>"),
            0);
  EXPECT_EQ(model.audio_chunk_size(), 10);
  EXPECT_EQ(model.mel_config().mel_bank_mode, 2);
}

// Small mel settings keep the segments cheap; segment counting does not
// depend on them.
const std::string kSmall = kNames +
                           "<mel_dim>16</mel_dim><fft_len>512</fft_len>"
                           "<window_len>512</window_len><frame_shift>4096</frame_shift>";

TEST(ReverbModelTest, SegmentCounts) {
  struct Case {
    double seconds;
    size_t calls;
  };
  for (const Case& c :
       {Case{34.0, 1}, Case{34.1, 2}, Case{20.0, 1}, Case{60.0, 2}, Case{64.5, 3}}) {
    Scripted s("ReverbModel", kSmall);
    s.decoder->SetOutput("out", {0.5f});
    const std::vector<float> x(static_cast<size_t>(std::lround(c.seconds * kRate)), 0.1f);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << c.seconds;
    EXPECT_EQ(s.decoder->calls().size(), c.calls) << c.seconds;
    // 30 s at hop 4096: 661500 / 4096 + 1 frames, every call the same shape.
    for (const auto& call : s.decoder->calls()) {
      EXPECT_EQ(call[0].name, "mel");
      EXPECT_EQ(call[0].shape, (std::vector<int64_t>{1, 1, 16, 30 * kRate / 4096 + 1}));
    }
  }
  Scripted s("ReverbModel", kSmall);
  const std::vector<float> x(3 * kRate, 0.1f);
  std::vector<Tensor> outputs(1);
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), kMusicNoEnoughAudio);
  EXPECT_EQ(log.Bodies(), std::vector<std::string>{"No enough audio length.\n"});
  EXPECT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(s.decoder->calls().empty());
}

// The second segment of 34.1 s is its last 4.1 s repeated: its mel is that
// of the repeated samples, laid out band after band.
TEST(ReverbModelTest, FeedsBandMajorDecibelMelOfTheFilledSegment) {
  const std::vector<float> x = kivo_test::Tone(700.0, kRate, std::lround(34.1 * kRate));
  const int64_t segment = 30 * kRate;
  std::vector<float> filled(static_cast<size_t>(segment));
  const int64_t rest = static_cast<int64_t>(x.size()) - segment;
  for (int64_t j = 0; j < segment; ++j) filled[static_cast<size_t>(j)] = x[segment + j % rest];

  Scripted s("ReverbModel", kSmall);
  s.decoder->SetOutput("out", {0.25f, 9.0f});
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  ASSERT_EQ(s.decoder->calls().size(), 2u);
  const float* starts[2] = {x.data(), filled.data()};
  for (size_t i = 0; i < 2; ++i) {
    MelFeature direct(512, 4096, 512, 1, 1, kRate, s.model.mel_config());
    direct.Process(starts[i], static_cast<int>(segment));
    const MatrixFloat mel = direct.GetOutput();
    const std::vector<float>& fed = s.decoder->calls()[i][0].values;
    ASSERT_EQ(fed.size(), static_cast<size_t>(mel.NumRows() * 16));
    for (int64_t b = 0; b < 16; ++b) {
      for (int64_t f = 0; f < mel.NumRows(); ++f) {
        ASSERT_EQ(fed[static_cast<size_t>(b * mel.NumRows() + f)], mel.At(f, b)) << i;
      }
    }
    // Decibels floored at -100.
    for (float v : fed) ASSERT_GE(v, -100.0f - 1e-3f);
  }
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(kivo_test::TensorValues(outputs[0]), std::vector<float>{0.25f});
}

TEST(ReverbModelTest, GuardedFailures) {
  const std::vector<float> x(21 * kRate, 0.1f);
  struct Case {
    const char* what;
    std::string params;
    std::vector<float> answer;
    int decoder_status;
    int status;
  };
  const std::vector<Case> cases = {
      {"network fails", "", {1.0f}, 532, 532},
      {"empty answer", "", {}, 0, kMusicBadOutputLength},
      {"segment 0 s", "<audio_chunk_size>0</audio_chunk_size>", {1.0f}, 0, kMusicBadRequest},
      {"rate 0", "<sample_rate>0</sample_rate>", {1.0f}, 0, kMusicBadRequest},
      {"no frames", "<pad_type>7</pad_type>", {1.0f}, 0, kMusicNoEnoughAudio},
      // A negative minimum on a whole number of segments adds none past the end.
      {"negative minimum",
       "<audio_chunk_size>21</audio_chunk_size>"
       "<min_audio_chunk_size>-1</min_audio_chunk_size>",
       {1.0f},
       0,
       0},
  };
  for (const Case& c : cases) {
    Scripted s("ReverbModel", kSmall + c.params);
    s.decoder->SetOutput("out", c.answer);
    s.decoder->SetForwardStatus(c.decoder_status);
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture quiet;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), c.status) << c.what;
    EXPECT_EQ(outputs.size(), c.status == 0 ? 1u : 2u) << c.what;
  }
}

}  // namespace
}  // namespace kivo
