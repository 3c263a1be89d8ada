// The time-alignment handle (identify 502) on "TimeAlignModel": the delay
// read through the handle is the model's own, in milliseconds; silence is
// not ready and an over-long block is an error. The runner's mechanics and
// the 10 ms runner on test models: a model answering the lag of its two
// halves' cross-correlation peak, the millisecond conversion, the refusals,
// and results larger than the property that must receive them; the
// audio-event runner on "AedModel" with a generated network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "kivo_engine/src/models/aed_model/aed_model.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/models/time_align_model/time_align_model.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivo_interface/src/capi/utility_executor.h"
#include "kivocore/kivo_core.h"

namespace {

using kivocore::testing_support::ScopedHostLog;

// Global because the model is made by a registered creator, out of the test's reach. A test may
// raise it: the fixture's constructor sets it back to 1.
int g_outputLength = 1;  // elements of the lag model's answer

// Input: the second signal, then the first. Answers the lag (in samples)
// by which the first trails the second at the cross-correlation peak.
class LagModel : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    const float* x = inputs.at(0).FloatData();
    // Both signals lie end to end in one tensor, so each holds half of it: a pair of 2048-sample
    // blocks arrives as 4096 elements and n is 2048.
    const int64_t n = inputs.at(0).ElementCount() / 2;
    const float* reference = x;
    const float* delayed = x + n;
    int64_t best = 0;
    // Starts below any sum the samples can give, so lag 0 is taken first. The strict comparison
    // then keeps the smallest lag on a tie; two silent signals answer 0.
    double bestSum = -1e300;
    // Only lags from 0 to n / 2 - 1 are tried, 0 to 1023 for n = 2048. A test lag outside that
    // range, or a first signal that leads, could not be found.
    for (int64_t lag = 0; lag < n / 2; ++lag) {
      double sum = 0;
      for (int64_t k = 0; k + lag < n; ++k) sum += double{reference[k]} * delayed[k + lag];
      if (sum > bestSum) {
        bestSum = sum;
        best = lag;
      }
    }
    outputs->emplace_back(kivo::TensorDims::FromVector({1, g_outputLength}), 0);
    // Every element carries the same lag, so a longer answer differs in size only.
    for (int i = 0; i < g_outputLength; ++i) outputs->back().FloatData()[i] = static_cast<float>(best);
    return 0;
  }
};

// Repeatable noise in [-0.5, 0.5): the top 24 bits of the state are divided by 2^24 and shifted
// down by a half, so 0 gives -0.5 and 8388608 gives 0. Noise rather than a tone, because a tone
// correlates equally well at every whole period and its lag would be ambiguous.
std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> x(n);
  for (float& v : x) {
    // Relies on unsigned arithmetic wrapping modulo 2^32.
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
  }
  return x;
}

// Runs identify 502 on LagModel in place of a real network: the hook registers the creator under
// the name that the container's XML asks for. The destructor body destroys the handle before any
// member goes, so hook and container outlive it.
class TimeAlignHandleTest : public ::testing::Test {
 protected:
  TimeAlignHandleTest()
      : hook_("LagModel", kivo_test::CreatorOf<LagModel>()),
        container_(kivo_test::BuildModelContainer(kivo_test::ModelXml("LagModel", "none"), "", "")) {
    g_outputLength = 1;
  }
  ~TimeAlignHandleTest() override {
    if (handle_ != nullptr) KIVOCoreDestroyHandle(handle_);
  }
  int32_t create(int32_t rate, int32_t block) {
    executorContextCreateParameter p = {rate, block, container_.data(),
                                        static_cast<int32_t>(container_.size()), 1};
    return KIVOCoreCreateHandleByIdentify(&handle_, KIVOCoreIdentify_TimeAlign, &p);
  }
  kivo_test::ScopedModelCreator hook_;
  std::string container_;
  KIVOCoreHandle handle_ = nullptr;
};

