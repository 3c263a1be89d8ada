// The extractor adapter with a probe extractor behind it: what reaches the
// extractor, how its result maps become feature sets, and the model property.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivo_interface/src/capi/adopted_handle.h"
#include "kivo_interface/src/capi/extractor_adapter.h"
#include "kivo_interface/src/capi/handle_record.h"
#include "kivo_interface/src/capi/kivo_core_extractor.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {
namespace {

using testing::ElementsAre;
using testing::Pair;

// Stands in for a real extractor: it records what each call hands it and returns answers the test
// sets beforehand. That lets a test check both what the adapter passes in and what it makes of the
// result.
class ProbeExtractor : public ostrel::Extractor {
 public:
  int32_t process(std::vector<ostrel::Bus>& buses) override {
    // Starting afresh on each call means a size of 1 after a second block still proves one bus per
    // call.
    seen.clear();
    for (const ostrel::Bus& bus : buses) {
      // Reads channel 1, sample 2 without checking, so each block a test sends here needs at least
      // two channels and three samples.
      seen.push_back({bus.getName(), bus.isInterleaved(), bus.getNumChannels(),
                      bus.audio_buffer->getNumSamples(), bus.audio_buffer->getChannel(1)[2]});
    }
    return answer;
  }
  int32_t answer = 0;
  void reset() override {}
  void setParameter(const std::string& name, float value) override {
    parameters.emplace_back(name, value);
  }
  ostrel::FeatureMap getFrameFeatures() override { return frameFeatures; }
  ostrel::FeatureMap getOverallFeatures() override { return {}; }
  std::vector<ostrel::FeatureDescriptor> getFeatureDescriptors() override { return {}; }
  // Type 6 goes with the fixture's identify 206, just as 202 goes with type 2.
  int32_t getType() override { return 6; }
  int32_t loadModel(const char* data, size_t size) override {
    // Copies by length, since the test's four bytes have no terminator.
    model.assign(data, size);
    return 7;  // a refusal of the engine's, which the handle answers
  }

  // Holds copies rather than references to the bus, so a test can read them after process has
  // returned.
  struct Seen {
    std::string name;
    bool interleaved;
    int32_t channels;
    int32_t samples;
    float channelOneSampleTwo;
  };
  std::vector<Seen> seen;
  std::vector<std::pair<std::string, float>> parameters;
  ostrel::FeatureMap frameFeatures;
  std::string model;
};

class ExtractorAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = std::make_unique<ProbeExtractor>();
    // The raw pointer has to be taken before the move below, which hands the probe to extractor_
    // and leaves the local pointer null.
    probe_ = probe.get();
    extractor_ = new KIVOCoreExtractor();
    extractor_->extractor = std::move(probe);
    record_ = std::make_unique<kivocore::capi::AdoptedHandle>(206, extractor_);
  }
  // Releases the extractor while record_ still exists; probe_ must not be used after this.
  void TearDown() override { EXPECT_EQ(KIVOCoreExtractorDestroy(extractor_), 0); }

  ProbeExtractor* probe_ = nullptr;
  KIVOCoreExtractor* extractor_ = nullptr;
  std::unique_ptr<kivocore::capi::AdoptedHandle> record_;
};

TEST_F(ExtractorAdapterTest, ABlockReachesTheExtractorAsOneMasterBus) {
  std::vector<float> left(480, 1.0f), right(480, 2.0f);
  // Differs from the 2.0 around it, so reading 9.0 back pins down both the channel and the sample
  // index.
  right[2] = 9.0f;
  float* planar[2] = {left.data(), right.data()};
  audioBuffer buffer = {2, 480, 0, planar};
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  // The -1 fill would show any write to the output; the block must leave it as it was.
  float out[4] = {-1, -1, -1, -1};
  float* outTable[1] = {out};
  audioBuffer outBuffer = {1, 4, 0, outTable};
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
  EXPECT_EQ(KIVOCoreProcess(*record_, &input, &output), 0);
  ASSERT_EQ(probe_->seen.size(), 1u);
  EXPECT_EQ(probe_->seen[0].name, "master");
  EXPECT_FALSE(probe_->seen[0].interleaved);
  EXPECT_EQ(probe_->seen[0].channels, 2);
  EXPECT_EQ(probe_->seen[0].samples, 480);
  EXPECT_EQ(probe_->seen[0].channelOneSampleTwo, 9.0f);
  EXPECT_THAT(out, ElementsAre(-1, -1, -1, -1));

  std::vector<float> frames(3 * 5, 0.0f);
  // With three channels per frame this is index 7; a planar reading of the same array would not
  // find 4.0 there.
  frames[3 * 2 + 1] = 4.0f;  // channel 1, sample 2
  float* interleaved[1] = {frames.data()};
  audioBuffer mixed = {3, 5, 1, interleaved};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &mixed};
  EXPECT_EQ(KIVOCoreProcess(*record_, &block, nullptr), 0);
  ASSERT_EQ(probe_->seen.size(), 1u);
  EXPECT_TRUE(probe_->seen[0].interleaved);

  // A block the extractor refuses is reported, not passed off as processed.
  probe_->answer = -5;
  EXPECT_EQ(KIVOCoreProcess(*record_, &block, nullptr), KIVOCoreStatus_InvalidArgument);
  probe_->answer = 0;
  // The probe records before it returns its answer, so these values come from the refused block,
  // which did reach the extractor.
  EXPECT_EQ(probe_->seen[0].channels, 3);
  EXPECT_EQ(probe_->seen[0].samples, 5);
  EXPECT_EQ(probe_->seen[0].channelOneSampleTwo, 4.0f);
}

