#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/wav_decoder.h"

#include <cstdio>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/decoder_io.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/sndfile_wav_reader.h"

namespace ostrel {

class WavDecoder::Impl {
 public:
  explicit Impl(WavDecoder* owner) : owner_(owner) {}

  int32_t open(std::shared_ptr<IResourceStream> stream) {
    if (reader_ != nullptr) reader_->uninit();  // before the stream it reads goes
    stream_ = std::move(stream);
    if (stream_ == nullptr) return fail();
    if (reader_ == nullptr) reader_ = std::make_unique<SndfileWavReader>();
    if (!reader_->init(decoderIoFor(stream_.get()))) {
      printf("[ERROR][WavDecoder]cannot open\n");
      return fail();
    }
    return opened();
  }

  int32_t openFile(const std::string& path) {
    if (reader_ == nullptr) reader_ = std::make_unique<SndfileWavReader>();
    if (!reader_->initFile(path)) {
      printf("[ERROR][WavDecoder]cannot open %s\n", path.c_str());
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
    if (!isOpen() || frame >= owner_->numFrames_) return false;
    return reader_->seekToPcmFrame(frame);
  }

  int64_t read(kivocore::span<float> out) {
    if (!isOpen()) return 0;
    const uint64_t frames = reader_->readPcmFramesF32(out);
    return static_cast<int64_t>(frames * reader_->channels);
  }

 private:
  int32_t opened() {
    const std::string path = owner_->path_;
    owner_->setFormat(reader_->channels, reader_->sampleRate, reader_->bitsPerSample,
                      reader_->totalPcmFrameCount);
    owner_->path_ = path;
    return 0;
  }
  int32_t fail() {
    close();
    return -1;
  }

  WavDecoder* owner_;
  // Declared before the reader so that the reader, which reads it, goes first.
  std::shared_ptr<IResourceStream> stream_;
  std::unique_ptr<SndfileWavReader> reader_;
};

WavDecoder::WavDecoder() : impl_(std::make_unique<Impl>(this)) {}
WavDecoder::~WavDecoder() = default;

int32_t WavDecoder::open(std::shared_ptr<IResourceStream> stream) {
  return impl_->open(std::move(stream));
}

int32_t WavDecoder::open(const std::string& path) {
  path_ = path;
  return impl_->openFile(path);
}

void WavDecoder::close() { impl_->close(); }
bool WavDecoder::isOpen() const { return impl_->isOpen(); }
bool WavDecoder::seek(uint64_t frame) { return impl_->seek(frame); }
int64_t WavDecoder::read(kivocore::span<float> out) { return impl_->read(out); }

}  // namespace ostrel
