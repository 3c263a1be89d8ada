#include "audio_effect/src/audio_sdk/ring_buffer_helper_4_effect.h"

#include <algorithm>
#include <cstring>

#include "audio_effect/src/audio_sdk/ring_buffer_x.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#if defined(__x86_64__) || defined(__i386__)
#include "common_util/cpu_features.h"
#include "common_util/sample_exchange_avx.h"
#endif

namespace {

constexpr int kChannels = RingBufferHelper4Effect::kMaxChannelsPerBus;
constexpr uint32_t kDefaultSize = 4096;
// The largest block carried whole; a store holds one such block and as much
// again of waiting samples.
constexpr uint32_t kMaxBlock = ostrel::RingBufferX::kMaxSize;
constexpr uint32_t kMaxStore = 2 * kMaxBlock;

bool IsCarried(const ostrel::Bus& bus) {
  if (!bus.audio_buffer) return false;
  const int channels = bus.audio_buffer->getNumChannels();
  return channels >= 0 && channels <= kChannels && bus.audio_buffer->getNumSamples() >= 0;
}

bool AllCarried(const std::vector<ostrel::Bus>& buses) {
  return std::all_of(buses.begin(), buses.end(), IsCarried);
}

}  // namespace

RingBufferHelper4Effect::RingBufferHelper4Effect()
    : stores_(1),
      copy_(kivocore::chosenCopySamples()),
      exchange_(kivocore::chosenExchangeSamples()) {
#if defined(__x86_64__) || defined(__i386__)
  avx_ = kivocore::cpuFeatures().avx2;
#endif
  stores_[0].allocate(kDefaultSize);
}

void RingBufferHelper4Effect::Store::allocate(uint32_t size) {
  samples.assign(static_cast<size_t>(kChannels) * (size + kChannelGap), 0.0f);
  capacity = size;
}

// Copies count samples of a bus's channel, from sample first on, to plain
// memory, or back. A planar bus's channels are read through its pointer table,
// without a call per channel.
void RingBufferHelper4Effect::copyFrom(const ostrel::Bus& bus, int c, uint32_t first,
                                       uint32_t count, float* to) const {
  if (!bus.isInterleaved()) {
    const float* from =
        static_cast<const ostrel::AudioBuffer2D&>(*bus.audio_buffer).getChannelPointers()[c];
    copy_({from + first, count}, {to, count});
    return;
  }
  const ostrel::AudioBuffer::ChannelView channel = bus.audio_buffer->getChannel(c);
  for (uint32_t s = 0; s < count; ++s) to[s] = channel[first + s];
}

void RingBufferHelper4Effect::copyTo(const float* from, uint32_t count, ostrel::Bus& bus, int c,
                                     uint32_t first) const {
  if (!bus.isInterleaved()) {
    float* to =
        static_cast<const ostrel::AudioBuffer2D&>(*bus.audio_buffer).getChannelPointers()[c];
    copy_({from, count}, {to + first, count});
    return;
  }
  ostrel::AudioBuffer::ChannelView channel = bus.audio_buffer->getChannel(c);
  for (uint32_t s = 0; s < count; ++s) channel[first + s] = from[s];
}

void RingBufferHelper4Effect::Store::makeRoom(uint32_t count) {
  if (write + count <= capacity) return;
  uint32_t live = write - read;
  if (static_cast<uint64_t>(live) + count > kMaxStore) {
    // Only the newest samples fit: the oldest go, processed ones first.
    const uint32_t dropped = live + count - kMaxStore;
    read += dropped;
    boundary = std::max(boundary, read);
    live -= dropped;
  }
  if (live + count <= capacity) {
    // The waiting samples (usually less than a frame) move to the front.
    const kivocore::CopySamplesForm copy = kivocore::chosenCopySamples();
    for (int c = 0; c < kChannels; ++c) copy({channel(c) + read, live}, {channel(c), live});
  } else {
    const uint32_t wanted = std::min(kMaxStore, std::max(kDefaultSize, 2 * (live + count)));
    Store grown;
    grown.allocate(wanted);
    for (int c = 0; c < kChannels && capacity != 0; ++c)
      std::copy_n(channel(c) + read, live, grown.channel(c));
    samples.swap(grown.samples);
    capacity = wanted;
  }
  boundary -= read;
  write -= read;
  read = 0;
}

