// Feeds bytes to the engine's model container reader and reads every file
// of the model string it yields.
//
// The first input byte picks how the rest is used. Bits 0-1: 0 the rest is
// the container as stored; 1 the rest is a model string in clear, which the
// harness seals into the current form; 2 the rest is up to three texts in
// clear (the next two bytes give the lengths of the first two), which the
// harness seals into the old form. Sealing lets the fuzzer steer past the
// cipher instead of guessing ciphertext. Bits 2-3 pick the decoder type (4,
// -1, or an unsupported one); bit 4 lowers the decryption chunk to 32 bytes;
// bit 5 also writes the container to a file and reads it back through the
// file reader, which checks the head before reading the rest and deciphers
// in place: it must give the same model string as the buffer reader.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/testing/model_pack_builder.h"

namespace {

void ReadEverything(const std::string& model_string) {
  const kivo::ModelPack pack(model_string);
  if (!pack.valid()) return;
  for (const auto& sub : pack.submodels()) {
    for (const auto& file : sub.second.files()) {
      const kivo::FileView view = pack.GetFileView(sub.first, file.first);
      if (view.length != file.second.length) __builtin_trap();  // listed files read back
      if (pack.GetFile(sub.first, file.first).size() != view.length) __builtin_trap();
    }
    sub.second.GetConfigAndModel();
    const std::string alone = pack.GetSubmodel(sub.first);
    if (!alone.empty()) {
      const kivo::SubmodelPack standalone(alone, 0);
      // Each listed file is in the standalone copy too, with its own bytes.
      for (const auto& file : standalone.files()) {
        if (standalone.GetFile(file.first) != sub.second.GetFile(file.first)) __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const int decoder_types[4] = {4, -1, 7, 4};
  const int decoder_type = decoder_types[(mode >> 2) & 3];
  const std::uint64_t chunk = (mode & 0x10) ? 32 : kivo::kModelChunkBytes;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string container;
  switch (mode & 3) {
    case 1:
      container = kivo_test::SealModelContainer(rest, chunk);
      break;
    case 2: {
      if (rest.size() < 2) return 0;
      const size_t first = std::min<size_t>(static_cast<std::uint8_t>(rest[0]), rest.size() - 2);
      const size_t second =
          std::min<size_t>(static_cast<std::uint8_t>(rest[1]), rest.size() - 2 - first);
      container = kivo_test::SealOldModelContainer(
          {rest.substr(2, first), rest.substr(2 + first, second), rest.substr(2 + first + second)});
      break;
    }
    default:
      container.swap(rest);
  }
  const std::string model_string = kivo::ParseModelString(
      container.data(), static_cast<std::int64_t>(container.size()), "fuzz", decoder_type, chunk);
  ReadEverything(model_string);
  if (mode & 0x20) {
    static const std::string path = "/tmp/kivo_model_container_fuzz_" + std::to_string(getpid());
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      const bool written = std::fwrite(container.data(), 1, container.size(), file) ==
                           container.size();
      std::fclose(file);
      std::string from_file = "unread";
      if (written &&
          (kivo::ReadModelFile(path, "fuzz", decoder_type, &from_file, chunk) != 0 ||
           from_file != model_string)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
