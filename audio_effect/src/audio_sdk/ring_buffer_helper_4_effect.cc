#include "audio_effect/src/audio_sdk/ring_buffer_helper_4_effect.h"

#include <algorithm>

#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

constexpr int kDefaultChannels = 2;
constexpr int kDefaultRingSize = 4096;
constexpr uint32_t kMaxRingSize = ostrel::RingBufferX::kMaxSize;

bool IsCarried(const ostrel::Bus& bus) {
  if (!bus.audio_buffer) return false;
  const int channels = bus.audio_buffer->getNumChannels();
  return channels >= 0 && channels <= RingBufferHelper4Effect::kMaxChannelsPerBus &&
         bus.audio_buffer->getNumSamples() >= 0;
}

bool AllCarried(const std::vector<ostrel::Bus>& buses) {
  return std::all_of(buses.begin(), buses.end(), IsCarried);
}

}  // namespace

RingBufferHelper4Effect::RingBufferHelper4Effect()
    : unprocessed_sample_ringbuffer_(
          1, std::vector<ostrel::RingBufferX>(kDefaultChannels, ostrel::RingBufferX(kDefaultRingSize))),
      processed_sample_ringbuffer_(unprocessed_sample_ringbuffer_) {}

int32_t RingBufferHelper4Effect::pushUnprocessed(const std::vector<ostrel::Bus>& buses) {
  if (!AllCarried(buses)) return kRefused;
  makeLargeEnough(processed_sample_ringbuffer_, buses);
  makeLargeEnough(unprocessed_sample_ringbuffer_, buses);
  return push(unprocessed_sample_ringbuffer_, buses);
}

int32_t RingBufferHelper4Effect::pushProcessed(const std::vector<ostrel::Bus>& buses) {
  if (!AllCarried(buses)) return kRefused;
  makeLargeEnough(processed_sample_ringbuffer_, buses);
  makeLargeEnough(unprocessed_sample_ringbuffer_, buses);
  return push(processed_sample_ringbuffer_, buses);
}

int32_t RingBufferHelper4Effect::popUnprocessed(std::vector<ostrel::Bus>& buses) {
  return pop(unprocessed_sample_ringbuffer_, buses);
}

int32_t RingBufferHelper4Effect::popProcessed(std::vector<ostrel::Bus>& buses) {
  return pop(processed_sample_ringbuffer_, buses);
}

int32_t RingBufferHelper4Effect::getUnprocessedSize() const {
  return sizeOf(unprocessed_sample_ringbuffer_);
}

int32_t RingBufferHelper4Effect::getProcessedSize() const {
  return sizeOf(processed_sample_ringbuffer_);
}

bool RingBufferHelper4Effect::viewUnprocessed(std::vector<ostrel::Bus>& frames, int count) {
  if (count < 0 || frames.size() > unprocessed_sample_ringbuffer_.size()) return false;
  const uint32_t n = static_cast<uint32_t>(count);
  for (size_t i = 0; i < frames.size(); ++i) {
    const int channels = frames[i].getNumChannels();
    if (channels > kMaxChannelsPerBus ||
        static_cast<size_t>(channels) > unprocessed_sample_ringbuffer_[i].size()) {
      return false;
    }
    for (int c = 0; c < channels; ++c) {
      if (unprocessed_sample_ringbuffer_[i][c].front(n) == nullptr) return false;
    }
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const int channels = frames[i].getNumChannels();
    float* runs[kMaxChannelsPerBus] = {};
    for (int c = 0; c < channels; ++c) runs[c] = unprocessed_sample_ringbuffer_[i][c].front(n);
    *static_cast<ostrel::AudioBuffer2D*>(frames[i].audio_buffer.get()) =
        ostrel::AudioBuffer2D(runs, channels, count);
  }
  return true;
}

void RingBufferHelper4Effect::moveToProcessed(const std::vector<ostrel::Bus>& frames, int count) {
  const uint32_t n = static_cast<uint32_t>(count);
  for (size_t i = 0; i < frames.size() && i < processed_sample_ringbuffer_.size(); ++i) {
    for (int c = 0; c < frames[i].getNumChannels(); ++c) {
      ostrel::RingBufferX& from = unprocessed_sample_ringbuffer_[i][c];
      ostrel::RingBufferX& to = processed_sample_ringbuffer_[i][c];
      const float* run = from.front(n);
      if (run == nullptr) continue;
      if (to.size() + n > to.capacity()) {
        to.setSize(static_cast<int>(std::min<uint64_t>(2ull * (to.size() + n), kMaxRingSize)));
      }
      to.write(kivocore::span<const float>(run, n));
      from.discard(n);
    }
  }
}

void RingBufferHelper4Effect::padProcessed(uint32_t count) {
  for (auto& rings : processed_sample_ringbuffer_) {
    for (ostrel::RingBufferX& ring : rings) {
      if (ring.size() + count > ring.capacity()) {
        ring.setSize(static_cast<int>(std::min<uint64_t>(2ull * (ring.size() + count), kMaxRingSize)));
      }
      for (uint32_t i = 0; i < count; ++i) ring.push(0.0f);
    }
  }
}

