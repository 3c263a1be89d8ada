/*
 * Parses and writes JSON, and converts text to numbers and booleans. Both parse functions run a
 * nesting check over the raw text before the library's parser sees it, which bounds the depth of
 * the values they return. The text helpers come in a throwing form and an optional form, and
 * convertTextValues applies the optional one to the strings of a whole JSON tree.
 */
#include "music_dsp/core/json_utilities.h"

#include <algorithm>
#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace {

// Refuses texts nested deeper than the limit before the parser builds them.
// Strings are skipped exactly for valid JSON; for invalid JSON a miscount
// does not matter, since the parser refuses the text anyway.
void requireBoundedNesting(const char* begin, const char* end) {
  int depth = 0;
  bool inString = false;
  for (const char* p = begin; p != end; ++p) {
    const char c = *p;
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string. A backslash as the
        // last character must stop here, or the loop's own increment would pass the end.
        if (++p == end) break;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Depth counts the brackets open at once, not their total: [[],[]] reaches 2. A text exactly
      // at the limit passes.
      if (++depth > kMaxJsonNestingDepth) {
        // Thrown as the parser's own exception type, so callers handle deep nesting like any other
        // malformed text. The position counts from 1.
        throw nlohmann::json::parse_error::create(
            101, static_cast<std::size_t>(p - begin) + 1,
            "JSON text nested deeper than " + std::to_string(kMaxJsonNestingDepth) + " levels",
            nullptr);
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

bool isExcluded(const std::string& key, const std::vector<std::string>& excludedKeys) {
  return std::find(excludedKeys.begin(), excludedKeys.end(), key) != excludedKeys.end();
}

void requireNumberText(const std::string& text) {
  if (!isNumberText(text)) throw std::invalid_argument("Not a number!");
}

}  // namespace

std::string dumpJson(const nlohmann::json& value) {
  if (value.is_null()) return "{}";
  return value.dump();
}

nlohmann::json parseJson(const std::vector<std::uint8_t>& bytes) {
  // No bytes mean an empty object here, whereas parseJsonText passes an empty text on to the
  // parser, which throws.
  if (bytes.empty()) return nlohmann::json::object();
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  requireBoundedNesting(begin, begin + bytes.size());
  return nlohmann::json::parse(begin, begin + bytes.size());
}

nlohmann::json parseJsonText(const std::string& text) {
  requireBoundedNesting(text.data(), text.data() + text.size());
  return nlohmann::json::parse(text);
}

bool isNumberText(const std::string& text) {
  // Tests only which characters occur, so exponents, plus signs and spaces are refused: "1e5" and
  // "+3" are not number text.
  return !text.empty() && text.find_first_not_of("-.0123456789") == std::string::npos;
}

std::int64_t textToInteger(std::string text) {
  requireNumberText(text);
  const long long integer = std::stoll(text, nullptr, 10);
  // stoll stops at the decimal point, and the comparison detects a lost fraction: "3.0" gives 3,
  // while "3.5" compares 3 with 3.5 and throws.
  if (static_cast<float>(integer) != std::stof(text)) throw std::invalid_argument("Not an int!");
  return integer;
}

float textToFloat(std::string text) {
  requireNumberText(text);
  const float value = std::stof(text);
  // Accepts only values that a float holds as exactly as a double: "0.5" passes, "0.1" throws.
  if (static_cast<double>(value) != std::stod(text)) {
    throw std::invalid_argument("Need double precision!");
  }
  return value;
}

double textToDouble(std::string text) {
  requireNumberText(text);
  return std::stod(text);
}

std::optional<std::int64_t> tryTextToInteger(std::string text) {
  if (!isNumberText(text)) return std::nullopt;
  const long long integer = std::stoll(text, nullptr, 10);
  if (static_cast<float>(integer) != std::stof(text)) return std::nullopt;
  return integer;
}

std::optional<double> tryTextToDouble(std::string text) {
  if (!isNumberText(text)) return std::nullopt;
  return std::stod(text);
}

std::string toLowerCase(std::string text) {
  for (char& c : text) {
    // Changes ASCII letters only, whatever the locale, and leaves the bytes of other UTF-8
    // characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

nlohmann::json convertTextValues(const nlohmann::json& value,
                                 const std::vector<std::string>& excludedKeys) {
  if (value.is_array()) {
    nlohmann::json converted = nlohmann::json::array();
    for (const auto& element : value) converted.push_back(convertTextValues(element, excludedKeys));
    return converted;
  }
  if (value.is_object()) {
    nlohmann::json converted = nlohmann::json::object();
    for (const auto& member : value.items()) {
      // An excluded member is copied with everything beneath it. The same list is passed down, so
      // a key is excluded at any depth.
      converted[member.key()] = isExcluded(member.key(), excludedKeys)
                                    ? member.value()
                                    : convertTextValues(member.value(), excludedKeys);
    }
    return converted;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Integers are tried first because their text would also pass as a double: "3" and "3.0"
    // become the integer 3, "2.5" a double.
    if (auto integer = tryTextToInteger(text)) return *integer;
    if (auto number = tryTextToDouble(text)) return *number;
    const std::string lower = toLowerCase(text);
    if (lower == "true") return true;
    if (lower == "false") return false;
  }
  return value;
}

void convertTextValuesInPlace(nlohmann::json& value, const std::vector<std::string>& excludedKeys) {
  // The converted tree is complete before it replaces value, so the recursion never reads a
  // half-changed tree.
  value = convertTextValues(value, excludedKeys);
}

}  // namespace MusicDSP
}  // namespace Quillmar
