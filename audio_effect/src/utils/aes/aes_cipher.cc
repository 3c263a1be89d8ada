/*
 * Encrypts and decrypts bytes with AES in the ECB, CBC, CFB and OFB modes for keys of 128, 192 and
 * 256 bits. A call expands the key into round keys, then runs the data through the block
 * functions, filling a partial last block with zeros. CFB goes through kernels that the
 * constructor picks once, either portable code or AES instructions when the processor has them.
 * CFB and OFB write the last chaining block back to the caller's iv, so a later call can continue;
 * CBC leaves the iv alone. The cipher object keeps no key and no data between calls.
 */
#include "audio_effect/src/utils/aes/aes_cipher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/cpu_features.h"

#if defined(KIVO_AES_HAS_AESNI)
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
// Lets single functions use AES instructions while the rest is built for the baseline processor.
// Such a function must run only after a check that the processor has them.
#define KIVO_TARGET_AESNI __attribute__((target("aes,sse2")))
#else
#define KIVO_TARGET_AESNI
#endif

namespace ostrel {
namespace {

// Multiplication by x in GF(2^8) modulo the AES polynomial 0x11B.
constexpr std::uint8_t Xtime(std::uint8_t a) {
  // The high bit falls out of the byte and is folded back in: 0x80 becomes 0x1B, while 0x57 simply
  // doubles to 0xAE.
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add with XOR as the addition: for each set bit of b, a doubled that many times goes
// into the product. 3 times 9 is 0x03 ^ 0x18 = 0x1B.
constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return product;
}

// The byte is widened to int before shifting, so the cast must drop the upper bits: 0x81 rotated
// by 1 is 0x103, cut to 0x03.
constexpr std::uint8_t RotateLeft(std::uint8_t b, int n) {
  return static_cast<std::uint8_t>((b << n) | (b >> (8 - n)));
}

// The S-box: the multiplicative inverse followed by the affine transform.
// Computed rather than typed in, so no entry can be mistyped. Inverses come
// from powers of the generator 3: if x = 3^k then 1/x = 3^(255 - k).
constexpr std::array<std::uint8_t, 256> MakeSbox() {
  std::array<std::uint8_t, 256> power{};
  std::array<std::uint8_t, 256> logarithm{};
  std::uint8_t x = 1;
  // The powers of 3 run through all 255 non-zero bytes before they repeat, so every non-zero byte
  // gets a logarithm.
  for (int k = 0; k < 255; ++k) {
    power[k] = x;
    logarithm[x] = static_cast<std::uint8_t>(k);
    x = static_cast<std::uint8_t>(x ^ Xtime(x));  // x * 3
  }
  std::array<std::uint8_t, 256> box{};
  for (int v = 0; v < 256; ++v) {
    // Zero has no inverse and stands for itself. The remainder is needed for v = 1: its logarithm
    // is 0, and 255 must wrap to power[0], which is 1.
    const std::uint8_t inverse = v == 0 ? 0 : power[(255 - logarithm[v]) % 255];
    box[v] = static_cast<std::uint8_t>(inverse ^ RotateLeft(inverse, 1) ^ RotateLeft(inverse, 2) ^
                                       RotateLeft(inverse, 3) ^ RotateLeft(inverse, 4) ^ 0x63);
  }
  return box;
}

// Works because the box is a permutation: every slot of the inverse is filled exactly once.
constexpr std::array<std::uint8_t, 256> MakeInverseSbox(const std::array<std::uint8_t, 256>& box) {
  std::array<std::uint8_t, 256> inverse{};
  for (int x = 0; x < 256; ++x) inverse[box[x]] = static_cast<std::uint8_t>(x);
  return inverse;
}

constexpr std::array<std::uint8_t, 256> kSbox = MakeSbox();
constexpr std::array<std::uint8_t, 256> kInverseSbox = MakeInverseSbox(kSbox);
// Both tables are built at compile time, so a mistake in their construction that touches these
// entries stops the build.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kInverseSbox[0x63] == 0x00);

using State = std::uint8_t[4][4];

// The state is filled column by column: byte 6 goes to row 2, column 1. StoreState must use the
// same mapping.
void LoadState(const std::uint8_t* block, State s) {
  for (int k = 0; k < 16; ++k) s[k % 4][k / 4] = block[k];
}

void StoreState(const State s, std::uint8_t* block) {
  for (int k = 0; k < 16; ++k) block[k] = s[k % 4][k / 4];
}

// Round keys lie in the same column order as the block, hence index 4 * c + r.
void AddRoundKey(State s, const std::uint8_t* roundKey) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) s[r][c] ^= roundKey[4 * c + r];
  }
}

