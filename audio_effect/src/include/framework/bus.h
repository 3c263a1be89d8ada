// One named audio stream handed to an effect: a view of somebody else's
// samples, a flag naming the view's form, and a name ("master", "reference",
// "temp"). Copying a bus copies the view, never the samples, so a copy writes
// the same memory as the original.
#pragma once

#include <memory>
#include <string>

#include "audio_effect/src/include/framework/audio_buffer.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/include/framework/audio_buffer_interleave_1d.h"

namespace ostrel {

class Bus {
 public:
  Bus() = default;
  // Planar forms; throw std::invalid_argument for more than 32 channels.
  Bus(std::string name, float** channels, int num_channels, int num_samples);
  Bus(std::string name, const AudioBuffer2D& view);
  Bus(std::string name, float* interleaved, int num_channels, int num_samples);
  Bus(std::string name, const AudioBufferInterleave1D& view);

  Bus(const Bus& other);
  Bus& operator=(const Bus& other);
  Bus(Bus&&) noexcept = default;
  Bus& operator=(Bus&&) noexcept = default;
  ~Bus() = default;

  std::string getName() const { return name; }
  // 0 for a bus without a view.
  int32_t getNumChannels() const { return audio_buffer ? audio_buffer->getNumChannels() : 0; }
  bool isInterleaved() const { return interleaved; }

  // Public: effects read and write these directly. The view's dynamic type is
  // AudioBufferInterleave1D exactly when interleaved is true.
  std::unique_ptr<AudioBuffer> audio_buffer;
  bool interleaved = false;
  std::string name;

 private:
  void cloneView(const Bus& source);
};

}  // namespace ostrel