// Identify 502 on the real model of a container the test seals.
class TimeAlignModelHandleTest : public ::testing::Test {
 protected:
  // No creator hook here: the name in the XML has to resolve to the library's own registered
  // model.
  TimeAlignModelHandleTest()
      : container_(kivo_test::BuildModelContainer(
            kivo_test::ModelXml("TimeAlignModel", "none", "time_align_model"), "", "")) {}
  ~TimeAlignModelHandleTest() override {
    if (handle_ != nullptr) KIVOCoreDestroyHandle(handle_);
  }
  int32_t create(int32_t block) {
    executorContextCreateParameter p = {16000, block, container_.data(),
                                        static_cast<int32_t>(container_.size()), 1};
    return KIVOCoreCreateHandleByIdentify(&handle_, KIVOCoreIdentify_TimeAlign, &p);
  }
  // One pair through KIVOCoreProcessAsync: the microphone (first) and the
  // reference (second), mono.
  int32_t push(const float* mic, const float* ref, uint32_t n) {
    // The record's channel table has no const form, so const is cast away. The callers pass const
    // vectors and reuse them, which holds only as long as the handle just reads its input.
    float* micChannels[1] = {const_cast<float*>(mic)};
    float* refChannels[1] = {const_cast<float*>(ref)};
    audioBuffer first = {1, n, 0, micChannels};
    audioBuffer second = {1, n, 0, refChannels};
    timeAlignBuffers pair = {&first, &second};
    audioBlock block = {KIVOCoreDataType_TimeAlign, 1, &pair};
    return KIVOCoreProcessAsync(handle_, &block);
  }
  // The result's status, and its value in *ms when it is 0.
  int32_t read(float* ms) {
    // On a non-zero status *ms keeps its old value. The float is copied out before the property is
    // destroyed, since the data goes with it, and the destroy runs on failure too because a
    // refused read can still hand over data.
    property result = {};
    const int32_t status =
        KIVOCoreGetPropertyById(handle_, static_cast<KIVOCorePropertyId>(0), &result);
    if (status == 0) *ms = *static_cast<float*>(result.data);
    KIVOCoreDestroyProperty(&result);
    return status;
  }
  std::string container_;
  KIVOCoreHandle handle_ = nullptr;
};

TEST_F(TimeAlignModelHandleTest, HoldsTheModelsDelayInMilliseconds) {
  ASSERT_EQ(create(4000), 0);
  float ms = 0.0f;
  // Nothing has been pushed yet, so the read must say "not ready" and not give a zero delay.
  EXPECT_EQ(read(&ms), 150006);
  // The microphone trails the reference by 12 hops of 160 samples.
  const size_t n = 32000, block = 1600, lag = 12 * 160;
  // The lag is 1920 samples, or 120 ms at 16 kHz, and the signal is 20 blocks of 1600. The
  // microphone's first 1920 samples stay zero.
  const std::vector<float> reference = noise(n, 21);
  std::vector<float> mic(n, 0.0f);
  for (size_t k = lag; k < n; ++k) mic[k] = reference[k - lag];

  // The same blocks straight into the model: reference first.
  kivo::TimeAlignModel model(320, 160, 320, 0, 1, 16000, 5);
  // Built by hand with the settings the handle's model must end up with from its container; if
  // those defaults change, this line has to follow or the two delays part.
  ASSERT_TRUE(model.valid());
  float direct = 0.0f;
  for (size_t at = 0; at < n; at += block) {
    ASSERT_EQ(push(mic.data() + at, reference.data() + at, static_cast<uint32_t>(block)), 0);
    // The model wants the reference first, the reverse of push's microphone-first order. Swapping
    // the halves here would turn the delay the other way.
    std::vector<float> joined(reference.begin() + at, reference.begin() + at + block);
    joined.insert(joined.end(), mic.begin() + at, mic.begin() + at + block);
    std::vector<kivo::Tensor> inputs, outputs;
    inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(joined.size())}), 0,
                        joined.data());
    const int status = model.Forward(inputs, &outputs, nullptr);
    // 434 means the model has no output yet, which is expected while it gathers audio. The last
    // ready answer stays in direct, to be compared with what the handle holds after the same
    // blocks.
    ASSERT_TRUE(status == 0 || status == 434) << status;
    if (status == 0) direct = outputs[0].FloatData()[0];
  }
  // With d = 12 hops the model answers -(12 + 1) * 160 = -2080 samples, so a microphone that
  // trails reads as negative and one hop larger than the true lag.
  EXPECT_EQ(direct, -13.0f * 160);  // -(d + 1) hops
  ASSERT_EQ(read(&ms), 0);
  EXPECT_FLOAT_EQ(ms, direct * 1000.0f / 16000.0f);  // -130 ms: 120 ms of delay
}