void RingBufferHelper4Effect::Store::openAtBoundary(uint32_t count) {
  makeRoom(count);
  for (int c = 0; c < kChannels; ++c) {
    std::memmove(channel(c) + boundary + count, channel(c) + boundary,
                 unprocessed() * sizeof(float));
  }
  boundary += count;
  write += count;
}

void RingBufferHelper4Effect::Store::closeAtBoundary(uint32_t count) {
  for (int c = 0; c < kChannels; ++c) {
    std::memmove(channel(c) + boundary, channel(c) + boundary + count,
                 (unprocessed() - count) * sizeof(float));
  }
  write -= count;
}

// The store of bus i with room for count more samples. A block above the
// largest one carried whole is logged when its store has to grow for it.
RingBufferHelper4Effect::Store& RingBufferHelper4Effect::storeFor(size_t i, uint32_t count) {
  Store& store = stores_[i];
  if (store.write + count <= store.capacity) return store;
  if (2ull * count > kMaxBlock && store.write - store.read + count > store.capacity) {
    log_printf(OSTREL_LOG_ERROR, "input block is too large, use the max size %d ",
               static_cast<int>(kMaxBlock));
  }
  store.makeRoom(count);
  return store;
}

int32_t RingBufferHelper4Effect::pushUnprocessed(const std::vector<ostrel::Bus>& buses) {
  return push(buses, false);
}

int32_t RingBufferHelper4Effect::pushProcessed(const std::vector<ostrel::Bus>& buses) {
  return push(buses, true);
}

// Unprocessed samples go behind write; processed ones into a gap opened at
// the boundary, ahead of those still to be processed.
int32_t RingBufferHelper4Effect::push(const std::vector<ostrel::Bus>& buses, bool processed) {
  if (!AllCarried(buses)) return kRefused;
  unlock();
  if (stores_.size() < buses.size()) stores_.resize(buses.size());
  int32_t last = 0;
  for (size_t i = 0; i < buses.size(); ++i) {
    const ostrel::AudioBuffer& view = *buses[i].audio_buffer;
    const uint32_t samples = static_cast<uint32_t>(view.getNumSamples());
    const uint32_t skipped = samples > kMaxStore ? samples - kMaxStore : 0;
    const uint32_t n = samples - skipped;
    Store& store = storeFor(i, n);
    if (processed) store.openAtBoundary(n);
    const uint32_t at = processed ? store.boundary - n : store.write;
    for (int c = 0; c < view.getNumChannels(); ++c) {
      copyFrom(buses[i], c, skipped, n, store.channel(c) + at);
    }
    if (!processed) store.write += n;
    last = static_cast<int32_t>(samples);
  }
  return last;
}

int32_t RingBufferHelper4Effect::popUnprocessed(std::vector<ostrel::Bus>& buses) {
  return pop(buses, false);
}

int32_t RingBufferHelper4Effect::popProcessed(std::vector<ostrel::Bus>& buses) {
  return pop(buses, true);
}

// Processed samples leave from read; unprocessed ones from the boundary,
// closing the gap behind them.
int32_t RingBufferHelper4Effect::pop(std::vector<ostrel::Bus>& buses, bool processed) {
  if (!AllCarried(buses) || buses.size() > stores_.size()) return kRefused;
  unlock();
  int32_t last = 0;
  for (size_t i = 0; i < buses.size(); ++i) {
    ostrel::AudioBuffer& view = *buses[i].audio_buffer;
    const uint32_t wanted = static_cast<uint32_t>(view.getNumSamples());
    Store& store = stores_[i];
    last = 0;
    const uint32_t waiting = processed ? store.processed() : store.unprocessed();
    if (view.getNumChannels() == 0 || waiting < wanted) continue;
    const uint32_t at = processed ? store.read : store.boundary;
    for (int c = 0; c < view.getNumChannels(); ++c)
      copyTo(store.channel(c) + at, wanted, buses[i], c, 0);
    if (processed) {
      store.read += wanted;
    } else {
      store.closeAtBoundary(wanted);
    }
    // An emptied store starts again at the front, with nothing to move.
    if (store.read == store.write) store.read = store.boundary = store.write = 0;
    last = static_cast<int32_t>(wanted);
  }
  return last;
}

