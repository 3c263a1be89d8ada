// "ChineseGenreClassifyModel": its keys and the frame preprocessing rule,
// the segmentation, what each segment feeds the network, the softmax
// against a double-precision one, its answers on short input, a missing
// decoder and a wrong output length, and a generated network through the
// engine's C interface.
#include "kivo_engine/src/models/music/chinese_genres_classify_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

// A small front end keeps the 30-second segments cheap.
constexpr int kRate = 2000;
// Has to agree with mel_dim in kSmall, as kRate does with sample_rate: the tests rebuild the front
// end from these constants while the model reads the XML.
constexpr int kMelDim = 16;
// There is no frame_shift key, so the hop follows fft_len as a quarter of it: 256 / 4 = 64
// samples. The fmax of 1000 is half the sample rate.
const std::string kSmall =
    "<sample_rate>2000</sample_rate><fft_len>256</fft_len><mel_dim>16</mel_dim>"
    "<fmax>1000</fmax><input_node_name>data</input_node_name>"
    "<output_node_name>prob</output_node_name>";

// With the decoder left at "none", Init succeeds without a network and a test can attach a
// scripted one. The tests that run real weights pass "ferrolin".
std::string GenreXml(const std::string& params, const std::string& decoder = "none") {
  return kivo_test::ModelXml("ChineseGenreClassifyModel", decoder, "genre_model", params);
}

// The pack and its bytes live only until this returns. The test that initialises a model with
// network weights keeps them in a HeldModelPack for as long as the model runs.
int InitWith(ChineseGenresClassifyModel& model, const std::string& xml) {
  const std::string bytes = kivo_test::BuildModelPack({{"model", {{"xml", xml}}}});
  const ModelPack pack(bytes);
  return model.Init(*pack.FindSubmodel("model"));
}

// Gives one tensor of rank 1. A temporary argument, as in Forward(Audio(Noise(30)), ...), lives to
// the end of the full expression, so its samples outlast the Forward call.
std::vector<Tensor> Audio(const std::vector<float>& samples) {
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(samples.size())}), 0,
                      samples.data());
  return inputs;
}

// The sample count is truncated to a whole number: 3.9 s at 2000 Hz is 7800 samples, just under
// the 8000 that a 4-second segment needs.
std::vector<float> Noise(double seconds, int rate = kRate) {
  return kivo_test::RandomFloats(static_cast<size_t>(seconds * rate), 99, 0.5f);
}

// Subtracting the largest score makes the biggest exponential 1, so nothing overflows. For {0.5,
// -1, 2, 0} the terms are 0.223, 0.050, 1 and 0.135, their sum is 1.408, and the third probability
// is 0.710. The input must not be empty, since x[0] is read first.
std::vector<double> DoubleSoftmax(const std::vector<float>& x) {
  double top = x[0];
  for (float v : x) top = std::max(top, double{v});
  double sum = 0.0;
  for (float v : x) sum += std::exp(double{v} - top);
  std::vector<double> p;
  for (float v : x) p.push_back(std::exp(double{v} - top) / sum);
  return p;
}

// Both members are built before the constructor body runs, so the body can use the decoder
// although it is declared further down. The model and the fixture share the decoder, which lets a
// test read its recorded calls after Forward.
struct Scripted {
  explicit Scripted(const std::string& params = kSmall) {
    // Lasts only as long as the constructor, so a LogCapture opened later by the test does not
    // hold the lines of Init.
    kivo_test::LogCapture quiet;
    // A fatal ASSERT cannot be used in a constructor, hence the EXPECT.
    EXPECT_EQ(InitWith(model, GenreXml(params)), 0);
    model.SetDecoder(decoder);
    // Four scores, to match the default output_dims of 4.
    decoder->SetOutput("prob", {0.5f, -1.0f, 2.0f, 0.0f});
  }
  ChineseGenresClassifyModel model;
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
};

