// Denoise handles (identify 306-312) through the C interface, on a test
// model that scales its frame by a gain: the frame delay, the dry/wet mix,
// resampling, the stereo paths, the refusals with their lines, and what a
// failing model step leaves in the output; then the 16 kHz TCN model on a
// network of its shapes, against the model run directly, with its hop
// checked at creation and no allocation once running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/models/denoise/tcn_denoise_model.h"
#include "kivo_engine/src/models/denoise/tests/denoise_test_support.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivo_interface/src/capi/denoise_executor.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"

namespace {

using kivocore::testing_support::ScopedHostLog;

// Scales its one input by `gain`; fails its forwards once `failing` is set.
struct GainSetting {
  // Halves by default, so a test can tell the wet part (0.5x) from the dry part (1x) by level
  // alone.
  float gain = 0.5f;
  bool failing = false;
};
// The handle builds the model itself and a test never holds a pointer to it, so the setting is a
// global. GainModel reads it at each forward, which lets a test change the gain or start the
// failures while a handle is alive.
GainSetting g_setting;

class GainModel : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    // Returns before an output is added, so the caller gets the code 7 and an empty output list.
    // FailingModelStepSilencesTheCall looks for this 7 in the log.
    if (g_setting.failing) return 7;
    const kivo::Tensor& in = inputs.at(0);
    const int64_t n = in.ElementCount();
    // One row holding as many values as the input has, so the frame length the handle feeds is the
    // length it gets back.
    outputs->emplace_back(kivo::TensorDims::FromVector({1, n}), 0);
    float* out = outputs->back().FloatData();
    for (int64_t i = 0; i < n; ++i) out[i] = in.FloatData()[i] * g_setting.gain;
    return 0;
  }
};

// Fixture for handles and bare executors over one container. The hook answers the model name
// DenoiseGainModel with GainModel, and the container carries that name, a hop of 512 and neither
// network description nor weights. The TCN tests replace container_ before they call create(), and
// the hook plays no part in them.
class DenoiseHandleTest : public ::testing::Test {
 protected:
  DenoiseHandleTest()
      : hook_("DenoiseGainModel", kivo_test::CreatorOf<GainModel>()),
        container_(kivo_test::BuildModelContainer(
            kivo_test::ModelXml("DenoiseGainModel", "none", "", "<frame_shift>512</frame_shift>"),
            "", "")) {
    // The global outlives each test in the process; without this reset a gain of 1 or a failing
    // model set by one test would carry into the next.
    g_setting = GainSetting();
  }
  // The body runs before the members are destroyed, so the handle goes while the hook and the
  // container still exist. A loop that destroys its handle at the end of a pass also sets handle_
  // to null, so that the same handle is not destroyed twice here.
  ~DenoiseHandleTest() override {
    if (handle_ != nullptr) KIVOCoreDestroyHandle(handle_);
  }

  // Hands over container_ as it is at the moment of the call and writes the new handle into
  // handle_. A live handle has to be destroyed before the next create(), or its only pointer is
  // lost. Returns the interface's code unchanged, so refusals can be tested too.
  int32_t create(int32_t identify, int32_t rate, int32_t block, int32_t channels = 1) {
    executorContextCreateParameter p = {rate, block, container_.data(),
                                        static_cast<int32_t>(container_.size()), channels};
    return KIVOCoreCreateHandleByIdentify(&handle_, static_cast<KIVOCoreIdentify>(identify), &p);
  }

  int32_t setFloat(int32_t propertyId, int32_t recordId, float value) {
    // The data pointer is the address of this function's own parameter, so it is valid only for
    // the duration of the set call.
    property prop = {0, recordId, 0, &value, sizeof value};
    return KIVOCoreSetProperty(handle_, static_cast<KIVOCorePropertyId>(propertyId), &prop);
  }

  // Runs mono `x` through in blocks of `block`; every call must answer 0.
  std::vector<float> runMono(const std::vector<float>& x, size_t block) {
    // Starts as zeros. A tail shorter than one block is not processed and stays zero, so callers
    // pass a length that is a whole number of blocks.
    std::vector<float> y(x.size());
    for (size_t at = 0; at + block <= x.size(); at += block) {
      // The channel table takes a mutable float pointer and x is const, so each block goes in as a
      // copy. The output needs no copy: the call writes straight into its place in y.
      std::vector<float> in(x.begin() + at, x.begin() + at + block);
      float* inChannels[1] = {in.data()};
      float* outChannels[1] = {y.data() + at};
      audioBuffer inBuffer = {1, static_cast<uint32_t>(block), 0, inChannels};
      audioBuffer outBuffer = {1, static_cast<uint32_t>(block), 0, outChannels};
      audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
      audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
      EXPECT_EQ(KIVOCoreProcess(handle_, &inBlock, &outBlock), 0) << at;
    }
    return y;
  }

  // Declared first and so destroyed last of the three members: the model name stays registered for
  // as long as the container and the handle pointer exist.
  kivo_test::ScopedModelCreator hook_;
  std::string container_;
  KIVOCoreHandle handle_ = nullptr;
};

