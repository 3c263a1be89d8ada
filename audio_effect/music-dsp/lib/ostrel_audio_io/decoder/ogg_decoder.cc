#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_decoder.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_tags.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/file_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_page_walk.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/vorbis_file_reader.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/vorbis_header_check.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/bytes_in_memory.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

// stb_vorbis works inside an arena of ours: what it holds is freed with the
// arena (its own heap use leaks on some malformed files), and a hostile file
// cannot ask for more than the largest arena.
constexpr size_t kFirstArenaBytes = size_t{256} << 10;
constexpr size_t kLargestArenaBytes = size_t{64} << 20;
// The headers sit at the start of the file; the setup packet holds the
// codebooks and stays well below this.
constexpr uint64_t kHeaderBytes = uint64_t{1} << 20;
constexpr uint32_t kWidestStbChannels = 2;

// The channel count of the identification header, which fills the first
// page: 27 header bytes, the lacing values, then "\x01vorbis", the version
// and the channel count. 0 when the page does not hold one.
uint32_t channelsOfFirstPage(IResourceStream& stream) {
  uint8_t head[27 + 255 + 12];
  stream.seek(0, 0);
  const uint64_t got = stream.read(head, sizeof head);
  stream.seek(0, 0);
  if (got < 27) return 0;
  const uint64_t packet = 27 + uint64_t{head[26]};
  if (got < packet + 12 || head[packet] != 1) return 0;
  return head[packet + 11];
}

}  // namespace

class OggDecoder::Impl {
 public:
  explicit Impl(OggDecoder* owner) : owner_(owner) {}
  ~Impl() { close(); }

  int32_t open(std::shared_ptr<IResourceStream> stream) {
    close();
    if (stream == nullptr) return refuse("memory");
    const std::string name = stream->getPath();
    stream_ = withoutTags(std::move(stream));
    const OggSoundPrefix prefix = findSoundOggPrefix(*stream_);
    if (prefix.frames == 0 || prefix.bytes > static_cast<uint64_t>(INT_MAX)) return refuse(name);
    if (channelsOfFirstPage(*stream_) > kWidestStbChannels) return openWide(prefix, name);
    kivocore::span<const uint8_t> bytes;
    if (bytesInMemory(*stream_, bytes)) {
      bytes = bytes.first(static_cast<size_t>(prefix.bytes));
    } else {
      copy_.resize(static_cast<size_t>(prefix.bytes));
      if (stream_->seek(0, 0) < 0 || stream_->read(copy_.data(), copy_.size()) != copy_.size()) {
        return refuse(name);
      }
      bytes = kivocore::span<const uint8_t>(copy_);
    }
    // stb_vorbis reads the bytes in place; the stream that holds them stays.
    if (vorbisHeadersAreSound(bytes)) {
      vorbis_ = openInArena([&bytes](int* error, const stb_vorbis_alloc* arena) {
        return stb_vorbis_open_memory(bytes.data(), static_cast<int>(bytes.size()), error, arena);
      });
    }
    if (vorbis_ == nullptr) return refuse(name);
    return opened(name);
  }

