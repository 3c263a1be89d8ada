// A model's parameters as an XML element tree, answering typed questions
// about it: the integer under `input_num` (default 1), the list under
// `tensor_dims`, the text under `model_version`, and the engine's queries.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "kivo_engine/src/common/query_object.h"

namespace kivo {

// One recurrent-state binding of a streaming model.
struct RecurData {
  std::string input_node_name = "recur_in";
  std::string output_node_name = "recur_out";
  std::vector<int32_t> tensor_dims;
  std::vector<float> state_data;  // sized by the model node
  // Product of tensor_dims (1 for none); 0 when a dimension is not positive
  // or the product does not fit 31 bits, so no state is ever sized from a
  // nonsensical shape.
  uint32_t element_count = 1;
};

// Status codes.
constexpr int kParamLoadFailed = 611;
constexpr int kParamMissingKey = -1;
constexpr int kParamUnsupportedType = 231;

class ParamParser {
 public:
  ParamParser() = default;
  ParamParser(const ParamParser&) = delete;
  ParamParser& operator=(const ParamParser&) = delete;

  // Parses the text (default options, encoding detected) and selects its
  // top-level element `root_name`: 0, or 611 on malformed XML (one ERROR
  // line) or a missing root. The previous tree is gone either way.
  int Load(const std::string& xml, const std::string& root_name);
  // An empty <model_param> tree.
  int LoadDefault();

  // The typed getters read the text of the first child element `key` of
  // `start` (the root when null), as pugixml converts it (decimal or 0x
  // integers, C decimal floats, booleans from their first character); a
  // missing element or text gives the default.
  int32_t GetInt(const std::string& key, int32_t def, pugi::xml_node start = {}) const;
  uint32_t GetUInt(const std::string& key, uint32_t def, pugi::xml_node start = {}) const;
  float GetFloat(const std::string& key, float def, pugi::xml_node start = {}) const;
  bool GetBool(const std::string& key, bool def, pugi::xml_node start = {}) const;
  std::string GetString(const std::string& key, const std::string& def,
                        pugi::xml_node start = {}) const;

  // Whitespace-separated integers of the key's text, up to the first item
  // that is not an integer of T; the default when none was read.
  template <typename T = int32_t>
  std::vector<T> GetVector(const std::string& key, const std::vector<T>& def = {},
                           pugi::xml_node start = {}) const;

  bool HasKey(const std::string& key) const;

  // Sets the text of child `key` of `start`, appending the element when it
  // is missing (a WARNING when it exists). Always 0.
  int AddNode(const std::string& key, const std::string& value, pugi::xml_node start = {});
  // The same without the WARNING: for values an owner rewrites on every
  // change, such as the engine's list of task types.
  void SetNode(const std::string& key, const std::string& value);

  // The named child of the root (or of `start`) as tab-indented XML; empty
  // when missing.
  std::string Serialize(const std::string& key) const;
  std::string Serialize(pugi::xml_node start, const std::string& key) const;

  // Appends one record per child element of model_param/recur_data. Always 0.
  int ReadRecurData(std::vector<RecurData>* out) const;

  // Fills one field of *out by type code (1 int, 0 float, 3 bool, 8 text):
  // 0, -1 when the root has no such key, 231 for another code.
  int Query(const std::string& key, int type, QueryObject* out) const;

  pugi::xml_node Root() const { return root_; }

 private:
  pugi::xml_node Start(pugi::xml_node start) const { return start ? start : root_; }
  // Parses whitespace-separated integers into a 64-bit list.
  static std::vector<int64_t> ParseIntegers(const std::string& text, int64_t lo, int64_t hi);

  pugi::xml_document doc_;
  pugi::xml_node root_;
};

template <typename T>
std::vector<T> ParamParser::GetVector(const std::string& key, const std::vector<T>& def,
                                      pugi::xml_node start) const {
  static_assert(sizeof(T) <= 8, "integer lists of up to 64-bit elements");
  const int64_t lo = std::is_signed<T>::value ? static_cast<int64_t>(std::numeric_limits<T>::min()) : 0;
  const int64_t hi = sizeof(T) < 8 || std::is_signed<T>::value
                         ? static_cast<int64_t>(std::numeric_limits<T>::max())
                         : std::numeric_limits<int64_t>::max();
  const std::vector<int64_t> values = ParseIntegers(GetString(key, "", start), lo, hi);
  if (values.empty()) return def;
  return std::vector<T>(values.begin(), values.end());
}

}  // namespace kivo
