/*
 * Runs one current effect in place and crossfades to its successors. switchTo queues an effect;
 * process moves it to the fade-in list and the current one to the fade-out list, sums both lists
 * into a mix buffer using precomputed gain envelopes, and makes an effect current once its fade
 * ends. Faded-out effects return through a second queue for switchTo to release. prepare must
 * succeed before process does any work, and must not overlap it, since both use the same buffers.
 */
#include "audio_effect/src/include/framework/effect_switcher_impl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

namespace {

// A negative or NaN time means no crossfade.
float CrossfadeTime(float crossfade_ms) {
  return std::isnan(crossfade_ms) || crossfade_ms < 0.0f ? 0.0f : crossfade_ms;
}

uint64_t CrossfadeLength(uint64_t sample_rate, float crossfade_ms) {
  // The fraction of a sample is dropped: 100 ms at 48000 Hz gives 4800 samples, and a time of 0
  // gives an empty envelope.
  return static_cast<uint64_t>(CrossfadeTime(crossfade_ms) / 1000.0f * static_cast<float>(sample_rate));
}

// The fade generators take the sample rate as a 32-bit value.
int32_t GeneratorRate(uint64_t sample_rate) {
  return static_cast<int32_t>(
      std::min<uint64_t>(sample_rate, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
}

}  // namespace

EffectSwitcherImpl::EffectSwitcherImpl(uint64_t sample_rate, float crossfade_ms)
    : crossfade_ms_(static_cast<uint64_t>(CrossfadeTime(crossfade_ms))),
      crossfade_length_(CrossfadeLength(sample_rate, crossfade_ms)),
      fade_out_generator_(AudioFading_create(GeneratorRate(sample_rate), 1)),
      fade_in_generator_(AudioFading_create(GeneratorRate(sample_rate), 1)) {
  // The audio thread appends to these lists; with their storage in place it
  // never allocates for up to kQueueCapacity entries.
  fading_in_.reserve(kQueueCapacity);
  fading_out_.reserve(kQueueCapacity);
}

EffectSwitcherImpl::~EffectSwitcherImpl() = default;

void EffectSwitcherImpl::setOption(float) {}

// Runs a constant signal of 1.0 through the generator in place, so what comes out is the gain
// curve itself. The seek restarts the generator, as prepare may be called again.
void EffectSwitcherImpl::buildEnvelope(AudioFading* generator, std::vector<float>& envelope) {
  envelope.assign(crossfade_length_, 1.0f);
  AudioFading_setFadeInCurve(generator, fadeCurveLinear);
  AudioFading_setFadeOutCurve(generator, fadeCurveLinear);
  AudioFading_seek(generator, 0);
  // The generator takes 32-bit counts.
  constexpr size_t kChunk = 1 << 20;
  // An envelope of 2880000 samples takes three passes: two of 1048576 and one of 782848. The
  // generator carries its position from one pass to the next.
  for (size_t start = 0; start < envelope.size(); start += kChunk) {
    float* gains = envelope.data() + start;
    const float* in[] = {gains};
    float* out[] = {gains};
    AudioFading_processPlanar(generator, in, out,
                              static_cast<int32_t>(std::min(kChunk, envelope.size() - start)));
  }
}

void EffectSwitcherImpl::prepare(size_t max_block, size_t channels) {
  if (max_block < 1 || channels < 1 || channels > static_cast<size_t>(AudioBuffer2D::kMaxChannels)) {
    log_printf(OSTREL_LOG_ERROR, "EffectSwitcher cannot run blocks of %zu samples of %zu channels",
               max_block, channels);
    // Makes process answer -1 until a later prepare succeeds, even if an earlier one had.
    prepared_ = false;
    return;
  }
  max_block_ = max_block;
  channels_ = channels;
  mix_buffer_.assign(max_block * channels, 0.0f);
  work_buffer_.assign(max_block * channels, 0.0f);
  finishing_buffer_.assign(max_block * channels, 0.0f);
  work_channels_.resize(channels);
  // Channel k starts at k * max_block in one flat buffer. The pointers are taken after the assign
  // above, which may move the storage.
  for (size_t k = 0; k < channels; ++k) work_channels_[k] = work_buffer_.data() + k * max_block;

  Bus master("master", work_channels_.data(), static_cast<int>(channels), static_cast<int>(max_block));
  if (work_buses_.empty()) {
    work_buses_.push_back(std::move(master));
  } else {
    work_buses_[0] = std::move(master);
  }

  // One generator only rises and the other only falls, each over the whole crossfade. The length
  // is fixed at construction, so entries in mid-fade keep a valid progress when prepare runs
  // again.
  AudioFading_setFadeInDuration(fade_in_generator_.get(), crossfade_ms_);
  AudioFading_setFadeOutDuration(fade_in_generator_.get(), 0);
  AudioFading_setDuration(fade_in_generator_.get(), crossfade_ms_);
  buildEnvelope(fade_in_generator_.get(), fade_in_envelope_);
  AudioFading_setFadeInDuration(fade_out_generator_.get(), 0);
  AudioFading_setFadeOutDuration(fade_out_generator_.get(), crossfade_ms_);
  AudioFading_setDuration(fade_out_generator_.get(), crossfade_ms_);
  buildEnvelope(fade_out_generator_.get(), fade_out_envelope_);
  prepared_ = true;
}

// Produces for one queue and consumes from the other, so only one control thread may call it at a
// time. The retired count is read once; effects retired during the loop wait for the next call.
void EffectSwitcherImpl::switchTo(std::shared_ptr<Effect> effect) {
  incoming_.push(std::move(effect));  // dropped when the queue is full
  // The last references to retired effects go here, on the control thread.
  for (size_t retired = retired_.size(); retired > 0; --retired) retired_.pop();
}

int32_t EffectSwitcherImpl::mix(std::vector<Fade>& list, const std::vector<float>& envelope,
                                AudioBuffer& host, size_t n, std::vector<float>* finishing_output) {
  const uint64_t length = crossfade_length_;
  int32_t largest = 0;
  AudioBuffer& work = *work_buses_[0].audio_buffer;
  for (Fade& fade : list) {
    if (!fade.effect) continue;
    // Every effect of the list sees the unprocessed block.
    for (size_t k = 0; k < channels_; ++k) {
      const AudioBuffer::ChannelView in = host.getChannel(static_cast<int>(k));
      float* out = work_channels_[k];
      for (size_t j = 0; j < n; ++j) out[j] = in[static_cast<int64_t>(j)];
    }
    // The view was built for max_block samples, and an effect run earlier may have changed its
    // length, so it is set again for each effect.
    work.setNumSamples(static_cast<int>(n));
    fade.result = fade.effect->process(work_buses_);

    // Only the samples left in the fade are mixed. With a length of 4800, a progress of 4608 and a
    // block of 512, m is 192.
    const size_t m = fade.progress < length
                         ? static_cast<size_t>(std::min<uint64_t>(length - fade.progress, n))
                         : 0;
    largest = std::max(largest, static_cast<int32_t>(m));
    for (size_t k = 0; k < channels_; ++k) {
      float* sum = mix_buffer_.data() + k * max_block_;
      const float* processed = work_channels_[k];
      const float* gains = envelope.data() + fade.progress;
      for (size_t j = 0; j < m; ++j) sum[j] += gains[j] * processed[j];
    }
    // If several fades end in one block, the later output overwrites the earlier, matching the
    // promotion loop in process, which leaves the later effect current.
    if (finishing_output != nullptr && fade.progress + n >= length) {
      for (size_t k = 0; k < channels_; ++k) {
        std::copy(work_channels_[k], work_channels_[k] + n, finishing_output->data() + k * max_block_);
      }
    }
  }
  return largest;
}

int32_t EffectSwitcherImpl::process(std::vector<Bus>& buses) {
  // These checks come before the queue is read, so a refused block leaves queued effects waiting.
  if (!prepared_ || buses.empty() || !buses[0].audio_buffer) return -1;
  AudioBuffer& host = *buses[0].audio_buffer;
  if (host.getNumSamples() < 0 || static_cast<uint64_t>(host.getNumSamples()) > max_block_ ||
      static_cast<uint64_t>(host.getNumChannels()) != channels_) {
    return -1;
  }
  // Everything below works over the block's own length.
  const size_t n = static_cast<size_t>(host.getNumSamples());
  const uint64_t length = crossfade_length_;

  // Each arrival adds one entry to both lists with progress 0, so the two sides of a crossfade
  // advance together. The outgoing entry is empty when nothing was current.
  for (size_t arrived = incoming_.size(); arrived > 0; --arrived) {
    fading_in_.push_back({std::move(*incoming_.front()), 0, 0});
    incoming_.pop();
    fading_out_.push_back({std::move(current_), 0, 0});
    current_.reset();
  }

  for (size_t k = 0; k < channels_; ++k) {
    std::fill_n(mix_buffer_.begin() + static_cast<std::ptrdiff_t>(k * max_block_), n, 0.0f);
  }
  const int32_t mixed = mix(fading_in_, fade_in_envelope_, host, n, &finishing_buffer_);

  // An effect whose crossfade ends here becomes current. It has already
  // processed this block for the mix, so its whole output is taken from
  // there rather than running it on the block a second time.
  bool promoted = false;
  int32_t promoted_result = 0;
  for (auto it = fading_in_.begin(); it != fading_in_.end();) {
    if (it->progress + n < length) {
      it->progress += n;
      ++it;
      continue;
    }
    current_ = std::move(it->effect);
    promoted = true;
    promoted_result = it->result;
    log_printf(OSTREL_LOG_WARNING, "Switched to new effect. ");
    it = fading_in_.erase(it);
  }

  // Must run before the host block is written below, because the outgoing effects also need the
  // unprocessed input.
  mix(fading_out_, fade_out_envelope_, host, n, nullptr);
  for (auto it = fading_out_.begin(); it != fading_out_.end();) {
    if (!it->effect) {
      it = fading_out_.erase(it);
    } else if (it->progress + n < length) {
      it->progress += n;
      ++it;
    } else {
      // With the retired queue full the effect is released here instead.
      retired_.try_push(std::move(it->effect));
      it = fading_out_.erase(it);
    }
  }

  int32_t result = static_cast<int32_t>(n);
  // A mix covering the whole block leaves nothing for the current effect to add, so it is not run.
  if (current_ && static_cast<size_t>(mixed) < n) {
    if (promoted) {
      for (size_t k = 0; k < channels_; ++k) {
        AudioBuffer::ChannelView out = host.getChannel(static_cast<int>(k));
        const float* kept = finishing_buffer_.data() + k * max_block_;
        for (size_t j = 0; j < n; ++j) out[static_cast<int64_t>(j)] = kept[j];
      }
      result = promoted_result;
    } else {
      result = current_->process(buses);
    }
  } else {
    for (size_t k = 0; k < channels_; ++k) {
      AudioBuffer::ChannelView out = host.getChannel(static_cast<int>(k));
      for (size_t j = 0; j < n; ++j) out[static_cast<int64_t>(j)] = 0.0f;
    }
  }

  // The mix goes in last, over the start of the block. In the example of 192 mixed samples out of
  // 512, samples 0 to 191 come from the crossfade and 192 to 511 from the promoted effect's kept
  // output.
  const size_t faded = static_cast<size_t>(mixed);
  for (size_t k = 0; k < channels_; ++k) {
    AudioBuffer::ChannelView out = host.getChannel(static_cast<int>(k));
    const float* sum = mix_buffer_.data() + k * max_block_;
    for (size_t j = 0; j < faded; ++j) out[static_cast<int64_t>(j)] = sum[j];
  }
  return result;
}

}  // namespace ostrel
