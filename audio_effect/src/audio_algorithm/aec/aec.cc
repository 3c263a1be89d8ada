/*
 * Adapts host audio to the echo cancellers for two effects, one cleaning each microphone channel
 * separately and one cleaning a chosen microphone. Each effect's process makes the samples finite,
 * then picks a route by bus count and name; the ring buffer base hands fixed-size frames back to
 * the matching frame method, which works in place on the bus memory. In the second effect a loaded
 * model changes the frame size, the reported latency and the two-bus route together. The factory
 * functions at the end check rate and channel count before anything is built.
 */
#include "audio_effect/src/audio_algorithm/aec/aec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/aec/echo_canceller3_wrapper.h"
#include "audio_effect/src/audio_algorithm/aec/echo_canceller_with_neural_network.h"
#include "audio_effect/src/audio_algorithm/aec/mic_selection.h"
#include "audio_effect/src/audio_sdk/ring_buffer_wrapper.h"
#include "audio_effect/src/include/framework/finite_input.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

constexpr int32_t kRefused = RingBufferWrapper<AEC::Impl>::kRefused;

// The span is a view into the bus, so a canceller writing to it changes the frame itself.
kivocore::span<float> channelOf(Bus& bus, int32_t channel) {
  // Frame buses are planar, so each channel is contiguous.
  return kivocore::span<float>(bus.audio_buffer->getChannel(channel).data(),
                               static_cast<size_t>(bus.audio_buffer->getNumSamples()));
}

// Two buses whose reference has at least the microphone's channels: the
// cleaned channel's reference is read at the same index.
bool usableBusPair(const std::vector<Bus>& buses) {
  // The buffers are tested for null before the channel counts are compared. A mono microphone with
  // a stereo reference passes; a stereo microphone with a mono reference does not.
  if (buses.size() != 2 || !buses[0].audio_buffer || !buses[1].audio_buffer) return false;
  return buses[1].getNumChannels() >= buses[0].getNumChannels();
}

bool isSingleBusNamed(const std::vector<Bus>& buses, const char* name) {
  return buses.size() == 1 && buses[0].getName() == name;
}

// "nlp_mode" as a mode: truncated toward zero; NaN and values no integer
// mode holds count as outside 0..2.
int32_t modeOf(float value) {
  // The range is tested before the cast because converting a float that the integer cannot hold is
  // undefined. Truncation makes -0.5 mode 0 and 2.9 mode 2, while -1 and 3 already fall outside.
  if (!std::isfinite(value) || value <= -1.f || value >= 3.f) return -1;
  return static_cast<int32_t>(value);
}

bool creatable(const char* name, int32_t sample_rate, int32_t channels) {
  // Below 100 Hz the integer division rate / 100 gives a frame of 0 samples.
  if (sample_rate < 100) {
    log_printf(OSTREL_LOG_ERROR, "%s needs at least 100 Hz, not %d", name, sample_rate);
    return false;
  }
  if (channels < 1 || channels > 2) {
    log_printf(OSTREL_LOG_ERROR, "%s handles 1 or 2 channels, not %d", name, channels);
    return false;
  }
  return true;
}

}  // namespace

// ---- aec ----

class AEC::Impl : public RingBufferWrapper<AEC::Impl> {
 public:
  Impl(int32_t sample_rate, int32_t channels)
      : RingBufferWrapper(this), sample_rate_(sample_rate) {
    // Called in the body because getFrameLength needs sample_rate_, which is set after the base.
    // The lower bound of 1 matters when the effect is constructed directly with a rate under 100
    // Hz, bypassing creatable.
    prepare(2, channels, static_cast<uint32_t>(std::max(getFrameLength(), 1)));
    // One canceller per microphone channel, each with the reference channel
    // of its index: the channels keep their own echo paths (two microphones
    // rarely share a delay or a room) and leave through the same latency,
    // so they stay aligned to the sample.
    for (int32_t c = 0; c < std::clamp(channels, 1, 2); ++c) {
      wrappers_.push_back(std::make_unique<EchoCanceller3Wrapper>(1, sample_rate));
      // A wrapper has no core until this call; without it frames would pass through uncancelled.
      wrappers_.back()->reconfigure();
    }
  }
  virtual ~Impl() = default;

