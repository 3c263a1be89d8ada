// Builds model packs and model containers in tests, with the engine's own
// writer: model XML, a network description and weights sealed the way the
// engine reads them. Header-only, so it is compiled into tests (and fuzz
// harnesses) and never into the library.
//
//   const std::string container = kivo_test::BuildModelContainer(xml, net, weights);
//   // ... kivo::ParseModelString(container.data(), container.size(), task, 4)
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/common/block_cipher.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/common/model_pack.h"

namespace kivo_test {

inline void AppendU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void AppendU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline uint64_t ReadU64(const std::string& bytes, uint64_t at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<uint8_t>(bytes.at(at + i))} << (8 * i);
  return value;
}

inline void PatchU64(std::string& bytes, uint64_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct PackFile {
  std::string name;
  std::string bytes;
};

struct SubPack {
  std::string name;
  std::vector<PackFile> files;
};

// A two-level pack of several sub-packs ("model", submodels, "context"):
// the top index, then each sub-pack's index followed by its files, in the
// given order, every offset counted from the start of the pack.
inline std::string BuildModelPack(const std::vector<SubPack>& subpacks) {
  uint64_t top_index = 8;
  for (const SubPack& sub : subpacks) top_index += sub.name.size() + 17;
  std::vector<std::string> bodies;
  std::string top;
  AppendU64(top, top_index);
  uint64_t at = top_index;
  for (const SubPack& sub : subpacks) {
    uint64_t index = 8, data = 0;
    for (const PackFile& file : sub.files) {
      index += file.name.size() + 17;
      data += file.bytes.size();
    }
    std::string body;
    AppendU64(body, index);
    uint64_t offset = at + index;
    for (const PackFile& file : sub.files) {
      body += file.name + ":";
      AppendU64(body, offset);
      AppendU64(body, file.bytes.size());
      offset += file.bytes.size();
    }
    for (const PackFile& file : sub.files) body += file.bytes;
    top += sub.name + ":";
    AppendU64(top, at);
    AppendU64(top, body.size());
    at += body.size();
    bodies.push_back(std::move(body));
  }
  for (const std::string& body : bodies) top += body;
  return top;
}

// The model string of one model: sub-pack "model" with its "xml", "config"
// (network description) and "model" (weights), as the engine's writer
// lays it out.
inline std::string BuildModelString(const std::string& xml, const std::string& config,
                                    const std::string& weights) {
  std::string pack;
  kivo::WriteModelPack({"xml", "config", "model"}, {xml, config, weights}, &pack);
  return pack;
}

// A current-form container of `model_string` under the current key setting:
// "KIVO", a 12-byte header (format identifier, version), the u64 ciphertext
// length, then the model string zero-padded to whole blocks and encrypted
// in chunks of `chunk_bytes` (a multiple of 16), each from a zero vector.
inline std::string SealModelContainer(const std::string& model_string,
                                      uint64_t chunk_bytes = kivo::kModelChunkBytes,
                                      uint32_t format_id = 1, uint32_t major = 1,
                                      uint32_t minor = 0) {
  assert(chunk_bytes > 0 && chunk_bytes % kivo::kAesBlockBytes == 0);
  std::string cipher = model_string;
  cipher.resize((cipher.size() + 15) / 16 * 16, '\0');
  const kivo::ModelContainerKey key = kivo::CurrentModelContainerKey();
  kivo::AesKeySchedule schedule;
  kivo::AesSetEncryptKey(key.data(), 128, &schedule);
  for (uint64_t start = 0; start < cipher.size(); start += chunk_bytes) {
    const uint64_t count = std::min<uint64_t>(chunk_bytes, cipher.size() - start);
    uint8_t iv[16] = {};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&cipher[start]);
    kivo::AesCbcEncrypt(bytes, bytes, iv, count / 16, schedule);
  }
  std::string container = "KIVO";
  AppendU32(container, 12);
  AppendU32(container, format_id);
  AppendU32(container, major);
  AppendU32(container, minor);
  AppendU64(container, cipher.size());
  return container + cipher;
}

// An old-form container: each text sealed with the string cipher behind its
// i32 sealed length (model XML fragment, network description, weights).
inline std::string SealOldModelContainer(const std::vector<std::string>& texts) {
  std::string container;
  for (const std::string& text : texts) {
    const std::string sealed = kivo::EncryptString(text);
    AppendU32(container, static_cast<uint32_t>(sealed.size()));
    container += sealed;
  }
  return container;
}

// The model pack of one model, sealed into a current-form container.
inline std::string BuildModelContainer(const std::string& xml, const std::string& config,
                                       const std::string& weights) {
  return SealModelContainer(BuildModelString(xml, config, weights));
}

// A model pack of one model built and held in memory for as long as a model
// reads it; model() is its "model" sub-pack, for a model's Init.
class HeldModelPack {
 public:
  HeldModelPack(const std::string& xml, const std::string& config, const std::string& weights)
      : bytes_(BuildModelString(xml, config, weights)),
        pack_(std::make_unique<kivo::ModelPack>(bytes_)) {}
  HeldModelPack(const HeldModelPack&) = delete;
  HeldModelPack& operator=(const HeldModelPack&) = delete;

  const kivo::SubmodelPack& model() const { return *pack_->FindSubmodel("model"); }

 private:
  std::string bytes_;
  std::unique_ptr<kivo::ModelPack> pack_;
};

}  // namespace kivo_test
