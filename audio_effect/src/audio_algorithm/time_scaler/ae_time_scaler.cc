/*
 * Cuts the input into analysis hops, runs each channel through its own scaler and queues the
 * output until the caller fetches it. A process call either makes a full call's worth of frames
 * available or, while the scalers are still filling their first frame, stores what came out in
 * carried and offers nothing. Later fetches put those held frames ahead of the new ones, which
 * keeps the stream in order. Each process call writes outputs from the start again, so available
 * frames must be fetched before the next one.
 */
#include "audio_effect/src/audio_algorithm/time_scaler/ae_time_scaler.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "audio_effect/src/audio_algorithm/time_scaler/time_scaler.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/finite_samples.h"

namespace ostrel {

class AETimeScaler::Impl {
 public:
  Impl(int32_t sampleRate, int32_t channels) : sampleRate(sampleRate), channels(channels) {
    // Checked before the channel count sizes any vector, since a negative count cast to size_t
    // would become a huge length.
    if (sampleRate < 1 || channels < 1) {
      std::ostringstream text;
      text << "Error at AETimeScaler::Impl - "
           << "samplerate=" << sampleRate << ", channels=" << channels << '\n';
      throw std::invalid_argument(text.str());
    }
    scalers = std::vector<TimeScaler>(static_cast<size_t>(channels));
    for (TimeScaler& scaler : scalers) scaler.setAlpha(alpha.getValue());
    outputs.resize(static_cast<size_t>(channels));
    carried.resize(static_cast<size_t>(channels));
    block.resize(TimeScaler::kAnalysisHop);
    // The list points into this object, so an Impl must stay at one address; AETimeScaler keeps it
    // on the heap for its whole life.
    parameters.push_back(&alpha);
  }

  int32_t process(std::vector<Bus>& buses);
  int64_t fetch(std::vector<Bus>& buses);
  int32_t checkBus(const std::vector<Bus>& buses) const;

