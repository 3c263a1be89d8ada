/*
 * Opens a WAV source by checking its chunks, format and data header in turn, then serves frames
 * from the data chunk. The format must be accepted before the data is measured, because the frame
 * count is divided by the block size that the format check has proved. Reads share position_,
 * counted in frames, and move it by what they delivered. An error stays in errorCode_ and stops
 * later reads and seeks until it is cleared. Floating-point reads pass through a scratch buffer
 * block by block, while raw reads go straight to the caller's buffer.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"

#include <algorithm>
#include <cstring>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cursor.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_file_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_format.h"

namespace {

// Bounds the scratch buffer, whatever the length of a read.
constexpr int64_t kConvertFrames = 1024;

// The GUID of an extensible format chunk's sub-format is the format tag in
// its first two bytes followed by these fourteen.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// One 16-bit or 24-bit little-endian sample as a fraction of full scale.
template <typename T, int kBytes>
T DecodeSample(const uint8_t* bytes) {
  // The bytes 00 40 give 16384 and so 0.5; 00 80 gives -32768 and so -1.0. The largest value,
  // 32767, stays just below 1.0.
  if (kBytes == 2) {
    const int16_t v = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
    return static_cast<T>(v) * static_cast<T>(1.0 / 32768.0);
  }
  // The top byte goes in as signed, which extends the sign from bit 23.
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) |
                                         static_cast<uint32_t>(bytes[1]) << 8 |
                                         static_cast<uint32_t>(static_cast<int8_t>(bytes[2])) << 16);
  return static_cast<T>(v) * static_cast<T>(1.0 / 8388608.0);
}

// Frames are numbered from the start of the caller's request, not of the file, so first_frame is
// what earlier blocks delivered. sample points at the start of this block's bytes.
template <typename T, int kBytes, typename Store>
void DecodeBlock(const uint8_t* sample, int64_t first_frame, int64_t frames, int32_t channels,
                 Store& store) {
  for (int64_t f = first_frame; f < first_frame + frames; ++f) {
    for (int32_t c = 0; c < channels; ++c, sample += kBytes) {
      store(f, c, DecodeSample<T, kBytes>(sample));
    }
  }
}

// Checks that there are enough pointers and that none is null; the length of each channel's buffer
// is left to the caller.
template <typename T>
bool ValidChannels(kivocore::span<T* const> channels, int32_t count) {
  if (channels.data() == nullptr || channels.size() < static_cast<size_t>(count)) return false;
  for (int32_t c = 0; c < count; ++c) {
    if (channels[c] == nullptr) return false;
  }
  return true;
}

}  // namespace

WavInput::WavInput() { fileKind_ = 1; }

WavInput::WavInput(const char* path) {
  fileKind_ = 1;
  open(WavFileSource::open(path));
}

WavInput::WavInput(std::unique_ptr<WavByteSource> source) {
  fileKind_ = 1;
  open(std::move(source));
}

void WavInput::open(std::unique_ptr<WavByteSource> source) {
  if (source == nullptr) {
    setError(kErrorNotFound, "ERROR %d - File Not Found");
    return;
  }
  source_ = std::move(source);
  if (chunks_.build(*source_) != 0) {
    setError(kErrorFormat, "ERROR %d - File Does Not Contain WAVE Header");
    return;
  }
  const int64_t fmt_at = chunks_.find(kFmtCode);
  if (fmt_at < 0) {
    setError(kErrorFormat, "ERROR %d - File Does Not Contain FMT Header");
    return;
  }
  if (!readFormat(static_cast<uint64_t>(fmt_at))) return;

  const int64_t data_at = chunks_.find(kDataCode);
  if (data_at < 0) {
    setError(kErrorFormat, "ERROR %d - File Does Not Contain DATA Header");
    return;
  }
  WavCursor data(*source_, static_cast<uint64_t>(data_at), source_->size());
  FourCC code;
  uint32_t data_size = 0;
  if (!data.readFourCC(&code) || !data.readU32(&data_size)) {
    setError(kErrorFormat, "ERROR %d - File Does Not Contain DATA Header");
    return;
  }
  // Having read code and size, the cursor stands on the first sample.
  dataOffset_ = data.position();
  // A data chunk cut short at the end of the file holds only what is there.
  const uint64_t data_bytes = std::min<uint64_t>(data_size, data.remaining());
  // A trailing part of a frame is dropped: 10 bytes at 4 a frame give 2 frames. blockAlign_ is not
  // 0 here, as readFormat has matched it to at least one byte and one channel.
  numFrames_ = static_cast<int64_t>(data_bytes / blockAlign_);
  position_ = 0;
  // Set last, so a failure at an earlier step leaves the reader refusing reads even after
  // clearError.
  opened_ = true;
  clearError();
}

bool WavInput::refuseUnopened() {
  if (opened_) return false;
  errorCode_ = kErrorEndOfData;
  return true;
}

// Fields are stored as they are accepted, so a refused file can still show its rate, channels and
// bits.
bool WavInput::readFormat(uint64_t fmt_at) {
  WavCursor fmt(*source_, fmt_at, source_->size());
  FourCC code;
  uint32_t fmt_size = 0, sample_rate = 0, byte_rate = 0;
  uint16_t tag = 0, channels = 0, bits = 0;
  // The reads run in the order in which the fields are stored. byte_rate is read just to reach the
  // fields behind it.
  if (!fmt.readFourCC(&code) || !fmt.readU32(&fmt_size) || fmt_size < 16 ||
      !fmt.readU16(&tag) || !fmt.readU16(&channels) || !fmt.readU32(&sample_rate) ||
      !fmt.readU32(&byte_rate) || !fmt.readU16(&blockAlign_) || !fmt.readU16(&bits)) {
    setError(kErrorFormat, "ERROR %d - File Does Not Contain FMT Header");
    return false;
  }
  // The rate is a positive 32-bit signed value to every caller.
  if (sample_rate < 1 || sample_rate > static_cast<uint32_t>(INT32_MAX)) {
    setError(kErrorFormat, "ERROR %d - Unsupported Sample Rate");
    return false;
  }
  sampleRate_ = static_cast<int32_t>(sample_rate);
  channels_ = channels;
  bitsPerSample_ = bits;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    setError(kErrorFormat, "ERROR %d - Unsupported Bits Per Sample");
    return false;
  }
  // Exact, because the sizes let through are whole bytes.
  bytesPerSample_ = bits / 8;
  if (channels == 0 || channels > kWavMaxChannels) {
    setError(kErrorChannels, "ERROR %d - Channel Count Not Supported");
    return false;
  }
  // An extensible chunk names its real format in the sub-format; a chunk too
  // short to hold one is taken as integer PCM.
  uint16_t kind = tag;
  if (tag == kWavTagExtensible) {
    kind = kWavTagPcm;
    uint16_t extension_size = 0, valid_bits = 0;
    uint32_t channel_mask = 0;
    uint8_t guid[16];
    // 40 is the 16 basic bytes, 2 for the extension's size and 22 for the extension itself. The
    // valid bits and the channel mask are read to get to the GUID; the container size in bits is
    // what picks the format.
    if (fmt_size >= 40 && fmt.readU16(&extension_size) && extension_size >= 22 &&
        fmt.readU16(&valid_bits) && fmt.readU32(&channel_mask) && fmt.readBytes(guid)) {
      // A GUID with another tail gives 0, which matches no known tag and is refused below as not
      // linear PCM.
      kind = std::memcmp(guid + 2, kSubFormatTail, sizeof(kSubFormatTail)) == 0
                 ? static_cast<uint16_t>(guid[0] | guid[1] << 8)
                 : 0;
    }
  }
  if (kind == kWavTagPcm) {
    formatIndex_ = bits == 8    ? kWavFormatPcm8
                   : bits == 16 ? kWavFormatPcm16
                   : bits == 24 ? kWavFormatPcm24
                                : kWavFormatPcm32;
  } else if (kind == kWavTagFloat && bits == 32) {
    formatIndex_ = kWavFormatFloat32;
  } else {
    setError(kErrorFormat, "ERROR %d - File is Not Linear PCM");
    return false;
  }
  // The frame size must be what the samples take, or frames would be cut
  // across channels and the count would not match the data.
  if (blockAlign_ != bytesPerSample_ * channels_) {
    setError(kErrorFormat, "ERROR %d - Invalid Block Align");
    return false;
  }
  return true;
}

// Lets go of the source but keeps the format and the chunk index. The answer is the current error,
// so it is 1 when the last read ran past the end.
int32_t WavInput::close() {
  source_.reset();
  return errorCode_;
}

// Reads and decodes block by block, then fills with zeros what the file could not supply. With
// 3000 frames wanted and 2500 left, the blocks are 1024, 1024 and 452 frames, followed by 500 zero
// frames and error 1.
template <typename T, typename Store>
int32_t WavInput::readConverted(int64_t frames, Store store) {
  if (formatIndex_ != kWavFormatPcm16 && formatIndex_ != kWavFormatPcm24) {
    errorCode_ = kErrorFormat;
    return errorCode_;
  }
  // A negative request counts as 0 frames.
  const int64_t wanted = std::max<int64_t>(frames, 0);
  const int64_t n = std::min(wanted, numFrames_ - position_);
  const int64_t frame_bytes = getBytesPerFrame();
  scratch_.resize(static_cast<size_t>(kConvertFrames * frame_bytes));
  int64_t done = 0;
  while (done < n) {
    const int64_t block = std::min(kConvertFrames, n - done);
    // After close there is no source, so the whole request comes out as zeros. A failed block ends
    // the loop the same way, with position_ behind the last block decoded.
    if (source_ == nullptr ||
        !source_->readAt(dataOffset_ + static_cast<uint64_t>(position_ * frame_bytes),
                         {scratch_.data(), static_cast<size_t>(block * frame_bytes)})) {
      break;
    }
    if (formatIndex_ == kWavFormatPcm16) {
      DecodeBlock<T, 2>(scratch_.data(), done, block, channels_, store);
    } else {
      DecodeBlock<T, 3>(scratch_.data(), done, block, channels_, store);
    }
    done += block;
    position_ += block;
  }
  for (int64_t f = done; f < wanted; ++f) {
    for (int32_t c = 0; c < channels_; ++c) store(f, c, static_cast<T>(0));
  }
  if (done < wanted) errorCode_ = kErrorEndOfData;
  return errorCode_;
}

int32_t WavInput::readPlanar(kivocore::span<double* const> channels, int32_t frames) {
  if (errorCode_ != 0 || refuseUnopened()) return errorCode_;
  // Bad pointers answer -1 without setting the error, so a corrected call can follow. They are not
  // looked at when no frames are wanted.
  if (frames > 0 && !ValidChannels(channels, channels_)) return -1;
  return readConverted<double>(frames, [&](int64_t f, int32_t c, double v) { channels[c][f] = v; });
}

int32_t WavInput::readPlanar(kivocore::span<float* const> channels, int32_t frames) {
  if (errorCode_ != 0 || refuseUnopened()) return errorCode_;
  if (frames > 0 && !ValidChannels(channels, channels_)) return -1;
  return readConverted<float>(frames, [&](int64_t f, int32_t c, float v) { channels[c][f] = v; });
}

int32_t WavInput::readInterleaved(kivocore::span<double> out) {
  if (errorCode_ != 0 || refuseUnopened()) return errorCode_;
  // Refusing an unopened reader first keeps channels_ from being 0 here. Seven values for a stereo
  // file make 3 frames, and the seventh is left alone.
  const int64_t frames = static_cast<int64_t>(out.size() / channels_);
  return readConverted<double>(
      frames, [&](int64_t f, int32_t c, double v) { out[f * channels_ + c] = v; });
}

int32_t WavInput::readInterleaved(kivocore::span<float> out) {
  if (errorCode_ != 0 || refuseUnopened()) return errorCode_;
  const int64_t frames = static_cast<int64_t>(out.size() / channels_);
  return readConverted<float>(
      frames, [&](int64_t f, int32_t c, float v) { out[f * channels_ + c] = v; });
}

// Takes any accepted format, as nothing is converted. The frames come in a single read: if it
// fails, none count as delivered and position_ stays. Unlike the converting reads, this one does
// not zero the rest of the buffer.
int32_t WavInput::readRaw(kivocore::span<uint8_t> buffer) {
  if (errorCode_ != 0 || refuseUnopened()) return errorCode_;
  const int64_t frame_bytes = getBytesPerFrame();
  const int64_t wanted = static_cast<int64_t>(buffer.size()) / frame_bytes;
  int64_t n = std::min(wanted, numFrames_ - position_);
  if (n > 0 && (source_ == nullptr ||
                !source_->readAt(dataOffset_ + static_cast<uint64_t>(position_ * frame_bytes),
                                 buffer.first(static_cast<size_t>(n * frame_bytes))))) {
    n = 0;
  }
  position_ += n;
  if (n < wanted) errorCode_ = kErrorEndOfData;
  return errorCode_;
}

int32_t WavInput::seek(uint32_t frame) {
  if (errorCode_ != 0 || refuseUnopened()) return errorCode_;
  // The position stays where it was, and the answer does not tell this apart from a completed
  // seek.
  if (static_cast<int64_t>(frame) >= numFrames_) return 0;
  position_ = frame;
  return 0;
}
