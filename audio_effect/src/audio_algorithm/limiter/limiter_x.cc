#include "audio_effect/src/audio_algorithm/limiter/limiter_x.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/audio_algorithm/limiter/limiter_core.h"
#include "audio_effect/src/include/framework/finite_input.h"

namespace ostrel {

class LimiterX::Impl {
 public:
  static constexpr int32_t kChunk = 256;

  Impl(int32_t sample_rate, LimiterX* owner) : sample_rate_(sample_rate), owner_(owner) {
    update();
  }

  // Reads the times and the largest gain from the owner's parameters.
  void update() {
    coefficients_ = LimiterCoefficients::fromTimes(owner_->attack_time_.getValue(),
                                                   owner_->release_time_.getValue(), sample_rate_);
    max_gain_ = owner_->gain_.getValue();
    envelope_ = LimiterCore::kInitialEnvelope;
  }

  int32_t process(AudioBuffer& buffer) {
    const int channels = buffer.getNumChannels();
    const int32_t samples = buffer.getNumSamples();
    // Wider buffers than the planar form allows are refused rather than
    // limited on some channels only.
    if (channels > AudioBuffer2D::kMaxChannels) return -1;
    if (channels <= 0 || samples <= 0) return std::max<int32_t>(samples, 0);
    // The ceiling is read at every block, so it may change without an update.
    const float ceiling = owner_->rms_max_.getValue();
    float* data[AudioBuffer2D::kMaxChannels];
    int32_t stride[AudioBuffer2D::kMaxChannels];
    for (int c = 0; c < channels; ++c) {
      const AudioBuffer::ChannelView view = buffer.getChannel(c);
      data[c] = view.data();
      stride[c] = view.stride();
    }
    // Chunks of the block: the envelope is a serial recursion, the gains are
    // then worked out and applied channel by channel.
    float e = envelope_;
    float gains[kChunk];
    for (int32_t start = 0; start < samples; start += kChunk) {
      const int32_t length = std::min(kChunk, samples - start);
      for (int32_t n = 0; n < length; ++n) {
        const ptrdiff_t at = start + n;
        float p = 0.0f;
        for (int c = 0; c < channels; ++c) p = std::max(p, std::fabs(data[c][at * stride[c]]));
        e = coefficients_.step(e, p);
        gains[n] = e;
      }
      for (int32_t n = 0; n < length; ++n) gains[n] = limiterGain(max_gain_, ceiling / gains[n]);
      for (int c = 0; c < channels; ++c) {
        float* x = data[c] + static_cast<ptrdiff_t>(start) * stride[c];
        if (stride[c] == 1) {
          for (int32_t n = 0; n < length; ++n) x[n] *= gains[n];
        } else {
          for (int32_t n = 0; n < length; ++n) x[static_cast<ptrdiff_t>(n) * stride[c]] *= gains[n];
        }
      }
    }
    envelope_ = e;
    return samples;
  }

 private:
  const int32_t sample_rate_;
  LimiterCoefficients coefficients_{0.0f, 0.0f};
  float envelope_ = LimiterCore::kInitialEnvelope;
  float max_gain_ = 1.0f;
  LimiterX* const owner_;
};

// Every channel gets the gain of the loudest, so the channel count needs no
// storage of its own.
LimiterX::LimiterX(int32_t sample_rate, int32_t /*channels*/)
    : impl_(std::make_shared<Impl>(sample_rate, this)) {}

LimiterX::~LimiterX() = default;

void LimiterX::setParameter(const std::string& name, float value) {
  Effect::setParameter(name, value);
  impl_->update();
}

int32_t LimiterX::process(std::vector<Bus>& buses) {
  if (buses.empty() || !buses[0].audio_buffer) return -1;
  makeBusesFinite(buses);
  return impl_->process(*buses[0].audio_buffer);
}

}  // namespace ostrel
