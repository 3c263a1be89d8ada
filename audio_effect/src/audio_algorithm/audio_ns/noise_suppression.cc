/*
 * Offers the suppressor as an effect, with one NoiseSuppressionImpl per channel working on the
 * samples in place. process refuses unsuitable buses, passes the rest through makeBusesFinite and
 * hands them to the RingBufferWrapper base of Impl, for which Impl supplies processFrame.
 * Parameters are stored in the effect first; Impl then reads them back through owner_ and gives
 * them to every channel's processor.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression.h"

#include <cmath>
#include <limits>

#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression_impl.h"
#include "audio_effect/src/audio_sdk/ring_buffer_wrapper.h"
#include "audio_effect/src/include/framework/finite_input.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

namespace {

// Truncation toward zero, saturating where an int32 ends.
int32_t TruncatedDb(float value) {
  // The float constant is exactly 2^31, one more than an int32 holds, and converting a value
  // outside the range is undefined, so both ends are handled before the cast. Inside the range,
  // -12.7 becomes -12.
  if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

class NoiseSuppression::Impl : public RingBufferWrapper<NoiseSuppression::Impl> {
 public:
  Impl(int32_t sampleRate, int32_t channels, NoiseSuppression* owner)
      : RingBufferWrapper<Impl>(this), owner_(owner), sampleRate_(sampleRate) {
    for (int32_t c = 0; c < channels; ++c) {
      processors_.push_back(std::make_unique<NoiseSuppressionImpl>(sampleRate));
    }
    // Fills tuning_ from the owner's values, which the loop below applies again once each
    // suppressor has been created.
    updateTuning();
    for (auto& processor : processors_) {
      processor->createSuppressor();
      processor->applyTuning(tuning_);
    }
  }
  virtual ~Impl() = default;

  // Ten milliseconds of samples: 480 at 48000 Hz, 441 at 44100 Hz.
  int getFrameLength() const { return sampleRate_ / 100; }
  size_t channels() const { return processors_.size(); }

  // Reads the three stored values and gives them, with mode 3, to every band.
  void updateTuning() {
    tuning_.quantile = owner_->quantile_.getValue();
    tuning_.noiseSuppressDb = TruncatedDb(owner_->noiseSuppress_.getValue());
    tuning_.sparsenessMeasure = owner_->sparsenessMeasure_.getValue();
    for (auto& processor : processors_) processor->applyTuning(tuning_);
  }

  int32_t processFrame(std::vector<Bus>& buses) override {
    if (buses.empty()) {
      log_printf(OSTREL_LOG_ERROR, "Noise suppression process error!");
      return -1;
    }
    AudioBuffer& audio = *buses[0].audio_buffer;
    const int32_t count = audio.getNumChannels();
    // Fewer channels than processors is accepted, and the surplus processors are left untouched.
    // More would index past the end of processors_.
    if (count < 0 || static_cast<size_t>(count) > processors_.size()) return -1;
    const size_t n = static_cast<size_t>(audio.getNumSamples());
    for (int32_t c = 0; c < count; ++c) {
      // Input and output are the same memory. Channel c always goes to processor c, which keeps
      // each channel's history apart.
      float* samples = audio.getChannel(c).data();
      processors_[c]->process(kivocore::span<const float>(samples, n),
                              kivocore::span<float>(samples, n));
    }
    return 0;
  }

 private:
  std::vector<std::unique_ptr<NoiseSuppressionImpl>> processors_;
  NsTuning tuning_;
  NoiseSuppression* const owner_;
  const int32_t sampleRate_;
};

// Impl's constructor already reads quantile_, noiseSuppress_ and sparsenessMeasure_ through this
// pointer, so those members must be declared before impl_ to be initialised in time.
NoiseSuppression::NoiseSuppression(int32_t sampleRate, int32_t channels)
    : impl_(std::make_shared<Impl>(sampleRate, channels, this)) {}

NoiseSuppression::~NoiseSuppression() = default;

void NoiseSuppression::setParameter(const std::string& name, float value) {
  // A NaN or infinite value would turn the noise estimates, and so the
  // audio, into garbage for the rest of the stream.
  if (!std::isfinite(value)) {
    log_printf(OSTREL_LOG_ERROR, "noise_suppression: invalid value %f for %s, ignored",
               static_cast<double>(value), name.c_str());
    return;
  }
  // The value must be stored before updateTuning runs, because that reads the stored values rather
  // than the argument.
  Effect::setParameter(name, value);
  impl_->updateTuning();
}

int64_t NoiseSuppression::getBlockSize() { return impl_->getFrameLength(); }

int64_t NoiseSuppression::getLatency() { return impl_->getLatency(); }

int32_t NoiseSuppression::process(std::vector<Bus>& buses) {
  if (buses.empty()) {
    log_printf(OSTREL_LOG_ERROR, "Noise suppression process error!");
    return -1;
  }
  // Each channel has its own processor: a bus with more channels than that
  // is refused before any of it is buffered.
  const Bus& first = buses[0];
  if (first.audio_buffer && static_cast<size_t>(first.getNumChannels()) > impl_->channels()) {
    return -1;
  }
  makeBusesFinite(buses);
  return impl_->process(buses);
}

std::unique_ptr<Effect> createNoiseSuppression(int32_t sampleRate, int32_t channels) {
  // A sample rate or channel count that frameAdapterTakes turns down gives a null pointer, so
  // callers must check the result.
  if (!frameAdapterTakes("noise_suppression", sampleRate, channels)) return nullptr;
  return std::make_unique<NoiseSuppression>(sampleRate, channels);
}

}  // namespace ostrel
