// The three separation models: a network that hands its input back gives
// back the mixture; what each feeds its network (the block orders, the
// waveform frames, the condition vector); a masking network against a
// naive STFT, mask and overlap-add; failures that leave the output list
// alone; Init's refusals; the engine's C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/mss_feature.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/separation/mss_acc_model_tf.h"
#include "kivo_engine/src/models/separation/mss_model_tf.h"
#include "kivo_engine/src/models/separation/mss_model_trt.h"
#include "kivo_engine/src/models/separation/tests/separation_test_util.h"
#include "kivo_engine/src/testing/naive_stft.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

using kivo_test::BlockDecoder;
using kivo_test::InitSeparation;
using kivo_test::Mixture;

// Drives the separation models through Init, SetDecoder and Forward, swapping the network for
// decoders that count, record or fail, so that each check isolates one stage. A test gives a
// planar mixture (channel 0 whole, then channel 1) to Forward; the model cuts spectra into fixed
// chunk blocks, calls its decoder once per chunk and answers one interleaved tensor. Expected
// values come from the feature class, from naive transforms or from the input itself. SetDecoder
// has to follow Init and precede Forward, and a decoder's recorded calls are read only after
// Forward returns. Most output lists start with a known number of tensors, so an untouched list
// can be told from a replaced one.
const std::string kNames =
    "<input_node_name>data</input_node_name><output_node_name>out</output_node_name>";
// 1048576 is one chunk of waveform frames for both channels: 256 frames of 2048 samples, times 2.
const std::string kWavNames =
    "<input_wav_dims>1048576</input_wav_dims><input_node_wav_name>wav</input_node_wav_name>";

// One model of each kind behind one call signature.
struct Subject {
  std::string label;
  std::shared_ptr<SeparationModel> model;
  int channels = 2;
};

std::vector<float> Values(const Tensor& t) {
  return std::vector<float>(t.FloatData(), t.FloatData() + t.ElementCount());
}

// The planar channels interleaved.
std::vector<float> Interleaved(const std::vector<float>& planar, int channels) {
  // For a planar {a0, a1, b0, b1} and two channels, n is 2 and the result is {a0, b0, a1, b1}. The
  // integer division drops values that do not fill a whole sample across the channels.
  const size_t n = planar.size() / static_cast<size_t>(channels);
  std::vector<float> out(n * static_cast<size_t>(channels));
  for (size_t i = 0; i < n; ++i) {
    for (int h = 0; h < channels; ++h) out[i * channels + h] = planar[h * n + i];
  }
  return out;
}