// A tone of amplitude 0.5 plus a little noise. The seed is fixed, so equal arguments give equal
// signals, and two channels of different pitch still share the same noise. The noise keeps the
// signal from repeating with the period of the tone, so a wrong delay cannot pass as a right one.
std::vector<float> testSignal(size_t n, double rate, double hz = 437.0) {
  std::vector<float> x(n);
  uint32_t seed = 12345;
  for (size_t k = 0; k < n; ++k) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the seed divided by 2^24 lie in [0, 1); shifted by a half and scaled by
    // 0.1 they give noise in [-0.05, 0.05). The unsigned seed wraps by definition, so the sequence
    // is the same everywhere.
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.1;
    x[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * k / rate) + noise);
  }
  return x;
}

// Reads the signal as silent before its start, which is what a delayed output holds at first. The
// index is signed because k minus a delay goes below zero; as size_t it would wrap to a huge
// index.
float at(const std::vector<float>& x, long k) { return k < 0 ? 0.0f : x[static_cast<size_t>(k)]; }

TEST_F(DenoiseHandleTest, WetPartLagsOneFrameAndDryPartTwoAtEveryRateAndBlock) {
  // Identify 307 at 16 kHz: F = M = 512. A block of 128 against that frame
  // fills the rings only after four calls and must still come out.
  const struct {
    int32_t block;
    float rate;
  } cases[] = {{512, 1.0f}, {512, 0.0f}, {512, 0.5f}, {128, 1.0f}, {128, 0.25f}, {300, 0.5f}};
  // The blocks cover a whole frame, a fraction that divides the frame (128) and one that does not
  // (300), so frame borders also fall inside a block.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "block " << c.block << " rate " << c.rate);
    ASSERT_EQ(create(307, 16000, c.block), 0);
    ASSERT_EQ(setFloat(1200, 1201, c.rate), 0);
    // Rounds the length down to whole blocks for runMono: 300 * (6144 / 300) = 300 * 20 = 6000
    // samples, while 512 and 128 keep all 6144.
    const size_t n = static_cast<size_t>(c.block) * (6144 / c.block);
    const std::vector<float> x = testSignal(n, 16000);
    const std::vector<float> y = runMono(x, static_cast<size_t>(c.block));
    const long f = 512;
    double worst = 0;
    for (size_t k = 0; k < n; ++k) {
      const long i = static_cast<long>(k);
      // The wet part carries the model's gain of 0.5 and lags 512 samples; the dry part has no
      // gain and lags 1024. At rate 0.25 and i = 1024 this is 0.125 * x[512] + 0.75 * x[0].
      const float expected = c.rate * 0.5f * at(x, i - f) + (1 - c.rate) * at(x, i - 2 * f);
      worst = std::max(worst, std::fabs(static_cast<double>(y[k] - expected)));
    }
    EXPECT_LT(worst, 1e-6);
    // A first call of a whole frame hands back the pre-filled silence.
    if (c.block == 512) {
      EXPECT_TRUE(std::all_of(y.begin(), y.begin() + 512, [](float v) { return v == 0.0f; }));
    }
    KIVOCoreDestroyHandle(handle_);
    handle_ = nullptr;
  }
}

// Uses two objects: the bare executor for the frame size and the codes of setParameter, which the
// C interface does not show directly, and a handle for what the rate does to the sound.
TEST_F(DenoiseHandleTest, RateOfProperty1200IsClampedAndModeFollowsEpsilon) {
  kivocore::capi::DenoiseV2Executor executor;
  executorContextCreateParameter p = {16000, 512, container_.data(),
                                      static_cast<int32_t>(container_.size()), 1};
  ASSERT_EQ(executor.create(&p, 1), 0);
  EXPECT_EQ(executor.getFrameSize(), 512);
  // A rate above 1 would amplify the wet part and subtract the dry one.
  ASSERT_EQ(create(307, 16000, 512), 0);
  // Taken as 1. Unclamped, the output would be 0.75 * x[k - 512] - 0.5 * x[k - 1024]; the loop
  // below expects 0.5 * x[k - 512] alone.
  ASSERT_EQ(setFloat(1200, 1201, 1.5f), 0);
  std::vector<float> x = testSignal(2048, 16000);
  std::vector<float> y = runMono(x, 512);
  for (size_t k = 512; k < 2048; ++k) ASSERT_NEAR(y[k], 0.5f * x[k - 512], 1e-6) << k;
  KIVOCoreDestroyHandle(handle_);
  ASSERT_EQ(create(307, 16000, 512), 0);
  // Taken as 0, which leaves only the dry part: the input at full level, two frames late, hence
  // the start at 1024.
  ASSERT_EQ(setFloat(1200, 1201, -3.0f), 0);
  y = runMono(x, 512);
  for (size_t k = 1024; k < 2048; ++k) ASSERT_NEAR(y[k], x[k - 1024], 1e-6) << k;
  EXPECT_EQ(executor.setParameter("denoisemode", 0.5f), 0);
  // Both names are refused with 100002. For the type this is the same code that a configuration
  // text naming it gets from a created handle in ConfigurationTexts.
  EXPECT_EQ(executor.setParameter("config", 1.0f), 100002);
  EXPECT_EQ(executor.setParameter("denoisetype", 1.0f), 100002);
}

