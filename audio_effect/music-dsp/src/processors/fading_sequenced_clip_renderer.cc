/*
 * Plays a sequenced clip into an output block under a fade envelope. Each call renders the clip
 * into a private working block, then adds that audio to the output, scaled by the envelope, which
 * follows the gate. prepare must have sized the working block for the longest block to come.
 */
#include "music_dsp/processors/fading_sequenced_clip_renderer.h"

#include <algorithm>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SourceProcessorUtilities {

// The channel count is read from the clip before the clip is moved away, so internalBlock must be
// declared ahead of clipRenderer in the class.
FadingSequencedClipRenderer::FadingSequencedClipRenderer(
    std::unique_ptr<SequencedClip> sequencedClip, std::unique_ptr<DSP::EnvelopeGenerator> envelope)
    : internalBlock(getNumChannelsOf(sequencedClip), 0),
      clipRenderer(std::move(sequencedClip)),
      fadeEnvelope(std::move(envelope)) {}

void FadingSequencedClipRenderer::prepare(const PreparationSettings& settings) {
  fadeEnvelope->setSampleRate(settings.sample_rate);
  internalBlock.setNumSamples(std::max(0, settings.maximum_block_length));
}

void FadingSequencedClipRenderer::resetFade() {
  fadeEnvelope->setAttackMs(0.0f);
  fadeEnvelope->reset();
}

bool FadingSequencedClipRenderer::isFinished() const {
  return fadeEnvelope->getStage() == DSP::EnvelopeGenerator::kIdle;
}

void FadingSequencedClipRenderer::process(Core::Block& output, bool gate) {
  const int n = output.context.num_samples;
  const int prepared = internalBlock.audio.getNumSamples();
  // A block longer than the prepared length is skipped whole: neither the clip nor the envelope
  // advances.
  if (internalBlock.audio.getNumChannels() > 0 && prepared < n) return;
  // The working block keeps its prepared audio size; only the context moves.
  internalBlock.context = output.context;
  clipRenderer.render(internalBlock);

  const int channels = std::min(internalBlock.audio.getNumChannels(), output.audio.getNumChannels());
  const int writable = std::min(n, output.audio.getNumSamples());
  const float gateValue = gate ? 1.0f : 0.0f;
  for (int i = 0; i < n; ++i) {
    // The envelope steps for all n frames, even those past the end of the output audio, so the
    // fade keeps time with the clip.
    const float g = fadeEnvelope->setGate(gateValue);
    if (i >= writable) continue;
    for (int j = 0; j < channels; ++j) {
      output.audio.getWritePointer(j, i)[0] += g * internalBlock.audio.getReadPointer(j, i)[0];
    }
  }
  // Events pass through only while the gate is open; during the fade-out just the audio continues.
  if (gate) {
    for (const Core::MidiEvent& event : internalBlock.midi) output.midi.push_back(event);
    for (const Core::ParameterValueQueue& queue : internalBlock.parameter_changes) {
      for (const Core::ParameterValueQueue::Point& point : queue.points) {
        output.parameter_changes.addParameterChange({queue.parameter_index, point.time, point.value});
      }
    }
  }
  internalBlock.clear();
}

}  // namespace SourceProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
