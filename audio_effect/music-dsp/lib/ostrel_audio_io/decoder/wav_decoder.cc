#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/wav_decoder.h"


#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/sndfile_wav_reader.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/stream_reader.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

class WavDecoder::Impl {
 public:
  explicit Impl(WavDecoder* owner) : owner_(owner) {}

  int32_t open(std::shared_ptr<IResourceStream> stream) {
    if (!input_.open(std::move(stream),
                     [](IResourceStream&) { log_printf(OSTREL_LOG_ERROR, "[ERROR][WavDecoder]cannot open"); })) {
      return fail();
    }
    return opened();
  }

  int32_t openFile(const std::string& path) {
    if (!input_.openFile(path)) {
      log_printf(OSTREL_LOG_ERROR, "[ERROR][WavDecoder]cannot open %s", path.c_str());
      return fail();
    }
    return opened();
  }

  void close() {
    input_.close();
    owner_->clearFormat();
  }

  bool isOpen() const { return input_.isOpen(); }

  bool seek(uint64_t frame) {
    if (frame >= owner_->numFrames_) return false;
    return input_.seek(frame);
  }

  int64_t read(kivocore::span<float> out) { return input_.read(out); }

 private:
  int32_t opened() {
    const SndfileWavReader& reader = input_.reader();
    owner_->setFormat(reader.channels, reader.sampleRate, reader.bitsPerSample,
                      reader.totalPcmFrameCount);
    return 0;
  }
  int32_t fail() {
    close();
    return -1;
  }

  WavDecoder* owner_;
  StreamReader<SndfileWavReader> input_;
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
