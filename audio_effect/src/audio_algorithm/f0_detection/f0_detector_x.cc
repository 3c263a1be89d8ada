/*
 * Passes pitch pairs from an F0DetectionCore to a reader through a queue. process fills results
 * from the core and offers them to the queue, which getFrameFeatures and readFrameFeatures empty.
 * The reading side touches the queue alone, while the core, results and reader belong to the
 * processing side; that split is what lets the two run on separate threads.
 */
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detector_x.h"

#include <limits>

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/audio_algorithm/analysis_common/timed_value_queue.h"
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detection_core.h"

namespace ostrel {

namespace {

constexpr int32_t kType = 0;
// Keys the feature maps and names the feature in the descriptor, so both must use the same value.
constexpr int64_t kF0Feature = 2;
constexpr float kDefaultF0Min = 45.0f;
constexpr float kDefaultF0Max = 650.0f;

// Rates beyond 32 bits are no rate the tracker takes.
int32_t narrowRate(int64_t sampleRate) {
  // A plain cast could wrap into a valid rate: 4294983296 would become 16000. 0 is refused by the
  // tracker instead.
  if (sampleRate < 0 || sampleRate > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(sampleRate);
}

}  // namespace

class F0DetectorX::Impl {
 public:
  explicit Impl(int64_t rate) : sampleRate(rate) {
    f0_detection_create(&core, narrowRate(rate), f0Min, f0Max);
    // As many as the queue can pass on; only a block of over 5 s makes more.
    results.reserve(TimedValueQueue::kSlots);
  }
  ~Impl() { f0_detection_destroy(&core); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The new core replaces the old one only when it could be built.
  bool rebuildCore(int64_t rate) {
    F0DetectionCore* fresh = nullptr;
    // Building into a separate slot leaves the old core and rate untouched on failure. If the
    // first rate was refused, core is null here and the destroy below does nothing.
    if (f0_detection_create(&fresh, narrowRate(rate), f0Min, f0Max) != 0) return false;
    f0_detection_destroy(&core);
    core = fresh;
    sampleRate = rate;
    return true;
  }

  int64_t sampleRate;
  F0DetectionCore* core = nullptr;
  std::vector<TimedValue> results;
  FirstChannelReader reader;
  TimedValueQueue queue;  // its ring indices need the object 128-byte aligned
  float f0Min = kDefaultF0Min;
  float f0Max = kDefaultF0Max;
};

F0DetectorX::F0DetectorX(int64_t sampleRate) : impl_(new Impl(sampleRate)) {}

F0DetectorX::~F0DetectorX() = default;

bool F0DetectorX::hasCore() const { return impl_->core != nullptr; }

int32_t F0DetectorX::process(std::vector<Bus>& buses) {
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) return -1;
  const int16_t status = f0_detection_process(&impl_->core, samples, &impl_->results);
  if (status < 0) return status;
  impl_->queue.offer(impl_->results);
  return buses[0].audio_buffer->getNumSamples();
}

void F0DetectorX::reset() {
  impl_->rebuildCore(impl_->sampleRate);
  // Times restart at 0 with the new core, so pairs from the old one must not stay waiting.
  impl_->queue.clear();
  impl_->results.clear();
}

void F0DetectorX::setParameter(const std::string& name, float value) {
  if (name == "f0_min") impl_->f0Min = value;
  if (name == "f0_max") impl_->f0Max = value;
  impl_->rebuildCore(impl_->sampleRate);
}

std::unordered_map<std::string, std::string> F0DetectorX::getParameters() {
  // std::to_string writes six decimals, so 45 reads "45.000000".
  return {{"f0_min", std::to_string(static_cast<double>(impl_->f0Min))},
          {"f0_max", std::to_string(static_cast<double>(impl_->f0Max))}};
}

void F0DetectorX::setSampleRate(int64_t sampleRate) { impl_->rebuildCore(sampleRate); }

int64_t F0DetectorX::getSampleRate() { return impl_->sampleRate; }

FeatureMap F0DetectorX::getFrameFeatures() {
  FeatureMap features;
  // Checked first because indexing the map would create an empty entry; with nothing waiting the
  // map itself stays empty.
  if (impl_->queue.size() == 0) return features;
  impl_->queue.drainInto(features[kF0Feature]);
  return features;
}

void F0DetectorX::readFrameFeatures(FeatureMap& features) {
  // Here the entry is created even when nothing waits, and a caller that passes the same map again
  // reuses its storage.
  impl_->queue.refill(features[kF0Feature]);
}

FeatureMap F0DetectorX::getOverallFeatures() { return {}; }

std::vector<FeatureDescriptor> F0DetectorX::getFeatureDescriptors() {
  return {FeatureDescriptor{kF0Feature, impl_->sampleRate, "", "f0"}};
}

int32_t F0DetectorX::getType() { return kType; }

}  // namespace ostrel
