/*
 * Runs channel 0 of an effect's buses through an F0DetectionCore and keeps the pairs for
 * results(). The core takes its range at creation, so setting a parameter builds a new one and the
 * detection starts over.
 */
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detector.h"

#include "audio_effect/src/audio_algorithm/analysis_common/first_channel_reader.h"
#include "audio_effect/src/audio_algorithm/analysis_common/timed_value_queue.h"
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detection_core.h"

namespace ostrel {

class F0Detector::Impl {
 public:
  Impl(int32_t rate, F0Detector& effect) : sampleRate(rate), owner(effect) {
    rebuildCore();
    results.reserve(TimedValueQueue::kSlots);
  }
  ~Impl() { f0_detection_destroy(&core); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void rebuildCore() {
    // The slot is emptied first because create refuses an occupied one; at a refused rate it then
    // stays null.
    f0_detection_destroy(&core);
    f0_detection_create(&core, sampleRate, owner.f0Min_.getValue(), owner.f0Max_.getValue());
  }

  int32_t sampleRate;
  F0DetectionCore* core = nullptr;
  F0Detector& owner;
  std::vector<TimedValue> results;
  FirstChannelReader reader;
};

// impl_ is declared after both parameters, so they exist when Impl's constructor reads them
// through owner.
F0Detector::F0Detector(int32_t sampleRate) : impl_(std::make_shared<Impl>(sampleRate, *this)) {}

F0Detector::~F0Detector() = default;

const char* F0Detector::getName() { return "f0_detection"; }

void F0Detector::setParameter(const std::string& name, float value) {
  Effect::setParameter(name, value);
  impl_->rebuildCore();
}

void F0Detector::reset() {}

int32_t F0Detector::process(std::vector<Bus>& buses) {
  kivocore::span<const float> samples;
  if (!impl_->reader.read(buses, &samples)) return -1;
  const int16_t status = f0_detection_process(&impl_->core, samples, &impl_->results);
  // Status 2, no frame completed, passes as success with results empty.
  if (status < 0) return status;
  return buses[0].audio_buffer->getNumSamples();
}

const std::vector<TimedValue>& F0Detector::results() const { return impl_->results; }

}  // namespace ostrel
