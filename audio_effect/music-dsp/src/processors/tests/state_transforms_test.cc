/*
 * Checks the two state format rewrites and the remembered default, first as plain functions
 * applied to JSON, then inside a migration registry. Each transform is built first and then called
 * on a state it edits in place, so the tests compare the whole document and catch stray edits to
 * other keys.
 */
#include "music_dsp/processors/state_transforms.h"

#include <gtest/gtest.h>

#include "music_dsp/core/state_migration_registry.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using nlohmann::json;

Parameters exampleParameters() {
  Parameters list;
  appendFloatParameter(list, "Depth", 0.0f, 10.0f, 1.0f, Parameter::ScalingMode::Linear, 1.0f);
  appendIntParameter(list, "Voices", 1, 8, 2);
  appendBoolParameter(list, "Sync", false);
  appendFloatParameter(list, "Depth", 0.0f, 100.0f, 1.0f, Parameter::ScalingMode::Linear, 1.0f);
  return list;
}

// Conversion follows the parameter's type: for the int parameter 2.9 is cut to "2", and for the
// bool the text "1" becomes "true".
TEST(StateTransforms, ArrayFormBecomesValueTexts) {
  json state = json::parse(
      R"({"parameters":[{"name":"Depth","plain_value":2},{"name":"Voices","plain_value":2.9},
                        {"name":"Sync","plain_value":"1"}],"other":1})");
  StateTransforms::updateParametersFormatToV12(exampleParameters())(state);
  // Equal names resolve to the first parameter of the list.
  EXPECT_EQ(
      state,
      json::parse(R"({"parameters":{"Depth":"2.000000","Voices":"2","Sync":"true"},"other":1})"));

  // Running again on its own output changes nothing.
  const json once = state;
  StateTransforms::updateParametersFormatToV12(exampleParameters())(state);
  EXPECT_EQ(state, once);

  // A state without parameters gains a null entry rather than an error.
  json missing = json::object();
  StateTransforms::updateParametersFormatToV12(exampleParameters())(missing);
  EXPECT_EQ(missing, json::parse(R"({"parameters":null})"));
}

TEST(StateTransforms, TypedValuesAndOldDefaults) {
  json state = json::parse(R"({"parameters":{"a":"3","b":"0.5","c":"false","d":"Hard"},"x":"1"})");
  StateTransforms::updateParametersFormatToV13()(state);
  EXPECT_EQ(state, json::parse(R"({"parameters":{"a":3,"b":0.5,"c":false,"d":"Hard"},"x":"1"})"));

  // The default fills a gap but never overrides: the absent name is added, while "a" keeps its 3.
  StateTransforms::rememberOldDefaultParameter("Osc 2 On", "true")(state);
  StateTransforms::rememberOldDefaultParameter("a", "9")(state);
  EXPECT_EQ(state["parameters"]["Osc 2 On"], "true");
  EXPECT_EQ(state["parameters"]["a"], 3);

  StateMigrationRegistry registry;
  registry.addMigration("11.0.0", StateTransforms::rememberOldDefaultParameter("Osc 2 On", "true"));
  EXPECT_EQ(registry.migrate(R"({"version":"10.0.0"})"),
            R"({"parameters":{"Osc 2 On":"true"},"version":"12.2.2"})");
  // A state already at the migration's own version skips it, so no default is added.
  EXPECT_EQ(registry.migrate(R"({"version":"11.0.0"})"), R"({"version":"12.2.2"})");
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
