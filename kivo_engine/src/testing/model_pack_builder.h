// Builds model packs and model containers in tests through the engine's own
// writer (model_pack.h, model_container.h), the code the model tool seals
// with: model XML, a network description and weights sealed the way the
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

using PackFile = kivo::PackFile;
using SubPack = kivo::SubPack;

// A two-level pack of several sub-packs ("model", submodels, "context"), as
// the engine's writer lays it out; empty when the writer refuses the names.
inline std::string BuildModelPack(const std::vector<SubPack>& subpacks) {
  std::string pack;
  kivo::WriteModelPack(subpacks, &pack);
  return pack;
}

// The model string of one model: sub-pack "model" with its "xml", "config"
// (network description) and "model" (weights).
inline std::string BuildModelString(const std::string& xml, const std::string& config,
                                    const std::string& weights) {
  std::string pack;
  kivo::WriteModelPack({"xml", "config", "model"}, {xml, config, weights}, &pack);
  return pack;
}

// A current-form container of `model_string` under the current key setting,
// sealed by the engine's writer (chunks of `chunk_bytes`, a multiple of 16).
inline std::string SealModelContainer(const std::string& model_string,
                                      uint64_t chunk_bytes = kivo::kModelChunkBytes,
                                      uint32_t format_id = 1, uint32_t major = 1,
                                      uint32_t minor = 0) {
  assert(chunk_bytes > 0 && chunk_bytes % kivo::kAesBlockBytes == 0);
  return kivo::SealModelContainer(model_string, kivo::CurrentModelContainerKey(),
                                  kivo::ContainerHeader{format_id, major, minor}, chunk_bytes);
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
