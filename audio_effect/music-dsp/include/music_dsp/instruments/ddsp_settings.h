// Reads the required members of the DDSP settings documents: each reader
// either returns the member as the wanted type or throws
// std::invalid_argument naming the key and the value that was searched.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace DDSPSettings {

// Throws unless the value is an object holding the key.
void requireKey(const nlohmann::json& value, const std::string& key);

// The member converted by the JSON library; a missing key, a value that is
// not an object or a member of another type all give requireKey's message.
int requireInt(const nlohmann::json& value, const std::string& key);
float requireFloat(const nlohmann::json& value, const std::string& key);
double requireDouble(const nlohmann::json& value, const std::string& key);
nlohmann::json requireJson(const nlohmann::json& value, const std::string& key);
std::string requireString(const nlohmann::json& value, const std::string& key);

}  // namespace DDSPSettings
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
