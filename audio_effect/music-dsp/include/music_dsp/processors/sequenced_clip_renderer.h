// Renders the part of a sequenced clip that a block's transport position
// covers into the block: audio sample by sample, MIDI events and parameter
// automation at sample offsets from the block start.
#pragma once

#include <memory>

#include "music_dsp/core/block.h"
#include "music_dsp/core/clip.h"
#include "music_dsp/core/sequenced.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SourceProcessorUtilities {

using SequencedClip = Core::Sequenced<Core::Clip>;

// The clip's channel count; 0 without a clip.
int getNumChannelsOf(const std::unique_ptr<SequencedClip>& sequencedClip);

class SequencedClipRenderer {
 public:
  // The capacity of each scratch buffer.
  static constexpr std::size_t kScratchCapacity = 2048;

  explicit SequencedClipRenderer(std::unique_ptr<SequencedClip> sequencedClip);
  SequencedClipRenderer(const SequencedClipRenderer&) = delete;
  SequencedClipRenderer& operator=(const SequencedClipRenderer&) = delete;

  // Audio, MIDI and automation, in that order, at the block's tempo, sample
  // rate and beat position; nothing without a clip or samples. Writes the
  // block's audio channels only, and allocates nothing.
  void render(Core::Block& block);
  void renderAudio(Core::Block& block);
  // Events that would land after the last sample land on it.
  void renderMidi(Core::Block& block);
  // Outside the clip the automation holds its first or last value, with a
  // point at the first and the last sample.
  void renderParameterChanges(Core::Block& block);

  const SequencedClip* getSequencedClip() const { return sequencedClip.get(); }

 private:
  void quantiseInto(const Core::ParameterChanges& changes, Core::Block& block) const;

  std::unique_ptr<SequencedClip> sequencedClip;
  Core::MidiEventBuffer midiScratch;
  Core::ParameterChanges parameterScratchA;
  Core::ParameterChanges parameterScratchB;
};

}  // namespace SourceProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
