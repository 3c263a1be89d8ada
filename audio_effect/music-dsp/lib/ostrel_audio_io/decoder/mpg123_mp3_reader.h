// An MP3 reader over libmpg123 with the shape the MP3 decoder expects: open
// over stream callbacks, channels and sample rate, an exact frame
// count from a scan of the whole file, float frame reads and seeks by frame.
// Encoder delay and padding are removed where the file records them.
#pragma once

#include <cstdint>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/decoder_io.h"
#include "common_util/span.h"

struct mpg123_handle_struct;

namespace ostrel {

class Mpg123Mp3Reader {
 public:
  Mpg123Mp3Reader() = default;
  ~Mpg123Mp3Reader() { uninit(); }
  Mpg123Mp3Reader(const Mpg123Mp3Reader&) = delete;
  Mpg123Mp3Reader& operator=(const Mpg123Mp3Reader&) = delete;

  bool init(const DecoderIo& io);
  // Reads out.size() / channels frames; answers the frames read.
  uint64_t readPcmFramesF32(kivocore::span<float> out);
  bool seekToPcmFrame(uint64_t frame);
  uint64_t getPcmFrameCount() const { return frameCount_; }
  void uninit();

  uint32_t channels = 0;
  uint32_t sampleRate = 0;

 private:
  bool prepare();
  bool finishOpen();

  mpg123_handle_struct* handle_ = nullptr;
  DecoderIo io_;
  uint64_t frameCount_ = 0;
  // Samples skipped at the start that libmpg123 does not trim itself.
  uint64_t leadingTrim_ = 0;
};

}  // namespace ostrel
