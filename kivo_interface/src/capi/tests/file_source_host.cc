// A C++ host of the exported file source, built against the public headers
// and the shared library alone: it derives its own resource stream, checks
// the dynamic types of what the library hands back, and reads and seeks a
// WAV file it makes in memory. Exits 0 when everything held.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "kivocore/ostrel_file_source.h"
#include "kivocore/ostrel_resource_stream.h"

namespace {

// Builds a short WAV file in memory, opens it through the library by stream and by memory, and
// compares what is read with the samples that went in. The shared failures counter collects each
// failed check, so a run reports every mismatch it reaches and main turns the count into the exit
// code. makeWav and readsTheTone both take their samples from sampleAt, which makes it the single
// reference for the tone. HostStream serves the same bytes through the library's stream interface
// and keeps its own read position.
int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "file_source_host: %s\n", what);
    ++failures;
  }
}

// Appends the lowest bytes of value first, as WAV fields are stored: put(out, 8000, 4) gives 0x40,
// 0x1F, 0, 0.
void put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrames = 800;

// A peak of 12000 stays well inside 16 bits, so the cast loses nothing. sampleAt(1) is 12000 *
// sin(0.05) = 599.75, rounded to 600.
int16_t sampleAt(uint32_t n) { return static_cast<int16_t>(std::lround(12000 * std::sin(0.05 * n))); }

// A 16-bit mono WAV file of kFrames frames.
std::vector<uint8_t> makeWav() {
  std::vector<uint8_t> wav;
  const uint32_t dataBytes = kFrames * 2;
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts what follows it: 36 header bytes plus 1600 data bytes, 1636 in a file of
  // 1644.
  put(wav, 36 + dataBytes, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(wav, 16, 4);
  put(wav, 1, 2);
  put(wav, 1, 2);
  put(wav, kRate, 4);
  put(wav, kRate * 2, 4);
  put(wav, 2, 2);
  put(wav, 16, 2);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put(wav, dataBytes, 4);
  // The cast to uint16_t keeps the two's complement bits of negative samples, so -1 is stored as
  // FF FF.
  for (uint32_t n = 0; n < kFrames; ++n) put(wav, static_cast<uint16_t>(sampleAt(n)), 2);
  return wav;
}

// The host's own stream over bytes it keeps.
class HostStream : public ostrel::IResourceStream {
 public:
  explicit HostStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::string getPath() override { return "host://tone.wav"; }
  std::uint64_t read(void* buffer, std::uint64_t count) override {
    // Cuts the count to what is left, giving 0 at the end. The subtraction cannot wrap, since seek
    // never lets position_ pass the size.
    const std::uint64_t n = std::min<std::uint64_t>(count, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::int32_t seek(std::int64_t offset, std::int32_t whence) override {
    const std::int64_t base = whence == 1 ? static_cast<std::int64_t>(position_)
                              : whence == 2 ? static_cast<std::int64_t>(bytes_.size())
                                            : 0;
    const std::int64_t target = base + offset;
    // The end itself is a valid target. A refused seek returns before position_ changes.
    if (target < 0 || target > static_cast<std::int64_t>(bytes_.size())) return -1;
    position_ = static_cast<std::uint64_t>(target);
    return 0;
  }
  std::int64_t tell() override { return static_cast<std::int64_t>(position_); }
  std::uint64_t size() override { return bytes_.size(); }
  void close() override { closed_ = true; }

 private:
  std::vector<uint8_t> bytes_;
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

void readsTheTone(ostrel::FileSource& source, const char* how) {
  check(source.getNumChannels() == 1 && source.getSampleRate() == kRate &&
            source.getNumFrames() == kFrames && source.getBitsPerSample() == 16,
        how);
  std::vector<float> out(kFrames);
  check(source.read(out.data(), kFrames) == kFrames, how);
  bool same = true;
  // Exact comparison works because a 16-bit integer divided by 32768 has an exact float value.
  for (uint32_t n = 0; n < kFrames; ++n) same = same && out[n] == sampleAt(n) / 32768.0f;
  check(same, how);
  check(source.seek(700) && source.getPosition() == 700, how);
  // Asks for 800 frames from frame 700, so the 100 that remain must come back, placed at the start
  // of out.
  check(source.read(out.data(), kFrames) == 100 && out[0] == sampleAt(700) / 32768.0f, how);
  check(!source.seek(kFrames + 1), how);
}

}  // namespace

int main() {
  const std::vector<uint8_t> wav = makeWav();

  std::shared_ptr<ostrel::IResourceStream> stream = std::make_shared<HostStream>(wav);
  check(dynamic_cast<HostStream*>(stream.get()) != nullptr, "the host's stream keeps its type");
  std::unique_ptr<ostrel::FileSource> fromStream = ostrel::FileSource::createFromStream(stream, "wav");
  check(fromStream != nullptr, "createFromStream opens the host's stream");
  if (fromStream != nullptr) {
    // typeid on a dereferenced null pointer throws, so this stands inside the null check.
    check(typeid(*fromStream) != typeid(ostrel::FileSource), "the source is a derived class");
    readsTheTone(*fromStream, "a source over the host's stream");
  }

  std::unique_ptr<ostrel::FileSource> fromMemory =
      ostrel::FileSource::createFromMemory(wav.data(), wav.size(), "", false);
  check(fromMemory != nullptr, "createFromMemory opens the bytes");
  if (fromMemory != nullptr) readsTheTone(*fromMemory, "a source over memory");

  const std::vector<uint8_t> noise(64, 0x5A);
  check(ostrel::FileSource::createFromStream(std::make_shared<HostStream>(noise), "") == nullptr,
        "unrecognised bytes give no source");
  check(std::string(typeid(ostrel::IResourceStream).name()).find("IResourceStream") != std::string::npos,
        "the stream's type information is the library's");

  if (failures == 0) std::printf("file_source_host: all checks held\n");
  return failures == 0 ? 0 : 1;
}
