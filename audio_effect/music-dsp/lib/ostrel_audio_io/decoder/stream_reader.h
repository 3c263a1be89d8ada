// A reader of a decoding library together with the resource stream it pulls
// bytes from, as the MP3 and WAV decoders hold them. Reader offers
// init(DecoderIo), initFile(path), uninit(), channels, seekToPcmFrame and
// readPcmFramesF32.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/decoder_io.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"
#include "common_util/span.h"

namespace ostrel {

template <typename Reader>
class StreamReader {
 public:
  // Points the reader at the stream; false for a null stream, and false after
  // calling onRefused(stream) when the reader does not take it.
  template <typename OnRefused>
  bool open(std::shared_ptr<IResourceStream> stream, OnRefused onRefused) {
    if (reader_ != nullptr) reader_->uninit();  // before the stream it reads goes
    stream_ = std::move(stream);
    if (stream_ == nullptr) return false;
    if (reader_ == nullptr) reader_ = std::make_unique<Reader>();
    if (!reader_->init(decoderIoFor(stream_.get()))) {
      onRefused(*stream_);
      return false;
    }
    return true;
  }

  bool openFile(const std::string& path) {
    if (reader_ == nullptr) reader_ = std::make_unique<Reader>();
    return reader_->initFile(path);
  }

  // Drops the reader; the stream is kept until the next open.
  void close() { reader_.reset(); }

  bool isOpen() const { return reader_ != nullptr && reader_->channels > 0; }

  bool seek(uint64_t frame) { return isOpen() && reader_->seekToPcmFrame(frame); }

  // The samples read (frames times channels); 0 when not open.
  int64_t read(kivocore::span<float> out) {
    if (!isOpen()) return 0;
    const uint64_t frames = reader_->readPcmFramesF32(out);
    return static_cast<int64_t>(frames * reader_->channels);
  }

  // Only while open.
  const Reader& reader() const { return *reader_; }

 private:
  // Declared before the reader so that the reader, which reads it, goes first.
  std::shared_ptr<IResourceStream> stream_;
  std::unique_ptr<Reader> reader_;
};

}  // namespace ostrel
