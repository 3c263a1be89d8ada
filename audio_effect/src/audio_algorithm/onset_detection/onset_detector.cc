/*
 * Keeps one detection core behind a realtime effect: process hands it the samples the reader
 * yields and stores the onsets found, while setParameter rebuilds it. Impl refers back to its
 * effect, whose threshold each rebuild reads.
 */
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detector.h"

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection_core.h"

namespace ostrel {

class OnsetDetector::Impl {
 public:
  // Runs while the effect is still being constructed; threshold_ can be read already because it is
  // declared ahead of impl_.
  Impl(int32_t rate, OnsetDetector& effect) : sampleRate(rate), owner(effect) { rebuildCore(); }
  ~Impl() { onset_detection_destroy(&core); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void rebuildCore() {
    // Creation refuses an occupied slot, so the old core goes first.
    onset_detection_destroy(&core);
    onset_detection_create(&core, sampleRate, owner.threshold_.getValue());
  }

  int32_t sampleRate;
  OnsetDetectionCore* core = nullptr;
  OnsetDetector& owner;
  std::vector<TimedValue> results;
  FirstChannelReader reader;
};

OnsetDetector::OnsetDetector(int32_t sampleRate)
    : impl_(std::make_shared<Impl>(sampleRate, *this)) {}

OnsetDetector::~OnsetDetector() = default;

const char* OnsetDetector::getName() { return "onset_detection"; }

void OnsetDetector::setParameter(const std::string& name, float value) {
  Effect::setParameter(name, value);
  impl_->rebuildCore();
}

void OnsetDetector::reset() {}

int32_t OnsetDetector::process(std::vector<Bus>& buses) {
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) return -1;
  const int16_t status = onset_detection_process(&impl_->core, samples, &impl_->results);
  // Statuses 1 (no peak picking yet) and 2 (empty input) count as success.
  if (status < 0) return status;
  return buses[0].audio_buffer->getNumSamples();
}

const std::vector<TimedValue>& OnsetDetector::results() const { return impl_->results; }

}  // namespace ostrel
