// "MusicTaggingModelTf": its keys, the chunks of one batched call (limit
// and one-chunk forms), the reflection padding, the chunk means and the tag
// range, its failures, and a generated network from a container file.
#include "kivo_engine/src/models/tf/music_tagging_model_tf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"

namespace kivo {
namespace {

using Scripted = kivo_test::ScriptedModel<MusicTaggingModelTf>;
// The names here are the ones the tests script answers for with SetOutput and find again in the
// decoder's call, so a name changed here has to change there too.
const std::string kNames =
    "<input_node_name>mel</input_node_name><output_node_embed_name>emb</output_node_embed_name>"
    "<output_node_prob_name>prob</output_node_prob_name>";
// A cheap front end: one frame per sample (pad type 1 gives n + 1 frames).
const std::string kCheap =
    "<frame_shift>1</frame_shift><fft_len>32</fft_len><window_len>32</window_len>"
    "<mel_dim>4</mel_dim>";

// The first Init gets no parameters, so each value checked after it is a default. A tag bound of
// -1 stands for no bound: MeansAndTagRange gets all 40 tags when neither key is given.
TEST(MusicTaggingModelTfTest, InitReadsItsKeysAndTheirDefaults) {
  MusicTaggingModelTf model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(kivo_test::InitModel(model, "MusicTaggingModelTf", ""), 0);
  EXPECT_EQ(model.frame_settings().fft_len, 1024);
  EXPECT_EQ(model.frame_settings().window_len, 1024);
  EXPECT_EQ(model.frame_settings().frame_shift, 200);
  EXPECT_EQ(model.chunk_size(), 2400);
  EXPECT_EQ(model.max_chunk_num(), 20);
  EXPECT_EQ(model.tag_dim_begin(), -1);
  EXPECT_EQ(model.tag_dim_end(), -1);
  EXPECT_FALSE(model.additional_padding());
  EXPECT_EQ(model.mel_config().mel_dim, 96);
  EXPECT_FALSE(model.mel_config().duplicate);
  EXPECT_TRUE(model.mel_config().mel_use_log);
  // Init runs again on the same object, so this also shows that a model already set up takes new
  // values.
  ASSERT_EQ(kivo_test::InitModel(model, "MusicTaggingModelTf",
                                 "<tag_dim_begin>3</tag_dim_begin><mel_bank_mode>1</mel_bank_mode>"
                                 "<additional_padding>true</additional_padding>"),
            0);
  EXPECT_EQ(model.tag_dim_begin(), 3);
  EXPECT_EQ(model.mel_config().mel_bank_mode, 1);
  EXPECT_TRUE(model.additional_padding());
}

// A window shorter than the hop would pad the signal to fewer samples than
// it has: refused at Init, and at Forward for a model made from a file.
TEST(MusicTaggingModelTfTest, PaddingWithAWindowBelowTheHopIsRefused) {
  MusicTaggingModelTf model;
  kivo_test::LogCapture log;
  EXPECT_EQ(kivo_test::InitModel(model, "MusicTaggingModelTf",
                                 "<additional_padding>true</additional_padding>"
                                 "<window_len>100</window_len><frame_shift>200</frame_shift>"),
            kMusicBadRequest);
  // The same hop and window pass once the padding is off, and the object refused just before can
  // still be initialised.
  EXPECT_EQ(kivo_test::InitModel(model, "MusicTaggingModelTf",
                                 "<window_len>100</window_len><frame_shift>200</frame_shift>"),
            0)
      << "without the padding the window does not matter";
  // One line for both Init calls means that the accepted one logged nothing.
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], "Padding needs a window of at least one hop, got window 100 and hop 200.\n");
}

