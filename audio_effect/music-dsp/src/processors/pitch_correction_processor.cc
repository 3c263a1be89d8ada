/*
 * Exposes the pitch correction engine as a processor with four parameters, MIDI input and a saved
 * state. A parameter change is stored in the list first, and applyParameter then translates it
 * into an engine setting, so list and engine stay in step. The parameter indices are also the
 * order in which the constructor appends them. Restoring a state can swap the engine for one with
 * another channel count, and the remembered preparation settings let the new engine start ready to
 * run.
 */
#include "music_dsp/processors/pitch_correction_processor.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/core/state_transforms.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

namespace Correction = Instruments::Pitch::Correction;

const char* const kRootNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const kScaleNames[] = {"Major", "Minor", "Chromatic", "Pentatonic"};
// Paired with kScaleNames by position: a new scale needs an entry at the same place in both
// tables.
const std::int32_t kScaleMasks[] = {Correction::kMajorScaleMask, Correction::kMinorScaleMask,
                                    Correction::kChromaticScaleMask,
                                    Correction::kPentatonicScaleMask};
// In the order of Correction::PitchCorrectionMode.
const char* const kModeNames[] = {"Scale", "MIDI", "Bypass", "Auto"};

// The most channels a state may ask for: any count above 1 runs the stereo
// engine on channels 0 and 1.
constexpr std::int32_t kMaxStateChannels = 32;

// The array's length N is deduced, so the number of choices follows the table. The lambdas keep a
// reference to the table, which must therefore outlive the parameters; the tables above are
// static.
template <std::size_t N>
void appendChoices(Parameters& parameters, const char* name, const char* const (&texts)[N],
                   int defaultIndex) {
  appendChoiceParameter(
      parameters, name, static_cast<int>(N), defaultIndex,
      [&texts](int i) { return std::string(i >= 0 && i < static_cast<int>(N) ? texts[i] : texts[0]); },
      [&texts](const std::string& text) {
        for (std::size_t i = 0; i < N; ++i) {
          if (text == texts[i]) return static_cast<int>(i);
        }
        // Texts are compared exactly, so "c#" does not match "C#" and gives -1.
        return -1;
      });
}

// The choice's index kept within the table, whatever the stored value.
template <std::size_t N>
std::size_t choiceIndex(const Parameter& parameter) {
  return static_cast<std::size_t>(std::clamp(parameter.getChoiceValue(), 0, static_cast<int>(N) - 1));
}

}  // namespace

std::string PitchCorrectionProcessor::retuneSpeedUnit(int maxRetuneFrames) {
  // Measured at 44.1 kHz on the registry's window of up to 9 frames: how
  // long after a step of the sung pitch the output stays within 5 cents of
  // the new note. The 46 ms analysis frame sets the floor at speed 1.
  if (maxRetuneFrames == 9) return "0: a step lands in 51 ms, 1: in 36 ms (44.1 kHz)";
  // Speed 1 maps to one retune frame, hence the fixed window of 2 * 1 + 1 = 3 hops. A maximum of 4
  // gives 9 hops at speed 0.
  return "0: a window of " + std::to_string(2 * maxRetuneFrames + 1) + " hops, 1: of 3";
}

// Speed runs against the window: 0 gives the maximum and 1 the minimum. Over a range of 1 to 9,
// speed 0.5 gives 0.5 * 8 + 1 = 5, and 0.3 gives 6.6, truncated to 6.
std::int32_t PitchCorrectionProcessor::RetuneRange::toFrames(float speed) const {
  return static_cast<std::int32_t>((1.0f - speed) * static_cast<float>(maximum - minimum) +
                                   static_cast<float>(minimum));
}

float PitchCorrectionProcessor::RetuneRange::toSpeed(std::int32_t frames) const {
  // A range of a single value would divide by zero below. Elsewhere this undoes toFrames up to its
  // truncation: 5 frames in 1 to 9 give 0.5, while 6 frames give 0.375 even if 0.3 was asked for.
  if (maximum == minimum) return 1.0f;
  return 1.0f - static_cast<float>(frames - minimum) / static_cast<float>(maximum - minimum);
}

