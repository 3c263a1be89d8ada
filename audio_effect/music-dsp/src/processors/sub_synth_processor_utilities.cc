/*
 * Keeps the synth's parameters in one table whose rows pair a parameter's definition with a
 * function that writes its value into the settings record. createParameters appends the rows in
 * table order and records the index each one got; updateSettings and applyParameterChange use the
 * k-th recorded index to match row k with its parameter. The parameter list, the full refresh and
 * the single change thus share one source, and a new row reaches all three without further code.
 * The table is only read once built, while parameters and settings belong to the caller.
 * migrateState stands apart and runs saved text through registered migration steps.
 */
#include "music_dsp/processors/sub_synth_processor_utilities.h"

#include <exception>
#include <functional>
#include <utility>

#include "music_dsp/core/note_value.h"
#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/dsp/filter_type.h"
#include "music_dsp/dsp/waveform_generation.h"
#include "music_dsp/processors/state_transforms.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SubSynthProcessorUtilities {
namespace {

using Instruments::SubSynth::SmoothedValue;
using Instruments::SubSynth::SubSynthEnvelopeSettings;
using Scaling = Parameter::ScalingMode;
using Write = std::function<void(SubSynthSettings&, const Parameter&)>;

// Shared exponent of the Power-scaled rows; floatRow is the only place that applies it.
constexpr float kPowerScaling = 2.5f;

// One parameter and the settings field it drives.
struct Row {
  std::string name;
  Parameter::Type type;
  // Floats for every type of row: Int bounds, Bool defaults and choice numbers are stored here
  // too, and createParameters converts them back. The whole numbers used are small enough for a
  // float to hold exactly.
  float min, max, defaultValue;
  Scaling scaling;
  float power;
  int numChoices;
  // Set for Choice rows only. The other row builders pass nullptr, and createParameters reads the
  // two converters only in its Choice case.
  Parameter::ChoiceToText toText;
  Parameter::TextToChoice fromText;
  // Takes the parameter object rather than a number, so the row itself picks the form it needs:
  // plain, normalised, integer, boolean or choice.
  Write write;
};

// Conversions from the parameter to its field.
template <typename Field>
Write choiceIndex(Field field) {
  // `field` is captured by value because the returned function is stored in the static table and
  // outlives this call. The same holds for the other conversions below.
  return [field](SubSynthSettings& s, const Parameter& p) { field(s) = p.getChoiceValue(); };
}
template <typename Field>
Write integer(Field field) {
  return [field](SubSynthSettings& s, const Parameter& p) { field(s) = p.getIntValue(); };
}
template <typename Field>
Write boolean(Field field) {
  return [field](SubSynthSettings& s, const Parameter& p) { field(s) = p.getBoolValue(); };
}
template <typename Field>
Write plain(Field field) {
  return [field](SubSynthSettings& s, const Parameter& p) { field(s) = p.getPlainValue(); };
}
// Only targets reach the voices; the record's own copy rests on it.
template <typename Field>
Write plainTarget(Field field) {
  return [field](SubSynthSettings& s, const Parameter& p) {
    // Current and target are set together, so the record holds no half-finished ramp: after a
    // change from 0.25 to 0.5 both read 0.5.
    field(s).setCurrentAndTargetValue(p.getPlainValue());
  };
}
// -1 .. 1 becomes 0 .. 1, the voices' pan convention.
template <typename Field>
Write normalisedTarget(Field field) {
  return [field](SubSynthSettings& s, const Parameter& p) {
    // The normalised value does the range change without arithmetic here: a centred pan of 0 on
    // the range -1 to 1 is written as 0.5. This fits only rows that are linear over their range.
    field(s).setCurrentAndTargetValue(p.getNormalisedValue());
  };
}

// The exponent matters only for Power scaling; rows with another scaling carry a neutral 1.
Row floatRow(std::string name, float min, float max, float def, Scaling scaling, Write write) {
  return {std::move(name), Parameter::Type::Float, min, max, def, scaling,
          scaling == Scaling::Power ? kPowerScaling : 1.0f, 0, nullptr, nullptr, std::move(write)};
}
Row intRow(std::string name, int min, int max, int def, Write write) {
  return {std::move(name), Parameter::Type::Int, static_cast<float>(min), static_cast<float>(max),
          static_cast<float>(def), Scaling::Linear, 1.0f, 0, nullptr, nullptr, std::move(write)};
}
Row boolRow(std::string name, bool def, Write write) {
  return {std::move(name), Parameter::Type::Bool, 0.0f, 1.0f, def ? 1.0f : 0.0f, Scaling::Linear,
          1.0f, 0, nullptr, nullptr, std::move(write)};
}
Row choiceRow(std::string name, int numChoices, int def, Parameter::ChoiceToText toText,
              Parameter::TextToChoice fromText, Write write) {
  // Choices count from zero, so the upper bound is one less than their number: three choices span
  // 0 to 2.
  return {std::move(name), Parameter::Type::Choice, 0.0f, static_cast<float>(numChoices - 1),
          static_cast<float>(def), Scaling::Linear, 1.0f, numChoices, std::move(toText),
          std::move(fromText), std::move(write)};
}

// Names listed in choice order; other values show `unknown`, other texts
// read as choice 0.
Parameter::ChoiceToText namedChoices(std::vector<std::string> names, std::string unknown) {
  // The name list and fallback are copied into the function, since the arguments are gone by the
  // time a parameter asks for its text.
  return [names, unknown](int choice) {
    return choice >= 0 && choice < static_cast<int>(names.size())
               ? names[static_cast<std::size_t>(choice)]
               : unknown;
  };
}
Parameter::TextToChoice namedChoicesFromText(std::vector<std::string> names) {
  return [names](const std::string& text) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The match is exact, including case: for the noise modes "Pink" gives 1, while "pink" falls
      // through to 0, which is "White".
      if (names[i] == text) return static_cast<int>(i);
    }
    return 0;
  };
}

