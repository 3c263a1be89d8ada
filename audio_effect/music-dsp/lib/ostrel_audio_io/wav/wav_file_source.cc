/*
 * Serves byte ranges from a disk file through one owned handle, seeking only when a read does not
 * continue the previous one.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_file_source.h"

#include <sys/types.h>

std::unique_ptr<WavFileSource> WavFileSource::open(const char* path) {
  if (path == nullptr) return nullptr;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  off_t size = -1;
  if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
  // Going back to the start makes the handle agree with position_, which begins at 0.
  if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<WavFileSource>(new WavFileSource(file, static_cast<uint64_t>(size)));
}

WavFileSource::~WavFileSource() { std::fclose(file_); }

bool WavFileSource::readAt(uint64_t offset, kivocore::span<uint8_t> out) {
  // Subtracting from size_ avoids the overflow that offset + out.size() could have.
  if (offset > size_ || out.size() > size_ - offset) return false;
  if (out.empty()) return true;
  if (offset != position_) {
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    position_ = offset;
  }
  const size_t n = std::fread(out.data(), 1, out.size(), file_);
  // Counts a short read too, so position_ keeps to what was consumed.
  position_ += n;
  return n == out.size();
}
