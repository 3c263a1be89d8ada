// A resource stream over one stored entry of a zip archive.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_file_entry.h"

namespace ostrel {

class ZipResourceStream : public IResourceStream {
 public:
  explicit ZipResourceStream(std::shared_ptr<ZipFileEntry> entry);
  ZipResourceStream(const ZipResourceStream&) = delete;
  ZipResourceStream& operator=(const ZipResourceStream&) = delete;

  std::string getPath() override;  // the entry's stored name
  uint64_t read(void* buffer, uint64_t count) override;
  // Offsets beyond the entry are clamped to its size and the position never
  // leaves [0, size]. Answers the offset used (0 for a successful seek with a
  // negative offset) and -1, leaving the position alone, for a target before
  // the start.
  int32_t seek(int64_t offset, int32_t whence) override;
  int64_t tell() override;
  uint64_t size() override;
  void close() override {}

  // The ZIP CRC-32 of the whole entry; the stream is rewound afterwards.
  uint32_t computeCrc();

 private:
  std::shared_ptr<ZipFileEntry> entry_;
  uint64_t position_ = 0;
  std::array<uint32_t, 256> crcTable_;
};

}  // namespace ostrel
