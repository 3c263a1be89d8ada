#include "audio_effect/src/audio_algorithm/agc/agc.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_effect/src/audio_algorithm/agc/gain_control_impl.h"
#include "audio_effect/src/audio_sdk/ring_buffer_wrapper.h"
#include "audio_effect/src/include/framework/finite_input.h"

namespace ostrel {
namespace {

// Truncates toward zero as a cast would, but a value outside T (or NaN) from
// a host becomes T's nearest bound (or 0) instead of undefined behaviour.
template <typename T>
T Truncate(float value) {
  if (std::isnan(value)) return 0;
  const double clamped =
      std::clamp(static_cast<double>(value), static_cast<double>(std::numeric_limits<T>::min()),
                 static_cast<double>(std::numeric_limits<T>::max()));
  return static_cast<T>(clamped);
}

}  // namespace

// Cuts the host's buses into 10 ms frames and hands channel c of bus 0 to
// gain control c.
class AGC::Impl : public RingBufferWrapper<AGC::Impl> {
 public:
  Impl(int32_t sample_rate, int32_t channels, AGC* effect)
      : RingBufferWrapper(this), sample_rate_(sample_rate), channels_(channels), effect_(effect) {
    for (int32_t c = 0; c < channels_; ++c) {
      controls_.push_back(std::make_unique<GainControlImpl>(1, sample_rate_));
      controls_.back()->initialise();
    }
    applyConfig();
  }
  virtual ~Impl() = default;

  int getFrameLength() const { return sample_rate_ / 100; }
  int32_t channels() const { return channels_; }

  void applyConfig() {
    gain_config_.targetLevelDbfs = Truncate<int16_t>(effect_->target_level_.getValue());
    gain_config_.compressionGaindB = Truncate<int16_t>(effect_->gain_db_.getValue());
    gain_config_.limiterEnable = effect_->enable_limiter_.getValue() > 0.1f ? 1 : 0;
    for (auto& control : controls_) control->setConfig(gain_config_);
  }

  void setCaptureLevel(int32_t level) {
    for (auto& control : controls_) control->setCaptureLevel(level);
  }
  void setVirtualMic(int16_t virtual_mic) {
    for (auto& control : controls_) control->setVirtualMic(virtual_mic);
  }

  int32_t processFrame(std::vector<Bus>& frame) override {
    AudioBuffer& view = *frame[0].audio_buffer;
    const size_t length = static_cast<size_t>(view.getNumSamples());
    const size_t channels = std::min(static_cast<size_t>(view.getNumChannels()), controls_.size());
    for (size_t c = 0; c < channels; ++c) {
      // Frame buses are planar, so each channel is contiguous.
      kivocore::span<float> samples(view.getChannel(static_cast<int>(c)).data(), length);
      controls_[c]->process(samples, samples);
    }
    return 0;
  }

 private:
  const int32_t sample_rate_;
  const int32_t channels_;
  WebRtcAgcConfig gain_config_{};
  std::vector<std::unique_ptr<GainControlImpl>> controls_;
  AGC* const effect_;
};

AGC::AGC(int32_t sample_rate, int32_t channels)
    : impl_(std::make_shared<Impl>(sample_rate, channels, this)) {}

AGC::~AGC() = default;

void AGC::setParameter(const std::string& name, float value) {
  if (name == "input_mic_level") {
    impl_->setCaptureLevel(Truncate<int32_t>(value));
  } else if (name == "adaptive_mode") {
    impl_->setVirtualMic(Truncate<int16_t>(value));
  } else {
    Effect::setParameter(name, value);
    impl_->applyConfig();
  }
}

int64_t AGC::getLatency() { return impl_->getLatency(); }

int32_t AGC::process(std::vector<Bus>& buses) {
  // One gain control per created channel: a wider bus 0 is refused rather
  // than levelled in part.
  if (!buses.empty() && buses[0].getNumChannels() > impl_->channels()) {
    return RingBufferWrapper<Impl>::kRefused;
  }
  makeBusesFinite(buses);
  return impl_->process(buses);
}

std::unique_ptr<Effect> createAGC(int32_t sampleRate, int32_t channels) {
  if (!frameAdapterTakes("agc", sampleRate, channels)) return nullptr;
  return std::make_unique<AGC>(sampleRate, channels);
}

}  // namespace ostrel