int32_t RingBufferHelper4Effect::getUnprocessedSize() const {
  if (frame_length_ != 0) return static_cast<int32_t>(position_);
  return static_cast<int32_t>(stores_[0].unprocessed());
}

int32_t RingBufferHelper4Effect::getProcessedSize() const {
  if (frame_length_ != 0)
    return static_cast<int32_t>(position_ < frame_length_ ? frame_length_ - 1 - position_ : 0);
  return static_cast<int32_t>(stores_[0].processed());
}

void RingBufferHelper4Effect::makeStores(size_t count, uint32_t frame_length) {
  const size_t had = stores_.size();
  if (had < count) stores_.resize(count);
  if (frame_length_ != 0) frame_length = top_ + frame_length_;  // new stores hold the rings
  for (Store& store : stores_) {
    if (store.capacity >= frame_length && store.capacity != 0) continue;
    if (store.write == store.read) {
      store.allocate(std::max(kDefaultSize, frame_length));
    } else {
      store.makeRoom(frame_length);  // samples pushed by a caller of their own
    }
  }
  // Stores made while locked hold silent rings at the top.
  for (size_t i = had; i < stores_.size() && frame_length_ != 0; ++i) stores_[i].placeRings(top_);
}

void RingBufferHelper4Effect::lockToFrames(uint32_t frame_length) {
  clearAll();
  if (frame_length == 0) return;
  makeStores(stores_.size(), lockedRoom(frame_length));
  uint32_t smallest = stores_[0].capacity;
  for (const Store& store : stores_) smallest = std::min(smallest, store.capacity);
  top_ = smallest - frame_length;
  for (Store& store : stores_) {
    for (int c = 0; c < kChannels; ++c) std::fill_n(store.channel(c) + top_, frame_length, 0.0f);
    store.placeRings(top_);
  }
  frame_length_ = frame_length;
  position_ = 0;
}

// The ring read from the oldest sample on: the processed samples after the
// position, then the unprocessed ones before it (all of them when the frame
// is full), laid out from the front in stream order.
void RingBufferHelper4Effect::unlock() {
  if (frame_length_ == 0) return;
  const uint32_t length = frame_length_;
  const bool full = position_ == length;
  // The frame being filled lies below the one being handed back, with the
  // spent slots between them: turning the processed samples to the front
  // leaves the spent ones last.
  const uint32_t processed = full ? 0 : length - 1 - position_;
  const uint32_t live = processed + (full ? length : position_);
  for (Store& store : stores_) {
    for (int c = 0; c < kChannels; ++c) {
      float* channel = store.channel(c);
      if (!full) {
        std::rotate(channel + store.take[c], channel + store.give[c] + position_ + 1,
                    channel + store.give[c] + length);
      }
      // Every channel of a store at the same place again.
      std::memmove(channel, channel + store.take[c], live * sizeof(float));
    }
    store.read = 0;
    store.boundary = processed;
    store.write = live;
  }
  frame_length_ = 0;
  position_ = 0;
}

void RingBufferHelper4Effect::viewFrames(std::vector<ostrel::Bus>& frames, uint32_t frame_length) {
  // Locked stores already hold a frame each.
  if (frame_length_ != frame_length || stores_.size() < frames.size())
    makeStores(frames.size(), frame_length);
  const bool locked = frame_length_ != 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    Store& store = stores_[i];
    float* runs[kChannels] = {store.channel(0) + (locked ? store.take[0] : 0),
                              store.channel(1) + (locked ? store.take[1] : 0)};
    static_cast<ostrel::AudioBuffer2D&>(*frames[i].audio_buffer)
        .repoint(runs, static_cast<int>(frame_length));
  }
}