// The count is the whole chunks in the clip, held to the limit and at least one. 60000 / 2400 is
// 25, cut to 20 by the default limit, while a limit of 0 lifts it. 50000 / 2400 gives 20 and
// leaves the last 2000 frames out. A clip of 1000 frames goes in as one chunk of its own length,
// without padding, and a chunk size of -1 takes all frames as one chunk.
TEST(MusicTaggingModelTfTest, ChunkCounts) {
  struct Case {
    const char* what;
    int64_t frames;
    std::string params;
    int64_t chunks;
    int64_t chunk_frames;
  };
  const std::vector<Case> cases = {
      {"60000 limited", 60000, "", 20, 2400},
      {"60000 unlimited", 60000, "<max_chunk_num>0</max_chunk_num>", 25, 2400},
      {"50000 unlimited", 50000, "<max_chunk_num>0</max_chunk_num>", 20, 2400},
      {"one short chunk", 1000, "", 1, 1000},
      {"all frames", 5000, "<chunk_size>-1</chunk_size>", 1, 5000},
  };
  for (const Case& c : cases) {
    Scripted s("MusicTaggingModelTf", kNames + kCheap + c.params);
    // The scripted answers are sized by the chunk count, 3 embedding values and 5 probabilities
    // per chunk. Whatever the count, the averaged outputs must therefore come back with 3 and 5
    // elements.
    s.decoder->SetOutput("emb", std::vector<float>(static_cast<size_t>(c.chunks * 3), 1.0f));
    s.decoder->SetOutput("prob", std::vector<float>(static_cast<size_t>(c.chunks * 5), 1.0f));
    // With a hop of 1 and pad type 1, n samples give n + 1 frames, hence one sample fewer than the
    // frames wanted.
    const std::vector<float> x = kivo_test::Tone(500.0, 16000, c.frames - 1);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << c.what;
    // The chunks share a single decoder call, with the chunk count as the first dimension of the
    // input.
    ASSERT_EQ(s.decoder->calls().size(), 1u);
    EXPECT_EQ(s.decoder->calls()[0][0].shape, (std::vector<int64_t>{c.chunks, c.chunk_frames, 4}))
        << c.what;
    EXPECT_EQ(s.decoder->asked()[0], (std::vector<std::string>{"emb", "prob"}));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].ElementCount(), 3);
    EXPECT_EQ(outputs[1].ElementCount(), 5);
  }
}

// The mean over chunks, and the tag range on the probabilities only.
TEST(MusicTaggingModelTfTest, MeansAndTagRange) {
  constexpr int64_t kChunks = 3;
  constexpr int64_t kTags = 40;
  constexpr int64_t kEmb = 8;
  std::vector<float> prob(kChunks * kTags);
  // Tag j of chunk k holds (40k + j) / 4, so its mean over three chunks is 10 + j / 4.
  // Neighbouring tags differ by 0.25, so a range that is off by one tag cannot pass the 1e-5
  // tolerance below.
  for (size_t i = 0; i < prob.size(); ++i) prob[i] = static_cast<float>(i) * 0.25f;
  std::vector<float> emb(kChunks * kEmb);
  for (size_t i = 0; i < emb.size(); ++i) emb[i] = std::sin(static_cast<float>(i));
  // The reference mean reads the flat decoder output as one row of "per" values after another, one
  // row per chunk, and sums in double.
  auto mean = [](const std::vector<float>& v, int64_t per, int64_t j) {
    double sum = 0.0;
    for (int64_t k = 0; k < kChunks; ++k) sum += v[static_cast<size_t>(k * per + j)];
    return sum / kChunks;
  };
  struct Case {
    std::string bounds;
    int64_t begin;
    int64_t count;
    bool warns;
  };
  // Both bounds are inclusive, so 10 to 19 keeps 10 tags. An end below the begin warns and keeps
  // the begin tag alone. An end of 500 is cut to the last tag, 39, which leaves 35 to 39, and a
  // begin of -7 counts as 0, which leaves 0 to 2.
  const std::vector<Case> cases = {
      {"", 0, kTags, false},
      {"<tag_dim_begin>10</tag_dim_begin><tag_dim_end>19</tag_dim_end>", 10, 10, false},
      {"<tag_dim_begin>30</tag_dim_begin><tag_dim_end>20</tag_dim_end>", 30, 1, true},
      {"<tag_dim_begin>35</tag_dim_begin><tag_dim_end>500</tag_dim_end>", 35, 5, false},
      {"<tag_dim_begin>-7</tag_dim_begin><tag_dim_end>2</tag_dim_end>", 0, 3, false},
  };
  // 299 samples give 300 frames, which is exactly three chunks of 100.
  const std::vector<float> x = kivo_test::Tone(500.0, 16000, 3 * 100 - 1);
  for (const Case& c : cases) {
    Scripted s("MusicTaggingModelTf", kNames + kCheap + "<chunk_size>100</chunk_size>" + c.bounds);
    s.decoder->SetOutput("emb", emb);
    s.decoder->SetOutput("prob", prob);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture log;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << c.bounds;
    const std::vector<kivo_test::LogRecord> records = log.Take();
    // Bounds outside the tags are clipped without a word; the reversed range is the one case here
    // that logs.
    if (c.warns) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, "WARNING");
      EXPECT_EQ(records[0].body, "tag dim begin larger than end.\n");
    } else {
      EXPECT_TRUE(records.empty()) << c.bounds;
    }
    ASSERT_EQ(outputs.size(), 2u);
    const std::vector<float> e = kivo_test::TensorValues(outputs[0]);
    ASSERT_EQ(e.size(), static_cast<size_t>(kEmb)) << "the embedding is never cut";
    for (int64_t j = 0; j < kEmb; ++j) EXPECT_NEAR(e[j], mean(emb, kEmb, j), 1e-6);
    const std::vector<float> p = kivo_test::TensorValues(outputs[1]);
    ASSERT_EQ(p.size(), static_cast<size_t>(c.count)) << c.bounds;
    for (int64_t j = 0; j < c.count; ++j) {
      // Entry j of the cut output is tag begin + j of the full row.
      EXPECT_NEAR(p[j], mean(prob, kTags, c.begin + j), 1e-5) << c.bounds;
    }
  }
}

