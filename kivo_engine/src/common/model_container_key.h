// The key setting of model containers and of the engine's string cipher: a
// key text of at least 16 bytes (20 characters in the containers in use)
// whose first 16 bytes are the AES-128 key. One setting serves the whole
// process; its default is the built-in text that opens the containers in
// use, and a host that seals its own containers sets its own text
// (KIVOEngineSetModelKey) before it loads them. Nothing here logs a key.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kivo {

constexpr size_t kModelContainerKeyBytes = 16;

using ModelContainerKey = std::array<uint8_t, kModelContainerKeyBytes>;

// The built-in key text.
const char* DefaultModelContainerKeyText();

// Replaces the key text; false (and the setting unchanged) when it holds
// fewer than 16 bytes. Safe to call while other threads read containers:
// each call of theirs takes the key once, when it starts.
bool SetModelContainerKeyText(const std::string& text);
// Back to the built-in text.
void ResetModelContainerKeyText();

// The 16 key bytes of the current setting.
ModelContainerKey CurrentModelContainerKey();

}  // namespace kivo
