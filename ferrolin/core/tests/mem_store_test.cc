/*
 * Checks how MemStore turns stored weight records into plain arrays, and how it manages its arena
 * and scratch memory. The net mode chosen with SetNetMode decides how a record's bytes are read,
 * so it has to be set before sizes are asked for or weights are loaded. Hand-written records fix
 * the byte layouts, corrupt ones must be refused, and a random round trip compares the decoder
 * with a separate encoder. Results may point into the record itself, the temporary blob or the
 * arena, so all three must live while a result is read.
 */
#include "ferrolin/core/mem_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/tests/diag_capture.h"

namespace ferrolin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The view borrows the bytes, so b must outlive it and must not be resized while it is in use.
WeightView View(const Bytes& b) { return WeightView(b.data(), b.size()); }

// Bytes go out in host order; the hand-written records below spell counts low byte first, which
// agrees with this on a little-endian machine.
void PutInt32(Bytes* b, std::int32_t v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  b->insert(b->end(), p, p + 4);
}

// Copying with memcpy puts no alignment demand on p, which matters because a decoded result can
// point straight into a byte record.
template <typename T>
std::vector<T> Values(const void* p, size_t n) {
  std::vector<T> out(n);
  std::memcpy(out.data(), p, n * sizeof(T));
  return out;
}

// --- An encoder written from the record layouts, independent of the decoder.

void Put12BitPairs(Bytes* b, const std::vector<std::int16_t>& v) {
  // Values are stored with 2047 added, so -2047..2048 maps to 0..4095. The pair 0 and 1 becomes
  // 0x7FF and 0x800, written as 7F F8 00. An odd last value takes two bytes, with the low four
  // bits of the second left at zero.
  for (size_t i = 0; i < v.size(); i += 2) {
    const unsigned u0 = static_cast<unsigned>(v[i] + 2047);
    const unsigned u1 = i + 1 < v.size() ? static_cast<unsigned>(v[i + 1] + 2047) : 0;
    b->push_back(static_cast<std::uint8_t>(u0 >> 4));
    b->push_back(static_cast<std::uint8_t>(((u0 & 15) << 4) | (u1 >> 8)));
    if (i + 1 < v.size()) b->push_back(static_cast<std::uint8_t>(u1 & 255));
  }
}

std::uint16_t FloatToHalfExact(float f) {
  // Test values are multiples of 2^-10 within ±2^4, representable exactly.
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  // Zero has to leave early, because its exponent field of 0 would give 0 - 127 + 15 = -112 below.
  if (f == 0.0f) return sign;
  const int exponent = static_cast<int>((bits >> 23) & 255) - 127 + 15;
  // Dropping 13 fraction bits loses nothing for the values used: 1.5 has exponent field 15 and
  // fraction 0x200, which gives 0x3E00.
  return static_cast<std::uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3FF));
}

// Sparse record: form byte W, n, values, index fields packed LSB-first.
Bytes SparseRecord(int width, const std::vector<std::int64_t>& positions, const Bytes& values) {
  Bytes b;
  b.push_back(static_cast<std::uint8_t>(width));
  PutInt32(&b, static_cast<std::int32_t>(positions.size()));
  b.insert(b.end(), values.begin(), values.end());
  // The index stream is rounded up to whole 32-bit words: seven fields of 5 bits are 35 bits and
  // take two words.
  const size_t words = (positions.size() * width + 31) / 32;
  std::vector<std::uint32_t> stream(words, 0);
  std::int64_t previous = -1;
  for (size_t i = 0; i < positions.size(); ++i) {
    // A field holds the number of zeros skipped since the previous position. Starting from -1 lets
    // position 0 be written as field 0; positions 2 and 3 become fields 2 and 0. Positions must be
    // strictly rising, and each gap must fit into width bits.
    const std::uint64_t field = static_cast<std::uint64_t>(positions[i] - previous - 1);
    previous = positions[i];
    for (int k = 0; k < width; ++k) {
      if ((field >> k) & 1) {
        const size_t bit = i * width + k;
        stream[bit / 32] |= 1u << (bit % 32);
      }
    }
  }
  for (std::uint32_t w : stream) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&w);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

