/*
 * Implements the AES block cipher and its CBC mode with lookup tables that are computed at compile
 * time from the field arithmetic. A key is first expanded into a schedule, by AesSetEncryptKey for
 * encryption or AesSetDecryptKey for decryption, and the two schedules are not interchangeable.
 * Blocks are then loaded as four big-endian column words, run through the rounds and stored again.
 * The tables are constant, so the only state carried between calls is the caller's schedule and,
 * for CBC, the iv.
 */
#include "kivo_engine/src/common/block_cipher.h"

#include <array>
#include <cstring>

namespace kivo {
namespace {

using Table = std::array<uint32_t, 256>;
using ByteTable = std::array<uint8_t, 256>;

// Doubles x in GF(2^8): when bit 7 is shifted out, 0x1B is xored in to reduce the result, so 0x80
// becomes 0x1B.
constexpr uint8_t Times2(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Product in GF(2^8) modulo the polynomial of the standard.
constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
  // Long multiplication with xor as the sum: a doubles at each step and is added where b has a bit
  // set, so b = 3 gives a ^ Times2(a).
  uint8_t product = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & 1) product = static_cast<uint8_t>(product ^ a);
    a = Times2(a);
    b = static_cast<uint8_t>(b >> 1);
  }
  return product;
}

constexpr uint8_t RotateByte(uint8_t x, int shift) {
  return static_cast<uint8_t>((x << shift) | (x >> (8 - shift)));
}

// The S-box: multiplicative inverse followed by the affine map. p walks the
// powers of the generator 3 while q walks the powers of its inverse, so q is
// p's inverse at every step.
constexpr ByteTable MakeSBox() {
  ByteTable box{};
  uint8_t p = 1, q = 1;
  // p starts at 1 and comes back to it after visiting all 255 non-zero bytes, so the test has to
  // follow the body. The first pass gives p = 3 and q = 0xF6.
  do {
    p = static_cast<uint8_t>(p ^ Times2(p));
    q = static_cast<uint8_t>(q ^ (q << 1));
    q = static_cast<uint8_t>(q ^ (q << 2));
    q = static_cast<uint8_t>(q ^ (q << 4));
    if (q & 0x80) q = static_cast<uint8_t>(q ^ 0x09);
    box[p] = static_cast<uint8_t>(q ^ RotateByte(q, 1) ^ RotateByte(q, 2) ^ RotateByte(q, 3) ^
                                  RotateByte(q, 4) ^ 0x63);
  } while (p != 1);
  // Zero has no inverse and the walk never reaches it, so only the constant of the affine map
  // remains.
  box[0] = 0x63;
  return box;
}

constexpr ByteTable MakeInverseSBox(const ByteTable& box) {
  ByteTable inverse{};
  for (int i = 0; i < 256; ++i) inverse[box[i]] = static_cast<uint8_t>(i);
  return inverse;
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | uint32_t{b3};
}

constexpr uint32_t RotateRight(uint32_t x, int shift) {
  // Row 0 asks for a shift of 0, and shifting a 32-bit value left by 32 would be undefined.
  return shift == 0 ? x : (x >> shift) | (x << (32 - shift));
}

// Round tables: entry x of table k is the column that SubBytes and
// MixColumns make of byte x in row k, so a round is 16 lookups and xors.
constexpr Table MakeEncryptTable(const ByteTable& box, int row) {
  Table table{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = box[x];
    // For x = 0, s is 0x63 and the row 0 entry is 0xC66363A5; row 1 holds the same word rotated by
    // one byte, 0xA5C66363.
    table[x] = RotateRight(Word(Multiply(s, 2), s, s, Multiply(s, 3)), 8 * row);
  }
  return table;
}

constexpr Table MakeDecryptTable(const ByteTable& inverse, int row) {
  Table table{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = inverse[x];
    // Byte 0x7C maps back to s = 1, so its row 0 entry is 0x0E090D0B, the bare InvMixColumns
    // coefficients.
    table[x] = RotateRight(
        Word(Multiply(s, 0x0E), Multiply(s, 0x09), Multiply(s, 0x0D), Multiply(s, 0x0B)), 8 * row);
  }
  return table;
}

constexpr ByteTable kSBox = MakeSBox();
constexpr ByteTable kInverseSBox = MakeInverseSBox(kSBox);
constexpr Table kTe0 = MakeEncryptTable(kSBox, 0);
constexpr Table kTe1 = MakeEncryptTable(kSBox, 1);
constexpr Table kTe2 = MakeEncryptTable(kSBox, 2);
constexpr Table kTe3 = MakeEncryptTable(kSBox, 3);
constexpr Table kTd0 = MakeDecryptTable(kInverseSBox, 0);
constexpr Table kTd1 = MakeDecryptTable(kInverseSBox, 1);
constexpr Table kTd2 = MakeDecryptTable(kInverseSBox, 2);
constexpr Table kTd3 = MakeDecryptTable(kInverseSBox, 3);

