#include "audio_effect/src/audio_algorithm/beat_tracking/beat_tracking.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/audio_algorithm/analysis_common/kept_feature_list.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/finite_samples.h"

namespace ostrel {
namespace {

constexpr char kTaskType[] = "beat_tracking_stream_mobile_model";
constexpr int32_t kNetworkType = 4;
constexpr size_t kChunk = 1024;
constexpr int kMaxDims = 8;
// Beats taken from the executor wait here for the feature reads: at 200
// beats a minute, twenty minutes of them fit without allocating.
constexpr size_t kPendingReserve = 4096;
constexpr size_t kFeaturePool = 256;

struct Beat {
  float time;
  float kind;
};

}  // namespace

class BeatTracking::Impl {
 public:
  Impl(int32_t channels, const EngineCalls& calls)
      : channels(channels), engineCalls(calls), features(kFeaturePool) {
    chunk.assign(kChunk, 0.0f);
    pending.reserve(kPendingReserve);
  }
  virtual ~Impl() { releaseHandles(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void releaseHandles() {
    if (executor != nullptr) engineCalls.executorFree(executor);
    if (engine != nullptr) engineCalls.engineFree(engine);
    executor = nullptr;
    engine = nullptr;
  }

  int32_t fail(const char* what, int32_t status) {
    log_printf(OSTREL_LOG_ERROR, "%s %s %d\n", name, what, static_cast<int>(status));
    return status;
  }

  int32_t load(const char* data, size_t size) {
    int32_t status = engineCalls.createFromBuffer(&engine, data, size, kTaskType, kNetworkType);
    if (status != 0) {
      fail("KIVOEngineCreateFromBuffer failed, ret: ", status);
      releaseHandles();
      return status;
    }
    status = engineCalls.executorCreate(engine, &executor, kTaskType);
    if (status != 0) {
      fail("KIVOExecutorCreate failed, ret: ", status);
      releaseHandles();
      return status;
    }
    status = engineCalls.executorStart(executor);
    if (status != 0) return fail("KIVOExecutorStart failed, ret: ", status);
    status = engineCalls.getOutputShape(executor, 0, shapeData, &shapeDim);
    if (status != 0) return fail("KIVOGetOutputShape failed, ret: ", status);
    int64_t size_of_row = 1;
    for (int32_t i = 0; i < std::min(std::max(shapeDim, 0), kMaxDims); ++i) {
      size_of_row *= shapeData[i];
    }
    if (shapeDim < 0 || shapeDim > kMaxDims || size_of_row != 2) {
      log_printf(OSTREL_LOG_ERROR, "%s %s\n", name,
                 "Output lenght is not 2, unexpected for feature interface pair(time, beat-kind) !");
      return -2;
    }
    outputSize = 2;
    output.assign(2, 0.0f);
    ready = true;
    return 0;
  }

  // A block refused for the same reason as the one before says nothing:
  // the line goes out again only after a block went through (a new load
  // makes a new Impl).
  int32_t refuse(const char* what, int32_t status) {
    if (refusalSaid) return status;
    refusalSaid = true;
    return fail(what, status);
  }

  int32_t process(const std::vector<Bus>& buses) {
    // A model that failed to load, or a stream that has ended, refuses the
    // block before the engine is asked: nothing is allocated.
    if (!ready) {
      if (!refusalSaid) {
        log_printf(OSTREL_LOG_ERROR, "%s process error, do you forget load the model?", name);
      }
      refusalSaid = true;
      return -1;
    }
    if (ended) return refuse("process error, the stream has ended, ret: ", -1);
    const int32_t busChannels = buses.empty() ? 0 : buses[0].getNumChannels();
    if (std::min(channels, busChannels) <= 0) return 0;
    kivocore::span<const float> samples;
    if (!reader.read(buses, &samples)) return 0;
    for (size_t at = 0; at < samples.size(); at += kChunk) {
      const size_t n = std::min(kChunk, samples.size() - at);
      kivocore::copyFiniteSamples(samples.subspan(at, n), kivocore::span<float>(chunk.data(), n));
      const int32_t status =
          engineCalls.setInput(executor, chunk.data(), static_cast<int32_t>(n), 0, 0);
      if (status != 0) return refuse("KIVOExecutorSetInput failed, res: ", status);
      // The model runs as the audio arrives, so the executor's rings never
      // fill however long the host waits between feature reads.
      drain([this](float time, float kind) { pending.push_back({time, kind}); });
    }
    refusalSaid = false;
    return 0;
  }

  // Runs the executor until it has neither a step nor a row to give; rows
  // of kind 0 are no beats (a NaN kind is not 0).
  template <typename Take>
  void drain(Take take) {
    if (output.empty()) {
      while (engineCalls.forward(executor) == 0) {
      }
      return;
    }
    for (;;) {
      const int32_t f = engineCalls.forward(executor);
      const int32_t o = engineCalls.getOutput(executor, 0, output.data(), outputSize);
      if (o == 0 && output[1] != 0.0f) take(output[0], output[1]);
      if (f != 0 && o != 0) break;
    }
  }

  void frameFeatures(std::vector<Feature>& list) {
    features.clear(list);
    const auto report = [&](float time, float kind) { features.append(list, time, 0.0f, kind); };
    for (const Beat& beat : pending) report(beat.time, beat.kind);
    pending.clear();
    drain(report);
  }

  void endInput() {
    ended = true;
    const int32_t status = engineCalls.setInputEnd(executor);
    if (status != 0) fail("KIVOExecutorSetInputEnd failed, ret: ", status);
  }

  const int32_t channels;
  const EngineCalls& engineCalls;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  int32_t shapeData[kMaxDims] = {};
  int32_t shapeDim = 0;
  std::vector<float> output;  // one row; empty until a model's row was agreed on
  int32_t outputSize = 0;
  bool ready = false;        // the load succeeded
  bool ended = false;        // the overall features ended the stream
  bool refusalSaid = false;  // the last block was refused, with its line
  const char* const name = "[BeatTrackingX]";

  FirstChannelReader reader;
  std::vector<float> chunk;
  std::vector<Beat> pending;  // beats not yet reported
  KeptFeatureList features;
};

BeatTracking::BeatTracking(int64_t sampleRate, int64_t channels, int64_t, const EngineCalls& engine)
    : engine_(engine),
      sampleRate_(static_cast<int32_t>(std::clamp<int64_t>(sampleRate, 0, INT32_MAX))),
      channels_(static_cast<int32_t>(std::clamp<int64_t>(channels, 0, INT32_MAX))) {}

BeatTracking::~BeatTracking() = default;

int32_t BeatTracking::process(std::vector<Bus>& buses) {
  if (impl_ == nullptr) {
    // Said once: every block until a model is loaded is refused the same way.
    if (!refusalSaid_) {
      log_printf(OSTREL_LOG_ERROR, "BeatTracking::process error, do you forget load the model?");
    }
    refusalSaid_ = true;
    return -1;
  }
  return impl_->process(buses);
}

FeatureMap BeatTracking::getFrameFeatures() {
  FeatureMap features;
  if (impl_ == nullptr) {
    log_printf(OSTREL_LOG_ERROR,
               "BeatTracking::getFrameFeatures error, do you forget load the model?");
    return features;
  }
  std::vector<Feature>& list = features[kBeatFeature];
  impl_->frameFeatures(list);
  if (list.empty()) features.clear();
  return features;
}

void BeatTracking::readFrameFeatures(FeatureMap& features) {
  if (impl_ == nullptr) {
    log_printf(OSTREL_LOG_ERROR,
               "BeatTracking::getFrameFeatures error, do you forget load the model?");
    const auto kept = features.find(kBeatFeature);
    if (kept != features.end()) kept->second.clear();
    return;
  }
  impl_->frameFeatures(features[kBeatFeature]);
}

FeatureMap BeatTracking::getOverallFeatures() {
  FeatureMap features;
  if (impl_ == nullptr) {
    log_printf(OSTREL_LOG_ERROR,
               "BeatTracking::getOverallFeatures error, do you forget load the model?");
    return features;
  }
  impl_->endInput();
  std::vector<Feature>& list = features[kBeatFeature];
  impl_->frameFeatures(list);
  if (list.empty()) features.clear();
  return features;
}

std::vector<FeatureDescriptor> BeatTracking::getFeatureDescriptors() {
  return {FeatureDescriptor{kBeatFeature, sampleRate_, "time,kind", "beat"}};
}

int32_t BeatTracking::loadModel(const char* data, size_t size) {
  // The old model's handles go with its Impl before the new one loads.
  impl_.reset();
  refusalSaid_ = false;
  impl_ = std::make_shared<Impl>(channels_, engine_);
  const int32_t status = impl_->load(data, size);
  if (status != 0) log_printf(OSTREL_LOG_ERROR, "%s %s\n", "[BeatTrackingX::loadModel]", " failed");
  return status;
}

int32_t BeatTracking::loadModel(const std::string& data, size_t size) {
  return loadModel(data.data(), std::min(size, data.size()));
}

}  // namespace ostrel
