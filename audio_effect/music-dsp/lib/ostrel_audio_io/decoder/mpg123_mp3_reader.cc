#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/mpg123_mp3_reader.h"

#include <mpg123.h>
#include <sys/types.h>

#include <cstdio>

namespace ostrel {
namespace {

constexpr long kSeekPreframes = 16;
// The samples a Layer III decoder puts before the encoder's own delay, which
// the LAME tag's gapless trim includes.
constexpr off_t kDecoderDelay = 529;

ssize_t readIo(void* user, void* buffer, size_t bytes) {
  const DecoderIo* io = static_cast<const DecoderIo*>(user);
  return static_cast<ssize_t>(io->read(io->user, buffer, bytes));
}

off_t seekIo(void* user, off_t offset, int whence) {
  const DecoderIo* io = static_cast<const DecoderIo*>(user);
  const SeekOrigin origin = whence == SEEK_CUR   ? SeekOrigin::kCurrent
                            : whence == SEEK_END ? SeekOrigin::kEnd
                                                 : SeekOrigin::kStart;
  if (!io->seek(io->user, offset, origin)) return -1;
  return static_cast<off_t>(io->tell(io->user));
}

bool libraryReady() {
  static const bool ready = mpg123_init() == MPG123_OK;
  return ready;
}

}  // namespace

bool Mpg123Mp3Reader::prepare() {
  uninit();
  if (!libraryReady()) return false;
  int error = MPG123_OK;
  handle_ = mpg123_new(nullptr, &error);
  if (handle_ == nullptr) return false;
  // Float output at any rate and channel count the stream has.
  mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0);
  // A seek decodes this many frames before the target again: a Layer III
  // frame takes part of its data from the bit reservoir of up to 511 bytes
  // before it (several frames at low VBR rates) and overlaps its neighbour.
  // Too few leave the first frames after a seek wrong; 8 are not enough for
  // lame's lowest VBR quality, 16 leave a margin at little cost.
  mpg123_param(handle_, MPG123_PREFRAMES, kSeekPreframes, 0);
  mpg123_format_none(handle_);
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i) {
    mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  return true;
}

bool Mpg123Mp3Reader::init(const DecoderIo& io) {
  if (!prepare()) return false;
  io_ = io;
  if (mpg123_replace_reader_handle(handle_, readIo, seekIo, nullptr) != MPG123_OK ||
      mpg123_open_handle(handle_, &io_) != MPG123_OK) {
    uninit();
    return false;
  }
  return finishOpen();
}

bool Mpg123Mp3Reader::finishOpen() {
  long rate = 0;
  int channelCount = 0;
  int encoding = 0;
  // Reads up to the first frame; fails on content without one.
  if (mpg123_getformat(handle_, &rate, &channelCount, &encoding) != MPG123_OK ||
      encoding != MPG123_ENC_FLOAT_32 || rate < 1 || channelCount < 1 ||
      mpg123_scan(handle_) != MPG123_OK) {
    uninit();
    return false;
  }
  off_t length = mpg123_length(handle_);
  if (length < 0) {
    uninit();
    return false;
  }
  // When the LAME tag counts more frames than the scan found (a file cut
  // short), libmpg123 drops the gapless trim whole and the output keeps the
  // encoder and decoder delay at its start. The start is trimmed here as for
  // the whole file; the end goes as far as the bytes go.
  long delay = 0;
  double unused = 0;
  const off_t frames = mpg123_framelength(handle_);
  const int samplesPerFrame = mpg123_spf(handle_);
  leadingTrim_ = 0;
  if (mpg123_getstate(handle_, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay > 0 &&
      frames > 0 && samplesPerFrame > 0 && length == frames * samplesPerFrame) {
    const off_t trim = static_cast<off_t>(delay) + kDecoderDelay;
    if (length <= trim || mpg123_seek(handle_, trim, SEEK_SET) < 0) {
      uninit();
      return false;
    }
    leadingTrim_ = static_cast<uint64_t>(trim);
    length -= trim;
  }
  // The format stays fixed from here on: a later frame of another layout
  // ends the stream instead of changing it under the caller.
  mpg123_format_none(handle_);
  mpg123_format(handle_, rate, channelCount, MPG123_ENC_FLOAT_32);
  channels = static_cast<uint32_t>(channelCount);
  sampleRate = static_cast<uint32_t>(rate);
  frameCount_ = static_cast<uint64_t>(length);
  return true;
}

uint64_t Mpg123Mp3Reader::readPcmFramesF32(kivocore::span<float> out) {
  if (handle_ == nullptr || channels == 0) return 0;
  const size_t frameBytes = sizeof(float) * channels;
  const size_t wanted = (out.size() / channels) * frameBytes;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out.data());
  size_t filled = 0;
  while (filled < wanted) {
    size_t done = 0;
    const int result = mpg123_read(handle_, bytes + filled, wanted - filled, &done);
    filled += done;
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channelCount = 0;
      int encoding = 0;
      mpg123_getformat(handle_, &rate, &channelCount, &encoding);
      if (rate == static_cast<long>(sampleRate) && channelCount == static_cast<int>(channels) &&
          encoding == MPG123_ENC_FLOAT_32) {
        continue;
      }
      break;
    }
    if (result != MPG123_OK || done == 0) break;
  }
  return filled / frameBytes;
}

bool Mpg123Mp3Reader::seekToPcmFrame(uint64_t frame) {
  return handle_ != nullptr &&
         mpg123_seek(handle_, static_cast<off_t>(frame + leadingTrim_), SEEK_SET) >= 0;
}

void Mpg123Mp3Reader::uninit() {
  if (handle_ != nullptr) {
    mpg123_close(handle_);
    mpg123_delete(handle_);
  }
  handle_ = nullptr;
  channels = sampleRate = 0;
  frameCount_ = 0;
  leadingTrim_ = 0;
}

}  // namespace ostrel