// Used by the oscillators and the LFOs alike, so both offer the same four waveforms with choice 0
// as the default. Text conversion is left to the waveform functions, and only the target field
// differs.
Row waveformRow(std::string name, std::function<std::int32_t&(SubSynthSettings&)> field) {
  return choiceRow(
      std::move(name), 4, 0,
      [](int choice) { return waveformTypeToString(static_cast<WaveformType>(choice)); },
      [](const std::string& text) { return static_cast<int>(waveformTypeFromString(text)); },
      choiceIndex(std::move(field)));
}

// The nine rows of one envelope.
void appendEnvelopeRows(std::vector<Row>& rows, const std::string& prefix, bool amplitude,
                        std::function<SubSynthEnvelopeSettings&(SubSynthSettings&)> envelope) {
  // Joins two steps into one accessor: `envelope` finds the envelope within the settings and
  // `member` picks the field inside it. The `auto&` return type is needed so that the conversions
  // write into the record itself and not into a copy. Both parts are captured by value because the
  // rows outlive this call.
  auto field = [envelope](auto member) {
    return [envelope, member](SubSynthSettings& s) -> auto& { return envelope(s).*member; };
  };
  using E = SubSynthEnvelopeSettings;
  // The amplitude envelope runs from 0 to 1 and starts at full amount. The filter and pitch
  // envelopes may also be negative and start at 0, so they have no depth until the user gives them
  // some.
  rows.push_back(floatRow(prefix + "Amount", amplitude ? 0.0f : -1.0f, 1.0f, amplitude ? 1.0f : 0.0f,
                          Scaling::Linear, plainTarget(field(&E::amount))));
  rows.push_back(floatRow(prefix + "Velocity Sensitivity", 0.0f, 1.0f, 0.0f, Scaling::Linear,
                          plain(field(&E::velocitySensitivity))));
  rows.push_back(floatRow(prefix + "Attack ms", 0.0f, 20000.0f, amplitude ? 1.0f : 0.0f,
                          Scaling::Power, plain(field(&E::attackMs))));
  rows.push_back(floatRow(prefix + "Attack Curvature", 0.0f, 1.0f, amplitude ? 0.31536f : 0.0f,
                          Scaling::Linear, plain(field(&E::attackCurvature))));
  // Decay and release cannot go below 1.5 ms, whereas the attack above may be 0.
  rows.push_back(floatRow(prefix + "Decay ms", 1.5f, 20000.0f, 600.0f, Scaling::Power,
                          plain(field(&E::decayMs))));
  rows.push_back(floatRow(prefix + "Decay Curvature", 0.0f, 1.0f, amplitude ? 0.75f : 0.0f,
                          Scaling::Linear, plain(field(&E::decayCurvature))));
  // Amount and sustain are smoothed fields and need plainTarget; the times, curvatures and
  // velocity sensitivity are bare floats written by plain.
  rows.push_back(floatRow(prefix + "Sustain Level", 0.0f, 1.0f, amplitude ? 0.8f : 1.0f,
                          Scaling::Linear, plainTarget(field(&E::sustain))));
  rows.push_back(floatRow(prefix + "Release ms", 1.5f, 20000.0f, 600.0f, Scaling::Power,
                          plain(field(&E::releaseMs))));
  rows.push_back(floatRow(prefix + "Release Curvature", 0.0f, 1.0f, amplitude ? 0.75f : 0.0f,
                          Scaling::Linear, plain(field(&E::releaseCurvature))));
}

