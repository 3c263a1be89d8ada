/*
 * Holds multichannel float samples, one vector per channel, beside a parallel array of raw channel
 * pointers. Code that builds, copies or resizes channels refills that array, while moves carry it
 * along; a stale entry would make getSampleOrZero read the wrong memory. Copies in and out check
 * counts and ranges before any sample moves and throw on a mismatch, but a request for zero
 * samples returns before the other checks. Gain, clearing and cropping work in place and leave the
 * pointers valid.
 */
#include "music_dsp/core/audio_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

AudioBuffer::ChannelList makeZeroChannels(int numChannels, int numSamples) {
  // Both checks come before the casts below, since a negative int turned into size_t would ask for
  // an enormous allocation.
  if (numChannels < 0) {
    throw std::invalid_argument(
        "AudioBuffer: cannot be constructed with negative number of channels.");
  }
  if (numSamples < 0) {
    throw std::invalid_argument(
        "AudioBuffer: cannot be constructed with negative number of samples.");
  }
  return AudioBuffer::ChannelList(static_cast<std::size_t>(numChannels),
                                  std::vector<float>(static_cast<std::size_t>(numSamples), 0.0f));
}

// Offsets and counts that would reach outside a buffer are refused before any
// sample moves.
void requireNonNegative(const char* operation, const char* what, std::int64_t value) {
  if (value < 0) {
    throw std::out_of_range(std::string(operation) + ": " + what + " (" + std::to_string(value) +
                            ") must not be negative");
  }
}

void requireChannelCount(const char* operation, int requested, int available) {
  if (requested < 0 || requested > available) {
    throw std::out_of_range(std::string(operation) + ": invalid number of channels (" +
                            std::to_string(requested) + ") for AudioBuffer with " +
                            std::to_string(available) + " channels");
  }
}

}  // namespace

AudioBuffer::AudioBuffer() = default;

AudioBuffer::AudioBuffer(int numChannels, int numSamples)
    : AudioBuffer(makeZeroChannels(numChannels, numSamples)) {}

// Takes over the caller's list, then rejects it unless every channel is as long as the first. The
// move comes before the check, so after a throw the caller no longer has the samples. An empty
// list is accepted.
AudioBuffer::AudioBuffer(ChannelList&& list) : channels(std::move(list)) {
  channelPointers.resize(channels.size());
  refreshChannelPointers();
  const std::size_t length = channels.empty() ? 0 : channels.front().size();
  for (const auto& channel : channels) {
    if (channel.size() != length) {
      throw std::invalid_argument(std::string("MusicDSP::AudioBuffer has an internal ") +
                                  "audio buffer that has a" +
                                  " different number of samples in different channels.");
    }
  }
}

// The pointers are rebuilt rather than copied, because copied ones would still address the other
// buffer's samples and dangle once it is destroyed.
AudioBuffer::AudioBuffer(const AudioBuffer& other) : channels(other.channels) {
  channelPointers.resize(channels.size());
  refreshChannelPointers();
}

// Moving the containers hands over the sample storage without relocating it, so the pointers taken
// from the other buffer stay correct and need no refresh.
AudioBuffer::AudioBuffer(AudioBuffer&& other) noexcept
    : channels(std::move(other.channels)), channelPointers(std::move(other.channelPointers)) {}

