// The time-scaler handle: a host hands the whole signal to one process call
// and receives all of it time-scaled, round(input length x alpha) frames, in
// a block the library allocates and the host releases with
// KIVOCoreDestroyAudioBlock. Every call is a signal of its own: the scaler
// starts afresh, takes every input frame and is flushed with silence until
// the output is complete. Past the first call, only the block handed over
// is allocated: the buses and the scratch live in the handle.
//
// Output frame t shows input frame t / alpha all through the call: the
// input is led in by silence and the output's head dropped as
// ostrel::frameWholeSignal works out, and the lead and the flush are marked
// as padding (TimeScaler::setSignalSpan), so the frames that reach into them
// pull neither end of the output down. Without that the output ran
// (alpha - 1) x 2048 frames ahead of the input it showed and ended on the
// flush's silence: the last 23-46 ms of a call at x2 faded out.
#include "kivo_interface/src/capi/nonrealtime_effect_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/time_scaler/ae_time_scaler.h"
#include "audio_effect/src/audio_algorithm/time_scaler/time_scaler.h"
#include "audio_effect/src/audio_algorithm/time_scaler/whole_signal_framing.h"
#include "audio_effect/src/audio_sdk/c_interface/ostrel_nrt_effect.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/include/framework/bus.h"
#include "common_util/finite_samples.h"
#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/host_memory.h"
#include "kivo_interface/src/capi/record_checks.h"

namespace kivocore {
namespace capi {

namespace {

// A planar bus "master" of the given channels, its pointers to be set by
// pointBus before every use.
std::vector<ostrel::Bus> makeBus(uint32_t channels) {
  std::vector<float*> none(channels, nullptr);
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", none.data(), static_cast<int>(channels), 0);
  return buses;
}

void pointBus(std::vector<ostrel::Bus>& buses, float* const* channels, size_t frames) {
  static_cast<ostrel::AudioBuffer2D&>(*buses[0].audio_buffer)
      .repoint(channels, static_cast<int>(frames));
}

}  // namespace

struct KIVOCoreNonRealEffect {
  KIVOCoreNonRealEffect(ostrel_nrt_effect_t* effect, ostrel::AETimeScaler* scaler,
                        uint32_t channels)
      : effect(effect),
        scaler(scaler),
        channels(channels),
        block(static_cast<size_t>(scaler->getBlockSize())),
        input(makeBus(channels)),
        output(makeBus(channels)),
        padded(channels * block),
        hop(channels * kLargestHop),
        inTable(channels),
        outTable(channels) {}
  KIVOCoreNonRealEffect(const KIVOCoreNonRealEffect&) = delete;
  KIVOCoreNonRealEffect& operator=(const KIVOCoreNonRealEffect&) = delete;
  ~KIVOCoreNonRealEffect() { ostrel_nrt_effect_destroy(&effect); }

  // The longest synthesis hop the scaler takes (alpha 4).
  static constexpr size_t kLargestHop = ostrel::TimeScaler::kFrameLength;

