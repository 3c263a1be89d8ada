#include "audio_effect/src/audio_algorithm/nnvad/nnvad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/stream_resampler.h"
#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/audio_algorithm/analysis_common/kept_feature_list.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/finite_samples.h"

namespace ostrel {
namespace {

constexpr char kTaskType[] = "vad_model_stream_mobile";
constexpr int32_t kNetworkType = 4;
constexpr float kFrameSeconds = 0.01f;
// The resampler's own scratch holds 1024 output frames: blocks are cut so
// that one push never outgrows it.
constexpr int kResampledRoom = 1024;
constexpr int kPlainChunk = 1024;
// Decisions taken from the executor wait here for the feature reads; an
// hour of 10 ms frames fits without allocating.
constexpr size_t kPendingReserve = 360000;
constexpr size_t kFeaturePool = 512;
constexpr int kMaxDims = 8;
// The engine's answer for a missing executor.
constexpr int32_t kNoExecutor = 110;

enum Param {
  kSilenceRobustLength,
  kOverhead1,
  kOverhead2,
  kMaxSpeechFrames,
  kMovingAverageWidth,
  kMaxSilenceLength,
  kParamCount
};
constexpr const char* kParamNames[kParamCount] = {
    "silence_robust_length",        "overhead1", "overhead2", "kMaxSpeechFrames",
    "moving_average_width_overall", "max_silence_length_overall"};
constexpr int32_t kParamDefaults[kParamCount] = {1, 6, 9, 6, 8, 3};

int paramIndex(const std::string& name) {
  for (int i = 0; i < kParamCount; ++i) {
    if (name == kParamNames[i]) return i;
  }
  return -1;
}

// Input frames per push such that ceil(frames * ratio) + 1 fits the
// resampler's scratch.
int chunkFor(float ratio) {
  const double frames = std::floor((kResampledRoom - 2) / static_cast<double>(ratio));
  return static_cast<int>(std::clamp(frames, 1.0, 4096.0));
}

}  // namespace

class NNVAD::Impl {
 public:
  Impl(int64_t rate, const EngineCalls& calls)
      : sampleRate(rate),
        resample(rate != kModelRate),
        ratio(static_cast<float>(static_cast<double>(kModelRate) / static_cast<double>(rate))),
        engineCalls(calls),
        chunkFrames(resample ? chunkFor(ratio) : kPlainChunk),
        features(kFeaturePool) {
    if (resample) resampler = std::make_unique<StreamResampler>(1, 1, 0, 0);
    std::copy(std::begin(kParamDefaults), std::end(kParamDefaults), params);
    chunk.assign(static_cast<size_t>(chunkFrames), 0.0f);
    resampled.assign(kResampledRoom, 0.0f);
    pending.reserve(kPendingReserve);
  }
  ~Impl() { releaseHandles(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void releaseHandles() {
    if (executor != nullptr) engineCalls.executorFree(executor);
    if (engine != nullptr) engineCalls.engineFree(engine);
    executor = nullptr;
    engine = nullptr;
    output.clear();
    ready = false;
  }

  int32_t load(const char* data, size_t size) {
    // A second model replaces the first: its handles would otherwise leak.
    releaseHandles();
    refusalSaid = false;
    int32_t status = engineCalls.createFromBuffer(&engine, data, size, kTaskType, kNetworkType);
    if (status != 0) return fail("KIVOEngineCreateFromBuffer failed, ret: ", status);
    status = engineCalls.executorCreate(engine, &executor, kTaskType);
    if (status != 0) return fail("KIVOExecutorCreate failed, ret: ", status);
    status = engineCalls.executorStart(executor);
    if (status != 0) return fail("KIVOExecutorStart failed, ret: ", status);
    int32_t dims[kMaxDims] = {};
    int32_t count = 0;
    status = engineCalls.getOutputShape(executor, 0, dims, &count);
    if (status != 0) return fail("KIVOGetOutputShape failed, ret: ", status);
    int64_t size_of_row = 1;
    for (int32_t i = 0; i < std::min(std::max(count, 0), kMaxDims); ++i) size_of_row *= dims[i];
    if (count < 0 || count > kMaxDims || size_of_row != 1) {
      log_printf(OSTREL_LOG_ERROR, "%s %s\n", name,
                 "Output lenght is not 1, unexpected for feature 1/0 !");
      return -2;
    }
    outputSize = 1;
    output.assign(static_cast<size_t>(outputSize), 0.0f);
    ready = true;
    return 0;
  }

  int32_t fail(const char* what, int32_t status) {
    log_printf(OSTREL_LOG_ERROR, "%s %s %d\n", name, what, static_cast<int>(status));
    return status;
  }

  // A block refused for the same reason as the one before says nothing:
  // the line goes out again only after a block went through or a new load.
  int32_t refuse(const char* what, int32_t status) {
    if (refusalSaid) return status;
    refusalSaid = true;
    return fail(what, status);
  }

  int32_t process(kivocore::span<const float> samples) {
    // Without a model that loaded the block is refused as the engine
    // refuses a missing executor, before the engine is asked: nothing is
    // allocated and the line is said once.
    if (!ready) return refuse("KIVOExecutorSetInput failed, res: ", kNoExecutor);
    for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(chunkFrames)) {
      const size_t n = std::min(static_cast<size_t>(chunkFrames), samples.size() - at);
      kivocore::copyFiniteSamples(samples.subspan(at, n), kivocore::span<float>(chunk.data(), n));
      const float* feed = chunk.data();
      int frames = static_cast<int>(n);
      if (resample) {
        resampler->pushInterleaved(chunk.data(), frames, ratio, false);
        frames = std::min(resampler->getAvailableFrames(), kResampledRoom);
        resampler->popInterleaved(resampled.data(), frames);
        feed = resampled.data();
        // Too few input samples for an output sample yet: nothing to feed.
        if (frames == 0) continue;
      }
      const int32_t status = engineCalls.setInput(executor, feed, frames, 0, 0);
      if (status != 0) return refuse("KIVOExecutorSetInput failed, res: ", status);
      // The model runs as the audio arrives, so the executor's rings never
      // fill however long the host waits between feature reads.
      drain([this](bool speech) { pending.push_back(speech ? 1 : 0); });
    }
    refusalSaid = false;
    return 0;
  }

  // Runs the executor until it has neither a step nor a row to give,
  // handing each row's raw decision to `take`.
  template <typename Take>
  void drain(Take take) {
    if (output.empty()) {
      // No output row was agreed on: steps run, rows are not read.
      while (engineCalls.forward(executor) == 0) {
      }
      return;
    }
    for (;;) {
      const int32_t f = engineCalls.forward(executor);
      const int32_t o = engineCalls.getOutput(executor, 0, output.data(), outputSize);
      if (o == 0) take(output[0] > threshold);
      if (f != 0 && o != 0) break;
    }
  }

  // One raw decision through the hangover smoother.
  int32_t smooth(bool speech) {
    if (speech) {
      ++speechRun;
      if (speechRun > params[kMaxSpeechFrames]) {
        speechRun = params[kMaxSpeechFrames];
        hangover = params[kOverhead2];
        return 1;
      }
      if (speechRun <= params[kSilenceRobustLength] && hangover <= 0) return 0;
      hangover = params[kOverhead1];
      return 1;
    }
    speechRun = 0;
    if (hangover > 0) {
      --hangover;
      return 1;
    }
    return 0;
  }

  void frameFeatures(std::vector<Feature>& list) {
    features.clear(list);
    const auto report = [&](bool speech) {
      lastDecision = smooth(speech);
      features.append(list, static_cast<float>(frameCount * static_cast<double>(kFrameSeconds)),
                      kFrameSeconds, static_cast<float>(lastDecision));
      ++frameCount;
    };
    for (const uint8_t speech : pending) report(speech != 0);
    pending.clear();
    drain(report);
    if (list.empty()) {
      features.append(list, static_cast<float>(frameCount * static_cast<double>(kFrameSeconds)),
                      -1.0f, static_cast<float>(lastDecision));
    }
  }

  std::vector<Feature> overallFeatures() {
    std::vector<uint8_t> d;
    d.swap(pending);
    pending.reserve(kPendingReserve);
    drain([&d](bool speech) { d.push_back(speech ? 1 : 0); });
    majorityFilter(d, std::max(params[kMovingAverageWidth], 1));
    fillGaps(d, std::max(params[kMaxSilenceLength], 0));
    std::vector<Feature> list(d.size());
    for (size_t i = 0; i < d.size(); ++i) {
      list[i].time = static_cast<float>(static_cast<double>(i) * kFrameSeconds);
      list[i].duration = kFrameSeconds;
      list[i].values.assign(1, static_cast<float>(d[i]));
    }
    return list;
  }

  // d[i] = 1 where at least half of the W decisions of the window starting
  // (W - 1) / 2 before i are 1; the stream is taken as 0 outside.
  static void majorityFilter(std::vector<uint8_t>& d, int32_t width) {
    const int64_t n = static_cast<int64_t>(d.size());
    std::vector<int64_t> prefix(d.size() + 1, 0);
    for (int64_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + d[static_cast<size_t>(i)];
    const int64_t front = (static_cast<int64_t>(width) - 1) / 2;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t first = std::clamp<int64_t>(i - front, 0, n);
      const int64_t end = std::clamp<int64_t>(i - front + width, 0, n);
      const int64_t sum = prefix[end] - prefix[first];
      d[static_cast<size_t>(i)] = 2 * sum >= width ? 1 : 0;
    }
  }

  // Speech spreads L frames to each side: the forward scan fills before
  // every 1 it meets, the backward scan after, in turn, each seeing what the
  // other set. Values only ever become 1, so a range already filled by the
  // same scan is not walked again.
  static void fillGaps(std::vector<uint8_t>& d, int32_t span) {
    const int64_t n = static_cast<int64_t>(d.size());
    const int64_t l = span;
    int64_t forwardDone = 0;   // the forward fills cover [.., forwardDone)
    int64_t backwardDone = n;  // the backward fills cover [backwardDone, ..)
    for (int64_t t = 0; t < n - l; ++t) {
      if (d[static_cast<size_t>(l + t)] > 0) {
        for (int64_t k = std::max(t, forwardDone); k < l + t; ++k) d[static_cast<size_t>(k)] = 1;
        forwardDone = std::max(forwardDone, l + t);
      }
      const int64_t at = n - 1 - l - t;
      if (d[static_cast<size_t>(at)] > 0) {
        for (int64_t k = std::min(n - 1 - t, backwardDone - 1); k >= n - l - t; --k) {
          d[static_cast<size_t>(k)] = 1;
        }
        backwardDone = std::min(backwardDone, n - l - t);
      }
    }
  }

  const char* const name = "NNVAD";
  const float threshold = 0.5f;
  int64_t sampleRate;
  const bool resample;
  const float ratio;
  const EngineCalls& engineCalls;
  const int chunkFrames;
  std::unique_ptr<StreamResampler> resampler;
  int32_t frameCount = 0;
  int32_t lastDecision = 0;
  int32_t hangover = 0;
  int32_t speechRun = 0;
  KIVOExecutor executor = nullptr;
  KIVOEngine engine = nullptr;
  bool ready = false;        // the last load succeeded
  bool refusalSaid = false;  // the last block was refused, with its line
  std::vector<float> output;  // one row; empty until a model's row was agreed on
  int32_t outputSize = 1;
  int32_t params[kParamCount] = {};

  FirstChannelReader reader;
  std::vector<float> chunk;
  std::vector<float> resampled;
  std::vector<uint8_t> pending;  // raw decisions not yet reported
  KeptFeatureList features;
};

NNVAD::NNVAD(int64_t sampleRate, const EngineCalls& engine)
    : impl_(std::make_shared<Impl>(sampleRate, engine)) {}

NNVAD::~NNVAD() = default;

int32_t NNVAD::process(std::vector<Bus>& buses) {
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) return -1;
  return impl_->process(samples);
}

void NNVAD::setParameter(const std::string& name, float value) {
  const int index = paramIndex(name);
  // (int) of a NaN or of a value outside int32 is undefined: such values
  // are refused, as an unknown name is.
  if (index < 0 || !(std::fabs(value) < 2147483520.0f)) return;
  impl_->params[index] = static_cast<int32_t>(value);
}

std::string NNVAD::getParameter(const std::string& name) { return getParameters().at(name); }

std::unordered_map<std::string, std::string> NNVAD::getParameters() {
  std::unordered_map<std::string, std::string> values;
  for (int i = 0; i < kParamCount; ++i) values[kParamNames[i]] = std::to_string(impl_->params[i]);
  return values;
}

int64_t NNVAD::getFrameSize() { return impl_->sampleRate / 100; }

void NNVAD::setSampleRate(int64_t sampleRate) { impl_->sampleRate = sampleRate; }

int64_t NNVAD::getSampleRate() { return impl_->sampleRate; }

FeatureMap NNVAD::getFrameFeatures() {
  FeatureMap features;
  readFrameFeatures(features);
  return features;
}

void NNVAD::readFrameFeatures(FeatureMap& features) { impl_->frameFeatures(features[kFrameFeature]); }

FeatureMap NNVAD::getOverallFeatures() {
  FeatureMap features;
  features[kOverallFeature] = impl_->overallFeatures();
  return features;
}

std::vector<FeatureDescriptor> NNVAD::getFeatureDescriptors() {
  return {FeatureDescriptor{kFrameFeature, impl_->sampleRate, "", "nnvad"},
          FeatureDescriptor{kOverallFeature, impl_->sampleRate, "", "nnvad_overall"}};
}

int32_t NNVAD::loadModel(const char* data, size_t size) {
  const int32_t status = impl_->load(data, size);
  if (status != 0) log_printf(OSTREL_LOG_ERROR, "%s %s\n", "[NNVAD::loadModel]", " failed");
  return status;
}

int32_t NNVAD::loadModel(const std::string& data, size_t size) {
  return loadModel(data.data(), std::min(size, data.size()));
}

bool NNVAD::resamples() const { return impl_->resample; }

bool NNVAD::hasResampler() const { return impl_->resampler != nullptr; }

}  // namespace ostrel
