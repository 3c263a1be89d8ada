#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/mp3_decoder.h"

#include <cstdio>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/decoder_io.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/mpg123_mp3_reader.h"

namespace ostrel {
namespace {

constexpr uint32_t kReportedBitsPerSample = 16;

}  // namespace

class MP3Decoder::Impl {
 public:
  explicit Impl(MP3Decoder* owner) : owner_(owner) {}

  int32_t open(std::shared_ptr<IResourceStream> stream) {
    if (isOpen()) close();
    if (reader_ != nullptr) reader_->uninit();  // before the stream it reads goes
    stream_ = std::move(stream);
    if (stream_ == nullptr) return fail();
    if (reader_ == nullptr) reader_ = std::make_unique<Mpg123Mp3Reader>();
    if (!reader_->init(decoderIoFor(stream_.get()))) {
      printf("[ERROR][MP3Decoder]cannot open %s\n", stream_->getPath().c_str());
      return fail();
    }
    return opened();
  }

  int32_t openFile(const std::string& path) {
    if (reader_ == nullptr) reader_ = std::make_unique<Mpg123Mp3Reader>();
    if (!reader_->initFile(path)) {
      printf("[ERROR][MP3Decoder]cannot open %s\n", path.c_str());
      return fail();
    }
    return opened();
  }

  void close() {
    reader_.reset();
    owner_->clearFormat();
  }

  bool isOpen() const { return reader_ != nullptr && reader_->channels > 0; }

  bool seek(uint64_t frame) {
    if (!isOpen()) return false;
    if (frame >= owner_->numFrames_) {
      printf("[ERROR][MP3Decoder]seek error: out of bound\n");
      return false;
    }
    return reader_->seekToPcmFrame(frame);
  }

  int64_t read(kivocore::span<float> out) {
    if (!isOpen()) return 0;
    return static_cast<int64_t>(reader_->readPcmFramesF32(out) * reader_->channels);
  }

 private:
  int32_t opened() {
    const std::string path = owner_->path_;
    owner_->setFormat(reader_->channels, reader_->sampleRate, kReportedBitsPerSample,
                      reader_->getPcmFrameCount());
    owner_->path_ = path;
    return 0;
  }
  int32_t fail() {
    close();
    return -1;
  }

  MP3Decoder* owner_;
  // Declared before the reader so that the reader, which reads it, goes first.
  std::shared_ptr<IResourceStream> stream_;
  std::unique_ptr<Mpg123Mp3Reader> reader_;
};

MP3Decoder::MP3Decoder() : impl_(std::make_unique<Impl>(this)) {}
MP3Decoder::~MP3Decoder() = default;

int32_t MP3Decoder::open(std::shared_ptr<IResourceStream> stream) {
  return impl_->open(std::move(stream));
}

int32_t MP3Decoder::open(const std::string& path) {
  path_ = path;
  return impl_->openFile(path);
}

void MP3Decoder::close() { impl_->close(); }
bool MP3Decoder::isOpen() const { return impl_->isOpen(); }
bool MP3Decoder::seek(uint64_t frame) { return impl_->seek(frame); }
int64_t MP3Decoder::read(kivocore::span<float> out) { return impl_->read(out); }

}  // namespace ostrel
