// Decode speed of 60 s of each supported format through the file source,
// against ffmpeg decoding the same bytes to raw floats as a whole process,
// and the peak memory of one decode (measured in a child process).
//
// Counters: realtime = seconds of audio decoded per second; ffmpeg_ratio =
// our decode time / ffmpeg's process time (0 when ffmpeg is not installed);
// peak_rss_kb = the peak resident size of a forked child that decodes once
// (the benchmark's own pages it shares count too: compare formats, not
// absolute values).
//
// The 60 s inputs: WAV built here, MP3 and ADTS AAC by repeating the test
// fixtures (both formats allow plain concatenation), Ogg made with sox.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

constexpr int kSeconds = 60;
constexpr uint32_t kRate = 44100;

std::string fixtureDir() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/data/";
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }
  return bytes;
}

std::vector<uint8_t> makeWav() {
  const uint32_t channels = 2, frames = kRate * kSeconds, dataBytes = frames * channels * 2;
  std::vector<uint8_t> b;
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
    put(static_cast<uint32_t>(static_cast<int16_t>(12000 * std::sin(n * 0.031))), 2);
  }
  return b;
}

std::vector<uint8_t> repeatToLength(const std::string& fixture, int fixtureSeconds) {
  const std::vector<uint8_t> one = readFile(fixtureDir() + fixture);
  std::vector<uint8_t> all;
  for (int i = 0; i < kSeconds / fixtureSeconds; ++i) all.insert(all.end(), one.begin(), one.end());
  return all;
}

std::vector<uint8_t> makeOgg(const std::string& dir) {
  const std::string path = dir + "/bench.ogg";
  const std::string command = "sox -n -r 44100 -c 2 " + path + " synth " + std::to_string(kSeconds) +
                              " sine 440 sine 660 2>/dev/null";
  return std::system(command.c_str()) == 0 ? readFile(path) : std::vector<uint8_t>();
}

struct Input {
  std::vector<uint8_t> bytes;
  std::string path;  // the same bytes on disk, for ffmpeg
};

const std::map<std::string, Input>& inputs() {
  static const std::map<std::string, Input> all = [] {
    char pattern[] = "/tmp/kivo_decode_bench_XXXXXX";
    const std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
    std::map<std::string, Input> made;
    made["wav"].bytes = makeWav();
    made["mp3"].bytes = repeatToLength("mp3_cbr_mono.mp3", 2);
    made["aac"].bytes = repeatToLength("aac_lc_stereo.aac", 1);
    made["ogg"].bytes = makeOgg(dir);
    for (auto& [name, input] : made) {
      input.path = dir + "/bench." + name;
      if (FILE* f = fopen(input.path.c_str(), "wb")) {
        fwrite(input.bytes.data(), 1, input.bytes.size(), f);
        fclose(f);
      }
    }
    return made;
  }();
  return all;
}

uint64_t decodeAll(const std::vector<uint8_t>& bytes) {
  auto source = ostrel::FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
  if (source == nullptr) return 0;
  std::vector<float> block(4096 * source->getNumChannels());
  uint64_t frames = 0;
  for (uint64_t n; (n = source->read(block.data(), 4096)) > 0;) frames += n;
  return frames;
}

// Seconds of the fastest of three ffmpeg runs; 0 when ffmpeg is missing.
double ffmpegSeconds(const std::string& path) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return 0;
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "ffmpeg -v quiet -y -i " + path + " -f f32le /dev/null";
    if (std::system(command.c_str()) != 0) return 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i == 0 || seconds < best) best = seconds;
  }
  return best;
}

long peakRssOfOneDecodeKb(const std::vector<uint8_t>& bytes) {
  const pid_t child = fork();
  if (child == 0) {
    decodeAll(bytes);
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) < 0) return 0;
  return usage.ru_maxrss;
}

void BM_Decode60s(benchmark::State& state, const std::string& format) {
  set_log_level(OSTREL_LOG_WARNING);  // the AAC decoder logs each end of stream
  const Input& input = inputs().at(format);
  if (input.bytes.empty()) {
    state.SkipWithError("input could not be made");
    return;
  }
  uint64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    frames = decodeAll(input.bytes);
    benchmark::DoNotOptimize(frames);
  }
  const double perDecode =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  if (frames == 0) {
    state.SkipWithError("decode failed");
    return;
  }
  const double ffmpeg = ffmpegSeconds(input.path);
  state.counters["realtime"] = static_cast<double>(frames) / kRate / perDecode;
  state.counters["ffmpeg_ratio"] = ffmpeg > 0 ? perDecode / ffmpeg : 0;
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssOfOneDecodeKb(input.bytes));
}

BENCHMARK_CAPTURE(BM_Decode60s, wav, std::string("wav"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode60s, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode60s, aac, std::string("aac"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode60s, ogg, std::string("ogg"))->Unit(benchmark::kMillisecond);

}  // namespace
