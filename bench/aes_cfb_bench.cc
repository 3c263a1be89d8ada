// AES-CFB decryption throughput of AesCipher against OpenSSL's EVP
// aes-*-cfb128 on the same 1 MiB buffer. Reports both rates in MB/s and their
// ratio (ours / OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio_effect/src/utils/aes/aes_cipher.h"

namespace {

constexpr std::size_t kBytes = 1 << 20;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_AesCfbDecrypt(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> in(kBytes);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 131);
  std::vector<std::uint8_t> key(bits / 8, 0x5A);
  std::vector<std::uint8_t> iv(16, 0x33);
  std::vector<std::uint8_t> out(kBytes);
  const ostrel::AesCipher aes(bits);
  const EVP_CIPHER* type = bits == 128 ? EVP_aes_128_cfb128() : EVP_aes_256_cfb128();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();

  double ours = 0, theirs = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> chain = iv;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> plain = aes.decryptCfb(in, key, chain);
    benchmark::DoNotOptimize(plain.data());
    const double oursOnce = Seconds(start);

    start = std::chrono::steady_clock::now();
    int n = 0;
    EVP_DecryptInit_ex(ctx, type, nullptr, key.data(), iv.data());
    EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
    theirs += Seconds(start);
    ours += oursOnce;
    state.SetIterationTime(oursOnce);
  }
  EVP_CIPHER_CTX_free(ctx);
  const double megabytes = static_cast<double>(kBytes) * state.iterations() / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(kBytes) * state.iterations());
  state.counters["ours_MBps"] = megabytes / ours;
  state.counters["openssl_MBps"] = megabytes / theirs;
  state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_AesCfbDecrypt)->Arg(128)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