TEST_F(TimeAlignModelHandleTest, SettingsThatCouldNeverAlignAreRefusedAtCreation) {
  container_ = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("TimeAlignModel", "none", "time_align_model",
                          "<fft_len>321</fft_len>"),
      "", "");
  kivo_test::LogCapture log;
  EXPECT_EQ(create(4000), 611);  // the model's own refusal
  // A failed creation must leave the handle null; the fixture's destructor would otherwise destroy
  // it.
  EXPECT_EQ(handle_, nullptr);
}

// A handle made for no frame or no channel could never take a block.
TEST_F(TimeAlignModelHandleTest, FormatsThatCouldTakeNoBlockAreRefusedWithTheirLine) {
  const struct {
    int32_t block;
    int32_t channels;
    const char* line;
  } cases[] = {
      {0, 1, "maxBlockSize 0 refused"},
      {4096, 0, "numChannels 0 refused"},
      {4096, -2, "numChannels -2 refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScopedHostLog log;
    // Filled in by hand because create() fixes the channel count at 1. The status 150001 is the
    // runner's refusal, unlike the 611 that comes up from the model.
    executorContextCreateParameter p = {16000, c.block, container_.data(),
                                        static_cast<int32_t>(container_.size()), c.channels};
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle_, KIVOCoreIdentify_TimeAlign, &p), 150001);
    EXPECT_EQ(handle_, nullptr);
    bool named = false;
    // Searches all captured lines, so other messages around the refusal do not matter.
    for (const auto& line : log.printLog()) named = named || line.text.find(c.line) != std::string::npos;
    EXPECT_TRUE(named);
  }
}

TEST_F(TimeAlignModelHandleTest, SilenceIsNotReadyAndAnOverLongBlockIsAnError) {
  // A block the handle takes but the model's 80000-sample buffers cannot.
  ASSERT_EQ(create(96000), 0);
  const std::vector<float> silence(90000, 0.0f);
  {
    kivo_test::LogCapture log;
    // 90000 samples are within the handle's 96000, so the block reaches the model and its failure
    // returns 150000. A block the handle itself turns down gives 150005.
    EXPECT_EQ(push(silence.data(), silence.data(), 90000), 150000);
    const std::vector<std::string> lines = log.Bodies();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Invalid input len 90000, larger than 79840\n");
  }
  float ms = 0.0f;
  EXPECT_EQ(read(&ms), 150006);
  // The handle keeps working after the failed block. Each silent push succeeds, and only the read
  // tells that there is no delay: ten blocks make one second at 16 kHz.
  for (int call = 0; call < 10; ++call) {
    ASSERT_EQ(push(silence.data(), silence.data(), 1600), 0);
    EXPECT_EQ(read(&ms), 150006);
  }
}

