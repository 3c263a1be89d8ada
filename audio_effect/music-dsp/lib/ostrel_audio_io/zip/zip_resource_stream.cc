/*
 * Serves one uncompressed zip entry as a seekable byte stream, taking the bytes from the entry's
 * file handle or from an in-memory copy. Reads advance a position that seek keeps within the
 * entry, so the remaining count computed in read cannot wrap below zero. The checksum goes through
 * the same read path and rewinds before and after.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_resource_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace ostrel {

ZipResourceStream::ZipResourceStream(std::shared_ptr<ZipFileEntry> entry)
    : entry_(std::move(entry)) {
  // Builds the reflected CRC-32 table. Entry 128 shifts right seven times to reach 1, and the
  // eighth step turns it into 0xEDB88320.
  for (uint32_t i = 0; i < crcTable_.size(); ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    crcTable_[i] = value;
  }
}

std::string ZipResourceStream::getPath() { return entry_->fileName; }

uint64_t ZipResourceStream::read(void* buffer, uint64_t count) {
  const uint64_t n = std::min(count, size() - position_);
  if (n == 0 || buffer == nullptr) return 0;
  const uint64_t offset = entry_->dataOffset + position_;
  uint64_t got = 0;
  if (entry_->isFile) {
    // Seeks before every read because the handle's own position is not tracked here.
    if (entry_->file == nullptr ||
        fseeko(entry_->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
      return 0;
    }
    got = fread(buffer, 1, n, entry_->file);
  } else {
    if (entry_->copy == nullptr) return 0;
    std::memcpy(buffer, entry_->copy + offset, n);
    got = n;
  }
  position_ += got;
  return got;
}

int32_t ZipResourceStream::seek(int64_t offset, int32_t whence) {
  const int64_t length = static_cast<int64_t>(size());
  // Clamping first also keeps the sums below from overflowing. With size 100 and position 40, a
  // relative seek of 200 becomes 100, the target 140 is cut to 100, and 100 is returned.
  if (offset > length) offset = length;
  int64_t target = offset;
  if (whence == 1) {
    target = static_cast<int64_t>(position_) + offset;
  } else if (whence == 2) {
    target = length + offset;
  }
  if (target < 0) return -1;
  position_ = static_cast<uint64_t>(std::min(target, length));
  if (offset < 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(offset, std::numeric_limits<int32_t>::max()));
}

int64_t ZipResourceStream::tell() { return static_cast<int64_t>(position_); }

uint64_t ZipResourceStream::size() { return entry_->uncompressedSize; }

uint32_t ZipResourceStream::computeCrc() {
  std::vector<uint8_t> chunk(32768);
  uint32_t crc = 0xFFFFFFFFu;
  seek(0, 0);
  for (uint64_t n; (n = read(chunk.data(), chunk.size())) > 0;) {
    for (uint64_t i = 0; i < n; ++i) crc = crcTable_[(crc ^ chunk[i]) & 0xFF] ^ (crc >> 8);
  }
  seek(0, 0);
  return ~crc;
}

}  // namespace ostrel
