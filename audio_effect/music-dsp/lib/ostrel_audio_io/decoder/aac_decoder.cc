/*
 * Turns an ADTS byte stream into interleaved float samples and keeps sample-exact positions in it.
 * Opening decodes one frame to learn channels, rate and frame size, and then scans the headers to
 * record where each whole frame begins; the order matters because the total length is computed
 * from that frame size. Reading and seeking share currentFrame_, the next frame to decode, and
 * sampleOffset_, the samples of it to skip. Both go through primeBefore when the position falls
 * inside a frame, since a frame decodes correctly only with its predecessors' overlap in the
 * decoder. AACDecoder forwards its calls to Impl, which writes format, length and path back into
 * its owner.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/aac_decoder.h"

#include <algorithm>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_tags.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/faad_aac_frame_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/file_stream.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

constexpr size_t kInputBufferBytes = 10240;
constexpr size_t kOutputBufferSamples = 16384;
constexpr uint64_t kAdtsHeaderBytes = 7;
constexpr uint32_t kBitsPerSample = 16;
// Distance from primeBefore's target to its first decoded frame, one more than the frames used for
// priming: target 5 starts at frame 1, decodes 1, 2 and 3, and leaves frame 4 next.
constexpr uint64_t kPrimingFrames = 4;
constexpr uint32_t kResetFlags = FaadAacFrameDecoder::kFlagFlush |
                                 FaadAacFrameDecoder::kFlagInterrupt |
                                 FaadAacFrameDecoder::kFlagClearHistory;

// Tests the twelve set sync bits only; the low four bits of the second byte may vary, so FF F1 and
// FF F9 both pass.
bool hasSync(const uint8_t* header) { return header[0] == 0xFF && (header[1] & 0xF0) == 0xF0; }

// The 13-bit frame length of an ADTS header, the header itself included.
uint32_t frameLengthOf(const uint8_t* header) {
  // Example: low bits 1 in header[3], 0x20 in header[4] and 0x60 in header[5] give 2048 + 256 + 3
  // = 2307 bytes.
  return ((header[3] & 0x03u) << 11) | (static_cast<uint32_t>(header[4]) << 3) | (header[5] >> 5);
}

}  // namespace

class AACDecoder::Impl {
 public:
  explicit Impl(AACDecoder* owner) : owner_(owner) {}
  // Runs while AACDecoder's members are destroyed, before its AudioDecoder base, so close may
  // still call into owner_.
  ~Impl() { close(); }

  int32_t openFile(const std::string& path) {
    auto stream = std::make_shared<FileStream>(path);
    if (!stream->isOpen()) {
      log_printf(OSTREL_LOG_ERROR, "[AACDecoder]: open file failed");
      // A path that cannot be opened also ends the stream that was open before.
      close();
      return -1;
    }
    // AACDecoder::open has already stored the new path, and open below may close an earlier stream
    // and reset the owner's format; the copy puts the path back, on success only.
    const std::string kept = owner_->path_;
    const int32_t result = open(stream);
    if (result == 0) owner_->path_ = kept;
    return result;
  }

  int32_t open(std::shared_ptr<IResourceStream> stream) {
    if (isOpen()) close();
    // The frame index starts at the first frame, behind any ID3 tag.
    stream_ = withoutTags(std::move(stream));
    // The order is fixed: decoding needs an open decoder, and buildFrameIndex needs the frameSize_
    // that readFirstPacket sets. Any failure closes everything, so no half-open state remains.
    if (stream_ == nullptr || !decoder_.open() || !readFirstPacket() || !buildFrameIndex()) {
      close();
      log_printf(OSTREL_LOG_ERROR, "[AACDecoder]open failed\n");
      return -1;
    }
    return 0;
  }

  void close() {
    decoder_.close();
    if (stream_ != nullptr) stream_->close();
    stream_.reset();
    frameLengths_.clear();
    frameOffsets_.clear();
    currentFrame_ = 0;
    frameSize_ = 0;
    samplesPerFrame_ = 0;
    sampleOffset_ = 0;
    owner_->clearFormat();
  }

  bool isOpen() const { return decoder_.isOpen(); }

  int64_t read(kivocore::span<float> out) {
    if (!isOpen() || out.empty()) return 0;
    const uint64_t count = out.size();
    const uint64_t startOffset = sampleOffset_;
    uint64_t i = 0;
    uint64_t from = startOffset;
    while (i < count) {
      // The stream ends after the last whole frame, whatever bytes follow.
      if (currentFrame_ >= frameLengths_.size() ||
          stream_->tell() != static_cast<int64_t>(frameOffsets_[currentFrame_])) {
        return static_cast<int64_t>(i);
      }
      // A failed frame ends the read early with the count of samples already written.
      if (decodeOneFrame() != 0) return static_cast<int64_t>(i);
      for (uint64_t k = from; k < samplesPerFrame_ && i < count; ++k) {
        out[i++] = output_[k];
      }
      from = 0;
    }
    // With 2048 samples per frame, a read of 3000 from offset 0 decodes frames 0 and 1 and leaves
    // offset 952. Frame 1 is only partly used though currentFrame_ is already 2, so primeBefore(2)
    // makes frame 1 next again. Offset 0 means the read ended on a frame boundary and the decoder
    // can simply carry on.
    sampleOffset_ = (startOffset + count) % samplesPerFrame_;
    if (sampleOffset_ != 0) primeBefore(currentFrame_);
    return static_cast<int64_t>(i);
  }

  bool seek(uint64_t frame) {
    if (!isOpen()) return false;
    const uint64_t index = frame / frameSize_;
    // An index equal to the frame count is accepted: it is the end position, from which read
    // returns 0.
    if (index > frameLengths_.size()) {
      log_printf(OSTREL_LOG_INFO, "[AACDecoder]: Out of bound of file\n");
      return false;
    }
    // Counted in interleaved samples, not per-channel frames. For stereo with 1024 per frame,
    // seeking to 5000 gives index 4 and offset 10000 % 2048 = 1808.
    sampleOffset_ = (frame * owner_->channels_) % samplesPerFrame_;
    // The frames before the target rebuild the decoder's overlap, so the
    // read after the seek gives what a continuous read gives there.
    primeBefore(index + 1);
    return true;
  }

 private:
  bool readFirstPacket() {
    input_.assign(kInputBufferBytes, 0);
    output_.assign(kOutputBufferSamples, 0);
    stream_->seek(0, 0);
    const int result = decodeOneFrame();
    // Drops the probe frame's history whether or not it decoded, so that real decoding starts
    // without it.
    reset();
    if (result != 0) {
      log_printf(OSTREL_LOG_ERROR, "[AACDecoder]Fail to read first packet\n");
      return false;
    }
    const AacStreamInfo* info = decoder_.getStreamInfo();
    if (info == nullptr || info->sampleRate < 1) {
      log_printf(OSTREL_LOG_ERROR, "[AACDecoder]No stream info\n");
      return false;
    }
    const uint64_t samplesPerFrame =
        static_cast<uint64_t>(info->frameSize) * static_cast<uint64_t>(info->numChannels);
    // The upper bound keeps read's access to output_[k] inside the buffer, as k stays below
    // samplesPerFrame_.
    if (info->numChannels < 1 || info->frameSize < 1 || samplesPerFrame > output_.size()) {
      log_printf(OSTREL_LOG_ERROR, "[AACDecoder]No stream info\n");
      return false;
    }
    owner_->setFormat(static_cast<uint32_t>(info->numChannels),
                      static_cast<uint32_t>(info->sampleRate), kBitsPerSample, 0);
    frameSize_ = static_cast<uint64_t>(info->frameSize);
    samplesPerFrame_ = samplesPerFrame;
    return true;
  }

  // One pass over the 7-byte headers, skipping each frame's body. Frames
  // follow each other from byte 0 without gaps. Bytes that are not a whole
  // frame (a download cut inside a frame, padding, garbage) end the stream
  // at the last whole frame before them, with a warning; a file without a
  // whole frame is refused.
  bool buildFrameIndex() {
    const uint64_t streamSize = stream_->size();
    frameLengths_.clear();
    if (stream_->seek(0, 0) < 0) return false;
    uint64_t position = 0;
    while (position < streamSize) {
      uint8_t header[kAdtsHeaderBytes];
      // The length test against 7 keeps the body skip below from going negative and the scan
      // moving forward. position is less than streamSize here, so the subtraction cannot wrap.
      const bool whole = stream_->read(header, sizeof header) == sizeof header && hasSync(header) &&
                         frameLengthOf(header) >= kAdtsHeaderBytes &&
                         frameLengthOf(header) <= streamSize - position;
      if (!whole) {
        if (frameLengths_.empty()) return false;
        log_printf(OSTREL_LOG_WARNING,
                   "[WARNING][AACDecoder]no whole ADTS frame at byte %llu of %llu: the stream ends "
                   "after its %zu whole frames",
                   static_cast<unsigned long long>(position), static_cast<unsigned long long>(streamSize),
                   frameLengths_.size());
        break;
      }
      const uint32_t length = frameLengthOf(header);
      frameLengths_.push_back(length);
      position += length;
      if (stream_->seek(static_cast<int64_t>(length - kAdtsHeaderBytes), 1) < 0) return false;
    }
    // One entry more than there are frames: lengths 300 and 200 give offsets 0, 300 and 500. The
    // last entry lets a seek to the end look up a valid offset.
    frameOffsets_.assign(frameLengths_.size() + 1, 0);
    for (size_t k = 0; k < frameLengths_.size(); ++k) {
      frameOffsets_[k + 1] = frameOffsets_[k] + frameLengths_[k];
    }
    owner_->numFrames_ = frameLengths_.size() * frameSize_;
    // The scan left the stream at its end; decoder, frame counter and byte position must return to
    // the start together, because read compares the position with the index.
    reset();
    currentFrame_ = 0;
    stream_->seek(0, 0);
    return true;
  }

  // 0 decoded, 1 end of stream, -1 failure.
  int decodeOneFrame() {
    std::fill(input_.begin(), input_.end(), uint8_t{0});
    std::fill(output_.begin(), output_.end(), 0.0f);
    for (;;) {
      // Header and body are stored contiguously, as the decoder is handed the whole ADTS frame. A
      // 13-bit length is at most 8191, which fits the 10240-byte buffer.
      uint8_t* header = input_.data();
      if (stream_->read(header, kAdtsHeaderBytes) < kAdtsHeaderBytes) {
        log_printf(OSTREL_LOG_INFO, "[AACDecoder]read the end of file\n");
        return 1;
      }
      if (!hasSync(header)) return -1;
      const uint32_t length = frameLengthOf(header);
      if (length < kAdtsHeaderBytes) return -1;
      const uint64_t body = length - kAdtsHeaderBytes;
      if (stream_->read(header + kAdtsHeaderBytes, body) < body) return -1;
      uint32_t bytesValid = length;
      if (decoder_.fill(kivocore::span<const uint8_t>(input_.data(), length), bytesValid) !=
          FaadAacFrameDecoder::kOk) {
        log_printf(OSTREL_LOG_ERROR, "[AACDecoder]File Failed\n");
      }
      const int32_t result = decoder_.decodeFrame(output_, 0);
      if (result == FaadAacFrameDecoder::kNotEnoughBits) {
        log_printf(OSTREL_LOG_ERROR, "[AACDecoder]Not enouth\n");
        continue;
      }
      if (result == FaadAacFrameDecoder::kOk) {
        // Advances on success only, so primeBefore can tell from the counter whether priming got
        // as far as it should.
        ++currentFrame_;
        return 0;
      }
      log_printf(OSTREL_LOG_ERROR, "[AACDecoder]Decoder failed\n");
      return -1;
    }
  }

  // Needed before each jump to a non-adjacent frame, so that overlap from the old position does
  // not mix into the new one.
  void reset() { decoder_.decodeFrame(output_, kResetFlags); }

  // Makes frame target - 1 the next one to decode, with the decoder's
  // overlap rebuilt from up to three frames before it.
  void primeBefore(uint64_t target) {
    // target must be at least 1, as target - 1 is used below; read calls this after decoding a
    // frame and seek passes index + 1. Priming overwrites output_, so read must have copied its
    // samples first.
    currentFrame_ = target > kPrimingFrames ? target - kPrimingFrames : 0;
    reset();
    stream_->seek(static_cast<int64_t>(frameOffsets_[currentFrame_]), 0);
    while (currentFrame_ + 1 < target) {
      if (decodeOneFrame() != 0) break;
    }
    if (currentFrame_ + 1 != target) {
      // A frame before it failed: start at the frame itself, unprimed.
      reset();
      currentFrame_ = target - 1;
      stream_->seek(static_cast<int64_t>(frameOffsets_[currentFrame_]), 0);
    }
  }

  AACDecoder* owner_;
  std::shared_ptr<IResourceStream> stream_;
  FaadAacFrameDecoder decoder_;
  std::vector<uint8_t> input_;
  std::vector<float> output_;
  std::vector<uint32_t> frameLengths_;
  // Byte positions in the stream left by withoutTags, not in the original file when a tag was
  // removed.
  std::vector<uint64_t> frameOffsets_;
  uint64_t currentFrame_ = 0;
  uint64_t frameSize_ = 0;
  uint64_t samplesPerFrame_ = 0;
  // Stays below samplesPerFrame_ while a stream is open, since read and seek both store a
  // remainder.
  uint64_t sampleOffset_ = 0;
};

AACDecoder::AACDecoder() : impl_(std::make_unique<Impl>(this)) {}
// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
AACDecoder::~AACDecoder() = default;

int32_t AACDecoder::open(std::shared_ptr<IResourceStream> stream) {
  return impl_->open(std::move(stream));
}

int32_t AACDecoder::open(const std::string& path) {
  path_ = path;
  return impl_->openFile(path);
}

void AACDecoder::close() { impl_->close(); }
bool AACDecoder::isOpen() const { return impl_->isOpen(); }
bool AACDecoder::seek(uint64_t frame) { return impl_->seek(frame); }
int64_t AACDecoder::read(kivocore::span<float> out) { return impl_->read(out); }

}  // namespace ostrel