// Each channel's next frame starts where its runs lie as the host's do
// modulo a vector group (from the host's next sample on), so that both
// stores of every group can be aligned: at most 7 below the frame handed
// back, never above it (the place filled must trail the one handed back).
// When a store runs out of room below, the frame handed back moves up
// first.
inline void RingBufferHelper4Effect::placeNextFrame(Store& store, int c, const float* next) {
  float* channel = store.channel(c);
  store.give[c] = store.take[c];
  const uint32_t residue =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(next) / sizeof(float) -
                            reinterpret_cast<uintptr_t>(channel) / sizeof(float)) &
      (kFrameSlack - 1);
  uint32_t below = (store.give[c] - residue) & (kFrameSlack - 1);
  if (below > store.give[c]) {
    std::memmove(channel + top_ + 1, channel + store.give[c] + 1,
                 (frame_length_ - 1) * sizeof(float));
    store.give[c] = top_;
    below = (top_ - residue) & (kFrameSlack - 1);
  }
  store.take[c] = store.give[c] - below;
}

// Inline: a call of its own costs as much as a tenth of a small block.
__attribute__((always_inline)) inline uint32_t RingBufferHelper4Effect::withinFrameLength(
    const std::vector<ostrel::Bus>& buses) const {
  // Called first for every block, so it checks in one pass, and most of
  // what it checks is what the block needs anyway.
  if (frame_length_ == 0 || buses.empty() || buses.size() > stores_.size() ||
      !buses[0].audio_buffer) {
    return 0;
  }
  const int32_t n = buses[0].audio_buffer->getNumSamples();
  if (n < 1 || static_cast<uint32_t>(n) >= frame_length_ - position_) return 0;
  for (const ostrel::Bus& bus : buses) {
    const ostrel::AudioBuffer* view = bus.audio_buffer.get();
    if (bus.isInterleaved() || !view || view->getNumSamples() != n || view->getNumChannels() < 1 ||
        view->getNumChannels() > kChannels) {
      return 0;
    }
  }
  return static_cast<uint32_t>(n);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) int32_t RingBufferHelper4Effect::streamWithinFrameAvx(
    std::vector<ostrel::Bus>& buses) {
  const uint32_t n = withinFrameLength(buses);
  if (n == 0) return 0;
  const uint32_t position = position_;
  for (size_t i = 0; i < buses.size(); ++i) {
    const ostrel::AudioBuffer2D& view =
        static_cast<const ostrel::AudioBuffer2D&>(*buses[i].audio_buffer);
    float* const* host = view.getChannelPointers();
    Store& store = stores_[i];
    for (int c = 0; c < view.getNumChannels(); ++c) {
      float* ring = store.channel(c);
      kivocore::exchangeRunAvx(host[c], ring + store.give[c] + position + 1,
                               ring + store.take[c] + position, n);
    }
  }
  position_ = position + n;
  return static_cast<int32_t>(n);
}
#else
int32_t RingBufferHelper4Effect::streamWithinFrameAvx(std::vector<ostrel::Bus>&) { return 0; }
#endif