void RingBufferHelper4Effect::clearUnprocessed() { clear(unprocessed_sample_ringbuffer_); }
void RingBufferHelper4Effect::clearProcessed() { clear(processed_sample_ringbuffer_); }

void RingBufferHelper4Effect::clearAll() {
  clearProcessed();
  clearUnprocessed();
}

// The rings grow to twice the block (at least 4096 samples). They also grow
// when the block would not fit beside the samples already waiting, which a
// block just under the capacity plus a partial frame would otherwise
// overwrite. Rings never shrink and stored samples survive growth.
void RingBufferHelper4Effect::makeLargeEnough(Bank& bank, const std::vector<ostrel::Bus>& buses) {
  if (buses.empty()) return;
  const uint32_t n = static_cast<uint32_t>(buses[0].audio_buffer->getNumSamples());

  bool enough = bank.size() >= buses.size() && !bank[0].empty() && bank[0][0].capacity() >= n;
  uint32_t needed = 0;
  for (size_t i = 0; i < buses.size(); ++i) {
    const uint32_t samples = static_cast<uint32_t>(buses[i].audio_buffer->getNumSamples());
    const size_t channels = static_cast<size_t>(buses[i].audio_buffer->getNumChannels());
    if (i >= bank.size() || bank[i].size() < channels) {
      enough = false;
      continue;
    }
    for (const ostrel::RingBufferX& ring : bank[i]) {
      needed = std::max(needed, ring.size() + samples);
      if (ring.size() + samples > ring.capacity()) enough = false;
    }
  }
  if (enough) return;

  uint64_t wanted = n > 2047 ? 2ull * n : static_cast<uint64_t>(kDefaultRingSize);
  wanted = std::max<uint64_t>(wanted, needed);
  if (wanted >= kMaxRingSize + 1) {
    log_printf(OSTREL_LOG_ERROR, "input block is too large, use the max size %d ",
               static_cast<int>(kMaxRingSize));
    wanted = kMaxRingSize;
  }
  for (const auto& rings : bank) {
    for (const ostrel::RingBufferX& ring : rings) wanted = std::max<uint64_t>(wanted, ring.capacity());
  }

  if (bank.size() < buses.size()) bank.resize(buses.size());
  for (size_t i = 0; i < buses.size(); ++i) {
    const size_t channels = static_cast<size_t>(buses[i].audio_buffer->getNumChannels());
    if (bank[i].size() < channels) bank[i].resize(channels, ostrel::RingBufferX(1024));
  }
  for (auto& rings : bank) {
    for (ostrel::RingBufferX& ring : rings) ring.setSize(static_cast<int>(wanted));
  }
}

int32_t RingBufferHelper4Effect::push(Bank& bank, const std::vector<ostrel::Bus>& buses) {
  int32_t last = 0;
  for (size_t i = 0; i < buses.size(); ++i) {
    const ostrel::AudioBuffer& view = *buses[i].audio_buffer;
    const int samples = view.getNumSamples();
    for (int c = 0; c < view.getNumChannels(); ++c) {
      const ostrel::AudioBuffer::ChannelView channel = view.getChannel(c);
      ostrel::RingBufferX& ring = bank[i][c];
      if (channel.stride() == 1) {
        ring.write(kivocore::span<const float>(channel.data(), static_cast<size_t>(samples)));
      } else {
        for (int s = 0; s < samples; ++s) ring.push(channel[s]);
      }
    }
    last = samples;
  }
  return last;
}

int32_t RingBufferHelper4Effect::pop(Bank& bank, std::vector<ostrel::Bus>& buses) {
  if (!AllCarried(buses) || buses.size() > bank.size()) return kRefused;
  for (size_t i = 0; i < buses.size(); ++i) {
    if (static_cast<size_t>(buses[i].audio_buffer->getNumChannels()) > bank[i].size()) return kRefused;
  }
  int32_t last = 0;
  for (size_t i = 0; i < buses.size(); ++i) {
    ostrel::AudioBuffer& view = *buses[i].audio_buffer;
    const int wanted = view.getNumSamples();
    const int channels = view.getNumChannels();
    if (channels == 0 || bank[i].empty() || bank[i][0].size() < static_cast<uint32_t>(wanted)) {
      last = 0;
      continue;
    }
    for (int c = 0; c < channels; ++c) {
      ostrel::AudioBuffer::ChannelView channel = view.getChannel(c);
      ostrel::RingBufferX& ring = bank[i][c];
      if (channel.stride() == 1) {
        ring.read(kivocore::span<float>(channel.data(), static_cast<size_t>(wanted)));
      } else {
        for (int s = 0; s < wanted; ++s) channel[s] = ring.pop();
      }
    }
    last = wanted;
  }
  return last;
}

int32_t RingBufferHelper4Effect::sizeOf(const Bank& bank) {
  if (bank.empty() || bank[0].empty()) return 0;
  return static_cast<int32_t>(bank[0][0].size());
}

void RingBufferHelper4Effect::clear(Bank& bank) {
  for (auto& rings : bank) {
    for (ostrel::RingBufferX& ring : rings) ring.clear();
  }
}
