/*
 * Decodes MP3 input by joining a StreamReader over Mpg123Mp3Reader to the AudioDecoder interface.
 * The public methods forward to Impl, which strips ID3 tags before opening and, on success, copies
 * the reader's channel count, sample rate and frame count into the owner's format. Seeking is
 * checked against that frame count, which a close or a failed open resets to zero.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/mp3_decoder.h"


#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_tags.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/file_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/mpg123_mp3_reader.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/stream_reader.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

// A nominal depth for getBitsPerSample; the samples themselves are delivered as 32-bit floats.
constexpr uint32_t kReportedBitsPerSample = 16;

}  // namespace

class MP3Decoder::Impl {
 public:
  explicit Impl(MP3Decoder* owner) : owner_(owner) {}

  int32_t open(std::shared_ptr<IResourceStream> stream) {
    if (isOpen()) close();
    // mpg123 never sees an ID3 tag, whose claimed size it would allocate.
    if (!input_.open(withoutTags(std::move(stream)), [](IResourceStream& refused) {
          log_printf(OSTREL_LOG_ERROR, "[ERROR][MP3Decoder]cannot open %s", refused.getPath().c_str());
        })) {
      return fail();
    }
    return opened();
  }

  // Through a stream, so that the tags stay behind as they do for streams.
  int32_t openFile(const std::string& path) {
    if (isOpen()) close();
    auto file = std::make_shared<FileStream>(path);
    // The FileStream constructor does not report a failure, so isOpen is asked first, and the file
    // is moved away only after that. The empty callback leaves the message below as the one
    // printed here for either failure.
    if (!file->isOpen() || !input_.open(withoutTags(std::move(file)), [](IResourceStream&) {})) {
      log_printf(OSTREL_LOG_ERROR, "[ERROR][MP3Decoder]cannot open %s", path.c_str());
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
    if (!isOpen()) return false;
    // Frames count from 0, so with 1000 frames 999 is the last accepted and 1000 is refused; the
    // position is then left alone.
    if (frame >= owner_->numFrames_) {
      log_printf(OSTREL_LOG_ERROR, "[ERROR][MP3Decoder]seek error: out of bound");
      return false;
    }
    return input_.seek(frame);
  }

  int64_t read(kivocore::span<float> out) { return input_.read(out); }

 private:
  int32_t opened() {
    const Mpg123Mp3Reader& reader = input_.reader();
    owner_->setFormat(reader.channels, reader.sampleRate, kReportedBitsPerSample,
                      reader.getPcmFrameCount());
    return 0;
  }
  // Closing also zeroes the format, so the getters do not describe a file that failed to open.
  int32_t fail() {
    close();
    return -1;
  }

  // A plain back pointer: the owner holds this Impl through impl_ and cannot be copied, so the
  // pointer stays valid while the Impl lives.
  MP3Decoder* owner_;
  StreamReader<Mpg123Mp3Reader> input_;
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