// Row order is the order in which createParameters appends, so inserting or moving a row shifts
// the parameters after it. Rows are grouped by property and not by oscillator: the waveforms are
// rows 0 to 2, the noise mode is 3 and the On switches are 4 to 6. The full table has 94 rows.
std::vector<Row> buildTable() {
  std::vector<Row> rows;
  const std::string osc[3] = {"Osc 1 ", "Osc 2 ", "Osc 3 "};
  for (int k = 0; k < 3; ++k) {
    // `k` must be captured by value: the accessor runs long after the loop variable has ended. The
    // index is also what ties the name "Osc 2 " to element 1 of the settings array.
    rows.push_back(waveformRow(osc[k] + "Waveform", [k](SubSynthSettings& s) -> std::int32_t& {
      return s.oscillatorGroup.waveform[k];
    }));
  }
  rows.push_back(choiceRow("Osc Noise Mode", 3, 0, namedChoices({"White", "Pink", "Red"}, "Unknown"),
                           namedChoicesFromText({"White", "Pink", "Red"}),
                           choiceIndex([](SubSynthSettings& s) -> std::int32_t& {
                             return s.oscillatorGroup.noiseType;
                           })));
  for (int k = 0; k < 3; ++k) {
    // Only the first oscillator starts switched on.
    rows.push_back(boolRow(osc[k] + "On", k == 0, boolean([k](SubSynthSettings& s) -> bool& {
                             return s.oscillatorGroup.oscillatorOn[k];
                           })));
  }
  for (int k = 0; k < 3; ++k) {
    rows.push_back(intRow(osc[k] + "Octave", -4, 4, 0, integer([k](SubSynthSettings& s) -> std::int32_t& {
                            return s.oscillatorGroup.octave[k];
                          })));
  }
  for (int k = 0; k < 3; ++k) {
    // Semitones stop at 11 either way because whole octaves have their own row: 14 semitones up is
    // octave 1 and pitch 2.
    rows.push_back(intRow(osc[k] + "Pitch", -11, 11, 0, integer([k](SubSynthSettings& s) -> std::int32_t& {
                            return s.oscillatorGroup.semitones[k];
                          })));
  }
  for (int k = 0; k < 3; ++k) {
    rows.push_back(floatRow(osc[k] + "Fine", -1.0f, 1.0f, 0.0f, Scaling::Linear,
                            plain([k](SubSynthSettings& s) -> float& { return s.oscillatorGroup.fine[k]; })));
  }
  const std::string levels[4] = {"Osc 1 Level", "Osc 2 Level", "Osc 3 Level", "Noise Level"};
  for (int k = 0; k < 4; ++k) {
    // The noise shares the level array as element 3, behind the three oscillators. Its default is
    // 0 where theirs is 0.25. The pan rows below use the same four positions.
    rows.push_back(floatRow(levels[k], 0.0f, 1.0f, k < 3 ? 0.25f : 0.0f, Scaling::Power,
                            plainTarget([k](SubSynthSettings& s) -> SmoothedValue& {
                              return s.oscillatorGroup.level[k];
                            })));
  }
  const std::string pans[4] = {"Osc 1 Pan", "Osc 2 Pan", "Osc 3 Pan", "Noise Pan"};
  for (int k = 0; k < 4; ++k) {
    rows.push_back(floatRow(pans[k], -1.0f, 1.0f, 0.0f, Scaling::Linear,
                            normalisedTarget([k](SubSynthSettings& s) -> SmoothedValue& {
                              return s.oscillatorGroup.pan[k];
                            })));
  }
  for (int k = 0; k < 3; ++k) {
    rows.push_back(floatRow(osc[k] + "Pulse Width", 0.0f, 1.0f, 0.5f, Scaling::Linear,
                            plainTarget([k](SubSynthSettings& s) -> SmoothedValue& {
                              return s.oscillatorGroup.pulseWidth[k];
                            })));
  }
  rows.push_back(floatRow("Filter Frequency", 20.0f, 20000.0f, 1000.0f, Scaling::Logarithmic,
                          plainTarget([](SubSynthSettings& s) -> SmoothedValue& {
                            return s.subtractiveStage.cutoffFrequency;
                          })));
  rows.push_back(floatRow("Filter Frequency Key Tracking", 0.0f, 1.0f, 0.0f, Scaling::Linear,
                          plainTarget([](SubSynthSettings& s) -> SmoothedValue& {
                            return s.subtractiveStage.keyTracking;
                          })));
  rows.push_back(floatRow("Filter Resonance", 0.1f, 20.0f, 1.0f, Scaling::Linear,
                          plainTarget([](SubSynthSettings& s) -> SmoothedValue& {
                            return s.subtractiveStage.resonance;
                          })));
  rows.push_back(choiceRow(
      "Filter Mode", 3, 0,
      [](int choice) { return DSP::filterTypeToString(static_cast<DSP::FilterType>(choice)); },
      [](const std::string& text) { return static_cast<int>(DSP::filterTypeFromString(text)); },
      choiceIndex([](SubSynthSettings& s) -> std::int32_t& { return s.subtractiveStage.filterMode; })));
  // The default of 2 counts into the name list and therefore means Poly. Both lists must keep the
  // same order, or a saved text would read back as another mode.
  rows.push_back(choiceRow("Voicing Mode", 3, 2, namedChoices({"Mono", "Legato", "Poly"}, "Unknown"),
                           namedChoicesFromText({"Mono", "Legato", "Poly"}),
                           choiceIndex([](SubSynthSettings& s) -> std::int32_t& { return s.voicingMode; })));
  rows.push_back(intRow("Polyphony", 1, 8, 6,
                        integer([](SubSynthSettings& s) -> std::int32_t& { return s.polyphony; })));
  // Adds rows 33 to 41; the filter and pitch envelopes follow with nine each. The prefix keeps
  // their names apart, as the rest of each name is the same.
  appendEnvelopeRows(rows, "Amp Env ", true,
                     [](SubSynthSettings& s) -> SubSynthEnvelopeSettings& { return s.subtractiveStage.ampEnvelope; });
  appendEnvelopeRows(rows, "Filter Env ", false, [](SubSynthSettings& s) -> SubSynthEnvelopeSettings& {
    return s.subtractiveStage.filterEnvelope;
  });
  appendEnvelopeRows(rows, "Pitch Env ", false, [](SubSynthSettings& s) -> SubSynthEnvelopeSettings& {
    return s.oscillatorGroup.pitchEnvelope;
  });
  const std::string lfo[2] = {"LFO 1 ", "LFO 2 "};
  for (int r = 0; r < 2; ++r) {
    rows.push_back(waveformRow(lfo[r] + "Shape", [r](SubSynthSettings& s) -> std::int32_t& {
      return s.modulation.lfoShape[r];
    }));
  }
  for (int r = 0; r < 2; ++r) {
    rows.push_back(floatRow(lfo[r] + "Frequency", 0.05f, 20.0f, 1.0f, Scaling::Logarithmic,
                            plain([r](SubSynthSettings& s) -> float& { return s.modulation.lfoFrequency[r]; })));
  }
  for (int r = 0; r < 2; ++r) {
    rows.push_back(floatRow(lfo[r] + "Initial Normalised Phase", 0.0f, 1.0f, 0.0f, Scaling::Linear,
                            plain([r](SubSynthSettings& s) -> float& {
                              return s.modulation.lfoInitialPhase[r];
                            })));
  }
  for (int r = 0; r < 2; ++r) {
    rows.push_back(boolRow(lfo[r] + "Sync On", false,
                           boolean([r](SubSynthSettings& s) -> bool& { return s.modulation.lfoSyncOn[r]; })));
  }
  for (int r = 0; r < 2; ++r) {
    // The number of choices follows NoteValue's own count, so the row has no length of its own to
    // keep in step.
    rows.push_back(choiceRow(
        lfo[r] + "Sync Period", NoteValue::kNumNamedValues, NoteValue::WholeNote,
        [](int choice) { return NoteValue::toString(NoteValue(static_cast<std::int32_t>(choice))); },
        [](const std::string& text) {
          // Two casts are needed: the inner one converts the NoteValue object to its enum, the
          // outer one turns that into the choice number.
          return static_cast<int>(static_cast<NoteValue::Value>(NoteValue::fromString(text)));
        },
        choiceIndex([r](SubSynthSettings& s) -> std::int32_t& { return s.modulation.lfoSyncPeriod[r]; })));
  }
  // The number is the column in routingAmounts, not the position in this list. Filter Frequency
  // stands twelfth here but writes column 14, and columns 11 to 13 get no row.
  const std::pair<const char*, int> targets[12] = {
      {"Osc 1 Pitch", 0}, {"Osc 2 Pitch", 1}, {"Osc 3 Pitch", 2}, {"Osc 1 Level", 3},
      {"Osc 2 Level", 4}, {"Osc 3 Level", 5}, {"Noise Level", 6}, {"Osc 1 Pan", 7},
      {"Osc 2 Pan", 8},   {"Osc 3 Pan", 9},   {"Noise Pan", 10},  {"Filter Frequency", 14}};
  for (int r = 0; r < 2; ++r) {
    for (const auto& target : targets) {
      const int d = target.second;
      // These are the last 24 rows, twelve for each LFO. "LFO2 -> Filter Frequency" lands at row
      // 70 + 12 + 11 = 93. The name takes "LFO1" without the space used in "LFO 1 Frequency".
      rows.push_back(floatRow(std::string(r == 0 ? "LFO1" : "LFO2") + " -> " + target.first, -1.0f,
                              1.0f, 0.0f, Scaling::Linear,
                              plain([r, d](SubSynthSettings& s) -> float& {
                                // `d` is a copy made for the capture, because `target` refers to
                                // an array that ends with buildTable.
                                return s.modulation.routingAmounts[r][d];
                              })));
    }
  }
  return rows;
}

