/*
 * Checks the JSON text form of the effect's configuration and the rules for reading settings back.
 * A known configuration is written, parsed or altered as JSON and read again, and the result is
 * compared with the original or with the exact refusal text. The last test calls the DDSPSettings
 * readers directly, covering presence, type and integer range.
 */
#include "music_dsp/instruments/ddsp_effect_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "music_dsp/instruments/ddsp_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

// The order of this table does not matter, as each key is tried by itself. The round-trip test
// states the count of 12 separately, so a new key needs both changed.
const char* const kKeys[] = {
    "model_input_amp_compensation_db",
    "model_training_frames_per_second",
    "model_training_frame_size",
    "model_num_harmonics",
    "model_num_noise_mags",
    "model_noise_mags_bias",
    "amp_detector_envelope_time_constant_ms",
    "pitch_detector_frame_size",
    "pitch_detector_hop_size",
    "pitch_detector_smoothing_time_constant_ms",
    "harmonic_synth_inputs_smoothing_time_constant_ms",
    "synths_output_gains_smoothing_time_constant_ms",
};

// No two fields hold the same value, so a reader or writer that mixes up two keys cannot pass.
// Values such as 0.1f and 1.0f / 3.0f have no exact binary form and lose bits if written with too
// few digits.
DDSPEffectConfig distinctConfig() {
  DDSPEffectConfig c{};
  c.model_input_amp_compensation_db = 0.1f;
  c.model_training_frames_per_second = 250.0f;
  c.model_training_frame_size = 64;
  c.model_num_harmonics = 60;
  c.model_num_noise_mags = 65;
  c.model_noise_mags_bias = -5.0f;
  c.amp_detector_envelope_time_constant_ms = 1e-3f;
  c.pitch_detector_frame_size = 1024;
  c.pitch_detector_hop_size = 256;
  c.pitch_detector_smoothing_time_constant_ms = 12.345f;
  c.harmonic_synth_inputs_smoothing_time_constant_ms = 1.0f / 3.0f;
  c.synths_output_gains_smoothing_time_constant_ms = 3e7f;
  return c;
}