// With the padding, 16000 samples at hop 200 and window 1024 become 17000
// samples, 500 mirrored on each side: the fed mel is that of the test's
// own padded signal.
TEST(MusicTaggingModelTfTest, ReflectionPadding) {
  const std::vector<float> x = kivo_test::Tone(440.0, 16000, 16000);
  std::vector<float> padded(17000);
  // The mirror does not repeat the edge sample: output 499 takes sample 1, output 500 sample 0,
  // and output 16500, one past the end, takes 2 * 15999 - 16000 = 15998.
  for (int64_t i = 0; i < 17000; ++i) {
    int64_t j = i - 500;
    if (j < 0) j = -j;
    if (j >= 16000) j = 2 * 15999 - j;
    padded[static_cast<size_t>(i)] = x[static_cast<size_t>(j)];
  }
  Scripted s("MusicTaggingModelTf",
             kNames + "<additional_padding>true</additional_padding><mel_dim>16</mel_dim>");
  // One value per head is enough, as the clip makes one chunk and the test looks at the decoder's
  // input, not its answer.
  s.decoder->SetOutput("emb", {1.0f});
  s.decoder->SetOutput("prob", {1.0f});
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  // The reference front end borrows the model's own mel settings, so the signal it is given is
  // what the comparison tests.
  MelFeature direct(1024, 200, 1024, 1, 1, 16000, s.model.mel_config());
  direct.Process(padded.data(), static_cast<int>(padded.size()));
  const MatrixFloat mel = direct.GetOutput();
  ASSERT_EQ(mel.NumRows(), 17000 / 200 + 1);
  const auto& fed = s.decoder->calls()[0][0];
  // 17000 / 200 + 1 gives 86 frames, fewer than the default chunk of 2400, so they are fed whole
  // as one chunk.
  ASSERT_EQ(fed.shape, (std::vector<int64_t>{1, 86, 16}));
  for (int64_t f = 0; f < 86; ++f) {
    for (int64_t b = 0; b < 16; ++b) {
      // Exact equality is right here: the same front end over the same samples must give the same
      // floats.
      ASSERT_EQ(fed.values[static_cast<size_t>(f * 16 + b)], mel.At(f, b)) << f << " " << b;
    }
  }
  // A signal shorter than the margins is mirrored back and forth.
  const std::vector<float> tiny = {0.1f, -0.2f, 0.3f};
  // With three samples one reflection may not be enough: index -5 becomes 5, which mirrors at the
  // last sample to -1 and then to 1. The check is on the status alone.
  EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(tiny), &outputs, nullptr), 0);
}

