// The JSON text functions through which the music-DSP layer writes and reads
// state texts and descriptions, and the conversion of numbers and booleans
// written as JSON strings back into typed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Quillmar {
namespace MusicDSP {

// Deeper nesting than this is refused when parsing: serialising and
// converting values recurse once per level, and no description nests
// anywhere near it.
constexpr int kMaxJsonNestingDepth = 512;

// Compact text, keys sorted, non-ASCII as UTF-8; a null value gives "{}".
std::string dumpJson(const nlohmann::json& value);
// Empty bytes give an empty object; otherwise strict JSON. Throws
// nlohmann::json::parse_error for a syntax error or nesting deeper than
// kMaxJsonNestingDepth.
nlohmann::json parseJson(const std::vector<std::uint8_t>& bytes);
// Strict JSON from text, with the same nesting limit.
nlohmann::json parseJsonText(const std::string& text);

// Non-empty and made only of "-.0123456789".
bool isNumberText(const std::string& text);
// The standard readings (std::stoll, std::stof, std::stod); each throws
// std::invalid_argument "Not a number!" unless isNumberText holds.
// textToInteger also refuses ("Not an int!") a text whose float reading
// differs, textToFloat ("Need double precision!") one whose double reading
// differs.
std::int64_t textToInteger(std::string text);
float textToFloat(std::string text);
double textToDouble(std::string text);
std::optional<std::int64_t> tryTextToInteger(std::string text);
std::optional<double> tryTextToDouble(std::string text);
std::string toLowerCase(std::string text);

// A copy in which every string holding an integer, a number, "true" or
// "false" (any case) becomes that typed value, at every depth, leaving the
// members named in excludedKeys as they are. Lets the number readings'
// exceptions through.
nlohmann::json convertTextValues(const nlohmann::json& value,
                                 const std::vector<std::string>& excludedKeys);
// The same in place; the value is unchanged when a reading throws.
void convertTextValuesInPlace(nlohmann::json& value, const std::vector<std::string>& excludedKeys);

}  // namespace MusicDSP
}  // namespace Quillmar
