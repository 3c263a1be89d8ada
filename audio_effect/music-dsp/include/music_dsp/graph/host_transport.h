// The musical transport shared between the host's threads and the rendering
// thread: playing state, position in samples and beats, tempo, time signature
// and sample rate. Every member is atomic, but members are not read or written
// together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

struct HostTransport {
  std::atomic<bool> playing{false};
  // Position of the current block's first sample; unsigned, so that it
  // counts on past 2^31 samples (12.4 hours at 48 kHz) and wraps only at 2^32.
  std::atomic<std::uint32_t> sample_position{0};
  // Length of the block being rendered, stored at the start of each render.
  std::atomic<std::int32_t> block_length{0};
  std::atomic<double> sample_rate{1.0};
  std::atomic<double> tempo{120.0};
  std::atomic<std::int32_t> time_signature_numerator{4};
  std::atomic<std::int32_t> time_signature_denominator{4};
  // The moment the current block's rendering began.
  std::atomic<std::chrono::steady_clock::time_point> block_start_time{
      std::chrono::steady_clock::time_point{}};
  // Position of the current block's first sample, in beats.
  std::atomic<double> beat_position{0.0};

  // Moves the positions on by a rendered block of numSamples samples. The
  // beat position is loaded and stored, not updated in one atomic step: only
  // the rendering thread advances the transport.
  void advance(std::int32_t numSamples);
};

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