TEST(MusicTaggingModelTfTest, GuardedFailures) {
  {
    // No frame: 612 and no output, nothing divided by a chunk count of 0.
    Scripted s("MusicTaggingModelTf", kNames + "<pad_type>2</pad_type>");
    const std::vector<float> x(100, 0.1f);
    // The list starts with one element so that the size check below can tell an untouched list
    // from a cleared one.
    std::vector<Tensor> outputs(1);
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), kMusicNoEnoughAudio);
    EXPECT_EQ(log.Bodies(), std::vector<std::string>{"No mel outputs.\n"});
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(s.decoder->calls().empty());
  }
  {
    // Zero is refused, unlike -1, which asks for one chunk of all frames.
    Scripted s("MusicTaggingModelTf", kNames + kCheap + "<chunk_size>0</chunk_size>");
    const std::vector<float> x(100, 0.1f);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), kMusicBadRequest);
  }
  {
    Scripted s("MusicTaggingModelTf", kNames + kCheap);
    s.decoder->SetForwardStatus(532);
    const std::vector<float> x(100, 0.1f);
    // When the decoder itself fails, its status is passed on and the list, filled beforehand, is
    // emptied. That differs from the case without frames, which leaves the list alone.
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture quiet;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 532);
    EXPECT_TRUE(outputs.empty());
  }
  // From a file that is absent: settings kept, no decoder, 620.
  kivo_test::LogCapture quiet;
  MusicTaggingModelTf model(kivo_test::ScratchFile("absent_tagging.bin"), 512, 100, 0, 1, 1, 8000,
                            300, 5, true, "a", "b", "c", MelConfig());
  EXPECT_EQ(model.chunk_size(), 300);
  EXPECT_EQ(model.frame_settings().window_len, 0) << "window 0 is resolved only for a read file";
  // The constructor takes no tag range, so the bounds stay at their defaults.
  EXPECT_EQ(model.tag_dim_begin(), -1);
  std::vector<Tensor> outputs;
  const std::vector<float> x(100, 0.1f);
  // Window 0 is below hop 100 and the padding is on, which would be refused too; the answer shows
  // that the missing decoder is reported first.
  EXPECT_EQ(model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), kMusicNullPredict);
}

// From a container file (whose model_param holds none of these
// settings): one batched call of two chunks through a generated network
// with an embedding and a probability head, answered as the test's own
// chunk means of the network's naive forward pass over the model's mel.
TEST(MusicTaggingModelTfTest, FromAContainerFile) {
  constexpr int kChunk = 50, kBands = 4, kEmb = 3, kTags = 5;
  // The generated network takes the whole batch as one flat input of 2 * 50 * 4 = 400 values. Its
  // heads give 6 and 10 values, so that each output reads as two chunk rows one after the other.
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"mel", 2 * kChunk * kBands}}, {{"emb", 0, 2 * kEmb}, {"prob", 0, 2 * kTags}});
  const std::string path = kivo_test::ScratchFile("music_tagging.model");
  std::ofstream(path, std::ios::binary) << kivo_test::BuildModelContainer(
      kivo_test::ModelXml("MusicTaggingModelTf", "ferrolin", "tagging_model"), net.description,
      net.weights);
  const MelConfig mel(kBands, -1.0f, 1.0f, 1.0f, 1e-5f, 0.0f, 0.0f, false, 0, true, true, false,
                      true);
  kivo_test::LogCapture quiet;
  MusicTaggingModelTf model(path, 32, 1, 0, 1, 1, 16000, kChunk, 20, false, "mel", "emb", "prob",
                            mel);
  // The window was passed as 0 and has taken the value of fft_len, since this file could be read.
  EXPECT_EQ(model.frame_settings().window_len, 32);
  const std::vector<float> x = kivo_test::Tone(500.0, 16000, 2 * kChunk - 1);  // 2 x 50 frames
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 2u);

  MelFeature direct(32, 1, 32, 1, 1, 16000, mel);
  direct.Process(x.data(), static_cast<int>(x.size()));
  // Both chunks are laid out in one buffer, frame after frame, in the order the network's flat
  // input expects.
  std::vector<float> features(2 * kChunk * kBands);
  ASSERT_EQ(direct.GetOutput().NumRows(), 2 * kChunk);
  direct.GetOutput().WriteToBuffer(features.data());
  for (size_t h = 0; h < 2; ++h) {
    const std::vector<double> y = net.Reference(h, features);
    const int width = h == 0 ? kEmb : kTags;
    const std::vector<float> got = kivo_test::TensorValues(outputs[h]);
    ASSERT_EQ(got.size(), static_cast<size_t>(width)) << h;
    // Log-mel inputs of some size: the tolerance follows the terms summed.
    const kivo_test::DenseLayer& l = net.heads[h].layer;
    for (int j = 0; j < width; ++j) {
      // This sums the size of the bias and of each weight times input for the two units that are
      // averaged into value j, so the tolerance grows with the numbers that went into it.
      double terms = 0.0;
      for (int c = 0; c < 2; ++c) {
        const int out = c * width + j;
        terms += std::fabs(l.b[out]);
        for (int k = 0; k < l.in; ++k) terms += std::fabs(double{l.w[out * l.in + k]} * features[k]);
      }
      // Units j and width + j are the same value for the first and the second chunk.
      EXPECT_NEAR(got[j], (y[j] + y[width + j]) / 2.0, 1e-5 * terms) << h << " " << j;
    }
  }
}

}  // namespace
}  // namespace kivo