TEST(MemStoreDecoding, FixedPointHeader) {
  MemStore store;
  store.SetNetMode(kNetModeFixedPoint);
  // The four header bytes begin with the value width in bytes and the number of fraction bits: 8 /
  // 2^3 = 1. StoredSize reads them and gets 4 + 2 * 1 = 6.
  const Bytes r8 = {1, 3, 0, 0, 8, static_cast<std::uint8_t>(-8)};
  EXPECT_EQ(store.StoredSize(View(r8), 2, 4), 6);
  EXPECT_EQ(store.RecordSize(View(r8), 2, 4), 8);  // the header is not known there
  Blob tmp;
  const void* out = store.LoadWeightBlob(&tmp, View(r8), 2, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Values<float>(out, 2), (std::vector<float>{1.0f, -1.0f}));
  // The fraction count is signed, so -2 scales up: 3 * 2^2 = 12.
  const Bytes r16 = {2, static_cast<std::uint8_t>(-2), 0, 0, 3, 0};
  out = store.LoadWeightBlob(&tmp, View(r16), 1, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Values<float>(out, 1)[0], 12.0f);
}

TEST(MemStoreDecoding, TwelveBitPairs) {
  MemStore store;
  store.SetNetMode(kNetModePacked12);
  const struct { Bytes bytes; std::int16_t a, b; } cases[] = {
      {{0x7F, 0xF8, 0x00}, 0, 1},
      {{0x00, 0x00, 0x00}, -2047, -2047},
      {{0xFF, 0xFF, 0xFF}, 2048, 2048},
  };
  for (const auto& c : cases) {
    Blob tmp;
    const void* out = store.LoadWeightBlob(&tmp, View(c.bytes), 2, 2);
    ASSERT_NE(out, nullptr);
    const auto v = Values<std::int16_t>(out, 2);
    EXPECT_EQ(v[0], c.a);
    EXPECT_EQ(v[1], c.b);
  }
  // Mode 2 with floats is raw.
  const Bytes raw(12, 0);
  Blob tmp;
  // Raw weights are not copied: the result is the record's own address, so the record has to stay
  // alive as long as the weights are used.
  EXPECT_EQ(store.LoadWeightBlob(&tmp, View(raw), 3, 4), raw.data());
  EXPECT_EQ(store.StoredSize(View(raw), 3, 4), 12);
}

TEST(MemStoreDecoding, OddTwelveBitCountReadsOnlyItsOwnBytes) {
  MemStore store;
  store.SetNetMode(kNetModePacked12);
  // Three values take floor(9/2) = 4 bytes; the last value has only its high
  // eight bits (0x80) and decodes as 0x800 - 2047.
  const Bytes exact = {0x7F, 0xF8, 0x00, 0x80};
  Blob tmp;
  const void* out = store.LoadWeightBlob(&tmp, View(exact), 3, 2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Values<std::int16_t>(out, 3), (std::vector<std::int16_t>{0, 1, 1}));
}

TEST(MemStoreDecoding, CompressedDenseAndSparse) {
  MemStore store;
  store.SetNetMode(kNetModeF);
  // The form byte 0x80 marks a dense record. The four bytes after it are skipped whatever they
  // hold, hence the nines, and the size is 5 + 3 * 4 = 17.
  Bytes dense = {0x80, 9, 9, 9, 9};
  for (float f : {1.5f, -2.0f, 3.25f}) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
    dense.insert(dense.end(), p, p + 4);
  }
  EXPECT_EQ(store.StoredSize(View(dense), 3, 4), 17);
  Blob tmp;
  const void* out = store.LoadWeightBlob(&tmp, View(dense), 3, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Values<float>(out, 3), (std::vector<float>{1.5f, -2.0f, 3.25f}));

  // W 3, n 2, values 5 and 7, fields 2 and 0: positions 2 and 3.
  const Bytes sparse = {3, 2, 0, 0, 0, 5, 7, 0x02, 0, 0, 0};
  // Five header bytes, two values and one index word make 11; the six decoded elements do not
  // enter into it.
  EXPECT_EQ(store.StoredSize(View(sparse), 6, 1), 11);
  out = store.LoadWeightBlob(&tmp, View(sparse), 6, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Values<std::int8_t>(out, 6), (std::vector<std::int8_t>{0, 0, 5, 7, 0, 0}));
}

TEST(MemStoreDecoding, StraddlingFieldUsesBothWords) {
  MemStore store;
  store.SetNetMode(kNetModeF);
  // W 5: field 6 occupies bits 30..34. Positions 0..5 then 6 + 21 = 27.
  std::vector<std::int64_t> positions = {0, 1, 2, 3, 4, 5, 27};
  Bytes values = {1, 2, 3, 4, 5, 6, 7};
  const Bytes record = SparseRecord(5, positions, values);
  Blob tmp;
  const void* out = store.LoadWeightBlob(&tmp, View(record), 30, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Values<std::int8_t>(out, 30)[27], 7);
}

