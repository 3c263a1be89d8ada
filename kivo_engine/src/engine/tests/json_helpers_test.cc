/*
 * Runs the JSON helpers over small texts and compares their answers with tables of expected
 * values. A text is parsed into a JsonTree, which owns the cJSON nodes, and the helpers then read,
 * print or compare that tree. Raw nodes taken from a tree are borrowed, so the tree has to stay
 * alive while they are used. The scalar getters return the caller's default for a missing member
 * or one of another kind, so the tests pick defaults that differ from the stored values.
 */
#include "kivo_engine/src/engine/json_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kivo::JsonParse;
using kivo::JsonTree;

// For texts that must parse. A failure is recorded with the text, but the empty tree is still
// returned and the test goes on.
JsonTree Parse(const char* text) {
  JsonTree tree = JsonParse(text);
  EXPECT_TRUE(tree) << text;
  return tree;
}

TEST(JsonParseTest, FirstValueOnlyAndWhereParsingStopped) {
  // Parsing ends after the first complete value, so words behind it are no error.
  const JsonTree tail = JsonParse(R"({"a": 1} trailing words)");
  ASSERT_TRUE(tail);
  EXPECT_EQ(kivo::JsonGetInt(tail, "a", 0), 1);

  struct Case {
    const char* text;
    const char* rest;  // where the parser stopped
  };
  // `rest` is the text left where parsing gave up. In {"a": } tail a value is wanted at the brace,
  // so "} tail" remains; "[1, 2" runs out of text, so "" remains.
  for (const Case& c : {Case{"", ""}, Case{"not json", "not json"},
                        Case{R"({"a": } tail)", "} tail"}, Case{"[1, 2", ""}}) {
    // Starts as a non-null junk pointer, so the check below holds only if the failing parse
    // overwrites it.
    const char* error_at = reinterpret_cast<const char*>(1);
    EXPECT_FALSE(JsonParse(c.text, &error_at)) << c.text;
    ASSERT_NE(error_at, nullptr) << c.text;
    EXPECT_STREQ(error_at, c.rest) << c.text;
  }
  // For a null text there is no position to report, so the pointer must be reset to null and not
  // keep "x".
  const char* error_at = "x";
  EXPECT_FALSE(JsonParse(nullptr, &error_at));
  EXPECT_EQ(error_at, nullptr);
}

// JsonHas ignores the case of member names; every getter with a key wants it
// exactly.
TEST(JsonHelpersTest, KeyCaseRule) {
  struct Case {
    const char* json;
    const char* key;
    bool has;
    float value;  // JsonGetFloat with default -1
  };
  // JsonHas wants some member that matches without case and is not null, wherever it stands among
  // the matches. With "target_secs" null and "TARGET_secs" 3 it therefore answers true, while the
  // getter reads the exact name, meets null and gives -1. A root that is an array or a number has
  // no members.
  const Case cases[] = {
      {R"({"target_secs": 2.5})", "target_secs", true, 2.5f},
      {R"({"Target_Secs": 2.5})", "target_secs", true, -1.0f},
      {R"({"target_secs": 2.5})", "TARGET_SECS", true, -1.0f},
      {R"({"target_secs": null})", "target_secs", false, -1.0f},
      {R"({"TARGET_secs": null, "target_secs": 3})", "target_secs", true, 3.0f},
      {R"({"target_secs": null, "TARGET_secs": 3})", "target_secs", true, -1.0f},
      {R"({"other": 1})", "target_secs", false, -1.0f},
      {R"([{"target_secs": 2}])", "target_secs", false, -1.0f},
      {"4", "target_secs", false, -1.0f},
  };
  for (const Case& c : cases) {
    const JsonTree tree = Parse(c.json);
    EXPECT_EQ(kivo::JsonHas(tree, c.key), c.has) << c.json << " " << c.key;
    EXPECT_EQ(kivo::JsonGetFloat(tree, c.key, -1.0f), c.value) << c.json << " " << c.key;
  }
}