int32_t RingBufferHelper4Effect::streamPlanar(std::vector<ostrel::Bus>& buses,
                                              std::vector<ostrel::Bus>& frames,
                                              FrameHandler handler, void* context) {
  const size_t count = buses.size();
  if (frame_length_ == 0 || frameIsFull() || count == 0 || count > stores_.size() ||
      frames.size() != count || !buses[0].audio_buffer) {
    return 0;
  }
  const int32_t n = buses[0].audio_buffer->getNumSamples();
  if (n < 1) return 0;
  // Per channel: the host's samples, where in the ring the frame being
  // filled and the one being handed back start, and the store's channel.
  struct Run {
    float* host;
    float* take;
    const float* give;
    Store* store;
    int channel;
  };
  Run runs[kMaxPlanarChannels];
  // Per bus: its frame view and channel count.
  ostrel::AudioBuffer2D* views[kMaxPlanarChannels];
  int channels_of[kMaxPlanarChannels];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    const ostrel::AudioBuffer* view = buses[i].audio_buffer.get();
    if (buses[i].isInterleaved() || !view || view->getNumSamples() != n) return 0;
    const int channels = view->getNumChannels();
    if (channels < 1 || channels > kChannels || used + channels > kMaxPlanarChannels ||
        frames[i].getNumChannels() != channels) {
      return 0;
    }
    views[i] = static_cast<ostrel::AudioBuffer2D*>(frames[i].audio_buffer.get());
    channels_of[i] = channels;
    float* const* host = static_cast<const ostrel::AudioBuffer2D*>(view)->getChannelPointers();
    Store& store = stores_[i];
    for (int c = 0; c < channels; ++c) {
      float* ring = store.channel(c);
      runs[used++] = {host[c], ring + store.take[c], ring + store.give[c], &store, c};
    }
  }

  const uint32_t length = static_cast<uint32_t>(n);
  const uint32_t last = frame_length_ - 1;
  const int frame_length = static_cast<int>(frame_length_);
  uint32_t position = position_;
  bool started = false;
  for (uint32_t at = 0;;) {
    const uint32_t run = std::min(length - at, last - position);
    for (size_t k = 0; k < used; ++k) {
      const Run& r = runs[k];
      exchange_({r.host + at, run}, {r.give + position + 1, run}, {r.take + position, run});
    }
    at += run;
    if (at == length) {
      position += run;
      break;
    }
    // The host's sample at completes the frame; its slot hands nothing back.
    for (size_t k = 0; k < used; ++k) runs[k].take[last] = runs[k].host[at];
    position_ = frame_length_;
    for (size_t i = 0, k = 0; i < count; k += channels_of[i], ++i) {
      float* frame[kChannels] = {runs[k].take, channels_of[i] > 1 ? runs[k + 1].take : nullptr};
      views[i]->repoint(frame, frame_length);
    }
    handler(context);
    // The frame's first sample goes back in place of the one completing it,
    // and each channel's next frame is placed for the host's next sample.
    ++at;
    for (size_t k = 0; k < used; ++k) {
      Run& r = runs[k];
      r.host[at - 1] = r.take[0];
      placeNextFrame(*r.store, r.channel, r.host + at);
      float* ring = r.store->channel(r.channel);
      r.take = ring + r.store->take[r.channel];
      r.give = ring + r.store->give[r.channel];
    }
    position = 0;
    started = true;
    if (at == length) break;
  }
  position_ = position;
  // Channels the host did not bring keep their place.
  for (size_t i = 0; started && i < stores_.size(); ++i) {
    for (int c = i < count ? channels_of[i] : 0; c < kChannels; ++c) {
      stores_[i].give[c] = stores_[i].take[c];
    }
  }
  return n;
}

