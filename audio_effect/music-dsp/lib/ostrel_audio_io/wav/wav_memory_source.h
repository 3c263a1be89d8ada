// WAV bytes held in memory by the caller, who keeps them alive while the
// source is used.
#pragma once

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_byte_source.h"

class WavMemorySource : public WavByteSource {
 public:
  explicit WavMemorySource(kivocore::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint64_t size() const override { return bytes_.size(); }
  bool readAt(uint64_t offset, kivocore::span<uint8_t> out) override;

 private:
  const kivocore::span<const uint8_t> bytes_;
};