TEST_F(DenoiseHandleTest, ResampledModelKeepsTheToneAndTheModelRateCopiesExactly) {
  // Unity gain, so the level check below measures the resampling alone and the check at the
  // model's own rate can ask for equal samples.
  g_setting.gain = 1.0f;
  // 48 kHz against a 44.1 kHz model: F = 557, resampled both ways.
  {
    kivocore::capi::DenoiseV2Executor executor;
    // The frame at the host's rate spans the same time as 512 samples at the model's rate: 512 *
    // 48000 / 44100 = 557.3, taken as 557. The handle below gets blocks of 480 instead, so a block
    // and a frame never coincide.
    executorContextCreateParameter p = {48000, 557, container_.data(),
                                        static_cast<int32_t>(container_.size()), 1};
    ASSERT_EQ(executor.create(&p, 0), 0);
    EXPECT_EQ(executor.getFrameSize(), 557);
  }
  ASSERT_EQ(create(306, 48000, 480), 0);
  const size_t n = 480 * 40;
  std::vector<float> x(n);
  for (size_t k = 0; k < n; ++k) x[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * k / 48000));
  std::vector<float> y = runMono(x, 480);
  // The last 4096 samples, well past the start-up: peak bin and level.
  const size_t size = 4096;
  std::vector<double> power(size / 2);
  // A plain DFT over the positive bins. Bin 0 is left out and keeps power 0, so an offset could
  // not be chosen as the peak.
  for (size_t b = 1; b < size / 2; ++b) {
    std::complex<double> sum = 0;
    for (size_t k = 0; k < size; ++k) {
      // A Hann window. The tone falls between bins, at 1000 * 4096 / 48000 = 85.3, and without a
      // window its energy would leak widely over the spectrum.
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * k / size);
      sum += w * y[n - size + k] * std::polar(1.0, -2 * M_PI * b * k / size);
    }
    power[b] = std::norm(sum);
  }
  const size_t peak = static_cast<size_t>(std::max_element(power.begin(), power.end()) - power.begin());
  // The tolerance is one bin, 48000 / 4096 = 11.7 Hz. A peak in bin 85 reads as 996.1 Hz and
  // passes.
  EXPECT_NEAR(peak * 48000.0 / size, 1000.0, 48000.0 / size);
  double rms = 0;
  for (size_t k = n - size; k < n; ++k) rms += double{y[k]} * y[k];
  rms = std::sqrt(rms / size);
  // Compares with the rms of a sine of amplitude 0.5, about 0.354. Half a decibel either way lets
  // the rms lie between about 0.334 and 0.375.
  EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.5);
  KIVOCoreDestroyHandle(handle_);

  // At the model's rate the frame is copied unchanged, one frame late.
  ASSERT_EQ(create(306, 44100, 512), 0);
  x = testSignal(4096, 44100);
  y = runMono(x, 512);
  // Compared for equality, not closeness: with no resampling, a gain of 1 and the rate left alone,
  // nothing may round. A trace of the dry part would show as well, since it lags 1024 and not 512.
  for (size_t k = 0; k < 4096; ++k) ASSERT_EQ(y[k], at(x, static_cast<long>(k) - 512)) << k;
}

TEST_F(DenoiseHandleTest, StereoModesAndLayouts) {
  g_setting.gain = 1.0f;
  const size_t block = 256, n = 256 * 12;
  const std::vector<float> left = testSignal(n, 44100, 300.0);
  const std::vector<float> right = testSignal(n, 44100, 1100.0);
  // Mode 1 runs each channel by itself; mode 0 runs the mean of the two and writes the result to
  // both outputs. The tones of 300 and 1100 Hz make swapped or mixed channels visible.
  for (int32_t mode : {0, 1}) {
    std::vector<std::vector<float>> results;
    for (int interleaved : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " interleaved " << interleaved);
      ASSERT_EQ(create(308, 44100, static_cast<int32_t>(block), 2), 0);
      ASSERT_EQ(setFloat(1400, 1402, static_cast<float>(mode)), 0);
      std::vector<float> out(2 * n);  // planar: left then right
      for (size_t a = 0; a < n; a += block) {
        std::vector<float> l(left.begin() + a, left.begin() + a + block);
        std::vector<float> r(right.begin() + a, right.begin() + a + block);
        std::vector<float> mixed(2 * block), got(2 * block);
        for (size_t k = 0; k < block; ++k) {
          mixed[2 * k] = l[k];
          mixed[2 * k + 1] = r[k];
        }
        float* inPlanar[2] = {l.data(), r.data()};
        float* inInter[1] = {mixed.data()};
        // Both layouts write into the same storage: two halves of 256 samples when planar, one run
        // of 512 when interleaved.
        float* outPlanar[2] = {got.data(), got.data() + block};
        float* outInter[1] = {got.data()};
        // The sample count is per channel in both layouts, so it stays 256 even where the single
        // interleaved pointer leads to 512 floats.
        audioBuffer inBuffer = {2, static_cast<uint32_t>(block), interleaved,
                                interleaved ? inInter : inPlanar};
        audioBuffer outBuffer = {2, static_cast<uint32_t>(block), interleaved,
                                 interleaved ? outInter : outPlanar};
        audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
        audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
        ASSERT_EQ(KIVOCoreProcess(handle_, &inBlock, &outBlock), 0);
        for (size_t k = 0; k < block; ++k) {
          // Brings both layouts to the planar form of `out`. For k = 3 the pair is got[6] and
          // got[7] when interleaved, got[3] and got[259] when planar.
          out[a + k] = interleaved ? got[2 * k] : got[k];
          out[n + a + k] = interleaved ? got[2 * k + 1] : got[block + k];
        }
      }
      for (size_t k = 0; k < n; ++k) {
        // The delay is the frame of 512, not the block of 256, so the first two calls are expected
        // to be silent.
        const long i = static_cast<long>(k) - 512;
        const float l = at(left, i), r = at(right, i);
        ASSERT_NEAR(out[k], mode == 1 ? l : (l + r) / 2, 1e-6) << k;
        ASSERT_NEAR(out[n + k], mode == 1 ? r : (l + r) / 2, 1e-6) << k;
      }
      results.push_back(out);
      KIVOCoreDestroyHandle(handle_);
      handle_ = nullptr;
    }
    // The layout may only change how samples are copied in and out, so the two runs have to agree
    // exactly and not merely within the tolerance above.
    EXPECT_EQ(results[0], results[1]);
  }
}

