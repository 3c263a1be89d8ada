/*
 * Cleans a microphone frame by running it with the reference through a model engine. load() has to
 * succeed before process() is called, since it creates the executor and, at 44100 Hz, changes the
 * frame length. process() takes one microphone channel chosen by the MicSelection, packs it with
 * the reference into input_, runs the model and writes the result back over the microphone. The
 * model's scalar stays in second_output_ until a later frame succeeds.
 */
#include "audio_effect/src/audio_algorithm/aec/echo_canceller_with_neural_network.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

// The engine's network type of the inference runtime.
constexpr int32_t kNetworkType = 4;
constexpr int32_t kFrameSize44k = 512;

// Multiplies the dimensions: {1, 160} gives 160, and an empty shape gives 1, so a scalar of rank 0
// counts as a single value. A negative dimension or a rank beyond the 8 entries process() provides
// gives -1, which matches neither count expected there.
int64_t ElementCount(const int32_t* dims, int32_t num_dims) {
  if (num_dims < 0 || num_dims > 8) return -1;
  int64_t count = 1;
  for (int32_t d = 0; d < num_dims; ++d) {
    if (dims[d] < 0) return -1;
    count *= dims[d];
  }
  return count;
}

}  // namespace

// Starts with 10 ms frames, 160 samples at 16000 Hz and 441 at 44100 Hz. The lower bound of 0
// keeps a negative rate from turning into a huge size_t in resize().
EchoCancellerWithNeuralNetwork::EchoCancellerWithNeuralNetwork(int32_t sample_rate,
                                                               int32_t channels)
    : mic_selection_(channels),
      sample_rate_(sample_rate),
      channels_(channels),
      frame_size_(std::max(sample_rate / 100, 0)) {
  resize(frame_size_);
}

EchoCancellerWithNeuralNetwork::~EchoCancellerWithNeuralNetwork() { release(); }

// The executor was created from the engine, so it goes first. Clearing the handles keeps a later
// load() or the destructor from freeing them twice.
void EchoCancellerWithNeuralNetwork::release() {
  if (executor_ != nullptr) KIVOExecutorFree(executor_);
  if (engine_ != nullptr) KIVOEngineFree(engine_);
  executor_ = nullptr;
  engine_ = nullptr;
}

void EchoCancellerWithNeuralNetwork::resize(int32_t frame_size) {
  frame_size_ = frame_size;
  input_.assign(2 * static_cast<size_t>(frame_size), 0.f);
  output_.assign(static_cast<size_t>(frame_size), 0.f);
}

int32_t EchoCancellerWithNeuralNetwork::load(const void* model, int64_t size) {
  const char* task = sample_rate_ == 16000   ? "aec_model"
                     : sample_rate_ == 44100 ? "aec_model_44k"
                                             : nullptr;
  if (task == nullptr) return -1;
  // These checks come before release(), so a refused model leaves the one already loaded in place.
  if (model == nullptr || size <= 0 || size > std::numeric_limits<int32_t>::max()) {
    log_printf(OSTREL_LOG_ERROR, "[%s] model of %lld bytes refused", name_,
               static_cast<long long>(size));
    return -1;
  }
  // A second model replaces the first: its engine and executor go.
  release();
  int32_t ret =
      KIVOEngineCreateFromBuffer(&engine_, model, static_cast<uint64_t>(size), task, kNetworkType);
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to create engine, ret = %d", name_, ret);
    return ret;
  }
  ret = KIVOExecutorCreate(engine_, &executor_, task);
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to create executor, ret = %d", name_, ret);
    return ret;
  }
  ret = KIVOExecutorStart(executor_);
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to start KIVOExecutor, ret = %d", name_, ret);
    return ret;
  }
  // The 44.1 kHz model works on 512 samples, not 441, so callers must read frameSize() again after
  // loading.
  if (sample_rate_ == 44100) resize(kFrameSize44k);
  return 0;
}

