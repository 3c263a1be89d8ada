// The inference runtime's memory and weight-decoding primitives: the half to
// float conversion against the processor's F16C instruction, decoding a
// sparse half-precision record, and the guarded aligned allocator against
// posix_memalign. Peer comparisons go through kivo_bench::RunAgainstPeer and
// report ratio = our time / peer time.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/op/half.h"

namespace {

// Two benchmarks set up their buffers, then hand a pair of closures, ours and the peer's, to
// RunAgainstPeer; the sparse decode has no peer and uses the ordinary timing loop. Random inputs
// come from fixed seeds, so repeated runs see the same data. This count, 1,048,576, sizes both the
// conversion and the dense length of the decoded record.
constexpr int kValues = 1 << 20;

// The target attribute permits AVX and F16C instructions in this function alone, so a caller must
// first check that the processor has them.
__attribute__((target("avx,f16c"))) void ProcessorHalfToFloat(const std::uint16_t* src,
                                                               float* dst, int n) {
  int i = 0;
  // Eight at a time, then singles: n = 20 converts blocks at 0 and 8 and leaves 16 to 19 to the
  // tail. The loads and stores are unaligned because a vector's storage need not sit on a 32-byte
  // boundary.
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
  }
  for (; i < n; ++i) dst[i] = _cvtsh_ss(src[i]);
}

void BM_HalfToFloatArray(benchmark::State& state) {
  if (!__builtin_cpu_supports("f16c") || !__builtin_cpu_supports("avx")) {
    state.SkipWithError("no F16C");
    return;
  }
  std::vector<std::uint16_t> src(kValues);
  std::mt19937 rng(1);
  // The mask clears the sign and the lowest exponent bit. The exponent therefore never reaches 31,
  // so no infinity or NaN arises; the largest value is 0x7BFF, 65504.
  for (auto& h : src) h = static_cast<std::uint16_t>(rng() & 0x7BFF);
  std::vector<float> ours_out(kValues), peer_out(kValues);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        ferrolin::HalfToFloatArray(src, ours_out);
        benchmark::DoNotOptimize(ours_out.data());
      },
      [&] {
        ProcessorHalfToFloat(src.data(), peer_out.data(), kValues);
        benchmark::DoNotOptimize(peer_out.data());
      });
  // The outputs are compared bit for bit, outside the timed closures, and an error already
  // reported is kept.
  if (!state.error_occurred() &&
      std::memcmp(ours_out.data(), peer_out.data(), kValues * sizeof(float)) != 0) {
    state.SkipWithError("conversions differ");
  }
}
BENCHMARK(BM_HalfToFloatArray)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DecodeSparseF16Record(benchmark::State& state) {
  // One value in four stored, index fields of 4 bits.
  constexpr int kWidth = 4;
  std::mt19937 rng(2);
  std::vector<std::uint16_t> values;
  std::vector<std::uint32_t> stream;
  std::int64_t bit = 0;
  // Starting at -1 makes a gap the number of skipped positions: gaps 2 and 0 store positions 2 and
  // 3. Gaps run from 0 to 6, averaging 3, hence one value in four.
  for (std::int64_t p = -1;;) {
    const std::uint32_t gap = rng() % 7;
    if (p + gap + 1 >= kValues) break;
    p += gap + 1;
    values.push_back(static_cast<std::uint16_t>(0x3C00 + (rng() & 0xFF)));
    // Keeps one word beyond the current one, so a field that spills over has somewhere to go.
    if (bit / 32 + 2 > static_cast<std::int64_t>(stream.size())) stream.resize(bit / 32 + 2, 0);
    stream[bit / 32] |= gap << (bit % 32);
    // Four-bit fields start at offsets 0 to 28 and end within their word; only a width that does
    // not divide 32 can cross.
    if (bit % 32 + kWidth > 32) stream[bit / 32 + 1] |= gap >> (32 - bit % 32);
    bit += kWidth;
  }
  const std::int32_t n = static_cast<std::int32_t>(values.size());
  // Drops the spare word: 8 fields fill 32 bits and keep one word, 9 need two.
  stream.resize((static_cast<std::int64_t>(n) * kWidth + 31) / 32);
  std::vector<std::uint8_t> record;
  // Record layout: the width in byte 0, the count in bytes 1 to 4, the half values from byte 5,
  // then the packed gap words.
  record.push_back(kWidth);
  record.resize(5);
  std::memcpy(record.data() + 1, &n, 4);
  const auto* v = reinterpret_cast<const std::uint8_t*>(values.data());
  record.insert(record.end(), v, v + 2 * values.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(stream.data());
  record.insert(record.end(), s, s + 4 * stream.size());

  ferrolin::MemStore store;
  store.SetNetMode(ferrolin::kNetModeF16);
  ferrolin::Blob blob;
  for (auto _ : state) {
    const void* out = store.LoadWeightBlob(
        &blob, ferrolin::WeightView(record.data(), record.size()), kValues, 4);
    if (out == nullptr) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
  }
  // Counts dense positions, zeros included, rather than the stored values.
  state.SetItemsProcessed(static_cast<std::int64_t>(kValues) * state.iterations());
}
BENCHMARK(BM_DecodeSparseF16Record)->Unit(benchmark::kMillisecond);

void BM_AlignedAlloc(benchmark::State& state) {
  constexpr int kBlocks = 1000;
  // Both sides share this array; each frees its blocks before returning. All 1,000 blocks, from 64
  // to 16,048 bytes, are held at once, so one freed block cannot serve the whole round.
  std::vector<void*> blocks(kBlocks);
  // Each side answers whether every block was given.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        bool ok = true;
        for (int i = 0; i < kBlocks; ++i) {
          blocks[i] = ferrolin::AlignedAlloc(64 + 16 * i);
          ok = ok && blocks[i] != nullptr;
        }
        for (int i = 0; i < kBlocks; ++i) ferrolin::AlignedFree(blocks[i]);
        return ok;
      },
      [&] {
        bool ok = true;
        for (int i = 0; i < kBlocks; ++i) {
          if (posix_memalign(&blocks[i], 32, 64 + 16 * i) != 0) {
            // A failed call may leave the slot holding the previous round's freed pointer; null
            // makes the later free harmless.
            blocks[i] = nullptr;
            ok = false;
          }
        }
        for (int i = 0; i < kBlocks; ++i) std::free(blocks[i]);
        return ok;
      });
}
BENCHMARK(BM_AlignedAlloc)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
