// Decode speed of 60 s of each supported format through the file source,
// against the format's reference library decoding the same bytes from memory
// to floats in this process (libsndfile, mpg123, FAAD2, vorbisfile).
//
// Counters: ratio = our decode time / the peer's; realtime = seconds of audio
// we decode per second.
//
// The 60 s inputs: WAV built here, MP3 and ADTS AAC by repeating the test
// fixtures (both formats allow plain concatenation), Ogg made with sox in a
// scratch folder that is removed once the bytes are read.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <neaacdec.h>
#include <sndfile.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "bench/peer_ratio.h"

namespace {

constexpr int kSeconds = 60;
// The realtime counter turns frames into seconds with this rate for every format, so it holds only
// for inputs at 44.1 kHz.
constexpr uint32_t kRate = 44100;

std::string fixtureDir() {
  return std::string(KIVO_SOURCE_DIR) +
         "/audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/data/";
}

// A file that cannot be opened gives an empty vector, which BM_Decode60s later reports as an input
// that could not be made.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
      bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }
  return bytes;
}

// Builds a 16-bit stereo PCM file with a 44-byte header. 60 s are 2,646,000 frames or 10,584,000
// data bytes, and the RIFF size field adds the 36 header bytes that follow it.
std::vector<uint8_t> makeWav() {
  const uint32_t channels = 2, frames = kRate * kSeconds, dataBytes = frames * channels * 2;
  std::vector<uint8_t> b;
  // Writes the low bytes of v in little-endian order, whatever the host's order: 44100 is 0xAC44
  // and goes out as 44 AC.
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put(36 + dataBytes, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4), put(1, 2), put(channels, 2), put(kRate, 4), put(kRate * 4, 4), put(4, 2), put(16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put(dataBytes, 4);
  for (uint32_t n = 0; n < frames * channels; ++n) {
    // The step through int16_t keeps the sign, and put then takes the low two bytes: -2 becomes FE
    // FF.
    put(static_cast<uint32_t>(static_cast<int16_t>(12000 * std::sin(n * 0.031))), 2);
  }
  return b;
}

// The caller states the fixture's length in whole seconds; it is not measured. A 2 s fixture is
// repeated 30 times, and a length that does not divide 60 would leave the result short. A missing
// fixture gives an empty result.
std::vector<uint8_t> repeatToLength(const std::string& fixture, int fixtureSeconds) {
  const std::vector<uint8_t> one = readFile(fixtureDir() + fixture);
  std::vector<uint8_t> all;
  for (int i = 0; i < kSeconds / fixtureSeconds; ++i) all.insert(all.end(), one.begin(), one.end());
  return all;
}

std::vector<uint8_t> makeOgg() {
  const kivo_bench::ScratchFolder folder;
  if (!folder.ok()) return {};
  const std::string path = folder.file("bench.ogg");
  const std::string command = "sox -n -r 44100 -c 2 " + path + " synth " +
                              std::to_string(kSeconds) + " sine 440 sine 660 2>/dev/null";
  // The bytes are read into the return value before folder goes out of scope. If sox is absent or
  // fails, its exit status is nonzero and the result is empty.
  return std::system(command.c_str()) == 0 ? readFile(path) : std::vector<uint8_t>();
}

const std::map<std::string, std::vector<uint8_t>>& inputs() {
  // Built once, on the first call, and kept for the whole process. Running a single format
  // therefore still prepares all four inputs.
  static const std::map<std::string, std::vector<uint8_t>> all = [] {
    std::map<std::string, std::vector<uint8_t>> made;
    made["wav"] = makeWav();
    made["mp3"] = repeatToLength("mp3_cbr_mono.mp3", 2);
    made["aac"] = repeatToLength("aac_lc_stereo.aac", 1);
    made["ogg"] = makeOgg();
    return made;
  }();
  return all;
}

uint64_t decodeAll(const std::vector<uint8_t>& bytes) {
  auto source = ostrel::FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
  if (source == nullptr) return 0;
  // read counts frames, not samples, so the block holds 4096 frames times the channel count.
  std::vector<float> block(4096 * source->getNumChannels());
  uint64_t frames = 0;
  for (uint64_t n; (n = source->read(block.data(), 4096)) > 0;) frames += n;
  return frames;
}

// The peers: each decodes the bytes from memory to floats and answers the
// frames it produced.

struct MemoryReader {
  // Held by reference, so the vector must outlive the reader. The position never passes the size,
  // which keeps the subtractions in SfRead and OvRead from wrapping.
  const std::vector<uint8_t>& bytes;
  size_t position = 0;
};

sf_count_t SfLength(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryReader*>(user)->bytes.size());
}
sf_count_t SfSeek(sf_count_t offset, int whence, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  const sf_count_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<sf_count_t>(r->position)
                                               : static_cast<sf_count_t>(r->bytes.size());
  // Clamps the target to the data: with 100 bytes, -10 from the end lands on 90 and +10 from the
  // end stays at 100.
  r->position = static_cast<size_t>(std::clamp<sf_count_t>(base + offset, 0, SfLength(user)));
  return static_cast<sf_count_t>(r->position);
}
sf_count_t SfRead(void* to, sf_count_t count, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  const size_t n = std::min(static_cast<size_t>(count), r->bytes.size() - r->position);
  std::memcpy(to, r->bytes.data() + r->position, n);
  r->position += n;
  return static_cast<sf_count_t>(n);
}
sf_count_t SfTell(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryReader*>(user)->position);
}

