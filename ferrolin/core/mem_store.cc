/*
 * Reads weight records in the storage form that net_mode_ selects, and keeps two reusable memory
 * blocks, the arena and the scratch. LoadWeightBlob and DecodeWeights first have Fits compare the
 * record with the size its count and type call for, then return the record itself, the blob's
 * buffer or the arena's start, depending on the mode. EnsureArena clears or replaces the arena, so
 * a pointer into it is good only until the next call that decodes there. Both loaders answer null
 * on failure and put the reason in the status.
 */
#include "ferrolin/core/mem_store.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/memory_budget.h"
#include "ferrolin/op/half.h"

namespace ferrolin {
namespace {

// One signed form byte, then a 32-bit count. A negative form means dense values; a positive one
// means sparse values and gives the width of an index field in bits.
constexpr std::int64_t kCompressedHeader = 5;

// Copies the bytes because a record promises no alignment: the compressed count starts at offset
// 1. The bytes are taken in the machine's own order.
std::int32_t ReadInt32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

std::uint32_t ReadWord(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

std::uint16_t ReadHalf(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// The 12-bit value i of a run of pairs: value 2k from bytes 3k and 3k+1,
// value 2k+1 from bytes 3k+1 and 3k+2, each stored as u - 2047. A value whose
// second byte lies past `bytes` keeps its high 8 bits and a low nibble of 0.
std::int16_t Packed12(const std::uint8_t* p, std::int64_t bytes, std::int64_t i) {
  // Bytes 0x80 0x12 0x34 hold two values: 0x80 * 16 + 1 = 2049 gives 2, and 2 * 256 + 0x34 = 564
  // gives -1483.
  const std::int64_t k = i / 2;
  std::int32_t u;
  if (i % 2 == 0) {
    // Needed for an odd count: three values take 3 * 3 / 2 = 4 bytes, so value 2 has byte 3 but no
    // byte 4.
    const std::int32_t b1 = 3 * k + 1 < bytes ? p[3 * k + 1] : 0;
    u = p[3 * k] * 16 + (b1 >> 4);
  } else {
    u = (p[3 * k + 1] & 15) * 256 + p[3 * k + 2];
  }
  return static_cast<std::int16_t>(u - 2047);
}

void UnpackDense12(const std::uint8_t* p, std::int64_t bytes, std::int64_t count,
                   std::int16_t* out) {
  for (std::int64_t i = 0; i < count; ++i) out[i] = Packed12(p, bytes, i);
}

// Deleter for the raw arena and scratch blocks.
struct ArrayDelete {
  void operator()(std::uint8_t* p) const { delete[] p; }
};

// The limit is tested before 32 is added, so the sum cannot wrap round to a tiny block. A request
// for 0 bytes still yields a real block, which lets null mean failure. The spare bytes make up for
// the shift ArenaBase applies to the start.
std::shared_ptr<std::uint8_t> NewBlock(std::int64_t n) {
  if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<size_t>::max() - 32) {
    return nullptr;
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(n) + 32;
  if (!ChargeMemoryBudget(bytes)) return nullptr;
  std::uint8_t* p = new (std::nothrow) std::uint8_t[bytes];
  if (p == nullptr) return nullptr;
  return std::shared_ptr<std::uint8_t>(p, ArrayDelete());
}

// An empty record may come without a buffer; its (empty) values still have
// an address, so a null result always means failure.
WeightView NonNull(WeightView record) {
  // Static, so the address stays valid after the return; the view's size is 0, so these bytes do
  // not count as data.
  static const std::uint8_t kEmpty[8] = {};
  return record.data() != nullptr ? record : WeightView(kEmpty, 0);
}

const void* Fail(Status* status, Status why) {
  if (status != nullptr) *status = why;
  return nullptr;
}

}  // namespace

// Answers the record's exact size, or -1. The view may be longer than the record, since it can run
// on into the records that follow; only too few bytes are refused.
std::int64_t MemStore::Fits(WeightView record, std::int64_t count, std::int32_t t) const {
  if (count < 0) return -1;
  const std::int64_t size = StoredSize(record, count, t);
  return size >= 0 && size <= static_cast<std::int64_t>(record.size()) ? size : -1;
}

// Meant for use after Fits has refused: it computes the size again to tell an unreadable header
// from a record that is too short.
const void* MemStore::Misfit(WeightView record, std::int64_t count, std::int32_t t,
                             Status* status) const {
  const std::int64_t size = StoredSize(record, count, t);
  if (size < 0) {
    NoteFailure("the weight record of %lld values (data type %d) has a corrupt or missing header "
                "(%zu bytes left)",
                static_cast<long long>(count), t, record.size());
  } else {
    NoteFailure("the weight record of %lld values (data type %d) needs %lld bytes, %zu are left",
                static_cast<long long>(count), t, static_cast<long long>(size), record.size());
  }
  return Fail(status, kSizeMismatch);
}

Blob* MemStore::GetBlob(const std::string& name) const {
  const auto it = blobs_.find(name);
  return it == blobs_.end() ? nullptr : it->second;
}

// Weights have a directory of their own, so a name registered only in the other one gives null
// here.
Blob* MemStore::GetWeightBlob(const std::string& name) const {
  const auto it = weights_.find(name);
  return it == weights_.end() ? nullptr : it->second;
}

std::int64_t MemStore::StoredSize(WeightView record, std::int64_t count, std::int32_t t) const {
  if (count < 0) return -1;
  if (net_mode_ == kNetModeFixedPoint) {
    if (record.size() < 1) return -1;
    const std::int64_t s = static_cast<std::int8_t>(record[0]);
    if (s < 0) return -1;
    // A 4-byte header, then s bytes for each value: 100 values with s 2 take 204 bytes.
    return count * s + 4;
  }
  // Handled here because RecordSize does not know this mode and would answer count x t. The
  // division rounds down, so 3 values take 4 bytes.
  if (net_mode_ == kNetModePacked12) return t == 2 ? 3 * count / 2 : count * t;
  return RecordSize(record, count, t);
}

std::int64_t MemStore::RecordSize(WeightView record, std::int64_t count, std::int32_t t) const {
  if (count < 0 || t < 0) return -1;
  switch (net_mode_) {
    case kNetModeHalf:
    case kNetModeHalfAlt:
      // Half of t for each value: 100 values of t 4 take 200 bytes.
      return count * t / 2;
    case kNetModeF:
    case kNetModeF16: {
      // The header has to be there before its form and count are read.
      if (static_cast<std::int64_t>(record.size()) < kCompressedHeader) return -1;
      const std::int64_t b = static_cast<std::int8_t>(record[0]);
      const std::int64_t n = ReadInt32(record.data() + 1);
      if (b < 0) {
        if (net_mode_ == kNetModeF16) return 2 * count + kCompressedHeader;
        if (t == 2) return 3 * count / 2 + kCompressedHeader;
        return count * t + kCompressedHeader;
      }
      // A sparse record: W bits per index field, n stored values.
      if (b == 0 || b > 31 || n < 0 || n > count) return -1;
      // Index fields fill whole 32-bit words: 10 fields of 5 bits are 50 bits, which take 2 words
      // or 8 bytes.
      const std::int64_t index_bytes = (b * n + 31) / 32 * 4;
      if (net_mode_ == kNetModeF16) return index_bytes + 2 * n + kCompressedHeader;
      // Sparse 12-bit values round up, unlike dense ones: 3 values are 36 bits and take 5 bytes,
      // where the dense form takes 4.
      if (t == 2) return (12 * n + 7) / 8 + index_bytes + kCompressedHeader;
      return n * t + index_bytes + kCompressedHeader;
    }
    default:
      return count * t;
  }
}

// What LoadWeightBlob delivers, by mode:
//   raw, and mode 2 with t other than 2: the record itself;
//   1: the blob's buffer of count floats, dequantised (s 1 or 2), or the
//      record + 4 for any other element size s;
//   2 with t 2: the blob's buffer of count 16-bit values;
//   5, 7: count floats at the arena buffer's start;
//   6, 8: the blob's buffer, the record unpacked.
const void* MemStore::LoadWeightBlob(Blob* blob, WeightView record, std::int32_t count,
                                     std::int32_t t, Status* status) {
  if (status != nullptr) *status = kOk;
  record = NonNull(record);
  const std::int64_t size = Fits(record, count, t);
  if (size < 0) return Misfit(record, count, t, status);
  const std::uint8_t* p = record.data();
  switch (net_mode_) {
    case kNetModeFixedPoint: {
      if (blob == nullptr) return Fail(status, kMemoryMissing);
      const std::int32_t s = static_cast<std::int8_t>(p[0]);
      const std::int32_t fl = static_cast<std::int8_t>(p[1 < record.size() ? 1 : 0]);
      if (record.size() < 4) return Fail(status, kSizeMismatch);
      const Status st = blob->AllocateZero(1, 1, 1, count, 4, 0, 4, 0);
      if (st != kOk) return Fail(status, st);
      // The blob has been sized and zeroed by now, but the result points into the record, so the
      // caller must use the returned pointer and not the blob's data.
      if (s != 1 && s != 2) {
        // The values in place: the caller reads count x t bytes of them.
        if (4 + static_cast<std::int64_t>(count) * t > static_cast<std::int64_t>(record.size())) {
          return Fail(status, kSizeMismatch);
        }
        return p + 4;
      }
      // The second header byte is a signed binary exponent: a stored 64 with fl 7 becomes 64 / 128
      // = 0.5, and a negative fl scales up.
      const float scale = std::ldexp(1.0f, -fl);
      float* out = blob->DataAs<float>();
      for (std::int32_t i = 0; i < count; ++i) {
        if (s == 1) {
          out[i] = static_cast<float>(static_cast<std::int8_t>(p[4 + i])) * scale;
        } else {
          std::int16_t v;
          std::memcpy(&v, p + 4 + 2 * static_cast<std::int64_t>(i), sizeof(v));
          out[i] = static_cast<float>(v) * scale;
        }
      }
      return out;
    }
    case kNetModePacked12: {
      if (t != 2) return p;
      if (blob == nullptr) return Fail(status, kMemoryMissing);
      const Status st = blob->AllocateZero(1, 1, 1, count, 2, 0, 4, 0);
      if (st != kOk) return Fail(status, st);
      // The limit is this record's size, not the view's, so an odd last value does not take its
      // low bits from the record that follows.
      UnpackDense12(p, size, count, blob->DataAs<std::int16_t>());
      return blob->Data();
    }
    case kNetModeHalf:
    case kNetModeHalfAlt: {
      if (t != 4) return Fail(status, kSizeMismatch);
      if (blob == nullptr) return Fail(status, kMemoryMissing);
      const Status st = blob->AllocateZero(1, 1, 1, count, 4, 0, 4, 0);
      if (st != kOk) return Fail(status, st);
      // The values go to the arena and not to the blob's zeroed buffer; use or copy them before
      // the next decode there.
      return DecodeHalfIntoArena(record, count, blob->ByteSize(), status);
    }
    case kNetModeF:
    case kNetModeF16:
      return DecodeCompressed(blob, record, count, t, status);
    default:
      return p;
  }
}

// Tells how to read what LoadWeightBlob returned, since decoding can change the element size: a
// half-precision weight comes back as 4-byte floats.
std::int32_t MemStore::DecodedType(WeightView record, std::int32_t t) const {
  switch (net_mode_) {
    case kNetModeFixedPoint:
      return !record.empty() && (record[0] == 1 || record[0] == 2) ? 4 : t;
    case kNetModeHalf:
    case kNetModeHalfAlt:
    case kNetModeF16:
      return 4;
    default:
      return t;
  }
}

// Unlike LoadWeightBlob, this copies plain records into the arena, so the result does not point
// into the weight buffer.
const void* MemStore::DecodeWeights(Blob* blob, WeightView record, std::int32_t count,
                                    std::int32_t t, Status* status) {
  if (status != nullptr) *status = kOk;
  record = NonNull(record);
  if (Fits(record, count, t) < 0) return Misfit(record, count, t, status);
  switch (net_mode_) {
    case kNetModeHalf:
    case kNetModeHalfAlt: {
      if (t != 4) return Fail(status, kSizeMismatch);
      const std::int64_t bytes = blob != nullptr ? blob->ByteSize() : 0;
      return DecodeHalfIntoArena(record, count, bytes, status);
    }
    case kNetModeF:
    case kNetModeF16:
      if (blob == nullptr) {
        Diag(kDiagError, "ferrolin/core/mem_store line %d: %s", 214, "bias_blob != nullptr");
        return Fail(status, kSizeMismatch);
      }
      return DecodeCompressed(blob, record, count, t, status);
    default: {
      const std::int64_t bytes = static_cast<std::int64_t>(count) * t;
      // The copy takes count x t bytes, which can be more than Fits has checked: 100 packed values
      // pass with 150 bytes, but the copy would read 200.
      if (t < 0 || bytes > static_cast<std::int64_t>(record.size())) {
        return Fail(status, kSizeMismatch);
      }
      const Status st = EnsureArena(bytes);
      if (st != kOk) return Fail(status, st);
      if (bytes > 0) std::memcpy(arena_.get(), record.data(), static_cast<size_t>(bytes));
      return arena_.get();
    }
  }
}

const void* MemStore::DecodeHalfIntoArena(WeightView record, std::int32_t count,
                                          std::int64_t bytes, Status* status) {
  const std::int64_t need = static_cast<std::int64_t>(count) * 4;
  // The arena covers the larger of the two sizes and is cleared, so whatever follows the count
  // floats reads as 0.
  const Status st = EnsureArena(bytes > need ? bytes : need);
  if (st != kOk) return Fail(status, st);
  float* out = reinterpret_cast<float*>(arena_.get());
  for (std::int32_t i = 0; i < count; ++i) {
    const float v = HalfToFloat(ReadHalf(record.data() + 2 * static_cast<std::int64_t>(i)));
    std::memcpy(out + i, &v, sizeof(v));
  }
  return arena_.get();
}

const void* MemStore::DecodeCompressed(Blob* blob, WeightView record, std::int32_t count,
                                       std::int32_t t, Status* status) {
  // The half-precision form decodes to floats only.
  if (net_mode_ == kNetModeF16 && t != 4) return Fail(status, kSizeMismatch);
  if (blob == nullptr) return Fail(status, kMemoryMissing);
  // The zero fill is part of the result: a sparse record writes only n positions, and the others
  // must read as 0.
  const Status st = blob->AllocateZero(1, 1, 1, count, t, 0, 4, 0);
  if (st != kOk) return Fail(status, st);
  const std::uint8_t* p = record.data();
  const std::int32_t form = static_cast<std::int8_t>(p[0]);
  const std::int64_t n = ReadInt32(p + 1);
  const std::uint8_t* values = p + kCompressedHeader;
  const bool f16 = net_mode_ == kNetModeF16;
  if (form < 0) {
    if (f16) {
      float* out = blob->DataAs<float>();
      for (std::int32_t i = 0; i < count; ++i) out[i] = HalfToFloat(ReadHalf(values + 2 * i));
    } else if (t == 2) {
      UnpackDense12(values, 3 * static_cast<std::int64_t>(count) / 2, count,
                    blob->DataAs<std::int16_t>());
    } else {
      std::memcpy(blob->Data(), values, static_cast<size_t>(count) * static_cast<size_t>(t));
    }
    return blob->Data();
  }
  // Sparse: n values, then n index fields of W bits packed from the least
  // significant bit of consecutive 32-bit words. RecordSize has checked W,
  // n and that values and stream lie inside the record.
  const std::int32_t width = form;
  const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  // Has to agree with RecordSize, because the index words start right behind the values and a
  // different length would shift every field.
  const std::int64_t value_bytes = f16 ? 2 * n : (t == 2 ? (12 * n + 7) / 8 : n * t);
  const std::uint8_t* stream = values + value_bytes;
  // A field holds the number of zeros to skip, and starting at -1 lets the first value land on
  // position 0: fields 0, 2, 0 give positions 0, 3, 4.
  std::int64_t position = -1;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t bit = i * width;
    const std::int64_t word = bit / 32;
    const std::int32_t shift = static_cast<std::int32_t>(bit % 32);
    std::uint32_t field = ReadWord(stream + 4 * word) >> shift;
    // A field may straddle two words: with width 5, field 6 starts at bit 30 and takes 2 bits from
    // this word and 3 from the next. The shift is above 0 whenever this happens, so 32 - shift
    // stays below 32.
    if (shift + width > 32) field |= ReadWord(stream + 4 * (word + 1)) << (32 - shift);
    position += static_cast<std::int64_t>(field & mask) + 1;
    // Gaps can add up past the end although n was in range. The blob is cleared so that no partly
    // decoded weight remains.
    if (position >= count) {
      blob->Zero();
      return Fail(status, kSizeMismatch);
    }
    if (f16) {
      blob->DataAs<float>()[position] = HalfToFloat(ReadHalf(values + 2 * i));
      continue;
    }
    switch (t) {
      case 2: blob->DataAs<std::int16_t>()[position] = Packed12(values, value_bytes, i); break;
      case 4: std::memcpy(blob->DataAs<float>() + position, values + 4 * i, 4); break;
      case 1: blob->DataAs<std::int8_t>()[position] = static_cast<std::int8_t>(values[i]); break;
      default: break;
    }
  }
  return blob->Data();
}

Status MemStore::EnsureArena(std::int64_t n) {
  if (n < 0) return kSizeMismatch;
  arena_requested_ = n;
  // A large enough block is kept and only its first n bytes are cleared; bytes beyond them keep
  // their old contents.
  if (arena_ != nullptr && n <= arena_capacity_) {
    std::memset(arena_.get(), 0, static_cast<size_t>(n));
    return kOk;
  }
  // The old arena is replaced only after the new block exists, so a failed request leaves it and
  // its capacity as they were.
  std::shared_ptr<std::uint8_t> block = NewBlock(n);
  if (block == nullptr) return kMemoryMissing;
  arena_capacity_ = n;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block.get());
  // The outer remainder turns a full step into 0: with an alignment of 16, address 40 needs 8 and
  // address 48 needs 0.
  arena_adjust_ = static_cast<std::int32_t>((kArenaAlign - address % kArenaAlign) % kArenaAlign);
  std::memset(block.get(), 0, static_cast<size_t>(n));
  arena_ = std::move(block);
  return kOk;
}

// The decoders write from the block's unshifted start, so their results need not equal this
// address.
std::uint8_t* MemStore::ArenaBase() const {
  return arena_ == nullptr ? nullptr : arena_.get() + arena_adjust_;
}

// The scratch only grows, and a new block is neither cleared nor filled from the old one. With
// nothing requested yet, this succeeds without allocating.
Status MemStore::EnsureScratch() {
  if (requested_scratch_ <= scratch_capacity_) return kOk;
  std::shared_ptr<std::uint8_t> block = NewBlock(requested_scratch_);
  if (block == nullptr) return kMemoryMissing;
  scratch_capacity_ = requested_scratch_;
  scratch_ = std::move(block);
  return kOk;
}

}  // namespace ferrolin
