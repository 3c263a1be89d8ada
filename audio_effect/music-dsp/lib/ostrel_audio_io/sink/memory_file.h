// A byte sink over a growable block of memory, which can later be saved to a
// file on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/file_io.h"

namespace ostrel {

class MemoryFile : public FileIO {
 public:
  MemoryFile() = default;
  MemoryFile(const MemoryFile&) = default;
  // Copies name, data and position.
  MemoryFile& operator=(const MemoryFile&) = default;

  // Stores the name (null: empty) and rewinds; the data stays. Always true.
  bool open(const char* name) override;
  bool close() override { return true; }
  std::string getPath() const override { return name_; }
  // Results count the bytes moved.
  int64_t read(kivocore::span<uint8_t> buffer) override;
  // Writes at the position, first filling any gap past the end with zeros.
  int64_t write(kivocore::span<const uint8_t> buffer) override;
  int64_t append(kivocore::span<const uint8_t> buffer) override;
  MemoryFile& append(const std::string& text);
  int32_t printf(const char* format, ...) override
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  // 0 on success; -1, with the position kept, for an unknown whence or a
  // target before the start.
  int32_t seek(int64_t offset, int32_t whence) override;
  int64_t tell() override { return static_cast<int64_t>(position_); }

  const uint8_t* getData() const { return data_.data(); }
  uint64_t getSize() const { return data_.size(); }
  // Replaces the data (an empty view empties it) and rewinds.
  void setData(kivocore::span<const uint8_t> bytes);
  // Writes the data to the prefix (may be null) followed by the name; true
  // only when the whole data reached the file.
  bool saveToFile(const char* prefix) const;

 private:
  std::string name_;
  std::vector<uint8_t> data_;
  uint64_t position_ = 0;
};

}  // namespace ostrel
