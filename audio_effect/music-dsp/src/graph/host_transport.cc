#include "music_dsp/graph/host_transport.h"

#include "music_dsp/core/tempo_conversions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

void HostTransport::advance(std::int32_t numSamples) {
  const double beats = samplesToBeats(numSamples, sample_rate.load(), tempo.load());
  // Atomic integer arithmetic wraps; a transport left running for days does
  // not overflow into undefined behaviour.
  sample_position.fetch_add(numSamples);
  beat_position.store(beat_position.load() + beats);
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