// True if one captured print line contains the text. A substring is enough, so a test does not
// depend on what else the line carries.
bool printLogHas(const ScopedHostLog& log, const std::string& text) {
  for (const auto& line : log.printLog()) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(DenoiseHandleTest, CreationRefusalsWithTheirLines) {
  const int32_t size = static_cast<int32_t>(container_.size());
  // Every row gets the same code, so the printed line is what tells the reasons apart. The rows
  // without a model keep the bad rates of the first two and still expect the line about the model
  // buffer: the missing model is reported ahead of the rate.
  const struct {
    int32_t rate;
    int32_t block;
    bool withModel;
    const char* line;
  } cases[] = {
      {8000, 512, true, "create param invalid"},
      {96000, 512, true, "create param invalid"},
      {8000, 512, false, "model buffer invalid"},
      {96000, 512, false, "model buffer invalid"},
      // A block whose rings would pass the ring limit would lose samples.
      {16000, 65000, true, "max block size invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.line);
    ScopedHostLog log;
    executorContextCreateParameter p = {c.rate, c.block, c.withModel ? container_.data() : nullptr,
                                        c.withModel ? size : 0, 1};
    kivocore::capi::DenoiseV2Executor executor;
    EXPECT_EQ(executor.create(&p, 1), 150001);
    EXPECT_TRUE(printLogHas(log, c.line));
  }
  // One or two channels, and nothing else, have a way through the handle.
  for (int32_t channels : {0, -1, 3}) {
    SCOPED_TRACE(channels);
    ScopedHostLog log;
    for (int32_t identify : {306, 307}) {
      EXPECT_EQ(create(identify, identify == 306 ? 44100 : 16000, 512, channels), 150001);
      // A refused creation leaves the pointer null, so the fixture has nothing to destroy.
      EXPECT_EQ(handle_, nullptr);
    }
    EXPECT_TRUE(printLogHas(log, "numChannels " + std::to_string(channels) + " refused"));
  }
  // A container without the model of the type's name.
  ScopedHostLog log;
  // A buffer that is present and not empty passes the check on the model buffer, so the refusal
  // comes from loading the model out of it.
  const std::string other = "not a container";
  executorContextCreateParameter p = {16000, 512, other.data(), static_cast<int32_t>(other.size()), 1};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle_, static_cast<KIVOCoreIdentify>(307), &p), 150001);
  EXPECT_EQ(handle_, nullptr);
  EXPECT_TRUE(printLogHas(log, "Failed to load tcn_noise's model."));
}