// Built once, on first use (at a processor's construction), then only read.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = buildTable();
  return rows;
}

}  // namespace

// Copies definitions out of the table, so each caller gets its own parameters while the rows stay
// shared.
SubSynthProcessorParameters createParameters() {
  SubSynthProcessorParameters result;
  for (const Row& row : table()) {
    Parameters& p = result.parameters;
    std::int32_t index = 0;
    switch (row.type) {
      case Parameter::Type::Float:
        index = appendFloatParameter(p, row.name, row.min, row.max, row.defaultValue, row.scaling,
                                     row.power);
        break;
      case Parameter::Type::Int:
        index = appendIntParameter(p, row.name, static_cast<int>(row.min), static_cast<int>(row.max),
                                   static_cast<int>(row.defaultValue));
        break;
      case Parameter::Type::Bool:
        // Bool rows store their default as 0 or 1, and the threshold in the middle turns it back.
        index = appendBoolParameter(p, row.name, row.defaultValue > 0.5f);
        break;
      case Parameter::Type::Choice:
        index = appendChoiceParameter(p, row.name, row.numChoices, static_cast<int>(row.defaultValue),
                                      row.toText, row.fromText);
        break;
    }
    // Pushed once per row, which keeps `indices` parallel to the table. The two lookups below
    // depend on that.
    result.indices.push_back(index);
  }
  return result;
}

