// "AedModel" on test packs with a scripted decoder: the chunks it feeds its
// network (count, shape, rows), the maximum over chunks and rows, the pets
// mapping, a clip shorter than one chunk, and its error answers.
#include "kivo_engine/src/models/aed_model/aed_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

using kivo_test::HeldModelPack;
using kivo_test::ScriptedDecoder;

// A clip of n samples gives n / kHop + 1 frames in these tests, so 16000 samples make 65. kClasses
// is 533 because the pets mapping reads up to class 532. Tests that pass no parameters rely on the
// model's defaults being equal to these numbers.
constexpr int kHop = 250, kMel = 80, kChunk = 39, kShift = 13, kClasses = 533;
const char kOutput[] = "my_dense_2/activation_8/Sigmoid";

// Answers `rows` rows of class scores per call; the scores of call i are
// given by score(i, row, class).
class ChunkDecoder : public ScriptedDecoder {
 public:
  using Score = float (*)(int call, int row, int c);
  ChunkDecoder(Score score, int rows) : score_(score), rows_(rows) {}
  int Forward(const std::vector<NamedTensor>& inputs, std::vector<std::string> names,
              std::vector<std::vector<float>>* outputs) override {
    // Read before the base Forward records this call, so the first chunk is call 0. Read
    // afterwards, the calls would count from 1 and the classes CallScore lets peak in call 0 would
    // never peak.
    const int call = static_cast<int>(calls().size());
    const int status = ScriptedDecoder::Forward(inputs, names, outputs);
    // A scripted failure goes back as it is, before any score is worked out.
    if (status != 0) return status;
    std::vector<float> answer(static_cast<size_t>(rows_) * kClasses);
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < kClasses; ++c) answer[r * kClasses + c] = score_(call, r, c);
    }
    // Replaces whatever the base answered with one output of rows_ * 533 values, row after row:
    // with two rows, class 43 sits at index 43 and at 576.
    outputs->assign(1, answer);
    return 0;
  }

 private:
  Score score_;
  int rows_;
};

// Repeatable noise: the generator restarts from the same seed on each call, so equal lengths give
// equal clips and a shorter clip is the beginning of a longer one. The unsigned product wraps
// modulo 2^32, as the language defines.
std::vector<float> Noise(int n) {
  std::vector<float> x(static_cast<size_t>(n));
  uint32_t s = 12345;
  for (float& v : x) {
    s = s * 1664525u + 1013904223u;
    // Read as signed, the state spans about -2^31 to 2^31, so the samples stay within about -0.54
    // to 0.54.
    v = static_cast<float>(static_cast<int32_t>(s)) / 4.0e9f;
  }
  return x;
}

// Builds a pack without a network, runs Init and then hands the model a scripted decoder. The Init
// status is stored and not asserted, so that tests of refused settings can read it. As pack is
// declared before model, it is destroyed after it.
struct Aed {
  explicit Aed(const std::string& params = "", std::shared_ptr<ScriptedDecoder> d = nullptr)
      : pack(kivo_test::ModelXml("AedModel", "none", "aed", params), "", ""),
        decoder(d ? d : std::make_shared<ScriptedDecoder>()) {
    init = model.Init(pack.model());
    model.SetDecoder(decoder);
  }
  // Runs the clip as one float tensor (data type 0). The scores are written only when the status
  // is 0.
  int Run(const std::vector<float>& x, std::vector<float>* scores) {
    std::vector<Tensor> outputs;
    const int status = model.Forward(
        {Tensor(TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data())}, &outputs,
        nullptr);
    if (status == 0) {
      EXPECT_EQ(outputs.size(), 1u);
      scores->assign(outputs[0].FloatData(), outputs[0].FloatData() + outputs[0].ElementCount());
    }
    return status;
  }
  HeldModelPack pack;
  AedModel model;
  std::shared_ptr<ScriptedDecoder> decoder;
  int init = -1;
};

