// The interface of the audio decoders: an encoded file in, interleaved 32-bit
// float samples out, with random access by frame (one sample per channel).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"
#include "common_util/span.h"

namespace ostrel {

class AudioDecoder {
 public:
  AudioDecoder() = default;
  virtual ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // 0 on success, -1 on failure (the decoder is then closed).
  virtual int32_t open(std::shared_ptr<IResourceStream> stream) = 0;
  virtual int32_t open(const std::string& path) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Positions the decoder so that the next read starts at the frame.
  virtual bool seek(uint64_t frame) = 0;
  // Fills at most out.size() interleaved samples (frames times channels);
  // answers the number written, 0 at the end or when not open.
  virtual int64_t read(kivocore::span<float> out) = 0;
  // The same read into a vector sized to the samples actually written.
  virtual std::vector<float> read(uint64_t count);

  uint32_t getNumChannels() const { return channels_; }
  uint32_t getSampleRate() const { return sampleRate_; }
  uint32_t getBitsPerSample() const { return bitsPerSample_; }
  uint64_t getNumFrames() const { return numFrames_; }

 protected:
  void setFormat(uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample,
                 uint64_t numFrames) {
    channels_ = channels;
    sampleRate_ = sampleRate;
    bitsPerSample_ = bitsPerSample;
    numFrames_ = numFrames;
  }
  void clearFormat() {
    setFormat(0, 0, 0, 0);
    path_.clear();
  }

  uint32_t channels_ = 0;
  uint32_t sampleRate_ = 0;
  uint32_t bitsPerSample_ = 0;
  uint64_t numFrames_ = 0;
  std::string path_;
};

}  // namespace ostrel