  ostrel_nrt_effect_t* effect;
  // The same effect, for what the plain functions do not offer (restart).
  ostrel::AETimeScaler* const scaler;
  // The channel count the effect was made for; input must match it.
  const uint32_t channels;
  // Input frames per scaler step.
  const size_t block;
  std::vector<ostrel::Bus> input;
  std::vector<ostrel::Bus> output;
  // The last input block, completed with silence, and the flush; channel c
  // at c x block.
  std::vector<float> padded;
  // One fetched hop; channel c at c x kLargestHop.
  std::vector<float> hop;
  std::vector<float*> inTable;
  std::vector<float*> outTable;
};

namespace {

constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;
// The effect type of the time scaler among the non-realtime effects.
constexpr int32_t kTimeScalerType = 0;

std::string floatText(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Empty, or the message that says what is wrong with the input buffer.
std::string inputProblem(const audioBuffer* input, uint32_t channels) {
  if (input == nullptr) return "time scaler input invalid";
  // The handle reads one array per channel; an interleaved buffer has one.
  if (input->interleaved != 0) return "time scaler input must be planar";
  if (input->numChannels != channels) {
    return "time scaler input has " + std::to_string(input->numChannels) +
           " channels, the handle was created for " + std::to_string(channels);
  }
  if (input->numSamples == 0) return {};
  if (input->data == nullptr) return "time scaler input invalid";
  for (uint32_t c = 0; c < input->numChannels; ++c) {
    if (input->data[c] == nullptr) return "time scaler input invalid";
  }
  return {};
}

// The output channels, each allocated whole for the host; freed unless
// handed over.
class HostChannels {
 public:
  HostChannels(float** table, uint32_t channels, size_t length)
      : table_(table), channels_(channels), length_(length) {
    try {
      for (uint32_t c = 0; c < channels_; ++c) table_[c] = newHostArray<float>(length_);
    } catch (...) {
      releaseAll();
      throw;
    }
  }
  HostChannels(const HostChannels&) = delete;
  HostChannels& operator=(const HostChannels&) = delete;
  ~HostChannels() { releaseAll(); }

  float* channel(uint32_t c) const { return table_[c]; }

  // A planar host buffer of the channels, now the host's.
  audioBuffer* release() {
    audioBuffer* buffer = newHostArray<audioBuffer>(1);
    buffer->numChannels = channels_;
    buffer->numSamples = static_cast<uint32_t>(length_);
    buffer->interleaved = 0;
    buffer->data = table_;
    table_ = nullptr;
    return buffer;
  }

 private:
  void releaseAll() {
    if (table_ == nullptr) return;
    for (uint32_t c = 0; c < channels_; ++c) freeHostArray(table_[c]);  // null until made
    freeHostArray(table_);
    table_ = nullptr;
  }

  float** table_;
  const uint32_t channels_;
  const size_t length_;
};

// The output frames a call of `frames` input frames answers.
double outputLength(size_t frames, float alpha) {
  return std::round(static_cast<double>(frames) * static_cast<double>(alpha));
}

// Calls shorter than this are led in and flushed with their own samples
// continued periodically instead of silence. The frames' copies of a signal
// lie (alpha - 1) x the analysis hop apart in the output, so the copy of a
// signal much shorter than a frame ends before the output does (at x1.5 the
// last third of a 256-frame call was 30-40 dB down); with the signal
// continued around it, every frame holds it at its level, and the output
// past the input's own length shows the input's last period again.
constexpr size_t kContinuedBelow = ostrel::TimeScaler::kFrameLength;

// The period, in frames, at which the signal repeats itself best at one end:
// the lag whose window of frames matches the window next to that end most
// closely (normalised correlation summed over the channels, so all channels
// share it), at the signal's end (atEnd) or its start. A signal too short
// to hold two windows repeats whole.
size_t continuationPeriod(const audioBuffer& in, uint32_t channels, bool atEnd) {
  const size_t frames = in.numSamples;
  const size_t window = std::max<size_t>(1, std::min<size_t>(frames / 2, 512));
  size_t best = frames;
  double bestScore = -std::numeric_limits<double>::infinity();
  for (size_t lag = 1; lag + window <= frames && lag <= 2048; ++lag) {
    double cross = 0.0, near = 0.0, far = 0.0;
    for (uint32_t c = 0; c < channels; ++c) {
      const float* x = in.data[c];
      // The window beside the end, and the one a lag inside it.
      const size_t w0 = atEnd ? frames - window : 0;
      const size_t w1 = atEnd ? w0 - lag : lag;
      for (size_t k = 0; k < window; ++k) {
        const double a = kivocore::finiteSample(x[w0 + k]);
        const double b = kivocore::finiteSample(x[w1 + k]);
        cross += a * b;
        near += a * a;
        far += b * b;
      }
    }
    const double energy = std::sqrt(near * far);
    const double score = energy > 0.0 ? cross / energy : 0.0;
    if (score > bestScore + 1e-9) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

// How a short call's signal is continued past both ends.
struct Continuation {
  size_t headPeriod = 0;  // 0: no continuation, silence around the signal
  size_t tailPeriod = 0;
};

// The input frame that stream frame `at` (counted from the signal's start,
// negative in the lead) shows with the signal continued at both ends.
size_t continuedFrame(int64_t at, size_t frames, const Continuation& continuation) {
  if (at < 0) {
    const auto p = static_cast<int64_t>(continuation.headPeriod);
    return static_cast<size_t>(((at % p) + p) % p);
  }
  const auto p = static_cast<int64_t>(continuation.tailPeriod);
  const auto n = static_cast<int64_t>(frames);
  if (at < n) return static_cast<size_t>(at);
  return static_cast<size_t>(n - p + (at - n) % p);
}

// Points the input table at the block of `block` frames that starts `start`
// frames into the stream, whose first `lead` frames lead the signal in: the
// host's samples where the block lies inside the input, else a copy with
// silence (or, for a short call, the continued input) before and after it.
void pointInputBlock(KIVOCoreNonRealEffect& handle, const audioBuffer& in, size_t lead,
                     size_t start, const Continuation& continuation) {
  const size_t frames = in.numSamples;
  const size_t block = handle.block;
  if (start >= lead && start - lead + block <= frames) {
    for (uint32_t c = 0; c < handle.channels; ++c) handle.inTable[c] = in.data[c] + (start - lead);
    return;
  }
  if (continuation.headPeriod > 0) {
    for (uint32_t c = 0; c < handle.channels; ++c) {
      float* padded = handle.padded.data() + c * block;
      for (size_t k = 0; k < block; ++k) {
        const int64_t at = static_cast<int64_t>(start + k) - static_cast<int64_t>(lead);
        padded[k] = in.data[c][continuedFrame(at, frames, continuation)];
      }
      handle.inTable[c] = padded;
    }
    return;
  }
  // Stream frames [start, start + block) hold input frames [from, to),
  // placed `at` frames into the block (none while the block is all lead).
  size_t at = 0, from = 0, count = 0;
  if (start + block > lead) {
    at = start < lead ? lead - start : 0;
    from = start + at - lead;
    const size_t to = std::min(frames, start + block - lead);
    count = from < to ? to - from : 0;
  }
  for (uint32_t c = 0; c < handle.channels; ++c) {
    float* padded = handle.padded.data() + c * block;
    std::fill(padded, padded + block, 0.0f);
    if (count > 0) std::memcpy(padded + at, in.data[c] + from, count * sizeof(float));
    handle.inTable[c] = padded;
  }
}

// Runs the led-in input through the restarted scaler, then silence until
// `length` frames past the dropped head came out, into `collected`. 0, or a
// negative code of the effect.
int32_t scaleSignal(KIVOCoreNonRealEffect& handle, const audioBuffer& in, size_t length,
                    HostChannels& collected) {
  const ostrel::WholeSignalFraming framing =
      ostrel::frameWholeSignal(in.numSamples, handle.scaler->getSynthesisHop());
  const size_t lead = static_cast<size_t>(framing.lead);
  // A continued short call has no padding: the whole stream is its signal.
  Continuation continuation;
  if (in.numSamples > 0 && in.numSamples < kContinuedBelow) {
    continuation.headPeriod = continuationPeriod(in, handle.channels, false);
    continuation.tailPeriod = continuationPeriod(in, handle.channels, true);
    handle.scaler->restart();
  } else {
    handle.scaler->restart(lead, lead + in.numSamples);
  }
  const size_t block = handle.block;
  size_t dropped = 0;
  size_t written = 0;
  for (size_t start = 0; written < length; start += block) {
    pointInputBlock(handle, in, lead, start, continuation);
    pointBus(handle.input, handle.inTable.data(), block);
    const int32_t status = handle.scaler->process(handle.input, false);
    if (status < 0) return status;
    const size_t ready = static_cast<size_t>(handle.scaler->getAvailableFrames());
    if (ready == 0) continue;
    if (ready > KIVOCoreNonRealEffect::kLargestHop) return ostrel::AETimeScaler::kWrongFrameCount;
    for (uint32_t c = 0; c < handle.channels; ++c) {
      handle.outTable[c] = handle.hop.data() + c * KIVOCoreNonRealEffect::kLargestHop;
    }
    pointBus(handle.output, handle.outTable.data(), ready);
    const int64_t fetched = handle.scaler->fetch(handle.output);
    if (fetched < 0) return static_cast<int32_t>(fetched);
    // The head is dropped; the flush ends within the last hop: only what the
    // length asks for.
    const size_t skip =
        std::min(static_cast<size_t>(fetched), static_cast<size_t>(framing.drop) - dropped);
    dropped += skip;
    const size_t taken = std::min(static_cast<size_t>(fetched) - skip, length - written);
    for (uint32_t c = 0; c < handle.channels; ++c) {
      std::memcpy(collected.channel(c) + written, handle.outTable[c] + skip, taken * sizeof(float));
    }
    written += taken;
  }
  return 0;
}

}  // namespace

int32_t KIVOCoreNonRealtimeEffectCreate(KIVOCoreNonRealEffect** out, int32_t identify,
                                        uint32_t sampleRate, uint32_t numChannels) {
  KIVO_LOG(DEBUG) << "create effect id: " << identify << ", sample_rate: " << sampleRate
                  << ", num_channel: " << numChannels;
  ostrel_nrt_effect_t* effect = nullptr;
  // Processing hands the channels over as one bus, which holds at most 32;
  // a larger count could only cost memory and never run.
  if (numChannels > static_cast<uint32_t>(ostrel::AudioBuffer2D::kMaxChannels)) {
    KIVO_LOG(ERROR) << "time scaler takes at most " << ostrel::AudioBuffer2D::kMaxChannels
                    << " channels, not " << numChannels;
  }
  if (out == nullptr || identify != KIVOCoreIdentify_TimeScaler ||
      numChannels > static_cast<uint32_t>(ostrel::AudioBuffer2D::kMaxChannels) ||
      !isTakenSampleRate(sampleRate, "time scaler sample rate") ||
      ostrel_nrt_effect_create(&effect, kTimeScalerType, sampleRate, numChannels) != 0) {
    KIVO_LOG(ERROR) << "handle create fail";
    return kInvalid;
  }
  auto* scaler = dynamic_cast<ostrel::AETimeScaler*>(effect->effect.get());
  if (scaler == nullptr) {
    ostrel_nrt_effect_destroy(&effect);
    KIVO_LOG(ERROR) << "handle create fail";
    return kInvalid;
  }
  *out = new KIVOCoreNonRealEffect(effect, scaler, numChannels);
  KIVO_LOG(DEBUG) << "create " << effect->effect->getName() << " successfully";
  return 0;
}

int32_t KIVOCoreNonRealtimeEffectSetProperty(KIVOCoreNonRealEffect* handle, property* prop) {
  if (handle == nullptr || prop == nullptr) {
    KIVO_LOG(ERROR) << "handle or data is null";
    return kInvalid;
  }
  KIVO_LOG(DEBUG) << "id: " << prop->id << ", type: " << prop->type
                  << ", date len: " << prop->dataLength;
  if (prop->id != KIVOCorePropertyId_TimeScaler) {
    KIVO_LOG(ERROR) << "can't support this id " << prop->id;
    return KIVOCoreStatus_Unsupported;
  }
  // The factor is one float: a shorter payload would be read past its end.
  if (prop->data == nullptr || prop->dataLength < sizeof(float)) return kInvalid;
  const float alpha = *static_cast<const float*>(prop->data);
  if (ostrel_nrt_effect_set_parameter(handle->effect, "alpha", alpha) != 0) {
    // The scaler's buffers hold hops of 1 to 4096 samples only.
    KIVO_LOG(ERROR) << "alpha " << floatText(alpha) << " is out of range";
    return kInvalid;
  }
  return 0;
}

int32_t KIVOCoreNonRealtimeEffectProcess(KIVOCoreNonRealEffect* handle, audioBlock* input,
                                         audioBlock* output) {
  if (handle == nullptr || input == nullptr || output == nullptr) {
    KIVO_LOG(ERROR) << "handle or inBlock or outBlock is null";
    return kInvalid;
  }
  if (input->dataType != KIVOCoreDataType_AudioBuffer) {
    KIVO_LOG(ERROR) << "input data type wrong with [" << input->dataType << "]";
    return kInvalid;
  }
  const auto* in = static_cast<const audioBuffer*>(input->data);
  if (const std::string problem = inputProblem(in, handle->channels); !problem.empty()) {
    KIVO_LOG(ERROR) << problem;
    return kInvalid;
  }

  float alpha = 1.0f;
  ostrel_nrt_effect_get_parameter(handle->effect, "alpha", &alpha);
  const double length = outputLength(in->numSamples, alpha);
  if (length > static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    KIVO_LOG(ERROR) << "time scaler output of " << static_cast<uint64_t>(length)
                    << " frames does not fit a buffer";
    return kInvalid;
  }
  HostChannels collected(newHostArray<float*>(handle->channels), handle->channels,
                         static_cast<size_t>(length));
  if (in->numSamples > 0) {
    const int32_t status = scaleSignal(*handle, *in, static_cast<size_t>(length), collected);
    if (status < 0) {
      KIVO_LOG(ERROR) << "time scaler process failed with " << status;
      return kInvalid;
    }
  }

  output->dataType = KIVOCoreDataType_AudioBuffer;
  output->count = 1;
  output->data = collected.release();
  return 0;
}

void KIVOCoreNonRealtimeEffectDestroy(KIVOCoreNonRealEffect* handle) { delete handle; }

}  // namespace capi
}  // namespace kivocore