TEST(ChineseGenresClassifyModelTest, InitReadsItsKeysAndTheirDefaults) {
  ChineseGenresClassifyModel model;
  // No parameter at all, so the values below are the defaults.
  ASSERT_EQ(InitWith(model, GenreXml("")), 0);
  const auto& s = model.settings();
  EXPECT_EQ(s.sample_rate, 22050);
  EXPECT_EQ(s.fft_len, 1024);
  EXPECT_EQ(s.window_len, 1024);
  EXPECT_EQ(s.frame_shift, 256);
  EXPECT_EQ(s.mel_dim, 128);
  // Half of the default 22050 Hz sample rate.
  EXPECT_EQ(s.fmax, 11025.0f);
  EXPECT_EQ(s.mel_bank_mode, 1);
  EXPECT_EQ(s.window_type, 0);
  EXPECT_EQ(s.pad_type, 1);
  EXPECT_EQ(s.filter_mode, 0);
  EXPECT_TRUE(s.slaney_norm);
  EXPECT_TRUE(s.hz_domain);
  EXPECT_TRUE(s.use_power);
  EXPECT_EQ(s.output_dims, 4);
  EXPECT_EQ(model.input_node_name(), "");
  EXPECT_FALSE(model.has_frame_options());

  // The same object is initialised again, so these settings have to replace the earlier ones. With
  // fft_len 2048 the hop becomes 2048 / 4 = 512 and the window takes the full 2048.
  ASSERT_EQ(InitWith(model, GenreXml("<fft_len>2048</fft_len><dither>0.5</dither>"
                                     "<preemph_coeff>0.9</preemph_coeff>")),
            0);
  EXPECT_EQ(model.settings().frame_shift, 512) << "the hop follows fft_len";
  EXPECT_EQ(model.settings().window_len, 2048);
  EXPECT_FALSE(model.has_frame_options()) << "two of the three keys are not enough";

  // With dither, preemph_coeff and remove_dc_offset all present the model keeps frame options, and
  // window_type is carried into them too.
  ASSERT_EQ(InitWith(model, GenreXml("<window_type>2</window_type><dither>0.5</dither>"
                                     "<preemph_coeff>0.9</preemph_coeff>"
                                     "<remove_dc_offset>false</remove_dc_offset>")),
            0);
  ASSERT_TRUE(model.has_frame_options());
  EXPECT_EQ(model.frame_options().dither, 0.5f);
  EXPECT_EQ(model.frame_options().preemph_coeff, 0.9f);
  EXPECT_FALSE(model.frame_options().remove_dc_offset);
  EXPECT_EQ(model.frame_options().window_type, 2);
}

// Segments of 30 s; a tail of 4 s or more is a segment of its own.
TEST(ChineseGenresClassifyModelTest, Segmentation) {
  // Both the clip and the expected segment lengths are in seconds; the loop below turns them into
  // samples at 22050 Hz.
  struct Case {
    double seconds;
    std::vector<double> lengths;
  };
  // A rest under 4 s joins the segment before it: 33 s stays one segment of 33, and 61 s gives 30
  // and 31. At 34 s the rest is exactly 4 s and stands alone. A clip of 3.9 s has no earlier
  // segment to join and gives none.
  const Case cases[] = {{3.9, {}},           {4, {4}},          {29, {29}},
                        {30, {30}},          {33, {33}},        {34, {30, 4}},
                        {60, {30, 30}},      {61, {30, 31}},    {95, {30, 30, 30, 5}}};
  for (const Case& c : cases) {
    const int64_t n = static_cast<int64_t>(c.seconds * 22050);
    const auto segments = ChineseGenresClassifyModel::Segments(n, 22050);
    ASSERT_EQ(segments.size(), c.lengths.size()) << c.seconds;
    // Each segment has to begin where the previous one ended, so the running sum catches gaps and
    // overlaps as well as wrong lengths.
    int64_t start = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].first, start) << c.seconds;
      EXPECT_EQ(segments[i].second, static_cast<int64_t>(c.lengths[i] * 22050)) << c.seconds;
      start += segments[i].second;
    }
  }
  // The same counts come out of Forward as network calls.
  for (const auto& c : {std::make_pair(29.0, 1u), std::make_pair(30.0, 1u),
                        std::make_pair(61.0, 2u), std::make_pair(95.0, 4u)}) {
    // A new fixture for each length, so the call count starts from zero.
    Scripted s;
    const std::vector<float> x = Noise(c.first);
    std::vector<Tensor> outputs;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0) << c.first;
    EXPECT_EQ(s.decoder->calls().size(), c.second) << c.first;
  }
}

TEST(ChineseGenresClassifyModelTest, SoftmaxMatchesDoublePrecision) {
  // The exponential of 100 is beyond the range of float, so a softmax without a shift would divide
  // infinity by infinity. The last case spans 176, where the smallest term vanishes in float, and
  // also holds a tie; a single score must give 1.
  const std::vector<std::vector<float>> cases = {
      {0.5f, -1.0f, 2.0f, 0.0f}, {100.0f, 80.0f, 99.5f}, {-50.0f, -51.0f, -49.0f, -70.0f},
      {0.0f, 0.0f}, {3.0f}, {88.0f, -88.0f, 1e-3f, 20.0f, 20.0f}};
  for (const std::vector<float>& x : cases) {
    // Softmax overwrites its argument, so it gets a copy and x stays intact for the reference.
    std::vector<float> p = x;
    ChineseGenresClassifyModel::Softmax(&p);
    const std::vector<double> ref = DoubleSoftmax(x);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(p[i], ref[i], 1e-6) << x[0] << " " << i;
  }
}

