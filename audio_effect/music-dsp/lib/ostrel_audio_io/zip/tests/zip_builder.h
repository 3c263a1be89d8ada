// Builds small zip archives in memory for tests: stored entries by default,
// with switches for the damage a reader must survive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {
namespace testing {

// Tests fill this by position, as in {"a.wav", "payload", 0, true}, so the order of the fields
// matters.
struct ZipTestEntry {
  std::string name;
  std::string data;
  uint16_t method = 0;               // 0 stored; 8 marks the entry deflated
  bool sizesInDescriptor = false;    // local header holds zeros for CRC and sizes
};

// Works bit by bit with the reflected polynomial, starting from all ones and complementing at the
// end, as zip's CRC-32 does. An empty string gives 0.
inline uint32_t zipCrc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

class ZipBuilder {
 public:
  void add(ZipTestEntry entry) { entries_.push_back(std::move(entry)); }
  void add(const std::string& name, const std::string& data) { add({name, data}); }

  // Local headers and data go straight into out while the matching central headers collect in
  // directory, which is appended after the last entry. Two stored entries a.wav (64 bytes) and
  // b.wav (32 bytes) put local headers at 0 and 30 + 5 + 64 = 99, the directory at 166 and the end
  // record at 268.
  std::vector<uint8_t> build(const std::string& comment = "") const {
    std::vector<uint8_t> out;
    std::vector<uint8_t> directory;
    for (const ZipTestEntry& e : entries_) {
      const uint32_t offset = static_cast<uint32_t>(out.size());
      const uint32_t crc = zipCrc32(e.data);
      const uint32_t size = static_cast<uint32_t>(e.data.size());
      // Bit 3 of the flags, value 8, announces a data descriptor behind the data.
      const bool zeros = e.sizesInDescriptor;
      put32(out, 0x04034b50);
      put16(out, 10);
      put16(out, zeros ? 8 : 0);
      put16(out, e.method);
      put32(out, 0);
      put32(out, zeros ? 0 : crc);
      put32(out, zeros ? 0 : size);
      put32(out, zeros ? 0 : size);
      put16(out, static_cast<uint16_t>(e.name.size()));
      put16(out, 0);
      out.insert(out.end(), e.name.begin(), e.name.end());
      out.insert(out.end(), e.data.begin(), e.data.end());
      if (zeros) {
        // The descriptor adds 16 bytes after the data; the next entry's offset stays right because
        // it is taken from out.size().
        put32(out, 0x08074b50);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
      }
      put32(directory, 0x02014b50);
      put16(directory, 20);
      put16(directory, 10);
      put16(directory, zeros ? 8 : 0);
      put16(directory, e.method);
      put32(directory, 0);
      // The directory gets the real CRC and sizes even when the local header holds zeros.
      put32(directory, crc);
      put32(directory, size);
      put32(directory, size);
      put16(directory, static_cast<uint16_t>(e.name.size()));
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put32(directory, 0);
      put32(directory, offset);
      directory.insert(directory.end(), e.name.begin(), e.name.end());
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    // The end record takes 22 bytes before the comment, so without a comment it starts at size() -
    // 22.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(entries_.size()));
    put16(out, static_cast<uint16_t>(entries_.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, static_cast<uint16_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
  }

 private:
  // Low byte first, as zip stores numbers: 0x04034b50 comes out as 50 4b 03 04.
  static void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
  }

  std::vector<ZipTestEntry> entries_;
};

}  // namespace testing
}  // namespace ostrel
