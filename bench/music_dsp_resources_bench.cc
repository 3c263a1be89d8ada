// The music-DSP resource readers and the AECompressor processor against the
// plain work they wrap: loadMidiFromFile of a 1 MB multi-track file against
// midicsv run as a whole process on it, LocalFileLoader::load of a 10 MB file
// against a plain std::ifstream read, and AECompressor::process of one second
// of 48 kHz stereo against the compressor core called directly, and
// clipFromJson naming a 60 s 44.1 kHz stereo WAV against libsndfile decoding
// it (the clip factory's overhead), and FadingSequencedClipRenderer::process
// of 512-sample stereo blocks against a plain copy-and-gain of the same
// samples (with its realtime factor). Each pairs the two through
// kivo_bench::RunAgainstPeer: ratio = our time / peer time, each side's
// answer checked. Files live in a mkdtemp folder, removed after.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivo_interface/src/capi/ae_compressor.h"
#include "music_dsp/core/clip_serialisation.h"
#include "music_dsp/core/tempo_conversions.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/processors/fading_sequenced_clip_renderer.h"

namespace {

using namespace Quillmar::MusicDSP;

// An empty path() is the sign that no directory could be made. The benchmarks that write files
// declare one before anything else, so early returns also run its destructor.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo_mdsp_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a writable
    // std::string; path_ takes the finished name only on success.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports failure through its argument instead of throwing a
    // filesystem_error out of a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// 16 tracks of notes and controllers, about 1 MB on disk.
File::MidiFile::MidiFileData MakeMidiData() {
  // Event times are in beats. Sixteen tracks of 6000 steps with three events each give 288,000
  // events, the last step starting at beat 1499.75.
  File::MidiFile::MidiFileData data;
  data.info.tempo = 120.0;
  for (int t = 0; t < 16; ++t) {
    Core::MidiEventBuffer track(0);
    const auto channel = static_cast<std::uint8_t>(t);
    for (int step = 0; step < 6000; ++step) {
      const double time = step * 0.25;
      // Notes cycle from 36 to 83: step 47 gives 83 and step 48 is back at 36.
      const auto note = static_cast<std::uint8_t>(36 + step % 48);
      track.appendEventGrowing({time, 0x90, channel, note, 100});
      // The note ends 0.2 beats after it starts and the next step begins at 0.25, so notes within
      // a track never overlap.
      track.appendEventGrowing({time + 0.2, 0x80, channel, note, 0});
      // The mask keeps the controller value within the 7 bits a MIDI data byte allows: step 127
      // gives 127, step 128 gives 0.
      track.appendEventGrowing({time + 0.2, 0xB0, channel, 7, static_cast<std::uint8_t>(step & 0x7F)});
    }
    data.tracks.push_back(std::move(track));
  }
  return data;
}

void BM_LoadMidiFromFileVsMidicsv(benchmark::State& state) {
  TempFolder folder;
  const std::string file = folder.path() + "/song.mid";
  // The empty test comes first so that a failed folder short-circuits the save; otherwise the file
  // name would be /song.mid in the root directory. SkipWithError does not leave the function,
  // hence the return.
  if (folder.path().empty() || !File::MidiFile::saveMidiFile(file, MakeMidiData())) {
    state.SkipWithError("could not write the MIDI file");
    return;
  }
  if (std::system("command -v midicsv >/dev/null 2>&1") != 0) {
    state.SkipWithError("needs midicsv");
    return;
  }
  // Sending the CSV text to /dev/null keeps disk writes out of the peer's time. The quotes hold
  // the path together as one shell word.
  const std::string command = "midicsv '" + file + "' /dev/null";
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const auto data = File::MidiFile::loadMidiFromFile(file);
        benchmark::DoNotOptimize(data);
        return data.tracks.size() == 16;
      },
      [&] { return std::system(command.c_str()) == 0; });
  // The library expects the total over the whole run, so the file size is multiplied by the
  // iteration count.
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(file)) *
                          state.iterations());
}
// With manual time the library reports the durations handed to the state rather than timing the
// whole loop body itself.
BENCHMARK(BM_LoadMidiFromFileVsMidicsv)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LocalFileLoaderVsIfstream(benchmark::State& state) {
  TempFolder folder;
  constexpr std::size_t kBytes = 10u << 20;
  {
    std::vector<char> bytes(kBytes);
    // The multiplier is odd, so the low byte runs through all 256 values before the pattern
    // repeats.
    for (std::size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>(i * 131);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before either side opens it. The enclosing scope then frees the 10 MB source buffer
    // before timing starts.
    std::ofstream(folder.path() + "/big.bin", std::ios::binary).write(bytes.data(), kBytes);
  }
  File::LocalFileLoader loader({folder.path()});
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        auto resource = loader.load("file://big.bin");
        benchmark::DoNotOptimize(resource);
        return resource != nullptr;
      },
      [&] {
        std::ifstream stream(folder.path() + "/big.bin", std::ios::binary);
        // Allocating and zeroing the 10,485,760 bytes happens inside the peer's run, so it counts
        // towards the peer's time.
        std::vector<char> plain(kBytes);
        stream.read(plain.data(), static_cast<std::streamsize>(kBytes));
        benchmark::DoNotOptimize(plain.data());
        return stream.gcount() == static_cast<std::streamsize>(kBytes);
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(kBytes) * state.iterations());
}
BENCHMARK(BM_LocalFileLoaderVsIfstream)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AECompressorVsCore(benchmark::State& state) {
  constexpr int kRate = 48000;
  constexpr int kBlock = 512;
  Core::Block in(2, kBlock);
  Core::Block out(2, kBlock);
  in.context.num_samples = kBlock;
  for (int c = 0; c < 2; ++c) {
    // Adding c shifts the second channel by one radian, so the two channels carry different
    // samples.
    for (int i = 0; i < kBlock; ++i) in.audio.getWritePointer(c, i)[0] = 0.8f * std::sin(0.02f * i + c);
  }
  AECompressor processor;
  processor.prepare({kRate, kBlock});
  DynamicsCompressorCore core;
  core.setup(kRate, DynamicsCompressorCore::kDefaultSettings, 2.0f, 1.0f);
  std::vector<float> left(kBlock), right(kBlock);
  // Integer division gives 93 whole blocks, that is 47,616 samples per run, and both sides use the
  // same count.
  const int blocks = kRate / kBlock;
  // Neither side answers a status.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < blocks; ++b) processor.process(in, out);
        benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0));
      },
      [&] {
        for (int b = 0; b < blocks; ++b) {
          core.processStereo({in.audio.getReadPointer(0, 0), kBlock},
                             {in.audio.getReadPointer(1, 0), kBlock}, {left.data(), kBlock},
                             {right.data(), kBlock});
        }
        benchmark::DoNotOptimize(left.data());
      });
  // The error check comes first because reading a counter that was never set inserts 0, which
  // would then be the divisor.
  if (!state.error_occurred()) state.counters["realtime_factor"] = 1e3 / state.counters["ours_ms"];
}
BENCHMARK(BM_AECompressorVsCore)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClipFromJsonVsLibsndfile(benchmark::State& state) {
  TempFolder folder;
  const std::string wav = folder.path() + "/minute.wav";
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
      state.SkipWithError("could not write the WAV file");
      return;
    }
    std::vector<float> second(2 * 44100);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.5f * std::sin(0.013f * i);
    // sf_writef_float counts frames, not floats: 44100 frames are the 88,200 interleaved values of
    // the buffer. Sixty writes make 2,646,000 frames.
    for (int s = 0; s < 60; ++s) sf_writef_float(file, second.data(), 44100);
    // Closing completes the WAV header, so it has to happen before either side reads the file.
    sf_close(file);
  }
  const std::string settings = "{\"audio_file_path\":\"" + wav + "\"}";
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const Core::Clip clip = clipFromJson(settings, nullptr);
        benchmark::DoNotOptimize(clip);
        return clip.getBlock().audio.getNumSamples() >= 60 * 44100;
      },
      [&] {
        // libsndfile wants the format field zero when opening a non-raw file for reading; sf_open
        // then fills in the frames and channels used below.
        SF_INFO info{};
        SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
        if (file == nullptr) return false;
        std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
        const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
        sf_close(file);
        benchmark::DoNotOptimize(interleaved.data());
        return read == info.frames;
      });
}
BENCHMARK(BM_ClipFromJsonVsLibsndfile)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FadingClipRendererVsCopyAndGain(benchmark::State& state) {
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 512;
  constexpr int kSamples = 10 * 48000;
  Core::Block source(2, kSamples);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kSamples; ++i) source.audio.getWritePointer(c, i)[0] = 0.5f * std::sin(0.01f * i + c);
  }
  source.midi.addEvent({1.0, 0x90, 0, 60, 100});
  source.parameter_changes.addParameterChange({0, 0.0, 0.0f});
  source.parameter_changes.addParameterChange({0, 8.0, 1.0f});
  Core::Clip clip(std::move(source), 0.0, 20.0, true, "", "", "", 120.0, kRate);
  using Processors::SourceProcessorUtilities::FadingSequencedClipRenderer;
  using Processors::SourceProcessorUtilities::SequencedClip;
  // The clip lasts 10 s, which is 20 beats at 120 bpm, while the sequenced range runs to 1e9. A
  // block advances about 0.0213 beats, so no realistic iteration count reaches the end.
  FadingSequencedClipRenderer renderer(std::make_unique<SequencedClip>(std::move(clip), 0.0, 1e9),
                                       std::make_unique<DSP::EnvelopeGenerator>(EnvelopeGeneratorSettings{}));
  renderer.prepare({kRate, kBlock});
  // The clip was moved into the renderer, so it is fetched back by reference. The channel pointers
  // taken from it below let the peer read the very samples the renderer plays, and they depend on
  // the renderer staying alive.
  const Core::Clip& played = renderer.getSequencedClip()->getItem();
  Core::Block out(2, kBlock);
  out.context.num_samples = kBlock;
  out.context.tempo = 120.0;
  out.context.sample_rate = kRate;
  std::vector<float> plain(2 * kBlock);
  const float* const* channels = played.getBlock().audio.getChannelPointers();
  // Both lambdas read this position but only the peer advances it, so each side must run once per
  // iteration for them to stay on the same block.
  std::int64_t position = 0;
  // One block per iteration; the renderer answers nothing.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        out.clear();
        out.context.beat_position = samplesToBeats(position, kRate, 120.0);
        renderer.process(out, true);
        benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0));
      },
      [&] {
        // The modulus of 479,488 leaves room for a full block: the largest offset, 479,487, plus
        // 511 is 479,998, still inside the 480,000 samples.
        const std::int64_t offset = position % (kSamples - kBlock);
        for (int c = 0; c < 2; ++c) {
          for (int i = 0; i < kBlock; ++i) plain[c * kBlock + i] += 0.999f * channels[c][offset + i];
        }
        benchmark::DoNotOptimize(plain.data());
        position += kBlock;
      });
  if (!state.error_occurred()) {
    // One block holds 512 / 48000 s, about 10.67 ms of audio. If our side took 0.01 ms, the factor
    // would be about 1067.
    state.counters["realtime_factor"] = 1e3 * kBlock / kRate / state.counters["ours_ms"];
  }
}
BENCHMARK(BM_FadingClipRendererVsCopyAndGain)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
