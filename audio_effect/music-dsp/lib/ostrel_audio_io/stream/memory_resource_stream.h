// A resource stream over a block of bytes in memory, never copied.
#pragma once

#include <cstdint>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"
#include "common_util/span.h"

namespace ostrel {

class MemoryResourceStream : public IResourceStream {
 public:
  // Without ownership the caller keeps the block alive for the stream's whole
  // life; with ownership the block must come from new[] and is freed with
  // delete[] when the stream is destroyed.
  MemoryResourceStream(const uint8_t* data, uint64_t size, bool ownsData);
  ~MemoryResourceStream() override;
  MemoryResourceStream(const MemoryResourceStream&) = delete;
  MemoryResourceStream& operator=(const MemoryResourceStream&) = delete;

  std::string getPath() override;  // "memory"
  uint64_t read(void* buffer, uint64_t count) override;
  // 0 on success; -1 for a target outside the block, which clamps the
  // position to the nearer end.
  int32_t seek(int64_t offset, int32_t whence) override;
  int64_t tell() override;
  uint64_t size() override;
  void close() override {}

  // The whole block, for readers that can work on it in place.
  kivocore::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
  bool ownsData_;
};

}  // namespace ostrel