TEST(MemStoreDecoding, HalfPrecisionSizesAndValues) {
  MemStore store;
  store.SetNetMode(kNetModeF16);
  const Bytes dense = {0x80, 0, 0, 0, 0, 0x00, 0x3C, 0x00, 0xC0};
  EXPECT_EQ(store.RecordSize(View(dense), 2, 4), 2 * 2 + 5);
  Blob tmp;
  const void* out = store.LoadWeightBlob(&tmp, View(dense), 2, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Values<float>(out, 2), (std::vector<float>{1.0f, -2.0f}));
  for (int n : {1, 5, 9}) {
    for (int w : {1, 7, 31}) {
      // The header alone is enough to work out the size, without touching values or indices. With
      // n 5 and w 7, the 35 index bits take 8 bytes, and 8 + 10 + 5 = 23.
      Bytes header = {static_cast<std::uint8_t>(w)};
      PutInt32(&header, n);
      EXPECT_EQ(store.RecordSize(View(header), 1000, 4), (n * w + 31) / 32 * 4 + 2 * n + 5);
    }
  }
  store.SetNetMode(kNetModeHalf);
  const Bytes halves = {0x00, 0x3C, 0x00, 0xC0};
  out = store.LoadWeightBlob(&tmp, View(halves), 2, 4);
  ASSERT_NE(out, nullptr);
  // This mode has no header, and the widened floats are placed at the start of the arena rather
  // than in tmp.
  EXPECT_EQ(out, store.ArenaStart());
  EXPECT_EQ(Values<float>(out, 2), (std::vector<float>{1.0f, -2.0f}));
}

