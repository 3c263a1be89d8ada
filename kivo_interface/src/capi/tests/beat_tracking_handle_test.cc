// The beat-tracking extractors as a host drives them (identify 206, 207):
// the "beat_tracking" test stream (spectral flux and a peak picker) over a
// drum-like burst train at 44.1 kHz finds beats where aubio's beat tracker
// does, reading as it streams and at the end; an offline test model run by
// the batch executor on the whole train does too; and models that cannot
// run answer through the handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/tensor/tensor.h"
#include "kivo_engine/src/testing/beat_test_stream.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int32_t kBeatTracking = 206;
constexpr int32_t kBeatTrackingOffline = 207;
constexpr int32_t kBeatType = 404;
constexpr int kRate = 44100;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// 20 s at 120 beats a minute: each beat a low thump (a decaying 60 Hz
// tone) under a burst of decaying noise, every fourth louder, over a quiet
// noise floor.
std::vector<float> Drums() {
  std::vector<float> x(static_cast<size_t>(20 * kRate));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (float& v : x) v = 0.001f * noise(random);
  const size_t period = kRate / 2;
  for (size_t beat = 0; beat * period < x.size(); ++beat) {
    const float accent = beat % 4 == 0 ? 1.0f : 0.6f;
    for (size_t n = 0; n < static_cast<size_t>(0.2 * kRate) && beat * period + n < x.size(); ++n) {
      const double t = static_cast<double>(n) / kRate;
      const double thump = std::sin(2.0 * M_PI * 60.0 * t) * std::exp(-t / 0.08);
      const double burst = noise(random) * std::exp(-t / 0.02);
      x[beat * period + n] += accent * static_cast<float>(0.5 * thump + 0.4 * burst);
    }
  }
  return x;
}

// aubiotrack's beat times for the train written as drums44k.wav; empty with
// *why set when sox or aubio is missing.
std::vector<double> AubioBeats(const std::vector<float>& x, std::string* why) {
  if (!Shell("command -v sox") || !Shell("command -v aubiotrack")) {
    *why = "sox or aubiotrack is not installed";
    return {};
  }
  const std::string raw = kivo_test::ScratchFile("drums.f32");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(x.data()),
             static_cast<std::streamsize>(x.size() * sizeof(float)));
  const std::string wav = kivo_test::ScratchFile("drums44k.wav");
  const std::string beats = kivo_test::ScratchFile("aubio_beats.txt");
  if (!Shell("sox -R -t f32 -r 44100 -c 1 '" + raw + "' -b 16 '" + wav + "'") ||
      std::system(("aubiotrack -i '" + wav + "' > '" + beats + "' 2>/dev/null").c_str()) != 0) {
    *why = "sox or aubiotrack failed";
    return {};
  }
  std::ifstream in(beats);
  std::vector<double> times;
  for (double t; in >> t;) times.push_back(t);
  return times;
}

// The handle with the model set; the set must answer `loaded`.
KIVOCoreHandle Create(int32_t identify, const std::string& model, int32_t loaded = 0) {
  extractorCreateParameter format = {kRate, 1};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, identify, &format), 0);
  property prop = {0, KIVOCorePropertyId_Model, 0, const_cast<char*>(model.data()),
                   static_cast<uint32_t>(model.size())};
  EXPECT_EQ(KIVOCoreSetProperty(handle, KIVOCorePropertyId_Model, &prop), loaded);
  return handle;
}

int32_t Process(KIVOCoreHandle handle, float* samples, size_t n) {
  float* channels[] = {samples};
  audioBuffer buffer = {1, static_cast<uint32_t>(n), 0, channels};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  return KIVOCoreProcess(handle, &block, nullptr);
}

// Appends the beat times of one feature get.
void Read(KIVOCoreHandle handle, KIVOCorePropertyId id, int32_t type, std::vector<double>* out) {
  property prop = {0, 0, 0, nullptr, 0};
  ASSERT_EQ(KIVOCoreGetPropertyById(handle, id, &prop), 0);
  if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
    for (int32_t f = 0; f < set->count; ++f) {
      if (set->features[f].type != type) continue;
      for (int32_t i = 0; i < set->features[f].frameCount; ++i) {
        const extractorFeatureFrame& frame = set->features[f].frames[i];
        EXPECT_EQ(frame.valueCount, 1);
        EXPECT_NE(frame.values[0], 0.0f);
        out->push_back(frame.position);
      }
    }
  }
  KIVOCoreDestroyProperty(&prop);
}