// Defaults and a network that returns its input: the mixture comes back,
// interleaved, after one network call per chunk (131072 samples per channel
// are 257 frames: two chunks of 256, one of 301).
TEST(SeparationModelsTest, PassThroughGivesBackTheMixture) {
  std::string why;
  const std::vector<float> speech = kivo_test::Speech44k(131072, &why);
  // The speech comes from an external tool, so a machine without it skips the test instead of
  // failing it.
  if (speech.empty()) GTEST_SKIP() << why;
  const std::vector<float> stereo = kivo_test::DelayedStereo(speech);

  struct Case {
    const char* label;
    std::function<std::shared_ptr<SeparationModel>()> make;
    // Selects the mixture: 2 takes the speech followed by its delayed copy, 1 takes the speech
    // alone.
    int channels;
    int calls;
  };
  const Case cases[] = {
      {"MssAccModelTf",
       [] {
         auto m = std::make_shared<MssAccModelTf>();
         // 524288 is 256 frames of 1024 bins for 2 channels. The checks inside these lambdas are
         // EXPECT, not ASSERT, because ASSERT returns without a value and cannot be used in a
         // function that returns the model.
         EXPECT_EQ(InitSeparation(*m, "MssAccModelTf", "<input_dims>524288</input_dims>" + kNames,
                                  kivo_test::PassThroughNetwork(524288)),
                   0);
         return m;
       },
       2, 2},
      {"MssModelTf",
       [] {
         auto m = std::make_shared<MssModelTf>();
         // The network declares the waveform input without using it, since this model sends two
         // inputs; the answer still depends on the magnitudes alone.
         EXPECT_EQ(InitSeparation(*m, "MssModelTf",
                                  "<input_dims>524288</input_dims>" + kNames + kWavNames,
                                  kivo_test::PassThroughNetwork(524288, 1048576)),
                   0);
         return m;
       },
       2, 2},
      {"MssModelTrt stereo",
       [] {
         auto m = std::make_shared<MssModelTrt>();
         // 617050 is 2 channels of 301 frames of 1025 bins. This model keeps the top bin of the
         // 2048-point transform, where the other two feed 1024.
         EXPECT_EQ(InitSeparation(*m, "MssModelTrt", "<input_dims>617050</input_dims>" + kNames,
                                  kivo_test::PassThroughNetwork(617050)),
                   0);
         return m;
       },
       2, 1},
      {"MssModelTrt mono",
       [] {
         auto m = std::make_shared<MssModelTrt>();
         // The dimensions are given as a list here, and their product, 1 times 308525, is one
         // channel of 301 frames of 1025 bins.
         EXPECT_EQ(InitSeparation(
                       *m, "MssModelTrt",
                       "<channel_num>1</channel_num><input_dims>1 308525</input_dims>" + kNames,
                       kivo_test::PassThroughNetwork(308525)),
                   0);
         return m;
       },
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::shared_ptr<SeparationModel> model = c.make();
    // A failed EXPECT inside make() does not stop the test, so this stops it before the counting
    // decoder wraps and later calls a null pointer.
    ASSERT_NE(model->decoder(), nullptr);
    // The wrapper passes each call on to the real network, so the number of chunks can be counted
    // without changing the result.
    auto counting = std::make_shared<kivo_test::CountingDecoder>(model->decoder());
    model->SetDecoder(counting);
    // The second stereo channel is the speech 132 samples late, so the channels differ and a swap
    // or a mix-up between them would show in the comparison.
    const std::vector<float> mixture =
        c.channels == 2 ? stereo : std::vector<float>(speech.begin(), speech.end());
    BaseContext context;
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(model->Forward(Mixture(mixture), &outputs, &context), 0);
    EXPECT_EQ(counting->calls(), c.calls);
    ASSERT_EQ(outputs.size(), 1u);
    const std::vector<float> got = Values(outputs[0]);
    const std::vector<float> want = Interleaved(mixture, c.channels);
    // The sizes must agree before the loop below indexes both vectors with the same i.
    ASSERT_EQ(got.size(), want.size());
    double worst = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
      worst = std::max(worst, std::fabs(double{got[i]} - want[i]));
    }
    // The way through the transform and the overlap-add rounds, so the samples are compared within
    // a tolerance and not for equality.
    EXPECT_LT(worst, 1e-4);

    if (c.channels == 2) {
      // One value more: the odd last value is not read.
      std::vector<float> odd = mixture;
      // With 262145 values each channel still has 131072 samples. Had the extra 0.75 moved the
      // start of the second channel or joined a frame, the exact comparison below would fail.
      odd.push_back(0.75f);
      std::vector<Tensor> again;
      ASSERT_EQ(model->Forward(Mixture(odd), &again, &context), 0);
      EXPECT_EQ(Values(again[0]), got);
    }
  }
}

