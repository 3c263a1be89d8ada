// F0 through identify 200 over 60 s of 44.1 kHz speech in 10 ms blocks,
// feature reads included, against libaubio's "yinfft" pitch detector in
// process on the same samples with the same hop (882 samples, 20 ms; its
// buffer 2048 samples). ratio = our time / aubio's; x_realtime = seconds of
// audio per second of our time.
//
// The speech is espeak-ng's, the one program the benchmark starts (no
// library here speaks): it runs with the benchmark's own mkdtemp folder as
// its home, runtime and temporary folder, removed at the end, so its sound
// client leaves nothing behind. The 22.05 kHz voice is brought to 44.1 kHz
// with libsamplerate and repeated to a minute.
#include <aubio/aubio.h>
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int kRate = 44100;
constexpr size_t kBlock = 441;
constexpr uint_t kHop = 882;
constexpr uint_t kPeerBuffer = 2048;
constexpr size_t kSeconds = 60;

bool EspeakAvailable() { return std::system("command -v espeak-ng >/dev/null 2>&1") == 0; }

// The first channel of a sound file and its rate; empty when unreadable.
std::vector<float> ReadFirstChannel(const std::string& path, int* rate) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> first(static_cast<size_t>(std::max<sf_count_t>(read, 0)));
  for (size_t i = 0; i < first.size(); ++i)
    first[i] = frames[i * static_cast<size_t>(info.channels)];
  *rate = info.samplerate;
  return first;
}

// A minute of 44.1 kHz speech, empty when it could not be made.
std::vector<float> MinuteOfSpeech(const kivo_bench::ScratchFolder& folder) {
  const std::string folderPath = folder.file("");
  const std::string wav = folder.file("speech.wav");
  const std::string command =
      "HOME='" + folderPath + "' XDG_RUNTIME_DIR='" + folderPath + "' TMPDIR='" + folderPath +
      "' espeak-ng -w '" + wav +
      "' 'Many years ago, in a valley near the mountains, lived an old man and his loyal dog. "
      "Every morning they walked along the river, listening to the birds and the wind.' "
      ">/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  int voiceRate = 0;
  const std::vector<float> voice = ReadFirstChannel(wav, &voiceRate);
  if (voiceRate <= 0 || voice.empty()) return {};

  const double ratio = static_cast<double>(kRate) / voiceRate;
  std::vector<float> converted(static_cast<size_t>(static_cast<double>(voice.size()) * ratio) + 1);
  SRC_DATA data = {};
  data.data_in = voice.data();
  data.input_frames = static_cast<long>(voice.size());
  data.data_out = converted.data();
  data.output_frames = static_cast<long>(converted.size());
  data.src_ratio = ratio;
  if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0 || data.output_frames_gen <= 0) return {};
  converted.resize(static_cast<size_t>(data.output_frames_gen));

  std::vector<float> x(kSeconds * kRate);
  for (size_t i = 0; i < x.size(); ++i) x[i] = converted[i % converted.size()];
  return x;
}

// Frames read back, or -1 when a call failed.
long ExtractF0(std::vector<float>& x) {
  extractorCreateParameter format = {kRate, 1};
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, 200, &format) != 0) return -1;
  long frames = 0;
  for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    float* table[1] = {x.data() + at};
    audioBuffer buffer = {1, static_cast<uint32_t>(kBlock), 0, table};
    audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
    property prop = {0, 0, 0, nullptr, 0};
    if (KIVOCoreProcess(handle, &block, nullptr) != 0 ||
        KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_FrameFeatures, &prop) != 0) {
      KIVOCoreDestroyProperty(&prop);
      KIVOCoreDestroyHandle(handle);
      return -1;
    }
    if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
      for (int32_t f = 0; f < set->count; ++f) frames += set->features[f].frameCount;
    }
    KIVOCoreDestroyProperty(&prop);
  }
  return KIVOCoreDestroyHandle(handle) == 0 ? frames : -1;
}

// aubio's yinfft over the same samples, hop by hop; false when it could not
// be made.
bool AubioYinFft(const std::vector<float>& x) {
  aubio_pitch_t* pitch = new_aubio_pitch("yinfft", kPeerBuffer, kHop, kRate);
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  const bool made = pitch != nullptr && in != nullptr && out != nullptr;
  float sum = 0.0f;
  if (made) {
    aubio_pitch_set_unit(pitch, "Hz");
    for (size_t at = 0; at + kHop <= x.size(); at += kHop) {
      std::copy(x.begin() + static_cast<std::ptrdiff_t>(at),
                x.begin() + static_cast<std::ptrdiff_t>(at + kHop), in->data);
      aubio_pitch_do(pitch, in, out);
      sum += out->data[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  if (out != nullptr) del_fvec(out);
  if (in != nullptr) del_fvec(in);
  if (pitch != nullptr) del_aubio_pitch(pitch);
  return made;
}

void BM_F0ExtractorVsAubioYinFft(benchmark::State& state) {
  kivo_bench::ScratchFolder folder;
  if (!folder.ok() || !EspeakAvailable()) {
    state.SkipWithError("needs a scratch folder and espeak-ng");
    return;
  }
  std::vector<float> x = MinuteOfSpeech(folder);
  if (x.empty()) {
    state.SkipWithError("the speech could not be made");
    return;
  }
  kivo_bench::RunAgainstPeer(
      state, [&] { return ExtractF0(x) > 0; }, [&] { return AubioYinFft(x); });
  if (state.error_occurred()) return;
  const double oursMs = state.counters["ours_ms"].value;
  state.counters["x_realtime"] = oursMs > 0.0 ? 1e3 * kSeconds / oursMs : 0.0;
}

BENCHMARK(BM_F0ExtractorVsAubioYinFft)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
