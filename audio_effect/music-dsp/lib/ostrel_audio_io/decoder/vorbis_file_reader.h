// Decodes an Ogg Vorbis stream through libvorbisfile, reading the resource
// stream in place through callbacks. The Ogg decoder takes it for streams
// that stb_vorbis decodes wrongly (more than two channels).
#pragma once

#include <cstdint>
#include <memory>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/channel_order.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"
#include "common_util/span.h"

namespace ostrel {

class VorbisFileReader {
 public:
  VorbisFileReader();
  ~VorbisFileReader();
  VorbisFileReader(const VorbisFileReader&) = delete;
  VorbisFileReader& operator=(const VorbisFileReader&) = delete;

  // Reads only the first `bytes` bytes of the stream, which must outlive the
  // reader. False when libvorbisfile refuses them.
  bool open(IResourceStream* stream, uint64_t bytes);
  void close();
  bool isOpen() const;

  uint32_t channels() const { return channels_; }
  uint32_t sampleRate() const { return sampleRate_; }
  uint64_t frames() const { return frames_; }

  // Interleaved frames; answers the frames written, 0 at the end or on a
  // decode failure.
  uint64_t read(kivocore::span<float> out);
  bool seek(uint64_t frame);

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint32_t channels_ = 0;
  uint32_t sampleRate_ = 0;
  uint64_t frames_ = 0;
  // Vorbis's channel order to the WAV order.
  ChannelOrder order_;
};

}  // namespace ostrel
