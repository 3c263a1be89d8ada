// The effect switcher: two lock-free queues between the control and the audio
// thread, crossfade lists and envelopes owned by the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/fading/audio_fading.h"
#include "audio_effect/src/include/framework/effect_switcher.h"
#include "audio_effect/src/include/framework/spscqueue.h"

namespace ostrel {

class EffectSwitcherImpl : public EffectSwitcher {
 public:
  static constexpr size_t kQueueCapacity = 10;

  EffectSwitcherImpl(uint64_t sample_rate, float crossfade_ms);
  EffectSwitcherImpl(const EffectSwitcherImpl&) = delete;
  EffectSwitcherImpl& operator=(const EffectSwitcherImpl&) = delete;
  ~EffectSwitcherImpl() override;

  void prepare(size_t max_block, size_t channels) override;
  int32_t process(std::vector<Bus>& buses) override;
  void switchTo(std::shared_ptr<Effect> effect) override;
  // Accepted and ignored.
  void setOption(float value) override;

  // The crossfade length in samples.
  uint64_t getCrossfadeLength() const { return crossfade_length_; }

 private:
  struct Fade {
    std::shared_ptr<Effect> effect;
    uint64_t progress;  // samples already crossfaded
    int32_t result;     // the effect's answer for the current block
  };
  struct FadingDeleter {
    void operator()(AudioFading* fading) const { AudioFading_destroy(fading); }
  };
  using FadingPtr = std::unique_ptr<AudioFading, FadingDeleter>;

  // Runs each effect of the list on a copy of the block and adds its output,
  // weighted by the envelope, into the mix buffer; answers the largest count
  // mixed. With finishing_output, the output of an entry whose crossfade
  // ends in this block is kept there whole.
  int32_t mix(std::vector<Fade>& list, const std::vector<float>& envelope, AudioBuffer& host,
              size_t n, std::vector<float>* finishing_output);
  void buildEnvelope(AudioFading* generator, std::vector<float>& envelope);

  spscqueue<std::shared_ptr<Effect>> incoming_{kQueueCapacity};
  std::vector<Fade> fading_in_;
  std::vector<Fade> fading_out_;
  spscqueue<std::shared_ptr<Effect>> retired_{kQueueCapacity};
  std::shared_ptr<Effect> current_;

  const uint64_t crossfade_ms_;
  const uint64_t crossfade_length_;
  uint64_t channels_ = 2;
  uint64_t max_block_ = 1024;
  bool prepared_ = false;

  std::vector<Bus> work_buses_;
  std::vector<float> mix_buffer_;
  std::vector<float> work_buffer_;
  std::vector<float> finishing_buffer_;
  std::vector<float*> work_channels_;
  std::vector<float> fade_out_envelope_;
  std::vector<float> fade_in_envelope_;
  FadingPtr fade_out_generator_;
  FadingPtr fade_in_generator_;
};

}  // namespace ostrel
