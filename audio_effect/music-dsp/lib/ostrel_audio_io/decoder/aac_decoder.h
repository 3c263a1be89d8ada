// Decodes raw AAC in ADTS framing into float samples. Opening indexes every
// ADTS frame, so that seeking is one lookup; a read that ends inside a frame
// primes the decoder again so that the next read continues sample-exactly.
#pragma once

#include <memory>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_decoder.h"

namespace ostrel {

class AACDecoder : public AudioDecoder {
 public:
  AACDecoder();
  ~AACDecoder() override;

  using AudioDecoder::read;
  int32_t open(std::shared_ptr<IResourceStream> stream) override;
  int32_t open(const std::string& path) override;
  void close() override;
  bool isOpen() const override;
  bool seek(uint64_t frame) override;
  int64_t read(kivocore::span<float> out) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