  int32_t openFile(const std::string& path) {
    close();
    auto file = std::make_shared<FileStream>(path);
    const OggSoundPrefix prefix = file->isOpen() ? findSoundOggPrefix(*file) : OggSoundPrefix();
    if (prefix.frames == 0 || prefix.bytes > static_cast<uint64_t>(UINT_MAX)) {
      log_printf(OSTREL_LOG_ERROR, "[ERROR][OggDecoder]cannot locate file %s", path.c_str());
      return -1;
    }
    if (channelsOfFirstPage(*file) > kWidestStbChannels) {
      stream_ = std::move(file);
      return openWide(prefix, path);
    }
    std::vector<uint8_t> head(static_cast<size_t>(std::min(prefix.bytes, kHeaderBytes)));
    const bool headRead = file->read(head.data(), head.size()) == head.size();
    file.reset();
    if (headRead && vorbisHeadersAreSound(head)) {
      const auto length = static_cast<unsigned int>(prefix.bytes);
      vorbis_ = openInArena([&path, length](int* error, const stb_vorbis_alloc* arena) -> stb_vorbis* {
        FILE* handle = fopen(path.c_str(), "rb");
        if (handle == nullptr) return nullptr;
        // Closes the file itself, also when it refuses it.
        return stb_vorbis_open_file_section(handle, 1, error, arena, length);
      });
    }
    if (vorbis_ == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "[ERROR][OggDecoder]cannot locate file %s", path.c_str());
      return -1;
    }
    return opened(path);
  }

  void close() {
    if (vorbis_ != nullptr) stb_vorbis_close(vorbis_);
    vorbis_ = nullptr;
    wide_.close();
    stream_.reset();
    copy_.clear();
    copy_.shrink_to_fit();
    arena_.clear();
    arena_.shrink_to_fit();
    dropFrame();
  }

  bool isOpen() const { return vorbis_ != nullptr || wide_.isOpen(); }

  bool seek(uint64_t frame) {
    if (!isOpen() || frame > length_) return false;
    if (wide_.isOpen()) {
      if (!wide_.seek(frame)) return false;
      position_ = frame;
      return true;
    }
    const uint64_t before = position_;
    if (decodeTo(frame)) return true;
    // Put the decoder back where the caller's position says it is.
    decodeTo(before);
    return false;
  }

  // Never more than the reported length; when the stream runs dry before
  // it, the length becomes what was read.
  int64_t read(kivocore::span<float> out) {
    if (!isOpen() || channels_ == 0 || position_ >= length_) return 0;
    const uint64_t frames = std::min<uint64_t>(out.size() / channels_, length_ - position_);
    uint64_t done = 0;
    if (wide_.isOpen()) {
      done = wide_.read(out.first(static_cast<size_t>(frames * channels_)));
    } else {
      while (done < frames) {
        if (frameUsed_ >= frameLength_ && !nextFrame()) break;
        const uint64_t take = std::min<uint64_t>(frames - done, frameLength_ - frameUsed_);
        for (uint64_t i = 0; i < take; ++i) {
          for (uint32_t c = 0; c < channels_; ++c) {
            out[(done + i) * channels_ + c] = frame_[c][frameUsed_ + i];
          }
        }
        frameUsed_ += take;
        done += take;
      }
    }
    position_ += done;
    if (done < frames) {
      length_ = position_;
      owner_->numFrames_ = length_;
    }
    return static_cast<int64_t>(done * channels_);
  }

 private:
  int32_t opened(const std::string& name) {
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis_);
    // 0 when no page with a sample position is whole: nothing to play.
    const unsigned int length = stb_vorbis_stream_length_in_samples(vorbis_);
    if (info.channels < 1 || info.channels > static_cast<int>(kWidestStbChannels) ||
        info.sample_rate < 1 || length == 0) {
      return refuse(name);
    }
    return formatKnown(static_cast<uint32_t>(info.channels), info.sample_rate, length);
  }

  int32_t openWide(const OggSoundPrefix& prefix, const std::string& name) {
    if (!wide_.open(stream_.get(), prefix.bytes)) return refuse(name);
    return formatKnown(wide_.channels(), wide_.sampleRate(), wide_.frames());
  }

  int32_t formatKnown(uint32_t channels, uint32_t sampleRate, uint64_t length) {
    channels_ = channels;
    length_ = length;
    position_ = 0;
    dropFrame();
    // The bit depth is not a property of Vorbis and stays 0.
    owner_->setFormat(channels_, sampleRate, 0, length);
    return 0;
  }

  // Decodes stb_vorbis's next frame; false at the end of what decodes.
  bool nextFrame() {
    int channels = 0;
    float** output = nullptr;
    const int samples = stb_vorbis_get_frame_float(vorbis_, &channels, &output);
    if (samples <= 0 || channels != static_cast<int>(channels_)) {
      // Nothing more decodes: the held frame is used up where it ended.
      frame_ = nullptr;
      frameStart_ += frameLength_;
      frameLength_ = 0;
      frameUsed_ = 0;
      return false;
    }
    frame_ = output;
    frameStart_ += frameLength_;
    frameLength_ = static_cast<uint64_t>(samples);
    frameUsed_ = 0;
    return true;
  }

  void dropFrame() {
    frame_ = nullptr;
    frameStart_ = position_;
    frameLength_ = 0;
    frameUsed_ = 0;
  }

  // Makes `target` the next frame to read, decoding forward from the frame
  // held or from the start.
  bool decodeTo(uint64_t target) {
    if (target < frameStart_) {
      const bool restarted = stb_vorbis_seek_start(vorbis_) != 0;
      position_ = 0;
      dropFrame();
      if (!restarted) {
        // Not even the first frame decodes again: nothing can be read.
        length_ = 0;
        owner_->numFrames_ = 0;
        return false;
      }
    }
    while (frameStart_ + frameLength_ < target) {
      if (!nextFrame()) {
        // The decoder now stands at the end of what it could decode.
        position_ = frameStart_;
        length_ = std::min(length_, position_);
        owner_->numFrames_ = length_;
        return false;
      }
    }
    frameUsed_ = target - frameStart_;
    position_ = target;
    return true;
  }

  // Opens with growing arenas while stb_vorbis runs out of memory.
  template <typename Open>
  stb_vorbis* openInArena(Open open) {
    for (size_t bytes = kFirstArenaBytes; bytes <= kLargestArenaBytes; bytes *= 4) {
      arena_.assign(bytes, 0);
      stb_vorbis_alloc arena{arena_.data(), static_cast<int>(bytes)};
      int error = 0;
      if (stb_vorbis* vorbis = open(&error, &arena)) return vorbis;
      if (error != VORBIS_outofmem) break;
    }
    arena_.clear();
    return nullptr;
  }

  int32_t refuse(const std::string& name) {
    close();
    log_printf(OSTREL_LOG_ERROR, "[ERROR][OggDecoder]cannot open %s", name.c_str());
    return -1;
  }

  OggDecoder* owner_;
  stb_vorbis* vorbis_ = nullptr;
  VorbisFileReader wide_;
  // The stream read in place (or, for the wide reader, through callbacks).
  std::shared_ptr<IResourceStream> stream_;
  // The bytes of a stream that is not in memory, for stb_vorbis.
  std::vector<uint8_t> copy_;
  std::vector<char> arena_;
  uint32_t channels_ = 0;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
  // stb_vorbis's last decoded frame: its channels, its first sample's index
  // in the stream, its length and how much of it has been read.
  float** frame_ = nullptr;
  uint64_t frameStart_ = 0;
  uint64_t frameLength_ = 0;
  uint64_t frameUsed_ = 0;
};

OggDecoder::OggDecoder() : impl_(std::make_unique<Impl>(this)) {}
OggDecoder::~OggDecoder() = default;

int32_t OggDecoder::open(std::shared_ptr<IResourceStream> stream) {
  return impl_->open(std::move(stream));
}

int32_t OggDecoder::open(const std::string& path) {
  path_ = path;
  return impl_->openFile(path);
}

void OggDecoder::close() { impl_->close(); }
bool OggDecoder::isOpen() const { return impl_->isOpen(); }
bool OggDecoder::seek(uint64_t frame) { return impl_->seek(frame); }
int64_t OggDecoder::read(kivocore::span<float> out) { return impl_->read(out); }

}  // namespace ostrel