  int getFrameLength() const { return sample_rate_ / 100; }

  // The channels of the frame's first bus that a canceller serves.
  int32_t cleanedChannels(const Bus& bus) const {
    // A bus may have fewer channels than there are cancellers, or more; channels beyond the
    // cancellers are left as they are.
    return std::min(bus.getNumChannels(), static_cast<int32_t>(wrappers_.size()));
  }

  int32_t processFrame(std::vector<Bus>& frame) override {
    if (frame.size() != 2) return kRefused;
    for (int32_t c = 0; c < cleanedChannels(frame[0]); ++c) {
      const kivocore::span<float> capture = channelOf(frame[0], c);
      // Capture is both input and output. The reference channel c exists because usableBusPair has
      // already compared the channel counts.
      wrappers_[static_cast<size_t>(c)]->process(capture, channelOf(frame[1], c), capture);
    }
    return 0;
  }
  int32_t processCaptureFrame(std::vector<Bus>& frame) override {
    if (frame.size() != 1) return kRefused;
    for (int32_t c = 0; c < cleanedChannels(frame[0]); ++c) {
      const kivocore::span<float> capture = channelOf(frame[0], c);
      wrappers_[static_cast<size_t>(c)]->processCaptureOnly(capture, capture);
    }
    return 0;
  }
  int32_t processReferenceFrame(std::vector<Bus>& frame) override {
    if (frame.size() != 1) return kRefused;
    for (int32_t c = 0; c < cleanedChannels(frame[0]); ++c) {
      // Reference channel c feeds canceller c, the same pairing as in processFrame, so separate
      // reference and capture calls meet in the same core.
      wrappers_[static_cast<size_t>(c)]->processReferenceOnly(channelOf(frame[0], c));
    }
    return 0;
  }

  // The mode reaches a core only through reconfigure, so that call has to come last. A mode
  // outside 0..2 leaves the old one in place, yet the cores are still rebuilt and lose the echo
  // path they had learnt.
  void setNlpMode(int32_t mode) {
    for (const std::unique_ptr<EchoCanceller3Wrapper>& wrapper : wrappers_) {
      wrapper->disable();
      wrapper->setNlpMode(mode);
      wrapper->reconfigure();
    }
  }

  // Channel 0's canceller answers the queries.
  const EchoCanceller3Wrapper& first() const { return *wrappers_.front(); }

  std::vector<std::unique_ptr<EchoCanceller3Wrapper>> wrappers_;
  const int32_t sample_rate_;
};

AEC::AEC(int32_t sample_rate, int32_t channels)
    : impl_(std::make_shared<Impl>(sample_rate, channels)) {}
AEC::~AEC() = default;

// 8 ms in samples, rounded down: 384 at 48000 Hz, 352 at 44100 Hz.
int64_t AEC::getLatency() { return impl_->sample_rate_ / 125; }
int64_t AEC::getBlockSize() { return impl_->getFrameLength(); }

int32_t AEC::process(std::vector<Bus>& buses) {
  makeBusesFinite(buses);
  // Single buses are told apart by name, whereas a pair is taken by position, so the names of two
  // buses play no part.
  if (isSingleBusNamed(buses, "reference")) return impl_->processReferenceOnly(buses);
  if (isSingleBusNamed(buses, "master")) return impl_->processMasterOnly(buses);
  if (!usableBusPair(buses)) return kRefused;
  return impl_->process(buses);
}

int32_t AEC::delayMs() const { return impl_->first().delayMs(); }
float AEC::erleScore() const { return impl_->first().erleScore(); }

int32_t AEC::setNlpMode(int32_t mode) {
  impl_->setNlpMode(mode);
  return 0;
}

// ---- aec_mic_selection ----