PitchCorrectionProcessor::PitchCorrectionProcessor(int maxRetuneFrames_, int numChannels_,
                                                   int frameSize_, int hopSize_,
                                                   const MusicDSP::Pitch::PitchDetectorConfig& config_)
    : config(config_),
      maxRetuneFrames(maxRetuneFrames_),
      numChannels(numChannels_),
      frameSize(frameSize_),
      hopSize(hopSize_) {
  // The order of these four calls has to match kRetuneSpeed, kRoot, kScale and kMode, because
  // applyParameter and process use those constants as positions in the list.
  appendFloatParameter(parameters, "Retune Speed", 0.0f, 1.0f, 0.5f,
                       Parameter::ScalingMode::Linear, 1.0f,
                       retuneSpeedUnit(maxRetuneFrames));
  appendChoices(parameters, "Root", kRootNames, 0);
  // The defaults are indices into the tables: 2 is "Chromatic" here, and 3 is "Auto" for the mode
  // below.
  appendChoices(parameters, "Scale", kScaleNames, 2);
  appendChoices(parameters, "Mode", kModeNames, 3);
  engine = makePitchCorrectionEngine(numChannels, config, maxRetuneFrames, frameSize, hopSize);
  retuneRange = {1, maxRetuneFrames};
}

void PitchCorrectionProcessor::prepare(const PreparationSettings& settings) {
  // Comes first because it may throw on a refused rate; lastPreparation then still holds the last
  // settings that worked, which setState relies on.
  engine->prepare(settings);
  lastPreparation = settings;
  prepared = true;
  reset();
}

void PitchCorrectionProcessor::reset() { engine->reset(); }

// Pushes the stored value of one parameter into the engine. The list is indexed before the switch,
// so callers must pass an index from kRetuneSpeed to kMode.
void PitchCorrectionProcessor::applyParameter(std::int32_t index) {
  const Parameter& parameter = parameters[static_cast<std::size_t>(index)];
  switch (index) {
    case kRetuneSpeed:
      engine->setRetuneFrames(retuneRange.toFrames(parameter.getPlainValue()));
      break;
    case kRoot:
      engine->setRoot(static_cast<std::int32_t>(choiceIndex<std::size(kRootNames)>(parameter)));
      break;
    case kScale:
      engine->setScaleMask(kScaleMasks[choiceIndex<std::size(kScaleNames)>(parameter)]);
      break;
    case kMode:
      engine->setMode(static_cast<std::int32_t>(choiceIndex<std::size(kModeNames)>(parameter)));
      break;
    default:
      break;
  }
}

// Notes take effect before the audio of their block, wherever they fall in it, and parameter
// changes after it, so a change is first heard in the next block.
void PitchCorrectionProcessor::process(const Core::Block& input, Core::Block& output) {
  // Cleared first, so the output is silent when there are too few channels, and channels or
  // samples the engine does not write stay silent too.
  output.audio.clear();
  for (const Core::MidiEvent& event : input.midi) {
    if (event.type == 0x80) {
      engine->noteOff(event.data1);
    } else if (event.type == 0x90) {
      engine->noteOn(event.data1);
    }
  }
  const int used = engine->getNumOutputChannels();
  // The shortest of the three lengths wins: 512, 480 and 512 process 480 samples. A negative count
  // becomes 0 and skips the engine.
  const int n = std::max(0, std::min({input.context.num_samples, input.audio.getNumSamples(),
                                      output.audio.getNumSamples()}));
  if (input.audio.getNumChannels() >= used && output.audio.getNumChannels() >= used && n > 0) {
    if (used == 1) {
      engine->process(input.audio.getReadPointer(0, 0), output.audio.getWritePointer(0, 0),
                      nullptr, nullptr, n);
    } else {
      engine->process(input.audio.getReadPointer(0, 0), output.audio.getWritePointer(0, 0),
                      input.audio.getReadPointer(1, 0), output.audio.getWritePointer(1, 0), n);
    }
  }
  for (const Core::ParameterValueQueue& queue : input.parameter_changes) {
    if (queue.parameter_index < kRetuneSpeed || queue.parameter_index > kMode) continue;
    if (queue.points.empty()) continue;
    // Only the last point of the queue counts, since the engine is updated once per block.
    parameters[static_cast<std::size_t>(queue.parameter_index)].setNormalisedValue(
        queue.points.back().value);
    applyParameter(queue.parameter_index);
  }
}

