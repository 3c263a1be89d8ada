// CRC-32 of crc32_update against zlib's crc32 (OpenSSL has no CRC-32) on the
// same 4 MiB buffer; ratio = our time / zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "audio_effect/src/utils/file_utils/crc32.h"
#include "bench/peer_ratio.h"

namespace {

constexpr std::size_t kBytes = 4 << 20;

void BM_Crc32VsZlib(benchmark::State& state) {
  std::vector<std::uint8_t> data(kBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131);
  ostrel::Crc32Table table;
  ostrel::crc32_table(table);
  std::uint32_t ours = 0;
  uLong theirs = 0;
  kivo_bench::RunAgainstPeer(
      state, [&] { benchmark::DoNotOptimize(ours = ostrel::crc32_update(table, 0, data)); },
      [&] {
        benchmark::DoNotOptimize(theirs = crc32(0L, data.data(), static_cast<uInt>(data.size())));
      });
  if (ours != theirs) state.SkipWithError("checksums differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(kBytes) * state.iterations());
}
BENCHMARK(BM_Crc32VsZlib)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
