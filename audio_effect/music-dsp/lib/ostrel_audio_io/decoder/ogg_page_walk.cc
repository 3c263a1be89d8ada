/*
 * Reads pages one after another into a single buffer and moves the end of the prefix only once a
 * page has passed each check. The capture pattern and version come first, then flags, serial and
 * sequence, then the lacing values and body, and last the checksum and granule position. Serial,
 * sequence and granule of the last accepted page are what the next one is compared with. A failed
 * check leaves the loop with the result as the previous page left it.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_page_walk.h"

#include <array>
#include <cstring>
#include <vector>

namespace ostrel {
namespace {

constexpr size_t kPageHeaderBytes = 27;
constexpr uint8_t kFlagContinued = 0x01;
constexpr uint8_t kFlagFirst = 0x02;
constexpr uint8_t kFlagLast = 0x04;
constexpr uint64_t kNoGranule = ~uint64_t{0};

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected,
// starting from 0, over the page with its checksum field zeroed.
class OggCrc {
 public:
  OggCrc() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      // For i = 1 the bit reaches the top after seven shifts and the eighth folds in the
      // polynomial, so table_[1] is 0x04C11DB7.
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table_[i] = r;
    }
  }
  uint32_t update(uint32_t crc, const uint8_t* bytes, size_t count) const {
    for (size_t i = 0; i < count; ++i) crc = (crc << 8) ^ table_[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
  }

 private:
  std::array<uint32_t, 256> table_{};
};

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// A short read is continued; only a read of 0 bytes counts as the end.
bool readExactly(IResourceStream& stream, uint8_t* to, uint64_t count) {
  uint64_t filled = 0;
  while (filled < count) {
    const uint64_t got = stream.read(to + filled, count - filled);
    if (got == 0) return false;
    filled += got;
  }
  return true;
}

}  // namespace

OggSoundPrefix findSoundOggPrefix(IResourceStream& stream) {
  static const OggCrc crc;
  OggSoundPrefix prefix;
  if (stream.seek(0, 0) < 0) return prefix;
  // The largest page possible, 65307 bytes, so no segment count or lacing value can make the reads
  // below overrun it.
  std::vector<uint8_t> page(kPageHeaderBytes + 255 + 255 * 255);
  uint64_t position = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  uint64_t lastGranule = 0;
  for (bool first = true;; first = false) {
    uint8_t* header = page.data();
    if (!readExactly(stream, header, kPageHeaderBytes) || std::memcmp(header, "OggS", 4) != 0 ||
        header[4] != 0) {
      break;
    }
    const uint8_t flags = header[5];
    const uint64_t granule = le64(header + 6);
    const uint32_t pageSerial = le32(header + 14);
    const uint32_t pageSequence = le32(header + 18);
    const uint32_t recorded = le32(header + 22);
    const uint8_t segments = header[26];
    // The first page may carry any sequence number; after page 5 only page 6 of the same serial
    // goes on.
    if (first ? (flags & kFlagFirst) == 0 || (flags & kFlagContinued) != 0
              : (flags & kFlagFirst) != 0 || pageSerial != serial || pageSequence != sequence + 1) {
      break;
    }
    uint8_t* lacing = header + kPageHeaderBytes;
    if (!readExactly(stream, lacing, segments)) break;
    uint64_t body = 0;
    // Lacing values 255, 255, 10 make a body of 520 bytes.
    for (uint8_t k = 0; k < segments; ++k) body += lacing[k];
    if (!readExactly(stream, lacing + segments, body)) break;
    std::memset(header + 22, 0, 4);
    const uint64_t pageBytes = kPageHeaderBytes + segments + body;
    if (crc.update(0, page.data(), pageBytes) != recorded) break;
    // A page on which no packet ends has no position; it still extends the prefix, and the earlier
    // granule stands.
    if (granule != kNoGranule) {
      if (granule < lastGranule) break;
      lastGranule = granule;
    }
    serial = pageSerial;
    sequence = pageSequence;
    position += pageBytes;
    prefix.bytes = position;
    prefix.frames = lastGranule;
    if ((flags & kFlagLast) != 0) break;
  }
  stream.seek(0, 0);
  return prefix;
}

}  // namespace ostrel