// Both lags are 10 ms, 160 / 16000 and 441 / 44100, so a conversion that ignored the handle's rate
// would fail one of the cases.
TEST_F(TimeAlignHandleTest, LagIsReportedInMilliseconds) {
  const struct {
    int32_t rate;
    size_t lag;
  } cases[] = {{16000, 160}, {44100, 441}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const size_t n = 2048;
    ASSERT_EQ(create(c.rate, static_cast<int32_t>(n)), 0);
    property result = {};
    EXPECT_EQ(KIVOCoreGetPropertyById(handle_, static_cast<KIVOCorePropertyId>(0), &result), 150006);
    EXPECT_NE(result.data, nullptr);  // the host releases it all the same
    KIVOCoreDestroyProperty(&result);

    // The first signal is stereo (its mean is the reference delayed), the
    // second mono.
    const std::vector<float> reference = noise(n, 7);
    std::vector<float> left(n), right(n);
    // The offsets cancel in the mean, (d + 0.2 + d - 0.2) / 2 = d, so the downmix gives the
    // delayed reference back up to rounding.
    for (size_t k = 0; k < n; ++k) {
      const float delayed = k >= c.lag ? reference[k - c.lag] : 0.0f;
      left[k] = delayed + 0.2f;
      right[k] = delayed - 0.2f;
    }
    std::vector<float> ref = reference;
    float* firstChannels[2] = {left.data(), right.data()};
    float* secondChannels[1] = {ref.data()};
    // Two channels go through a handle created for one: the count given at creation does not bind
    // the channels of a block.
    audioBuffer first = {2, static_cast<uint32_t>(n), 0, firstChannels};
    audioBuffer second = {1, static_cast<uint32_t>(n), 0, secondChannels};
    timeAlignBuffers pair = {&first, &second};
    audioBlock block = {KIVOCoreDataType_TimeAlign, 1, &pair};
    ASSERT_EQ(KIVOCoreProcessAsync(handle_, &block), 0);
    // Read straight after the push without waiting, so the model must have run by the time
    // KIVOCoreProcessAsync returns.
    ASSERT_EQ(KIVOCoreGetPropertyById(handle_, static_cast<KIVOCorePropertyId>(0), &result), 0);
    ASSERT_EQ(result.dataLength, 4u);
    EXPECT_NEAR(*static_cast<float*>(result.data), 10.0f, 1e-4);
    KIVOCoreDestroyProperty(&result);
    KIVOCoreDestroyHandle(handle_);
    // Cleared so that the next pass starts from null and the destructor does not destroy the same
    // handle twice.
    handle_ = nullptr;
  }
}

TEST_F(TimeAlignHandleTest, RefusalsAndAnOutputLargerThanTheProperty) {
  EXPECT_EQ(create(22050, 512), 150001);
  EXPECT_EQ(handle_, nullptr);
  ASSERT_EQ(create(16000, 512), 0);
  // 600 samples back every record below, whatever length it declares: 480, 481 or 600, the last
  // above the handle's 512.
  std::vector<float> a(600), b(600);
  float* ca[1] = {a.data()};
  float* cb[1] = {b.data()};
  audioBuffer first = {1, 480, 0, ca};
  audioBuffer second = {1, 481, 0, cb};
  audioBuffer longer = {1, 600, 0, ca};
  timeAlignBuffers unequal = {&first, &second};
  timeAlignBuffers tooLong = {&longer, &longer};
  timeAlignBuffers missing = {&first, nullptr};
  // All 65 table entries point at the same samples, so the table is fully readable and only the
  // channel count is at fault.
  std::vector<float*> wide(65, a.data());
  audioBuffer wideFirst = {65, 480, 0, wide.data()};
  timeAlignBuffers tooWide = {&wideFirst, &first};
  timeAlignBuffers tooWideReference = {&first, &wideFirst};
  const struct {
    audioBlock block;
    const char* line;
  } cases[] = {
      {{KIVOCoreDataType_AudioBuffer, 1, &first}, "process audio inBlock invalid"},
      {{KIVOCoreDataType_TimeAlign, 1, &missing}, "process audio mic/ref data invalid"},
      {{KIVOCoreDataType_TimeAlign, 1, &tooLong}, "input number of samples lager than max block size"},
      {{KIVOCoreDataType_TimeAlign, 1, &unequal}, "process audio mic/ref samples not equal"},
      {{KIVOCoreDataType_TimeAlign, 1, &tooWide}, "process audio mic/ref channels above 32"},
      {{KIVOCoreDataType_TimeAlign, 1, &tooWideReference},
       "process audio mic/ref channels above 32"},
  };
  // Every refusal returns the same 150005, so the log line is what proves which check turned the
  // block down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScopedHostLog log;
    audioBlock block = c.block;
    EXPECT_EQ(KIVOCoreProcessAsync(handle_, &block), 150005);
    bool found = false;
    for (const auto& line : log.printLog()) found |= line.text.find(c.line) != std::string::npos;
    EXPECT_TRUE(found);
  }
  // A model answering more values than the one float of the property.
  g_outputLength = 3;
  timeAlignBuffers good = {&first, &first};
  audioBlock block = {KIVOCoreDataType_TimeAlign, 1, &good};
  // The push succeeds although the model answers three floats, 12 bytes for a 4-byte property. The
  // mismatch shows only when the result is read, as 150002.
  ASSERT_EQ(KIVOCoreProcessAsync(handle_, &block), 0);
  property result = {};
  EXPECT_EQ(KIVOCoreGetPropertyById(handle_, static_cast<KIVOCorePropertyId>(0), &result), 150002);
  KIVOCoreDestroyProperty(&result);
  audioBlock wrong = {KIVOCoreDataType_AudioBuffer, 1, &first};
  // The synchronous call on this handle is refused with a code of its own.
  EXPECT_EQ(KIVOCoreProcess(handle_, &wrong, &wrong), 100002);
}

