// Decodes RIFF WAVE files (integer PCM, IEEE float, A-law, mu-law and ADPCM)
// into float samples.
#pragma once

#include <memory>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_decoder.h"

namespace ostrel {

class WavDecoder : public AudioDecoder {
 public:
  WavDecoder();
  ~WavDecoder() override;

  using AudioDecoder::read;
  int32_t open(std::shared_ptr<IResourceStream> stream) override;
  int32_t open(const std::string& path) override;
  void close() override;
  bool isOpen() const override;
  // False for a frame at or past the number of frames.
  bool seek(uint64_t frame) override;
  // Reads whole frames only: a remainder of fewer samples than channels is
  // left unread.
  int64_t read(kivocore::span<float> out) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