// What each model hands its network: every magnitude of both chunks at the
// place its order gives (the zero slots beyond the last frame included),
// and for MssModelTf the waveform frames of the feature, interleaved.
TEST(SeparationModelsTest, NetworkInputsFollowEachOrder) {
  // At a hop of 512 this length gives 257 frames, so the second chunk holds one real frame and 255
  // slots that must be zero.
  constexpr int kN = 131072;
  std::vector<float> planar(2 * kN);
  for (int i = 0; i < 2 * kN; ++i) {
    // The phase step of 1.0 from i = kN on makes the second channel differ from the first, so a
    // wrong channel in an index formula is caught.
    planar[static_cast<size_t>(i)] = static_cast<float>(
        0.4 * std::sin(0.013 * i + (i >= kN ? 1.0 : 0.0)) + 0.1 * std::sin(0.0007 * i * (i % 7)));
  }
  struct Case {
    const char* label;
    std::shared_ptr<SeparationModel> model;
    int fft, hop, pad, window, chunk, bins;
    // Maps channel h, frame slot j within the chunk and bin b to a position in the flat block
    // handed to the network.
    std::function<int64_t(int h, int j, int b)> index;
    int64_t example;  // the index of bin 3, frame slot 5, channel 1
    // The same position written out as arithmetic. Comparing it with the literal guards the table
    // against a slip, as in (3 * 256 + 5) * 2 + 1 = 1547.
    int64_t example_at;
  };
  // The models keep their own names because the waveform checks below pick out one case by
  // comparing its pointer with tf.
  auto acc = std::make_shared<MssAccModelTf>();
  auto tf = std::make_shared<MssModelTf>();
  auto trt = std::make_shared<MssModelTrt>();
  // No network text is passed, so Init leaves the model without a decoder; the scripted one is set
  // inside the loop.
  ASSERT_EQ(InitSeparation(*acc, "MssAccModelTf", "<input_dims>2 262144</input_dims>" + kNames), 0);
  ASSERT_EQ(
      InitSeparation(*tf, "MssModelTf", "<input_dims>524288</input_dims>" + kNames + kWavNames), 0);
  ASSERT_EQ(InitSeparation(*trt, "MssModelTrt", "<input_dims>617050</input_dims>" + kNames), 0);
  // The columns after the model are FFT length, hop, pad code, window code, frames per chunk and
  // bins per frame. The first order runs bin, frame, channel from slowest to fastest; the second
  // frame, bin, channel; the third channel, frame, bin.
  const Case cases[] = {
      {"MssAccModelTf", acc, 2048, 512, 0, 3, 256, 1024,
       [](int h, int j, int b) { return (int64_t{b} * 256 + j) * 2 + h; }, 1547,
       (3 * 256 + 5) * 2 + 1},
      {"MssModelTf", tf, 2048, 512, 0, 3, 256, 1024,
       [](int h, int j, int b) { return (int64_t{j} * 1024 + b) * 2 + h; }, 10247,
       (5 * 1024 + 3) * 2 + 1},
      {"MssModelTrt", trt, 2048, 441, 1, 1, 301, 1025,
       [](int h, int j, int b) { return (int64_t{h} * 301 + j) * 1025 + b; }, 313653,
       (301 + 5) * 1025 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.example, c.example_at);
    auto decoder = std::make_shared<kivo_test::ScriptedDecoder>();
    const int64_t block = int64_t{c.chunk} * c.bins * 2;
    // The answer is silence because only the inputs matter here, but it must have the full block
    // length or Forward would refuse it and stop.
    decoder->SetOutput("out", std::vector<float>(static_cast<size_t>(block), 0.0f));
    c.model->SetDecoder(decoder);
    BaseContext context;
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(c.model->Forward(Mixture(planar), &outputs, &context), 0);

    // The reference uses the engine's own feature class with the settings of the case, so this
    // test proves where values are placed, not that the transform is right. The naive reference
    // test covers the transform.
    MusicSourceSeparationFeature feature(c.fft, c.hop, c.fft, c.pad, c.window, true);
    const int frames = feature.NumFrames(kN);
    // Rounds up, so a partly filled last chunk counts: (257 + 255) / 256 = 2.
    const int chunks = (frames + c.chunk - 1) / c.chunk;
    ASSERT_EQ(decoder->calls().size(), static_cast<size_t>(chunks));
    for (int h = 0; h < 2; ++h) {
      // One feature object serves both channels in turn, so the magnitudes and waveform frames of
      // channel h have to be read before the next Process call.
      feature.Process(planar.data() + static_cast<size_t>(h) * kN, kN);
      const MatrixFloat mag = feature.GetMagnitude();
      for (int chunk = 0; chunk < chunks; ++chunk) {
        const auto& fed = decoder->calls()[static_cast<size_t>(chunk)];
        ASSERT_EQ(fed[0].name, "data");
        ASSERT_EQ(fed[0].values.size(), static_cast<size_t>(block));
        for (int j = 0; j < c.chunk; ++j) {
          const int t = chunk * c.chunk + j;
          for (int b = 0; b < c.bins; ++b) {
            // Chunk 1, slot 0 is t = 256, the last frame of 257; slot 1 is t = 257, past the end,
            // and must be zero instead of holding values left over from chunk 0.
            const float want = t < frames ? mag.At(t, b) : 0.0f;
            // Equality is exact, since the magnitudes should be copied without arithmetic. ASSERT
            // stops at the first mismatch, which keeps a wrong order from printing hundreds of
            // thousands of lines.
            ASSERT_EQ(fed[0].values[static_cast<size_t>(c.index(h, j, b))], want)
                << h << " " << t << " " << b;
          }
        }
      }
      // The literal example positions were worked out for channel 1, so they are checked only on
      // that pass.
      if (chunks > 0 && h == 1) {
        EXPECT_EQ(decoder->calls()[0][0].values[static_cast<size_t>(c.example)], mag.At(5, 3));
      }
      if (c.model != tf) continue;
      // The waveform input: the feature's frames, channel h at odd or even
      // places; 252 filled slots in chunk 0, none in chunk 1 (one frame).
      std::vector<float> wave(static_cast<size_t>(chunks) * 256 * 2048);
      ASSERT_EQ(feature.CopyWave(wave.data(), static_cast<int>(wave.size())), 0);
      for (int chunk = 0; chunk < chunks; ++chunk) {
        const auto& fed = decoder->calls()[static_cast<size_t>(chunk)];
        ASSERT_EQ(fed.size(), 2u);
        EXPECT_EQ(fed[1].name, "wav");
        EXPECT_EQ(fed[1].shape, (std::vector<int64_t>{1, 1048576}));
        for (int j = 0; j < 256; ++j) {
          for (int k = 0; k < 2048; ++k) {
            const size_t l = (static_cast<size_t>(chunk) * 256 + j) * 2048 + k;
            // Frame slot first, then sample, then channel: slot 1, sample 0 of channel 1 sits at
            // (1 * 2048 + 0) * 2 + 1 = 4097.
            const float got = fed[1].values[(static_cast<size_t>(j) * 2048 + k) * 2 + h];
            ASSERT_EQ(got, wave[l]) << chunk << " " << j << " " << k;
            // Slot j starts at sample j * 512, with no padding in front. Slot 251 ends at sample
            // 130559; slot 252 would end exactly on the last sample, 131071, yet it too is
            // expected to be zero.
            const bool filled = chunk == 0 && j < 252;
            ASSERT_EQ(got, filled ? planar[static_cast<size_t>(h) * kN + j * 512 + k] : 0.0f);
          }
        }
      }
    }
  }
}