// The model's features, row-major, computed apart.
std::vector<float> LogMel(const std::vector<float>& x) {
  // These arguments have to agree with the defaults of AedModel, since the tests compare what the
  // network was fed with these rows for exact equality. The factor 10 / ln(10), about 4.343, turns
  // a natural logarithm into 10 * log10.
  MelFeature mel(1024, kHop, 1024, 1, 1, kMel, 1e-10f, static_cast<float>(10.0 / std::log(10.0)),
                 1.0f, 0.0, 50.0f, 8000.0f, 16000, true, 0, true, true, false, true);
  mel.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat m = mel.GetOutput();
  std::vector<float> rows(static_cast<size_t>(m.NumRows() * m.NumCols()));
  m.WriteToBuffer(rows.data());
  return rows;
}

float CallScore(int call, int row, int c) {
  // Class c peaks in call c % 3 and row c % 2; class 43 beats class 531.
  if (c == 43) return 0.9f;
  // Below class 43's 0.9, so the pets answer shows whether the fifth class was raised; without
  // pets it has to stay 0.4.
  if (c == 531) return 0.4f;
  if (c == 100) return -1.0f;  // never above 0
  // Example: class 527 has 527 % 3 = 2 and 527 % 2 = 1, so it reaches 0.001 * 27 + 0.1 = 0.127 in
  // the second row of call 2 and 0.05 elsewhere. The lowest peak is 0.1, still above 0.05, so a
  // maximum that skips a call or a row gives a visibly different score.
  return (call == c % 3 && row == c % 2) ? 0.001f * (c % 500) + 0.1f : 0.05f;
}

TEST(AedModelTest, SixtyFiveFramesRunThreeChunksAndKeepTheMaxima) {
  auto decoder = std::make_shared<ChunkDecoder>(CallScore, 2);
  Aed aed("", decoder);
  ASSERT_EQ(aed.init, 0);
  const std::vector<float> x = Noise(16000);
  const std::vector<float> features = LogMel(x);
  ASSERT_EQ(features.size(), 65u * kMel);
  std::vector<float> scores;
  ASSERT_EQ(aed.Run(x, &scores), 0);
  // Chunks start at frames 0, 13 and 26, and 26 + 39 = 65 uses the last frame exactly.
  ASSERT_EQ(decoder->calls().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& fed = decoder->calls()[i];
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(fed[0].name, "pcm");
    EXPECT_EQ(fed[0].shape, (std::vector<int64_t>{1, kChunk, kMel}));
    EXPECT_EQ(decoder->asked()[i], std::vector<std::string>{kOutput});
    for (int k = 0; k < kChunk * kMel; ++k) {
      // Chunk i begins i * 13 rows into the features. The last value compared is 2 * 13 * 80 +
      // 3119 = 5199, the final one of 65 * 80 = 5200.
      ASSERT_EQ(fed[0].values[k], features[i * kShift * kMel + k]) << "chunk " << i << " at " << k;
    }
  }
  // Pets: classes 527 .. 532 with the fifth raised to class 43's score.
  ASSERT_EQ(scores.size(), 6u);
  for (int p = 0; p < 6; ++p) {
    const int c = 527 + p;
    const float expected = c == 531 ? 0.9f : 0.001f * (c % 500) + 0.1f;
    EXPECT_FLOAT_EQ(scores[p], expected) << c;
  }
}

