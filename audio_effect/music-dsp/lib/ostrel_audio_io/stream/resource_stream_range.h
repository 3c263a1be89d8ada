// A resource stream over a part of another: the bytes from `begin` up to
// `end` of the parent, seen as a whole stream of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

class ResourceStreamRange : public IResourceStream {
 public:
  // begin <= end <= parent->size(); the parent is shared and used only
  // through this view while it lives.
  ResourceStreamRange(std::shared_ptr<IResourceStream> parent, uint64_t begin, uint64_t end);
  ResourceStreamRange(const ResourceStreamRange&) = delete;
  ResourceStreamRange& operator=(const ResourceStreamRange&) = delete;

  std::string getPath() override { return parent_->getPath(); }
  uint64_t read(void* buffer, uint64_t count) override;
  // 0 on success; -1 for a target outside the range, which leaves the
  // position where it was.
  int32_t seek(int64_t offset, int32_t whence) override;
  int64_t tell() override { return static_cast<int64_t>(position_); }
  uint64_t size() override { return end_ - begin_; }
  void close() override { parent_->close(); }

  IResourceStream& parent() const { return *parent_; }
  uint64_t begin() const { return begin_; }

 private:
  std::shared_ptr<IResourceStream> parent_;
  uint64_t begin_;
  uint64_t end_;
  uint64_t position_ = 0;
};

}  // namespace ostrel
