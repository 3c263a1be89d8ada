// The samples of a fixed-frame effect's streams between the host and the
// frames: per bus one store holding, in stream order, the processed samples
// that wait to be handed back and, behind them, the samples that wait to be
// processed. A frame is worked on where it lies in its store, so a sample is
// copied once on its way in and once on its way out. The stores grow with the
// buses pushed into them (a block of at most 65536 samples is carried whole).
// A bus carries one or two channels; other buses are refused with -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "common_util/sample_copy.h"

class RingBufferHelper4Effect {
 public:
  static constexpr int kMaxChannelsPerBus = 2;
  // A call refused because of its buses: nothing has changed.
  static constexpr int32_t kRefused = -1;

  RingBufferHelper4Effect();

  // Append every bus's samples to its unprocessed samples; answer the last
  // bus's sample count.
  int32_t pushUnprocessed(const std::vector<ostrel::Bus>& buses);
  // Append every bus's samples to its processed samples (ahead of those still
  // waiting to be processed); answer the last bus's sample count.
  int32_t pushProcessed(const std::vector<ostrel::Bus>& buses);
  // Fill each bus whose store holds a whole bus length, leave the others
  // untouched; answer the last bus's count (0 when it was left untouched).
  int32_t popUnprocessed(std::vector<ostrel::Bus>& buses);
  int32_t popProcessed(std::vector<ostrel::Bus>& buses);

  // When every store holds at least its bus's length of processed samples
  // (planar buses), hands the oldest of them back into the buses and takes
  // the buses' samples in as unprocessed, in one pass over each channel, and
  // answers the last bus's count; otherwise changes nothing and answers 0.
  int32_t exchangeProcessed(std::vector<ostrel::Bus>& buses);

  // Points each frame bus's channels at the oldest count unprocessed samples
  // of its store, when every store holds that many; false (the frame buses
  // untouched) otherwise. Frame buses must be planar.
  bool viewUnprocessed(std::vector<ostrel::Bus>& frames, int count);
  // The oldest count unprocessed samples of these buses' stores become
  // processed (after a frame was worked on in place).
  void markProcessed(const std::vector<ostrel::Bus>& frames, int count);

  // Appends count zeros to every store's processed samples: silence handed
  // back ahead of the processed samples still to come.
  void padProcessed(uint32_t count);

  // Samples waiting in the store of bus 0.
  int32_t getUnprocessedSize() const { return static_cast<int32_t>(stores_[0].unprocessed()); }
  int32_t getProcessedSize() const { return static_cast<int32_t>(stores_[0].processed()); }

  void clearUnprocessed();
  void clearProcessed();
  void clearAll();

 private:
  // One bus: the samples [read, boundary) are processed, [boundary, write)
  // wait to be processed, for every channel at the same positions.
  struct Store {
    std::vector<float> samples;  // kMaxChannelsPerBus runs of capacity samples
    uint32_t capacity = 0;
    uint32_t read = 0;
    uint32_t boundary = 0;
    uint32_t write = 0;

    float* channel(int c) { return samples.data() + static_cast<size_t>(c) * capacity; }
    uint32_t processed() const { return boundary - read; }
    uint32_t unprocessed() const { return write - boundary; }
    // Room for count samples behind write: the waiting samples move to the
    // front when the end is near, and the store grows when they would not
    // fit beside count more. Past the largest store the oldest samples go.
    void makeRoom(uint32_t count);
    // Opens count samples at boundary (moving the unprocessed ones back) and
    // counts them as processed; the caller fills them.
    void openAtBoundary(uint32_t count);
    // Takes count samples away at boundary, closing the gap.
    void closeAtBoundary(uint32_t count);
  };

  Store& storeFor(size_t i, uint32_t count);
  int32_t push(const std::vector<ostrel::Bus>& buses, bool processed);
  int32_t pop(std::vector<ostrel::Bus>& buses, bool processed);
  void copyFrom(const ostrel::Bus& bus, int c, uint32_t first, uint32_t count, float* to) const;
  void copyTo(const float* from, uint32_t count, ostrel::Bus& bus, int c) const;

  std::vector<Store> stores_;
  // The copy forms for runs of samples, chosen once.
  kivocore::CopySamplesForm copy_;
  kivocore::ExchangeSamplesForm exchange_;
};
