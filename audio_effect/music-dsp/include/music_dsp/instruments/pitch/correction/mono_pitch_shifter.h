// Transposes a mono stream sample by sample: a PitchCorrectorEngine behind
// an overlap-add framer (latency frameSize - 1 samples).
#pragma once

#include "common_util/span.h"
#include "music_dsp/instruments/pitch/correction/overlap_add_framer.h"
#include "music_dsp/instruments/pitch/correction/pitch_corrector_engine.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

class MonoPitchShifter {
 public:
  // Throws std::invalid_argument unless 1 <= hop < frameSize and
  // frameSize >= 22.
  MonoPitchShifter(int frameSize, int hop, bool formantPreservation);
  MonoPitchShifter(const MonoPitchShifter&) = delete;
  MonoPitchShifter& operator=(const MonoPitchShifter&) = delete;

  float processSample(float x) {
    framer.push(x);
    return framer.pop();
  }
  // Equal lengths; the first min(in, out) samples otherwise.
  void process(kivocore::span<const float> in, kivocore::span<float> out);
  void setRatio(float r) { corrector.setRatio(r); }
  // See PitchCorrectorEngine::setFundamental.
  void setFundamental(float cyclesPerSample) { corrector.setFundamental(cyclesPerSample); }
  void reset();

  int latencySamples() const { return framer.frameSize() - 1; }
  void seedRandomPhases(uint32_t seed) { corrector.seedRandomPhases(seed); }

 private:
  PitchCorrectorEngine corrector;
  OverlapAddFramer framer;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
