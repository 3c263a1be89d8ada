// A WAV reader over libsndfile with the shape the WAV decoder expects: open
// over stream callbacks or a file, the format fields, float frame reads and
// seeks by frame. Only RIFF WAVE content (also WAVE_FORMAT_EXTENSIBLE and
// RF64) is accepted, whatever else libsndfile could read.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/decoder_io.h"
#include "common_util/span.h"

namespace ostrel {

class SndfileWavReader {
 public:
  SndfileWavReader() = default;
  ~SndfileWavReader() { uninit(); }
  SndfileWavReader(const SndfileWavReader&) = delete;
  SndfileWavReader& operator=(const SndfileWavReader&) = delete;

  bool init(const DecoderIo& io);
  bool initFile(const std::string& path);
  // Reads out.size() / channels frames converted to float (integer PCM is
  // scaled by 1 / 2^(bits - 1)); answers the frames read.
  uint64_t readPcmFramesF32(kivocore::span<float> out);
  bool seekToPcmFrame(uint64_t frame);
  void uninit();

  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint64_t totalPcmFrameCount = 0;

 private:
  bool accept(SNDFILE* file, const SF_INFO& info);

  SNDFILE* file_ = nullptr;
  DecoderIo io_;
  SF_VIRTUAL_IO virtualIo_{};
};

}  // namespace ostrel