void SubSynthProcessorUtilityMethods::updateSettings(const SubSynthProcessorParameters& parameters,
                                                     SubSynthSettings& settings) const {
  const std::vector<Row>& rows = table();
  // Bounded by both sizes, so a parameter record with fewer indices than the table has rows
  // updates only the rows it covers. An index that is not valid is skipped and its field keeps its
  // earlier value.
  for (std::size_t k = 0; k < rows.size() && k < parameters.indices.size(); ++k) {
    const std::int32_t index = parameters.indices[k];
    if (!isValidParameterIndex(parameters.parameters, index)) continue;
    rows[k].write(settings, parameters.parameters[static_cast<std::size_t>(index)]);
  }
}

void SubSynthProcessorUtilityMethods::applyParameterChange(std::int32_t index, float normalisedValue,
                                                           SubSynthProcessorParameters& parameters,
                                                           SubSynthSettings& settings) const {
  if (!isValidParameterIndex(parameters.parameters, index)) return;
  Parameter& parameter = parameters.parameters[static_cast<std::size_t>(index)];
  // Must come before the row's writer, which reads the parameter back. The incoming value is
  // normalised, while most fields want it in plain units, and the parameter does that conversion.
  parameter.setNormalisedValue(normalisedValue);
  const std::vector<Row>& rows = table();
  for (std::size_t k = 0; k < rows.size() && k < parameters.indices.size(); ++k) {
    // Looks for the row by stored index, then touches just its one field. Other settings stay as
    // they are, which makes this lighter than updateSettings for a single change.
    if (parameters.indices[k] == index) {
      rows[k].write(settings, parameter);
      return;
    }
  }
}

std::string SubSynthProcessorUtilityMethods::migrateState(
    const std::string& state, const SubSynthProcessorParameters& parameters) const {
  try {
    StateMigrationRegistry registry;
    // Two steps are registered for this version, the format change ahead of the remembered
    // default.
    registry.addMigration("11.0.0",
                          Processors::StateTransforms::updateParametersFormatToV12(parameters.parameters));
    // The table's own default for "Osc 2 On" is false, so the value given here differs from what
    // createParameters would supply.
    registry.addMigration("11.0.0",
                          Processors::StateTransforms::rememberOldDefaultParameter("Osc 2 On", "true"));
    registry.addMigration("12.0.0",
                          Processors::StateTransforms::updateParametersFormatToV12(parameters.parameters));
    return registry.migrate(state);
  } catch (const std::exception&) {
    // A failure is reported as empty text and not as an exception; the unmigrated input is not
    // handed back.
    return "";
  }
}

}  // namespace SubSynthProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