class AecMicSelection::AecMicSelectionImpl
    : public RingBufferWrapper<AecMicSelection::AecMicSelectionImpl> {
 public:
  // The members are built from the arguments rather than from sample_rate_ and channels_, which
  // are declared later and so are not yet set when the cancellers are constructed.
  AecMicSelectionImpl(int32_t sample_rate, int32_t channels)
      : RingBufferWrapper(this),
        wrapper_(1, sample_rate),
        neural_canceller_(sample_rate, channels),
        mic_selection_(channels),
        sample_rate_(sample_rate),
        channels_(channels) {
    wrapper_.reconfigure();
    // Room for the model's longer frame too, so that loading one leaves the
    // processing path without allocations.
    prepare(2, channels, static_cast<uint32_t>(std::max(sample_rate / 100, 512)));
  }
  virtual ~AecMicSelectionImpl() = default;

  int getFrameLength() const {
    // At 44100 Hz the frame grows from 441 to 512 samples once a model is loaded; at other rates
    // it stays at rate / 100.
    return model_loaded_ != 0 && sample_rate_ == 44100 ? 512 : sample_rate_ / 100;
  }

  // The wrapper's frames are 10 ms; a longer frame keeps its tail.
  kivocore::span<float> wrapperFrame(Bus& bus, int32_t channel) const {
    return channelOf(bus, channel).subspan(0, wrapper_.getFrameLength());
  }

  // The choice is updated only when effect and bus both have two channels; otherwise the last
  // choice stands.
  void select(Bus& mic) {
    if (channels_ == 2 && mic.getNumChannels() == 2) {
      mic_selection_.update(channelOf(mic, 0).data(), channelOf(mic, 1).data(),
                            mic.audio_buffer->getNumSamples());
    }
  }
  int32_t selected(const Bus& bus) const {
    // Limits the choice to the channels present: with microphone 1 chosen, a mono bus is read at
    // channel 0.
    return std::min(mic_selection_.selected(), bus.getNumChannels() - 1);
  }
  void copyToOther(Bus& mic, int32_t s) {
    if (mic.getNumChannels() != 2) return;
    const kivocore::span<float> from = channelOf(mic, s);
    // With exactly two channels, 1 - s is the other one: 0 gives 1 and 1 gives 0.
    const kivocore::span<float> to = channelOf(mic, 1 - s);
    std::copy(from.begin(), from.end(), to.begin());
  }

  int32_t processFrame(std::vector<Bus>& frame) override {
    if (frame.size() != 2) return kRefused;
    // The network takes the whole two-bus frame, so microphone choice, wrapper and copying are all
    // skipped.
    if (model_loaded_ != 0) return neural_canceller_.process(frame);
    // Selection comes before selected so that this frame's own signal decides which channel is
    // cleaned. The copy comes last because it must carry the cleaned samples.
    select(frame[0]);
    const int32_t s = selected(frame[0]);
    const kivocore::span<float> capture = wrapperFrame(frame[0], s);
    wrapper_.process(capture, wrapperFrame(frame[1], s), capture);
    copyToOther(frame[0], s);
    return 0;
  }
  int32_t processCaptureFrame(std::vector<Bus>& frame) override {
    if (frame.size() != 1) return kRefused;
    select(frame[0]);
    const int32_t s = selected(frame[0]);
    const kivocore::span<float> capture = wrapperFrame(frame[0], s);
    // Capture-only frames go through the wrapper even when a model is loaded.
    wrapper_.processCaptureOnly(capture, capture);
    copyToOther(frame[0], s);
    return 0;
  }
  int32_t processReferenceFrame(std::vector<Bus>& frame) override {
    if (frame.size() != 1) return kRefused;
    // No selection here, since this bus holds the reference and not microphones; the last choice
    // decides the channel.
    wrapper_.processReferenceOnly(wrapperFrame(frame[0], selected(frame[0])));
    return 0;
  }

  void setNlpMode(int32_t mode) {
    wrapper_.disable();
    wrapper_.setNlpMode(mode);
    wrapper_.reconfigure();
  }

  void loadModel(const char* data, size_t size) {
    // The loader takes a signed count; a size above the 32-bit limit is passed as -1 instead of
    // its real value.
    const int64_t count = size > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                              ? -1
                              : static_cast<int64_t>(size);
    if (neural_canceller_.load(data, count) == 0) {
      model_loaded_ = 1;
      log_printf(OSTREL_LOG_INFO, "Successfully loaded echo cancellation's model.");
    } else {
      // A failed load also drops a model loaded earlier: two-bus frames return to the wrapper.
      model_loaded_ = 0;
      log_printf(OSTREL_LOG_INFO, "Failed to load echo cancellation's model.");
    }
  }

  EchoCanceller3Wrapper wrapper_;
  EchoCancellerWithNeuralNetwork neural_canceller_;
  MicSelection mic_selection_;
  const int32_t sample_rate_;
  const int32_t channels_;
  // Decides frame length, latency, the two-bus route and the source of delayMs, so it may be
  // non-zero only after a successful load.
  int32_t model_loaded_ = 0;
};

