// Decodes Ogg Vorbis files into float samples, from a path or from any
// resource stream (whose bytes are read into memory first).
#pragma once

#include <memory>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_decoder.h"

namespace ostrel {

class OggDecoder : public AudioDecoder {
 public:
  OggDecoder();
  ~OggDecoder() override;

  using AudioDecoder::read;
  int32_t open(std::shared_ptr<IResourceStream> stream) override;
  int32_t open(const std::string& path) override;
  // Releases the decoder; channels, sample rate and length keep their values.
  void close() override;
  bool isOpen() const override;
  bool seek(uint64_t frame) override;
  int64_t read(kivocore::span<float> out) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
