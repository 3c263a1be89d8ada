#include "kivo_engine/src/common/param_parser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

int ParamParser::Load(const std::string& xml, const std::string& root_name) {
  root_ = pugi::xml_node();
  const pugi::xml_parse_result result =
      doc_.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    KIVO_LOG(kLogError) << "load resource xml error: " << result.description() << ".";
    return kParamLoadFailed;
  }
  root_ = doc_.child(root_name.c_str());
  return root_ ? 0 : kParamLoadFailed;
}

int ParamParser::LoadDefault() { return Load("<model_param></model_param>", "model_param"); }

int32_t ParamParser::GetInt(const std::string& key, int32_t def, pugi::xml_node start) const {
  return Start(start).child(key.c_str()).text().as_int(def);
}

uint32_t ParamParser::GetUInt(const std::string& key, uint32_t def, pugi::xml_node start) const {
  return Start(start).child(key.c_str()).text().as_uint(def);
}

float ParamParser::GetFloat(const std::string& key, float def, pugi::xml_node start) const {
  return Start(start).child(key.c_str()).text().as_float(def);
}

bool ParamParser::GetBool(const std::string& key, bool def, pugi::xml_node start) const {
  return Start(start).child(key.c_str()).text().as_bool(def);
}

std::string ParamParser::GetString(const std::string& key, const std::string& def,
                                   pugi::xml_node start) const {
  const pugi::xml_text text = Start(start).child(key.c_str()).text();
  return text ? std::string(text.get()) : def;
}

std::vector<int64_t> ParamParser::ParseIntegers(const std::string& text, int64_t lo, int64_t hi) {
  std::vector<int64_t> values;
  std::istringstream items(text);
  std::string item;
  while (items >> item) {
    // A whole item in decimal with an optional sign, within the element
    // type's range; anything else ends the list.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(item.c_str(), &end, 10);
    if (end == item.c_str() || *end != '\0' || errno == ERANGE || v < lo || v > hi) break;
    values.push_back(v);
  }
  return values;
}

bool ParamParser::HasKey(const std::string& key) const {
  return static_cast<bool>(root_.child(key.c_str()));
}

int ParamParser::AddNode(const std::string& key, const std::string& value, pugi::xml_node start) {
  pugi::xml_node parent = Start(start);
  pugi::xml_node node = parent.child(key.c_str());
  if (!node) {
    node = parent.append_child(key.c_str());
  } else {
    KIVO_LOG(kLogWarning) << "there is already a node named " << key << ".";
  }
  node.text().set(value.c_str());
  return 0;
}

void ParamParser::SetNode(const std::string& key, const std::string& value) {
  pugi::xml_node node = root_.child(key.c_str());
  if (!node) node = root_.append_child(key.c_str());
  node.text().set(value.c_str());
}

std::string ParamParser::Serialize(const std::string& key) const { return Serialize(root_, key); }

std::string ParamParser::Serialize(pugi::xml_node start, const std::string& key) const {
  const pugi::xml_node node = start.child(key.c_str());
  if (!node) return std::string();
  std::ostringstream out;
  node.print(out, "\t", pugi::format_indent, pugi::encoding_auto, 0);
  return out.str();
}

int ParamParser::ReadRecurData(std::vector<RecurData>* out) const {
  const pugi::xml_node recur = doc_.child("model_param").child("recur_data");
  for (pugi::xml_node child = recur.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    RecurData data;
    data.input_node_name = GetString("input_node_name", "recur_in", child);
    data.output_node_name = GetString("output_node_name", "recur_out", child);
    data.tensor_dims = GetVector<int32_t>("tensor_dims", {}, child);
    int64_t count = 1;
    for (int32_t d : data.tensor_dims) {
      count = d > 0 && count <= INT32_MAX / d ? count * d : 0;
    }
    if (count == 0) {
      KIVO_LOG(kLogError) << "recur_data " << child.name() << ": tensor_dims \""
                          << GetString("tensor_dims", "", child)
                          << "\" is not a shape of positive dimensions\n";
    }
    data.element_count = static_cast<uint32_t>(count);
    out->push_back(std::move(data));
  }
  return 0;
}

int ParamParser::Query(const std::string& key, int type, QueryObject* out) const {
  if (!HasKey(key)) {
    KIVO_LOG(kLogError) << "Queried param key " << key << " does not exist" << "\n";
    return kParamMissingKey;
  }
  switch (type) {
    case 1: out->int_value = GetInt(key, 0); return 0;
    case 0: out->float_value = GetFloat(key, 0.0f); return 0;
    case 3: out->bool_value = GetBool(key, false); return 0;
    case 8: {
      const std::string text = GetString(key, "");
      char* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, text.data(), text.size());
      out->string_value = copy;
      return 0;
    }
    default:
      KIVO_LOG(kLogError) << "Unsupported data type " << type << "\n";
      return kParamUnsupportedType;
  }
}

}  // namespace kivo
