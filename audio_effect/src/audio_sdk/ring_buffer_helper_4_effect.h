// The samples of a fixed-frame effect's streams between the host and the
// frames: per bus one store holding, in stream order, the processed samples
// that wait to be handed back and, behind them, the samples that wait to be
// processed. The stores grow with the buses pushed into them (a block of at
// most 65536 samples is carried whole). A bus carries one or two channels;
// other buses are refused with -1. The fixed-frame adapter streams through
// the same stores locked to its frame length (below).
#pragma once

#include <algorithm>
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

  // Frame-locked streaming, the fixed-frame adapter's steady state. After
  // lockToFrames(F) each store channel holds a ring of one frame: the
  // unprocessed samples of the frame being filled lie before a position u,
  // the processed samples still to be handed back lie after it (F - 1 - u of
  // them; slot u is spent). Each sample taken in at u hands back the one at
  // u + 1, so the output lags the input by F - 1 samples, every sample is
  // moved once each way, and the ring stays in the cache. Each new frame
  // starts up to 7 samples below the one being handed back, so that its runs
  // lie as the host's do modulo a vector group and the stores of both runs
  // can be aligned together. The operations above first lay the stores out
  // in stream order again.
  //
  // Empties the stores, then F - 1 samples of silence wait as processed.
  void lockToFrames(uint32_t frame_length);
  // The locked frame length; 0 when the stores are laid out in stream order.
  uint32_t lockedFrameLength() const { return frame_length_; }
  // A store for each of count buses, with a frame ring when locked, and
  // while unlocked room enough to lock to frame_length later without
  // allocating.
  void fitStores(size_t count, uint32_t frame_length) {
    if (stores_.size() < count || reserved_ < frame_length) {
      makeStores(count, frame_length_ != 0 ? 0 : lockedRoom(frame_length));
      if (frame_length_ == 0) reserved_ = std::max(reserved_, frame_length);
    }
  }
  // Points each frame bus's channels at the first frame_length samples of
  // its store (the frame ring when locked), making stores as needed. Frame
  // buses are planar and carry at most two channels.
  void viewFrames(std::vector<ostrel::Bus>& frames, uint32_t frame_length);

  // Hands back and takes in the buses' samples from sample first on, up to
  // the block's end or just past the sample that completes a frame
  // (frameIsFull), and answers where it stopped. The buses carry one or two
  // channels and the same number of samples each, and have a store each
  // (fitStores).
  uint32_t streamUntilFrame(std::vector<ostrel::Bus>& buses, uint32_t first);
  bool frameIsFull() const { return frame_length_ != 0 && position_ == frame_length_; }
  // After the full frame was worked on: its first sample goes back into the
  // buses at sample at (the sample that completed the frame), and the next
  // frame begins.
  void startNextFrame(std::vector<ostrel::Bus>& buses, uint32_t at);
  // A whole block that ends before the frame does (most small blocks of a
  // running stream), in one pass with its own checks of the buses (planar,
  // one or two channels, one length, a store each) and the exchanges
  // inline: answers the block length, or 0 when it does not apply or the
  // CPU lacks AVX (nothing changed; streamPlanar takes such a block too).
  int32_t streamWithinFrame(std::vector<ostrel::Bus>& buses) {
    return avx_ ? streamWithinFrameAvx(buses) : 0;
  }
  // What streamPlanar calls on each full frame, the frame buses pointing
  // at it.
  using FrameHandler = void (*)(void* context);
  // The whole block in one pass, for the usual buses (planar, one or two
  // channels each, at most kMaxPlanarChannels in all, one length, a store
  // each, and frame buses shaped like them), checked once: the same as
  // streamUntilFrame, viewFrames, the handler and startNextFrame in turn
  // for each frame the block completes. Answers the block length, or 0
  // when it does not apply (nothing changed).
  static constexpr size_t kMaxPlanarChannels = 8;
  int32_t streamPlanar(std::vector<ostrel::Bus>& buses, std::vector<ostrel::Bus>& frames,
                       FrameHandler handler, void* context);

  // For blocks of whole frames that cannot be worked on where they lie
  // (interleaved buses): copy the frame at sample first into the first
  // frame_length samples of the stores (viewFrames), or back. The stores
  // must be empty and unlocked.
  void loadFrame(const std::vector<ostrel::Bus>& buses, uint32_t first, uint32_t frame_length);
  void storeFrame(std::vector<ostrel::Bus>& buses, uint32_t first, uint32_t frame_length) const;

  // Samples waiting in the store of bus 0.
  int32_t getUnprocessedSize() const;
  int32_t getProcessedSize() const;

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
    // Locked: where in each channel the frame being filled starts and where
    // the frame being handed back starts (take <= give <= the top place).
    uint32_t take[kMaxChannelsPerBus] = {};
    uint32_t give[kMaxChannelsPerBus] = {};
    void placeRings(uint32_t at) {
      for (int c = 0; c < kMaxChannelsPerBus; ++c) take[c] = give[c] = at;
    }

    // The channels lie a little more than capacity apart: channels a
    // multiple of 4096 bytes apart make the CPU take the loads of one for
    // the stores just made to the other.
    static constexpr uint32_t kChannelGap = 528;
    float* channel(int c) {
      return samples.data() + static_cast<size_t>(c) * (capacity + kChannelGap);
    }
    const float* channel(int c) const {
      return samples.data() + static_cast<size_t>(c) * (capacity + kChannelGap);
    }
    void allocate(uint32_t size);  // zeroed, empty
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

  // The next frame of a store's channel c, placed for runs that continue
  // from the host sample next on (startNextFrame).
  void placeNextFrame(Store& store, int c, const float* next);
  // The length of a block streamWithinFrame takes, 0 for any other.
  uint32_t withinFrameLength(const std::vector<ostrel::Bus>& buses) const;
  int32_t streamWithinFrameAvx(std::vector<ostrel::Bus>& buses);
  Store& storeFor(size_t i, uint32_t count);
  // At least count stores, each with room for frame_length samples.
  void makeStores(size_t count, uint32_t frame_length);
  // Lays locked frame rings out in stream order again.
  void unlock();
  int32_t push(const std::vector<ostrel::Bus>& buses, bool processed);
  int32_t pop(std::vector<ostrel::Bus>& buses, bool processed);
  void copyFrom(const ostrel::Bus& bus, int c, uint32_t first, uint32_t count, float* to) const;
  void copyTo(const float* from, uint32_t count, ostrel::Bus& bus, int c, uint32_t first) const;

  std::vector<Store> stores_;
  // Locked streaming: the frame length (0 when unlocked) and the position
  // u shared by every store's ring, u == frame_length_ while a full frame
  // waits to be worked on.
  uint32_t frame_length_ = 0;
  uint32_t position_ = 0;
  // The highest place a frame ring starts at in a store's channels.
  uint32_t top_ = 0;
  // The room kept below the rings: one vector group of samples.
  static constexpr uint32_t kFrameSlack = 8;
  // The store size locking to frame_length needs: a frame's worth of room
  // below the rings for their moves down (up to 7 each) before the frame
  // handed back has to move up again, which costs a copy of the frame.
  static uint32_t lockedRoom(uint32_t frame_length) { return 2 * frame_length + kFrameSlack; }
  // The longest frame the stores have room to lock to.
  uint32_t reserved_ = 0;
  // The copy forms for runs of samples, chosen once.
  kivocore::CopySamplesForm copy_;
  kivocore::ExchangeSamplesForm exchange_;
  bool avx_ = false;
};
