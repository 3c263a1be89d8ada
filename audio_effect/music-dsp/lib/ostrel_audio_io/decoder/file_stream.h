// A resource stream over a file on disk, opened by a decoder for a path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

class FileStream : public IResourceStream {
 public:
  // Opens the file for reading ("rb") and measures its size.
  explicit FileStream(const std::string& path);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  bool isOpen() const { return file_ != nullptr; }

  std::string getPath() override { return path_; }
  uint64_t read(void* buffer, uint64_t count) override;  // 0 when not open
  int32_t seek(int64_t offset, int32_t whence) override;  // -1 when not open
  int64_t tell() override;                                // 0 when not open
  uint64_t size() override { return size_; }              // measured when opened
  void close() override;

 private:
  std::string path_;
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace ostrel
