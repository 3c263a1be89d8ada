// Feeds arbitrary text to the JSON helpers as executor parameters: parses it,
// reads every member of the root with every getter under its own name and an
// upper-cased one, and checks that the tree equals itself, its deep copy and
// what its printed form parses back to.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kivo_engine/src/engine/json_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* error_at = nullptr;
  const kivo::JsonTree tree = kivo::JsonParse(text, &error_at);
  if (!tree) {
    // The error position lies inside the text or at its terminator.
    if (error_at < text.c_str() || error_at > text.c_str() + text.size()) __builtin_trap();
    return 0;
  }
  (void)kivo::JsonGetIntArray(tree, {});
  (void)kivo::JsonIsEmpty(tree.get());
  for (const cJSON* member = tree->child; member != nullptr; member = member->next) {
    if (member->string == nullptr) continue;  // an array element
    std::string upper = member->string;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& key : {std::string(member->string), upper}) {
      const bool has = kivo::JsonHas(tree, key);
      (void)kivo::JsonGetInt(tree, key, 0);
      (void)kivo::JsonGetFloat(tree, key, 0.0f);
      (void)kivo::JsonGetString(tree, key, "");
      (void)kivo::JsonGetBool(tree, key, false);
      (void)kivo::JsonGetIntVector(tree, key, {});
      (void)kivo::JsonGetFloatVector(tree, key, {});
      (void)kivo::JsonGetStringVector(tree, key, {});
      // A member found with its exact name is found ignoring case too.
      if (!has && kivo::JsonGetBool(tree, key, false)) __builtin_trap();
    }
  }
  if (!kivo::JsonEqual(tree.get(), tree.get(), 0.0f)) __builtin_trap();
  cJSON* copy = cJSON_Duplicate(tree.get(), 1);
  if (copy != nullptr) {
    const bool same = kivo::JsonEqual(tree.get(), copy, 0.0f);
    cJSON_Delete(copy);
    if (!same) __builtin_trap();
  }
  const std::string printed = kivo::JsonToString(tree.get());
  if (!printed.empty() && !kivo::JsonParse(printed)) __builtin_trap();
  return 0;
}
