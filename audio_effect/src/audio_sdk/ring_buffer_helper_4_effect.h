// Two banks of sample rings, one ring per bus and channel: the samples that
// wait to be processed and the processed samples that wait to be handed back.
// The banks grow with the buses pushed into them (at most 65536 samples per
// ring). A bus carries one or two channels; other buses are refused with -1.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_sdk/ring_buffer_x.h"
#include "audio_effect/src/include/framework/bus.h"

class RingBufferHelper4Effect {
 public:
  static constexpr int kMaxChannelsPerBus = 2;
  // A call refused because of its buses: nothing has changed.
  static constexpr int32_t kRefused = -1;

  RingBufferHelper4Effect();

  // Append every bus's samples to its rings; answer the last bus's sample
  // count.
  int32_t pushUnprocessed(const std::vector<ostrel::Bus>& buses);
  int32_t pushProcessed(const std::vector<ostrel::Bus>& buses);
  // Fill each bus whose rings hold a whole bus length, leave the others
  // untouched; answer the last bus's count (0 when it was left untouched).
  int32_t popUnprocessed(std::vector<ostrel::Bus>& buses);
  int32_t popProcessed(std::vector<ostrel::Bus>& buses);

  // Points each frame bus's channels at the oldest count samples of its
  // unprocessed rings, when every one of them lies in one run; false (the
  // frame buses untouched) otherwise. Frame buses must be planar.
  bool viewUnprocessed(std::vector<ostrel::Bus>& frames, int count);
  // Moves the oldest count unprocessed samples of each of these buses'
  // rings to the processed rings (after a frame was worked on in place).
  void moveToProcessed(const std::vector<ostrel::Bus>& frames, int count);

  // Appends count zeros to every processed ring (growing it when needed):
  // silence handed back ahead of the processed samples still to come.
  void padProcessed(uint32_t count);

  // Samples waiting in the ring of bus 0, channel 0.
  int32_t getUnprocessedSize() const;
  int32_t getProcessedSize() const;

  void clearUnprocessed();
  void clearProcessed();
  void clearAll();

 private:
  using Bank = std::vector<std::vector<ostrel::RingBufferX>>;

  static int32_t push(Bank& bank, const std::vector<ostrel::Bus>& buses);
  static int32_t pop(Bank& bank, std::vector<ostrel::Bus>& buses);
  static void makeLargeEnough(Bank& bank, const std::vector<ostrel::Bus>& buses);
  static int32_t sizeOf(const Bank& bank);
  static void clear(Bank& bank);

  Bank unprocessed_sample_ringbuffer_;
  Bank processed_sample_ringbuffer_;
};