#ifndef KIVO_ANDROID_TRIM
// Answers 434 (no output yet) on its first forward, then its input scaled
// by two under `kFirst` and a fixed four-value second output.
class TwoOutputModel : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    // Returns before adding any tensor, so the runner gets no output to copy and must fill the
    // host's buffers itself.
    if (forwards_++ == 0) return 434;
    const kivo::Tensor& in = inputs.at(0);
    outputs->emplace_back(kivo::TensorDims::FromVector({in.ElementCount()}), 0);
    for (int64_t i = 0; i < in.ElementCount(); ++i) {
      outputs->back().FloatData()[i] = 2 * in.FloatData()[i];
    }
    const float second[4] = {1, 2, 3, 4};
    outputs->emplace_back(kivo::TensorDims::FromVector({4}), 0, second);
    return 0;
  }

 private:
  int forwards_ = 0;
};

// Drives the runner directly, without a handle. The hook is declared before the runner, so it is
// destroyed after it.
TEST(Frame160ExecutorTest, FramesOutputsAndRefusals) {
  kivo_test::ScopedModelCreator hook("TwoOutputModel", kivo_test::CreatorOf<TwoOutputModel>());
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("TwoOutputModel", "none", "", "<output_num>2</output_num>"), "", "");
  kivocore::capi::Frame160Executor runner("vad_160_model");
  // A refused rate leaves the runner usable: the next line creates the same object at 16 kHz.
  EXPECT_EQ(runner.create(44100, container.data(), container.size()), 100001);
  ASSERT_EQ(runner.create(16000, container.data(), container.size()), 0);

  // Prefilled with 9 so that the zeros expected after the first call show that the runner wrote
  // them.
  std::vector<float> in(160, 0.25f), out(160, 9.0f), side(4, 9.0f), shortOut(100);
  float* ci[1] = {in.data()};
  float* co[1] = {out.data()};
  float* cs[1] = {side.data()};
  float* cshort[1] = {shortOut.data()};
  audioBuffer inBuffer = {1, 160, 0, ci};
  // One buffer record per model output, in the model's order: 160 scaled samples, then the four
  // fixed values.
  audioBuffer outs[2] = {{1, 160, 0, co}, {1, 4, 0, cs}};
  audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
  audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 2, outs};
  // No output yet: silence, and 0.
  EXPECT_EQ(runner.process(&inBlock, &outBlock), 0);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  for (float v : side) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(runner.process(&inBlock, &outBlock), 0);
  // The second forward doubles the input: 2 * 0.25 = 0.5.
  for (float v : out) ASSERT_EQ(v, 0.5f);
  EXPECT_EQ(side, (std::vector<float>{1, 2, 3, 4}));

  audioBuffer wrongLength = {1, 159, 0, ci};
  audioBlock shortIn = {KIVOCoreDataType_AudioBuffer, 1, &wrongLength};
  EXPECT_EQ(runner.process(&shortIn, &outBlock), 100001);
  // An output shorter than the model's 160 values is refused, not cut to fit.
  audioBuffer small = {1, 100, 0, cshort};
  audioBlock smallOut = {KIVOCoreDataType_AudioBuffer, 1, &small};
  ScopedHostLog log;
  EXPECT_EQ(runner.process(&inBlock, &smallOut), 100001);
  bool found = false;
  for (const auto& line : log.printLog()) {
    found |= line.text.find("output buffer size 100 less than output size 160") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

// The audio-event runner (no identify creates it) on "aed_model_pets": a
// pushed block reads back as the six pet scores the model gives the same
// samples. Before a push there is no result; a rate other than 16 kHz and a
// block that is not audio are refused.
TEST(AedUtilityTest, PetScoresOfAPushedBlock) {
  // The input width is chunk_size times mel_dim from the XML below, 4 * 8 = 32; change them
  // together.
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({4 * 8, 533});
  const std::string xml = kivo_test::ModelXml(
      "AedModel", "ferrolin", "aed_model_pets",
      "<mel_dim>8</mel_dim><chunk_size>4</chunk_size><feat_shift>2</feat_shift>"
      "<input_node_name>data</input_node_name><output_node_name>fc1</output_node_name>");
  const std::string container = kivo_test::BuildModelContainer(xml, net.description, net.weights);
  std::vector<float> samples = noise(4000, 9);
  kivo_test::LogCapture quiet;
  // The runner takes ownership of its utility. It needs create and then start before it takes
  // blocks.
  kivocore::capi::UtilityExecutor runner(std::make_unique<kivocore::capi::AedUtility>());
  executorContextCreateParameter p = {16000, 4000, container.data(),
                                      static_cast<int32_t>(container.size()), 1};
  ASSERT_EQ(runner.create(&p), 0);
  ASSERT_EQ(runner.start(), 0);
  property result = {};
  EXPECT_EQ(runner.getResult(&result), KIVOCoreStatus_NoResultYet);
  KIVOCoreDestroyProperty(&result);

  float* channels[1] = {samples.data()};
  audioBuffer buffer = {1, 4000, 0, channels};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  ASSERT_EQ(runner.processAsync(&block), 0);
  ASSERT_EQ(runner.getResult(&result), 0);
  // Six scores of four bytes each.
  ASSERT_EQ(result.dataLength, 24u);
  const std::vector<float> got(static_cast<float*>(result.data),
                               static_cast<float*>(result.data) + 6);
  KIVOCoreDestroyProperty(&result);

  // The same XML and weights go to a model without the runner, so the scores can be compared
  // exactly, with no tolerance.
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  kivo::AedModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  std::vector<kivo::Tensor> direct;
  ASSERT_EQ(model.Forward({kivo::Tensor(kivo::TensorDims::FromVector({4000}), 0, samples.data())},
                          &direct, nullptr),
            0);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(got, std::vector<float>(direct[0].FloatData(), direct[0].FloatData() + 6));
  // Keeps two all-zero results from passing as a match.
  EXPECT_GT(*std::max_element(got.begin(), got.end()), 0.0f);

  // The buffer itself is good audio; the declared block type alone gets it refused.
  audioBlock notAudio = {KIVOCoreDataType_TimeAlign, 1, &buffer};
  EXPECT_EQ(runner.processAsync(&notAudio), KIVOCoreStatus_RunnerInputRefused);
  ScopedHostLog log;
  // A fresh runner, because the first one is already created and started. Only the rate in the
  // record changes.
  kivocore::capi::UtilityExecutor at44k(std::make_unique<kivocore::capi::AedUtility>());
  p.sampleRate = 44100;
  EXPECT_EQ(at44k.create(&p), KIVOCoreStatus_ExecutorNotCreated);
  bool found = false;
  for (const auto& line : log.printLog()) {
    found |= line.text.find("AED only support 16k audio data, but input sr is 44100") !=
             std::string::npos;
  }
  EXPECT_TRUE(found);
}
#endif  // KIVO_ANDROID_TRIM

}  // namespace