TEST_F(DenoiseHandleTest, ProcessRefusalsEachWithItsLine) {
  ASSERT_EQ(create(307, 16000, 256), 0);
  // Holds 512 samples although the handle takes 256, so that the buffer `longer` describes memory
  // that really exists.
  std::vector<float> a(512), b(512);
  float* one[1] = {a.data()};
  float* two[2] = {a.data(), b.data()};
  float* nulls[1] = {nullptr};
  audioBuffer mono = {1, 256, 0, one};
  audioBuffer stereo = {2, 256, 0, two};
  audioBuffer empty = {1, 0, 0, one};
  audioBuffer longer = {1, 512, 0, one};
  audioBuffer shorter = {1, 128, 0, one};
  audioBuffer noData = {1, 256, 0, nulls};
  audioBlock good = {KIVOCoreDataType_AudioBuffer, 1, &mono};
  // Each row spoils one thing and leaves the rest valid. The oversized block is used for both
  // input and output, for instance, because with a good output the two sample counts would differ
  // as well.
  const struct {
    audioBlock in;
    audioBlock out;
    const char* line;
  } cases[] = {
      {{KIVOCoreDataType_Float, 1, &mono}, good, "process audio inBlock invalid"},
      {good, {KIVOCoreDataType_AudioBuffer, 0, &mono}, "process audio outBlock invalid"},
      {{KIVOCoreDataType_AudioBuffer, 1, &empty}, good, "process audio in/out data invalid"},
      {{KIVOCoreDataType_AudioBuffer, 1, &longer}, {KIVOCoreDataType_AudioBuffer, 1, &longer},
       "input number of samples lager than max block size"},
      {good, {KIVOCoreDataType_AudioBuffer, 1, &stereo}, "in/out channels not equal"},
      {good, {KIVOCoreDataType_AudioBuffer, 1, &shorter}, "in/out samples not equal"},
      {{KIVOCoreDataType_AudioBuffer, 1, &stereo}, {KIVOCoreDataType_AudioBuffer, 1, &stereo},
       "input channels less than creation channels"},
      {{KIVOCoreDataType_AudioBuffer, 1, &noData}, good, "process audio in/out data invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScopedHostLog log;
    // KIVOCoreProcess takes pointers to mutable blocks and the table is const, so it gets copies.
    audioBlock in = c.in, out = c.out;
    // All these refusals share one code; only the line shows which check answered.
    EXPECT_EQ(KIVOCoreProcess(handle_, &in, &out), 100001);
    EXPECT_TRUE(printLogHas(log, c.line));
  }
}

TEST_F(DenoiseHandleTest, ConfigurationTexts) {
  kivocore::capi::DenoiseV2Executor executor;
  // A text for another name answers -1, apart from the 100001 of a text that cannot be parsed.
  EXPECT_EQ(executor.setConfig("{name: other, config: {denoiserate: 0.5}}"), -1);
  EXPECT_EQ(executor.setConfig("name: [unclosed"), 100001);
  // Before creation the type follows the configuration's numbering.
  EXPECT_EQ(executor.setConfig("{name: denoise_v2, config: {denoisetype: 5.4}}"), 0);
  executorContextCreateParameter p = {16000, 512, container_.data(),
                                      static_cast<int32_t>(container_.size()), 1};
  // No type is passed here, so the one from the configuration text above decides the frame size
  // checked next.
  ASSERT_EQ(executor.create(&p), 0);
  EXPECT_EQ(executor.getFrameSize(), 512);  // type 1: 16 kHz, M = 512

  // After creation a type change is refused and the rest of its text is
  // not applied: the rate stays 1.
  ASSERT_EQ(create(307, 16000, 512), 0);
  const std::string text = "{name: tcn_denoise, config: {denoisetype: 1, denoiserate: 0.0}}";
  property prop = {2, 0, 0, const_cast<char*>(text.data()), static_cast<uint32_t>(text.size())};
  EXPECT_EQ(KIVOCoreSetProperty(handle_, static_cast<KIVOCorePropertyId>(101), &prop), 100002);
  const std::vector<float> x = testSignal(1536, 16000);
  const std::vector<float> y = runMono(x, 512);
  // Had the rate of 0.0 been applied, the output would be the dry part: silent up to sample 1024
  // and then at full level. Half level from sample 512 on shows that the refused text changed
  // nothing.
  for (size_t k = 512; k < 1536; ++k) ASSERT_NEAR(y[k], 0.5f * x[k - 512], 1e-6) << k;
  const std::string rate = "{name: tcn_denoise, config: {denoiserate: 1.5, denoisemode: 7}}";
  // Values out of range are no error in a configuration text: a rate of 1.5 and a mode of 7 are
  // accepted with 0.
  EXPECT_EQ(executor.setConfig(rate), 0);
}

TEST_F(DenoiseHandleTest, FailingModelStepSilencesTheCall) {
  ASSERT_EQ(create(307, 16000, 512), 0);
  // Two good frames first, so that a processed frame is waiting inside the handle when the model
  // fails; the silence expected below has to replace it.
  runMono(testSignal(1024, 16000), 512);
  g_setting.failing = true;
  // The output starts at 9 so that the zeros checked below must have been written by the call.
  std::vector<float> in = testSignal(512, 16000), out(512, 9.0f);
  float* inChannels[1] = {in.data()};
  float* outChannels[1] = {out.data()};
  audioBuffer inBuffer = {1, 512, 0, inChannels};
  audioBuffer outBuffer = {1, 512, 0, outChannels};
  audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
  audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
  ScopedHostLog log;
  EXPECT_EQ(KIVOCoreProcess(handle_, &inBlock, &outBlock), 140002);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  // One failure appears at three levels: the model's own 7 in the engine's line, -1 in the
  // executor's line and 140002 as the answer to the host.
  EXPECT_TRUE(printLogHas(log, "KivoCoreEngineExecutor process audio error: -1"));
  EXPECT_TRUE(printLogHas(log, "failed to do inference in KIVOEngine, ret = 7"));
}

// The 16 kHz TCN model of the design's framing (1024 / 512, mirrored head)
// over a network of its shapes: magnitudes and log-mel in, four heads of
// 513 values out (`width` values, to make a network whose answer is short).
std::string tcnContainer(const std::string& framing, int width = 513) {
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"data0", 513}, {"data1", 80}},
      {{"Mul_164", 0, width}, {"Sigmoid_163", 1, width}, {"decoder_sep2.0", 0, width},
       {"decoder_sep2.1", 1, width}},
      29, 0.5f);
  // Names the real TCN class, so g_setting has no effect on the tests that use this container. An
  // empty framing leaves the model at its defaults.
  return kivo_test::BuildModelContainer(kivo_test::ModelXml("TCNDenoiseModel", "ferrolin", "", framing),
                                        net.description, net.weights);
}
// An FFT of 1024 has 1024 / 2 + 1 = 513 bins, the width of the network's heads, and the hop of 512
// equals the handle's frame.
const char* const kTcnFraming = "<fft_len>1024</fft_len><frame_shift>512</frame_shift>";

