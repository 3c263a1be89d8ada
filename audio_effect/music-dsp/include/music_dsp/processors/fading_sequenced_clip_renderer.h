// Plays one sequenced clip into processing blocks, scaled by a fade
// envelope whose gate opens and closes it, and adds it to each block; its
// own working block lets several renderers mix into one output.
#pragma once

#include <memory>

#include "music_dsp/core/block.h"
#include "music_dsp/dsp/envelope_generator.h"
#include "music_dsp/processors/preparation_settings.h"
#include "music_dsp/processors/sequenced_clip_renderer.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SourceProcessorUtilities {

class FadingSequencedClipRenderer {
 public:
  FadingSequencedClipRenderer(std::unique_ptr<SequencedClip> sequencedClip,
                              std::unique_ptr<DSP::EnvelopeGenerator> fadeEnvelope);
  FadingSequencedClipRenderer(const FadingSequencedClipRenderer&) = delete;
  FadingSequencedClipRenderer& operator=(const FadingSequencedClipRenderer&) = delete;

  // Sizes the working block to the longest block; the envelope throws
  // std::runtime_error "Sample rate must be > 0" for a rate <= 0.
  void prepare(const PreparationSettings& settings);
  // No fade-in at the next open gate; the envelope goes idle.
  void resetFade();
  // The envelope is idle: reset, or faded out.
  bool isFinished() const;
  const SequencedClip* getSequencedClip() const { return clipRenderer.getSequencedClip(); }

  // Adds the clip's audio, faded, to the output's channels it has; with the
  // gate open also its events and automation. A block longer than prepared
  // gets nothing and the fade stands still. Allocates nothing.
  void process(Core::Block& output, bool gate);

 private:
  Core::Block internalBlock;
  SequencedClipRenderer clipRenderer;
  std::unique_ptr<DSP::EnvelopeGenerator> fadeEnvelope;
};

}  // namespace SourceProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