// Most records break a single rule and are otherwise complete. In "sparse n above count" all 5 + 7
// + 4 = 16 bytes are there, so only the comparison of 7 with 6 can refuse it. In "position reaches
// count" field 6 gives position 6, one past the last of six elements. The fixed point record has 7
// bytes where 4 + 2 * 2 = 8 are needed.
TEST(MemStoreDecoding, CorruptRecordsAreRefused) {
  const struct {
    const char* what;
    std::int32_t mode;
    Bytes record;
    std::int32_t count, t;
  } cases[] = {
      {"negative count", kNetModeRaw, Bytes(8, 0), -1, 4},
      {"raw record past the end", kNetModeRaw, Bytes(7, 0), 2, 4},
      {"fixed point past the end", kNetModeFixedPoint, {2, 0, 0, 0, 1, 0, 2}, 2, 4},
      {"fixed point without header", kNetModeFixedPoint, {}, 1, 4},
      {"sparse n above count", kNetModeF, {3, 7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0}, 6, 1},
      {"sparse n negative", kNetModeF, {3, 0xFF, 0xFF, 0xFF, 0xFF}, 6, 1},
      {"index width 0", kNetModeF, {0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, 6, 1},
      {"index width 32", kNetModeF, {32, 1, 0, 0, 0, 1, 0, 0, 0, 0}, 6, 1},
      {"position reaches count", kNetModeF, {3, 1, 0, 0, 0, 9, 6, 0, 0, 0}, 6, 1},
      {"header cut short", kNetModeF, {0x80, 0, 0}, 1, 1},
      {"half mode asked for int16", kNetModeHalf, {0, 0, 0, 0}, 2, 2},
      {"compressed half asked for int8", kNetModeF16, {0x80, 0, 0, 0, 0, 0, 0}, 1, 1},
  };
  for (const auto& c : cases) {
    MemStore store;
    store.SetNetMode(c.mode);
    Blob tmp;
    Status status = kOk;
    EXPECT_EQ(store.LoadWeightBlob(&tmp, View(c.record), c.count, c.t, &status), nullptr)
        << c.what;
    EXPECT_EQ(status, kSizeMismatch) << c.what;
  }
}

TEST(MemStoreDecoding, DecodeWeightsCopiesIntoArenaAndNeedsABlobWhenCompressed) {
  MemStore store;
  const Bytes raw = {1, 2, 3, 4};
  // Unlike LoadWeightBlob, DecodeWeights copies even raw bytes into the arena. Only the compressed
  // mode needs the blob, so null is accepted here and refused below.
  const void* out = store.DecodeWeights(nullptr, View(raw), 4, 1);
  ASSERT_EQ(out, store.ArenaStart());
  EXPECT_EQ(Values<std::uint8_t>(out, 4), raw);
  ferrolin_test::DiagCapture capture;
  store.SetNetMode(kNetModeF);
  const Bytes dense = {0x80, 0, 0, 0, 0, 1};
  Status status = kOk;
  EXPECT_EQ(store.DecodeWeights(nullptr, View(dense), 1, 1, &status), nullptr);
  EXPECT_EQ(status, kSizeMismatch);
  EXPECT_NE(capture.text().find("bias_blob != nullptr"), std::string::npos);
}

TEST(MemStoreDecoding, RandomRoundTripsInEveryMode) {
  // The fixed seed makes a failing trial repeatable. The seven picks take turns, and each trial
  // gets a fresh store, so no mode or buffer carries over.
  std::mt19937 rng(52);
  for (int trial = 0; trial < 200; ++trial) {
    const int count = 1 + static_cast<int>(rng() % 300);
    const int mode_pick = trial % 7;
    MemStore store;
    Bytes record;
    std::vector<float> want_f;
    std::vector<std::int16_t> want_i16;
    std::vector<std::int8_t> want_i8;
    std::int32_t t = 4;
    std::uniform_int_distribution<int> small(-1024, 1024);
    switch (mode_pick) {
      case 0: {  // raw floats
        for (int i = 0; i < count; ++i) want_f.push_back(small(rng) / 64.0f);
        record.resize(count * 4);
        std::memcpy(record.data(), want_f.data(), record.size());
        break;
      }
      case 1: {  // fixed point, 16-bit, fl 5
        store.SetNetMode(kNetModeFixedPoint);
        record = {2, 5, 0, 0};
        for (int i = 0; i < count; ++i) {
          // The largest value, 1024 * 30 = 30720, still fits into 16 bits, and with five fraction
          // bits it stands for 960.
          const std::int16_t v = static_cast<std::int16_t>(small(rng) * 30);
          want_f.push_back(v / 32.0f);
          record.push_back(static_cast<std::uint8_t>(v & 255));
          record.push_back(static_cast<std::uint8_t>((v >> 8) & 255));
        }
        break;
      }
      case 2: {  // 12-bit pairs, even count
        store.SetNetMode(kNetModePacked12);
        t = 2;
        // A dense record of odd length keeps only the high eight bits of its last value and could
        // not round trip. A count of 1 rounds down to 0 and is skipped.
        const int even = count & ~1;
        if (even == 0) continue;
        std::uniform_int_distribution<int> twelve(-2047, 2048);
        for (int i = 0; i < even; ++i) want_i16.push_back(static_cast<std::int16_t>(twelve(rng)));
        Put12BitPairs(&record, want_i16);
        break;
      }
      case 3: {  // half precision
        store.SetNetMode(kNetModeHalf);
        for (int i = 0; i < count; ++i) {
          const float f = small(rng) / 1024.0f;
          want_f.push_back(f);
          const std::uint16_t h = FloatToHalfExact(f);
          record.push_back(static_cast<std::uint8_t>(h & 255));
          record.push_back(static_cast<std::uint8_t>(h >> 8));
        }
        break;
      }
      case 4:
      case 5:
      case 6: {  // sparse, int8 / int16 / compressed half, random gaps and widths
        const int width = 1 + static_cast<int>(rng() % 31);
        // A gap must fit into its field: width 3 allows 0 to 7. From width 20 on the limit is 40,
        // since larger gaps would mostly run past the at most 300 elements.
        const std::int64_t max_gap = width >= 20 ? 40 : ((std::int64_t{1} << width) - 1);
        std::vector<std::int64_t> positions;
        std::int64_t p = -1;
        while (true) {
          const std::int64_t gap = static_cast<std::int64_t>(rng() % (max_gap + 1));
          // The walk stops before a position would reach count. If the first gap is already too
          // large, the record has n = 0 and must decode to all zeros.
          if (p + gap + 1 >= count) break;
          p += gap + 1;
          positions.push_back(p);
        }
        Bytes values;
        if (mode_pick == 4) {
          store.SetNetMode(kNetModeF);
          t = 1;
          want_i8.assign(count, 0);
          for (std::int64_t q : positions) {
            const auto v = static_cast<std::int8_t>(small(rng) % 127);
            want_i8[q] = v;
            values.push_back(static_cast<std::uint8_t>(v));
          }
        } else if (mode_pick == 5) {
          store.SetNetMode(kNetModeF);
          t = 2;
          want_i16.assign(count, 0);
          std::vector<std::int16_t> stored;
          for (std::int64_t q : positions) {
            const auto v = static_cast<std::int16_t>(small(rng));
            want_i16[q] = v;
            stored.push_back(v);
          }
          // Two-byte elements of a sparse record are stored as 12-bit pairs. Sizes round up here:
          // three values take (36 + 7) / 8 = 5 bytes, where the dense 12-bit mode takes 4.
          Put12BitPairs(&values, stored);
          values.resize((12 * stored.size() + 7) / 8);
        } else {
          store.SetNetMode(kNetModeF16);
          want_f.assign(count, 0.0f);
          for (std::int64_t q : positions) {
            const float f = small(rng) / 1024.0f;
            want_f[q] = f;
            const std::uint16_t h = FloatToHalfExact(f);
            values.push_back(static_cast<std::uint8_t>(h & 255));
            values.push_back(static_cast<std::uint8_t>(h >> 8));
          }
        }
        record = SparseRecord(width, positions, values);
        break;
      }
    }
    // Each mode fills exactly one of the three lists, and its length is the element count; for
    // 12-bit pairs that is the rounded-down count. The sparse lists are filled with count zeros
    // first, so they are not empty even without stored values.
    const int n = !want_f.empty() ? static_cast<int>(want_f.size())
                  : !want_i16.empty() ? static_cast<int>(want_i16.size())
                                      : static_cast<int>(want_i8.size());
    // The computed size must equal the whole record, since a wrong size would misplace whatever
    // follows it in a weight buffer.
    EXPECT_EQ(store.StoredSize(View(record), n, t), static_cast<std::int64_t>(record.size()))
        << "mode " << mode_pick;
    Blob tmp;
    Status status = kOk;
    const void* out = store.LoadWeightBlob(&tmp, View(record), n, t, &status);
    ASSERT_NE(out, nullptr) << "mode " << mode_pick << " status " << status;
    if (!want_f.empty()) {
      EXPECT_EQ(Values<float>(out, n), want_f) << "mode " << mode_pick;
    } else if (!want_i16.empty()) {
      EXPECT_EQ(Values<std::int16_t>(out, n), want_i16) << "mode " << mode_pick;
    } else {
      EXPECT_EQ(Values<std::int8_t>(out, n), want_i8) << "mode " << mode_pick;
    }
  }
}

TEST(MemStoreDecoding, EmptyRecordWithoutBufferIsNotAFailure) {
  MemStore store;
  Blob tmp;
  Status status = kMemoryMissing;
  // Null stands for failure, so a load of zero elements has to return some other address, and it
  // overwrites the earlier error status.
  EXPECT_NE(store.LoadWeightBlob(&tmp, WeightView(), 0, 4, &status), nullptr);
  EXPECT_EQ(status, kOk);
}

TEST(MemStoreBuffers, ArenaAlignsAndZeroesScratchGrows) {
  MemStore store;
  EXPECT_EQ(store.ArenaBase(), nullptr);
  // The extra 31 bytes leave room to round the base up to a multiple of 32 and still have 100
  // usable bytes.
  ASSERT_EQ(store.EnsureArena(100 + 31), kOk);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(store.ArenaBase()) % 32, 0u);
  std::memset(store.ArenaBase(), 7, 100);
  ASSERT_EQ(store.EnsureArena(64), kOk);
  // A further EnsureArena clears old contents even when fewer bytes are asked for, so pointers to
  // earlier results must not be relied on after it.
  EXPECT_EQ(store.ArenaBase()[10], 0);
  EXPECT_EQ(store.Scratch(), nullptr);
  EXPECT_EQ(store.EnsureScratch(), kOk);
  store.RequestScratch(256);
  // Requests keep the largest size rather than the last or the sum, and memory is provided when
  // EnsureScratch runs.
  store.RequestScratch(16);
  EXPECT_EQ(store.RequestedScratch(), 256);
  ASSERT_EQ(store.EnsureScratch(), kOk);
  EXPECT_NE(store.Scratch(), nullptr);
  EXPECT_EQ(store.EnsureArena(-1), kSizeMismatch);
  EXPECT_EQ(store.GetBlob("absent"), nullptr);
  Blob b;
  store.SetBlob("absent", &b);
  EXPECT_EQ(store.GetBlob("absent"), &b);
}

}  // namespace
}  // namespace ferrolin
