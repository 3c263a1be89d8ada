/*
 * Checks which type numbers, sample rates and names make ExtractorFactory build an extractor, and
 * that it answers with a null pointer otherwise. It also pins the table from feature names to
 * numbers. The last part derives a minimal class from ostrel::Extractor to show what the base
 * returns when an extractor overrides just the required methods.
 */
#include "audio_effect/src/include/framework/extractor_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(ExtractorFactoryTest, BuildsTheTypesWithAnExtractorAndNothingElse) {
  for (int32_t type : {0, 1, 3}) {
    const auto extractor = ExtractorFactory::createExtractor(type, 44100, 2);
    // ASSERT stops the test here on null, before the pointer is dereferenced below.
    ASSERT_NE(extractor, nullptr) << type;
    EXPECT_EQ(extractor->getType(), type);
    EXPECT_EQ(extractor->getSampleRate(), 44100);
  }
  EXPECT_EQ(ExtractorFactory::createExtractor(11, 44100, 2)->getType(), 11);
  EXPECT_EQ(ExtractorFactory::createExtractor(7, 44100, 2)->getType(), 7);
  // 6 and 10 name extractors that are not part of the library yet.
  for (int32_t type : {2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, -1, 1000}) {
    // Unknown, negative and far too large types are answered with null rather than an exception.
    EXPECT_EQ(ExtractorFactory::createExtractor(type, 44100, 2), nullptr) << type;
  }
}

TEST(ExtractorFactoryTest, RefusesRatesTheDetectorsCannotConvert) {
  // The accepted range runs from 63 to 4096000 inclusive: 62 and 4096001 sit just outside it. The
  // last value, 2 to the power 40, does not fit in 32 bits, so the rate must be checked at its
  // full width.
  for (int64_t rate :
       {int64_t{0}, int64_t{-16000}, int64_t{62}, int64_t{4096001}, int64_t{1} << 40}) {
    EXPECT_EQ(ExtractorFactory::createExtractor(1, rate, 1), nullptr) << rate;
    EXPECT_EQ(ExtractorFactory::createExtractor(3, rate, 1), nullptr) << rate;
  }
  for (int64_t rate : {63, 8000, 4096000}) {
    EXPECT_NE(ExtractorFactory::createExtractor(3, rate, 1), nullptr) << rate;
  }
}

TEST(ExtractorFactoryTest, ByNameAcceptsOnlyItsSixNames) {
  EXPECT_EQ(ExtractorFactory::createExtractorByName("onset_detection", 16000, 1)->getType(), 1);
  EXPECT_EQ(ExtractorFactory::createExtractorByName("volume_detection", 16000, 1)->getType(), 3);
  EXPECT_EQ(ExtractorFactory::createExtractorByName("beat_tracking_offline", 16000, 1)->getType(),
            7);
  // Matching is exact: a capital letter or a trailing space is enough to get null. "nnvad" is a
  // key of the feature table below, yet it is no extractor name here.
  for (const char* name : {"spectrum_display", "nnvad", "loudness", "Volume_detection",
                           "volume_detection ", "", "extractor"}) {
    EXPECT_EQ(ExtractorFactory::createExtractorByName(name, 16000, 1), nullptr) << name;
  }
}

TEST(ExtractorFactoryTest, FeatureTypeTableHoldsExactlyTheSixteenNumbers) {
  // These numbers are a separate numbering from the extractor types. "volume" is 1 here while the
  // volume_detection extractor has type 3, and "onset" is 15 while onset_detection has type 1, so
  // the two must not be mixed.
  const std::map<std::string, int32_t> expected = {
      {"volume", 1},
      {"f0", 2},
      {"spectrum", 3},
      {"event-detection", 4},
      {"beat-tracking", 5},
      {"beat-tracking-offline-overall", 6},
      {"music2vibes-video-model", 7},
      {"music2vibes-match-model", 8},
      {"global-loudness", 9},
      {"global-peak", 10},
      {"voice-activity-detection", 11},
      {"voice-activity-detection-overall", 12},
      {"nnvad", 13},
      {"nnvad-overall", 14},
      {"onset", 15},
      {"onset-overall", 16},
  };
  const auto& table = ExtractorFactory::featureTypeTable();
  // Copying into an ordered map makes the comparison independent of the order in which the table
  // iterates.
  const std::map<std::string, int32_t> actual(table.begin(), table.end());
  EXPECT_EQ(actual, expected);
  // Equal addresses show that repeated calls hand out one shared table.
  EXPECT_EQ(&table, &ExtractorFactory::featureTypeTable());
}

// The base's behaviour where an extractor overrides nothing.
class BareExtractor : public ostrel::Extractor {
 public:
  int32_t process(std::vector<ostrel::Bus>&) override { return 0; }
  void reset() override {}
  ostrel::FeatureMap getFrameFeatures() override { return {}; }
  ostrel::FeatureMap getOverallFeatures() override { return {}; }
  std::vector<ostrel::FeatureDescriptor> getFeatureDescriptors() override { return {}; }
  int32_t getType() override { return 99; }
};

TEST(ExtractorTest, BaseDefaults) {
  BareExtractor extractor;
  extractor.setParameter("anything", 1.0f);
  // The base does not keep the rate: getSampleRate below still gives 0.
  extractor.setSampleRate(48000);
  EXPECT_EQ(extractor.getParameter("anything"), "");
  EXPECT_TRUE(extractor.getParameters().empty());
  EXPECT_TRUE(extractor.reserved2().empty());
  EXPECT_EQ(extractor.getFrameSize(), 0);
  EXPECT_EQ(extractor.getSampleRate(), 0);
  EXPECT_EQ(extractor.getVersion(), "");
  EXPECT_EQ(extractor.loadModel("x", 1), 0);
  EXPECT_EQ(extractor.loadModel(std::string("x"), 1), 0);
  EXPECT_EQ(extractor.getModelName(), "");
  // With an empty model name and an empty version, the file name still has its underscore and
  // suffix.
  EXPECT_EQ(extractor.getModelFileName(), "_.model");
}

}  // namespace