uint64_t sndfileDecode(const std::vector<uint8_t>& bytes) {
  MemoryReader reader{bytes};
  SF_VIRTUAL_IO io{SfLength, SfSeek, SfRead, nullptr, SfTell};
  // libsndfile expects the format field to be zero when a file is opened for reading, and fills in
  // the channel count used below.
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &reader);
  if (file == nullptr) return 0;
  std::vector<float> block(4096 * static_cast<size_t>(info.channels));
  uint64_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(file, block.data(), 4096)) > 0;) frames += n;
  sf_close(file);
  return frames;
}

uint64_t mpg123Decode(const std::vector<uint8_t>& bytes) {
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  if (handle == nullptr) return 0;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears the accepted output formats so that only the float ones added below remain. Without
  // this the decoder could choose 16-bit output, and dividing by sizeof(float) would miscount the
  // frames.
  mpg123_format_none(handle);
  for (const long rate : {32000L, 44100L, 48000L}) {
    mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  uint64_t frames = 0;
  // The whole stream is fed at once, so a later request for more data means the end and leaves the
  // loop.
  if (mpg123_open_feed(handle) == MPG123_OK &&
      mpg123_feed(handle, bytes.data(), bytes.size()) == MPG123_OK) {
    std::vector<unsigned char> block(65536);
    int channels = 1;
    for (;;) {
      size_t done = 0;
      const int status = mpg123_read(handle, block.data(), block.size(), &done);
      if (status == MPG123_NEW_FORMAT) {
        long rate = 0;
        int encoding = 0;
        mpg123_getformat(handle, &rate, &channels, &encoding);
      }
      // Counted before the status is checked, because the last read can deliver samples together
      // with its end status. A full block of 65536 bytes is 16384 mono or 8192 stereo frames.
      frames += done / sizeof(float) / static_cast<size_t>(channels);
      if (status != MPG123_OK && status != MPG123_NEW_FORMAT) break;
    }
  }
  mpg123_delete(handle);
  return frames;
}

uint64_t faadDecode(const std::vector<uint8_t>& bytes) {
  NeAACDecHandle decoder = NeAACDecOpen();
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
  config->outputFormat = FAAD_FMT_FLOAT;
  // The float format has to be set before NeAACDecInit for it to apply to the stream.
  NeAACDecSetConfiguration(decoder, config);
  unsigned long rate = 0;
  unsigned char channels = 0;
  auto* data = const_cast<unsigned char*>(bytes.data());
  long used =
      NeAACDecInit(decoder, data, static_cast<unsigned long>(bytes.size()), &rate, &channels);
  uint64_t frames = 0;
  size_t position = used > 0 ? static_cast<size_t>(used) : 0;
  // A negative result from NeAACDecInit means failure, so the loop is skipped and 0 frames are
  // returned. Otherwise the result is the number of bytes to pass over before the first frame.
  while (used >= 0 && position < bytes.size()) {
    NeAACDecFrameInfo info{};
    void* samples = NeAACDecDecode(decoder, &info, data + position,
                                   static_cast<unsigned long>(bytes.size() - position));
    // Stopping when nothing was consumed keeps the loop from repeating at the same position
    // forever.
    if (info.error != 0 || info.bytesconsumed == 0) break;
    benchmark::DoNotOptimize(samples);
    position += info.bytesconsumed;
    // info.samples counts all channels together: 2048 samples in stereo are 1024 frames.
    if (info.channels > 0) frames += info.samples / info.channels;
  }
  NeAACDecClose(decoder);
  return frames;
}

size_t OvRead(void* to, size_t size, size_t count, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  const size_t n = std::min(size * count, r->bytes.size() - r->position);
  std::memcpy(to, r->bytes.data() + r->position, n);
  r->position += n;
  // Follows fread and answers whole items rather than bytes; the test for size 0 avoids a division
  // by zero.
  return size == 0 ? 0 : n / size;
}

uint64_t vorbisDecode(const std::vector<uint8_t>& bytes) {
  MemoryReader reader{bytes};
  OggVorbis_File file;
  const ov_callbacks callbacks{OvRead, nullptr, nullptr, nullptr};  // streamed, no seeking
  if (ov_open_callbacks(&reader, &file, nullptr, 0, callbacks) != 0) return 0;
  uint64_t frames = 0;
  int section = 0;
  for (;;) {
    float** pcm = nullptr;
    const long n = ov_read_float(&file, &pcm, 4096, &section);
    // 0 is the end of the stream and a negative value an error; both end the count.
    if (n <= 0) break;
    benchmark::DoNotOptimize(pcm);
    frames += static_cast<uint64_t>(n);
  }
  ov_clear(&file);
  return frames;
}

// Any name other than the first three goes to the Vorbis decoder, so a new format needs its own
// line here.
uint64_t peerDecode(const std::string& format, const std::vector<uint8_t>& bytes) {
  if (format == "wav") return sndfileDecode(bytes);
  if (format == "mp3") return mpg123Decode(bytes);
  if (format == "aac") return faadDecode(bytes);
  return vorbisDecode(bytes);
}

void BM_Decode60s(benchmark::State& state, const std::string& format) {
  set_log_level(OSTREL_LOG_WARNING);  // the AAC decoder logs each end of stream
  // Fetched before the timed part, so building the inputs is not measured. An unknown format name
  // makes at() throw.
  const std::vector<uint8_t>& bytes = inputs().at(format);
  if (bytes.empty()) {
    state.SkipWithError("input could not be made");
    return;
  }
  uint64_t ours = 0, peer = 0;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        benchmark::DoNotOptimize(ours = decodeAll(bytes));
        // A decode that yields no frames counts as a failure, so a decoder that gives up at once
        // cannot pass as a fast one.
        return ours > 0;
      },
      [&] {
        benchmark::DoNotOptimize(peer = peerDecode(format, bytes));
        return peer > 0;
      });
  if (ours == 0 || peer == 0) return;  // stopped with an error above
  // Frame counts may differ by the decoders' priming and padding only.
  if (std::fabs(static_cast<double>(ours) / static_cast<double>(peer) - 1.0) > 0.01) {
    // The 1% tolerance on 2,646,000 frames is about 26,460 frames, or 0.6 s.
    state.SkipWithError("the peer decoded a different length");
    return;
  }
  // Reads ours_ms, so it has to follow RunAgainstPeer. 60 s of audio decoded in 30 ms gives 2000.
  state.counters["realtime"] =
      static_cast<double>(ours) / kRate / (state.counters["ours_ms"].value / 1e3);
}

// The string must match a key in inputs() and a case in peerDecode.
BENCHMARK_CAPTURE(BM_Decode60s, wav, std::string("wav"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode60s, mp3, std::string("mp3"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode60s, aac, std::string("aac"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode60s, ogg, std::string("ogg"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
