#include "audio_effect/src/audio_algorithm/beat_tracking/beat_tracking_offline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/finite_samples.h"

namespace ostrel {
namespace {

constexpr char kTaskType[] = "beat_tracking_mobile_offline_model";
// The engine's model class that answers a whole signal's (time, kind) pairs.
constexpr char kModelClass[] = "BeatTrackingModelTf";
// The load's answer for a container of another model class.
constexpr int32_t kWrongModel = -3;
constexpr int32_t kNetworkType = 4;
constexpr int kMaxDims = 8;

}  // namespace

class BeatTrackingOffline::Impl {
 public:
  explicit Impl(const EngineCalls& calls) : engineCalls(calls) {}
  ~Impl() { releaseHandles(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void releaseHandles() {
    if (executor != nullptr) engineCalls.executorFree(executor);
    if (engine != nullptr) engineCalls.engineFree(engine);
    executor = nullptr;
    engine = nullptr;
    loaded = false;
  }

  int32_t load(const char* data, size_t size) {
    // A second model replaces the first: its handles would otherwise leak.
    releaseHandles();
    refusalSaid = false;
    int32_t status = engineCalls.createFromBuffer(&engine, data, size, kTaskType, kNetworkType);
    if (status == 0) status = engineCalls.executorCreate(engine, &executor, kTaskType);
    if (status == 0) status = engineCalls.executorStart(executor);
    if (status == 0 && !isBeatModel()) status = kWrongModel;
    loaded = status == 0;
    return status;
  }

  // The engine keeps any container under the task type it is asked for, so
  // the model class is checked here: a container of another model (a
  // stream's, say) would start and then fail every block.
  bool isBeatModel() {
    QueryObject query{};
    const bool named = engineCalls.executorQuery(executor, "model_key", KIVO_QUERY_STRING,
                                                 &query) == 0 &&
                       query.string_value != nullptr &&
                       std::strcmp(query.string_value, kModelClass) == 0;
    if (!named) {
      log_printf(OSTREL_LOG_ERROR, "[BeatTrackingOffline] the container's model is %s, not %s",
                 query.string_value != nullptr ? query.string_value : "unnamed", kModelClass);
    }
    engineCalls.releaseQuery(&query);
    return named;
  }

  // Every call is checked: a failed run leaves no pairs, rather than the
  // previous run's or whatever a half-written output holds.
  int32_t run(kivocore::span<const float> samples) {
    results.clear();
    if (samples.size() > static_cast<size_t>(INT32_MAX)) return -2;
    input.resize(samples.size());
    kivocore::copyFiniteSamples(samples, kivocore::span<float>(input.data(), input.size()));
    int32_t status =
        engineCalls.setInput(executor, input.data(), static_cast<int32_t>(input.size()), 0, 0);
    if (status != 0) return status;
    status = engineCalls.forward(executor);
    if (status != 0) return status;
    int32_t dims[kMaxDims] = {};
    int32_t count = 0;
    status = engineCalls.getOutputShape(executor, 0, dims, &count);
    if (status != 0) return status;
    if (count < 0 || count > kMaxDims) return -2;
    int64_t total = 1;
    for (int32_t i = 0; i < count; ++i) {
      if (dims[i] < 0) return -2;
      total *= dims[i];
      if (total > INT32_MAX) return -2;
    }
    results.assign(static_cast<size_t>(total), 0.0f);
    status = engineCalls.getOutput(executor, 0, results.data(), static_cast<int32_t>(total));
    if (status != 0) {
      results.clear();
      return status;
    }
    return 0;
  }

  const EngineCalls& engineCalls;
  KIVOExecutor executor = nullptr;
  KIVOEngine engine = nullptr;
  std::vector<float> results;
  bool loaded = false;
  bool refusalSaid = false;  // a block without a model was refused, with its line
  FirstChannelReader reader;
  std::vector<float> input;
};

BeatTrackingOffline::BeatTrackingOffline(const EngineCalls& engine)
    : impl_(std::make_shared<Impl>(engine)) {}

BeatTrackingOffline::~BeatTrackingOffline() = default;

int32_t BeatTrackingOffline::process(std::vector<Bus>& buses) {
  if (!impl_->loaded) {
    // Said once until a model is loaded: the blocks between are refused
    // the same way.
    if (!impl_->refusalSaid) log_printf(OSTREL_LOG_ERROR, "load model first");
    impl_->refusalSaid = true;
    return -1;
  }
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) {
    impl_->results.clear();
    return -1;
  }
  return impl_->run(samples);
}

FeatureMap BeatTrackingOffline::getOverallFeatures() {
  FeatureMap features;
  const std::vector<float>& r = impl_->results;
  if (r.size() < 2) return features;
  std::vector<Feature>& list = features[kBeatFeature];
  list.reserve(r.size() / 2);
  for (size_t i = 0; i + 1 < r.size(); i += 2) {
    Feature beat;
    beat.time = r[i];
    beat.values.assign(1, r[i + 1]);
    list.push_back(std::move(beat));
  }
  return features;
}

std::vector<FeatureDescriptor> BeatTrackingOffline::getFeatureDescriptors() {
  return {FeatureDescriptor{kBeatFeature, kModelRate, "", "beat_offline"}};
}

int32_t BeatTrackingOffline::loadModel(const char* data, size_t size) {
  return impl_->load(data, size);
}

int32_t BeatTrackingOffline::loadModel(const std::string& data, size_t size) {
  return loadModel(data.data(), std::min(size, data.size()));
}

}  // namespace ostrel
