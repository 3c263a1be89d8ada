// AES-CFB decryption of 1 MiB with AesCipher, into a buffer of the caller's,
// against OpenSSL's EVP aes-*-cfb128 on the same bytes (both expand the key
// each time); ratio = our time / OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "audio_effect/src/utils/aes/aes_cipher.h"
#include "bench/peer_ratio.h"

namespace {

constexpr std::size_t kBytes = 1 << 20;

void BM_AesCfbDecryptVsOpenssl(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> in(kBytes);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 131);
  const std::vector<std::uint8_t> key(bits / 8, 0x5A);
  const std::vector<std::uint8_t> iv(16, 0x33);
  std::vector<std::uint8_t> ours(kBytes), theirs(kBytes), chain = iv;
  const ostrel::AesCipher aes(bits);
  const EVP_CIPHER* type = bits == 128 ? EVP_aes_128_cfb128() : EVP_aes_256_cfb128();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        chain = iv;
        benchmark::DoNotOptimize(aes.decryptCfb(in, key, chain, ours));
      },
      [&] {
        int n = 0;
        EVP_DecryptInit_ex(ctx, type, nullptr, key.data(), iv.data());
        EVP_DecryptUpdate(ctx, theirs.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(theirs.data());
      });
  EVP_CIPHER_CTX_free(ctx);
  if (ours != theirs) state.SkipWithError("plaintexts differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(kBytes) * state.iterations());
}
BENCHMARK(BM_AesCfbDecryptVsOpenssl)
    ->Arg(128)
    ->Arg(256)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
