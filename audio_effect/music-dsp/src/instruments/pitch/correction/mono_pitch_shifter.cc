/*
 * Shifts a mono stream by running a spectral corrector on the overlapping frames that an
 * overlap-add framer cuts from it.
 */
#include "music_dsp/instruments/pitch/correction/mono_pitch_shifter.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

// The callback captures this, so it stays bound to this object's address and must not outlive it.
MonoPitchShifter::MonoPitchShifter(int frameSize, int hop, bool formantPreservation)
    : corrector(frameSize, hop, formantPreservation),
      framer([this](const float* in, float* out, int n) { corrector.processFrame(in, out, n); },
             frameSize, hop, 4) {}

void MonoPitchShifter::process(kivocore::span<const float> in, kivocore::span<float> out) {
  const std::size_t count = std::min(in.size(), out.size());
  for (std::size_t i = 0; i < count; ++i) out[i] = processSample(in[i]);
}

// Both hold history: the corrector its phases, the framer its partial frames.
void MonoPitchShifter::reset() {
  corrector.reset();
  framer.reset();
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
