/*
 * Lets libsndfile read through DecoderIo callbacks or straight from a path. Both ways of opening
 * first call uninit() and then hand the result to accept(), the one place that stores the handle
 * and fills the format fields. After a refused open the fields are therefore zero, and reads and
 * seeks answer 0 or false.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/sndfile_wav_reader.h"

#include <cstdio>

namespace ostrel {
namespace {

sf_count_t tellIo(void* user) {
  const DecoderIo* io = static_cast<const DecoderIo*>(user);
  return io->tell(io->user);
}

// libsndfile expects the new absolute position from a seek, not a success flag, hence the tell
// afterwards.
sf_count_t seekIo(sf_count_t offset, int whence, void* user) {
  const DecoderIo* io = static_cast<const DecoderIo*>(user);
  const SeekOrigin origin = whence == SEEK_CUR   ? SeekOrigin::kCurrent
                            : whence == SEEK_END ? SeekOrigin::kEnd
                                                 : SeekOrigin::kStart;
  if (!io->seek(io->user, offset, origin)) return -1;
  return io->tell(io->user);
}

// Measures by seeking to the end, then goes back to where it was, because libsndfile goes on
// reading from its own position.
sf_count_t lengthIo(void* user) {
  const DecoderIo* io = static_cast<const DecoderIo*>(user);
  const int64_t here = io->tell(io->user);
  if (!io->seek(io->user, 0, SeekOrigin::kEnd)) return -1;
  const int64_t end = io->tell(io->user);
  io->seek(io->user, here, SeekOrigin::kStart);
  return end;
}

sf_count_t readIo(void* buffer, sf_count_t count, void* user) {
  const DecoderIo* io = static_cast<const DecoderIo*>(user);
  if (count <= 0) return 0;
  return static_cast<sf_count_t>(io->read(io->user, buffer, static_cast<size_t>(count)));
}

sf_count_t writeNothing(const void*, sf_count_t, void*) { return 0; }

// The bit depth that the file's format chunk states for each encoding.
uint32_t bitsOf(int format) {
  // The mask removes the container and byte order bits, so a 16-bit WAV and a 16-bit RF64 take the
  // same case.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 32;
    case SF_FORMAT_DOUBLE:
      return 64;
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

bool SndfileWavReader::init(const DecoderIo& io) {
  uninit();
  // libsndfile keeps the pointer to io_ and calls through it until sf_close, so the copy must be a
  // member and this object must stay at its address while open.
  io_ = io;
  virtualIo_.get_filelen = lengthIo;
  virtualIo_.seek = seekIo;
  virtualIo_.read = readIo;
  virtualIo_.write = writeNothing;
  virtualIo_.tell = tellIo;
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&virtualIo_, SFM_READ, &info, &io_);
  return accept(file, info);
}

bool SndfileWavReader::initFile(const std::string& path) {
  uninit();
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  return accept(file, info);
}

// Takes over the handle: it is either stored in file_ or closed here. A file with 0 frames is
// accepted.
bool SndfileWavReader::accept(SNDFILE* file, const SF_INFO& info) {
  if (file == nullptr) return false;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) ||
      info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
    sf_close(file);
    return false;
  }
  file_ = file;
  channels = static_cast<uint32_t>(info.channels);
  sampleRate = static_cast<uint32_t>(info.samplerate);
  bitsPerSample = bitsOf(info.format);
  totalPcmFrameCount = static_cast<uint64_t>(info.frames);
  return true;
}

uint64_t SndfileWavReader::readPcmFramesF32(kivocore::span<float> out) {
  if (file_ == nullptr || channels == 0) return 0;
  // Rounds down to whole frames: 1025 floats at 2 channels ask for 512 frames and leave the last
  // float untouched.
  const sf_count_t frames = static_cast<sf_count_t>(out.size() / channels);
  if (frames == 0) return 0;
  const sf_count_t got = sf_readf_float(file_, out.data(), frames);
  return got > 0 ? static_cast<uint64_t>(got) : 0;
}

bool SndfileWavReader::seekToPcmFrame(uint64_t frame) {
  return file_ != nullptr && sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) >= 0;
}

void SndfileWavReader::uninit() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  // StreamReader::isOpen() goes by channels, so the zero also marks the reader as closed.
  channels = sampleRate = bitsPerSample = 0;
  totalPcmFrameCount = 0;
}

}  // namespace ostrel