uint32_t RingBufferHelper4Effect::streamUntilFrame(std::vector<ostrel::Bus>& buses,
                                                   uint32_t first) {
  const uint32_t n = static_cast<uint32_t>(buses[0].audio_buffer->getNumSamples());
  if (frame_length_ == 0 || frameIsFull() || first >= n) return n;
  const uint32_t position = position_;
  const uint32_t last = frame_length_ - 1;
  const uint32_t run = std::min(n - first, last - position);
  const bool completes = first + run < n;
  const kivocore::ExchangeSamplesForm exchange = exchange_;
  Store* const stores = stores_.data();
  for (size_t i = 0; i < buses.size(); ++i) {
    ostrel::Bus& bus = buses[i];
    const int channels = bus.audio_buffer->getNumChannels();
    if (!bus.isInterleaved()) {
      float* const* host =
          static_cast<const ostrel::AudioBuffer2D&>(*bus.audio_buffer).getChannelPointers();
      for (int c = 0; c < channels; ++c) {
        float* ring = stores[i].channel(c);
        float* from = host[c] + first;
        // The ring hands back the sample after the place it fills; the
        // frame being filled may start lower than the one handed back.
        const uint32_t take = stores[i].take[c];
        exchange({from, run}, {ring + stores[i].give[c] + position + 1, run},
                 {ring + take + position, run});
        if (completes) ring[take + last] = from[run];
      }
      continue;
    }
    for (int c = 0; c < channels; ++c) {
      float* give = stores[i].channel(c) + stores[i].give[c] + position + 1;
      float* take = stores[i].channel(c) + stores[i].take[c];
      ostrel::AudioBuffer::ChannelView host = bus.audio_buffer->getChannel(c);
      for (uint32_t s = 0; s < run; ++s) {
        const float in = host[first + s];
        host[first + s] = give[s];
        take[position + s] = in;
      }
      if (completes) take[last] = host[first + run];
    }
  }
  if (!completes) {
    position_ = position + run;
    return n;
  }
  position_ = frame_length_;
  return first + run + 1;
}

void RingBufferHelper4Effect::startNextFrame(std::vector<ostrel::Bus>& buses, uint32_t at) {
  for (size_t i = 0; i < buses.size(); ++i) {
    ostrel::AudioBuffer& host = *buses[i].audio_buffer;
    const Store& store = stores_[i];
    if (!buses[i].isInterleaved()) {
      float* const* channels = static_cast<const ostrel::AudioBuffer2D&>(host).getChannelPointers();
      for (int c = 0; c < host.getNumChannels(); ++c) {
        channels[c][at] = store.channel(c)[store.take[c]];
      }
      continue;
    }
    for (int c = 0; c < host.getNumChannels(); ++c) {
      host.getChannel(c)[at] = store.channel(c)[store.take[c]];
    }
  }
  position_ = 0;
  // Channels the host did not bring keep their place.
  for (size_t i = 0; i < stores_.size(); ++i) {
    Store& store = stores_[i];
    const bool planar = i < buses.size() && !buses[i].isInterleaved();
    for (int c = 0; c < kChannels; ++c) {
      if (!planar || c >= buses[i].getNumChannels()) {
        store.give[c] = store.take[c];
        continue;
      }
      placeNextFrame(store, c,
                     static_cast<const ostrel::AudioBuffer2D&>(*buses[i].audio_buffer)
                             .getChannelPointers()[c] +
                         at + 1);
    }
  }
}

void RingBufferHelper4Effect::loadFrame(const std::vector<ostrel::Bus>& buses, uint32_t first,
                                        uint32_t frame_length) {
  makeStores(buses.size(), frame_length);
  for (size_t i = 0; i < buses.size(); ++i) {
    for (int c = 0; c < buses[i].getNumChannels(); ++c) {
      copyFrom(buses[i], c, first, frame_length, stores_[i].channel(c));
    }
  }
}

void RingBufferHelper4Effect::storeFrame(std::vector<ostrel::Bus>& buses, uint32_t first,
                                         uint32_t frame_length) const {
  for (size_t i = 0; i < buses.size() && i < stores_.size(); ++i) {
    for (int c = 0; c < buses[i].getNumChannels(); ++c) {
      copyTo(stores_[i].channel(c), frame_length, buses[i], c, first);
    }
  }
}

void RingBufferHelper4Effect::clearUnprocessed() {
  unlock();
  for (Store& store : stores_) store.write = store.boundary;
}

void RingBufferHelper4Effect::clearProcessed() {
  unlock();
  for (Store& store : stores_) store.read = store.boundary;
}

void RingBufferHelper4Effect::clearAll() {
  frame_length_ = position_ = top_ = 0;
  for (Store& store : stores_) store.read = store.boundary = store.write = 0;
}