TEST(JsonHelpersTest, GettersAnswerTheirDefaultForAnotherKind) {
  const JsonTree tree = Parse(
      R"({"num": 7.75, "big": 1e12, "str": "text", "yes": true, "no": false,
          "nil": null, "list": [1, 2], "obj": {"k": 1}, "Num": 3})");
  struct Case {
    const char* key;
    int as_int;
    float as_float;
    const char* as_string;
    int as_bool;  // -1 for the default
  };
  // 7.75 is cut to 7, and 1e12 does not fit an int and is held at 2147483647. "NUM" matches
  // neither "num" nor "Num", so it gives the defaults.
  const Case cases[] = {
      {"num", 7, 7.75f, "def", -1},      {"big", 2147483647, 1e12f, "def", -1},
      {"str", -5, -5.0f, "text", -1},    {"yes", -5, -5.0f, "def", 1},
      {"no", -5, -5.0f, "def", 0},       {"nil", -5, -5.0f, "def", -1},
      {"list", -5, -5.0f, "def", -1},    {"obj", -5, -5.0f, "def", -1},
      {"missing", -5, -5.0f, "def", -1}, {"NUM", -5, -5.0f, "def", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kivo::JsonGetInt(tree, c.key, -5), c.as_int) << c.key;
    EXPECT_EQ(kivo::JsonGetFloat(tree, c.key, -5.0f), c.as_float) << c.key;
    EXPECT_EQ(kivo::JsonGetString(tree, c.key, "def"), c.as_string) << c.key;
    // Both defaults, so a member that is not true or false shows as -1.
    const bool t = kivo::JsonGetBool(tree, c.key, true);
    const bool f = kivo::JsonGetBool(tree, c.key, false);
    // For "yes" both calls give true, so the result is 1. For "num" each call returns its own
    // default, they differ, and the result is -1.
    EXPECT_EQ(t == f ? static_cast<int>(t) : -1, c.as_bool) << c.key;
  }
  // An empty tree answers every default.
  const JsonTree none;
  EXPECT_FALSE(kivo::JsonHas(none, "num"));
  EXPECT_EQ(kivo::JsonGetInt(none, "num", 4), 4);
  EXPECT_EQ(kivo::JsonGetString(none, "str", "d"), "d");
  EXPECT_EQ(kivo::JsonGetIntArray(none, {9}), std::vector<int>{9});
  EXPECT_EQ(kivo::JsonGetFloatVector(none, "list", {2.0f}), std::vector<float>{2.0f});
}

TEST(JsonHelpersTest, VectorGetters) {
  const JsonTree tree = Parse(
      R"({"ints": [1, -2, 3.9], "floats": [0.5, 2], "num": 4, "names": ["a", "b"],
          "mixed": ["a", 1], "empty": [], "obj": {"x": 5, "y": 6}})");
  // A value found nowhere in the data, so a returned default can be told from an empty or
  // converted vector.
  const std::vector<int> def_i{42};
  EXPECT_EQ(kivo::JsonGetIntVector(tree, "ints", def_i), (std::vector<int>{1, -2, 3}));
  // A member that exists but has no elements, such as a plain number, gives an empty vector; the
  // default is kept for a missing name.
  EXPECT_EQ(kivo::JsonGetIntVector(tree, "num", def_i), std::vector<int>{});
  EXPECT_EQ(kivo::JsonGetIntVector(tree, "empty", def_i), std::vector<int>{});
  // An object is read like an array: its member values in order, without their names.
  EXPECT_EQ(kivo::JsonGetIntVector(tree, "obj", def_i), (std::vector<int>{5, 6}));
  EXPECT_EQ(kivo::JsonGetIntVector(tree, "missing", def_i), def_i);
  EXPECT_EQ(kivo::JsonGetIntVector(tree, "INTS", def_i), def_i);

  EXPECT_EQ(kivo::JsonGetFloatVector(tree, "floats", {}), (std::vector<float>{0.5f, 2.0f}));
  EXPECT_EQ(kivo::JsonGetFloatVector(tree, "missing", {7.0f}), std::vector<float>{7.0f});

  const std::vector<std::string> def_s{"d"};
  EXPECT_EQ(kivo::JsonGetStringVector(tree, "names", def_s), (std::vector<std::string>{"a", "b"}));
  // One element that is not a string rejects the whole list, so "a" is not returned alone.
  EXPECT_EQ(kivo::JsonGetStringVector(tree, "mixed", def_s), def_s);
  EXPECT_EQ(kivo::JsonGetStringVector(tree, "missing", def_s), def_s);

  // The array getter reads the tree itself.
  EXPECT_EQ(kivo::JsonGetIntArray(Parse("[3, 1, 2]"), def_i), (std::vector<int>{3, 1, 2}));
  // The root here is an object, which this getter does not accept, unlike JsonGetIntVector with an
  // object member.
  EXPECT_EQ(kivo::JsonGetIntArray(tree, def_i), def_i);
}

