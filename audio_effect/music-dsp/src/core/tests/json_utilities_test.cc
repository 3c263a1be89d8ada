/*
 * Covers the JSON layer: dumping and parsing with a nesting limit, strict number recognition, and
 * conversion of text values to numbers and booleans. The text helpers come in a throwing and a
 * `try` form, and the conversion walks whole documents, skipping values under excluded keys.
 */
#include "music_dsp/core/json_utilities.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(JsonUtilities, DumpAndParse) {
  EXPECT_EQ(dumpJson(json()), "{}");
  EXPECT_EQ(dumpJson(json::object()), "{}");
  EXPECT_EQ(dumpJson(json::array()), "[]");
  // The float is widened to double before printing, which exposes its rounding, and UTF-8 passes
  // through unescaped.
  EXPECT_EQ(dumpJson(json{{"b", 0.1f}, {"a", "\xc3\xa9"}}),
            "{\"a\":\"\xc3\xa9\",\"b\":0.10000000149011612}");
  // No bytes at all mean an empty object, but a lone space is a parse error.
  EXPECT_EQ(parseJson({}), json::object());
  EXPECT_THROW(parseJson(bytesOf(" ")), json::parse_error);
  EXPECT_THROW(parseJson(bytesOf("{\"a\": 1 /* no comments */}")), json::parse_error);
  EXPECT_EQ(parseJson(bytesOf("[1, {\"x\": true}]")), json::parse("[1,{\"x\":true}]"));
}

TEST(JsonUtilities, DeepNestingIsRefusedBeforeParsing) {
  // One level over the limit is refused; exactly the limit, below, still parses.
  const int depth = kMaxJsonNestingDepth + 1;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_THROW(parseJsonText(deep), json::parse_error);
  const std::string limit =
      std::string(kMaxJsonNestingDepth, '[') + std::string(kMaxJsonNestingDepth, ']');
  EXPECT_NO_THROW(parseJsonText(limit));
  // Brackets inside strings do not count.
  EXPECT_NO_THROW(parseJsonText("[\"" + std::string(2000, '[') + "\\\"\"]"));
}

TEST(JsonUtilities, NumberTexts) {
  EXPECT_TRUE(isNumberText("-1.5"));
  for (const char* text : {"", " 1", "+1", "1e3", "0x1"}) EXPECT_FALSE(isNumberText(text)) << text;

  EXPECT_EQ(textToInteger("12"), 12);
  EXPECT_EQ(textToInteger("2.0"), 2);
  const struct {
    const char* text;
    const char* message;
  } refused[] = {{"2.5", "Not an int!"}, {"abc", "Not a number!"}};
  for (const auto& c : refused) {
    try {
      textToInteger(c.text);
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(textToFloat("0.5"), 0.5f);
  // 0.1 has no exact float, so it is refused, while 0.5 has one.
  EXPECT_THROW(textToFloat("0.1"), std::invalid_argument);
  EXPECT_EQ(textToDouble("0.1"), 0.1);
  EXPECT_EQ(tryTextToInteger("3.5"), std::nullopt);
  EXPECT_EQ(tryTextToInteger("x"), std::nullopt);
  // Parsing stops at the second point and keeps what came before it.
  EXPECT_EQ(tryTextToDouble("1.5.5"), 1.5);
  // The `try` form still throws for a lone minus and for a number too large for the type.
  EXPECT_THROW(tryTextToInteger("-"), std::invalid_argument);
  EXPECT_THROW(tryTextToInteger("99999999999999999999"), std::out_of_range);
  EXPECT_EQ(toLowerCase("TrUe-\xc3\x89"), "true-\xc3\x89");
}

TEST(JsonUtilities, ConvertTextValues) {
  const json input = json::parse(
      R"({"a":"3","b":"0.25","c":"TRUE","d":"False","e":"3.0","f":"1e3","g":["7"],"h":"name","i":2})");
  // "1e3" stays text because exponents do not count as numbers, and "3.0" becomes the integer 3.
  const json converted = convertTextValues(input, {});
  EXPECT_EQ(converted,
            json::parse(
                R"({"a":3,"b":0.25,"c":true,"d":false,"e":3,"f":"1e3","g":[7],"h":"name","i":2})"));
  // json compares 3 and 3.0 as equal, so the type needs a check of its own.
  EXPECT_TRUE(converted["e"].is_number_integer());

  json withMinus = input;
  withMinus["z"] = "-";
  EXPECT_THROW(convertTextValues(withMinus, {}), std::invalid_argument);
  json inPlace = withMinus;
  EXPECT_THROW(convertTextValuesInPlace(inPlace, {}), std::invalid_argument);
  // A failure on one value leaves the whole document as it was, including values that could have
  // been converted.
  EXPECT_EQ(inPlace, withMinus);

  const json versioned = json::parse(R"({"version":"12.2.2","x":{"version":"1","y":"2"}})");
  // The excluded key is honoured at both depths, while its neighbour "y" is converted.
  EXPECT_EQ(convertTextValues(versioned, {"version"}),
            json::parse(R"({"version":"12.2.2","x":{"version":"1","y":2}})"));
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