TEST_F(DenoiseHandleTest, TcnModelsThroughTheInterfaceEqualTheModelRunDirectly) {
  const struct {
    int32_t identify;
    int32_t rate;
  } cases[] = {{307, 16000}, {306, 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identify);
    std::string why;
    std::vector<float> speech = kivo_test::Speech(c.rate, &why);
    if (speech.empty()) GTEST_SKIP() << why;
    // At most 48 frames, rounded down to whole ones: 10000 samples would become 19 * 512 = 9728.
    // The direct loop reads 512 samples at a time and would otherwise run past the end.
    speech.resize(std::min<size_t>(speech.size(), 24576) / 512 * 512);
    container_ = tcnContainer(std::string(kTcnFraming) + "<sample_rate>" +
                              std::to_string(c.rate) + "</sample_rate>");
    // Blocks of half a frame, while the direct run takes whole frames: the comparison also shows
    // that cutting the stream into blocks does not change the result.
    ASSERT_EQ(create(c.identify, c.rate, 256), 0);
    const std::vector<float> y = runMono(speech, 256);
    KIVOCoreDestroyHandle(handle_);
    handle_ = nullptr;

    // The same pack straight into the model, a frame per call.
    const std::string text = kivo::ParseModelString(container_.data(), container_.size(), "", 4);
    const kivo::ModelPack pack(text);
    kivo::TCNDenoiseModel model;
    ASSERT_EQ(model.Init(*pack.FindSubmodel("model")), 0);
    std::vector<float> direct;
    // One model object takes the frames in order, because it carries its overlap from one call to
    // the next; a new model per frame would give other samples.
    for (size_t at = 0; at < speech.size(); at += 512) {
      std::vector<kivo::Tensor> outputs;
      ASSERT_EQ(model.Forward(kivo_test::SampleInput(speech.data() + at, 512), &outputs, nullptr),
                0);
      direct.insert(direct.end(), outputs[0].FloatData(), outputs[0].FloatData() + 512);
    }
    // The handle hands its first frame back after the one it pre-fills.
    double worst = 0.0, level = 0.0;
    for (size_t k = 0; k < y.size(); ++k) {
      const float expected = k < 512 ? 0.0f : direct[k - 512];
      worst = std::max(worst, std::fabs(double{y[k]} - expected));
      level = std::max(level, std::fabs(double{expected}));
    }
    // Two silent signals would agree perfectly, so the reference has to contain something audible
    // before the comparison means anything.
    EXPECT_GT(level, 0.01);
    EXPECT_LT(worst, 1e-6);
  }
}

// The normalised correlation of y with x delayed by `lag` samples.
double correlationAt(const std::vector<float>& x, const std::vector<float>& y, size_t lag) {
  double xy = 0.0, xx = 0.0, yy = 0.0;
  // Starts at the lag so that x is never read before its beginning. Both energies are summed over
  // the same stretch as the product, which keeps the result between -1 and 1.
  for (size_t k = lag; k < y.size(); ++k) {
    xy += double{x[k - lag]} * y[k];
    xx += double{x[k - lag]} * x[k - lag];
    yy += double{y[k]} * y[k];
  }
  // A silent signal gives 0 and not a division by zero, so an output of zeros fails the demand for
  // a correlation above 0.99.
  return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The TCN model of the four-output form on a network that passes the
// spectrum through (gain 1, no noise estimate): the denoised part lags the
// handle's frame plus the model's own overlap-add frame, so both it and
// the dry part lag 2F, at both rates and both head paddings.
TEST_F(DenoiseHandleTest, TcnWetAndDryPartsBothLagTwoFrames) {
  kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"data0", 513}, {"data1", 80}},
      {{"Mul_164", 0, 513}, {"Sigmoid_163", 1, 513}, {"decoder_sep2.0", 0, 513},
       {"decoder_sep2.1", 1, 513}});
  // The weights are rebuilt from the edited layers, head by head, each with its weights before its
  // biases. The description is kept, so the sizes and this order have to stay as it expects them.
  net.weights.clear();
  for (size_t h = 0; h < 4; ++h) {
    kivo_test::DenseLayer& l = net.heads[h].layer;
    // With its weights at zero a layer's sum is its bias alone, so the heads answer the same
    // values whatever the spectrum is: 1 for the second head and 0 for the others.
    std::fill(l.w.begin(), l.w.end(), 0.0f);
    std::fill(l.b.begin(), l.b.end(), h == 1 ? 1.0f : 0.0f);
    kivo_test::AppendFloats(&net.weights, l.w);
    kivo_test::AppendFloats(&net.weights, l.b);
  }
  // Each rate, each head padding and the dry part once (a creation loads
  // the whole network).
  const struct {
    int32_t identify;
    int32_t rate;
    const char* pad;
    float wet;
  } cases[] = {{307, 16000, "0", 1.0f}, {306, 44100, "1", 1.0f}, {307, 16000, "1", 0.0f}};
  constexpr size_t kFrame = 512;
  // White noise matches itself only at the exact delay, so being one sample off shows at once. A
  // 437 Hz tone at 16 kHz would still correlate at about 0.98 with itself one sample later.
  std::vector<float> x(kFrame * 16);
  uint32_t seed = 9;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.identify << " pad " << c.pad << " wet " << c.wet);
    container_ = kivo_test::BuildModelContainer(
        kivo_test::ModelXml("TCNDenoiseModel", "ferrolin", "",
                            std::string(kTcnFraming) + "<sample_rate>" + std::to_string(c.rate) +
                                "</sample_rate><pad_type>" + c.pad + "</pad_type>"),
        net.description, net.weights);
    ASSERT_EQ(create(c.identify, c.rate, kFrame), 0);
    ASSERT_EQ(setFloat(1200, 1201, c.wet), 0);
    const std::vector<float> y = runMono(x, kFrame);
    KIVOCoreDestroyHandle(handle_);
    handle_ = nullptr;
    EXPECT_GT(correlationAt(x, y, 2 * kFrame), 0.99);
    // One frame would be the handle's delay without the model's own; the two neighbours of 1024
    // catch a delay that is off by a single sample.
    for (const size_t other : {kFrame, 2 * kFrame - 1, 2 * kFrame + 1}) {
      EXPECT_LT(correlationAt(x, y, other), 0.5) << other;
    }
  }
}

