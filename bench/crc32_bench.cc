// CRC-32 throughput of crc32_update against zlib's crc32 (OpenSSL has no
// CRC-32) on the same 4 MiB buffer. Reports both rates in MB/s and their
// ratio (ours / zlib).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio_effect/src/utils/file_utils/crc32.h"

namespace {

constexpr std::size_t kBytes = 4 << 20;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_Crc32(benchmark::State& state) {
  std::vector<std::uint8_t> data(kBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131);
  ostrel::Crc32Table table;
  ostrel::crc32_table(table);

  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::uint32_t a = ostrel::crc32_update(table, 0, data);
    benchmark::DoNotOptimize(a);
    const double oursOnce = Seconds(start);

    start = std::chrono::steady_clock::now();
    const uLong b = crc32(0L, data.data(), static_cast<uInt>(data.size()));
    benchmark::DoNotOptimize(b);
    theirs += Seconds(start);
    if (a != b) state.SkipWithError("checksums differ");
    ours += oursOnce;
    state.SetIterationTime(oursOnce);
  }
  const double megabytes = static_cast<double>(kBytes) * state.iterations() / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(kBytes) * state.iterations());
  state.counters["ours_MBps"] = megabytes / ours;
  state.counters["zlib_MBps"] = megabytes / theirs;
  state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_Crc32)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
