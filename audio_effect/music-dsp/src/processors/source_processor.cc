/*
 * Plays a sequenced clip and lets another replace it with a crossfade. setSourceClip builds a
 * renderer and posts it to the incoming queue; process, prepare and reset take it from there, make
 * it current and move the replaced one to the fading list. process retires fading renderers once
 * they finish, through the release queue where that accepts them. getState writes the parameters
 * and the current clip as JSON text, and setState builds a new current renderer from such a clip.
 */
#include "music_dsp/processors/source_processor.h"

#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/clip_serialisation.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kAllNotesOff = 123;
constexpr int kMidiChannels = 16;

std::unique_ptr<SourceProcessor::SequencedClip> emptyClip() {
  return std::make_unique<SourceProcessor::SequencedClip>(Core::Clip(), 0.0, 0.0);
}

}  // namespace

SourceProcessor::SourceProcessor(std::shared_ptr<File::IResourceLoader> loader)
    : SourceProcessor(emptyClip(), std::move(loader)) {}

// numChannels is read through current, so current must be declared before it in the class. The
// first clip gets no fade-in.
SourceProcessor::SourceProcessor(std::unique_ptr<SequencedClip> sequencedClip,
                                 std::shared_ptr<File::IResourceLoader> loader)
    : current(makeRenderer(std::move(sequencedClip), 0.0f)),
      numChannels(current->getSequencedClip()->getItem().getNumChannels()),
      incoming(kQueueCapacity),
      fading(kQueueCapacity),
      releaseQueue(kQueueCapacity, kReleasePeriodMs),
      resourceLoader(std::move(loader)) {}

// Rejects a null clip, so code using a renderer can rely on its clip. Sustain stays at full level,
// which leaves the envelope to shape just the fade-in and the fade-out.
std::unique_ptr<SourceProcessor::Renderer> SourceProcessor::makeRenderer(
    std::unique_ptr<SequencedClip> clip, float fadeInMs) {
  if (!clip) {
    throw std::runtime_error(
        "Can't handle nullptr source_clips in MusicDSP::Processors::SourceProcessor.");
  }
  EnvelopeGeneratorSettings settings;
  settings.attackMs = 0.0f;
  settings.decayMs = 0.0f;
  settings.sustainLevel = 1.0f;
  settings.releaseDelayMs = 0.0f;
  settings.releaseMs = 0.0f;
  settings.curve = 0;
  settings.attackCurvature = 0.31536f;
  settings.decayCurvature = 0.75f;
  settings.releaseCurvature = 0.75f;
  auto envelope = std::make_unique<DSP::EnvelopeGenerator>(settings);
  envelope->setAttackMs(fadeInMs);
  envelope->setReleaseMs(kCrossfadeMs);
  return std::make_unique<Renderer>(std::move(clip), std::move(envelope));
}

// If the release queue refuses the renderer, it is destroyed right here.
void SourceProcessor::retire(std::unique_ptr<Renderer>& renderer) {
  if (!releaseQueue.dispose(renderer)) renderer.reset();
}

void SourceProcessor::retireFadingRenderers() {
  for (auto& renderer : fading) retire(renderer);
  fading.clear();
}

// Takes posted renderers in order until the queue is empty, so the last one ends up current. With
// two waiting and room in the list, the playing clip and the first of the two both go to fading.
bool SourceProcessor::adoptPostedRenderers() {
  bool adopted = false;
  std::unique_ptr<Renderer> posted;
  while (incoming.pop(posted)) {
    if (fading.full()) {
      // Nowhere to fade it out: the playing clip is cut.
      current.reset();
    } else {
      fading.takeNextFreeSlot() = std::move(current);
    }
    current = std::move(posted);
    adopted = true;
  }
  return adopted;
}

void SourceProcessor::prepare(const PreparationSettings& settings) {
  adoptPostedRenderers();
  current->prepare(settings);
  preparedSampleRate.store(settings.sample_rate);
  preparedMaximumBlockLength.store(settings.maximum_block_length);
  // Set after the two values, so a thread that sees the flag also sees the settings it announces.
  hasPreparationSettings.store(true);
  reset();
}

void SourceProcessor::reset() {
  adoptPostedRenderers();
  current->resetFade();
  retireFadingRenderers();
}

void SourceProcessor::process(const Core::Block&, Core::Block& output) {
  output.audio.clear();

  // Finished renderers leave before new ones are adopted, since each freed slot can spare a
  // replaced clip from being cut.
  for (auto it = fading.begin(); it != fading.end();) {
    if ((*it)->isFinished()) {
      retire(*it);
      it = fading.erase(it);
    } else {
      ++it;
    }
  }

  if (adoptPostedRenderers()) {
    // Notes started by the replaced clip may never get their note-off, so every channel is
    // silenced at the block's start, before the renderers run.
    for (int channel = 0; channel < kMidiChannels; ++channel) {
      output.midi.push_back({0.0, kControlChange, static_cast<std::uint8_t>(channel), kAllNotesOff, 0});
    }
  }

  if (output.context.is_playing) {
    current->process(output, true);
    for (auto& renderer : fading) renderer->process(output, false);
  } else {
    // While stopped, nothing is rendered and running fades are dropped, so none carries over into
    // the next start.
    current->resetFade();
    retireFadingRenderers();
  }
}

// The channel check comes before the push, so a refused clip leaves playback as it was. Preparing
// happens here to spare process() that work.
void SourceProcessor::setSourceClip(std::unique_ptr<SequencedClip> sequencedClip) {
  auto renderer = makeRenderer(std::move(sequencedClip), kCrossfadeMs);
  const int channels = renderer->getSequencedClip()->getItem().getNumChannels();
  if (channels != numChannels) {
    throw std::invalid_argument(
        "Setting a new source clip on a Processors::SourceProcessor that has a different number "
        "of audio channels is not allowed. Current = " +
        std::to_string(numChannels) + ", New = " + std::to_string(channels));
  }
  if (hasPreparationSettings.load()) {
    renderer->prepare({preparedSampleRate.load(), preparedMaximumBlockLength.load()});
  }
  // A full queue drops the clip here, on the control thread.
  incoming.push(std::move(renderer));
}

std::vector<std::uint8_t> SourceProcessor::getState() {
  nlohmann::json state = parseJsonText(writeProcessorState(parameters));
  const Core::Clip& clip = current->getSequencedClip()->getItem();
  // One file URI is enough to save the clip; with none, an empty object is written.
  const bool serialisable = !clip.getAudioFileUri().empty() || !clip.getMidiFileUri().empty() ||
                            !clip.getParameterChangesFileUri().empty();
  state["sequenced_clip"] =
      serialisable
          ? parseJsonText(ClipSerialisation::serialiseSequencedClip(*current->getSequencedClip()))
          : nlohmann::json::object();
  const std::string text = dumpJson(state);
  return {text.begin(), text.end()};
}

bool SourceProcessor::setState(std::vector<std::uint8_t> state) {
  // current is replaced after the new renderer has been built and checked, so a missing key, a
  // null clip or a wrong channel count returns false and keeps the old clip.
  try {
    const nlohmann::json parsed = parseJson(state);
    auto renderer = makeRenderer(
        sequencedClipFromJson(dumpJson(parsed.at("sequenced_clip")), resourceLoader.get()), 0.0f);
    const int channels = renderer->getSequencedClip()->getItem().getNumChannels();
    // A source built without a clip has no channels yet and takes any;
    // otherwise the graph around it was sized for its channel count.
    if (numChannels != 0 && channels != numChannels) return false;
    current = std::move(renderer);
    numChannels = channels;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
