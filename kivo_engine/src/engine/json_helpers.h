// Typed reads of JSON settings over cJSON: executor parameters, context
// settings and the models' JSON options. Every getter answers its default for
// a missing member, a member of another kind or an empty tree; none reports
// an error.
//
// Key case: JsonHas finds a member whatever the case of its name, while every
// getter with a key wants the name exactly. So {"Target_Secs": 2} is "had"
// under "target_secs" yet JsonGetFloat(tree, "target_secs", d) answers d.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

namespace kivo {

// A parsed tree shared by its holders (executor, contexts, models); the last
// one deletes it with cJSON_Delete.
using JsonTree = std::shared_ptr<cJSON>;

// The first JSON value of the zero-terminated text; whatever follows it is
// ignored. Empty for a null text or one that does not start with a value;
// then *error_at (when given) points at the character where parsing stopped
// (null for a null text). Read the position here rather than from cJSON's
// process-wide error pointer, which the next failed parse overwrites.
JsonTree JsonParse(const char* text, const char** error_at = nullptr);
JsonTree JsonParse(const std::string& text, const char** error_at = nullptr);

// True when `tree` is an object with a member that is not null and whose name
// is `key` compared without regard to (ASCII) case.
bool JsonHas(const cJSON* tree, const std::string& key);

// The member named exactly `key` of the object `tree`:
// - Int: cJSON's integer value of a number (saturated to the int range);
// - Float: a number's value as float;
// - String: a string's text;
// - Bool: true or false (a number or a string is neither).
int JsonGetInt(const cJSON* tree, const std::string& key, int def);
float JsonGetFloat(const cJSON* tree, const std::string& key, float def);
std::string JsonGetString(const cJSON* tree, const std::string& key, const std::string& def);
bool JsonGetBool(const cJSON* tree, const std::string& key, bool def);

// The integer values of the elements of `tree` itself when it is an array.
std::vector<int> JsonGetIntArray(const cJSON* tree, const std::vector<int>& def);
// When the member exists, of whatever kind, the values of its children in
// order (so a number or a string member gives an empty vector); else def.
std::vector<int> JsonGetIntVector(const cJSON* tree, const std::string& key,
                                  const std::vector<int>& def);
std::vector<float> JsonGetFloatVector(const cJSON* tree, const std::string& key,
                                      const std::vector<float>& def);
// Likewise with the children's texts; def when a child is not a string.
std::vector<std::string> JsonGetStringVector(const cJSON* tree, const std::string& key,
                                             const std::vector<std::string>& def);

// The node in cJSON's formatted layout; empty for a null node.
std::string JsonToString(const cJSON* node);
// True for a null node or one without children.
bool JsonIsEmpty(const cJSON* node);

// Deep comparison. Kinds must match exactly (flag bits included); numbers
// are equal when they are the same value or differ by at most `tolerance`;
// strings and raw texts byte for byte; arrays element by element; objects
// member by member in order, names with case, so the same members in another
// order are unequal. A null node equals nothing.
bool JsonEqual(const cJSON* a, const cJSON* b, float tolerance);
// Parses both texts and compares the trees; false when either does not parse.
bool JsonTextEqual(const char* a, const char* b, float tolerance);

// The same operations on a shared tree.
inline bool JsonHas(const JsonTree& tree, const std::string& key) {
  return JsonHas(tree.get(), key);
}
inline int JsonGetInt(const JsonTree& tree, const std::string& key, int def) {
  return JsonGetInt(tree.get(), key, def);
}
inline float JsonGetFloat(const JsonTree& tree, const std::string& key, float def) {
  return JsonGetFloat(tree.get(), key, def);
}
inline std::string JsonGetString(const JsonTree& tree, const std::string& key,
                                 const std::string& def) {
  return JsonGetString(tree.get(), key, def);
}
inline bool JsonGetBool(const JsonTree& tree, const std::string& key, bool def) {
  return JsonGetBool(tree.get(), key, def);
}
inline std::vector<int> JsonGetIntArray(const JsonTree& tree, const std::vector<int>& def) {
  return JsonGetIntArray(tree.get(), def);
}
inline std::vector<int> JsonGetIntVector(const JsonTree& tree, const std::string& key,
                                         const std::vector<int>& def) {
  return JsonGetIntVector(tree.get(), key, def);
}
inline std::vector<float> JsonGetFloatVector(const JsonTree& tree, const std::string& key,
                                             const std::vector<float>& def) {
  return JsonGetFloatVector(tree.get(), key, def);
}
inline std::vector<std::string> JsonGetStringVector(const JsonTree& tree, const std::string& key,
                                                    const std::vector<std::string>& def) {
  return JsonGetStringVector(tree.get(), key, def);
}

}  // namespace kivo