  std::vector<TimeScaler> scalers;
  // Output of the latest process call, per channel. Its size follows capacity and never shrinks,
  // so available tells how much of it counts, not size().
  std::vector<std::vector<float>> outputs;
  // Frames produced but held back for the next fetch; all channels alike.
  std::vector<std::vector<float>> carried;
  uint64_t available = 0;
  int64_t capacity = 0;
  // The bounds are the nominal range; setParameter goes by TimeScaler::isValidAlpha instead, which
  // also admits a factor such as 3.
  Parameter alpha{"alpha", 1.0f, 0.5f, 2.0f};
  std::vector<Parameter*> parameters;
  const int64_t sampleRate;
  const int64_t channels;
  // One hop of one channel, copied out of the bus so strided views work too.
  std::vector<float> block;
};

int32_t AETimeScaler::Impl::checkBus(const std::vector<Bus>& buses) const {
  if (buses.size() != 1 || buses[0].audio_buffer == nullptr) return kNotOneBus;
  if (buses[0].audio_buffer->getNumChannels() != channels) return kWrongChannelCount;
  return 0;
}

int32_t AETimeScaler::Impl::process(std::vector<Bus>& buses) {
  if (const int32_t status = checkBus(buses); status != 0) return status;
  AudioBuffer& input = *buses[0].audio_buffer;
  const int64_t n = input.getNumSamples();
  const auto hop = static_cast<int64_t>(scalers[0].analysisHop());
  // Zero frames pass this test: no block runs, available becomes 0 and frames in carried stay as
  // they are.
  if (n < 0 || n % hop != 0) return kWrongFrameCount;
  const int64_t blocks = n / hop;
  // Read anew in each call because it follows alpha: a hop of 1024 frames gives 1536 at alpha 1.5.
  const auto single_output_frames = static_cast<int64_t>(scalers[0].synthesisHop());
  const int64_t expected = single_output_frames * blocks;
  if (capacity < expected) {
    capacity = expected;
    for (auto& output : outputs) output.resize(static_cast<size_t>(capacity));
  }

  int64_t produced = 0;
  // Blocks form the outer loop so that all channels advance together and can share one write
  // offset, produced.
  for (int64_t i = 0; i < blocks; ++i) {
    uint64_t first_writted_frames = 0;
    for (int64_t c = 0; c < channels; ++c) {
      const AudioBuffer::ChannelView channel = input.getChannel(static_cast<int>(c));
      // The host's input is read, not written: the library's rule for
      // non-finite samples is applied on the copy.
      for (int64_t s = 0; s < hop; ++s) {
        block[static_cast<size_t>(s)] = kivocore::finiteSample(channel[i * hop + s]);
      }
      kivocore::span<float> out(outputs[static_cast<size_t>(c)].data() + produced,
                                static_cast<size_t>(single_output_frames));
      const uint64_t w = scalers[static_cast<size_t>(c)].process(block, out);
      if (c == 0) {
        first_writted_frames = w;
      } else if (w != first_writted_frames) {
        // With one offset for all channels, unequal counts would shift them against each other, so
        // a mismatch ends the call.
        std::ostringstream text;
        text << "Error at AETimeScaler::Impl - "
             << "first_writted_frames=" << first_writted_frames << ", writted_frames=" << w << '\n';
        throw std::logic_error(text.str());
      }
    }
    // Advances by what was written, not by the nominal hop, so the first blocks, which yield
    // nothing, leave no gap. Eight hops of 1024 at alpha 1 in a new stream give 5 * 1024 = 5120
    // frames, short of the expected 8192, and are therefore held.
    produced += static_cast<int64_t>(first_writted_frames);
  }

  if (produced == expected) {
    available = static_cast<uint64_t>(produced);
  } else {
    // The stream's first blocks did not fill a frame yet: hold what came out
    // so that every fetch hands back whole calls' worth of frames.
    for (int64_t c = 0; c < channels; ++c) {
      const auto& output = outputs[static_cast<size_t>(c)];
      carried[static_cast<size_t>(c)].assign(output.begin(), output.begin() + produced);
    }
    available = 0;
  }
  return 0;
}

int64_t AETimeScaler::Impl::fetch(std::vector<Bus>& buses) {
  if (const int32_t status = checkBus(buses); status != 0) return status;
  AudioBuffer& output = *buses[0].audio_buffer;
  // The sign is tested first, as a negative count would turn into a large unsigned number in the
  // comparison.
  if (output.getNumSamples() < 0 || static_cast<uint64_t>(output.getNumSamples()) != available) {
    return kWrongFrameCount;
  }
  // The caller gets the front of (carried, then the new frames); what is left
  // of that is carried on. Seen as one queue, the carried frames are never
  // taken from before the start of the new ones, whatever available is.
  const size_t count = static_cast<size_t>(available);
  for (int64_t c = 0; c < channels; ++c) {
    std::vector<float>& held = carried[static_cast<size_t>(c)];
    const std::vector<float>& fresh = outputs[static_cast<size_t>(c)];
    const size_t kept = held.size();
    // The queue is held followed by fresh[0, count): the caller takes its
    // first count frames and the last kept stay held, with no copy of it.
    const size_t fromHeld = std::min(kept, count);
    AudioBuffer::ChannelView channel = output.getChannel(static_cast<int>(c));
    if (channel.stride() == 1) {
      std::copy_n(held.begin(), fromHeld, channel.data());
      // With 5120 frames held and 8192 available, the caller gets all 5120 and then the first 3072
      // new ones.
      std::copy_n(fresh.begin(), count - fromHeld, channel.data() + fromHeld);
    } else {
      for (size_t j = 0; j < fromHeld; ++j) channel[static_cast<int64_t>(j)] = held[j];
      for (size_t j = fromHeld; j < count; ++j) {
        channel[static_cast<int64_t>(j)] = fresh[j - fromHeld];
      }
    }
    // More is held than is handed out: with 5120 held and 1024 available, the remaining 4096 move
    // to the front and the 1024 new frames fill the end.
    if (kept > count) {
      std::move(held.begin() + static_cast<std::ptrdiff_t>(count), held.end(), held.begin());
      std::copy(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(count),
                held.end() - static_cast<std::ptrdiff_t>(count));
    } else {
      // Everything held has gone out, so the last kept new frames replace it: with 5120 held and
      // 8192 available, those from 3072 on. In both branches the held length stays the same.
      std::copy(fresh.begin() + static_cast<std::ptrdiff_t>(count - kept),
                fresh.begin() + static_cast<std::ptrdiff_t>(count), held.begin());
    }
  }
  // Cleared after the last channel, so the same frames cannot be fetched twice.
  available = 0;
  return static_cast<int64_t>(count);
}

AETimeScaler::AETimeScaler(int32_t sampleRate, int32_t channels)
    : impl_(new Impl(sampleRate, channels)) {}

// Copying is deleted in the base class, so this object is the sole owner of impl_ and deletes it
// once.
AETimeScaler::~AETimeScaler() { delete impl_; }

const char* AETimeScaler::getName() { return "nrt-timescaler"; }

int32_t AETimeScaler::process(std::vector<Bus>& buses, bool) { return impl_->process(buses); }

void AETimeScaler::reset() {
  for (TimeScaler& scaler : impl_->scalers) scaler.init();
}

// The widest possible span: no input frame counts as padding.
void AETimeScaler::restart() { restart(0, UINT64_MAX); }

void AETimeScaler::restart(uint64_t signalBegin, uint64_t signalEnd) {
  for (TimeScaler& scaler : impl_->scalers) {
    scaler.restart();
    scaler.setSignalSpan(signalBegin, signalEnd);
  }
  for (std::vector<float>& held : impl_->carried) held.clear();
  // From here fetch accepts just a bus of zero frames, until process has made a full set
  // available.
  impl_->available = 0;
}

uint64_t AETimeScaler::getAvailableFrames() { return impl_->available; }

int64_t AETimeScaler::fetch(std::vector<Bus>& buses) { return impl_->fetch(buses); }

void AETimeScaler::setParameter(const std::string& name, float value) {
  if (name != "alpha") return;
  // Tested before anything is stored, so the parameter and the scalers keep the same factor after
  // a refusal.
  if (!TimeScaler::isValidAlpha(value)) {
    log_printf(OSTREL_LOG_ERROR, "[AETimeScaler]alpha %g refused: allowed are 1/2048 to 4\n",
               static_cast<double>(value));
    return;
  }
  impl_->alpha = value;
  // Every channel gets the factor at once, because process requires equal output counts from all
  // of them.
  for (TimeScaler& scaler : impl_->scalers) scaler.setAlpha(value);
}

std::vector<Parameter*> AETimeScaler::getParameters() { return impl_->parameters; }

// The reference is to the effect's own parameter and is valid as long as the effect lives.
// setParameter is the path that hands a factor on to the scalers.
Parameter& AETimeScaler::getParameter(const std::string& name) {
  for (Parameter* parameter : impl_->parameters) {
    if (parameter->getName() == name) return *parameter;
  }
  throw std::invalid_argument("[AETimeScaler]Parameter not found: " + name);
}

std::vector<ParameterDescriptor> AETimeScaler::getParameterDescriptors() {
  // The texts repeat the default and bounds of Impl::alpha and have to be changed together with
  // them.
  return {{"alpha", 0, "1.0", "0.5", "2.0", "Time to scale", "ratio of input frames"}};
}

int64_t AETimeScaler::getBlockSize() {
  return static_cast<int64_t>(impl_->scalers[0].analysisHop());
}

uint64_t AETimeScaler::getSynthesisHop() const { return impl_->scalers[0].synthesisHop(); }

int64_t AETimeScaler::getInputLatency() {
  const TimeScaler& first = impl_->scalers[0];
  // A frame must be full before output starts: with a latency of 3072 and hops of 1024, three hops
  // yield nothing and the fourth gives the first output.
  return static_cast<int64_t>(first.frameLength() - first.analysisHop());
}

}  // namespace ostrel
