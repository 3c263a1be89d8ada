/*
 * Decodes WAV data by passing the calls of WavDecoder through Impl to a StreamReader over
 * SndfileWavReader. A successful open copies the reader's format into the owning decoder, and a
 * failed one closes the input and clears that format. After a refusal the chunk list is scanned
 * once more, just to log whether the chunk order was the reason.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/wav_decoder.h"

#include <cstring>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/file_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/sndfile_wav_reader.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/stream_reader.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

// The top byte is widened to unsigned before its shift, because 0x80 << 24 does not fit an int.
// Bytes 10 27 00 00 in hex give 10000.
uint32_t littleEndian32(const uint8_t* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// True for a RIFF or RF64 WAVE file whose data chunk comes before its fmt
// chunk, a layout libsndfile does not read: its refusal then says so.
bool hasDataBeforeFormat(IResourceStream& stream) {
  uint8_t header[12];
  if (stream.seek(0, 0) < 0 || stream.read(header, sizeof header) != sizeof header ||
      (std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return false;
  }
  int64_t at = 12;
  // The cap of 64 chunks bounds the scan for a file made of many tiny chunks.
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t chunk[8];
    if (stream.seek(at, 0) < 0 || stream.read(chunk, sizeof chunk) != sizeof chunk) return false;
    if (std::memcmp(chunk, "fmt ", 4) == 0) return false;
    if (std::memcmp(chunk, "data", 4) == 0) return true;
    const uint32_t size = littleEndian32(chunk + 4);
    // Chunk bodies are padded to an even length: a chunk of size 5 at offset 12 puts the next one
    // at 12 + 8 + 5 + 1 = 26. The sum is 64-bit, so a size near 4 GiB does not wrap.
    at += 8 + static_cast<int64_t>(size) + (size & 1);
  }
  return false;
}

void logUnreadLayout(IResourceStream& stream) {
  if (hasDataBeforeFormat(stream)) {
    log_printf(OSTREL_LOG_ERROR,
               "[ERROR][WavDecoder]the data chunk comes before the fmt chunk: a WAV layout that is not read");
  }
}

}  // namespace

class WavDecoder::Impl {
 public:
  explicit Impl(WavDecoder* owner) : owner_(owner) {}

  int32_t open(std::shared_ptr<IResourceStream> stream) {
    // The stream is moved into input_, so the callback is how the refused stream gets back here to
    // be examined.
    if (!input_.open(std::move(stream), [](IResourceStream& refused) {
          logUnreadLayout(refused);
          log_printf(OSTREL_LOG_ERROR, "[ERROR][WavDecoder]cannot open");
        })) {
      return fail();
    }
    return opened();
  }

  int32_t openFile(const std::string& path) {
    if (!input_.openFile(path)) {
      // No stream is handed back when opening by path, so the file is opened a second time for the
      // layout scan. If that fails too, only the general error is logged.
      FileStream file(path);
      if (file.isOpen()) logUnreadLayout(file);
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
    // Clears the format as well, so nothing from an earlier successful open remains visible.
    close();
    return -1;
  }

  // Not owned: the owner holds this Impl and so outlives it.
  WavDecoder* owner_;
  StreamReader<SndfileWavReader> input_;
};

WavDecoder::WavDecoder() : impl_(std::make_unique<Impl>(this)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
WavDecoder::~WavDecoder() = default;

int32_t WavDecoder::open(std::shared_ptr<IResourceStream> stream) {
  return impl_->open(std::move(stream));
}

int32_t WavDecoder::open(const std::string& path) {
  // Stored before the attempt, so the path stays set even when opening fails.
  path_ = path;
  return impl_->openFile(path);
}

void WavDecoder::close() { impl_->close(); }
bool WavDecoder::isOpen() const { return impl_->isOpen(); }
bool WavDecoder::seek(uint64_t frame) { return impl_->seek(frame); }
int64_t WavDecoder::read(kivocore::span<float> out) { return impl_->read(out); }

}  // namespace ostrel