// Small frames and a network that multiplies every value by a weight of its
// own: the output is the test's own STFT, the mask applied at the place of
// each value of a chunk block ((b * F + j) * 2 + h), the top bin left
// alone, and the test's own overlap-add. Also through the engine's C
// interface, which answers what the direct call does.
TEST(SeparationModelsTest, MaskNetworkAgainstANaiveReference) {
  // 1000 samples at a hop of 16 make 63 frames, or seven full chunks of 8 and one of 7. kBins is
  // 32 of the 33 bins, because this model does not feed the top one.
  constexpr int kFft = 64, kHop = 16, kChunk = 8, kBins = kFft / 2, kN = 1000;
  constexpr int kBlock = kChunk * kBins * 2;
  // Each of the 512 places has its own random weight, so a value that lands in the wrong place is
  // scaled wrongly and shows in the output.
  const kivo_test::MaskNetwork net = kivo_test::MakeMaskNetwork(kBlock);
  const std::string params =
      "<fft_len>64</fft_len><frame_shift>16</frame_shift><window_len>64</window_len>"
      "<chunk_size>8</chunk_size><input_dims>512</input_dims>" +
      kNames;
  std::vector<float> planar(2 * kN);
  for (int i = 0; i < kN; ++i) {
    planar[static_cast<size_t>(i)] =
        static_cast<float>(0.5 * std::sin(0.21 * i) * std::cos(0.003 * i));
    planar[static_cast<size_t>(kN + i)] =
        static_cast<float>(0.3 * std::sin(0.05 * i + 0.2 * (i % 5)));
  }
  MssAccModelTf model;
  ASSERT_EQ(InitSeparation(model, "MssAccModelTf", params, net.description, net.weights), 0);
  std::vector<Tensor> outputs;
  {
    // The braces end this capture before the one further down begins.
    kivo_test::LogCapture quiet;
    // This model needs no request context, so a null one must still give status 0.
    ASSERT_EQ(model.Forward(Mixture(planar), &outputs, nullptr), 0);
  }
  const std::vector<float> got = Values(outputs[0]);
  ASSERT_EQ(got.size(), planar.size());

  // Only the window coefficients are taken from the engine; the transforms and the overlap-add
  // below are the test's own.
  const Spectrum spectrum(kFft, kHop, kFft, 0, 3);
  const std::vector<double>& w = spectrum.Window();
  const int frames = kN / kHop + 1;
  for (int h = 0; h < 2; ++h) {
    // Puts 32 zeros on each side, so frame t is centred on sample t * 16. The last frame, 62,
    // covers padded samples 992 to 1055 and stays within the 1064 available.
    std::vector<float> padded(kN + kFft, 0.0f);
    std::copy(planar.begin() + h * kN, planar.begin() + (h + 1) * kN, padded.begin() + kFft / 2);
    kivo_test::NaiveOverlapAdd ola(w, kHop);
    for (int t = 0; t < frames; ++t) {
      kivo_test::NaiveSpectrum s = kivo_test::NaiveDft(padded.data() + t * kHop, w);
      // The same network runs on each chunk, so the mask repeats every 8 frames: frame 9 takes the
      // weights of slot 1.
      const int j = t % kChunk;
      for (int b = 0; b < kBins; ++b) {
        // Scaling the real and imaginary parts by the same positive weight scales the magnitude
        // and keeps the phase, which matches a network that sees magnitudes only.
        const double m = net.mask[static_cast<size_t>((b * kChunk + j) * 2 + h)];
        s.re[b] *= m;
        s.im[b] *= m;
      }
      ola.Add(static_cast<size_t>(t), kivo_test::NaiveInverseDft(s, kFft));
    }
    for (int i = 0; i < kN; ++i) {
      // The offset of 32 skips the leading padding, so ola is read at the place of input sample i,
      // while got holds the two channels interleaved.
      ASSERT_NEAR(got[static_cast<size_t>(2 * i + h)], ola.At(static_cast<size_t>(kFft / 2 + i)),
                  1e-4)
          << h << " " << i;
    }
  }

  // The same parameters, network and weights are packed into one container, so any difference from
  // the direct call would come from the C interface.
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::SeparationXml("MssAccModelTf", "ferrolin", params), net.description, net.weights);
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(),
                                       "separation_model", -1),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "separation_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  ASSERT_EQ(
      KIVOExecutorSetInput(executor, planar.data(), static_cast<int32_t>(planar.size()), 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(executor), 0);
  std::vector<float> through(got.size());
  EXPECT_EQ(KIVOGetOutput(executor, 0, through.data(), static_cast<int32_t>(through.size())), 0);
  // Both ways run the same computation on the same samples, so the results must match exactly and
  // no tolerance is used.
  EXPECT_EQ(through, got);
  // The executor was created from the engine, so it is released first.
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