TEST(JsonHelpersTest, PrintingAndEmptiness) {
  const JsonTree tree = Parse(R"({"a":[1,2],"b":{}})");
  const std::string printed = kivo::JsonToString(tree.get());
  EXPECT_NE(printed.find('\t'), std::string::npos);  // the formatted layout
  // The printed text must parse back to an equal tree. The temporary tree lives until the end of
  // the statement, long enough for its raw pointer.
  EXPECT_TRUE(kivo::JsonEqual(tree.get(), Parse(printed.c_str()).get(), 0.0f));
  EXPECT_EQ(kivo::JsonToString(nullptr), "");

  EXPECT_FALSE(kivo::JsonIsEmpty(tree.get()));
  // The node belongs to `tree` and must not be freed here.
  EXPECT_TRUE(kivo::JsonIsEmpty(cJSON_GetObjectItem(tree.get(), "b")));
  EXPECT_TRUE(kivo::JsonIsEmpty(nullptr));
}

TEST(JsonEqualTest, DeepOrderSensitiveComparison) {
  struct Case {
    const char* a;
    const char* b;
    float tolerance;
    bool equal;
  };
  // The tolerance applies to each number at any depth: 1.0 and 1.05 differ by 0.05, which passes
  // at 0.1 and fails at 0.01. It never loosens strings, as the last row shows with 1.0. 1e999
  // overflows to infinity, and infinity minus itself is not a number, so a check of the difference
  // alone would call the two unequal.
  const Case cases[] = {
      {R"({"x": 1, "y": 2})", R"({"x": 1, "y": 2})", 0.0f, true},
      {R"({"x": 1, "y": 2})", R"({"y": 2, "x": 1})", 0.0f, false},  // member order counts
      {R"({"x": 1})", R"({"X": 1})", 0.0f, false},                  // names with case
      {R"({"x": 1})", R"({"x": 1, "y": 2})", 0.0f, false},
      {R"({"x": 1, "y": 2})", R"({"x": 1})", 0.0f, false},
      {"[1.0]", "[1.05]", 0.1f, true},
      {"[1.0]", "[1.05]", 0.01f, false},
      {"[1, 2]", "[2, 1]", 0.0f, false},
      {"[1, 2]", "[1, 2, 3]", 0.0f, false},
      {"[]", "[]", 0.0f, true},
      {"[]", "{}", 0.0f, false},
      {"1", R"("1")", 0.0f, false},
      {R"("abc")", R"("abc")", 0.0f, true},
      {R"("abc")", R"("abC")", 0.0f, false},
      {"true", "true", 0.0f, true},
      {"true", "false", 0.0f, false},
      {"null", "null", 0.0f, true},
      {"null", "false", 0.0f, false},
      {"1e999", "1e999", 0.0f, true},  // an infinity equals itself
      {R"({"a": [{"b": [1, "s", null]}]})", R"({"a": [{"b": [1.0001, "s", null]}]})", 0.001f, true},
      {R"({"a": [{"b": [1, "s", null]}]})", R"({"a": [{"b": [1, "t", null]}]})", 1.0f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kivo::JsonTextEqual(c.a, c.b, c.tolerance), c.equal) << c.a << " vs " << c.b;
    // The swapped call makes sure that the order of the arguments does not matter.
    EXPECT_EQ(kivo::JsonTextEqual(c.b, c.a, c.tolerance), c.equal) << c.b << " vs " << c.a;
  }
  // A text that does not parse equals nothing, not even itself.
  EXPECT_FALSE(kivo::JsonTextEqual("{", "{", 0.0f));
  EXPECT_FALSE(kivo::JsonTextEqual("1", nullptr, 0.0f));
  // Two null pointers are unequal, while two parsed JSON nulls are equal.
  EXPECT_FALSE(kivo::JsonEqual(nullptr, nullptr, 0.0f));
}

}  // namespace