TEST(BeatTrackingHandleTest, BeatsOfADrumTrainAgreeWithAubio) {
  std::vector<float> x = Drums();
  std::string why;
  const std::vector<double> aubio = AubioBeats(x, &why);
  if (aubio.empty() && !why.empty()) GTEST_SKIP() << why;
  ASSERT_GT(aubio.size(), 20u);

  kivo_test::ScopedPeakPicking peaks;
  const std::string model = kivo_test::BeatStreamContainer();
  ASSERT_FALSE(model.empty());
  KIVOCoreHandle handle = Create(kBeatTracking, model);
  std::vector<double> ours;
  constexpr size_t kBlock = 1024;
  size_t allocations = 0;
  for (size_t at = 0; at < x.size(); at += kBlock) {
    // After the first second the front end and the network run in place.
    kivo_test::AllocationCounter counter;
    ASSERT_EQ(Process(handle, x.data() + at, std::min(kBlock, x.size() - at)), 0);
    if (at >= static_cast<size_t>(kRate)) allocations += counter.stop();
    // Read now and then, as a host polling its results does.
    if ((at / kBlock) % 50 == 49) Read(handle, KIVOCorePropertyId_FrameFeatures, kBeatType, &ours);
  }
  EXPECT_EQ(allocations, 0u);
  Read(handle, KIVOCorePropertyId_OverallFeatures, kBeatType, &ours);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);

  // One beat per burst, in order.
  EXPECT_NEAR(static_cast<double>(ours.size()), 40.0, 2.0);
  ASSERT_TRUE(std::is_sorted(ours.begin(), ours.end()));
  size_t near = 0;
  for (double t : ours) {
    double best = 1e9;
    for (double a : aubio) best = std::min(best, std::fabs(a - t));
    near += best <= 0.05;
  }
  std::printf("%zu of %zu beats within 50 ms of aubio's %zu\n", near, ours.size(), aubio.size());
  EXPECT_GE(static_cast<double>(near), 0.8 * static_cast<double>(ours.size()));
}

// An offline beat model for the batch executor, without a network: a beat
// where the energy of a 10 ms frame jumps above four times the previous
// frame's (and a floor), at most one every 150 ms; it answers the (time,
// 1) pairs.
class EnergyJumpBeats : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    if (inputs.empty()) return 461;
    const float* x = static_cast<const float*>(inputs[0].Data());
    const int64_t n = inputs[0].ElementCount();
    constexpr int64_t kHop = kRate / 100;
    std::vector<float> pairs;
    double previous = 0.0;
    int64_t last = -1000;
    for (int64_t f = 0; (f + 1) * kHop <= n; ++f) {
      double energy = 0.0;
      for (int64_t k = 0; k < kHop; ++k) energy += double{x[f * kHop + k]} * x[f * kHop + k];
      if (energy > 4.0 * previous && energy > 1e-2 && f - last >= 15) {
        pairs.insert(pairs.end(), {static_cast<float>(f) / 100.0f, 1.0f});
        last = f;
      }
      previous = energy;
    }
    outputs->clear();
    outputs->emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(pairs.size())}), 0,
                          pairs.data());
    return 0;
  }
};

TEST(BeatTrackingHandleTest, OfflineBeatsOfTheWholeSignalAgreeWithAubio) {
  std::vector<float> x = Drums();
  std::string why;
  const std::vector<double> aubio = AubioBeats(x, &why);
  if (aubio.empty() && !why.empty()) GTEST_SKIP() << why;

  // In the place of the beat model class, which the extractor asks for.
  kivo_test::ScopedModelCreator creator("BeatTrackingModelTf",
                                        kivo_test::CreatorOf<EnergyJumpBeats>());
  const kivo_test::DenseNetwork unused = kivo_test::MakeConstantNetwork(1, 1, 0.0f);
  const std::string model = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("BeatTrackingModelTf", "ferrolin", "beat_tracking_mobile_offline_model"),
      unused.description, unused.weights);
  KIVOCoreHandle handle = Create(kBeatTrackingOffline, model);
  ASSERT_EQ(Process(handle, x.data(), x.size()), 0);
  std::vector<double> ours;
  Read(handle, KIVOCorePropertyId_OverallFeatures, 503, &ours);
  std::vector<double> again;
  Read(handle, KIVOCorePropertyId_OverallFeatures, 503, &again);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);

  EXPECT_EQ(again, ours);
  EXPECT_NEAR(static_cast<double>(ours.size()), 40.0, 2.0);
  size_t near = 0;
  for (double t : ours) {
    double best = 1e9;
    for (double a : aubio) best = std::min(best, std::fabs(a - t));
    near += best <= 0.05;
  }
  EXPECT_GE(static_cast<double>(near), 0.8 * static_cast<double>(ours.size()));
}

TEST(BeatTrackingHandleTest, ModelsThatCannotRunAnswerThroughTheHandles) {
  const std::string garbage = "not a model container";
  std::vector<float> x(4410, 0.1f);
  for (int32_t identify : {kBeatTracking, kBeatTrackingOffline}) {
    SCOPED_TRACE(identify);
    testing::internal::CaptureStderr();  // the engine's refusal
    KIVOCoreHandle handle = Create(identify, garbage, 314);  // the engine's answer
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Process(handle, x.data(), x.size()), KIVOCoreStatus_InvalidArgument);
    std::vector<double> beats;
    Read(handle, KIVOCorePropertyId_OverallFeatures, identify == kBeatTracking ? kBeatType : 503,
         &beats);
    EXPECT_TRUE(beats.empty());
    EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
  }
}

}  // namespace
