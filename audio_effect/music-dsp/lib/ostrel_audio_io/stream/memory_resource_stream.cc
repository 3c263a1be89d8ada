/*
 * Serves reads from a block in memory through one position that stays between 0 and the size, both
 * included. Seeks keep that rule by clamping, and read relies on it: the size minus the position
 * cannot wrap. A null block counts as empty.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel {
namespace {

constexpr uint64_t kMaxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

MemoryResourceStream::MemoryResourceStream(const uint8_t* data, uint64_t size, bool ownsData)
    : data_(data), size_(data == nullptr ? 0 : size), ownsData_(ownsData) {}

MemoryResourceStream::~MemoryResourceStream() {
  if (ownsData_ && data_ != nullptr) delete[] data_;
}

std::string MemoryResourceStream::getPath() { return "memory"; }

uint64_t MemoryResourceStream::read(void* buffer, uint64_t count) {
  const uint64_t n = std::min(count, size_ - position_);
  if (n == 0 || buffer == nullptr) return 0;
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

// A whence other than 1 or 2 counts from the start. With size 10 and position 4, an offset of 20
// from the current position aims at 24, so the position becomes 10 and the answer is -1; an offset
// of 6 lands exactly on the end and succeeds.
int32_t MemoryResourceStream::seek(int64_t offset, int32_t whence) {
  int64_t base = 0;
  if (whence == 1) {
    base = static_cast<int64_t>(std::min(position_, kMaxSigned));
  } else if (whence == 2) {
    base = static_cast<int64_t>(std::min(size(), kMaxSigned));
  } else if (offset < 0) {
    position_ = 0;
    return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) {
    position_ = offset < 0 ? 0 : size_;
    return -1;
  }
  if (target < 0) {
    position_ = 0;
    return -1;
  }
  if (static_cast<uint64_t>(target) > size_) {
    position_ = size_;
    return -1;
  }
  position_ = static_cast<uint64_t>(target);
  return 0;
}

int64_t MemoryResourceStream::tell() { return static_cast<int64_t>(position_); }

uint64_t MemoryResourceStream::size() { return size_; }

}  // namespace ostrel
