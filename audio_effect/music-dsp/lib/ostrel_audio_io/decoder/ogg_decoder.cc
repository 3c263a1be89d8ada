#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_decoder.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

namespace ostrel {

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
    int error = 0;
    vorbis_ = bytes_.empty() ? nullptr
                             : stb_vorbis_open_memory(bytes_.data(), static_cast<int>(bytes_.size()),
                                                      &error, nullptr);
    if (vorbis_ == nullptr) return refuse(*stream);
    return opened();
  }

  int32_t openFile(const std::string& path) {
    close();
    int error = 0;
    vorbis_ = stb_vorbis_open_filename(path.c_str(), &error, nullptr);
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
  }

  bool isOpen() const { return vorbis_ != nullptr; }

  bool seek(uint64_t frame) {
    return isOpen() && frame <= UINT_MAX &&
           stb_vorbis_seek(vorbis_, static_cast<unsigned int>(frame)) != 0;
  }

  int64_t read(kivocore::span<float> out) {
    if (!isOpen() || channels_ == 0) return 0;
    const size_t floats = std::min<size_t>(out.size(), INT_MAX);
    const int frames =
        stb_vorbis_get_samples_float_interleaved(vorbis_, static_cast<int>(channels_), out.data(),
                                                 static_cast<int>(floats));
    return frames > 0 ? static_cast<int64_t>(frames) * channels_ : 0;
  }

 private:
  int32_t opened() {
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis_);
    if (info.channels < 1 || info.sample_rate < 1) {
      close();
      printf("[ERROR][OggDecoder]cannot open %s\n", owner_->path_.c_str());
      return -1;
    }
    channels_ = static_cast<uint32_t>(info.channels);
    const unsigned int length = stb_vorbis_stream_length_in_samples(vorbis_);
    // The bit depth is not a property of Vorbis and stays 0.
    owner_->setFormat(channels_, info.sample_rate, 0, length);
    return 0;
  }

  int32_t refuse(IResourceStream& stream) {
    close();
    printf("[ERROR][OggDecoder]cannot open %s\n", stream.getPath().c_str());
    return -1;
  }

  OggDecoder* owner_;
  stb_vorbis* vorbis_ = nullptr;
  std::vector<unsigned char> bytes_;
  uint32_t channels_ = 0;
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
