// The offline beat extractor (identify 207) as a host drives it: a model
// container by property 700, the whole sox noise-burst train in one block,
// and the beats read back as overall features (type code 503, the
// extractor's feature 6), equal to the beat-tracking model run directly on
// the same audio with the same generated network; and a model that cannot
// decode refusing the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/models/tf/beat_tracking_model_tf.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int kChunk = 600;
constexpr int kFeatureDim = 314;
constexpr int32_t kOverallBeats = 503;

std::string OfflineXml(const std::string& extra = "") {
  return kivo_test::ModelXml("BeatTrackingModelTf", "ferrolin",
                             "beat_tracking_mobile_offline_model",
                             "<input_node_name>data</input_node_name>"
                             "<output_node_name>prob</output_node_name>" +
                                 extra);
}

// (time, values) of every overall feature of that type code.
std::vector<std::vector<float>> OverallOf(KIVOCoreHandle handle, int32_t code) {
  property prop = {0, 0, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_OverallFeatures, &prop), 0);
  std::vector<std::vector<float>> rows;
  const auto* set = static_cast<const extractorFeatureSet*>(prop.data);
  for (int32_t f = 0; set != nullptr && f < set->count; ++f) {
    const extractorFeature& feature = set->features[f];
    if (feature.type != code) continue;
    for (int32_t i = 0; i < feature.frameCount; ++i) {
      const extractorFeatureFrame& frame = feature.frames[i];
      std::vector<float> row = {frame.position};
      row.insert(row.end(), frame.values, frame.values + frame.valueCount);
      rows.push_back(row);
    }
  }
  EXPECT_EQ(KIVOCoreDestroyProperty(&prop), 0);
  return rows;
}

int32_t ProcessMono(KIVOCoreHandle handle, std::vector<float>& samples) {
  float* channels[1] = {samples.data()};
  audioBuffer buffer = {1, static_cast<uint32_t>(samples.size()), 0, channels};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  return KIVOCoreProcess(handle, &block, nullptr);
}

TEST(BeatTrackingOfflineHandleTest, ReportsTheModelsBeatsAsOverallFeatures) {
  std::string why;
  std::vector<float> audio = kivo_test::NoiseBursts44k(12, &why);
  if (audio.empty()) GTEST_SKIP() << why;
  const int64_t frames = static_cast<int64_t>(audio.size()) / 441 + 1;
  const int64_t chunks = frames / kChunk + 1;
  const kivo_test::FrameClassNetwork net =
      kivo_test::MakeFrameClassNetwork(chunks * kChunk, kFeatureDim);

  // The model run directly.
  std::vector<float> direct;
  {
    const kivo_test::HeldModelPack pack(OfflineXml(), net.description, net.weights);
    kivo::BeatTrackingModelTf model;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(model.Init(pack.model()), 0);
    std::vector<kivo::Tensor> inputs;
    inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(audio.size())}), 0,
                        audio.data());
    std::vector<kivo::Tensor> outputs;
    ASSERT_EQ(model.Forward(inputs, &outputs, nullptr), 0);
    direct.assign(outputs[0].FloatData(), outputs[0].FloatData() + outputs[0].ElementCount());
  }
  ASSERT_FALSE(direct.empty());

  extractorCreateParameter format = {44100, 1};
  KIVOCoreHandle handle = nullptr;
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 207, &format), 0);
  // Before a model: the block is refused and nothing is reported.
  EXPECT_NE(ProcessMono(handle, audio), 0);
  EXPECT_TRUE(OverallOf(handle, kOverallBeats).empty());

  std::string container =
      kivo_test::BuildModelContainer(OfflineXml(), net.description, net.weights);
  property model = {0, KIVOCorePropertyId_Model, 0, &container[0],
                    static_cast<uint32_t>(container.size())};
  ASSERT_EQ(KIVOCoreSetProperty(handle, KIVOCorePropertyId_Model, &model), 0);
  ASSERT_EQ(ProcessMono(handle, audio), 0);
  const std::vector<std::vector<float>> rows = OverallOf(handle, kOverallBeats);
  ASSERT_EQ(rows.size() * 2, direct.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 2u);
    EXPECT_EQ(rows[i][0], direct[2 * i]) << i;
    EXPECT_EQ(rows[i][1], direct[2 * i + 1]) << i;
  }
  // The results stay until the next block.
  EXPECT_EQ(OverallOf(handle, kOverallBeats).size(), rows.size());
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

// A model whose decode cannot run answers a refused block, not success
// with no beats: here its tempo range leaves the down-beat tracker no
// interval (a slowest tempo above the fastest).
TEST(BeatTrackingOfflineHandleTest, AModelThatCannotDecodeRefusesTheBlock) {
  std::vector<float> audio(22050);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  const kivo_test::FrameClassNetwork net = kivo_test::MakeFrameClassNetwork(kChunk, kFeatureDim);
  extractorCreateParameter format = {44100, 1};
  KIVOCoreHandle handle = nullptr;
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 207, &format), 0);
  std::string container = kivo_test::BuildModelContainer(OfflineXml("<min_bpm>300</min_bpm>"),
                                                         net.description, net.weights);
  property model = {0, KIVOCorePropertyId_Model, 0, &container[0],
                    static_cast<uint32_t>(container.size())};
  ASSERT_EQ(KIVOCoreSetProperty(handle, KIVOCorePropertyId_Model, &model), 0);
  kivo_test::LogCapture capture;
  EXPECT_NE(ProcessMono(handle, audio), 0);
  const std::vector<std::string> bodies = capture.Bodies();
  EXPECT_NE(std::find_if(bodies.begin(), bodies.end(),
                         [](const std::string& b) {
                           return b.find("Down-beat tracker settings refused") == 0;
                         }),
            bodies.end());
  EXPECT_TRUE(OverallOf(handle, kOverallBeats).empty());
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

}  // namespace
