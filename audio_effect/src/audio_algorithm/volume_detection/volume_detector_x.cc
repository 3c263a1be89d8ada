/*
 * Feeds the samples taken from the buses to the volume core and passes its values through a queue
 * to the reader of the features. process fills results and offers them to the queue;
 * getFrameFeatures and readFrameFeatures take them out under the volume feature's key. The queue
 * is what lets process and getFrameFeatures run on separate threads, while reset and setSampleRate
 * replace the core and so must not overlap with process.
 */
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detector_x.h"

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/audio_algorithm/analysis_common/timed_value_queue.h"
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detection_core.h"

namespace ostrel {

namespace {
constexpr int32_t kType = 3;
constexpr int64_t kVolumeFeature = 1;
}  // namespace

class VolumeDetectorX::Impl {
 public:
  explicit Impl(int64_t rate) : sampleRate(rate) {
    rebuildCore();
    // As many as the queue can pass on; only a block of over 5 s makes more.
    results.reserve(TimedValueQueue::kSlots);
  }
  ~Impl() { volume_detection_destroy(&core); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The old core has to go first, because creation refuses an occupied slot. In the constructor
  // the slot is still empty and the destroy call does nothing. A refused rate leaves the slot
  // null, so process answers -1 until a usable rate is set.
  void rebuildCore() {
    volume_detection_destroy(&core);
    volume_detection_create(&core, static_cast<int32_t>(sampleRate));
  }

  int64_t sampleRate;
  VolumeDetectionCore* core = nullptr;
  std::vector<TimedValue> results;
  FirstChannelReader reader;
  TimedValueQueue queue;  // its ring indices need the object 128-byte aligned
};

VolumeDetectorX::VolumeDetectorX(int64_t sampleRate) : impl_(new Impl(sampleRate)) {}

VolumeDetectorX::~VolumeDetectorX() = default;

int32_t VolumeDetectorX::process(std::vector<Bus>& buses) {
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) return -1;
  const int16_t status = volume_detection_process(&impl_->core, samples, &impl_->results);
  if (status < 0) return status;
  impl_->queue.offer(impl_->results);
  return buses[0].audio_buffer->getNumSamples();
}

void VolumeDetectorX::reset() {
  impl_->rebuildCore();
  impl_->queue.clear();
  impl_->results.clear();
}

// Values already queued stay readable, while the times of the new core start again at 0.02.
void VolumeDetectorX::setSampleRate(int64_t sampleRate) {
  impl_->sampleRate = sampleRate;
  impl_->rebuildCore();
}

int64_t VolumeDetectorX::getSampleRate() { return impl_->sampleRate; }

FeatureMap VolumeDetectorX::getFrameFeatures() {
  FeatureMap features;
  // Indexing the map below would insert the key, so without this return a caller would get an
  // entry with no values where an empty map is expected.
  if (impl_->queue.size() == 0) return features;
  impl_->queue.drainInto(features[kVolumeFeature]);
  return features;
}

void VolumeDetectorX::readFrameFeatures(FeatureMap& features) {
  impl_->queue.refill(features[kVolumeFeature]);
}

FeatureMap VolumeDetectorX::getOverallFeatures() { return {}; }

std::vector<FeatureDescriptor> VolumeDetectorX::getFeatureDescriptors() {
  return {FeatureDescriptor{kVolumeFeature, impl_->sampleRate, "", "volume"}};
}

int32_t VolumeDetectorX::getType() { return kType; }

}  // namespace ostrel