// A segment is fed as [1, 1, bands, frames] band after band, as the test's
// own spectrum, power and mel bank give it, a 10-second tail completed with
// silence to the 30 seconds of every run; the answer is the mean of the
// segments' softmax probabilities, appended to what the list held.
TEST(ChineseGenresClassifyModelTest, FeedsEachSegmentAndAveragesItsProbabilities) {
  Scripted s;
  const std::vector<float> x = Noise(40);
  // One tensor is already in the list, so the answer must land at index 1 and leave the size at 2.
  std::vector<Tensor> outputs(1);
  ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(s.decoder->calls().size(), 2u);

  // The 40-second clip splits into 60000 and 20000 samples.
  const int lengths[] = {30 * kRate, 10 * kRate};
  for (int i = 0; i < 2; ++i) {
    // Starts as silence and is then overwritten from the front, so the second segment ends in
    // 40000 zero samples.
    std::vector<float> segment(30 * kRate, 0.0f);
    std::copy_n(x.data() + i * 30 * kRate, lengths[i], segment.begin());
    // The 64 is the hop that the model derives from fft_len 256, since kSmall does not set one.
    SpectrumProcessor spectrum(256, 64, 256, 1, 0);
    spectrum.Process(segment.data(), 30 * kRate);
    MatrixFloat power = spectrum.GetOutput();
    // The spectrum is squared here because use_power is on by default and the mel bank therefore
    // works on power.
    for (int64_t r = 0; r < power.NumRows(); ++r)
      for (int64_t c = 0; c < power.NumCols(); ++c) power.At(r, c) *= power.At(r, c);
    MelSpectrum mel(kRate, 256, 64, 256, 1, 0, kMelDim, 0.0f, 1000.0f, 1, true, true, 0);
    mel.Compute(power);
    const MatrixFloat& bands = mel.Output();
    // Integer division: 60000 / 64 gives 937, plus one makes 938 frames for both segments, the
    // shorter one included.
    const int64_t frames = 30 * kRate / 64 + 1;
    ASSERT_EQ(bands.NumRows(), frames);
    const auto& fed = s.decoder->calls()[static_cast<size_t>(i)][0];
    EXPECT_EQ(fed.name, "data");
    ASSERT_EQ(fed.shape, (std::vector<int64_t>{1, 1, kMelDim, frames}));
    for (int64_t m = 0; m < kMelDim; ++m) {
      // Stepping by 97 compares ten frames of each band, from 0 to 873. The mel bank output is
      // indexed frame first and the network input band first, so the two indices swap places.
      for (int64_t t = 0; t < frames; t += 97) {
        // The floor of 1e-10 puts silent frames at -100 dB; without it the logarithm of zero would
        // be minus infinity in the padded tail.
        const double want = 10.0 * std::log10(std::max(double{bands.At(t, m)}, 1e-10));
        ASSERT_NEAR(fed.values[static_cast<size_t>(m * frames + t)], want, 1e-4) << m << " " << t;
      }
    }
  }
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(outputs[1].ElementCount(), 4);
  // Both segments get the same scripted scores, so their mean equals the softmax of one. A sum
  // that was not divided by two would come out twice as large.
  const std::vector<double> p = DoubleSoftmax({0.5f, -1.0f, 2.0f, 0.0f});
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(outputs[1].FloatData()[k], p[k], 1e-6);
}

TEST(ChineseGenresClassifyModelTest, Answers) {
  // 10000 samples: above the 4-second limit, so one segment.
  const std::vector<float> x = Noise(5);
  {
    // No decoder: 620 and no log line.
    ChineseGenresClassifyModel bare;
    // Neither Init nor SetDecoder has been called on this model, and Forward must still return a
    // status.
    kivo_test::LogCapture log;
    std::vector<Tensor> outputs;
    EXPECT_EQ(bare.Forward(Audio(x), &outputs, nullptr), kMusicNullPredict);
    EXPECT_TRUE(log.Bodies().empty());
  }
  {
    // No input: 640 with its line, nothing thrown.
    Scripted s;
    kivo_test::LogCapture log;
    std::vector<Tensor> outputs;
    EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
    EXPECT_EQ(log.Bodies(), (std::vector<std::string>{
                                "Invalid input num: 0, required at least one input.\n"}));
  }
  {
    // Under 4 seconds: one empty tensor, status 0, the network not run.
    Scripted s;
    const std::vector<float> short_clip = Noise(3.9);
    std::vector<Tensor> outputs;
    EXPECT_EQ(s.model.Forward(Audio(short_clip), &outputs, nullptr), 0);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].ElementCount(), 0);
    EXPECT_TRUE(s.decoder->calls().empty());
  }
  {
    // Three scores where four were expected: 432, nothing appended.
    Scripted s;
    // Replaces the four scores set by the fixture, while the model still expects four.
    s.decoder->SetOutput("prob", {1.0f, 2.0f, 3.0f});
    std::vector<Tensor> outputs;
    EXPECT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), kMusicBadOutputLength);
    EXPECT_TRUE(outputs.empty());
    // The three-score answer is still in place, so getting 532 here and not the length error shows
    // that the status of the network is looked at first and passed on unchanged.
    s.decoder->SetForwardStatus(532);
    EXPECT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 532);
    EXPECT_TRUE(outputs.empty());
  }
}