TEST_F(DenoiseHandleTest, TcnNetworkOfShortOutputsIsRefusedAtCreation) {
  // Heads of 100 values where the model needs one per bin: the handle is
  // refused when it is made, with the line that names the output, rather
  // than at every block.
  container_ = tcnContainer(kTcnFraming, 100);
  ScopedHostLog log;
  EXPECT_EQ(create(307, 16000, 512), 150001);
  EXPECT_EQ(handle_, nullptr);
  const std::vector<std::string> messages = log.messages();
  // Exactly one such line, although all four heads are short: the message about the first output
  // is not repeated.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.find("network output Mul_164 holds 100 values, 513 "
                                          "needed") != std::string::npos;
                          }),
            1);
}

TEST_F(DenoiseHandleTest, ModelWhoseHopIsNotTheHandlesFrameIsRefused) {
  const struct {
    const char* framing;
    const char* line;
  } cases[] = {
      {"<fft_len>512</fft_len><frame_shift>256</frame_shift>",
       "model frame_shift 256 does not match the frame of 512 samples"},
      {"", "model frame_shift 160 does not match the frame of 512 samples"},  // the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    container_ = tcnContainer(c.framing);
    ScopedHostLog log;
    EXPECT_EQ(create(307, 16000, 512), 150001);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_TRUE(printLogHas(log, c.line));
  }
}

TEST_F(DenoiseHandleTest, TcnCallsAfterTheFirstAllocateNothing) {
  // Blocks of 64 against F = 512: a frame through the engine and the model
  // every eighth call, the rings alone in the others.
  container_ = tcnContainer(kTcnFraming);
  ASSERT_EQ(create(307, 16000, 64), 0);
  const std::vector<float> x = testSignal(64 * 40, 16000);
  std::vector<float> y(64);
  for (size_t call = 0; call < 40; ++call) {
    // Built before the counter starts, so the copy of the input is not counted against the call.
    std::vector<float> in(x.begin() + call * 64, x.begin() + call * 64 + 64);
    float* inChannels[1] = {in.data()};
    float* outChannels[1] = {y.data()};
    audioBuffer inBuffer = {1, 64, 0, inChannels};
    audioBuffer outBuffer = {1, 64, 0, outChannels};
    audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
    audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
    kivo_test::AllocationCounter counter;
    ASSERT_EQ(KIVOCoreProcess(handle_, &inBlock, &outBlock), 0);
    // Stopped before the checks below, so that whatever the test framework allocates for them
    // stays out of the count.
    const size_t count = counter.stop();
    // Eight calls of 64 make the first frame of 512, so calls 0 to 7 include the model's first run
    // and may allocate. The 32 calls after them have to run without a single allocation.
    if (call >= 8) {
      EXPECT_EQ(count, 0u) << call;
    }
  }
}

