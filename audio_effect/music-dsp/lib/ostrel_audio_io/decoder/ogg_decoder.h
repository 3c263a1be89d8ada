// Decodes Ogg Vorbis files into float samples, from a path or from any
// resource stream; a stream over memory is read in place. Only the sound
// pages from the start are decoded (a damaged page ends the stream), so the
// length is what can be read. Streams of up to two channels go through
// stb_vorbis, wider ones through libvorbisfile (stb_vorbis mis-decodes
// residues shared by more than two channels).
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
  // Sample-exact. Through stb_vorbis it decodes forward from the current
  // frame, or from the start for a frame behind it: stb_vorbis's own seek
  // aborts the process on some damaged files.
  bool seek(uint64_t frame) override;
  int64_t read(kivocore::span<float> out) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