AecMicSelection::AecMicSelection(int32_t sample_rate, int32_t channels)
    : impl_(std::make_shared<AecMicSelectionImpl>(sample_rate, channels)) {}
AecMicSelection::~AecMicSelection() = default;

void AecMicSelection::setParameter(const std::string& name, float value) {
  Effect::setParameter(name, value);
  if (name == "nlp_mode") {
    log_printf(OSTREL_LOG_INFO, "Nlp Mode = %f", static_cast<double>(value));
    // Each call rebuilds the core, even for an unchanged value. NaN or 3 becomes -1, which keeps
    // the previous mode.
    impl_->setNlpMode(modeOf(value));
  }
}

int64_t AecMicSelection::getLatency() {
  // Whole samples per millisecond, rounded down before multiplying: 44100 Hz gives 44, so 352
  // samples without a model and 880 with one.
  const int32_t per_ms = impl_->sample_rate_ / 1000;
  return impl_->model_loaded_ != 0 ? per_ms * 20 : per_ms * 8;
}

int64_t AecMicSelection::getBlockSize() { return impl_->getFrameLength(); }

void AecMicSelection::reset() {
  // Replaces just the wrapper's core; the nlp mode carries over to the new one.
  impl_->wrapper_.disable();
  impl_->wrapper_.reconfigure();
}

int32_t AecMicSelection::process(std::vector<Bus>& buses) {
  makeBusesFinite(buses);
  if (isSingleBusNamed(buses, "reference")) return impl_->processReferenceOnly(buses);
  if (isSingleBusNamed(buses, "master")) return impl_->processMasterOnly(buses);
  if (!usableBusPair(buses)) {
    if (impl_->model_loaded_ != 0 && buses.size() != 2) {
      log_printf(OSTREL_LOG_ERROR, "[%s] size of bus_array is not 2, abort process.",
                 "EchoCancellerWithNeuralNetwork");
    }
    return kRefused;
  }
  return impl_->process(buses);
}

void AecMicSelection::loadModel(const char* data, size_t size) { impl_->loadModel(data, size); }

void AecMicSelection::loadModelShared(const std::shared_ptr<char[]> data, size_t size) {
  impl_->loadModel(data.get(), size);
}

int32_t AecMicSelection::delayMs() const {
  return impl_->model_loaded_ != 0 ? impl_->neural_canceller_.secondOutput()
                                   : impl_->wrapper_.delayMs();
}

bool AecMicSelection::modelLoaded() const { return impl_->model_loaded_ != 0; }
// The mode the wrapper accepted, which can differ from the last value passed to setParameter.
int32_t AecMicSelection::nlpMode() const { return impl_->wrapper_.nlpMode(); }

std::unique_ptr<Effect> createAec(int32_t sample_rate, int32_t channels) {
  // The check precedes construction, so a refused request allocates no effect.
  if (!creatable("aec", sample_rate, channels)) return nullptr;
  return std::make_unique<AEC>(sample_rate, channels);
}

std::unique_ptr<Effect> createAecMicSelection(int32_t sample_rate, int32_t channels) {
  if (!creatable("aec_mic_selection", sample_rate, channels)) return nullptr;
  return std::make_unique<AecMicSelection>(sample_rate, channels);
}

}  // namespace ostrel