// One 30-second segment through a dense network made in the test, against
// the network and softmax in double precision over the input it was fed.
TEST(ChineseGenresClassifyModelTest, ThroughTheEngineInterface) {
  const std::vector<float> x = Noise(30);
  // A scripted run comes first, because the network cannot be built until its input width is
  // known: 16 bands by 938 frames, 15008 values. The recorded input also feeds the reference.
  Scripted s;
  std::vector<Tensor> scratch;
  ASSERT_EQ(s.model.Forward(Audio(x), &scratch, nullptr), 0);
  const std::vector<float> input = s.decoder->calls()[0][0].values;

  const kivo_test::DenseNetwork net =
      kivo_test::MakeDenseNetwork({static_cast<int>(input.size()), 4});
  // The settings repeat those of kSmall, which cannot be used itself because the output node takes
  // the name given by the generated network.
  const std::string container = kivo_test::BuildModelContainer(
      GenreXml("<sample_rate>2000</sample_rate><fft_len>256</fft_len><mel_dim>16</mel_dim>"
               "<fmax>1000</fmax><input_node_name>data</input_node_name><output_node_name>" +
                   net.output + "</output_node_name>",
               "ferrolin"),
      net.description, net.weights);
  const std::vector<double> logits = net.Reference(input);
  // The generated network returns raw scores, so the softmax is applied here in double precision,
  // shifted by the largest score.
  double top = logits[0], sum = 0.0;
  for (double v : logits) top = std::max(top, v);
  for (double v : logits) sum += std::exp(v - top);

  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  // The name has to match the one GenreXml writes into the container.
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "genre_model", -1),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "genre_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  ASSERT_EQ(KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(x.size()), 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(executor), 0);
  int32_t count = 0;
  ASSERT_EQ(KIVOGetOutputNum(executor, &count), 0);
  ASSERT_EQ(count, 1);
  std::vector<float> answer(4);
  ASSERT_EQ(KIVOGetOutput(executor, 0, answer.data(), 4), 0);
  // The tolerance is wider than for the softmax alone, as the rounding of the network run is now
  // part of the result.
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(answer[k], std::exp(logits[k] - top) / sum, 1e-5);
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}


// A network of one segment's fixed size runs on a piece of any length: a
// 31-second piece (its 1-second tail joined to the segment), a 34-second one
// (a 4-second tail of its own), one under 30 s, each answering its four
// probabilities.
TEST(ChineseGenresClassifyModelTest, PiecesOfAnyLengthRunOnOneFixedNetwork) {
  Scripted s;
  std::vector<Tensor> scratch;
  ASSERT_EQ(s.model.Forward(Audio(Noise(30)), &scratch, nullptr), 0);
  // The width of a 30-second input, 15008 values. The network accepts this size only, so the model
  // has to bring segments of other lengths to it.
  const int width = static_cast<int>(s.decoder->calls()[0][0].values.size());
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({width, 4});
  // Declared outside the loop so that the weights stay alive for the runs below.
  const kivo_test::HeldModelPack pack(
      GenreXml("<sample_rate>2000</sample_rate><fft_len>256</fft_len><mel_dim>16</mel_dim>"
               "<fmax>1000</fmax><input_node_name>data</input_node_name><output_node_name>" +
                   net.output + "</output_node_name>",
               "ferrolin"),
      net.description, net.weights);
  ChineseGenresClassifyModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  // In segments these are 31, then 30 and 4, then 12.5, then 30 and 31 seconds. One model object
  // serves the four clips in turn.
  for (double seconds : {31.0, 34.0, 12.5, 61.0}) {
    SCOPED_TRACE(seconds);
    std::vector<Tensor> outputs;
    ASSERT_EQ(model.Forward(Audio(Noise(seconds)), &outputs, nullptr), 0);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(outputs[0].ElementCount(), 4);
    double sum = 0.0;
    // A mean of softmax outputs still adds up to 1, whatever the number of segments, so the sum
    // checks the answer without a reference network.
    for (int k = 0; k < 4; ++k) sum += outputs[0].FloatData()[k];
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
}

}  // namespace
}  // namespace kivo
