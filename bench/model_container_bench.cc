// Opening a 64 MiB model container: our file read and decryption against the
// openssl tool decrypting the same ciphertext (the container's bytes after
// its header and length field, as a file of their own) from file to file.
// Throughput is the container's bytes per second; ratio = our time /
// openssl's. Our cipher is the plain table-driven one, so a ratio above 1 is
// expected where openssl uses the CPU's AES instructions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/testing/model_pack_builder.h"

namespace {

constexpr size_t kWeightBytes = 64u << 20;
// "KIVO", the header length, a 12-byte header and the u64 length field.
constexpr size_t kCipherStart = 28;

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void BM_ModelContainerDecryptVsOpenssl(benchmark::State& state) {
  const kivo_bench::ScratchFolder folder;
  if (!folder.ok()) return state.SkipWithError("no scratch folder");
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
    return state.SkipWithError("the openssl command is not installed");
  }
  std::mt19937 rng(5);
  std::string weights(kWeightBytes, '\0');
  for (char& c : weights) c = static_cast<char>(rng());
  const std::string model = kivo_test::BuildModelString("<model/>", "network", weights);
  const std::string container = kivo_test::SealModelContainer(model);
  const std::string container_path = folder.file("model.kivo");
  const std::string cipher_path = folder.file("cipher.bin");
  const std::string plain_path = folder.file("plain.bin");
  if (!WriteFile(container_path, container) ||
      !WriteFile(cipher_path, container.substr(kCipherStart))) {
    return state.SkipWithError("cannot write the container");
  }
  const kivo::ModelContainerKey key = kivo::CurrentModelContainerKey();
  const std::string command = "openssl enc -d -aes-128-cbc -nopad -K " +
                              Hex(key.data(), key.size()) + " -iv " + std::string(32, '0') +
                              " -in " + cipher_path + " -out " + plain_path;

  bool ours_ok = true, peer_ok = true;
  std::string decoded;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        std::string bytes;
        // getFileString logs its INFO line to stderr once per read.
        ours_ok = ours_ok && kivo::getFileString(container_path, &bytes) == 0;
        decoded = kivo::ParseModelString(bytes.data(), static_cast<int64_t>(bytes.size()), "bench", 4);
        ours_ok = ours_ok && decoded.size() == container.size() - kCipherStart + 8;
      },
      [&] { peer_ok = peer_ok && std::system(command.c_str()) == 0; });
  if (!ours_ok) return state.SkipWithError("our container read failed");
  if (!peer_ok) return state.SkipWithError("openssl failed");
  std::ifstream in(plain_path, std::ios::binary);
  const std::string theirs{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (decoded.compare(0, theirs.size(), theirs) != 0 || decoded.compare(0, model.size(), model) != 0) {
    return state.SkipWithError("the decrypted bytes differ");
  }
  state.SetBytesProcessed(static_cast<int64_t>(container.size()) *
                          static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ModelContainerDecryptVsOpenssl)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
