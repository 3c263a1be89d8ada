// The back end of an effect handle: the effect built by name for the handle's
// identify, and the scratch that carries the host's samples to it. The
// scratch is sized at creation: the echo kinds carry a host block to the
// effect in pieces of at most echoPieceFrames, so that no block length ever
// makes processing allocate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/include/framework/effect.h"

namespace kivocore {
namespace capi {

struct KIVOCoreEffect {
  KIVOCoreEffect(std::shared_ptr<ostrel::Effect> effect, int32_t identify, int32_t channels);
  // Logs "destruct kivo core effect" at DEBUG and drops the effect reference.
  ~KIVOCoreEffect();
  KIVOCoreEffect(const KIVOCoreEffect&) = delete;
  KIVOCoreEffect& operator=(const KIVOCoreEffect&) = delete;

  // Never empty in a record that creation handed out.
  std::shared_ptr<ostrel::Effect> effect;
  int32_t identify = 300;
  // The channel count the effect was created for; wider input is refused.
  int32_t channels = 0;

  // The echo kinds' room for one piece of a host block, in frames per
  // channel; each piece is a whole number of the effect's blocks within it.
  static constexpr uint32_t kEchoPieceFrames = 4096;
  uint32_t echoPieceFrames = 0;
  // The echo kinds' interleaved copies of one piece of the microphone and the
  // reference (channels x echoPieceFrames each), and the buses "master" and
  // "reference" over them.
  std::vector<float> microphone;
  std::vector<float> reference;
  std::vector<ostrel::Bus> echoBuses;
  // The single-signal kinds' bus "master" over the host's own samples, in
  // the planar and the interleaved form.
  std::vector<ostrel::Bus> planarBus;
  std::vector<ostrel::Bus> interleavedBus;
  // The single-signal bus of the last processed block.
  ostrel::Bus* lastBus = nullptr;
};

}  // namespace capi
}  // namespace kivocore