TEST(AedModelTest, WithoutPetsTheShapeHasTwoDimsAndEveryClassIsAnswered) {
  auto decoder = std::make_shared<ChunkDecoder>(CallScore, 2);
  Aed aed("<is_pets>0</is_pets><input_node_name>feat</input_node_name>", decoder);
  ASSERT_EQ(aed.init, 0);
  std::vector<float> scores;
  ASSERT_EQ(aed.Run(Noise(16000), &scores), 0);
  ASSERT_EQ(decoder->calls().size(), 3u);
  EXPECT_EQ(decoder->calls()[0][0].name, "feat");
  // The leading dimension of 1 is gone when is_pets is off, while the number of chunks stays the
  // same.
  EXPECT_EQ(decoder->calls()[0][0].shape, (std::vector<int64_t>{kChunk, kMel}));
  ASSERT_EQ(scores.size(), static_cast<size_t>(kClasses));
  EXPECT_FLOAT_EQ(scores[43], 0.9f);
  // Class 531 keeps its own score here: raising it to class 43 belongs to the pets mapping.
  EXPECT_FLOAT_EQ(scores[531], 0.4f);
  EXPECT_EQ(scores[100], 0.0f);  // never above 0
  // These classes peak in different calls and rows: 0 in call 0 row 0, 1 in call 1 row 1, 2 in
  // call 2 row 0, 250 in call 1 row 0.
  for (int c : {0, 1, 2, 250, 499, 530}) EXPECT_FLOAT_EQ(scores[c], 0.001f * (c % 500) + 0.1f) << c;
}

TEST(AedModelTest, ClipsShorterThanAChunk) {
  struct Case {
    int frames;
    size_t calls;
  };
  // The edges of the chunk rule: 39 - 13 = 26 frames are still too few, 27 run one padded chunk,
  // 39 fill one without padding, and 52 = 39 + 13 are the fewest that make two.
  for (const Case& c : {Case{26, 0}, Case{27, 1}, Case{38, 1}, Case{39, 1}, Case{52, 2}}) {
    auto decoder = std::make_shared<ChunkDecoder>(CallScore, 1);
    Aed aed("", decoder);
    // Inverts the frame count: 27 frames need 26 * 250 = 6500 samples.
    const std::vector<float> x = Noise((c.frames - 1) * kHop);
    const std::vector<float> features = LogMel(x);
    ASSERT_EQ(features.size(), static_cast<size_t>(c.frames) * kMel);
    std::vector<float> scores;
    ASSERT_EQ(aed.Run(x, &scores), 0);
    ASSERT_EQ(decoder->calls().size(), c.calls) << c.frames;
    ASSERT_EQ(scores.size(), 6u);
    // A clip too short for a chunk is no error: Forward answers 0 and the scores keep their
    // starting value of zero.
    if (c.calls == 0) {
      for (float s : scores) EXPECT_EQ(s, 0.0f);
      continue;
    }
    // The rows the clip has, then zeros up to the chunk's end.
    const std::vector<float>& fed = decoder->calls()[0][0].values;
    ASSERT_EQ(fed.size(), static_cast<size_t>(kChunk) * kMel);
    for (int k = 0; k < kChunk * kMel; ++k) {
      // With 27 frames the first 27 * 80 = 2160 values are features and the other 960 are zeros.
      // With 52 frames the limit lies beyond the chunk, so the whole first chunk is compared with
      // features.
      const float expected = k < c.frames * kMel ? features[k] : 0.0f;
      ASSERT_EQ(fed[k], expected) << c.frames << " frames, at " << k;
    }
  }
}

