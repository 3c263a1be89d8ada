// The model-backed extractors (identify 206, 207, 210) against a host that
// gets things wrong: a model the engine refuses is answered at property 700
// and a good one loads after it; blocks refused for want of a model
// allocate nothing and say so once per run of refusals; and rates no beat
// model could hear are refused at creation.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/testing/beat_test_stream.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivo_engine/src/testing/vad_energy_model.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"

namespace {

using kivocore::testing_support::ScopedHostLog;

constexpr int32_t kBeatTracking = 206;
constexpr int32_t kBeatTrackingOffline = 207;
constexpr int32_t kNNVAD = 210;

KIVOCoreHandle Create(int32_t identify, uint32_t rate) {
  extractorCreateParameter format = {rate, 1};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, identify, &format), 0);
  return handle;
}

int32_t Load(KIVOCoreHandle handle, const std::string& model) {
  property prop = {0, KIVOCorePropertyId_Model, 0, const_cast<char*>(model.data()),
                   static_cast<uint32_t>(model.size())};
  return KIVOCoreSetProperty(handle, KIVOCorePropertyId_Model, &prop);
}

int32_t Process(KIVOCoreHandle handle, std::vector<float>& x) {
  float* channels[] = {x.data()};
  audioBuffer buffer = {1, static_cast<uint32_t>(x.size()), 0, channels};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  return KIVOCoreProcess(handle, &block, nullptr);
}

// The lines a call writes: the host's callback gets the library's lines,
// standard error the engine's.
template <typename Call>
size_t LinesOf(Call&& call) {
  ScopedHostLog log;
  testing::internal::CaptureStderr();
  call();
  const std::string engine = testing::internal::GetCapturedStderr();
  size_t lines = log.lines().size() + log.printLog().size();
  for (char c : engine) lines += c == '\n';
  return lines;
}

// A good container and a container of another extractor's model for each.
struct ModelCase {
  int32_t identify;
  uint32_t rate;
  std::string good;
  std::string wrong;
};

std::vector<ModelCase> Cases() {
  const std::string beat = kivo_test::BeatStreamContainer();
  const std::string vad = kivo_test::EnergyVadContainer(-9.0f);
  const kivo_test::FrameClassNetwork net = kivo_test::MakeFrameClassNetwork(600, 314);
  const std::string offline = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("BeatTrackingModelTf", "ferrolin", "beat_tracking_mobile_offline_model",
                          "<input_node_name>data</input_node_name>"
                          "<output_node_name>prob</output_node_name>"),
      net.description, net.weights);
  return {{kBeatTracking, 44100, beat, vad},
          {kBeatTrackingOffline, 44100, offline, vad},
          {kNNVAD, 16000, vad, beat}};
}

TEST(ModelExtractorHandleTest, ARefusedModelIsAnsweredAndAGoodOneLoadsAfterIt) {
  kivo_test::ScopedPeakPicking peaks;
  std::vector<float> x(4410, 0.1f);
  for (const ModelCase& c : Cases()) {
    ASSERT_FALSE(c.good.empty());
    const std::string garbage = "not a model container, nor anything like one";
    const std::string truncated = c.good.substr(0, c.good.size() / 2);
    for (const std::string* bad : {&garbage, &truncated, &c.wrong}) {
      SCOPED_TRACE(::testing::Message() << c.identify << " bad model of " << bad->size()
                                        << " bytes");
      KIVOCoreHandle handle = Create(c.identify, c.rate);
      int32_t status = 0;
      LinesOf([&] { status = Load(handle, *bad); });
      EXPECT_NE(status, 0);
      LinesOf([&] { EXPECT_EQ(Process(handle, x), KIVOCoreStatus_InvalidArgument); });
      EXPECT_EQ(Load(handle, c.good), 0);
      if (c.identify != kBeatTrackingOffline) {
        EXPECT_EQ(Process(handle, x), 0);
      }
      EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
    }
  }
}

TEST(ModelExtractorHandleTest, RefusedBlocksAllocateNothingAndSayItOncePerRun) {
  kivo_test::ScopedPeakPicking peaks;
  std::vector<float> x(1024, 0.1f);
  for (const ModelCase& c : Cases()) {
    SCOPED_TRACE(c.identify);
    KIVOCoreHandle handle = Create(c.identify, c.rate);
    // Without a model: the first refusal is said, the run after it is not.
    EXPECT_GT(LinesOf([&] { EXPECT_NE(Process(handle, x), 0); }), 0u);
    EXPECT_EQ(LinesOf([&] {
                for (int i = 0; i < 20; ++i) EXPECT_NE(Process(handle, x), 0);
              }),
              0u);
    kivo_test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) Process(handle, x);
    EXPECT_EQ(counter.stop(), 0u);

    // A new load that fails starts a new run, said once again.
    LinesOf([&] { EXPECT_NE(Load(handle, "garbage"), 0); });
    EXPECT_GT(LinesOf([&] { EXPECT_NE(Process(handle, x), 0); }), 0u);
    EXPECT_EQ(LinesOf([&] { EXPECT_NE(Process(handle, x), 0); }), 0u);

    // A good block between two refusals: 206's stream, ended by the
    // overall features, refuses what comes after, and says so again.
    if (c.identify == kBeatTracking) {
      ASSERT_EQ(Load(handle, c.good), 0);
      ASSERT_EQ(Process(handle, x), 0);
      property prop = {0, 0, 0, nullptr, 0};
      ASSERT_EQ(KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_OverallFeatures, &prop), 0);
      KIVOCoreDestroyProperty(&prop);
      EXPECT_GT(LinesOf([&] { EXPECT_NE(Process(handle, x), 0); }), 0u);
      EXPECT_EQ(LinesOf([&] { EXPECT_NE(Process(handle, x), 0); }), 0u);
      kivo_test::AllocationCounter ended;
      for (int i = 0; i < 100; ++i) Process(handle, x);
      EXPECT_EQ(ended.stop(), 0u);
    }
    EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
  }
}

TEST(ModelExtractorHandleTest, RatesNoModelCouldHearAreRefusedAtCreation) {
  const struct {
    int32_t identify;
    uint32_t rate;
    bool made;
  } cases[] = {
      {kBeatTracking, 1, false},         {kBeatTracking, 7999, false},
      {kBeatTracking, 384000, false},    {kBeatTracking, 8000, true},
      {kBeatTracking, 192000, true},     {kBeatTrackingOffline, 0, false},
      {kBeatTrackingOffline, 1, false},  {kBeatTrackingOffline, 200000, false},
      {kBeatTrackingOffline, 44100, true}, {kNNVAD, 7999, false},
      {kNNVAD, 384000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.identify << " at " << c.rate << " Hz");
    ScopedHostLog log;
    extractorCreateParameter format = {c.rate, 1};
    KIVOCoreHandle handle = nullptr;
    const int32_t status = KIVOCoreCreateHandleByIdentify(&handle, c.identify, &format);
    if (c.made) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
      continue;
    }
    EXPECT_EQ(status, KIVOCoreStatus_ExtractorNotCreated);
    EXPECT_EQ(handle, nullptr);
    bool named = false;
    for (const auto& line : log.printLog()) {
      named = named || line.text.find("sample rate " + std::to_string(c.rate)) != std::string::npos;
    }
    EXPECT_TRUE(named);
  }
}

}  // namespace