int PitchCorrectionProcessor::getLatencySamples() {
  // Counts the same delay the engine builds as historyDelay, in hops, plus one frame. With 9
  // retune frames, a hop of 256 and a frame of 2048 that is 4352 samples, plus 256 for each
  // history frame. The current retune speed plays no part.
  return (maxRetuneFrames + static_cast<int>(config.historyFrames)) * hopSize + frameSize;
}

// The channel count is added beside the parameters because setState refuses a state without it.
std::vector<std::uint8_t> PitchCorrectionProcessor::getState() {
  auto state = parseJsonText(writeProcessorState(parameters));
  state["num_input_channels"] = numChannels;
  const std::string text = dumpJson(state);
  return {text.begin(), text.end()};
}

// Returns false on failure and throws no standard exception. The refusal text is filled in for a
// bad channel count only; other failures leave it empty.
bool PitchCorrectionProcessor::setState(std::vector<std::uint8_t> state) {
  refusal.clear();
  try {
    StateMigrationRegistry migrations;
    migrations.addMigration("13.0.0", Core::StateTransforms::updateNonParametersFormatToV13());
    const std::string migrated = migrations.migrate(std::string(state.begin(), state.end()));
    const auto json = parseJsonText(migrated);
    const bool counted = json.is_object() && json.contains("num_input_channels") &&
                         json.at("num_input_channels").is_number_integer();
    // A missing or non-integer count becomes 0 and so fails the same range test. A JSON 2.0 counts
    // as non-integer.
    const auto channels = counted ? json.at("num_input_channels").get<std::int64_t>() : 0;
    if (channels < 1 || channels > kMaxStateChannels) {
      refusal = "it needs \"num_input_channels\", an integer from 1 to " +
                std::to_string(kMaxStateChannels) + ", beside \"parameters\"";
      return false;
    }

    // Everything that can fail runs before anything changes.
    std::unique_ptr<PitchCorrectionProcessorCommon> replacement;
    // An unchanged count keeps the running engine, with its held notes and buffered audio.
    if (channels != numChannels) {
      replacement = makePitchCorrectionEngine(static_cast<std::int32_t>(channels), config,
                                              maxRetuneFrames, frameSize, hopSize);
      // Can throw on a refused rate, so it runs while the old engine and the parameters are still
      // untouched.
      if (prepared) replacement->prepare(lastPreparation);
    }
    // A state without parameters keeps them; parameters that do not apply
    // refuse the whole state (readProcessorState then changes none).
    if (json.contains("parameters") && !readProcessorState(migrated, parameters)) return false;

    if (replacement) {
      if (prepared) replacement->reset();
      engine = std::move(replacement);
      numChannels = static_cast<std::int32_t>(channels);
    }
    // Needed in both cases: a new engine knows nothing of the parameters yet, and a kept one still
    // has the settings from before the state was read.
    for (std::int32_t index = kRetuneSpeed; index <= kMode; ++index) applyParameter(index);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A null pointer leaves the current engine in place. The new engine is not prepared here and
// receives no parameter values, so the caller hands over one that is set up.
void PitchCorrectionProcessor::replaceEngine(
    std::unique_ptr<PitchCorrectionProcessorCommon> replacement) {
  if (replacement) engine = std::move(replacement);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