// The caller picks the direction through the box: kSbox to encrypt, kInverseSbox to decrypt.
void SubBytes(State s, const std::array<std::uint8_t, 256>& box) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) s[r][c] = box[s[r][c]];
  }
}

// Row r rotated left by r (encryption) or by 4 - r (decryption).
void RotateRows(State s, bool inverse) {
  for (int r = 1; r < 4; ++r) {
    // Turning left by 4 - r equals turning right by r, which undoes the encryption step. Row 0
    // does not move.
    const int shift = inverse ? 4 - r : r;
    std::uint8_t row[4];
    for (int c = 0; c < 4; ++c) row[c] = s[r][(c + shift) % 4];
    for (int c = 0; c < 4; ++c) s[r][c] = row[c];
  }
}

void MixColumns(State s) {
  for (int c = 0; c < 4; ++c) {
    // The column is overwritten line by line, so its old bytes are saved first. Below, Xtime(a) ^
    // a is a times 3.
    const std::uint8_t a0 = s[0][c], a1 = s[1][c], a2 = s[2][c], a3 = s[3][c];
    s[0][c] = Xtime(a0) ^ (Xtime(a1) ^ a1) ^ a2 ^ a3;
    s[1][c] = a0 ^ Xtime(a1) ^ (Xtime(a2) ^ a2) ^ a3;
    s[2][c] = a0 ^ a1 ^ Xtime(a2) ^ (Xtime(a3) ^ a3);
    s[3][c] = (Xtime(a0) ^ a0) ^ a1 ^ a2 ^ Xtime(a3);
  }
}

// Multiplies by the inverse of the matrix in MixColumns. For the first row and column that gives
// 14*2 ^ 11*1 ^ 13*1 ^ 9*3 = 0x1C ^ 0x0B ^ 0x0D ^ 0x1B = 1.
void InvMixColumns(State s) {
  for (int c = 0; c < 4; ++c) {
    const std::uint8_t a0 = s[0][c], a1 = s[1][c], a2 = s[2][c], a3 = s[3][c];
    s[0][c] = Multiply(a0, 14) ^ Multiply(a1, 11) ^ Multiply(a2, 13) ^ Multiply(a3, 9);
    s[1][c] = Multiply(a0, 9) ^ Multiply(a1, 14) ^ Multiply(a2, 11) ^ Multiply(a3, 13);
    s[2][c] = Multiply(a0, 13) ^ Multiply(a1, 9) ^ Multiply(a2, 14) ^ Multiply(a3, 11);
    s[3][c] = Multiply(a0, 11) ^ Multiply(a1, 13) ^ Multiply(a2, 9) ^ Multiply(a3, 14);
  }
}

int RoundsFor(int keyBits) {
  switch (keyBits) {
    case 128: return 10;
    case 192: return 12;
    case 256: return 14;
    // Throws a C string, so a handler for std::exception does not catch it. It is called from the
    // constructor's initialisers, so no cipher object with another key length can exist.
    default: throw "Incorrect key length";
  }
}