// The condition vector built from the request's parameters, sent as the
// second input of shape [1, condition_dim], or the request refused.
TEST(SeparationModelsTest, ConditionFromTheRequest) {
  // 528 is 2 channels of 8 frames of 33 bins. The two names separated by a space become two
  // inputs, the magnitudes and then the condition.
  const std::string frame =
      "<fft_len>64</fft_len><frame_shift>16</frame_shift><window_len>64</window_len>"
      "<chunk_size>8</chunk_size><input_dims>528</input_dims>"
      "<input_node_name>mag cond</input_node_name><output_node_name>out</output_node_name>";
  // Listed indexes are set to 1, and repeats change nothing; listed values fill the vector from
  // its start, with zeros after them. When both lists are given the indexes win, unless their list
  // is empty.
  const struct {
    const char* json;
    // With -1 the model takes no condition: a request without one runs normally, and a request
    // with one is refused.
    int dim;
    int status;
    std::vector<float> sent;  // empty: no condition input
    const char* log;
  } cases[] = {
      {R"({"condition_index": [1, 3]})", 4, 0, {0, 1, 0, 1}, nullptr},
      {R"({"condition_index": [3, 1, 3]})", 4, 0, {0, 1, 0, 1}, nullptr},
      {R"({"condition_value": [0.5, 0.25]})", 4, 0, {0.5f, 0.25f, 0, 0}, nullptr},
      {R"({"condition_index": [], "condition_value": [0.5]})", 4, 0, {0.5f, 0, 0, 0}, nullptr},
      {R"({"condition_index": [2], "condition_value": [0.5]})", 4, 0, {0, 0, 1, 0}, nullptr},
      {R"({})", 4, 0, {}, nullptr},
      {R"({})", -1, 0, {}, nullptr},
      {R"({"condition_index": [4]})",
       4,
       -1,
       {},
       "Expect condition dims larger than condition index, but got 4 and 4\n"},
      {R"({"condition_index": [-2]})", 4, -1, {}, "Invalid index -2\n"},
      {R"({"condition_value": [1, 1, 1, 1, 1]})",
       4,
       -1,
       {},
       "Expect condition dims not less than condition values size, but got 4 and 5\n"},
      {R"({"condition_value": [0.5, -1]})", 4, -1, {}, "Invalid value -1\n"},
      {R"({"condition_index": [0]})", -1, -1, {}, "Invalid index -1\n"},
      {R"({"condition_value": [0.5]})", -1, -1, {}, "Invalid index -1\n"},
  };
  std::vector<float> planar(2 * 200, 0.25f);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " dim " + std::to_string(c.dim));
    MssModelTrt model;
    ASSERT_EQ(
        InitSeparation(model, "MssModelTrt",
                       frame + "<condition_dim>" + std::to_string(c.dim) + "</condition_dim>"),
        0);
    auto decoder = std::make_shared<kivo_test::ScriptedDecoder>();
    decoder->SetOutput("out", std::vector<float>(528, 0.0f));
    model.SetDecoder(decoder);
    BaseContext context;
    context.SetParams(JsonParse(c.json));
    // Two tensors are put in beforehand: a refusal must leave both, and a success must replace
    // them with one.
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture log;
    const int status = model.Forward(Mixture(planar), &outputs, &context);
    const std::vector<kivo_test::LogRecord> records = log.Take();
    ASSERT_EQ(status, c.status);
    if (status != 0) {
      // The condition is checked before the first chunk, so a refused request never reaches the
      // network.
      EXPECT_TRUE(decoder->calls().empty());
      EXPECT_EQ(outputs.size(), 2u);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, "ERROR");
      EXPECT_EQ(records[0].body, c.log);
      continue;
    }
    ASSERT_EQ(decoder->calls().size(), 2u);  // 13 frames, two chunks
    // The condition belongs to the whole request, so both chunks must receive the same vector.
    for (const auto& call : decoder->calls()) {
      ASSERT_EQ(call.size(), c.sent.empty() ? 1u : 2u);
      EXPECT_EQ(call[0].name, "mag");
      if (c.sent.empty()) continue;
      EXPECT_EQ(call[1].name, "cond");
      EXPECT_EQ(call[1].shape, (std::vector<int64_t>{1, 4}));
      EXPECT_EQ(call[1].values, c.sent);
    }
    EXPECT_EQ(outputs.size(), 1u);
  }
}