// Stops the build if the generated box misses any of these four entries, before the tables derived
// from it can be used.
static_assert(kSBox[0x00] == 0x63 && kSBox[0x01] == 0x7C && kSBox[0x53] == 0xED &&
                  kSBox[0xFF] == 0x16,
              "S-box generation");

inline uint32_t LoadWord(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void StoreWord(uint32_t w, uint8_t* p) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

inline uint32_t B0(uint32_t w) { return w >> 24; }
inline uint32_t B1(uint32_t w) { return (w >> 16) & 0xFF; }
inline uint32_t B2(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t B3(uint32_t w) { return w & 0xFF; }

inline uint32_t SubWord(uint32_t w) {
  return Word(kSBox[B0(w)], kSBox[B1(w)], kSBox[B2(w)], kSBox[B3(w)]);
}

// The state as four column words, in place.
inline void EncryptWords(uint32_t s[4], const AesKeySchedule& schedule) {
  const uint32_t* rk = schedule.round_keys;
  uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  for (int round = 1; round < schedule.rounds; ++round) {
    rk += 4;
    // ShiftRows lies in the choice of columns: output column c takes row r from column (c + r) mod
    // 4. All four results are formed before s0 to s3 change, because each one reads every column.
    const uint32_t t0 = kTe0[B0(s0)] ^ kTe1[B1(s1)] ^ kTe2[B2(s2)] ^ kTe3[B3(s3)] ^ rk[0];
    const uint32_t t1 = kTe0[B0(s1)] ^ kTe1[B1(s2)] ^ kTe2[B2(s3)] ^ kTe3[B3(s0)] ^ rk[1];
    const uint32_t t2 = kTe0[B0(s2)] ^ kTe1[B1(s3)] ^ kTe2[B2(s0)] ^ kTe3[B3(s1)] ^ rk[2];
    const uint32_t t3 = kTe0[B0(s3)] ^ kTe1[B1(s0)] ^ kTe2[B2(s1)] ^ kTe3[B3(s2)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The last round has no MixColumns, so it takes plain S-box bytes. With 10 rounds, nine table
  // rounds lie between the first key addition and this one.
  s[0] = Word(kSBox[B0(s0)], kSBox[B1(s1)], kSBox[B2(s2)], kSBox[B3(s3)]) ^ rk[0];
  s[1] = Word(kSBox[B0(s1)], kSBox[B1(s2)], kSBox[B2(s3)], kSBox[B3(s0)]) ^ rk[1];
  s[2] = Word(kSBox[B0(s2)], kSBox[B1(s3)], kSBox[B2(s0)], kSBox[B3(s1)]) ^ rk[2];
  s[3] = Word(kSBox[B0(s3)], kSBox[B1(s0)], kSBox[B2(s1)], kSBox[B3(s2)]) ^ rk[3];
}

// Needs a schedule from AesSetDecryptKey, whose round keys are reversed and, for the inner rounds,
// already mixed to suit the tables. Row r comes from column (c - r) mod 4, the opposite direction
// to EncryptWords.
inline void DecryptWords(uint32_t s[4], const AesKeySchedule& schedule) {
  const uint32_t* rk = schedule.round_keys;
  uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  for (int round = 1; round < schedule.rounds; ++round) {
    rk += 4;
    const uint32_t t0 = kTd0[B0(s0)] ^ kTd1[B1(s3)] ^ kTd2[B2(s2)] ^ kTd3[B3(s1)] ^ rk[0];
    const uint32_t t1 = kTd0[B0(s1)] ^ kTd1[B1(s0)] ^ kTd2[B2(s3)] ^ kTd3[B3(s2)] ^ rk[1];
    const uint32_t t2 = kTd0[B0(s2)] ^ kTd1[B1(s1)] ^ kTd2[B2(s0)] ^ kTd3[B3(s3)] ^ rk[2];
    const uint32_t t3 = kTd0[B0(s3)] ^ kTd1[B1(s2)] ^ kTd2[B2(s1)] ^ kTd3[B3(s0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const auto& si = kInverseSBox;
  s[0] = Word(si[B0(s0)], si[B1(s3)], si[B2(s2)], si[B3(s1)]) ^ rk[0];
  s[1] = Word(si[B0(s1)], si[B1(s0)], si[B2(s3)], si[B3(s2)]) ^ rk[1];
  s[2] = Word(si[B0(s2)], si[B1(s1)], si[B2(s0)], si[B3(s3)]) ^ rk[2];
  s[3] = Word(si[B0(s3)], si[B1(s2)], si[B2(s1)], si[B3(s0)]) ^ rk[3];
}

inline void LoadBlock(const uint8_t* p, uint32_t s[4]) {
  for (int i = 0; i < 4; ++i) s[i] = LoadWord(p + 4 * i);
}

inline void StoreBlock(const uint32_t s[4], uint8_t* p) {
  for (int i = 0; i < 4; ++i) StoreWord(s[i], p + 4 * i);
}

}  // namespace

int AesSetEncryptKey(const uint8_t* key, int bits, AesKeySchedule* schedule) {
  if (key == nullptr || schedule == nullptr) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  // A 128-bit key has 4 words, 10 rounds and 44 schedule words; a 256-bit key has 8, 14 and 60.
  // Both checks above return before the schedule is touched.
  const int key_words = bits / 32;
  const int rounds = key_words + 6;
  const int total = 4 * (rounds + 1);
  uint32_t* w = schedule->round_keys;
  std::memset(schedule->round_keys, 0, sizeof schedule->round_keys);
  for (int i = 0; i < key_words; ++i) w[i] = LoadWord(key + 4 * i);
  uint8_t rcon = 0x01;
  for (int i = key_words; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % key_words == 0) {
      // The previous word is rotated left by one byte, substituted and given a round constant in
      // its top byte. The constant doubles in the field, so 0x80 is followed by 0x1B.
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (uint32_t{rcon} << 24);
      rcon = Times2(rcon);
    } else if (key_words > 6 && i % key_words == 4) {
      // Only 256-bit keys reach this extra substitution, at words 12, 20, 28 and so on.
      temp = SubWord(temp);
    }
    w[i] = w[i - key_words] ^ temp;
  }
  schedule->rounds = rounds;
  return 0;
}

int AesSetDecryptKey(const uint8_t* key, int bits, AesKeySchedule* schedule) {
  const int status = AesSetEncryptKey(key, bits, schedule);
  if (status != 0) return status;
  uint32_t* w = schedule->round_keys;
  const int rounds = schedule->rounds;
  // Reverses the order of the round keys but not the four words inside each. With 10 rounds, key 0
  // trades places with key 10, and key 5 stays in the middle.
  for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t t = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = t;
    }
  }
  // InvMixColumns of every inner round key: the decryption tables hold
  // InvMixColumns after InvSubBytes, so undo the substitution first.
  for (int i = 4; i < 4 * rounds; ++i) {
    // The first and last round keys keep their values, as DecryptWords adds them outside its table
    // rounds.
    const uint32_t x = w[i];
    w[i] = kTd0[kSBox[B0(x)]] ^ kTd1[kSBox[B1(x)]] ^ kTd2[kSBox[B2(x)]] ^ kTd3[kSBox[B3(x)]];
  }
  return 0;
}

// The whole block is read before any byte is written, so in and out may be the same buffer.
void AesEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule& schedule) {
  uint32_t s[4];
  LoadBlock(in, s);
  EncryptWords(s, schedule);
  StoreBlock(s, out);
}

void AesDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule& schedule) {
  uint32_t s[4];
  LoadBlock(in, s);
  DecryptWords(s, schedule);
  StoreBlock(s, out);
}

// Works on whole 16-byte blocks and adds no padding. Each block is xored with the previous
// ciphertext, the first with iv, so blocks must be processed in order.
void AesCbcEncrypt(const uint8_t* in, uint8_t* out, uint8_t* iv, uint64_t blocks,
                   const AesKeySchedule& schedule) {
  if (blocks == 0) return;
  uint32_t chain[4];
  LoadBlock(iv, chain);
  for (uint64_t b = 0; b < blocks; ++b, in += kAesBlockBytes, out += kAesBlockBytes) {
    uint32_t s[4];
    LoadBlock(in, s);
    for (int i = 0; i < 4; ++i) s[i] ^= chain[i];
    EncryptWords(s, schedule);
    StoreBlock(s, out);
    std::memcpy(chain, s, sizeof chain);
  }
  // Leaves the last ciphertext block in iv, so a message can be continued by a further call with
  // the same iv buffer. Zero blocks leave iv as it was.
  StoreBlock(chain, iv);
}

// Takes a schedule from AesSetDecryptKey, and the same starting iv as the encryption.
void AesCbcDecrypt(const uint8_t* in, uint8_t* out, uint8_t* iv, uint64_t blocks,
                   const AesKeySchedule& schedule) {
  if (blocks == 0) return;
  uint32_t chain[4];
  LoadBlock(iv, chain);
  for (uint64_t b = 0; b < blocks; ++b, in += kAesBlockBytes, out += kAesBlockBytes) {
    uint32_t cipher[4], s[4];
    LoadBlock(in, cipher);
    std::memcpy(s, cipher, sizeof s);
    DecryptWords(s, schedule);
    for (int i = 0; i < 4; ++i) s[i] ^= chain[i];
    StoreBlock(s, out);
    // The chain needs the ciphertext, which is gone from in once an in-place call has stored the
    // plaintext; hence the separate copy in cipher.
    std::memcpy(chain, cipher, sizeof chain);
  }
  StoreBlock(chain, iv);
}

}  // namespace kivo
