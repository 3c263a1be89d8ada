// The transport state a block is processed in, copied from the host
// transport before every process call.
#pragma once

#include <chrono>
#include <cstdint>

#include "music_dsp/core/time_signature.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

struct ProcessingContext {
  bool is_playing = false;
  // The number of samples processors process in this block.
  std::int32_t num_samples = 0;
  // When the current render call started.
  std::chrono::steady_clock::time_point timestamp{};
  std::int32_t sample_position = 0;
  double tempo = 0.0;
  TimeSignature time_signature;
  double beat_position = 0.0;
  double sample_rate = 0.0;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
