/*
 * Presents a window of a parent stream by keeping its own position and moving the parent to begin
 * plus that position before it reads, so nothing here relies on where the parent was left.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/resource_stream_range.h"

#include <algorithm>
#include <limits>

namespace ostrel {

ResourceStreamRange::ResourceStreamRange(std::shared_ptr<IResourceStream> parent, uint64_t begin,
                                         uint64_t end)
    : parent_(std::move(parent)), begin_(begin), end_(std::max(begin, end)) {}

uint64_t ResourceStreamRange::read(void* buffer, uint64_t count) {
  // Cannot wrap: seek refuses targets above size(), and read advances by no more than n.
  const uint64_t n = std::min(count, size() - position_);
  if (n == 0 || buffer == nullptr) return 0;
  if (begin_ + position_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      parent_->seek(static_cast<int64_t>(begin_ + position_), 0) < 0) {
    return 0;
  }
  const uint64_t got = parent_->read(buffer, n);
  position_ += std::min(got, n);
  return std::min(got, n);
}

int32_t ResourceStreamRange::seek(int64_t offset, int32_t whence) {
  // A whence other than 1 or 2 counts from the start of the range.
  const int64_t base = whence == 1 ? static_cast<int64_t>(position_)
                       : whence == 2 ? static_cast<int64_t>(size())
                                     : 0;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
      static_cast<uint64_t>(target) > size()) {
    return -1;
  }
  position_ = static_cast<uint64_t>(target);
  return 0;
}

}  // namespace ostrel
