/*
 * Runs the per-channel normaliser on 10 ms frames behind a ring-buffer adapter. The outer class
 * refuses a non-finite target, passes other settings on and sends the buses through the adapter,
 * whose processFrame hook leads to processBlock. A new target is only stored with a flag; the next
 * frame hands it to the normaliser before touching the audio.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm2.h"

#include <cmath>

#include "audio_effect/src/audio_algorithm/online_loudnorm/loudness_normalizer.h"
#include "audio_effect/src/audio_sdk/ring_buffer_wrapper.h"
#include "audio_effect/src/include/framework/finite_input.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

class LoudNorm2::Impl : public RingBufferWrapper<LoudNorm2::Impl> {
 public:
  Impl(int32_t sampleRate, int32_t channels, LoudNorm2* owner)
      : RingBufferWrapper<Impl>(this),
        channels_(channels),
        sample_rate_(sampleRate),
        target_lufs_(owner->getParameter("target_lufs").getValue()),
        normalizer_(channels, sampleRate) {
    // Set here because target_changed_ starts out false, so the first frame would not pass the
    // target on.
    normalizer_.setTarget(target_lufs_);
  }
  virtual ~Impl() = default;

  // Whole frames in 10 ms: 441 at 44100 Hz, 220 at 22050 Hz. The normaliser refuses other lengths,
  // so this division must stay the same as the one in its process.
  int32_t blockFrames() const { return sample_rate_ / 100; }
  int getFrameLength() const { return blockFrames(); }

  void setParameter(const std::string& name, float value) {
    if (name == "target_lufs") target_lufs_ = value;
    // Raised for every name; a name other than the target just sends the old target again.
    target_changed_ = true;
  }

  int32_t processFrame(std::vector<Bus>& buses) override { return processBlock(buses); }

  int32_t processBlock(std::vector<Bus>& buses) {
    if (target_changed_) {
      normalizer_.setTarget(target_lufs_);
      target_changed_ = false;
    }
    AudioBuffer& audio = *buses[0].audio_buffer;
    const int32_t c = audio.getNumChannels();
    if (c != channels_) {
      log_printf(OSTREL_LOG_ERROR, "LoudNorm2 process error, channels not match: %d -> %d",
                 channels_, c);
      return -1;
    }
    if (c != 1 && c != 2) return 0;
    // For mono the second pointer stays null and the span's length of 1 keeps it from being read.
    float* pointers[2] = {audio.getChannel(0).data(),
                          c == 2 ? audio.getChannel(1).data() : nullptr};
    return normalizer_.process(kivocore::span<float* const>(pointers, static_cast<size_t>(c)),
                               audio.getNumSamples());
  }

 private:
  const int32_t channels_;
  const int32_t sample_rate_;
  float target_lufs_;
  bool target_changed_ = false;
  new_loudnorm::LoudnessNormalizer normalizer_;
};

LoudNorm2::LoudNorm2(int32_t sampleRate, int32_t channels)
    : impl_(std::make_shared<Impl>(sampleRate, channels, this)) {}

LoudNorm2::~LoudNorm2() = default;

void LoudNorm2::setParameter(const std::string& name, float value) {
  // A non-finite target would turn every gain, and so the audio, into NaN.
  if (name == "target_lufs" && !std::isfinite(value)) {
    log_printf(OSTREL_LOG_ERROR, "LoudNorm2: invalid value %f for %s, ignored",
               static_cast<double>(value), name.c_str());
    return;
  }
  Effect::setParameter(name, value);
  impl_->setParameter(name, value);
}

int64_t LoudNorm2::getLatency() { return impl_->getLatency(); }

int32_t LoudNorm2::process(std::vector<Bus>& buses) {
  makeBusesFinite(buses);
  const int32_t r = impl_->process(buses);
  // A result of 0 means success and is replaced by the sample count; other codes go to the caller
  // unchanged.
  if (r != 0) return r;
  return buses[0].audio_buffer->getNumSamples();
}

std::unique_ptr<Effect> createLoudNorm2(int32_t sampleRate, int32_t channels) {
  if (!frameAdapterTakes("online_loudnorm2", sampleRate, channels)) return nullptr;
  return std::make_unique<LoudNorm2>(sampleRate, channels);
}

}  // namespace ostrel
