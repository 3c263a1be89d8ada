#include "audio_effect/src/audio_algorithm/beat_tracking/beat_tracking_offline.h"

#include <cstdint>

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "kivocore/kivo_engine.h"

namespace ostrel {
namespace {

constexpr const char* kTaskType = "beat_tracking_mobile_offline_model";
constexpr int32_t kNetworkType = 4;
// Dimensions an output shape may report (the interface's limit).
constexpr int32_t kMaxDims = 8;

}  // namespace

struct BeatTrackingOffline::Impl {
  ~Impl() { Release(); }
  void Release() {
    if (executor != nullptr) KIVOExecutorFree(executor);
    if (engine != nullptr) KIVOEngineFree(engine);
    executor = nullptr;
    engine = nullptr;
  }

  KIVOExecutor executor = nullptr;
  KIVOEngine engine = nullptr;
  bool loaded = false;
  std::vector<float> results;
  FirstChannelReader reader;
};

BeatTrackingOffline::BeatTrackingOffline() : impl_(std::make_shared<Impl>()) {}

BeatTrackingOffline::~BeatTrackingOffline() = default;

int32_t BeatTrackingOffline::loadModel(const char* data, size_t size) {
  impl_->Release();
  impl_->loaded = false;
  int32_t status = KIVOEngineCreateFromBuffer(&impl_->engine, data, size, kTaskType, kNetworkType);
  if (status == 0) status = KIVOExecutorCreate(impl_->engine, &impl_->executor, kTaskType);
  if (status == 0) status = KIVOExecutorStart(impl_->executor);
  impl_->loaded = status == 0;
  return status;
}

int32_t BeatTrackingOffline::loadModel(const std::string& data, size_t size) {
  return loadModel(data.data(), size < data.size() ? size : data.size());
}

int32_t BeatTrackingOffline::process(std::vector<Bus>& buses) {
  if (!impl_->loaded) {
    log_printf(OSTREL_LOG_ERROR, "load model first");
    return -1;
  }
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) return -1;
  // An empty block is no signal to analyse; the results stay.
  if (samples.empty()) return 0;
  if (samples.size() > static_cast<size_t>(INT32_MAX)) return -1;
  KIVOExecutorSetInput(impl_->executor, samples.data(), static_cast<int32_t>(samples.size()), 0, 0);
  // A failing model leaves no output to read; the results are then empty.
  impl_->results.clear();
  if (KIVOExecutorForward(impl_->executor) != 0) return 0;
  int32_t dims[kMaxDims] = {};
  int32_t count = kMaxDims;
  if (KIVOGetOutputShape(impl_->executor, 0, dims, &count) != 0) return 0;
  int64_t total = 1;
  for (int32_t i = 0; i < count && i < kMaxDims; ++i) total *= dims[i] > 0 ? dims[i] : 0;
  if (total <= 0 || total > INT32_MAX) return 0;
  impl_->results.resize(static_cast<size_t>(total));
  if (KIVOGetOutput(impl_->executor, 0, impl_->results.data(), static_cast<int32_t>(total)) != 0) {
    impl_->results.clear();
  }
  return 0;
}

FeatureMap BeatTrackingOffline::getOverallFeatures() {
  FeatureMap features;
  std::vector<Feature>& beats = features[kBeatFeature];
  const std::vector<float>& r = impl_->results;
  for (size_t i = 0; i + 1 < r.size(); i += 2) {
    Feature beat;
    beat.time = r[i];
    beat.values = {r[i + 1]};
    beats.push_back(std::move(beat));
  }
  return features;
}

std::vector<FeatureDescriptor> BeatTrackingOffline::getFeatureDescriptors() {
  FeatureDescriptor d;
  d.type = kBeatFeature;
  d.sampleRate = 44100;
  d.name = "beat_offline";
  return {d};
}

}  // namespace ostrel
