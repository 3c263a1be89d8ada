#include "music_dsp/graph/host_transport.h"

#include "music_dsp/core/tempo_conversions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

void HostTransport::advance(std::int32_t numSamples) {
  const double beats = samplesToBeats(numSamples, sample_rate.load(), tempo.load());
  // Unsigned atomic arithmetic wraps modulo 2^32; a transport left running
  // for days neither turns negative nor overflows into undefined behaviour.
  sample_position.fetch_add(static_cast<std::uint32_t>(numSamples));
  beat_position.store(beat_position.load() + beats);
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
