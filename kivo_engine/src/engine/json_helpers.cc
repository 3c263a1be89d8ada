/*
 * Parses JSON text into cJSON trees, reads typed values out of them, prints them and compares
 * them. A parsed tree is owned by a shared pointer, while the readers borrow its nodes and copy
 * out what they find, so their results outlive the tree. The scalar getters share one exact-name
 * lookup and rely on cJSON's kind tests answering false for a null node, which turns a missing
 * member and one of the wrong kind into the same default. No state is kept between calls.
 */
#include "kivo_engine/src/engine/json_helpers.h"

#include <cmath>
#include <cstring>

namespace kivo {
namespace {

// The member named exactly `key`, or null when `tree` is not an object.
const cJSON* Member(const cJSON* tree, const std::string& key) {
  // cJSON compares zero-terminated names: a key holding a zero names nothing.
  if (!cJSON_IsObject(tree) || key.find('\0') != std::string::npos) return nullptr;
  // The first of several members with one name wins: {"n": 1, "n": 2} answers 1 for "n".
  return cJSON_GetObjectItemCaseSensitive(tree, key.c_str());
}

// Does not depend on the locale, unlike tolower; bytes above 127, such as those of UTF-8 text,
// pass unchanged.
unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool SameTextIgnoringCase(const char* a, const std::string& b) {
  if (a == nullptr) return false;
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (AsciiLower(x) != AsciiLower(y)) return false;
  }
  // The loop stops where the shorter text ends, so both must end here: "ab" against "abc" stops at
  // 2 with one byte left over and is unequal.
  return a[i] == '\0' && i == b.size();
}

bool SameText(const char* a, const char* b) {
  // Two absent texts are equal, an absent and a present one are not; strcmp must not see a null.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

JsonTree JsonParse(const char* text, const char** error_at) {
  if (error_at != nullptr) *error_at = nullptr;
  if (text == nullptr) return nullptr;
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithOpts(text, &end, /*require_null_terminated=*/0);
  if (root == nullptr) {
    if (error_at != nullptr) *error_at = end;
    return nullptr;
  }
  return JsonTree(root, cJSON_Delete);
}

// The error position points into the string's own buffer, so it must be read before that string
// changes or dies. A zero byte inside the string ends the parse there.
JsonTree JsonParse(const std::string& text, const char** error_at) {
  return JsonParse(text.c_str(), error_at);
}

bool JsonHas(const cJSON* tree, const std::string& key) {
  if (!cJSON_IsObject(tree)) return false;
  // Every member under the name counts, not only the first: a member that a
  // getter finds by its exact name is always had.
  for (const cJSON* item = tree->child; item != nullptr; item = item->next) {
    // With {"a": null, "A": 1} the key "a" is had through the second member, although JsonGetInt
    // stops at the null one and answers its default.
    if (!cJSON_IsNull(item) && SameTextIgnoringCase(item->string, key)) return true;
  }
  return false;
}

int JsonGetInt(const cJSON* tree, const std::string& key, int def) {
  const cJSON* item = Member(tree, key);
  // A fraction is cut off, not rounded: 2.9 reads as 2.
  return cJSON_IsNumber(item) ? item->valueint : def;
}

float JsonGetFloat(const cJSON* tree, const std::string& key, float def) {
  const cJSON* item = Member(tree, key);
  return cJSON_IsNumber(item) ? static_cast<float>(item->valuedouble) : def;
}

std::string JsonGetString(const cJSON* tree, const std::string& key, const std::string& def) {
  const cJSON* item = Member(tree, key);
  return cJSON_IsString(item) && item->valuestring != nullptr ? std::string(item->valuestring)
                                                              : def;
}

bool JsonGetBool(const cJSON* tree, const std::string& key, bool def) {
  const cJSON* item = Member(tree, key);
  if (cJSON_IsTrue(item)) return true;
  if (cJSON_IsFalse(item)) return false;
  return def;
}

std::vector<int> JsonGetIntArray(const cJSON* tree, const std::vector<int>& def) {
  if (!cJSON_IsArray(tree)) return def;
  std::vector<int> out;
  for (const cJSON* child = tree->child; child != nullptr; child = child->next) {
    // Kinds are not checked per element, so each one keeps its place: a parsed [1, "x", 3] gives
    // 1, 0, 3. An empty array gives an empty vector, not def.
    out.push_back(child->valueint);
  }
  return out;
}

std::vector<int> JsonGetIntVector(const cJSON* tree, const std::string& key,
                                  const std::vector<int>& def) {
  const cJSON* item = Member(tree, key);
  if (item == nullptr) return def;
  std::vector<int> out;
  for (const cJSON* child = item->child; child != nullptr; child = child->next) {
    out.push_back(child->valueint);
  }
  return out;
}

std::vector<float> JsonGetFloatVector(const cJSON* tree, const std::string& key,
                                      const std::vector<float>& def) {
  const cJSON* item = Member(tree, key);
  if (item == nullptr) return def;
  std::vector<float> out;
  for (const cJSON* child = item->child; child != nullptr; child = child->next) {
    out.push_back(static_cast<float>(child->valuedouble));
  }
  return out;
}

std::vector<std::string> JsonGetStringVector(const cJSON* tree, const std::string& key,
                                             const std::vector<std::string>& def) {
  const cJSON* item = Member(tree, key);
  if (item == nullptr) return def;
  std::vector<std::string> out;
  for (const cJSON* child = item->child; child != nullptr; child = child->next) {
    // A list with a non-text entry is not a list of texts: answering part of
    // it would hand the caller a shifted list.
    if (!cJSON_IsString(child) || child->valuestring == nullptr) return def;
    out.emplace_back(child->valuestring);
  }
  return out;
}

std::string JsonToString(const cJSON* node) {
  if (node == nullptr) return {};
  char* printed = cJSON_Print(node);
  if (printed == nullptr) return {};
  std::string out(printed);
  // The text was allocated by cJSON and has to go back through its own release function; the copy
  // above is taken first.
  cJSON_free(printed);
  return out;
}

// A scalar has no children either, so 5 counts as empty just as {} does.
bool JsonIsEmpty(const cJSON* node) { return node == nullptr || node->child == nullptr; }

bool JsonEqual(const cJSON* a, const cJSON* b, float tolerance) {
  if (a == nullptr || b == nullptr) return false;
  if (a->type != b->type) return false;
  switch (a->type & 0xFF) {
    // With tolerance 0.5, 1.0 equals 1.5 but not 1.75. A NaN fails both tests and so differs even
    // from itself.
    case cJSON_Number:
      // Equal values first, so that two equal infinities compare equal.
      return a->valuedouble == b->valuedouble ||
             std::fabs(a->valuedouble - b->valuedouble) <= static_cast<double>(tolerance);
    case cJSON_String:
    case cJSON_Raw:
      return SameText(a->valuestring, b->valuestring);
    case cJSON_Array:
    case cJSON_Object: {
      const bool named = (a->type & 0xFF) == cJSON_Object;
      const cJSON* x = a->child;
      const cJSON* y = b->child;
      for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        if (named && !SameText(x->string, y->string)) return false;
        if (!JsonEqual(x, y, tolerance)) return false;
      }
      // Leftover elements on one side make the two unequal: [1, 2] against [1] leaves x at the 2.
      return x == nullptr && y == nullptr;
    }
    case cJSON_False:
    case cJSON_True:
    case cJSON_NULL:
      return true;
    default:
      return false;  // an invalid node holds no value to compare
  }
}

bool JsonTextEqual(const char* a, const char* b, float tolerance) {
  const JsonTree ta = JsonParse(a);
  const JsonTree tb = JsonParse(b);
  return ta && tb && JsonEqual(ta.get(), tb.get(), tolerance);
}

}  // namespace kivo
