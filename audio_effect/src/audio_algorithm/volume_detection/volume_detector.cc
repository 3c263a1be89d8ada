/*
 * Runs the volume core over the samples that the reader takes from the buses, and keeps the pairs
 * of the latest call in results until the next process call replaces them.
 */
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detector.h"

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detection_core.h"

namespace ostrel {

class VolumeDetector::Impl {
 public:
  // The status is not looked at: a refused rate leaves core null, and process then returns -1.
  explicit Impl(int32_t rate) : sampleRate(rate) { volume_detection_create(&core, rate); }
  ~Impl() { volume_detection_destroy(&core); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  VolumeDetectionCore* core = nullptr;
  int32_t sampleRate;
  std::vector<TimedValue> results;
  FirstChannelReader reader;
};

VolumeDetector::VolumeDetector(int32_t sampleRate) : impl_(std::make_shared<Impl>(sampleRate)) {}

VolumeDetector::~VolumeDetector() = default;

const char* VolumeDetector::getName() { return "volume_detection"; }

void VolumeDetector::reset() {}

int32_t VolumeDetector::process(std::vector<Bus>& buses) {
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) return -1;
  const int16_t status = volume_detection_process(&impl_->core, samples, &impl_->results);
  // Statuses 1 (no value due yet) and 2 (empty input) are successes too and fall through to the
  // sample count.
  if (status < 0) return status;
  return buses[0].audio_buffer->getNumSamples();
}

const std::vector<TimedValue>& VolumeDetector::results() const { return impl_->results; }

}  // namespace ostrel
