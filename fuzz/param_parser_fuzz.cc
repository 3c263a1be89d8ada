// Feeds arbitrary bytes to the model parameter parser as a model_param
// document and asks it every question a model would: typed getters, lists,
// queries and recurrent-state records of whatever keys the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivo_engine/src/common/param_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo::ParamParser parser;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (parser.Load(text, "model_param") != 0) return 0;
  for (pugi::xml_node child = parser.Root().first_child(); child; child = child.next_sibling()) {
    const std::string key = child.name();
    (void)parser.GetInt(key, 1);
    (void)parser.GetUInt(key, 1);
    (void)parser.GetFloat(key, 1.0f);
    (void)parser.GetBool(key, false);
    (void)parser.GetVector(key);
    (void)parser.GetVector<int64_t>(key);
    (void)parser.Serialize(key);
    for (int type : {0, 1, 3, 8, 2}) {
      QueryObject q{};
      if (parser.Query(key, type, &q) == 0 && type == 8) std::free(q.string_value);
    }
  }
  std::vector<kivo::RecurData> records;
  parser.ReadRecurData(&records);
  for (const kivo::RecurData& r : records) {
    // What the model node would size from the record stays bounded.
    if (r.element_count > static_cast<uint32_t>(INT32_MAX)) std::abort();
  }
  return 0;
}
