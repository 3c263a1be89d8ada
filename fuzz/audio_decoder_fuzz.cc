// Feeds arbitrary bytes to the file source: the first byte picks the
// extension that unrecognised content falls back to (so every decoder sees
// arbitrary input), the rest is the encoded file. Decodes a bounded number
// of samples, seeks to a frame taken from the input and reads again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

constexpr const char* kExtensions[] = {"", "wav", "mp3", "aac", "ogg"};
constexpr uint64_t kMaxFramesDecoded = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool quiet = (set_log_level(OSTREL_LOG_FATAL), true);
  (void)quiet;
  const std::string extension = kExtensions[data[0] % 5];
  auto source = ostrel::FileSource::createFromMemory(data + 1, size - 1, extension, false);
  if (source == nullptr) return 0;
  const uint64_t channels = source->getNumChannels();
  if (channels == 0 || channels > 64) return 0;
  std::vector<float> buffer(1024 * channels);
  uint64_t total = 0;
  for (uint64_t n; total < kMaxFramesDecoded && (n = source->read(buffer.data(), 1024)) > 0;) {
    total += n;
  }
  const uint64_t frames = source->getNumFrames();
  const uint64_t target = frames == 0 ? 0 : (static_cast<uint64_t>(data[size - 1]) * 7919) % (frames + 2);
  if (source->seek(target)) source->read(buffer.data(), 1024);
  source->getPosition();
  return 0;
}
