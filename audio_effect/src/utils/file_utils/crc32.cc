/*
 * Advances a CRC-32 register over a span of bytes, with a portable kernel and, on x86-64, a
 * carry-less multiply kernel. crc32_update picks the kernel once and then calls it through a
 * pointer. Both kernels invert the running value on entry and again on exit, so callers hold
 * finished checksums between calls. The caller's table must be filled by crc32_table first; it
 * serves the last bytes that do not fill a step of eight, while the slicing tables built at
 * compile time serve the rest.
 */
#include "audio_effect/src/utils/file_utils/crc32.h"

#include "common_util/cpu_features.h"

#if defined(KIVO_CRC32_HAS_PCLMUL)
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
// Enables the instructions for the marked functions alone, so the rest of the code still runs on
// CPUs without them. Marked functions may be reached only after a CPU check.
#define KIVO_TARGET_PCLMUL __attribute__((target("pclmul,sse2")))
#else
#define KIVO_TARGET_PCLMUL
#endif

namespace ostrel {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

using SlicingTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k advances a byte followed by k zero bytes. Read-only constants, so
// sharing them between threads is safe.
constexpr SlicingTables MakeSlicingTables() {
  SlicingTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    // The register is reflected, so it shifts right and tests the low bit. For i = 128 seven plain
    // shifts leave 1, and the eighth yields the polynomial itself.
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ kPolynomial : r >> 1;
    t[0][i] = r;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    // Feeds one more zero byte to the entry of the table before, so table k - 1 must be complete
    // first.
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
  return t;
}

constexpr SlicingTables kSlicing = MakeSlicingTables();

// Little-endian word from four bytes, whatever the machine's order.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The register (not inverted) advanced over n bytes.
std::uint32_t Bytewise(const Crc32Table& table, std::uint32_t r, const std::uint8_t* p,
                       std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) r = (r >> 8) ^ table[(r ^ p[i]) & 0xFFu];
  return r;
}

std::uint32_t Sliced(const Crc32Table& table, std::uint32_t r, const std::uint8_t* p,
                     std::size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    // The register covers only the first four bytes. Byte 0 has seven bytes after it in the step
    // and so uses table 7; byte 7 has none and uses table 0.
    const std::uint32_t one = LoadLe32(p) ^ r;
    const std::uint32_t two = LoadLe32(p + 4);
    r = kSlicing[7][one & 0xFFu] ^ kSlicing[6][(one >> 8) & 0xFFu] ^
        kSlicing[5][(one >> 16) & 0xFFu] ^ kSlicing[4][one >> 24] ^ kSlicing[3][two & 0xFFu] ^
        kSlicing[2][(two >> 8) & 0xFFu] ^ kSlicing[1][(two >> 16) & 0xFFu] ^ kSlicing[0][two >> 24];
  }
  return Bytewise(table, r, p, n);
}

#if defined(KIVO_CRC32_HAS_PCLMUL)
// Folding constants of the reflected polynomial: x^(4*128+32), x^(4*128-32)
// for four lanes, x^(128+32), x^(128-32) for one, x^64 for the last fold,
// and the Barrett pair (P', mu).
KIVO_TARGET_PCLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  // Selector 0x00 multiplies the two low halves and 0x11 the two high halves, so each half of x
  // meets its own constant.
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// The register advanced over n bytes, n a multiple of 16 and at least 64.
KIVO_TARGET_PCLMUL std::uint32_t Folded(std::uint32_t r, const std::uint8_t* p, std::size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  // Keeps the low 32 bits of each 64-bit half.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  auto load = [](const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };

  // The running register enters through the first four bytes, as in Sliced.
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(r)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  // The first 64 bytes are already in the lanes. With n = 144 this loop runs once and leaves 16
  // bytes for the single-lane loop.
  for (; n >= 64; n -= 64, p += 64) {
    x1 = Fold(x1, k1k2, load(p));
    x2 = Fold(x2, k1k2, load(p + 16));
    x3 = Fold(x3, k1k2, load(p + 32));
    x4 = Fold(x4, k1k2, load(p + 48));
  }
  // x1 holds the earliest bytes, so the lanes must be merged in this order.
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; n >= 16; n -= 16, p += 16) x1 = Fold(x1, k3k4, load(p));

  // 128 bits to 64, then to 32 by Barrett reduction.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // Selector 0x10 takes mu from the high half of the pair; the next multiply takes P' from the low
  // half.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  x = _mm_xor_si128(x, t);
  // The reduced register sits in the second 32-bit lane.
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}
#endif

using Kernel = std::uint32_t (*)(const Crc32Table&, std::uint32_t, kivocore::span<const std::uint8_t>);

Kernel ChooseKernel() {
#if defined(KIVO_CRC32_HAS_PCLMUL)
  // An x86-64 build does not guarantee this instruction, hence the test at run time.
  if (kivocore::cpuFeatures().pclmul) return crc32_update_PCLMUL;
#endif
  return crc32_update_plain;
}

}  // namespace

void crc32_table(Crc32Table& table) {
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 1u) ? (r >> 1) ^ kPolynomial : r >> 1;
    }
    table[i] = r;
  }
}

std::uint32_t crc32_update(const Crc32Table& table, std::uint32_t crc,
                           kivocore::span<const std::uint8_t> data) {
  // Initialization of a local static is thread-safe, so concurrent first calls still choose once.
  static const Kernel kernel = ChooseKernel();
  return kernel(table, crc, data);
}

std::uint32_t crc32_update_plain(const Crc32Table& table, std::uint32_t crc,
                                 kivocore::span<const std::uint8_t> data) {
  // Starting from 0, ~crc gives the all-ones preset. Empty data is inverted twice and returns crc
  // unchanged.
  return ~Sliced(table, ~crc, data.data(), data.size());
}

#if defined(KIVO_CRC32_HAS_PCLMUL)
std::uint32_t crc32_update_PCLMUL(const Crc32Table& table, std::uint32_t crc,
                                  kivocore::span<const std::uint8_t> data) {
  std::uint32_t r = ~crc;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  if (n >= 64) {
    // Rounds down to a multiple of 16, as Folded requires: of 100 bytes, 96 are folded and 4 go to
    // Sliced.
    const std::size_t whole = n & ~static_cast<std::size_t>(15);
    r = Folded(r, p, whole);
    p += whole;
    n -= whole;
  }
  return ~Sliced(table, r, p, n);
}
#endif

}  // namespace ostrel