int32_t EchoCancellerWithNeuralNetwork::process(std::vector<Bus>& buses) {
  if (buses.size() != 2) {
    log_printf(OSTREL_LOG_ERROR, "[%s] size of bus_array is not 2, abort process.", name_);
    return -1;
  }
  for (const Bus& bus : buses) {
    if (!bus.audio_buffer || bus.audio_buffer->getNumSamples() < frame_size_ ||
        bus.audio_buffer->getNumChannels() < 1) {
      return -1;
    }
  }
  AudioBuffer& mic = *buses[0].audio_buffer;
  AudioBuffer& reference = *buses[1].audio_buffer;
  const int32_t n = mic.getNumSamples();
  const bool stereo = channels_ == 2 && mic.getNumChannels() >= 2;
  if (stereo) {
    const AudioBuffer::ChannelView c0 = mic.getChannel(0);
    const AudioBuffer::ChannelView c1 = mic.getChannel(1);
    if (c0.stride() == 1 && c1.stride() == 1) {
      mic_selection_.update(c0.data(), c1.data(), n);
    } else {
      // An interleaved bus: the frame's two channels side by side first.
      for (int32_t i = 0; i < frame_size_; ++i) {
        input_[static_cast<size_t>(i)] = c0[i];
        input_[static_cast<size_t>(frame_size_ + i)] = c1[i];
      }
      // input_ is only scratch space here; the packing loop below overwrites it before the engine
      // reads it.
      mic_selection_.update(input_.data(), input_.data() + frame_size_, frame_size_);
    }
  }
  // Limits the choice to a channel both buses have: with channel 1 selected, a stereo microphone
  // and a mono reference, min(1, min(2, 1) - 1) gives 0.
  const int32_t s = std::min(mic_selection_.selected(),
                             std::min(mic.getNumChannels(), reference.getNumChannels()) - 1);
  const AudioBuffer::ChannelView mic_channel = mic.getChannel(s);
  const AudioBuffer::ChannelView reference_channel = reference.getChannel(s);
  for (int32_t i = 0; i < frame_size_; ++i) {
    input_[static_cast<size_t>(i)] = mic_channel[i];
    input_[static_cast<size_t>(frame_size_ + i)] = reference_channel[i];
  }

  int32_t ret =
      KIVOExecutorSetInput(executor_, input_.data(), static_cast<int32_t>(input_.size()), 0, 0);
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to set input to KIVOEngine, ret = %d.", name_, ret);
    return -1;
  }
  ret = KIVOExecutorForward(executor_);
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to do inference in KIVOEngine, ret = %d.", name_,
               ret);
    return -1;
  }
  int32_t dims[8] = {0};
  int32_t num_dims = 0;
  ret = KIVOGetOutputShape(executor_, 0, dims, &num_dims);
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to get output[0]'s shape, ret = %d", name_, ret);
    return ret;
  }
  // Checked before the copy because output_ has room for exactly one frame; only the product
  // counts, so {160} and {1, 160} both pass.
  if (ElementCount(dims, num_dims) != frame_size_) {
    log_printf(OSTREL_LOG_ERROR, "[%s] output[0] does not hold one frame of %d samples", name_,
               frame_size_);
    return -1;
  }
  ret = KIVOGetOutput(executor_, 0, output_.data(), static_cast<int32_t>(output_.size()));
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to get output[0] from KIVOEngine, ret = %d.", name_,
               ret);
    return -1;
  }
  // In stereo the single cleaned channel replaces both microphone channels.
  const int32_t written_channels = stereo ? 2 : 1;
  for (int32_t c = 0; c < written_channels; ++c) {
    AudioBuffer::ChannelView out = mic.getChannel(c);
    for (int32_t i = 0; i < frame_size_; ++i) out[i] = output_[static_cast<size_t>(i)];
  }

  ret = KIVOGetOutputShape(executor_, 1, dims, &num_dims);
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to get output[1]'s shape, ret = %d", name_, ret);
    return ret;
  }
  if (ElementCount(dims, num_dims) != 1) {
    log_printf(OSTREL_LOG_ERROR, "[%s] output[1] is not a single value", name_);
    return -1;
  }
  float second = 0.f;
  ret = KIVOGetOutput(executor_, 1, &second, 1);
  if (ret != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to get output[1] from KIVOEngine, ret = %d.", name_,
               ret);
    return -1;
  }
  second_output_ = second;
  return 0;
}

// NaN and infinities give 0. The clamp runs in double because float cannot hold 2147483647
// exactly, and converting an out-of-range value to int32_t is undefined: 42.9 gives 42, 1e30 gives
// 2147483647.
int32_t EchoCancellerWithNeuralNetwork::secondOutput() const {
  if (!std::isfinite(second_output_)) return 0;
  return static_cast<int32_t>(std::clamp(static_cast<double>(second_output_),
                                         static_cast<double>(std::numeric_limits<int32_t>::min()),
                                         static_cast<double>(std::numeric_limits<int32_t>::max())));
}

}  // namespace ostrel
