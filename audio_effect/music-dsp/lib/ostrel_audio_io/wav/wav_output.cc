/*
 * Writes a WAV file to a sink in one forward pass and returns at the end to fill in its headers.
 * The constructor checks the settings, opens the sink and reserves zeroed room for the headers;
 * the write methods then append samples, converting them where needed, and count the frames. close
 * appends the pad byte and the cue chunks and then overwrites the reserved places, whose offsets
 * are kept in chunks_. The first error stays in errorCode_ and blocks further samples and labels,
 * while close still attempts every step.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/disk_file.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/four_cc.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_format.h"

namespace {

// Frames converted per write to the sink: large enough that the sink sees few
// calls, small enough to stay in cache.
constexpr int64_t kConvertFrames = 8192;
// The three reserved places: 12 bytes for RIFF, 24 for "fmt " and 8 for the "data" header.
constexpr int64_t kHeaderBytes = 44;
// The data size, its pad byte and the headers must stay describable by the
// RIFF size field.
constexpr int64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - kHeaderBytes;

void PutU16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Scales to the integer range, saturating (a NaN to the lowest value), and
// rounds halves away from zero or, with kHalfUp, upwards.
template <typename T, int kBytes, bool kHalfUp>
int32_t ToInteger(T x) {
  constexpr T kScale = static_cast<T>(kBytes == 2 ? 32768.0 : 8388608.0);
  constexpr T kLowest = -kScale;
  constexpr T kHighest = kScale - 1;
  // Clamped first, written so that the compiler can avoid branches: a NaN
  // fails the first comparison and takes the lowest value.
  T v = x * kScale;
  // For 16 bits an input of 1.0 scales to 32768 and is held at 32767. Clamping has to come before
  // the casts below, since converting a value outside the range of int32_t is undefined.
  v = v > kLowest ? v : kLowest;
  v = v < kHighest ? v : kHighest;
  // The two roundings differ on negative halves: -1.5 becomes -1 here, as its floor is -2 and it
  // lies exactly 0.5 above that, but -2 by the rule below. 2.5 becomes 3 either way.
  if (kHalfUp) {
    const T down = std::floor(v);
    return static_cast<int32_t>(down) + (v >= down + static_cast<T>(0.5) ? 1 : 0);
  }
  return static_cast<int32_t>(v + std::copysign(static_cast<T>(0.5), v));
}

// load is asked for frames numbered from the start of the caller's request, while out points at
// the start of the block. The low bytes of the signed value are its little-endian form: -2 is
// stored as FE FF in 16 bits.
template <typename T, int kBytes, bool kHalfUp, typename Load>
void EncodeBlock(uint8_t* out, int64_t first_frame, int64_t frames, int32_t channels, Load& load) {
  for (int64_t f = first_frame; f < first_frame + frames; ++f) {
    for (int32_t c = 0; c < channels; ++c, out += kBytes) {
      const int32_t v = ToInteger<T, kBytes, kHalfUp>(load(f, c));
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
      if (kBytes == 3) out[2] = static_cast<uint8_t>(v >> 16);
    }
  }
}

template <typename T>
bool ValidChannels(kivocore::span<const T* const> channels, int32_t count) {
  if (channels.data() == nullptr || channels.size() < static_cast<size_t>(count)) return false;
  for (int32_t c = 0; c < count; ++c) {
    if (channels[c] == nullptr) return false;
  }
  return true;
}

}  // namespace

WavOutput::WavOutput() { fileKind_ = 1; }

// The settings are checked before the sink is touched, so refused ones create no file. A sink
// passed in stays the caller's and must live until close; without one, a disk file is made and
// owned here.
WavOutput::WavOutput(const char* path, int32_t sampleRate, int32_t channels, int32_t formatIndex,
                     ostrel::FileIO* sink) {
  fileKind_ = 1;
  if (sampleRate < 8000 || sampleRate > 192000) {
    setError(kErrorSampleRate, "ERROR %d - Sample Rate Not Supported");
    return;
  }
  // No channels would make a frame of no bytes that no reader can open.
  if (channels < 1 || channels > kWavMaxChannels) {
    setError(kErrorChannels, "ERROR %d - Channel Count Not Supported");
    return;
  }
  if (formatIndex < 0 || formatIndex >= kWavFormatCount) {
    setError(kErrorFormat, "ERROR %d - Format Not Supported");
    return;
  }
  sampleRate_ = sampleRate;
  channels_ = channels;
  formatIndex_ = formatIndex;
  bitsPerSample_ = kWavSampleFormats[formatIndex].bitsPerSample;
  bytesPerSample_ = kWavSampleFormats[formatIndex].bytesPerSample;

  if (sink == nullptr) {
    ownedSink_ = std::make_unique<ostrel::DiskFile>();
    sink = ownedSink_.get();
  }
  if (!sink->open(path)) {
    setError(kErrorNotOpened, "ERROR %d - File Could Not be Opened");
    // sink_ is still null at this point, so a later close just answers this error.
    ownedSink_.reset();
    return;
  }
  sink_ = sink;
  // Must come before the placeholders are written, because setWriteError keeps a code that is
  // already set.
  clearError();
  numFrames_ = 0;
  position_ = 0;
  // Placeholders for the RIFF header, the "fmt " chunk and the "data" header,
  // filled in by close.
  const uint8_t zeros[24] = {};
  const struct {
    FourCC code;
    size_t bytes;
  } placeholders[] = {{kRiffCode, 12}, {kFmtCode, 24}, {kDataCode, 8}};
  for (const auto& placeholder : placeholders) {
    const int64_t at = sink_->tell();
    if (at < 0 || at > std::numeric_limits<uint32_t>::max()) {
      setWriteError();
      return;
    }
    // The offset is noted before the bytes go out, so that close can find the place again. In a
    // sink that starts empty these are 0, 12 and 36, and the samples begin at 44.
    chunks_.insert(placeholder.code, static_cast<uint32_t>(at));
    if (!writeChecked({zeros, placeholder.bytes})) return;
  }
}

// Does not call close. The headers, the pad byte and the cues are written there alone, so the
// owner has to call it first.
WavOutput::~WavOutput() = default;

// Keeps the first error, so that follow-up failures do not hide the cause.
void WavOutput::setWriteError() {
  if (errorCode_ == 0) setError(kErrorWrite, "ERROR %d - Write Failed");
}

bool WavOutput::writeChecked(kivocore::span<const uint8_t> bytes) {
  if (bytes.empty()) return true;
  if (sink_ == nullptr || sink_->write(bytes) <= 0) {
    setWriteError();
    return false;
  }
  return true;
}

bool WavOutput::seekChecked(int64_t position, int32_t whence) {
  // A negative position is what chunks_.find gives for a missing chunk, so a header that was never
  // reserved ends up here as a write error.
  if (sink_ == nullptr || position < 0 || sink_->seek(position, whence) != 0) {
    setWriteError();
    return false;
  }
  return true;
}

// Worked out in 64 bits, so that a size beyond the limit can be seen rather than wrapping.
int64_t WavOutput::dataBytes() const {
  return numFrames_ * static_cast<int64_t>(bytesPerSample_) * channels_;
}

// Sample data goes out through here, which keeps numFrames_ equal to what the sink accepted. A
// block that would pass the limit is refused whole, before any of it is written.
bool WavOutput::writeSamples(kivocore::span<const uint8_t> bytes, int64_t frames) {
  if (dataBytes() + static_cast<int64_t>(bytes.size()) > kMaxDataBytes) {
    if (errorCode_ == 0) setError(kErrorWrite, "ERROR %d - File Too Large");
    return false;
  }
  if (!writeChecked(bytes)) return false;
  numFrames_ += frames;
  position_ += frames;
  return true;
}

// The bytes must already have the layout of the file's format, as they are not converted. An
// incomplete last frame is dropped: 10 bytes at 4 a frame write 2 frames.
int32_t WavOutput::writeRaw(kivocore::span<const uint8_t> frames) {
  if (errorCode_ != 0) return errorCode_;
  const size_t frame_bytes = static_cast<size_t>(bytesPerSample_) * channels_;
  const size_t count = frames.size() / frame_bytes;
  writeSamples(frames.first(count * frame_bytes), static_cast<int64_t>(count));
  return errorCode_;
}

// Converts into the scratch buffer and writes one block at a time; 24-bit stereo takes 8192 * 6 =
// 49152 bytes a block. A failure stops the loop, and the blocks already written stay counted.
template <typename T, typename Load>
int32_t WavOutput::writeConverted(int64_t frames, Rounding rounding, Load load) {
  // Just 16-bit and 24-bit files are converted; for another format nothing is written and the
  // error code stays as it is.
  if (formatIndex_ != kWavFormatPcm16 && formatIndex_ != kWavFormatPcm24) return errorCode_;
  const int64_t frame_bytes = static_cast<int64_t>(bytesPerSample_) * channels_;
  scratch_.resize(static_cast<size_t>(kConvertFrames * frame_bytes));
  const bool half_up = rounding == Rounding::kHalfUp;
  const bool pcm16 = formatIndex_ == kWavFormatPcm16;
  for (int64_t done = 0; done < frames;) {
    const int64_t block = std::min(kConvertFrames, frames - done);
    uint8_t* out = scratch_.data();
    if (pcm16) {
      // The rounding is a template argument, so it is chosen once a block and not for each sample.
      half_up ? EncodeBlock<T, 2, true>(out, done, block, channels_, load)
              : EncodeBlock<T, 2, false>(out, done, block, channels_, load);
    } else {
      half_up ? EncodeBlock<T, 3, true>(out, done, block, channels_, load)
              : EncodeBlock<T, 3, false>(out, done, block, channels_, load);
    }
    if (!writeSamples({scratch_.data(), static_cast<size_t>(block * frame_bytes)}, block)) break;
    done += block;
  }
  return errorCode_;
}

int32_t WavOutput::writePlanar(kivocore::span<const double* const> channels, int32_t frames) {
  if (errorCode_ != 0) return errorCode_;
  if (frames > 0 && !ValidChannels(channels, channels_)) return -1;
  // Planar doubles round halves upwards; the other converting writes round them away from zero.
  return writeConverted<double>(frames, Rounding::kHalfUp,
                                [&](int64_t f, int32_t c) { return channels[c][f]; });
}

int32_t WavOutput::writePlanar(kivocore::span<const float* const> channels, int32_t frames) {
  if (errorCode_ != 0) return errorCode_;
  if (frames > 0 && !ValidChannels(channels, channels_)) return -1;
  return writeConverted<float>(frames, Rounding::kHalfAwayFromZero,
                               [&](int64_t f, int32_t c) { return channels[c][f]; });
}

int32_t WavOutput::writeInterleaved(kivocore::span<const double> samples) {
  if (errorCode_ != 0) return errorCode_;
  const int64_t frames = static_cast<int64_t>(samples.size() / channels_);
  return writeConverted<double>(frames, Rounding::kHalfAwayFromZero,
                                [&](int64_t f, int32_t c) { return samples[f * channels_ + c]; });
}

int32_t WavOutput::writeInterleaved(kivocore::span<const float> samples) {
  if (errorCode_ != 0) return errorCode_;
  const int64_t frames = static_cast<int64_t>(samples.size() / channels_);
  // A float file takes the values bit for bit, without scaling or clamping, so values above 1.0
  // and NaNs survive.
  if (formatIndex_ != kWavFormatFloat32) {
    return writeConverted<float>(frames, Rounding::kHalfAwayFromZero,
                                 [&](int64_t f, int32_t c) { return samples[f * channels_ + c]; });
  }
  // From here on the counts are samples, not frames. Both operands of the min below are multiples
  // of channels_, so count / channels_ is exact.
  const int64_t per_block = kConvertFrames * channels_;
  scratch_.resize(static_cast<size_t>(per_block * 4));
  for (int64_t done = 0; done < frames * channels_;) {
    const int64_t count = std::min(per_block, frames * channels_ - done);
    for (int64_t i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &samples[done + i], 4);
      PutU32(scratch_.data() + 4 * i, bits);
    }
    if (!writeSamples({scratch_.data(), static_cast<size_t>(count * 4)}, count / channels_)) break;
    done += count;
  }
  return errorCode_;
}

int32_t WavOutput::addLabel(const char* text, int32_t offset) {
  if (errorCode_ != 0) return errorCode_;
  // The offset is relative to the frames written so far and may be negative: after 48000 frames,
  // -100 marks frame 47900. A result that does not fit the cue's 32-bit field answers -1 and
  // leaves the writer usable.
  const int64_t at = position_ + offset;
  if (at < 0 || at > std::numeric_limits<uint32_t>::max()) return -1;
  cues_.addLabel(text, static_cast<uint32_t>(at));
  return errorCode_;
}

int32_t WavOutput::addLabel(uint32_t number, int32_t offset) {
  // Room enough, as the largest 32-bit number has 10 digits and a zero byte.
  char text[16];
  std::snprintf(text, sizeof(text), "%u", number);
  return addLabel(text, offset);
}

int32_t WavOutput::close() {
  // Nothing was opened, or close has already run, so a second call does no harm.
  if (sink_ == nullptr) return errorCode_;
  // Every step is tried even after a failure, so the file gets what headers
  // it can; the first failure is what close answers.
  const int64_t data_bytes = dataBytes();
  // The pad goes out before the cues, so that the next chunk starts on an even offset. Five frames
  // of 8-bit mono end at 49, and the pad moves the next chunk to 50. writeChecked leaves
  // numFrames_ alone, so the pad is not counted as a sample.
  if ((data_bytes & 1) != 0) {
    const uint8_t pad = 0;
    writeChecked({&pad, 1});
  }
  if (!cues_.empty() && cues_.writeCues(*sink_) != 0) setWriteError();

  const WavSampleFormat& format = kWavSampleFormats[formatIndex_];
  const uint32_t block_align = static_cast<uint32_t>(bytesPerSample_ * channels_);
  uint8_t fmt[24];
  std::memcpy(fmt, kFmtCode.bytes, 4);
  // 16 is the size of the chunk without its own code and size, which fill the first 8 of the 24
  // bytes.
  PutU32(fmt + 4, 16);
  PutU16(fmt + 8, format.formatTag);
  PutU16(fmt + 10, static_cast<uint32_t>(channels_));
  PutU32(fmt + 12, static_cast<uint32_t>(sampleRate_));
  // Bytes per second: 48000 frames of 24-bit stereo give 48000 * 6 = 288000.
  PutU32(fmt + 16, static_cast<uint32_t>(sampleRate_) * block_align);
  PutU16(fmt + 20, block_align);
  PutU16(fmt + 22, static_cast<uint32_t>(bitsPerSample_));
  if (seekChecked(chunks_.find(kFmtCode), 0)) writeChecked(fmt);

  uint8_t data[8];
  std::memcpy(data, kDataCode.bytes, 4);
  // The size counts the samples only; a size that counted the pad byte would
  // make it one more sample to every reader.
  PutU32(data + 4, static_cast<uint32_t>(data_bytes));
  if (seekChecked(chunks_.find(kDataCode), 0)) writeChecked(data);

  // The header writes moved the position, so it goes back to the end to measure the file with its
  // pad and cues.
  if (seekChecked(0, 2)) {
    const int64_t length = sink_->tell();
    if (length < 8 || length - 8 > std::numeric_limits<uint32_t>::max()) {
      if (errorCode_ == 0) setError(kErrorWrite, "ERROR %d - File Too Large");
    } else {
      uint8_t riff[12];
      std::memcpy(riff, kRiffCode.bytes, 4);
      // The RIFF size leaves out its own code and size field: a file of 50 bytes states 42.
      PutU32(riff + 4, static_cast<uint32_t>(length - 8));
      std::memcpy(riff + 8, kWaveCode.bytes, 4);
      if (seekChecked(chunks_.find(kRiffCode), 0)) writeChecked(riff);
    }
  }
  if (!sink_->close()) setWriteError();
  // Clearing the pointer first means it never refers to a destroyed sink, and it makes later
  // writes fail in writeChecked.
  sink_ = nullptr;
  ownedSink_.reset();
  return errorCode_;
}