AudioBuffer& AudioBuffer::operator=(const AudioBuffer& other) {
  if (this != &other) {
    // The copy is completed before this buffer changes, so an allocation failure leaves the old
    // contents intact.
    AudioBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

AudioBuffer& AudioBuffer::operator=(AudioBuffer&& other) noexcept {
  channels = std::move(other.channels);
  channelPointers = std::move(other.channelPointers);
  return *this;
}

AudioBuffer::ChannelList AudioBuffer::releaseChannels() {
  ChannelList released = std::move(channels);
  // A moved-from container is not guaranteed to be empty, so both are cleared to leave a usable
  // buffer with no channels.
  channels.clear();
  channelPointers.clear();
  return released;
}

bool AudioBuffer::isEmpty() const { return getNumChannels() == 0 || getNumSamples() == 0; }

void AudioBuffer::setNumSamples(int numSamples) {
  if (numSamples < 0) {
    throw std::invalid_argument("AudioBuffer::setNumSamples: negative number of samples (" +
                                std::to_string(numSamples) + ")");
  }
  // Growing keeps the existing samples and pads with zeros; shrinking drops the tail. Growth may
  // reallocate a channel, hence the refresh, and pointers a caller obtained earlier may dangle
  // afterwards.
  for (auto& channel : channels) channel.resize(static_cast<std::size_t>(numSamples), 0.0f);
  refreshChannelPointers();
}

void AudioBuffer::setNumChannels(int numChannels) {
  if (numChannels < 0) {
    throw std::invalid_argument("AudioBuffer::setNumChannels: negative number of channels (" +
                                std::to_string(numChannels) + ")");
  }
  // Channels are removed or added at the end only, so the lower-numbered ones keep their samples.
  // Added channels are silent and get the current length.
  const auto wanted = static_cast<std::size_t>(numChannels);
  const auto length = static_cast<std::size_t>(getNumSamples());
  // Reserve first so that a failed allocation leaves the buffer as it was.
  channelPointers.reserve(wanted);
  while (channels.size() > wanted) channels.pop_back();
  while (channels.size() < wanted) channels.emplace_back(length, 0.0f);
  channelPointers.resize(wanted);
  refreshChannelPointers();
}

float* AudioBuffer::getChannelPointer(int channel, int sampleOffset) {
  const auto& self = *this;
  return const_cast<float*>(self.getChannelPointer(channel, sampleOffset));
}

const float* AudioBuffer::getChannelPointer(int channel, int sampleOffset) const {
  if (channel < 0 || channel >= getNumChannels()) {
    throw std::out_of_range("Invalid channel index (" + std::to_string(channel) +
                            ") requested from AudioBuffer::getChannelPointer");
  }
  // The offset must name an existing sample, so a one-past-the-end offset throws and a buffer of
  // length 0 has no valid pointer at all.
  if (sampleOffset < 0 || sampleOffset >= getNumSamples()) {
    throw std::out_of_range("Invalid sample offset (" + std::to_string(sampleOffset) +
                            ") requested from AudioBuffer::getChannelPointer");
  }
  return std::next(channels.begin(), channel)->data() + sampleOffset;
}

float AudioBuffer::getSampleOrZero(int channel, int index) const {
  // Out-of-range requests give silence instead of throwing, which lets Clip read past the end of
  // its audio without knowing the audio's length.
  if (channel < 0 || channel >= getNumChannels() || index < 0 || index >= getNumSamples()) {
    return 0.0f;
  }
  return channelPointers[static_cast<std::size_t>(channel)][index];
}

void AudioBuffer::clear() {
  for (auto& channel : channels) std::fill(channel.begin(), channel.end(), 0.0f);
}

void AudioBuffer::copyFrom(const AudioBuffer* source_buffer, int numSamples, int sourceOffset,
                           int destinationOffset) {
  if (numSamples == 0) return;
  if (source_buffer == nullptr) {
    throw std::invalid_argument("AudioBuffer::copyFrom => source_buffer is a nullptr.");
  }
  if (source_buffer->getNumChannels() != getNumChannels()) {
    throw std::runtime_error(std::string("AudioBuffer::copyFrom: ") +
                             "Cannot copy from AudioBuffer instance with a different " +
                             "number of audio channels (" +
                             std::to_string(source_buffer->getNumChannels()) +
                             ") to this buffer (" + std::to_string(getNumChannels()) + ").");
  }
  requireNonNegative("AudioBuffer::copyFrom", "sourceOffset", sourceOffset);
  requireNonNegative("AudioBuffer::copyFrom", "numSamples", numSamples);
  // The sum is widened to 64 bits so that it cannot overflow int. Taking 5 samples from offset 8
  // of a 12-sample source gives 13 > 12 and throws. The destination range is checked by the
  // overload called below.
  if (static_cast<std::int64_t>(numSamples) + sourceOffset > source_buffer->getNumSamples()) {
    throw std::runtime_error(std::string("AudioBuffer::copyFrom: ") + "Cannot copy " +
                             std::to_string(numSamples) + " samples, starting from sample offset " +
                             std::to_string(sourceOffset) +
                             ", from AudioBuffer instance with only " +
                             std::to_string(source_buffer->getNumSamples()) + " samples.");
  }
  copyFrom(source_buffer->getChannelPointers(), source_buffer->getNumChannels(), numSamples,
           sourceOffset, destinationOffset);
}

// The length of the source arrays is unknown here, so the caller must ensure that each of the
// first numChannels pointers covers sourceOffset + numSamples floats. numChannels may be below
// this buffer's count; the channels beyond it are left untouched.
void AudioBuffer::copyFrom(const float* const* source_channels_array, int numChannels,
                           int numSamples, int sourceOffset, int destinationOffset) {
  if (numSamples == 0) return;
  if (source_channels_array == nullptr) {
    throw std::invalid_argument("AudioBuffer::copyFrom => source_channels_array is a nullptr.");
  }
  requireNonNegative("AudioBuffer::copyFrom", "numSamples", numSamples);
  requireNonNegative("AudioBuffer::copyFrom", "sourceOffset", sourceOffset);
  requireNonNegative("AudioBuffer::copyFrom", "destinationOffset", destinationOffset);
  if (static_cast<std::int64_t>(destinationOffset) + numSamples > getNumSamples()) {
    throw std::runtime_error(
        std::string("AudioBuffer::copyFrom: ") + "Attempting to copy too many samples (" +
        std::to_string(numSamples) + ") into AudioBuffer of size " +
        std::to_string(getNumSamples()) +
        ", where sample_offset_in_destination = " + std::to_string(destinationOffset));
  }
  requireChannelCount("AudioBuffer::copyFrom", numChannels, getNumChannels());
  auto channel = channels.begin();
  for (int i = 0; i < numChannels; ++i, ++channel) {
    // memmove keeps a copy within the same buffer correct when ranges overlap.
    std::memmove(channel->data() + destinationOffset, source_channels_array[i] + sourceOffset,
                 static_cast<std::size_t>(numSamples) * sizeof(float));
  }
}

// Copies from sample 0 onwards. The caller must supply numChannels arrays with room for numSamples
// floats each.
void AudioBuffer::copyTo(float* const* channels_array, int numChannels, int numSamples) const {
  if (numSamples == 0) return;
  if (channels_array == nullptr) {
    throw std::invalid_argument("AudioBuffer::copyTo => channels_array is a nullptr.");
  }
  requireNonNegative("AudioBuffer::copyTo", "numSamples", numSamples);
  if (numSamples > getNumSamples()) {
    throw std::runtime_error(std::string("AudioBuffer::copyTo: ") +
                             "Attempting to copy too many samples (" + std::to_string(numSamples) +
                             ") from AudioBuffer of size " + std::to_string(getNumSamples()));
  }
  requireChannelCount("AudioBuffer::copyTo", numChannels, getNumChannels());
  auto channel = channels.begin();
  for (int i = 0; i < numChannels; ++i, ++channel) {
    std::memmove(channels_array[i], channel->data(),
                 static_cast<std::size_t>(numSamples) * sizeof(float));
  }
}

void AudioBuffer::cropInPlace(std::int64_t start, std::int64_t end) {
  const std::int64_t length = getNumSamples();
  // The range kept is half-open, [start, end), and must hold at least one sample, so an empty
  // buffer cannot be cropped.
  if (start < 0 || start >= length || end < 0 || end > length || start >= end) {
    throw std::runtime_error("AudioBuffer::cropInPlace: Invalid indices [" + std::to_string(start) +
                             ", " + std::to_string(end) + "] for buffer of length " +
                             std::to_string(length));
  }
  for (auto& channel : channels) {
    // The tail goes first, because erasing the front would shift what end refers to. With 10
    // samples, start 2 and end 5, samples 5 to 9 go, then 0 and 1, leaving 2, 3 and 4. Erasing
    // does not reallocate a vector, so the channel pointers need no refresh.
    channel.erase(channel.begin() + end, channel.end());
    channel.erase(channel.begin(), channel.begin() + start);
  }
}

void AudioBuffer::applyGain(float gain) {
  for (auto& channel : channels) {
    for (float& sample : channel) sample *= gain;
  }
}

// Gives 0 for an empty or silent buffer. A NaN sample fails the comparison and so does not affect
// the peak.
float AudioBuffer::getPeakMagnitude() const {
  float peak = 0.0f;
  for (const auto& channel : channels) {
    for (float sample : channel) {
      const float magnitude = std::fabs(sample);
      if (magnitude > peak) peak = magnitude;
    }
  }
  return peak;
}

void AudioBuffer::normalise() {
  const float peak = getPeakMagnitude();
  // A peak of 0 is skipped to avoid dividing by zero. A peak of 0.5 gives a gain of 2, which
  // brings the loudest sample to magnitude 1.
  if (peak != 0.0f) applyGain(1.0f / peak);
}

bool AudioBuffer::allSamplesWithin(float limit) const {
  for (const auto& channel : channels) {
    for (float sample : channel) {
      if (std::fabs(sample) > limit) return false;
    }
  }
  return true;
}

void AudioBuffer::fillPlusMinus(float value) {
  for (auto& channel : channels) {
    // Integer division gives the extra sample of an odd length to the second half: 5 samples with
    // value 1 become 1, 1, -1, -1, -1.
    const std::size_t half = channel.size() / 2;
    std::fill(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(half), value);
    std::fill(channel.begin() + static_cast<std::ptrdiff_t>(half), channel.end(), -value);
  }
}

bool AudioBuffer::operator==(const AudioBuffer& other) const {
  if (getNumChannels() != other.getNumChannels() || getNumSamples() != other.getNumSamples()) {
    return false;
  }
  auto mine = channels.begin();
  for (const auto& theirs : other.channels) {
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      // Exact comparison without tolerance: 0.0 equals -0.0, while a NaN makes the result false
      // even when a buffer is compared with itself.
      if (!((*mine)[i] == theirs[i])) return false;
    }
    ++mine;
  }
  return true;
}

std::string AudioBuffer::toString() const {
  constexpr int kShownSamples = 20;
  std::ostringstream text;
  text << std::fixed << std::setprecision(2);
  text << "\n    AudioBuffer (";
  for (const auto& channel : channels) {
    text << "\n        {";
    const int shown = std::min(kShownSamples, static_cast<int>(channel.size()));
    for (int i = 0; i < shown; ++i) {
      if (i > 0) text << ", ";
      text << channel[static_cast<std::size_t>(i)];
    }
    if (static_cast<int>(channel.size()) > shown) text << "... ";
    text << "}";
  }
  text << ")\n";
  return text.str();
}

// Expects channelPointers to have a slot for each channel already, since it assigns by index and
// does not grow the array. It has to run after any change that can move a channel's storage.
void AudioBuffer::refreshChannelPointers() {
  auto channel = channels.begin();
  for (std::size_t i = 0; i < channels.size(); ++i, ++channel) channelPointers[i] = channel->data();
}

std::ostream& operator<<(std::ostream& stream, const AudioBuffer& buffer) {
  return stream << buffer.toString();
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