// A sample that is not finite, or beyond 96 dB over full scale, is silence
// where it enters, as for every other handle: the output of a stream holding
// NaN, +-Inf and +-3.4e38 is finite and equals that of the stream with
// those samples silenced, mono and resampled, and in both stereo modes
// (in the downmix only the bad channel's sample is silenced).
TEST_F(DenoiseHandleTest, SamplesThatAreNotFiniteAreSilenceWhereTheyEnter) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One row for each path a sample can take: mono at the model's rate, mono resampled, the downmix
  // and the separate channels.
  const struct {
    int32_t identify;
    int32_t rate;
    int32_t channels;
    int32_t mode;
  } cases[] = {{307, 16000, 1, 0}, {306, 48000, 1, 0}, {308, 44100, 2, 0}, {308, 44100, 2, 1}};
  const size_t block = 480, blocks = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.identify << " channels " << c.channels << " mode "
                                      << c.mode);
    const size_t n = block * blocks;
    std::vector<std::vector<float>> bad;
    for (int32_t ch = 0; ch < c.channels; ++ch) bad.push_back(testSignal(n, c.rate, 300.0 + 500 * ch));
    std::vector<std::vector<float>> silenced = bad;
    // The spots cover a single sample, two neighbours within a block, and the last sample of one
    // block with the first of the next: 1447, 1540, 1541, 2399 and 2400.
    const size_t offsets[] = {3 * block + 7, 3 * block + 100, 3 * block + 101, 4 * block + 479,
                              5 * block};
    const float values[] = {nan, inf, -inf, 3.4e38f, -3.4e38f};
    for (size_t k = 0; k < std::size(offsets); ++k) {
      // Only channel 0 is spoiled. In the downmix the other channel still has to contribute its
      // half at these samples, which the silenced reference shows.
      bad[0][offsets[k]] = values[k];
      silenced[0][offsets[k]] = 0.0f;
    }
    std::vector<std::vector<float>> outputs[2];
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(create(c.identify, c.rate, static_cast<int32_t>(block), c.channels), 0);
      // An even mix keeps both the wet and the dry path audible, so a bad sample slipping through
      // either of them reaches the output.
      ASSERT_EQ(setFloat(1200, 1201, 0.5f), 0);
      if (c.channels == 2) {
        ASSERT_EQ(setFloat(1400, 1402, static_cast<float>(c.mode)), 0);
      }
      const auto& x = run == 0 ? bad : silenced;
      std::vector<std::vector<float>> y(c.channels, std::vector<float>(n));
      for (size_t a = 0; a < n; a += block) {
        std::vector<std::vector<float>> in(c.channels);
        float* inChannels[2] = {};
        float* outChannels[2] = {};
        for (int32_t ch = 0; ch < c.channels; ++ch) {
          in[ch].assign(x[ch].begin() + a, x[ch].begin() + a + block);
          inChannels[ch] = in[ch].data();
          outChannels[ch] = y[ch].data() + a;
        }
        audioBuffer inBuffer = {static_cast<uint32_t>(c.channels), static_cast<uint32_t>(block),
                                0, inChannels};
        audioBuffer outBuffer = {static_cast<uint32_t>(c.channels), static_cast<uint32_t>(block),
                                 0, outChannels};
        audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
        audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
        ASSERT_EQ(KIVOCoreProcess(handle_, &inBlock, &outBlock), 0) << a;
      }
      outputs[run] = y;
      KIVOCoreDestroyHandle(handle_);
      handle_ = nullptr;
    }
    size_t nonFinite = 0, differing = 0;
    for (int32_t ch = 0; ch < c.channels; ++ch) {
      for (size_t k = 0; k < n; ++k) {
        nonFinite += !std::isfinite(outputs[0][ch][k]);
        // Exact comparison: after the silencing both runs work on the same numbers. A NaN is
        // unequal even to itself, so it counts here too.
        differing += !(outputs[0][ch][k] == outputs[1][ch][k]);
      }
    }
    EXPECT_EQ(nonFinite, 0u);
    EXPECT_EQ(differing, 0u);
  }
}

// The largest finite samples, in both channels of a downmixed stereo block,
// stay finite through the TCN model and the wet/dry mix.
TEST_F(DenoiseHandleTest, TheLargestFiniteStereoSamplesComeOutFinite) {
  container_ = tcnContainer(kTcnFraming);
  for (int32_t identify : {306, 307}) {
    SCOPED_TRACE(identify);
    const int32_t rate = identify == 306 ? 44100 : 16000;
    ASSERT_EQ(create(identify, rate, 512, 2), 0);
    ASSERT_EQ(setFloat(1200, 1201, 0.5f), 0);
    const std::vector<float> clean = testSignal(512, rate);
    size_t nonFinite = 0;
    for (int call = 0; call < 6; ++call) {
      // Two frames of extreme samples, then four of a normal signal. The dry part lags two frames
      // and the model holds its overlap, so the later calls show what the loud frames left behind.
      // A plain float sum of the two channels, 3.4e38 twice, would pass the largest float of about
      // 3.403e38 and become infinite.
      std::vector<float> l = call < 2 ? std::vector<float>(512, 3.4e38f) : clean;
      std::vector<float> r = call < 2 ? std::vector<float>(512, 3.4e38f) : clean;
      std::vector<float> outL(512), outR(512);
      float* inChannels[2] = {l.data(), r.data()};
      float* outChannels[2] = {outL.data(), outR.data()};
      audioBuffer inBuffer = {2, 512, 0, inChannels};
      audioBuffer outBuffer = {2, 512, 0, outChannels};
      audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
      audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
      ASSERT_EQ(KIVOCoreProcess(handle_, &inBlock, &outBlock), 0) << call;
      for (size_t k = 0; k < 512; ++k) {
        nonFinite += !std::isfinite(outL[k]) + !std::isfinite(outR[k]);
      }
    }
    EXPECT_EQ(nonFinite, 0u);
    KIVOCoreDestroyHandle(handle_);
    handle_ = nullptr;
  }
}

}  // namespace