// A failing network, an answer of the wrong length, or a request the model
// cannot serve: the status, and the output list as the caller left it.
TEST(SeparationModelsTest, FailuresLeaveTheOutputsAlone) {
  const std::string small =
      "<fft_len>64</fft_len><frame_shift>16</frame_shift><window_len>64</window_len>";
  // For the mono model the same 1200 values are a single channel, which gives 1200 / 16 + 1 = 76
  // frames and 10 chunks of 8.
  const std::vector<float> planar(2 * 600, 0.1f);  // 38 frames: chunks of 8 or 256
  struct Case {
    const char* label;
    std::function<std::shared_ptr<SeparationModel>()> make;
    // The answer length the model accepts for one chunk; the failures below miss it by one value
    // on either side.
    int64_t block;
    int chunks;
  };
  const Case cases[] = {
      {"MssAccModelTf",
       [&] {
         auto m = std::make_shared<MssAccModelTf>();
         EXPECT_EQ(InitSeparation(
                       *m, "MssAccModelTf",
                       small + "<chunk_size>8</chunk_size><input_dims>512</input_dims>" + kNames),
                   0);
         return m;
       },
       512, 5},
      {"MssModelTf",
       [&] {
         auto m = std::make_shared<MssModelTf>();
         // No chunk size is set, so the default of 256 applies: 256 frames of 32 bins for 2
         // channels are 16384 values, and 256 frames of 64 samples for 2 channels are 32768.
         EXPECT_EQ(InitSeparation(*m, "MssModelTf",
                                  small +
                                      "<input_dims>16384</input_dims>"
                                      "<input_wav_dims>32768</input_wav_dims>" +
                                      kNames),
                   0);
         return m;
       },
       16384, 1},
      {"MssModelTrt",
       [&] {
         auto m = std::make_shared<MssModelTrt>();
         EXPECT_EQ(InitSeparation(
                       *m, "MssModelTrt",
                       small + "<chunk_size>8</chunk_size><input_dims>528</input_dims>" + kNames),
                   0);
         return m;
       },
       528, 5},
      // Mono: an answer longer than its chunk is refused, never copied
      // past the chunk.
      {"MssModelTrt mono",
       [&] {
         auto m = std::make_shared<MssModelTrt>();
         EXPECT_EQ(InitSeparation(*m, "MssModelTrt",
                                  small +
                                      "<chunk_size>8</chunk_size><input_dims>264</input_dims>"
                                      "<channel_num>1</channel_num>" +
                                      kNames),
                   0);
         return m;
       },
       264, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::shared_ptr<SeparationModel> model = c.make();
    BaseContext context;
    // Three empty tensors mark an untouched list, as a successful run leaves exactly one.
    const std::vector<Tensor> before(3);
    struct Failure {
      std::shared_ptr<BlockDecoder> decoder;
      int status;
    };
    std::vector<Failure> failures = {
        {std::make_shared<BlockDecoder>(c.block - 1), kMusicBadOutputLength},
        {std::make_shared<BlockDecoder>(c.block + 1), kMusicBadOutputLength},
    };
    // This decoder fails on its second call, so it needs a model with more than one chunk. By then
    // the first chunk has been answered, and none of that partial result may reach the caller.
    if (c.chunks > 1) failures.push_back({std::make_shared<BlockDecoder>(c.block, 0.0f, 1), 532});
    for (const Failure& f : failures) {
      model->SetDecoder(f.decoder);
      std::vector<Tensor> outputs = before;
      kivo_test::LogCapture log;
      EXPECT_EQ(model->Forward(Mixture(planar), &outputs, &context), f.status);
      // INFO records are not allowed on a failed run; the failure itself may be logged at another
      // level.
      for (const kivo_test::LogRecord& r : log.Take()) EXPECT_NE(r.level, "INFO") << r.body;
      EXPECT_EQ(outputs.size(), 3u);
      // A wrong length ends the run at the first chunk, while the scripted 532 comes with the
      // second; no further chunk is tried after either.
      EXPECT_EQ(f.decoder->calls(), f.status == 532 ? 2 : 1);
    }
    // An empty mixture still runs one chunk and answers no samples; a
    // mixture shorter than a hop answers its own length.
    for (size_t values : {size_t{0}, size_t{2 * 5}}) {
      auto decoder = std::make_shared<BlockDecoder>(c.block, 1.0f);
      model->SetDecoder(decoder);
      std::vector<Tensor> outputs = before;
      const std::vector<float> tiny(values, 0.5f);
      kivo_test::LogCapture quiet;
      ASSERT_EQ(model->Forward(Mixture(tiny), &outputs, &context), 0);
      EXPECT_EQ(decoder->calls(), 1);
      ASSERT_EQ(outputs.size(), 1u);
      EXPECT_EQ(outputs[0].ElementCount(), static_cast<int64_t>(values));
    }
    model->SetDecoder(nullptr);
    std::vector<Tensor> outputs = before;
    kivo_test::LogCapture log;
    EXPECT_EQ(model->Forward(Mixture(planar), &outputs, &context), kMusicNullPredict);
    // A working decoder is put back so that the missing input is the only reason left to refuse.
    model->SetDecoder(std::make_shared<BlockDecoder>(c.block));
    // A list without tensors is an error, unlike the empty tensor above, which is served.
    EXPECT_EQ(model->Forward({}, &outputs, &context), kMusicNoInput);
    EXPECT_EQ(outputs.size(), 3u);
    EXPECT_EQ(log.Bodies(),
              (std::vector<std::string>{"Null predict handle.\n",
                                        "Invalid input num: 0, required at least one input.\n"}));
  }
}

// Settings that could never run are refused at Init; a channel count the
// conditioned model does not know is refused again at Forward.
TEST(SeparationModelsTest, InitRefusesWhatCouldNeverRun) {
  // Most rows break one setting and keep the rest consistent, so the refusal has a single cause:
  // 522240 is exactly 255 * 1024 * 2, 523776 is 1023 * 256 * 2, and 925575 is 3 * 301 * 1025.
  // Others miss the expected size by one value or, with 308525, give one channel's block to a
  // model that defaults to two.
  const struct {
    const char* model;
    std::string params;
  } refused[] = {
      {"MssModelTf", "<chunk_size>255</chunk_size><input_dims>522240</input_dims>" + kWavNames},
      {"MssModelTf", "<input_dims>524288</input_dims><input_wav_dims>1048575</input_wav_dims>"},
      {"MssAccModelTf", "<input_dims>524289</input_dims>"},
      {"MssAccModelTf", ""},
      {"MssAccModelTf", "<fft_len>2047</fft_len><input_dims>523776</input_dims>"},
      {"MssAccModelTf", "<chunk_size>0</chunk_size><input_dims>0</input_dims>"},
      // A window code the spectrum does not know would analyse with an
      // all-zero window and answer silence; a pad code it does not know
      // gives no frame.
      {"MssAccModelTf", "<window_type>9</window_type><input_dims>524288</input_dims>"},
      {"MssAccModelTf", "<pad_type>4</pad_type><input_dims>524288</input_dims>"},
      {"MssModelTrt", "<channel_num>3</channel_num><input_dims>925575</input_dims>"},
      {"MssModelTrt", "<channel_num>0</channel_num><input_dims>617050</input_dims>"},
      {"MssModelTrt", "<input_dims>617050</input_dims><input_node_name> </input_node_name>"},
      {"MssModelTrt", "<input_dims>308525</input_dims>"},
      {"MssModelTrt", "<input_dims>617050</input_dims><condition_dim>65537</condition_dim>"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.model) + " " + r.params);
    // An input name is added unless the row sets its own, so a missing name does not hide the
    // cause under test. The row with a blank name keeps it, since that is what it tests.
    const std::string params = r.params.find("input_node_name") == std::string::npos
                                   ? r.params + "<input_node_name>data</input_node_name>"
                                   : r.params;
    std::shared_ptr<SeparationModel> model;
    int status = 0;
    // InitSeparation is a template over the concrete model class, so each kind is initialised
    // through its own type before it is kept as the common base.
    if (std::string(r.model) == "MssModelTf") {
      auto m = std::make_shared<MssModelTf>();
      status = InitSeparation(*m, r.model, params);
      model = m;
    } else if (std::string(r.model) == "MssAccModelTf") {
      auto m = std::make_shared<MssAccModelTf>();
      status = InitSeparation(*m, r.model, params);
      model = m;
    } else {
      auto m = std::make_shared<MssModelTrt>();
      status = InitSeparation(*m, r.model, params);
      model = m;
    }
    EXPECT_EQ(status, kMusicBadRequest);
    // Run anyway, the network never sees buffers its shapes do not fit.
    auto decoder = std::make_shared<BlockDecoder>(16);
    // With a decoder present, the refusal at Forward comes from the settings and not from a null
    // decoder.
    model->SetDecoder(decoder);
    BaseContext context;
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture quiet;
    EXPECT_EQ(model->Forward(Mixture(std::vector<float>(4096, 0.1f)), &outputs, &context),
              kMusicBadRequest);
    EXPECT_EQ(decoder->calls(), 0);
    EXPECT_EQ(outputs.size(), 2u);
  }
  MssModelTrt three;
  ASSERT_EQ(InitSeparation(three, "MssModelTrt",
                           "<channel_num>3</channel_num><input_dims>925575</input_dims>" + kNames),
            kMusicBadRequest);
  // The decoder answers the full three-channel block, so neither a missing network nor a wrong
  // answer length can be the reason for the refusal.
  three.SetDecoder(std::make_shared<BlockDecoder>(925575));
  BaseContext context;
  std::vector<Tensor> outputs(2);
  kivo_test::LogCapture log;
  EXPECT_EQ(three.Forward(Mixture(std::vector<float>(100, 0.0f)), &outputs, &context),
            kMusicBadRequest);
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_EQ(log.Bodies(), std::vector<std::string>{"Invalid channel_num 3, required 1 or 2.\n"});

  // A condition without a name for its input; no request context.
  MssModelTrt one_name;
  // Init accepts a condition size with only one input name; the conflict appears at Forward, once
  // a request carries a condition.
  ASSERT_EQ(
      InitSeparation(one_name, "MssModelTrt",
                     "<input_dims>617050</input_dims><condition_dim>2</condition_dim>" + kNames),
      0);
  one_name.SetDecoder(std::make_shared<BlockDecoder>(617050));
  // Index 1 is valid for a condition of size 2, so only the missing second name can cause the
  // refusal.
  context.SetParams(JsonParse(R"({"condition_index": [1]})"));
  kivo_test::LogCapture quiet;
  EXPECT_EQ(one_name.Forward(Mixture(std::vector<float>(100, 0.0f)), &outputs, &context),
            kMusicBadRequest);
  // This model reads its condition from the request context, so a null context is an error here,
  // unlike for the masking model above.
  EXPECT_EQ(one_name.Forward(Mixture(std::vector<float>(100, 0.0f)), &outputs, nullptr),
            kMusicNoContext);
  EXPECT_EQ(outputs.size(), 2u);
}