TEST(AedModelTest, ErrorAnswers) {
  {
    Aed aed;
    aed.model.SetDecoder(nullptr);
    // Started after the model is built, so that the comparison below sees only the lines Run
    // writes.
    kivo_test::LogCapture capture;
    std::vector<float> scores;
    EXPECT_EQ(aed.Run(Noise(8000), &scores), 620);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Null predict handle.\n"});
  }
  {
    Aed aed;
    std::vector<Tensor> outputs;
    kivo_test::LogCapture capture;
    EXPECT_EQ(aed.model.Forward({}, &outputs, nullptr), 640);
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"Invalid input num: 0, required at least one input.\n"});
  }
  {
    Aed aed;
    aed.decoder->SetForwardStatus(532);
    // Two tensors are put in beforehand, so that a Forward which cleared or filled the vector on
    // failure would be noticed.
    std::vector<Tensor> outputs(2);
    const std::vector<float> x = Noise(16000);
    EXPECT_EQ(aed.model.Forward(
                  {Tensor(TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data())},
                  &outputs, nullptr),
              532);
    EXPECT_EQ(outputs.size(), 2u);               // untouched
    EXPECT_EQ(aed.decoder->calls().size(), 1u);  // stops at the first failure
  }
  // A network answering fewer scores than class_num (none, or fewer than a
  // row) is refused with one line naming its output, not read as silence.
  for (size_t values : {size_t{0}, size_t{10}, size_t{532}}) {
    Aed aed;
    // The largest size tried, 532, is one value short of a row. All values are 0.9, so scores read
    // from a short answer would look like real detections.
    aed.decoder->SetOutput("my_dense_2/activation_8/Sigmoid", std::vector<float>(values, 0.9f));
    kivo_test::LogCapture capture;
    std::vector<float> scores;
    EXPECT_EQ(aed.Run(Noise(16000), &scores), 532) << values;
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"network output my_dense_2/activation_8/Sigmoid holds " +
                                       std::to_string(values) + " values, class_num 533 needed.\n"});
  }
  // Settings under which a chunk or the pets mapping would read past what
  // is held are refused.
  for (const char* params :
       {"<class_num>500</class_num>", "<input_dims>2 39 80</input_dims>",
        "<chunk_size>0</chunk_size>", "<feat_shift>0</feat_shift>", "<mel_dim>0</mel_dim>",
        "<frame_shift>0</frame_shift>", "<sample_rate>0</sample_rate>"}) {
    kivo_test::LogCapture capture;
    // With 500 classes the pets mapping would read classes 527 to 532 past the end; a leading
    // dimension of 2 would ask for 6240 values where one chunk holds 3120.
    Aed aed(params);
    EXPECT_EQ(aed.init, 611) << params;
  }
  // The lower bound of 533 classes comes from the pets mapping alone, so ten classes are accepted
  // without it.
  Aed plain("<is_pets>false</is_pets><class_num>10</class_num>");
  EXPECT_EQ(plain.init, 0);
}

// A dense layer whose weights and biases lie on a 1/128 grid (the runtime
// keeps 7 decimals of each float weight, which leaves these exact).
kivo_test::DenseNetwork GridNetwork(int in, int out, uint32_t seed) {
  kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({in, out}, seed);
  std::mt19937 rng(seed);
  // Steps of -2 to 2 give weights up to 0.015625 in size; one step, 0.0078125, needs exactly seven
  // decimals.
  std::uniform_int_distribution<int> step(-2, 2);
  kivo_test::DenseLayer& l = net.layers[0];
  for (float& w : l.w) w = static_cast<float>(step(rng)) / 128.0f;
  for (float& b : l.b) b = static_cast<float>(step(rng)) / 128.0f;
  // The byte form still holds the weights just replaced. It is rebuilt, weights before biases, so
  // that the runtime and Reference work on the same numbers.
  net.weights.clear();
  kivo_test::AppendFloats(&net.weights, l.w);
  kivo_test::AppendFloats(&net.weights, l.b);
  return net;
}

TEST(AedModelTest, TestNetworkAgainstTheNaiveChunkLoop) {
  // One dense layer from a chunk's 39 x 80 features to 533 scores, run by
  // the inference runtime; the reference runs it in double per chunk.
  const kivo_test::DenseNetwork net = GridNetwork(kChunk * kMel, kClasses, 31);
  const HeldModelPack pack(
      kivo_test::ModelXml("AedModel", "ferrolin", "aed",
                          "<input_node_name>data</input_node_name><output_node_name>" + net.output +
                              "</output_node_name>"),
      net.description, net.weights);
  AedModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  const std::vector<float> x = Noise(20000);  // 81 frames: 4 chunks
  const std::vector<float> features = LogMel(x);
  ASSERT_EQ(features.size(), 81u * kMel);
  // Starting at 0 mirrors the model's maxima, which never fall below 0 even if a class is negative
  // in every chunk.
  std::vector<double> expected(kClasses, 0.0);
  // Starts are 0, 13, 26 and 39. The next, 52, would need 91 frames, so the last three of the 81
  // frames enter no chunk.
  for (int start = 0; start + kChunk <= 81; start += kShift) {
    const std::vector<float> chunk(features.begin() + start * kMel,
                                   features.begin() + (start + kChunk) * kMel);
    const std::vector<double> y = net.Reference(chunk);
    for (int c = 0; c < kClasses; ++c) expected[c] = std::max(expected[c], y[c]);
  }
  std::vector<Tensor> outputs;
  ASSERT_EQ(
      model.Forward({Tensor(TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data())},
                    &outputs, nullptr),
      0);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].ElementCount(), 6);
  for (int p = 0; p < 6; ++p) {
    const double want = p == 4 ? std::max(expected[531], expected[43]) : expected[527 + p];
    // The tolerance is absolute, 1e-5, up to a size of 1 and relative above it, as the runtime's
    // result is compared with sums made in double.
    EXPECT_NEAR(outputs[0].FloatData()[p], want, 1e-5 * std::max(1.0, std::fabs(want))) << p;
  }
}

