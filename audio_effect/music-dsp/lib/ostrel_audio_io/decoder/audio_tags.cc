#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_tags.h"

#include <algorithm>
#include <cstring>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/resource_stream_range.h"

namespace ostrel {
namespace {

constexpr uint64_t kId3v2HeaderBytes = 10;
constexpr uint64_t kId3v1Bytes = 128;
constexpr uint8_t kId3v2FooterFlag = 0x10;

bool readAt(IResourceStream& stream, uint64_t at, uint8_t* to, uint64_t count) {
  return stream.seek(static_cast<int64_t>(at), 0) >= 0 && stream.read(to, count) == count;
}

// The whole length of an ID3v2 tag starting at `at` (header, body, footer),
// or 0 when the bytes there are not an ID3v2 header: "ID3", a version and a
// revision below 0xFF, and four size bytes of seven bits each.
uint64_t id3v2LengthAt(IResourceStream& stream, uint64_t at) {
  uint8_t h[kId3v2HeaderBytes];
  if (!readAt(stream, at, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF ||
      h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
    return 0;
  }
  const uint64_t body = (uint64_t{h[6]} << 21) | (uint64_t{h[7]} << 14) | (uint64_t{h[8]} << 7) | h[9];
  return kId3v2HeaderBytes + body + ((h[5] & kId3v2FooterFlag) != 0 ? kId3v2HeaderBytes : 0);
}

// Content that carries its own length and may end in any bytes.
bool isContainer(const uint8_t* h) {
  return std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "OggS", 4) == 0 ||
         std::memcmp(h, "fLaC", 4) == 0 || std::memcmp(h + 4, "ftyp", 4) == 0;
}

}  // namespace

AudioContent findAudioContent(IResourceStream& stream) {
  AudioContent content;
  const uint64_t size = stream.size();
  content.end = size;
  // A tag claiming more than the stream holds ends at the stream's end.
  while (content.begin < size) {
    const uint64_t length = id3v2LengthAt(stream, content.begin);
    if (length == 0) break;
    content.begin = std::min(size, content.begin + length);
    content.tagged = true;
  }
  uint8_t head[8] = {};
  const bool headRead = readAt(stream, content.begin, head, sizeof head);
  uint8_t tag[3];
  if (!(headRead && isContainer(head)) && size - content.begin >= kId3v1Bytes &&
      readAt(stream, size - kId3v1Bytes, tag, sizeof tag) && std::memcmp(tag, "TAG", 3) == 0) {
    content.end = size - kId3v1Bytes;
    content.tagged = true;
  }
  stream.seek(0, 0);
  return content;
}

std::shared_ptr<IResourceStream> withoutTags(std::shared_ptr<IResourceStream> stream, bool* tagged) {
  if (tagged != nullptr) *tagged = false;
  if (stream == nullptr) return stream;
  const AudioContent content = findAudioContent(*stream);
  if (!content.tagged) return stream;
  if (tagged != nullptr) *tagged = true;
  return std::make_shared<ResourceStreamRange>(std::move(stream), content.begin, content.end);
}

}  // namespace ostrel
