/*
 * Wraps caller-owned samples as named planar or interleaved views and copies such views. Each
 * constructor taking samples or a view sets the flag to match the view it makes, and both copy
 * operations go through cloneView, which picks the concrete view type by that flag.
 */
#include "audio_effect/src/include/framework/bus.h"

#include <cassert>
#include <utility>

namespace ostrel {

Bus::Bus(std::string name, float** channels, int num_channels, int num_samples)
    : audio_buffer(std::make_unique<AudioBuffer2D>(channels, num_channels, num_samples)),
      interleaved(false),
      name(std::move(name)) {}

Bus::Bus(std::string name, const AudioBuffer2D& view)
    : audio_buffer(std::make_unique<AudioBuffer2D>(view)), interleaved(false), name(std::move(name)) {}

Bus::Bus(std::string name, float* interleaved_data, int num_channels, int num_samples)
    : audio_buffer(
          std::make_unique<AudioBufferInterleave1D>(interleaved_data, num_channels, num_samples)),
      interleaved(true),
      name(std::move(name)) {}

Bus::Bus(std::string name, const AudioBufferInterleave1D& view)
    : audio_buffer(std::make_unique<AudioBufferInterleave1D>(view)),
      interleaved(true),
      name(std::move(name)) {}

Bus::Bus(const Bus& other) : interleaved(other.interleaved), name(other.name) { cloneView(other); }

Bus& Bus::operator=(const Bus& other) {
  // cloneView drops this bus's view before it reads the source, so without this test a
  // self-assignment would lose the view.
  if (this == &other) return *this;
  name = other.name;
  // Must come before cloneView, which reads this bus's own flag, not the source's, to choose the
  // type.
  interleaved = other.interleaved;
  cloneView(other);
  return *this;
}

void Bus::cloneView(const Bus& source) {
  audio_buffer.reset();
  if (!source.audio_buffer) return;  // a default-constructed bus has no view to clone
  if (interleaved) {
    // The fields are public, so a flag changed without its view would make the cast below invalid;
    // debug builds stop here.
    assert(dynamic_cast<const AudioBufferInterleave1D*>(source.audio_buffer.get()) != nullptr);
    audio_buffer = std::make_unique<AudioBufferInterleave1D>(
        static_cast<const AudioBufferInterleave1D&>(*source.audio_buffer));
  } else {
    assert(dynamic_cast<const AudioBuffer2D*>(source.audio_buffer.get()) != nullptr);
    audio_buffer =
        std::make_unique<AudioBuffer2D>(static_cast<const AudioBuffer2D&>(*source.audio_buffer));
  }
}

}  // namespace ostrel
