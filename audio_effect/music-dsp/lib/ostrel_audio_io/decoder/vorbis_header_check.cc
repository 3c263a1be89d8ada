/*
 * Rebuilds the first three packets of an Ogg stream from its pages and walks each one field by
 * field, giving up with false at the first field that does not fit. Pages and the comment packet
 * are walked with a ByteCursor, the setup packet with a BitReader, and the identification packet
 * at fixed offsets once its size is known. The packets are taken in stream order: identification,
 * comment, setup. The setup packet is followed through its codebooks and no further.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/vorbis_header_check.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/byte_cursor.h"

namespace ostrel {
namespace {

constexpr uint8_t kContinuedPacket = 0x01;
// 4 bytes of magic, version, flags, 20 bytes that are skipped here, and the segment count as the
// last one.
constexpr size_t kPageHeaderBytes = 27;
// The largest codebook table (entries times dimensions) accepted: far above
// what encoders write, far below where stb_vorbis's int sizes overflow.
constexpr uint64_t kMaxCodebookValues = uint64_t{1} << 24;

// Splits the first packets out of the Ogg pages, with the continuation
// rules stb_vorbis applies.
bool firstPackets(kivocore::span<const uint8_t> bytes, size_t count, std::vector<std::string>& packets) {
  ByteCursor cursor(bytes);
  std::string current;
  bool inPacket = false;
  while (packets.size() < count) {
    std::string magic;
    uint8_t version = 0, flags = 0, segments = 0;
    if (!cursor.readString(4, magic) || magic != "OggS" || !cursor.readUInt8(version) ||
        version != 0 || !cursor.readUInt8(flags) || !cursor.skip(kPageHeaderBytes - 7) ||
        !cursor.readUInt8(segments)) {
      return false;
    }
    // The flag has to agree with whether a packet is still open. A continued page with nothing to
    // continue, or a fresh page while a packet is unfinished, ends the check.
    if (((flags & kContinuedPacket) != 0) != inPacket) return false;
    std::string lacing;
    if (!cursor.readString(segments, lacing)) return false;
    // A packet ends at its first lacing value below 255: 255, 255, 10 make one packet of 520
    // bytes, and a packet of exactly 255 bytes is written 255, 0. The loop variable is unsigned
    // char because a plain char may be signed and would turn 255 into -1.
    for (unsigned char length : lacing) {
      std::string piece;
      if (!cursor.readString(length, piece)) return false;
      current += piece;
      inPacket = true;
      if (length < 255) {
        packets.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is emptied before the next packet is
        // appended.
        current.clear();
        inPacket = false;
        if (packets.size() == count) return true;
      }
    }
  }
  return true;
}

bool hasVorbisHeader(const std::string& packet, uint8_t type) {
  return packet.size() >= 7 && static_cast<uint8_t>(packet[0]) == type &&
         packet.compare(1, 6, "vorbis") == 0;
}

// The size test comes first because the channel count and the rate are taken from fixed offsets.
// The rate is only compared with zero, so the byte order of the copy makes no difference.
bool identificationIsSound(const std::string& packet) {
  if (!hasVorbisHeader(packet, 1) || packet.size() < 30) return false;
  const uint8_t channels = static_cast<uint8_t>(packet[11]);
  uint32_t rate = 0;
  std::memcpy(&rate, packet.data() + 12, 4);
  return channels >= 1 && rate >= 1;
}

bool commentIsSound(const std::string& packet) {
  if (!hasVorbisHeader(packet, 3)) return false;
  ByteCursor cursor(kivocore::span<const uint8_t>(reinterpret_cast<const uint8_t*>(packet.data()), packet.size()));
  uint32_t length = 0, count = 0;
  if (!cursor.skip(7) || !cursor.readUInt32(length) || !cursor.skip(length) || !cursor.readUInt32(count)) {
    return false;
  }
  // Each comment takes at least the 4 bytes of its own length, so 40 remaining bytes can hold no
  // more than 10. This bounds the loop before it starts.
  if (count > cursor.remaining() / 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!cursor.readUInt32(length) || !cursor.skip(length)) return false;
  }
  return true;
}

// Reads the setup packet's bits, least significant first, refusing to pass
// its end.
class BitReader {
 public:
  // Keeps a reference, so the packet must outlive the reader.
  explicit BitReader(const std::string& packet) : packet_(packet) {}
  // Takes at most 32 bits, the first one read becoming the lowest: the byte 0xA5 read as 4 and 4
  // bits gives 5, then 10. Zero bits succeed with the value 0.
  bool read(int bits, uint32_t& value) {
    value = 0;
    for (int i = 0; i < bits; ++i) {
      if (position_ >= packet_.size() * 8) return false;
      const uint32_t bit = (static_cast<uint8_t>(packet_[position_ / 8]) >> (position_ % 8)) & 1u;
      value |= bit << i;
      ++position_;
    }
    return true;
  }
  bool skip(uint64_t bits) {
    // Compares with the bits that are left instead of adding to position_, since that sum could
    // wrap. position_ never passes the end, so the subtraction cannot go below zero.
    if (bits > packet_.size() * 8 - position_) return false;
    position_ += bits;
    return true;
  }

 private:
  const std::string& packet_;
  uint64_t position_ = 0;
};

// The bits needed to write n: 0 for 0, 3 for 7, 4 for 8.
int bitLength(uint32_t n) {
  int bits = 0;
  for (; n != 0; n >>= 1) ++bits;
  return bits;
}

// A double to int conversion as x86 performs it: out of range (infinity
// included) gives INT_MIN. stb_vorbis converts that way unchecked, and the
// value count must come out as it does there.
int toIntLikeX86(double value) {
  // Written as a negated range so that NaN, which fails every comparison, also ends up as INT_MIN.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// The value count of a lookup-type-1 codebook, computed as stb_vorbis does
// (float arguments, double arithmetic).
int lookup1Values(int entries, int dimensions) {
  // Looks for the largest r whose power r^dimensions does not exceed entries. With 100 entries and
  // 2 dimensions the estimate is 10, or 9 if rounding falls just short, and the next step then
  // lifts 9 to 10 because 10^2 <= 100.
  const double count = static_cast<float>(entries);
  int r = toIntLikeX86(std::floor(std::exp(std::log(count) / dimensions)));
  // A power too large for int becomes INT_MIN and passes this test. With 1 entry and 40
  // dimensions, 2^40 does so and r goes from 1 to 2.
  if (toIntLikeX86(std::floor(std::pow(static_cast<double>(static_cast<float>(r) + 1), dimensions))) <= entries) ++r;
  if (std::pow(static_cast<double>(static_cast<float>(r) + 1), dimensions) <= entries) return -1;
  if (toIntLikeX86(std::floor(std::pow(static_cast<double>(static_cast<float>(r)), dimensions))) > entries) return -1;
  return r;
}

// On success the reader stands on the first bit after this codebook, where the next one begins, so
// even fields of no interest must be consumed at their exact width.
bool codebookIsSound(BitReader& bits) {
  uint32_t sync = 0, dimensions = 0, entries = 0, ordered = 0, sparse = 0;
  if (!bits.read(24, sync) || sync != 0x564342 || !bits.read(16, dimensions) || !bits.read(24, entries) ||
      !bits.read(1, ordered)) {
    return false;
  }
  // The product is formed in 64 bits, as a 24-bit and a 16-bit factor can need 40. Refusing zero
  // dimensions also keeps lookup1Values from dividing by zero.
  if (dimensions == 0 || uint64_t{entries} * dimensions > kMaxCodebookValues) return false;
  if (ordered != 0) {
    uint32_t length = 0;
    if (!bits.read(5, length)) return false;
    // Ordered books give, for each code length in turn, the number of entries that have it, in
    // just enough bits for the entries left: 4 bits while 8 remain. A run may be 0, but current
    // still grows, so the loop ends at length 32 at the latest.
    for (uint32_t entry = 0, current = length + 1; entry < entries; ++current) {
      uint32_t run = 0;
      if (current >= 32 || !bits.read(bitLength(entries - entry), run) || run > entries - entry) return false;
      entry += run;
    }
  } else {
    if (!bits.read(1, sparse)) return false;
    for (uint32_t entry = 0; entry < entries; ++entry) {
      uint32_t present = 1, length = 0;
      if (sparse != 0 && !bits.read(1, present)) return false;
      // The length is stored less one, so a stored 31 means 32 and is refused. An absent entry in
      // a sparse book has no length field.
      if (present != 0 && (!bits.read(5, length) || length + 1 == 32)) return false;
    }
  }
  uint32_t lookupType = 0;
  if (!bits.read(4, lookupType) || lookupType > 2) return false;
  if (lookupType == 0) return true;
  uint32_t ignored = 0, valueBits = 0;
  if (!bits.read(32, ignored) || !bits.read(32, ignored) || !bits.read(4, valueBits) || !bits.read(1, ignored)) {
    return false;
  }
  uint64_t values = uint64_t{entries} * dimensions;
  if (lookupType == 1) {
    const int counted = lookup1Values(static_cast<int>(entries), static_cast<int>(dimensions));
    if (counted <= 0) return false;
    values = static_cast<uint64_t>(counted);
  }
  // valueBits is also stored less one: 10 values with a stored 3 take 40 bits. A book without
  // entries has no values and is refused here.
  return values > 0 && bits.skip(values * (valueBits + 1));
}

bool setupIsSound(const std::string& packet) {
  if (!hasVorbisHeader(packet, 5)) return false;
  BitReader bits(packet);
  uint32_t count = 0;
  if (!bits.skip(7 * 8) || !bits.read(8, count)) return false;
  // The count is stored less one, hence the <=: a stored 0 still means one codebook.
  for (uint32_t i = 0; i <= count; ++i) {
    if (!codebookIsSound(bits)) return false;
  }
  return true;
}

}  // namespace

bool vorbisHeadersAreSound(kivocore::span<const uint8_t> bytes) {
  std::vector<std::string> packets;
  return firstPackets(bytes, 3, packets) && packets.size() == 3 && identificationIsSound(packets[0]) &&
         commentIsSound(packets[1]) && setupIsSound(packets[2]);
}

}  // namespace ostrel
