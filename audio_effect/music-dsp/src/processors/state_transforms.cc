/*
 * Builds migration steps, function objects that edit the "parameters" of a saved JSON state in
 * place. The V12 step turns an array of named plain values into an object of texts by name, the
 * V13 step converts such texts, and the last one adds a missing value as text.
 */
#include "music_dsp/processors/state_transforms.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "music_dsp/core/json_utilities.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace StateTransforms {

StateMigrationStep updateParametersFormatToV12(const Parameters& parameters) {
  // The step owns a copy of the parameters and uses it to format values, so the caller's stay
  // unchanged.
  return [copy = parameters](nlohmann::json& state) mutable {
    nlohmann::json& old = state["parameters"];
    if (!old.is_array()) return;

    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < copy.size(); ++i) byName.emplace(copy[i].getName(), i);

    nlohmann::json converted = nlohmann::json::object();
    for (const auto& element : old) {
      const auto& name = element.at("name").get_ref<const std::string&>();
      // An unknown name throws here, before the old array has been replaced.
      Parameter& parameter = copy[byName.at(name)];
      const nlohmann::json& plain = element.at("plain_value");
      float value = 0.0f;
      if (plain.is_number()) {
        // Beyond the float range a number becomes an infinity, which the
        // curves clamp, instead of an undefined conversion.
        const double number = plain.get<double>();
        value = number > FLT_MAX    ? HUGE_VALF
                : number < -FLT_MAX ? -HUGE_VALF
                                    : static_cast<float>(number);
      } else {
        // std::stof also accepts "nan", which is why the check below covers both branches.
        value = std::stof(plain.get_ref<const std::string&>());
      }
      if (std::isnan(value)) {
        throw std::invalid_argument("updateParametersFormatToV12: plain_value of " + name +
                                    " is not a number");
      }
      // Whole-number types round down: 2.7 becomes 2 and -0.5 becomes -1.
      if (parameter.hasType(Parameter::Type::Int) || parameter.hasType(Parameter::Type::Choice)) {
        value = std::floor(value);
      }
      parameter.setPlainValue(value);
      converted[name] = parameter.getValueAsText();
    }
    old = std::move(converted);
  };
}

StateMigrationStep updateParametersFormatToV13() {
  return [](nlohmann::json& state) {
    nlohmann::json& values = state["parameters"];
    values = convertTextValues(values, {});
  };
}

StateMigrationStep rememberOldDefaultParameter(std::string name, std::string oldDefaultText) {
  return [name = std::move(name), text = std::move(oldDefaultText)](nlohmann::json& state) {
    nlohmann::json& values = state["parameters"];
    // A value already saved wins over the old default.
    if (!values.contains(name)) values[name] = text;
  };
}

}  // namespace StateTransforms
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