// One block through the rounds, a byte at a time as FIPS-197 describes them.
void EncryptBlock(const std::uint8_t* in, std::uint8_t* out, const AesRoundKeys& w, int rounds) {
  // The work happens in this local copy, so in and out may be the same block.
  State s;
  LoadState(in, s);
  AddRoundKey(s, &w[0]);
  for (int round = 1; round < rounds; ++round) {
    SubBytes(s, kSbox);
    RotateRows(s, false);
    MixColumns(s);
    AddRoundKey(s, &w[16 * round]);
  }
  // The last round leaves out MixColumns, which is why it stands outside the loop. With 10 rounds
  // its key starts at byte 160.
  SubBytes(s, kSbox);
  RotateRows(s, false);
  AddRoundKey(s, &w[16 * rounds]);
  StoreState(s, out);
}

void XorBlock(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out) {
  for (int i = 0; i < 16; ++i) out[i] = a[i] ^ b[i];
}

using CfbKernel = void (*)(const AesRoundKeys&, int, kivocore::span<std::uint8_t>,
                           kivocore::span<const std::uint8_t>, kivocore::span<std::uint8_t>);

// The kernels share one signature and compute the same result, so the choice affects speed alone.
// The processor check here is what permits calling the AESNI versions.
CfbKernel ChooseCfbKernel(bool encrypt) {
#if defined(KIVO_AES_HAS_AESNI)
  if (kivocore::cpuFeatures().aes) {
    return encrypt ? aes_cfb_encrypt_blocks_AESNI : aes_cfb_decrypt_blocks_AESNI;
  }
#endif
  return encrypt ? aes_cfb_encrypt_blocks : aes_cfb_decrypt_blocks;
}

#if defined(KIVO_AES_HAS_AESNI)
KIVO_TARGET_AESNI inline __m128i LoadBlock(const std::uint8_t* p) {
  // The unaligned load is needed because the byte spans come with no promise of 16-byte alignment.
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KIVO_TARGET_AESNI inline void StoreBlock(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One aesenc instruction does the row shift, byte substitution, column mix and key XOR of a round;
// aesenclast omits the column mix, as EncryptBlock does in its last round.
KIVO_TARGET_AESNI inline __m128i EncryptBlockAesni(__m128i x, const __m128i* k, int rounds) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
  return _mm_aesenclast_si128(x, k[rounds]);
}

// There is one key more than there are rounds, so k needs room for 15 entries with a 256-bit key.
KIVO_TARGET_AESNI void LoadRoundKeys(const AesRoundKeys& w, int rounds, __m128i* k) {
  for (int r = 0; r <= rounds; ++r) k[r] = LoadBlock(&w[16 * r]);
}
#endif

}  // namespace

