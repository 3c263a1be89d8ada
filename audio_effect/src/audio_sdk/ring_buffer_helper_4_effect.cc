#include "audio_effect/src/audio_sdk/ring_buffer_helper_4_effect.h"

#include <algorithm>
#include <cstring>

#include "audio_effect/src/audio_sdk/ring_buffer_x.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/utils/print_log/print_log.h"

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
  stores_[0].samples.assign(static_cast<size_t>(kChannels) * kDefaultSize, 0.0f);
  stores_[0].capacity = kDefaultSize;
}

// Copies count samples of a bus's channel, from sample first on, to plain
// memory, or back. A planar bus's channels are read through its pointer table,
// without a call per channel.
void RingBufferHelper4Effect::copyFrom(const ostrel::Bus& bus, int c, uint32_t first, uint32_t count,
                                       float* to) const {
  if (!bus.isInterleaved()) {
    const float* from =
        static_cast<const ostrel::AudioBuffer2D&>(*bus.audio_buffer).getChannelPointers()[c];
    copy_({from + first, count}, {to, count});
    return;
  }
  const ostrel::AudioBuffer::ChannelView channel = bus.audio_buffer->getChannel(c);
  for (uint32_t s = 0; s < count; ++s) to[s] = channel[first + s];
}

void RingBufferHelper4Effect::copyTo(const float* from, uint32_t count, ostrel::Bus& bus, int c) const {
  if (!bus.isInterleaved()) {
    float* to = static_cast<const ostrel::AudioBuffer2D&>(*bus.audio_buffer).getChannelPointers()[c];
    copy_({from, count}, {to, count});
    return;
  }
  ostrel::AudioBuffer::ChannelView channel = bus.audio_buffer->getChannel(c);
  for (uint32_t s = 0; s < count; ++s) channel[s] = from[s];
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
    std::vector<float> grown(static_cast<size_t>(kChannels) * wanted, 0.0f);
    for (int c = 0; c < kChannels && capacity != 0; ++c) {
      std::copy_n(channel(c) + read, live, grown.data() + static_cast<size_t>(c) * wanted);
    }
    samples.swap(grown);
    capacity = wanted;
  }
  boundary -= read;
  write -= read;
  read = 0;
}

void RingBufferHelper4Effect::Store::openAtBoundary(uint32_t count) {
  makeRoom(count);
  for (int c = 0; c < kChannels; ++c) {
    std::memmove(channel(c) + boundary + count, channel(c) + boundary, unprocessed() * sizeof(float));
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
  int32_t last = 0;
  for (size_t i = 0; i < buses.size(); ++i) {
    ostrel::AudioBuffer& view = *buses[i].audio_buffer;
    const uint32_t wanted = static_cast<uint32_t>(view.getNumSamples());
    Store& store = stores_[i];
    last = 0;
    const uint32_t waiting = processed ? store.processed() : store.unprocessed();
    if (view.getNumChannels() == 0 || waiting < wanted) continue;
    const uint32_t at = processed ? store.read : store.boundary;
    for (int c = 0; c < view.getNumChannels(); ++c) copyTo(store.channel(c) + at, wanted, buses[i], c);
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

int32_t RingBufferHelper4Effect::exchangeProcessed(std::vector<ostrel::Bus>& buses) {
  if (buses.size() > stores_.size()) return 0;
  for (size_t i = 0; i < buses.size(); ++i) {
    const ostrel::Bus& bus = buses[i];
    if (bus.isInterleaved() || !IsCarried(bus) ||
        stores_[i].processed() < static_cast<uint32_t>(bus.audio_buffer->getNumSamples())) {
      return 0;
    }
  }
  int32_t last = 0;
  for (size_t i = 0; i < buses.size(); ++i) {
    const ostrel::AudioBuffer2D& view = static_cast<const ostrel::AudioBuffer2D&>(*buses[i].audio_buffer);
    const uint32_t n = static_cast<uint32_t>(view.getNumSamples());
    Store& store = storeFor(i, n);
    float* const* host = view.getChannelPointers();
    // The oldest processed samples lie before boundary, the room behind
    // write: the runs never meet.
    for (int c = 0; c < view.getNumChannels(); ++c) {
      exchange_({host[c], n}, {store.channel(c) + store.read, n}, {store.channel(c) + store.write, n});
    }
    store.read += n;
    store.write += n;
    last = static_cast<int32_t>(n);
  }
  return last;
}

bool RingBufferHelper4Effect::viewUnprocessed(std::vector<ostrel::Bus>& frames, int count) {
  if (count < 1 || frames.size() > stores_.size()) return false;
  const uint32_t n = static_cast<uint32_t>(count);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].isInterleaved() || !frames[i].audio_buffer || frames[i].getNumChannels() > kChannels ||
        stores_[i].unprocessed() < n) {
      return false;
    }
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    Store& store = stores_[i];
    const int channels = frames[i].getNumChannels();
    float* runs[kChannels] = {};
    for (int c = 0; c < channels; ++c) runs[c] = store.channel(c) + store.boundary;
    static_cast<ostrel::AudioBuffer2D&>(*frames[i].audio_buffer).repoint(runs, count);
  }
  return true;
}

void RingBufferHelper4Effect::markProcessed(const std::vector<ostrel::Bus>& frames, int count) {
  const uint32_t n = static_cast<uint32_t>(std::max(count, 0));
  for (size_t i = 0; i < frames.size() && i < stores_.size(); ++i) {
    Store& store = stores_[i];
    store.boundary += std::min(n, store.unprocessed());
  }
}

void RingBufferHelper4Effect::padProcessed(uint32_t count) {
  const uint32_t n = std::min(count, kMaxBlock);
  for (Store& store : stores_) {
    store.openAtBoundary(n);
    for (int c = 0; c < kChannels; ++c) std::fill_n(store.channel(c) + store.boundary - n, n, 0.0f);
  }
}

void RingBufferHelper4Effect::clearUnprocessed() {
  for (Store& store : stores_) store.write = store.boundary;
}

void RingBufferHelper4Effect::clearProcessed() {
  for (Store& store : stores_) store.read = store.boundary;
}

void RingBufferHelper4Effect::clearAll() {
  for (Store& store : stores_) store.read = store.boundary = store.write = 0;
}
