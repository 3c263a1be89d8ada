/*
 * Checks version parsing and ordering, then the registry that upgrades saved JSON states. A
 * migration parses the text, runs the steps registered for versions later than the state's own,
 * stamps the library version and returns the new text. Failures come back as an empty string
 * rather than an exception. The last test runs a real transform through the same path.
 */
#include "music_dsp/core/state_migration_registry.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "music_dsp/core/state_transforms.h"
#include "music_dsp/core/version.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

using nlohmann::json;

TEST(Version, LibraryVersionAndParsing) {
  // The library version is pinned as a literal here and in the expected states below, so raising
  // it means changing them together.
  EXPECT_EQ(Version::getVersionString(), "12.2.2");
  EXPECT_EQ(Version::getVersion(), (Version::SemanticVersion{12, 2, 2}));
  EXPECT_EQ(Version::getMajorVersion(), 12);
  EXPECT_EQ(Version::parse("12.0.0"), (Version::SemanticVersion{12, 0, 0}));
  EXPECT_EQ(Version::parse("1.2.3-beta"), (Version::SemanticVersion{1, 2, 3}));
  // A leading space and a negative part are accepted; the space is gone when the version is
  // printed.
  EXPECT_EQ(Version::parse(" 1.-2.3").toString(), "1.-2.3");
  for (const char* text : {"a.b.c", "12", "12.3", "1..3", "1.2.", "99999999999.0.0", ""}) {
    try {
      Version::parse(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), "Version::parse cannot interpret short_string argument `" +
                              std::string(text) + "`");
    }
  }
  EXPECT_LT(Version::parse("12.2.2"), Version::parse("13.0.0"));
  // Parts compare as numbers. As text, "12.10.0" would sort before "12.9.9".
  EXPECT_GT(Version::parse("12.10.0"), Version::parse("12.9.9"));
  EXPECT_LE(Version::parse("12.2.2"), Version::parse("12.2.2"));
  EXPECT_NE(Version::parse("12.2.2"), Version::parse("12.2.3"));
  EXPECT_EQ(Version::getGitHash().size(), 40u);
  EXPECT_EQ(Version::getGitDescribe().rfind("v12.2.2-", 0), 0u);
}

// Each step appends its label to the state's "log" array.
StateMigrationStep logStep(const std::string& label) {
  // The label is captured by copy because the step outlives the argument. On a state without a
  // log, push_back turns the new null member into an array.
  return [label](json& state) { state["log"].push_back(label); };
}

TEST(StateMigrationRegistry, RunsLaterStepsInOrderAndStampsTheVersion) {
  StateMigrationRegistry registry;
  // Steps are added out of order on purpose: they run by version, and the two for 13.0.0 in the
  // order they were added.
  registry.addMigration("13.0.0", logStep("13a"));
  registry.addMigration("12.0.0", logStep("12"));
  registry.addMigration("13.0.0", logStep("13b"));
  EXPECT_THROW(registry.addMigration("x", logStep("bad")), std::invalid_argument);

  // A state without a version gets every step. The stamp is the library's 12.2.2 even though steps
  // for 13.0.0 ran.
  EXPECT_EQ(registry.migrate("{}"), R"({"log":["12","13a","13b"],"version":"12.2.2"})");
  EXPECT_EQ(registry.migrate(R"({"version":"12.2.2"})"),
            R"({"log":["13a","13b"],"version":"12.2.2"})");
  // A step for the state's own version is not run again, so at 13.0.0 neither 13a nor 13b applies.
  EXPECT_EQ(registry.migrate(R"({"version":"13.0.0","x":1})"), R"({"version":"12.2.2","x":1})");
  // A newer state is not refused: no step runs.
  EXPECT_EQ(registry.migrate(R"({"version":"99.0.0"})"), R"({"version":"12.2.2"})");
}

TEST(StateMigrationRegistry, BrokenStatesGiveAnEmptyText) {
  StateMigrationRegistry registry;
  registry.addMigration("12.0.0", [](json& state) {
    if (state.contains("fail")) throw std::runtime_error("step failed");
  });
  for (const char* text :
       {"", "not json", R"({"version":12})", R"({"version":"a.b.c"})", R"({"fail":true})", "[1]",
        "\"text\"", R"({"version":"12.0.0"} trailing)"}) {
    EXPECT_EQ(registry.migrate(text), "") << text;
  }
  // A JSON null counts as an empty state, unlike the empty text above, which does not parse.
  EXPECT_EQ(registry.migrate("null"), R"({"version":"12.2.2"})");
}

TEST(StateMigrationRegistry, NonParameterMembersBecomeTyped) {
  StateMigrationRegistry registry;
  registry.addMigration("13.0.0", Core::StateTransforms::updateNonParametersFormatToV13());
  // Strings outside "parameters" become typed values: "2" turns into 2 and "true" into true.
  // Members named version stay strings, nested ones too.
  EXPECT_EQ(
      registry.migrate(
          R"({"parameters":{"a":"1"},"n":{"k":"2","version":"3"},"m":["true"],"version":"12.0.0"})"),
      R"({"m":[true],"n":{"k":2,"version":"3"},"parameters":{"a":"1"},"version":"12.2.2"})");
  EXPECT_EQ(registry.migrate("[1]"), "");
  // The text "-" makes the step fail, which again gives an empty result.
  EXPECT_EQ(registry.migrate(R"({"n":"-"})"), "");

  json null;
  // Called directly, the step must leave a null state null and not turn it into an object.
  Core::StateTransforms::updateNonParametersFormatToV13()(null);
  EXPECT_TRUE(null.is_null());
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