TEST_F(ExtractorAdapterTest, EveryMapEntryBecomesOneFeatureWithItsTypeCode) {
  // Key 1 becomes type 405. Keys 4 and 99 both become -1, yet stay two separate features instead
  // of being dropped or merged. The second frame of key 1 has no values and must still be counted.
  probe_->frameFeatures = {{1, {{0.5f, 0.25f, {1.0f, 2.0f}}, {1.0f, 0.0f, {}}}},
                           {4, {{2.0f, 0.0f, {3.0f}}}},
                           {99, {{3.0f, 0.0f, {4.0f}}}}};
  property prop = {0, 0, 0, nullptr, 0};
  ASSERT_EQ(KIVOCoreGetPropertyById(*record_, 400, &prop), 0);
  const auto* set = static_cast<const extractorFeatureSet*>(prop.data);
  ASSERT_EQ(set->count, 3);
  std::vector<std::pair<int32_t, int32_t>> codes;
  for (int32_t f = 0; f < set->count; ++f) {
    const extractorFeature& feature = set->features[f];
    codes.emplace_back(feature.type, feature.frameCount);
    if (feature.type == 405) {
      EXPECT_EQ(feature.frames[0].position, 0.5f);
      EXPECT_EQ(feature.frames[0].reserved, 0.25f);
      // Must stop the test on failure, because the next line indexes values[1].
      ASSERT_EQ(feature.frames[0].valueCount, 2);
      EXPECT_EQ(feature.frames[0].values[1], 2.0f);
      EXPECT_EQ(feature.frames[1].valueCount, 0);
    }
  }
  EXPECT_THAT(codes, testing::UnorderedElementsAre(Pair(405, 2), Pair(-1, 1), Pair(-1, 1)));
  // Releases the set, so neither set nor its features may be read past this point.
  EXPECT_EQ(KIVOCoreDestroyProperty(&prop), 0);
}

TEST_F(ExtractorAdapterTest, ParametersReachTheExtractorByName) {
  const char name[] = "f0_min";
  extractorParameter parameter = {name, nullptr, 65.0f};
  // The length 24 is the record on a 64-bit platform: two 8-byte pointers, a 4-byte float and 4
  // bytes of padding.
  property prop = {KIVOCoreDataType_ExtractorParameter, 600, 0, &parameter, 24};
  EXPECT_EQ(KIVOCoreSetProperty(*record_, 601, &prop), 0);
  prop.id = 601;
  EXPECT_EQ(KIVOCoreSetProperty(*record_, 600, &prop), 0);
  // Both calls return 0 but just one pair arrives: the id inside the record decides, so 600 is
  // delivered even when 601 is asked, and 601 is accepted without effect.
  EXPECT_THAT(probe_->parameters, ElementsAre(Pair("f0_min", 65.0f)));
}

TEST_F(ExtractorAdapterTest, ModelDataReachesTheExtractorAndItsAnswerIsTheHandles) {
  testing_support::ScopedHostLog log;
  const char model[4] = {'k', 'i', 'v', 'o'};
  property prop = {0, 700, 0, const_cast<char*>(model), 4};
  EXPECT_EQ(KIVOCoreSetProperty(*record_, 700, &prop), 7);
  EXPECT_EQ(probe_->model, "kivo");
  EXPECT_THAT(log.messages(), ElementsAre(testing::EndsWith("] id: 700, type: 0, date len: 4")));

  log.clear();
  prop.id = 701;
  // Again the record's own id counts: 700 is asked, but 701 is what gets refused and named in the
  // log.
  EXPECT_EQ(KIVOCoreSetProperty(*record_, 700, &prop), 100002);
  EXPECT_THAT(log.messages(), ElementsAre(testing::EndsWith("] id: 701, type: 0, date len: 4"),
                                          "can't support this id 701"));
  prop = {0, 700, 0, nullptr, 0};
  // Getting 100001 instead of the probe's 7 shows that empty model data is turned down without
  // asking the extractor.
  EXPECT_EQ(KIVOCoreSetProperty(*record_, 700, &prop), 100001);
}

TEST(ExtractorAdapterNullTest, NullRecordsAndSets) {
  EXPECT_EQ(KIVOCoreExtractorDestroy(nullptr), 120002);
  extractorFeatureSet set = {0, nullptr};
  property prop = {KIVOCoreDataType_ExtractorParameter, 600, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreExtractorGetFrameFeatures(nullptr, &set), 100001);
  EXPECT_EQ(KIVOCoreExtractorGetOverallFeatures(nullptr, &set), 100001);
  EXPECT_EQ(KIVOCoreExtractorSetParameters(nullptr, &prop), 100001);
  EXPECT_EQ(KIVOCoreExtractorSetProperty(nullptr, &prop), 100001);
  EXPECT_EQ(KIVOCoreExtractorReleaseFeatureSet(&set), 0);
  // Starts as a non-null address that is never dereferenced, so the null check below proves that
  // the failed creation cleared it.
  KIVOCoreExtractor* out = reinterpret_cast<KIVOCoreExtractor*>(&set);
  EXPECT_EQ(KIVOCoreExtractorCreate(&out, 212, 16000, 1), 120001);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace capi
}  // namespace kivocore
