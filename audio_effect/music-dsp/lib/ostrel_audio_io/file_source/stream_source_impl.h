// The file source over one decoder, which holds the encoded stream. No
// buffering of its own: every read goes straight to the decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"

namespace ostrel {

class StreamSourceImpl : public FileSource {
 public:
  // Opens the decoder on the stream; prints an error when that fails.
  StreamSourceImpl(std::unique_ptr<AudioDecoder> decoder, std::shared_ptr<IResourceStream> stream);
  StreamSourceImpl(const StreamSourceImpl&) = delete;
  StreamSourceImpl& operator=(const StreamSourceImpl&) = delete;

  bool isOpen() const { return decoder_->isOpen(); }

  bool seek(uint64_t frame) override;
  uint64_t read(float* output, uint64_t frames) override;
  uint64_t getNumChannels() override { return decoder_->getNumChannels(); }
  uint64_t getSampleRate() override { return decoder_->getSampleRate(); }
  uint64_t getNumFrames() override { return decoder_->getNumFrames(); }
  uint64_t getBitsPerSample() override { return decoder_->getBitsPerSample(); }
  uint64_t getPosition() override { return position_; }

 private:
  std::unique_ptr<AudioDecoder> decoder_;
  uint64_t position_ = 0;
};

}  // namespace ostrel