// Made from a model file: the settings are stored when the file was read
// (a window length of 0 is the FFT length); a missing file, or settings
// that could never run, leave a model that answers 620.
TEST(SeparationModelsTest, FromAModelFile) {
  const std::string path = kivo_test::ScratchFile("separation.bin");
  {
    // The inner scope closes the stream, so the file is complete on disk before a constructor
    // reads it.
    std::ofstream out(path, std::ios::binary);
    out << kivo_test::BuildModelContainer(kivo_test::SeparationXml("MssAccModelTf", "ferrolin", ""),
                                          kivo_test::PassThroughNetwork(512), "");
  }
  const std::string absent = kivo_test::ScratchFile("absent.bin");
  kivo_test::LogCapture quiet;
  // 512 is 8 frames of 32 bins for 2 channels. The file's own parameter text is empty, so the
  // settings come from these arguments.
  MssAccModelTf acc(path, 64, 16, 0, 0, 3, 8, {512}, "data", "out");
  EXPECT_EQ(acc.settings().window_len, 64);
  EXPECT_EQ(acc.settings().chunk_size, 8);
  EXPECT_EQ(acc.input_node_name(), "data");
  // Only the stored settings are examined; Forward is not run on this model, so it does not matter
  // that the file's network takes 512 values and not 528.
  const MssModelTrt trt(path, 64, 16, 64, 1, 1, 8, {528}, {"mag", "cond"}, "out");
  EXPECT_EQ(trt.channel_num(), 2);
  EXPECT_EQ(trt.condition_dim(), -1);
  EXPECT_EQ(trt.input_node_name(), (std::vector<std::string>{"mag", "cond"}));
  MssModelTf tf_absent(absent, 2048, 512, 2048, 0, 3, 256, {524288}, {1048576}, "a", "b", "c");
  // The dimensions passed in are not kept when the file cannot be read.
  EXPECT_TRUE(tf_absent.input_dims().empty());
  // Both sizes fit 128 frames (128 * 1024 * 2 and 128 * 2048 * 2), so the chunk size itself is
  // what this model refuses, as with 255 in the Init test.
  MssModelTf tf_chunk(path, 2048, 512, 2048, 0, 3, 128, {262144}, {524288}, "a", "b", "c");
  const std::vector<float> planar(100, 0.0f);
  std::vector<Tensor> outputs;
  EXPECT_EQ(tf_absent.Forward(Mixture(planar), &outputs, nullptr), kMusicNullPredict);
  EXPECT_EQ(tf_chunk.Forward(Mixture(planar), &outputs, nullptr), kMusicNullPredict);
  // 50 samples per channel make 4 frames, so one partly filled chunk runs through the network read
  // from the file.
  ASSERT_EQ(acc.Forward(Mixture(planar), &outputs, nullptr), 0);
  EXPECT_EQ(outputs[0].ElementCount(), 100);
}

}  // namespace
}  // namespace kivo