// A network whose output holds fewer scores than class_num is refused when
// the model is made, with one line naming the output.
TEST(AedModelTest, NetworkOfFewerScoresThanClassesIsRefusedAtInit) {
  const kivo_test::DenseNetwork net = GridNetwork(kChunk * kMel, 10, 32);
  const HeldModelPack pack(
      kivo_test::ModelXml("AedModel", "ferrolin", "aed",
                          "<input_node_name>data</input_node_name><output_node_name>" + net.output +
                              "</output_node_name>"),
      net.description, net.weights);
  AedModel model;
  // Set up before Init, because the refusal is logged there and not in Forward.
  kivo_test::LogCapture capture;
  EXPECT_EQ(model.Init(pack.model()), 611);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"network output " + net.output +
                                                       " holds 10 values, class_num 533 "
                                                       "needed.\n"});
}

TEST(AedModelTest, FromAContainerFile) {
  // The input is one chunk of 20 frames by 16 bands, matching the chunk_size and mel_dim passed to
  // the constructor below.
  const kivo_test::DenseNetwork net = GridNetwork(20 * 16, 8, 5);
  const std::string path = kivo_test::ScratchFile("aed.model");
  {
    std::ofstream file(path, std::ios::binary);
    file << kivo_test::BuildModelContainer(kivo_test::ModelXml("AedModel", "ferrolin", "aed"),
                                           net.description, net.weights);
  }
  auto make = [&](const std::string& at, int class_num, bool is_pets) {
    // The fourth argument, window_len 0, stands for the fft_len of 512. These settings count,
    // since the XML in the container gives no parameters.
    return std::make_unique<AedModel>(at, 512, 160, 0, 1, 1, 16000, 16, 20, 10, class_num, 1,
                                      std::vector<int64_t>{1}, "data", net.output, is_pets, 1e-10f,
                                      static_cast<float>(10.0 / std::log(10.0)), 1.0f, 0.0, 50.0f,
                                      8000.0f, true);
  };
  // Frames are 16000 / 160 + 1 = 101; starts run from 0 to 80 in steps of 10, and frame 100 is
  // left over.
  const std::vector<float> x = Noise(16000);  // 101 frames of 16 bands: 9 chunks
  const std::vector<Tensor> input = {
      Tensor(TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data())};
  const auto model = make(path, 8, false);
  EXPECT_EQ(model->chunk_size(), 20);
  EXPECT_EQ(model->feat_shift(), 10);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model->Forward(input, &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].ElementCount(), 8);
  kivo_test::LogCapture capture;
  for (const auto& refused : {make(path + ".missing", 8, false), make(path, 8, true)}) {
    // A constructor has no status to return, so both refusals show up only when Forward is called.
    EXPECT_EQ(refused->Forward(input, &outputs, nullptr), 620);  // missing file; pets of 8
  }
}

// The other tests construct AedModel directly, so a lost registration under this name would show
// only here.
TEST(AedModelTest, IsRegistered) { EXPECT_TRUE(Engine().HasModelCreator("AedModel")); }

}  // namespace
}  // namespace kivo
