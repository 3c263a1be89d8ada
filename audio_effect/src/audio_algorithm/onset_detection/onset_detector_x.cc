/*
 * Turns the core's onsets into extractor features along two paths. Each successful process call
 * appends its onsets to allOnsets, the source of the overall summary, and offers them to the
 * queue, from which the frame features are filled. Of the state that process writes, the frame
 * readers touch the queue alone. A change of rate or parameter rebuilds the core but keeps both
 * stores; reset clears them as well.
 */
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detector_x.h"

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/audio_algorithm/analysis_common/timed_value_queue.h"
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection_core.h"
#include "audio_effect/src/audio_algorithm/onset_detection/onset_sparse_summary.h"

namespace ostrel {

namespace {

constexpr int32_t kType = 1;
constexpr int64_t kOnsetFeature = 15;
constexpr int64_t kSparseFeature = 16;
constexpr float kDefaultThreshold = 50.0f;

}  // namespace

class OnsetDetectorX::Impl {
 public:
  explicit Impl(int64_t rate) : sampleRate(rate) {
    rebuildCore();
    results.reserve(TimedValueQueue::kSlots);
    // The summary keeps every onset of the stream; this many (minutes of
    // dense onsets) fit before it grows.
    allOnsets.reserve(4096);
  }
  ~Impl() { onset_detection_destroy(&core); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Empties the slot before filling it, as creation refuses an occupied one. A rate that is
  // refused leaves core null, and process then answers a negative status until a rebuild succeeds.
  void rebuildCore() {
    onset_detection_destroy(&core);
    onset_detection_create(&core, static_cast<int32_t>(sampleRate), threshold);
  }

  int64_t sampleRate;
  OnsetDetectionCore* core = nullptr;
  std::vector<TimedValue> results;
  std::vector<TimedValue> allOnsets;  // since construction or the last reset
  FirstChannelReader reader;
  TimedValueQueue queue;  // its ring indices need the object 128-byte aligned
  // Initialised before the constructor's body runs, so the first rebuildCore already reads it.
  float threshold = kDefaultThreshold;
  float interval = 0.0f;
};

OnsetDetectorX::OnsetDetectorX(int64_t sampleRate) : impl_(new Impl(sampleRate)) {}

OnsetDetectorX::~OnsetDetectorX() = default;

int32_t OnsetDetectorX::process(std::vector<Bus>& buses) {
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) return -1;
  const int16_t status = onset_detection_process(&impl_->core, samples, &impl_->results);
  if (status < 0) return status;
  // The core clears results at the start of a call, so what is appended here is this block's
  // onsets and none twice.
  impl_->allOnsets.insert(impl_->allOnsets.end(), impl_->results.begin(), impl_->results.end());
  impl_->queue.offer(impl_->results);
  return buses[0].audio_buffer->getNumSamples();
}

void OnsetDetectorX::reset() {
  impl_->rebuildCore();
  impl_->queue.clear();
  impl_->results.clear();
  impl_->allOnsets.clear();
}

void OnsetDetectorX::setParameter(const std::string& name, float value) {
  if (name == "threshold") impl_->threshold = value;
  if (name == "interval") impl_->interval = value;
  impl_->rebuildCore();
}

std::unordered_map<std::string, std::string> OnsetDetectorX::getParameters() {
  // std::to_string writes six decimals: a threshold of 50 reads "50.000000".
  return {{"threshold", std::to_string(static_cast<double>(impl_->threshold))},
          {"interval", std::to_string(static_cast<double>(impl_->interval))}};
}

void OnsetDetectorX::setSampleRate(int64_t sampleRate) {
  impl_->sampleRate = sampleRate;
  impl_->rebuildCore();
}

int64_t OnsetDetectorX::getSampleRate() { return impl_->sampleRate; }

FeatureMap OnsetDetectorX::getFrameFeatures() {
  FeatureMap features;
  // Indexing the map would create the entry, so an empty queue returns before it and the caller
  // gets a map without the onset key.
  if (impl_->queue.size() == 0) return features;
  impl_->queue.drainInto(features[kOnsetFeature]);
  return features;
}

void OnsetDetectorX::readFrameFeatures(FeatureMap& features) {
  // Here the onset key exists afterwards even when no onset waits.
  impl_->queue.refill(features[kOnsetFeature]);
}

FeatureMap OnsetDetectorX::getOverallFeatures() {
  // A negative or not-a-number interval counts as none, like 0.
  if (impl_->allOnsets.empty() || !(impl_->interval > 0.0f)) return {};
  // With interval 0.5 the tolerance is 0.0625 s: onsets at 0.48, 0.97 and 1.1 s give features at
  // 480 and 970 ms, as 1.1 lies outside 0.9375 to 1.0625.
  return {{kSparseFeature, sparseOnsetSummary(impl_->allOnsets, impl_->interval)}};
}

std::vector<FeatureDescriptor> OnsetDetectorX::getFeatureDescriptors() {
  return {FeatureDescriptor{kOnsetFeature, impl_->sampleRate, "", "onset"},
          FeatureDescriptor{kSparseFeature, impl_->sampleRate, "", "onset_detection_sparse"}};
}

int32_t OnsetDetectorX::getType() { return kType; }

}  // namespace ostrel
