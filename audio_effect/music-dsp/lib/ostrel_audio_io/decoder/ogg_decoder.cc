#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_decoder.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/vorbis_header_check.h"

namespace ostrel {
namespace {

// stb_vorbis works inside an arena of ours: what it holds is freed with the
// arena (its own heap use leaks on some malformed files), and a hostile file
// cannot ask for more than the largest arena.
constexpr size_t kFirstArenaBytes = size_t{256} << 10;
constexpr size_t kLargestArenaBytes = size_t{64} << 20;

}  // namespace

class OggDecoder::Impl {
 public:
  explicit Impl(OggDecoder* owner) : owner_(owner) {}
  ~Impl() { close(); }

  int32_t open(std::shared_ptr<IResourceStream> stream) {
    close();
    if (stream == nullptr) return -1;
    // The whole stream is decoded from memory; stb_vorbis takes an int length.
    const uint64_t size = stream->size();
    if (size == 0 || size > static_cast<uint64_t>(INT_MAX) || stream->seek(0, 0) < 0) {
      return refuse(*stream);
    }
    bytes_.resize(static_cast<size_t>(size));
    uint64_t filled = 0;
    while (filled < size) {
      const uint64_t got = stream->read(bytes_.data() + filled, size - filled);
      if (got == 0) break;
      filled += got;
    }
    bytes_.resize(static_cast<size_t>(filled));
    if (vorbisHeadersAreSound(kivocore::span<const uint8_t>(bytes_.data(), bytes_.size()))) {
      vorbis_ = openInArena([this](int* error, const stb_vorbis_alloc* arena) {
        return stb_vorbis_open_memory(bytes_.data(), static_cast<int>(bytes_.size()), error, arena);
      });
    }
    if (vorbis_ == nullptr) return refuse(*stream);
    return opened();
  }

  int32_t openFile(const std::string& path) {
    close();
    if (headersOfFileAreSound(path)) {
      vorbis_ = openInArena([&path](int* error, const stb_vorbis_alloc* arena) {
        return stb_vorbis_open_filename(path.c_str(), error, arena);
      });
    }
    if (vorbis_ == nullptr) {
      printf("[ERROR][OggDecoder]cannot locate file %s\n", path.c_str());
      return -1;
    }
    return opened();
  }

  void close() {
    if (vorbis_ != nullptr) stb_vorbis_close(vorbis_);
    vorbis_ = nullptr;
    bytes_.clear();
    bytes_.shrink_to_fit();
    arena_.clear();
    arena_.shrink_to_fit();
  }

  bool isOpen() const { return vorbis_ != nullptr; }

  bool seek(uint64_t frame) {
    if (!isOpen() || frame > length_ ||
        stb_vorbis_seek(vorbis_, static_cast<unsigned int>(frame)) == 0) {
      return false;
    }
    position_ = frame;
    return true;
  }

  // Never more than the reported length: the part of a cut file behind its
  // last whole page decodes, but is not counted in the length.
  int64_t read(kivocore::span<float> out) {
    if (!isOpen() || channels_ == 0 || position_ >= length_) return 0;
    const uint64_t frames = std::min<uint64_t>(out.size() / channels_, length_ - position_);
    const uint64_t floats = std::min<uint64_t>(frames * channels_, INT_MAX);
    const int got = stb_vorbis_get_samples_float_interleaved(
        vorbis_, static_cast<int>(channels_), out.data(), static_cast<int>(floats));
    if (got <= 0) return 0;
    position_ += static_cast<uint64_t>(got);
    return static_cast<int64_t>(got) * channels_;
  }

 private:
  int32_t opened() {
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis_);
    if (info.channels < 1 || info.sample_rate < 1) {
      close();
      printf("[ERROR][OggDecoder]cannot open %s\n", owner_->path_.c_str());
      return -1;
    }
    // 0 when no page with a sample position is whole: nothing to play.
    const unsigned int length = stb_vorbis_stream_length_in_samples(vorbis_);
    if (length == 0) {
      close();
      printf("[ERROR][OggDecoder]cannot open %s\n", owner_->path_.c_str());
      return -1;
    }
    channels_ = static_cast<uint32_t>(info.channels);
    length_ = length;
    position_ = 0;
    // The bit depth is not a property of Vorbis and stays 0.
    owner_->setFormat(channels_, info.sample_rate, 0, length);
    return 0;
  }

  // The headers sit at the start of the file; the setup packet holds the
  // codebooks and stays well below this.
  static bool headersOfFileAreSound(const std::string& path) {
    constexpr size_t kHeaderBytes = size_t{1} << 20;
    std::vector<uint8_t> head(kHeaderBytes);
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    head.resize(fread(head.data(), 1, head.size(), file));
    fclose(file);
    return vorbisHeadersAreSound(head);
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

  int32_t refuse(IResourceStream& stream) {
    close();
    printf("[ERROR][OggDecoder]cannot open %s\n", stream.getPath().c_str());
    return -1;
  }

  OggDecoder* owner_;
  stb_vorbis* vorbis_ = nullptr;
  std::vector<unsigned char> bytes_;
  std::vector<char> arena_;
  uint32_t channels_ = 0;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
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
