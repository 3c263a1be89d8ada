/*
 * Decides an audio format from the leading bytes, with the file extension as fallback for files.
 * Each content test reads its own header through readHeader, which rewinds before and after, so
 * the tests can follow one another on one stream. detectAudioFormat runs them on the content
 * between the tags, and one name table serves both extension lookup and naming.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_format.h"

#include <cstring>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_tags.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/file_stream.h"

namespace ostrel {
namespace {

struct FormatName {
  int32_t format;
  const char* name;
};

constexpr FormatName kFormatNames[] = {
    {kAudioFormatUnknown, "unknown"}, {kAudioFormatWav, "wav"}, {kAudioFormatMp3, "mp3"},
    {kAudioFormatM4a, "m4a"},         {kAudioFormatAac, "aac"}, {kAudioFormatOgg, "ogg"},
    {kAudioFormatFlac, "flac"},
};

// Reads exactly count bytes from the start and rewinds.
bool readHeader(IResourceStream& stream, uint8_t* header, uint64_t count) {
  stream.seek(0, 0);
  const uint64_t got = stream.read(header, count);
  stream.seek(0, 0);
  // A short read fails here, and the && in the callers then keeps memcmp off header bytes that
  // were never filled.
  return got == count;
}

// RIFF WAVE, or RF64 WAVE (its sizes in a ds64 chunk, for files past 4 GB).
bool isWav(IResourceStream& s) {
  uint8_t h[12];
  return readHeader(s, h, sizeof h) &&
         (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0) &&
         std::memcmp(h + 8, "WAVE", 4) == 0;
}

// Bytes 0 to 3 hold the size of the MP4 box and are skipped; the seven bytes compared end before
// the fourth character of the brand.
bool isM4a(IResourceStream& s) {
  uint8_t h[11];
  return readHeader(s, h, sizeof h) && std::memcmp(h + 4, "ftypM4A", 7) == 0;
}

bool startsWith4(IResourceStream& s, const char* magic) {
  uint8_t h[4];
  return readHeader(s, h, sizeof h) && std::memcmp(h, magic, 4) == 0;
}

// An MPEG-1 layer III frame header without CRC, as most encoders write.
bool isMp3Frame(IResourceStream& s) {
  uint8_t h[2];
  return readHeader(s, h, sizeof h) && h[0] == 0xFF && h[1] == 0xFB;
}

// The mask 0x06 picks the layer bits, which are zero in ADTS. An MP3 header FF FB fails because
// 0xFB & 0x06 is 2, while FF F1 passes.
bool isAdts(IResourceStream& s) {
  uint8_t h[7];
  return readHeader(s, h, sizeof h) && h[0] == 0xFF && (h[1] & 0xF0) == 0xF0 && (h[1] & 0x06) == 0;
}

}  // namespace

int32_t detectAudioFormat(std::shared_ptr<IResourceStream> stream) {
  if (stream == nullptr) return kAudioFormatUnknown;
  bool tagged = false;
  const std::shared_ptr<IResourceStream> content = withoutTags(stream, &tagged);
  IResourceStream& s = *content;
  int32_t format = kAudioFormatUnknown;
  if (isWav(s)) {
    format = kAudioFormatWav;
  } else if (isM4a(s)) {
    format = kAudioFormatM4a;
  } else if (startsWith4(s, "OggS")) {
    format = kAudioFormatOgg;
  } else if (startsWith4(s, "fLaC")) {
    format = kAudioFormatFlac;
  } else if (isAdts(s)) {
    format = kAudioFormatAac;
  } else if (tagged || isMp3Frame(s)) {
    // ID3 tags around content that is none of the above mark it as MP3.
    format = kAudioFormatMp3;
  }
  // The tests ran on content, which is either this stream or a view over it, so the caller's
  // stream is rewound itself.
  stream->seek(0, 0);
  return format;
}

int32_t audioFormatFromExtension(const std::string& extension) {
  for (const FormatName& entry : kFormatNames) {
    if (entry.format != kAudioFormatUnknown && extension == entry.name) return entry.format;
  }
  return kAudioFormatUnknown;
}

int32_t audioFormatFromPath(const std::string& path) {
  // For take.1.mp3 the last dot yields mp3; a path ending in a dot yields an empty extension,
  // which matches no name.
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? kAudioFormatUnknown : audioFormatFromExtension(path.substr(dot + 1));
}

// A file that cannot be opened reads as empty, so no content test holds and the extension alone
// decides.
int32_t detectAudioFormatOfFile(const std::string& path) {
  const int32_t byContent = detectAudioFormat(std::make_shared<FileStream>(path));
  return byContent != kAudioFormatUnknown ? byContent : audioFormatFromPath(path);
}

std::string audioFormatName(int32_t format) {
  for (const FormatName& entry : kFormatNames) {
    if (entry.format == format) return entry.name;
  }
  return "unknown";
}

}  // namespace ostrel
