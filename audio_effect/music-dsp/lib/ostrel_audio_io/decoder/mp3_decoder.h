// Decodes MPEG audio layer III files into float samples.
#pragma once

#include <memory>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_decoder.h"

namespace ostrel {

class MP3Decoder : public AudioDecoder {
 public:
  MP3Decoder();
  ~MP3Decoder() override;

  using AudioDecoder::read;
  int32_t open(std::shared_ptr<IResourceStream> stream) override;
  int32_t open(const std::string& path) override;
  void close() override;
  bool isOpen() const override;
  // Prints an error and answers false for a frame at or past the end.
  bool seek(uint64_t frame) override;
  int64_t read(kivocore::span<float> out) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
