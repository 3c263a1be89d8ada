#include "audio_effect/src/audio_algorithm/loudness_processor/loudness_processor.h"

#include <cmath>

#include "audio_effect/src/audio_algorithm/limiter/limiter_x.h"
#include "audio_effect/src/audio_algorithm/loudness_processor/clip_curves.h"
#include "audio_effect/src/audio_algorithm/loudness_processor/peak_meter.h"
#include "audio_effect/src/include/framework/finite_input.h"

namespace ostrel {
namespace {

// The clip mode as the integer it is used as; values that no integer holds
// (not-a-number, huge) select no mode.
int clipMode(float value) { return std::fabs(value) < 1e6f ? static_cast<int>(value) : -1; }

// Applies f to every sample of every channel of the buffer in place.
template <typename F>
void forEachSample(AudioBuffer& buffer, F f) {
  const int32_t samples = buffer.getNumSamples();
  for (int c = 0; c < buffer.getNumChannels(); ++c) {
    const AudioBuffer::ChannelView view = buffer.getChannel(c);
    float* data = view.data();
    const ptrdiff_t stride = view.stride();
    if (stride == 1) {
      for (int32_t i = 0; i < samples; ++i) data[i] = f(data[i]);
    } else {
      for (int32_t i = 0; i < samples; ++i) data[i * stride] = f(data[i * stride]);
    }
  }
}

}  // namespace

class LoudnessProcessor::Impl {
 public:
  Impl(int32_t sample_rate, int32_t channels, LoudnessProcessor* owner)
      : sample_rate_(sample_rate), channels_(channels), owner_(owner) {
    update();
  }

  void update() {
    gain_ = std::pow(10.0f, owner_->adjust_gain_.getValue() / 20.0f);
    // A not-a-number gain in dB would reach the output of the plain gain
    // path; it is taken as 0 dB.
    if (std::isnan(gain_)) gain_ = 1.0f;
    const float peak = owner_->peak_.getValue();
    limiting_ = gain_ * peak > 1.0f;
    switch (clipMode(owner_->clip_mode_.getValue())) {
      case 0:
        limiting_ = false;
        break;
      case 1:
        if (limiting_) {
          gain_ = 1.0f / peak;
          limiting_ = false;
        }
        break;
      case 3:
        limiter_ = std::make_unique<LimiterX>(sample_rate_, channels_);
        limiter_->setParameter("gain", gain_);
        limiter_->setParameter("RMSMax", std::pow(10.0f, owner_->rms_max_.getValue() / 20.0f));
        limiter_->setParameter("attack_time", owner_->attack_time_.getValue());
        limiter_->setParameter("release_time", owner_->release_time_.getValue());
        break;
      default:
        break;
    }
    if (limiting_) peak_meter_ = std::make_unique<PeakMeter>(channels_);
  }

  int32_t process(std::vector<Bus>& buses) {
    AudioBuffer& buffer = *buses[0].audio_buffer;
    const float gain = gain_;
    const int mode = clipMode(owner_->clip_mode_.getValue());
    if (limiting_) {
      switch (mode) {
        case 2:
          forEachSample(buffer, [gain](float x) { return loudness_curves::softClip(x * gain); });
          break;
        case 3:
          // The limiter is built by the update of mode 3; a mode written
          // straight into the parameter has none yet and soft clips alone.
          if (limiter_ && limiter_->process(buses) >= 0) {
            forEachSample(buffer, [](float x) { return loudness_curves::softClip(x); });
          } else {
            forEachSample(buffer, [gain](float x) { return loudness_curves::softClip(x * gain); });
          }
          break;
        case 4:
          forEachSample(buffer, [gain](float x) { return loudness_curves::clampUnit(x * gain); });
          break;
        default:
          break;  // the audio passes unchanged
      }
    } else if (mode == 0) {
      const float amount = loudness_curves::contrastAmount(owner_->contrast_.getValue());
      forEachSample(buffer, [gain, amount](float x) {
        return loudness_curves::contrastShape(x * gain, amount);
      });
    } else {
      forEachSample(buffer, [gain](float x) { return x * gain; });
    }
    return buffer.getNumSamples();
  }

 private:
  const int32_t sample_rate_;
  const int32_t channels_;
  bool limiting_ = false;
  float gain_ = 1.0f;
  std::unique_ptr<LimiterX> limiter_;
  // Follows the format of the limiting modes; nothing reads it.
  std::unique_ptr<PeakMeter> peak_meter_;
  LoudnessProcessor* const owner_;
};

LoudnessProcessor::LoudnessProcessor(int32_t sample_rate, int32_t channels)
    : impl_(std::make_shared<Impl>(sample_rate, channels, this)) {}

LoudnessProcessor::~LoudnessProcessor() = default;

void LoudnessProcessor::setParameter(const std::string& name, float value) {
  Effect::setParameter(name, value);
  impl_->update();
}

int32_t LoudnessProcessor::process(std::vector<Bus>& buses) {
  if (buses.empty() || !buses[0].audio_buffer) return -1;
  makeBusesFinite(buses);
  return impl_->process(buses);
}

}  // namespace ostrel
