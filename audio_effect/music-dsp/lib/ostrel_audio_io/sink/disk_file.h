// A byte sink over a file on disk, opened for reading and writing.
#pragma once

#include <cstdio>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/file_io.h"

namespace ostrel {

class DiskFile : public FileIO {
 public:
  DiskFile() = default;
  ~DiskFile() override;
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Creates or truncates the file ("wb+"); false when a file is already open
  // or the path does not open.
  bool open(const char* path) override;
  // As open, but keeps the content of an existing file ("rb+").
  bool openForUpdate(const char* path);
  // True when the C library closed (and so flushed) the file.
  bool close() override;
  std::string getPath() const override { return path_; }
  // read and write move the bytes as one block: 1 when all of them moved,
  // else 0 (also without an open file).
  int64_t read(kivocore::span<uint8_t> buffer) override;
  int64_t write(kivocore::span<const uint8_t> buffer) override;
  int64_t append(kivocore::span<const uint8_t> buffer) override;
  int32_t printf(const char* format, ...) override
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  // 0 on success, -1 on failure or without an open file.
  int32_t seek(int64_t offset, int32_t whence) override;
  // -1 without an open file.
  int64_t tell() override;

 private:
  bool openWithMode(const char* path, const char* mode);

  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace ostrel