// Other exception types, such as the JSON library's parse error, are not caught here. The fallback
// sentence makes a comparison fail when nothing was thrown.
std::string message(const std::string& text) {
  try {
    readDDSPEffectConfig(text);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no std::invalid_argument";
}

TEST(DDSPEffectConfig, TwelveKeysRoundTripBitForBit) {
  const DDSPEffectConfig c = distinctConfig();
  const std::string text = writeDDSPEffectConfig(c);
  const auto json = nlohmann::json::parse(text);
  ASSERT_EQ(json.size(), 12u);
  for (const char* key : kKeys) EXPECT_TRUE(json.contains(key)) << key;
  EXPECT_TRUE(json.at("model_num_harmonics").is_number_integer());
  // -5 is a whole number, so this checks that a float field does not turn into a JSON integer in
  // the text.
  EXPECT_TRUE(json.at("model_noise_mags_bias").is_number_float());
  // The float widened to double, written with every digit it needs.
  EXPECT_NE(text.find("\"model_input_amp_compensation_db\":0.10000000149011612"), std::string::npos)
      << text;
  const DDSPEffectConfig back = readDDSPEffectConfig(text);
  // Comparing bytes catches a change in the last bit of a float, and would tell -0.0 from 0.0.
  // Padding inside the struct would be compared as well.
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
  EXPECT_EQ(writeDDSPEffectConfig(back), text);
}

TEST(DDSPEffectConfig, EachMissingKeyIsNamedWithTheConfigurationItWasSearchedIn) {
  const nlohmann::json full = nlohmann::json::parse(writeDDSPEffectConfig(distinctConfig()));
  for (const char* key : kKeys) {
    nlohmann::json without = full;
    without.erase(key);
    EXPECT_EQ(message(without.dump()),
              std::string("DDSPEffectFactory unable to retrieve required JSON key `") + key +
                  "` from the following settings: " + without.dump())
        << key;
  }
  // Several missing: the first in field order; an empty object prints "{}".
  EXPECT_EQ(message("{}"),
            "DDSPEffectFactory unable to retrieve required JSON key "
            "`model_input_amp_compensation_db` from the following settings: {}");
  nlohmann::json late = full;
  // Of the fourth and the ninth field, both missing, the fourth is the one reported.
  late.erase("pitch_detector_hop_size");
  late.erase("model_num_harmonics");
  EXPECT_NE(message(late.dump()).find("`model_num_harmonics`"), std::string::npos);
  // A member of the wrong type is refused the same way.
  nlohmann::json wrong = full;
  wrong["model_num_noise_mags"] = "65";
  EXPECT_EQ(message(wrong.dump()),
            "DDSPEffectFactory unable to retrieve required JSON key `model_num_noise_mags` from "
            "the following settings: " +
                wrong.dump());
}

TEST(DDSPEffectConfig, TextMustBeStrictJson) {
  const std::string text = writeDDSPEffectConfig(distinctConfig());
  const std::string commented = "// the effect\n" + text;
  EXPECT_THROW(readDDSPEffectConfig(commented), nlohmann::json::parse_error);
  EXPECT_THROW(readDDSPEffectConfig(text.substr(0, text.size() - 1)), nlohmann::json::parse_error);
}

TEST(DDSPSettings, RequiredMembersAsEachType) {
  const nlohmann::json v =
      nlohmann::json::parse(R"({"i":3,"f":0.25,"d":0.1,"s":"text","j":{"k":[1]},"n":null})");
  EXPECT_EQ(DDSPSettings::requireInt(v, "i"), 3);
  EXPECT_EQ(DDSPSettings::requireFloat(v, "f"), 0.25f);
  EXPECT_EQ(DDSPSettings::requireDouble(v, "d"), 0.1);
  EXPECT_EQ(DDSPSettings::requireString(v, "s"), "text");
  EXPECT_EQ(DDSPSettings::requireJson(v, "j"), nlohmann::json::parse(R"({"k":[1]})"));
  EXPECT_NO_THROW(DDSPSettings::requireKey(v, "n"));

  const std::string prefix = "DDSPEffectFactory unable to retrieve required JSON key `";
  // A value that is not an object is refused as if the key were missing. An array is quoted as it
  // stands, while a null value is quoted as {} and not as null.
  const struct {
    nlohmann::json value;
    const char* key;
    std::string searched;
  } refusals[] = {
      {v, "missing", v.dump()},
      {nlohmann::json::array({1}), "i", "[1]"},
      {nlohmann::json(), "i", "{}"},
  };
  for (const auto& r : refusals) {
    const std::string want = prefix + r.key + "` from the following settings: " + r.searched;
    // The plus signs turn the lambdas into function pointers of one type; without them the braced
    // list would hold two different types and the loop would not compile.
    for (auto read :
         {+[](const nlohmann::json&x, const std::string&k) { DDSPSettings::requireInt(x, k); },
          +[](const nlohmann::json&x, const std::string&k) { DDSPSettings::requireJson(x, k); }}) {
      try {
        read(r.value, r.key);
        ADD_FAILURE() << r.key;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), want);
      }
    }
  }
  EXPECT_THROW(DDSPSettings::requireString(v, "i"), std::invalid_argument);
  // Whole numbers within int's range read, with the library's truncation;
  // beyond it the cast would be undefined, so they are refused.
  const nlohmann::json ints = nlohmann::json::parse(
      R"({"a":2147483647,"b":-2147483648,"c":2.75,"d":1e20,"e":2147483648,"f":-2147483649.5})");
  EXPECT_EQ(DDSPSettings::requireInt(ints, "a"), 2147483647);
  // Written as a subtraction because the literal 2147483648 does not fit in an int, and the minus
  // sign applies only after it.
  EXPECT_EQ(DDSPSettings::requireInt(ints, "b"), -2147483647 - 1);
  EXPECT_EQ(DDSPSettings::requireInt(ints, "c"), 2);
  // 2147483648 is one above the largest int. -2147483649.5 truncates to -2147483649, one below the
  // smallest.
  for (const char* key : {"d", "e", "f"}) {
    EXPECT_THROW(DDSPSettings::requireInt(ints, key), std::invalid_argument) << key;
  }
  EXPECT_THROW(DDSPSettings::requireInt(v, "s"), std::invalid_argument);
  EXPECT_THROW(DDSPSettings::requireDouble(v, "j"), std::invalid_argument);
}

}  // namespace
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