// Returns the number of rounds, or 0 with w untouched when the key is not 16, 24 or 32 bytes long.
int aes_expand_key(kivocore::span<const std::uint8_t> key, AesRoundKeys& w) {
  const int nk = static_cast<int>(key.size() / 4);
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return 0;
  // 4, 6 or 8 key words give 10, 12 or 14 rounds and so 44, 52 or 60 words of round keys. The
  // longest schedule fills 240 bytes of w.
  const int rounds = nk + 6;
  const int words = 4 * (rounds + 1);
  std::memcpy(w.data(), key.data(), key.size());
  std::uint8_t rcon = 0x01;
  // Each new word builds on the previous word and on the one nk places back, so the words must be
  // made in rising order.
  for (int i = nk; i < words; ++i) {
    std::uint8_t temp[4];
    std::memcpy(temp, &w[4 * (i - 1)], 4);
    if (i % nk == 0) {
      // SubWord(RotWord(temp)) XOR Rcon(i / Nk).
      const std::uint8_t first = temp[0];
      // The old temp[0] was saved because this line overwrites it and the rotation needs it last.
      temp[0] = kSbox[temp[1]] ^ rcon;
      temp[1] = kSbox[temp[2]];
      temp[2] = kSbox[temp[3]];
      temp[3] = kSbox[first];
      // A 128-bit key uses ten of these constants; after 0x80 the doubling wraps to 0x1B and then
      // 0x36.
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Applies to 256-bit keys alone, where nk is 8: an extra substitution halfway through each
      // group of eight words.
      for (std::uint8_t& b : temp) b = kSbox[b];
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = w[4 * (i - nk) + j] ^ temp[j];
  }
  return rounds;
}

// Encrypts the chain block, XORs the result with the plaintext and makes the new ciphertext the
// next chain block. The chain is updated in place, so consecutive calls continue one stream.
void aes_cfb_encrypt_blocks(const AesRoundKeys& w, int rounds, kivocore::span<std::uint8_t> chain,
                            kivocore::span<const std::uint8_t> in, kivocore::span<std::uint8_t> out) {
  // Handles whole blocks; up to 15 bytes at the end are left alone, and runCfb pads them before
  // passing them in.
  for (std::size_t i = 0; i + 16 <= in.size(); i += 16) {
    std::uint8_t keystream[16];
    EncryptBlock(chain.data(), keystream, w, rounds);
    XorBlock(&in[i], keystream, &out[i]);
    std::memcpy(chain.data(), &out[i], 16);
  }
}

void aes_cfb_decrypt_blocks(const AesRoundKeys& w, int rounds, kivocore::span<std::uint8_t> chain,
                            kivocore::span<const std::uint8_t> in, kivocore::span<std::uint8_t> out) {
  for (std::size_t i = 0; i + 16 <= in.size(); i += 16) {
    std::uint8_t keystream[16];
    // CFB decryption also runs the cipher forwards, since both sides need the same keystream.
    EncryptBlock(chain.data(), keystream, w, rounds);
    // The ciphertext is saved before out is written, so decrypting in place keeps the chain right.
    std::memcpy(chain.data(), &in[i], 16);
    XorBlock(chain.data(), keystream, &out[i]);
  }
}

#if defined(KIVO_AES_HAS_AESNI)
KIVO_TARGET_AESNI void aes_cfb_encrypt_blocks_AESNI(const AesRoundKeys& w, int rounds,
                                                    kivocore::span<std::uint8_t> chain,
                                                    kivocore::span<const std::uint8_t> in,
                                                    kivocore::span<std::uint8_t> out) {
  // 15 entries hold the keys for the largest case, 14 rounds.
  __m128i k[15];
  LoadRoundKeys(w, rounds, k);
  __m128i c = LoadBlock(chain.data());
  for (std::size_t i = 0; i + 16 <= in.size(); i += 16) {
    // A block's cipher input is the ciphertext just made, so the blocks cannot be computed side by
    // side here. The chain stays in a register and is stored once after the loop.
    c = _mm_xor_si128(EncryptBlockAesni(c, k, rounds), LoadBlock(&in[i]));
    StoreBlock(&out[i], c);
  }
  StoreBlock(chain.data(), c);
}

// When decrypting, all the ciphertext is known in advance, so eight keystream blocks can be
// computed together. An input of 200 bytes takes one pass of 128 bytes, then four single blocks,
// and leaves 8 bytes to the caller.
KIVO_TARGET_AESNI void aes_cfb_decrypt_blocks_AESNI(const AesRoundKeys& w, int rounds,
                                                    kivocore::span<std::uint8_t> chain,
                                                    kivocore::span<const std::uint8_t> in,
                                                    kivocore::span<std::uint8_t> out) {
  constexpr std::size_t kWide = 8;
  __m128i k[15];
  LoadRoundKeys(w, rounds, k);
  __m128i previous = LoadBlock(chain.data());
  std::size_t i = 0;
  for (; i + 16 * kWide <= in.size(); i += 16 * kWide) {
    // All ciphertext is read before any plaintext is written, so out may be in.
    __m128i c[kWide], x[kWide];
    for (std::size_t j = 0; j < kWide; ++j) c[j] = LoadBlock(&in[i + 16 * j]);
    // Block j uses the ciphertext of block j - 1; the first uses the chain left by the previous
    // pass.
    x[0] = _mm_xor_si128(previous, k[0]);
    for (std::size_t j = 1; j < kWide; ++j) x[j] = _mm_xor_si128(c[j - 1], k[0]);
    for (int r = 1; r < rounds; ++r) {
      // Running one round over all eight blocks lets the processor overlap instructions that do
      // not depend on each other.
      for (std::size_t j = 0; j < kWide; ++j) x[j] = _mm_aesenc_si128(x[j], k[r]);
    }
    for (std::size_t j = 0; j < kWide; ++j) {
      StoreBlock(&out[i + 16 * j], _mm_xor_si128(_mm_aesenclast_si128(x[j], k[rounds]), c[j]));
    }
    previous = c[kWide - 1];
  }
  for (; i + 16 <= in.size(); i += 16) {
    const __m128i c = LoadBlock(&in[i]);
    StoreBlock(&out[i], _mm_xor_si128(EncryptBlockAesni(previous, k, rounds), c));
    previous = c;
  }
  // Stores the last ciphertext block, or the unchanged chain when there was no whole block.
  StoreBlock(chain.data(), previous);
}
#endif

AesCipher::AesCipher(int keyBits) : AesCipher(1, keyBits) {}

// A segment count of 0 is taken as 1, while a negative one is kept and makes runSegments return
// nothing. blockBytes_ is computed from nb_, so nb_ must stay declared before it in the class.
AesCipher::AesCipher(int segmentCount, int keyBits)
    : nb_(4),
      nk_(keyBits / 32),
      nr_(RoundsFor(keyBits)),
      segmentCount_(segmentCount == 0 ? 1 : segmentCount),
      blockBytes_(4 * nb_),
      cfbEncrypt_(ChooseCfbKernel(true)),
      cfbDecrypt_(ChooseCfbKernel(false)) {}

std::size_t AesCipher::paddedLength(std::size_t n) {
  // Rounds up to a multiple of 16: 0 stays 0, 16 stays 16 and 17 becomes 32.
  return (n + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

// The zero fill does not record how long the data was, so a caller who needs the exact length must
// keep it.
std::vector<std::uint8_t> AesCipher::padCopy(kivocore::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> padded(paddedLength(in.size()), 0);
  // An empty span may have a null data pointer, which memcpy must not be given.
  if (!in.empty()) std::memcpy(padded.data(), in.data(), in.size());
  return padded;
}

void AesCipher::xorBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                         std::size_t n) {
  // Goes byte by byte, so out may be the same buffer as a or b; the CBC and OFB code relies on
  // that.
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
}

void AesCipher::expandKey(const std::uint8_t* key, RoundKeys& w) const {
  // Reads keyBytes() bytes from a bare pointer, so the key's size must be checked beforehand, as
  // the callers do with keyFits.
  aes_expand_key(kivocore::span<const std::uint8_t>(key, static_cast<std::size_t>(keyBytes())), w);
}

void AesCipher::encryptBlock(const std::uint8_t* in, std::uint8_t* out,
                             const RoundKeys& w) const {
  EncryptBlock(in, out, w, nr_);
}

// Undoes EncryptBlock step by step, taking the round keys from last to first.
void AesCipher::decryptBlock(const std::uint8_t* in, std::uint8_t* out,
                             const RoundKeys& w) const {
  State s;
  LoadState(in, s);
  AddRoundKey(s, &w[nr_ * blockBytes_]);
  for (int round = nr_ - 1; round >= 1; --round) {
    SubBytes(s, kInverseSbox);
    RotateRows(s, true);
    // The key comes off before the columns are unmixed because encryption added it after mixing
    // them.
    AddRoundKey(s, &w[round * blockBytes_]);
    InvMixColumns(s);
  }
  SubBytes(s, kInverseSbox);
  RotateRows(s, true);
  AddRoundKey(s, &w[0]);
  StoreState(s, out);
}

// The result has the padded length: 17 bytes in give 32 bytes out. A key that does not fit gives
// an empty result.
std::vector<std::uint8_t> AesCipher::encryptEcb(kivocore::span<const std::uint8_t> in,
                                                kivocore::span<const std::uint8_t> key) const {
  if (!keyFits(key)) return {};
  RoundKeys w;
  expandKey(key.data(), w);
  std::vector<std::uint8_t> out = padCopy(in);
  for (std::size_t i = 0; i < out.size(); i += kBlockBytes) {
    encryptBlock(&out[i], &out[i], w);
  }
  return out;
}

std::vector<std::uint8_t> AesCipher::decryptEcb(kivocore::span<const std::uint8_t> in,
                                                kivocore::span<const std::uint8_t> key) const {
  if (!keyFits(key)) return {};
  RoundKeys w;
  expandKey(key.data(), w);
  std::vector<std::uint8_t> out = padCopy(in);
  for (std::size_t i = 0; i < out.size(); i += kBlockBytes) {
    decryptBlock(&out[i], &out[i], w);
  }
  // Cuts back to the length of the ciphertext, not of the original text, so zeros added during
  // encryption remain at the end.
  out.resize(in.size());
  return out;
}

std::vector<std::uint8_t> AesCipher::encryptCbc(kivocore::span<const std::uint8_t> in,
                                                kivocore::span<const std::uint8_t> key,
                                                kivocore::span<const std::uint8_t> iv) const {
  if (!keyFits(key) || iv.size() < static_cast<std::size_t>(kBlockBytes)) return {};
  RoundKeys w;
  expandKey(key.data(), w);
  Block chain;
  std::memcpy(chain.data(), iv.data(), kBlockBytes);
  std::vector<std::uint8_t> out = padCopy(in);
  for (std::size_t i = 0; i < out.size(); i += kBlockBytes) {
    // The chain doubles as scratch space: it takes the XOR with the plaintext, and after
    // encryption it is replaced by the new ciphertext.
    xorBytes(chain.data(), &out[i], chain.data(), kBlockBytes);
    encryptBlock(chain.data(), &out[i], w);
    std::memcpy(chain.data(), &out[i], kBlockBytes);
  }
  return out;
}

std::vector<std::uint8_t> AesCipher::decryptCbc(kivocore::span<const std::uint8_t> in,
                                                kivocore::span<const std::uint8_t> key,
                                                kivocore::span<const std::uint8_t> iv) const {
  if (!keyFits(key) || iv.size() < static_cast<std::size_t>(kBlockBytes)) return {};
  RoundKeys w;
  expandKey(key.data(), w);
  Block chain;
  std::memcpy(chain.data(), iv.data(), kBlockBytes);
  std::vector<std::uint8_t> out = padCopy(in);
  for (std::size_t i = 0; i < out.size(); i += kBlockBytes) {
    Block cipherBlock;
    // Decryption overwrites this block in place, but its ciphertext is still needed to unmask the
    // next one.
    std::memcpy(cipherBlock.data(), &out[i], kBlockBytes);
    decryptBlock(&out[i], &out[i], w);
    xorBytes(&out[i], chain.data(), &out[i], kBlockBytes);
    chain = cipherBlock;
  }
  out.resize(in.size());
  return out;
}

// Serves both directions, because XORing with the same keystream twice gives the data back. The
// output has the padded length; decryptOfb trims it.
std::vector<std::uint8_t> AesCipher::runOfb(kivocore::span<const std::uint8_t> in,
                                            kivocore::span<const std::uint8_t> key,
                                            kivocore::span<std::uint8_t> iv) const {
  if (!keyFits(key) || iv.size() < static_cast<std::size_t>(kBlockBytes)) return {};
  RoundKeys w;
  expandKey(key.data(), w);
  Block chain;
  std::memcpy(chain.data(), iv.data(), kBlockBytes);
  std::vector<std::uint8_t> out = padCopy(in);
  for (std::size_t i = 0; i < out.size(); i += kBlockBytes) {
    // The keystream comes from encrypting the chain over and over; the data does not enter it.
    encryptBlock(chain.data(), chain.data(), w);
    xorBytes(&out[i], chain.data(), &out[i], kBlockBytes);
  }
  std::memcpy(iv.data(), chain.data(), kBlockBytes);
  return out;
}

// Expects that the key, iv and output sizes were checked by encryptCfb or decryptCfb, because
// nothing is checked here.
void AesCipher::runCfb(bool encrypt, kivocore::span<const std::uint8_t> in,
                       kivocore::span<const std::uint8_t> key, kivocore::span<std::uint8_t> iv,
                       kivocore::span<std::uint8_t> out) const {
  const CfbKernel kernel = encrypt ? cfbEncrypt_ : cfbDecrypt_;
  RoundKeys w;
  expandKey(key.data(), w);
  Block chain;
  std::memcpy(chain.data(), iv.data(), kBlockBytes);
  // For 20 bytes, whole is 16 and the tail is 4.
  const std::size_t whole = in.size() / kBlockBytes * kBlockBytes;
  kernel(w, nr_, chain, in.first(whole), out.first(whole));
  if (const std::size_t tail = in.size() - whole) {
    // The tail is run as one zero-filled block through the same kernel, which reads and writes it
    // in place.
    Block last{};
    std::memcpy(last.data(), &in[whole], tail);
    kernel(w, nr_, chain, last, last);
    // The ciphertext keeps the whole padded block; the plaintext only the tail.
    std::memcpy(&out[whole], last.data(), encrypt ? kBlockBytes : tail);
  }
  // After a tail, the chain holds the ciphertext of a padded block, so a stream split over several
  // calls must be split at multiples of 16 bytes.
  std::memcpy(iv.data(), chain.data(), kBlockBytes);
}

bool AesCipher::encryptCfb(kivocore::span<const std::uint8_t> in,
                           kivocore::span<const std::uint8_t> key, kivocore::span<std::uint8_t> iv,
                           kivocore::span<std::uint8_t> out) const {
  // The output must hold the padded length, 32 bytes for an input of 20. On false, neither iv nor
  // out has been touched.
  if (!keyFits(key) || iv.size() < static_cast<std::size_t>(kBlockBytes) ||
      out.size() < paddedLength(in.size())) {
    return false;
  }
  runCfb(true, in, key, iv, out);
  return true;
}

bool AesCipher::decryptCfb(kivocore::span<const std::uint8_t> in,
                           kivocore::span<const std::uint8_t> key, kivocore::span<std::uint8_t> iv,
                           kivocore::span<std::uint8_t> out) const {
  // Decryption writes no padding, so here the input's own length is enough.
  if (!keyFits(key) || iv.size() < static_cast<std::size_t>(kBlockBytes) ||
      out.size() < in.size()) {
    return false;
  }
  runCfb(false, in, key, iv, out);
  return true;
}

std::vector<std::uint8_t> AesCipher::encryptCfb(kivocore::span<const std::uint8_t> in,
                                                kivocore::span<const std::uint8_t> key,
                                                kivocore::span<std::uint8_t> iv) const {
  std::vector<std::uint8_t> out(paddedLength(in.size()));
  // An empty result can mean a refused key or iv, but an empty input gives one as well.
  if (!encryptCfb(in, key, iv, out)) return {};
  return out;
}

std::vector<std::uint8_t> AesCipher::decryptCfb(kivocore::span<const std::uint8_t> in,
                                                kivocore::span<const std::uint8_t> key,
                                                kivocore::span<std::uint8_t> iv) const {
  std::vector<std::uint8_t> out(in.size());
  if (!decryptCfb(in, key, iv, out)) return {};
  return out;
}

std::vector<std::uint8_t> AesCipher::encryptOfb(kivocore::span<const std::uint8_t> in,
                                                kivocore::span<const std::uint8_t> key,
                                                kivocore::span<std::uint8_t> iv) const {
  return runOfb(in, key, iv);
}

std::vector<std::uint8_t> AesCipher::decryptOfb(kivocore::span<const std::uint8_t> in,
                                                kivocore::span<const std::uint8_t> key,
                                                kivocore::span<std::uint8_t> iv) const {
  std::vector<std::uint8_t> out = runOfb(in, key, iv);
  // The check keeps a refused call empty; resizing without it would turn the failure into
  // in.size() zero bytes.
  if (!out.empty()) out.resize(in.size());
  return out;
}

std::vector<std::uint8_t> AesCipher::runSegments(bool encrypt, kivocore::span<const std::uint8_t> in,
                                                 kivocore::span<const std::uint8_t> key,
                                                 kivocore::span<const std::uint8_t> nonce,
                                                 std::uint32_t counter) const {
  // The length is a whole number of blocks, so no padding arises, and input beyond it is ignored.
  // A negative count would wrap to a huge value here, which is why the sign is tested first below.
  const std::size_t length = static_cast<std::size_t>(segmentCount_) * kBlockBytes;
  if (segmentCount_ < 0 || in.size() < length ||
      nonce.size() < static_cast<std::size_t>(kNonceBytes)) {
    return {};
  }
  Block iv;
  // The counter goes in with its lowest byte first: 0x01020304 becomes 04 03 02 01. The nonce
  // follows from byte 4.
  for (int k = 0; k < 4; ++k) iv[k] = static_cast<std::uint8_t>(counter >> (8 * k));
  std::memcpy(&iv[4], nonce.data(), kNonceBytes);
  // The iv is local, so its updated value is dropped and no chain carries over to the next call.
  // The key is checked inside the called function.
  return encrypt ? encryptCfb(in.first(length), key, iv) : decryptCfb(in.first(length), key, iv);
}

std::vector<std::uint8_t> AesCipher::encryptCfbSegments(kivocore::span<const std::uint8_t> in,
                                                        kivocore::span<const std::uint8_t> key,
                                                        kivocore::span<const std::uint8_t> nonce,
                                                        std::uint32_t counter) const {
  return runSegments(true, in, key, nonce, counter);
}

std::vector<std::uint8_t> AesCipher::decryptCfbSegments(kivocore::span<const std::uint8_t> in,
                                                        kivocore::span<const std::uint8_t> key,
                                                        kivocore::span<const std::uint8_t> nonce,
                                                        std::uint32_t counter) const {
  return runSegments(false, in, key, nonce, counter);
}

void AesCipher::printHex(kivocore::span<const std::uint8_t> data) {
  // Through the print-log, so that the host's callback gets it; one line per
  // 32 bytes keeps every line within the print-log's line length.
  constexpr std::size_t kBytesPerLine = 32;
  // Three characters per byte, two digits and a space, plus the terminator: 97 in all.
  char line[3 * kBytesPerLine + 1];
  for (std::size_t start = 0; start < data.size(); start += kBytesPerLine) {
    const std::size_t n = std::min(kBytesPerLine, data.size() - start);
    for (std::size_t i = 0; i < n; ++i) {
      // The size of 4 leaves room for the terminator, which the next byte's digits then overwrite.
      std::snprintf(line + 3 * i, 4, "%02x ", static_cast<unsigned>(data[start + i]));
    }
    line[3 * n] = '\0';
    log_printf(OSTREL_LOG_INFO, "%s", line);
  }
}

}  // namespace ostrel
