// Tune to target through its C functions and its run: creation and its
// refusals, what process writes and leaves, the short run, and a synthesised
// voice singing a melody flat and late, corrected onto it (measured with
// aubio's pitch).
#include <aubio/aubio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "../../tests/host_log.h"
#include "audio_effect/music-dsp/src/instruments/pitch/correction/tests/pitch_correction_measurements.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_interface/src/capi/tune_to_target/tune_to_target_run.h"
#include "kivocore/kivo_core.h"
#include "music_dsp/file/midi_file.h"

namespace kivocore {
namespace capi {
namespace TuneToTarget {
namespace {

namespace Core = Quillmar::MusicDSP::Core;
namespace Correction = Quillmar::MusicDSP::Instruments::Pitch::Correction;
namespace MidiFile = Quillmar::MusicDSP::File::MidiFile;
using testing_support::hostLines;
using testing_support::ScopedHostLog;

constexpr double kTempo = 120.0;  // a beat is 0.5 s
// The melody in beats: starts one beat in, each note 0.9 beats long.
const float kMelody[] = {60, 62, 64, 65, 67, 65, 64, 62, 60, 67};
constexpr double kNoteBeats = 0.9;

MidiFile::MidiFileData melodyFile() {
  MidiFile::MidiFileData data;
  Core::MidiEventBuffer track(64);
  for (std::size_t i = 0; i < std::size(kMelody); ++i) {
    const auto note = static_cast<std::uint8_t>(kMelody[i]);
    const double start = 1.0 + static_cast<double>(i);
    track.addEvent({start, 0x90, 0, note, 90});
    track.addEvent({start + kNoteBeats, 0x80, 0, note, 0});
  }
  data.tracks.push_back(std::move(track));
  data.info.tempo = kTempo;
  return data;
}

std::string writeMelody(const std::string& name) {
  const std::string path = kivo_test::ScratchFile(name);
  EXPECT_TRUE(MidiFile::saveMidiFile(path, melodyFile()));
  return path;
}

// A host buffer over planar channels.
struct HostAudio {
  HostAudio(uint32_t channels, uint32_t samples, float fill)
      : data(channels, std::vector<float>(samples, fill)), pointers(channels) {
    for (uint32_t c = 0; c < channels; ++c) pointers[c] = data[c].data();
    buffer = {channels, samples, 0, pointers.data()};
    block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  }
  // Copies samples into channel c (its storage stays where the host sees it).
  void set(uint32_t c, const std::vector<float>& samples) {
    std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(data[c].size()),
              data[c].begin());
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
  audioBuffer buffer{};
  audioBlock block{};
};

// The index of the first sample that no longer holds fill (or the size).
std::size_t firstUnchanged(const std::vector<float>& samples, float fill) {
  std::size_t k = 0;
  while (k < samples.size() && samples[k] != fill) ++k;
  return k;
}

bool anyLineHas(const std::string& text) {
  for (const auto& line : hostLines()) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(TuneToTargetCreate, RatesLagsAndFiles) {
  const std::string path = writeMelody("melody.mid");
  ScopedHostLog log;
  int32_t status = -1;
  KIVOCoreTuneToTargetContext* context = KIVOCoreTuneToTargetCreate(&status, 44100.7, path.c_str(), 0.1f, 150.0f);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(anyLineHas("ttt shift 0.100000, lag 30.000000"));
  EXPECT_EQ(KIVOCoreTuneToTargetDestroy(context), 0);

  const auto writeBytes = [](const std::string& name, const std::string& bytes) {
    const std::string file = kivo_test::ScratchFile(name);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return file;
  };
  // A header that announces no tracks at all.
  const std::string empty =
      writeBytes("empty.mid", std::string("MThd\0\0\0\6\0\1\0\0\1\xE0", 14));
  const std::string text = writeBytes("not.mid", "MThd but not really");
  const struct {
    double rate;
    std::string path;
    float timeShift, lag;
    int32_t status;
  } cases[] = {
      {48000.0, path, 0.0f, 12.0f, 0},
      {16000.0, path, -0.5f, std::nanf(""), 0},
      {11025.0, path, 0.0f, 30.0f, KIVOCoreStatus_SampleRateUnsupported},
      {-44100.0, path, 0.0f, 30.0f, KIVOCoreStatus_SampleRateUnsupported},
      {1e300, path, 0.0f, 30.0f, KIVOCoreStatus_SampleRateUnsupported},
      {44100.0, kivo_test::ScratchFile("missing.mid"), 0.0f, 30.0f, KIVOCoreStatus_MidiFileUnreadable},
      {44100.0, text, 0.0f, 30.0f, KIVOCoreStatus_MidiFileUnreadable},
      {44100.0, empty, 0.0f, 30.0f, KIVOCoreStatus_MidiFileUnreadable},
      {44100.0, path, INFINITY, 30.0f, KIVOCoreStatus_InvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.rate));
    log.clear();
    KIVOCoreTuneToTargetContext* made =
        KIVOCoreTuneToTargetCreate(&status, c.rate, c.path.c_str(), c.timeShift, c.lag);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(made != nullptr, c.status == 0);
    if (c.status == KIVOCoreStatus_SampleRateUnsupported && c.rate == 11025.0) {
      EXPECT_TRUE(anyLineHas("11025 is not supported"));
    }
    if (c.path.find("missing") != std::string::npos) {
      EXPECT_TRUE(anyLineHas("cannot open midi file: " + c.path));
    }
    if (made != nullptr) KIVOCoreTuneToTargetDestroy(made);
  }
  EXPECT_EQ(KIVOCoreTuneToTargetCreate(&status, 44100.0, nullptr, 0.0f, 30.0f), nullptr);
  EXPECT_EQ(status, KIVOCoreStatus_MidiFileUnreadable);
  EXPECT_EQ(KIVOCoreTuneToTargetCreate(nullptr, 11025.0, path.c_str(), 0.0f, 30.0f), nullptr);
  EXPECT_EQ(KIVOCoreTuneToTargetDestroy(nullptr), KIVOCoreStatus_InvalidArgument);
}

class TuneToTargetProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t status = -1;
    context = KIVOCoreTuneToTargetCreate(&status, 44100.0, writeMelody("p.mid").c_str(), 0.0f, 30.0f);
    ASSERT_NE(context, nullptr);
  }
  void TearDown() override { KIVOCoreTuneToTargetDestroy(context); }
  KIVOCoreTuneToTargetContext* context = nullptr;
};

std::vector<float> tone(std::size_t n, double hz, double rate, double amplitude) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return x;
}

double rmsOf(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST_F(TuneToTargetProcess, WritesEveryInputSampleToTheEnd) {
  // The corrector's delay used to leave the last 256 x (lag + 13) samples
  // (and the input's last partial block) unwritten, holding the host's
  // fill; now its end is flushed.
  const float fill = 7.0f;
  const struct {
    uint32_t inChannels, inSamples, outChannels, outSamples;
    std::size_t written;  // output samples of channel 0 the call writes
  } cases[] = {
      {1, 2047, 1, 2047, 0},  // too short: untouched
      {1, 4096, 2, 4096, 4096},
      // A stereo input is analysed over its own length, not the (longer)
      // output's; its last block is a partial one.
      {2, 30001, 2, 60000, 30001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inSamples);
    HostAudio in(c.inChannels, c.inSamples, 0.0f);
    for (uint32_t ch = 0; ch < c.inChannels; ++ch) in.set(ch, tone(c.inSamples, 220.0, 44100.0, 0.3));
    HostAudio out(c.outChannels, c.outSamples, fill);
    ASSERT_EQ(KIVOCoreTuneToTargetProcess(context, &in.block, &out.block), 0);
    EXPECT_EQ(firstUnchanged(out.data[0], fill), c.written);
    for (std::size_t k = c.written; k < c.outSamples; ++k) ASSERT_EQ(out.data[0][k], fill) << k;
    if (c.outChannels == 2) {
      EXPECT_EQ(out.data[1], out.data[0]);
    }
  }
  // The corrected tone lasts to the last sample, at every lag.
  const std::string path = writeMelody("end.mid");
  for (const float lag : {0.0f, 30.0f}) {
    SCOPED_TRACE(lag);
    int32_t status = -1;
    KIVOCoreTuneToTargetContext* lagged = KIVOCoreTuneToTargetCreate(&status, 44100.0, path.c_str(), 0.0f, lag);
    ASSERT_NE(lagged, nullptr);
    const uint32_t n = 44100 + 77;
    HostAudio in(1, n, 0.0f), out(1, n, fill);
    in.set(0, tone(n, 220.0, 44100.0, 0.3));
    ASSERT_EQ(KIVOCoreTuneToTargetProcess(lagged, &in.block, &out.block), 0);
    KIVOCoreTuneToTargetDestroy(lagged);
    const double middle = rmsOf(out.data[0], n / 2 - 4410, n / 2 + 4410);
    EXPECT_GT(middle, 0.1);
    EXPECT_NEAR(20.0 * std::log10(rmsOf(out.data[0], n - 2048, n) / middle), 0.0, 1.5);
  }
}

TEST_F(TuneToTargetProcess, RefusesBadBlocks) {
  HostAudio in(1, 4096, 0.0f), out(1, 4096, 0.0f), shorter(1, 4095, 0.0f);
  audioBlock wrongType = in.block;
  wrongType.dataType = KIVOCoreDataType_Float;
  audioBuffer noData = in.buffer;
  noData.data = nullptr;
  audioBlock noDataBlock = {KIVOCoreDataType_AudioBuffer, 1, &noData};
  EXPECT_EQ(KIVOCoreTuneToTargetProcess(context, &wrongType, &out.block), KIVOCoreStatus_BlockInvalid);
  EXPECT_EQ(KIVOCoreTuneToTargetProcess(context, &in.block, nullptr), KIVOCoreStatus_BlockInvalid);
  EXPECT_EQ(KIVOCoreTuneToTargetProcess(context, &noDataBlock, &out.block), KIVOCoreStatus_BlockInvalid);
  EXPECT_EQ(KIVOCoreTuneToTargetProcess(context, &in.block, &shorter.block),
            KIVOCoreStatus_OutputBlockTooSmall);
  EXPECT_EQ(KIVOCoreTuneToTargetProcess(nullptr, &in.block, &out.block), KIVOCoreStatus_InvalidArgument);

  // Samples that are not finite, or huge, are taken as silence.
  HostAudio wild(1, 20000, 0.0f), result(1, 20000, 0.0f);
  std::vector<float> samples = tone(20000, 220.0, 44100.0, 0.3);
  for (std::size_t i = 0; i < samples.size(); i += 97) samples[i] = i % 2 ? NAN : 1e30f;
  wild.set(0, samples);
  ASSERT_EQ(KIVOCoreTuneToTargetProcess(context, &wild.block, &result.block), 0);
  for (const float y : result.data[0]) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 2.0f);
}

TEST(TuneToTargetRun, ShortRunsAndRefusals) {
  const Core::MidiEventBuffer target = melodyFile().tracks.front();
  // A short run over an input of fewer than 200 blocks reads only the input
  // (the sanitizers see any read past it) and, with lag 0, writes its end.
  const std::vector<float> input = tone(20000, 220.0, 44100.0, 0.3);
  const std::size_t frames = analysisFrameCount(input.size());
  ASSERT_LT(frames, 200u);
  std::vector<float> output(256 * frames, 9.0f);
  ASSERT_EQ(tuneToTargetRun(input, output, target, 44100.0, kTempo, 0, 0.0, "", "", "", true, 0), 0);
  EXPECT_EQ(firstUnchanged(output, 9.0f), output.size());

  std::vector<float> small(256 * frames - 1, 9.0f);
  EXPECT_EQ(tuneToTargetRun(input, small, target, 44100.0, kTempo, 30, 0.0, "", "", "", false, 0), -1);
  EXPECT_EQ(small[0], 9.0f);
  EXPECT_EQ(tuneToTargetRun(input, output, target, 11025.0, kTempo, 30, 0.0, "", "", "", false, 0), -1);
  EXPECT_EQ(tuneToTargetRun(input, output, target, 44100.0, kTempo, -1, 0.0, "", "", "", false, 0), -1);
  EXPECT_EQ(tuneToTargetRun(input, output, target, 44100.0, 0.0, 30, 0.0, "", "", "", false, 0), -1);
  EXPECT_EQ(tuneToTargetRunToVector(input, target, 44100.0, kTempo, 30, 0.0, "", "", "", false, 0).size(),
            input.size());
  EXPECT_TRUE(tuneToTargetRunToVector(input, target, 11025.0, kTempo, 30, 0.0, "", "", "", false, 0).empty());
  EXPECT_TRUE(tuneToTargetRunToVector(kivocore::span<const float>(input.data(), 100), target, 44100.0,
                                      kTempo, 30, 0.0, "", "", "", false, 0)
                  .empty());
}

// ---- Detuned legato notes, each onto its own target ---------------------

TEST(TuneToTargetRun, EveryDetunedLegatoNoteLandsOnItsOwnTarget) {
  // C D E G in quarters at 120 bpm, sung an octave lower as one legato line
  // of 8-harmonic saws (no gap, no new onset), each note detuned. The D sung
  // 40 cents flat ran into the C before it and came out as C (-204 cents),
  // and the last note lost its correction where the analysis stopped short.
  const double rate = 44100.0;
  const int melody[] = {60, 62, 64, 67};
  Core::MidiEventBuffer target(16);
  for (int i = 0; i < 4; ++i) {
    target.addEvent({static_cast<double>(i), 0x90, 0, static_cast<std::uint8_t>(melody[i]), 90});
    target.addEvent({i + 1.0, 0x80, 0, static_cast<std::uint8_t>(melody[i]), 0});
  }
  const struct {
    int lag;
    double cents[4];
  } cases[] = {{30, {30, -40, 25, -35}}, {0, {45, -45, 45, -45}}};
  const double noteSeconds = 0.5;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lag " << c.lag << ", D at " << c.cents[1]);
    std::vector<float> voice(static_cast<std::size_t>(4 * noteSeconds * rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < voice.size(); ++i) {
      const int k = std::min(3, static_cast<int>(static_cast<double>(i) / rate / noteSeconds));
      const double midi = melody[k] - 12 + c.cents[k] / 100.0;
      double v = 0.0;
      for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
      voice[i] = static_cast<float>(0.3 * v);
      phase = std::fmod(phase + 2.0 * M_PI * 440.0 * std::pow(2.0, (midi - 69.0) / 12.0) / rate,
                        2.0 * M_PI);
    }
    std::vector<float> out(voice.size());
    ASSERT_EQ(tuneToTargetRun(voice, out, target, rate, kTempo, c.lag, 0.0, "", "", "", false, 0), 0);
    for (int k = 0; k < 4; ++k) {
      const double note = 440.0 * std::pow(2.0, (melody[k] - 12 - 69.0) / 12.0);
      const auto track = Correction::Testing::fundamentalTrack(
          out, rate, note, 4096, 512, static_cast<std::size_t>((k * noteSeconds + 0.12) * rate),
          static_cast<std::size_t>(((k + 1) * noteSeconds - 0.06) * rate));
      ASSERT_GT(track.size(), 4u);
      EXPECT_NEAR(Correction::Testing::cents(Correction::Testing::median(track), note), 0.0, 1.0)
          << "note " << k;
    }
  }
}

// ---- Legato steps narrower than a semitone ------------------------------

// A vowel along a sung contour: the harmonics (1/h, up to 5 kHz) of a
// fundamental that holds each note and glides to the next over `glide`
// seconds centred on the boundary of touching notes, through three formant
// resonators, faded in and out over 20 ms at the phrase's edges.
struct ContourNote {
  double start, end;  // seconds
  double midi;        // the sung pitch, a fraction for the detune
};

std::vector<float> singContour(const std::vector<ContourNote>& notes, double glide, double rate) {
  const double seconds = notes.back().end + 0.3;
  std::vector<float> voice(static_cast<std::size_t>(seconds * rate), 0.0f);
  const double f1 = 2.0 * M_PI * 700.0, f2 = 2.0 * M_PI * 1220.0, f3 = 2.0 * M_PI * 2600.0;
  // A formant's weight of harmonic frequency w (radians per second): a
  // resonance curve of the formant's bandwidth.
  const auto resonance = [](double w, double centre, double bandwidth) {
    const double d = (w - centre) / (2.0 * M_PI * bandwidth);
    return 1.0 / (1.0 + d * d);
  };
  double phase = 0.0;
  for (std::size_t i = 0; i < voice.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double midi = -1.0, amplitude = 0.0;
    for (std::size_t k = 0; k < notes.size(); ++k) {
      const ContourNote& n = notes[k];
      if (t < n.start || t >= n.end) continue;
      midi = n.midi;
      const bool joinedBefore = k > 0 && notes[k - 1].end == n.start;
      const bool joinedAfter = k + 1 < notes.size() && notes[k + 1].start == n.end;
      if (joinedBefore && t < n.start + glide / 2) {
        midi += (notes[k - 1].midi - n.midi) * (0.5 - (t - n.start) / glide);
      }
      if (joinedAfter && t > n.end - glide / 2) {
        midi += (notes[k + 1].midi - n.midi) * (0.5 - (n.end - t) / glide);
      }
      amplitude = std::min({1.0, joinedBefore ? 1.0 : (t - n.start) / 0.02,
                            joinedAfter ? 1.0 : (n.end - t) / 0.02});
    }
    if (midi < 0.0) continue;
    const double hz = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
    double v = 0.0;
    for (int h = 1; h * hz < 5000.0; ++h) {
      const double w = 2.0 * M_PI * h * hz;
      const double weight = 1.2 * resonance(w, f1, 130.0) + 0.7 * resonance(w, f2, 110.0) +
                            0.3 * resonance(w, f3, 160.0) + 0.02;
      v += weight * std::sin(h * phase) / h;
    }
    voice[i] = static_cast<float>(0.25 * amplitude * v);
    phase = std::fmod(phase + 2.0 * M_PI * hz / rate, 2.0 * M_PI);
  }
  return voice;
}

struct LegatoTake {
  const char* what;
  int lag;
  double glide;                // seconds
  double noteSeconds;          // each target note's length (and beat spacing)
  std::vector<int> melody;     // target notes, sung an octave lower
  std::vector<double> cents;   // each sung note's detune
  std::vector<double> late;    // each sung boundary's delay against the target, seconds
};

// The cents from its own target of each sung note, over its middle 60 %.
std::vector<double> correctedLegatoTake(const LegatoTake& take) {
  const double rate = 44100.0;
  const double beat = 60.0 / kTempo;
  Core::MidiEventBuffer target(2 * take.melody.size());
  std::vector<ContourNote> sung;
  const std::size_t n = take.melody.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double start = 0.5 + static_cast<double>(i) * take.noteSeconds;
    const auto note = static_cast<std::uint8_t>(take.melody[i]);
    target.addEvent({start / beat, 0x90, 0, note, 90});
    target.addEvent({(start + take.noteSeconds) / beat, 0x80, 0, note, 0});
    const double from = i == 0 ? start : sung.back().end;
    const double to = start + take.noteSeconds + (i + 1 < n && !take.late.empty() ? take.late[i] : 0.0);
    sung.push_back({from, to, take.melody[i] - 12 + take.cents[i] / 100.0});
  }
  const std::vector<float> voice = singContour(sung, take.glide, rate);
  std::vector<float> out(voice.size());
  EXPECT_EQ(tuneToTargetRun(voice, out, target, rate, kTempo, take.lag, 0.0, "", "", "", false, 0), 0);
  std::vector<double> errors;
  for (std::size_t i = 0; i < n; ++i) {
    const double hz = 440.0 * std::pow(2.0, (take.melody[i] - 12 - 69.0) / 12.0);
    const double length = sung[i].end - sung[i].start;
    const auto track = Correction::Testing::fundamentalTrack(
        out, rate, hz, 4096, 512, static_cast<std::size_t>((sung[i].start + 0.2 * length) * rate),
        static_cast<std::size_t>((sung[i].end - 0.2 * length) * rate));
    errors.push_back(track.size() < 4 ? 1e9
                                      : Correction::Testing::cents(Correction::Testing::median(track), hz));
  }
  return errors;
}

TEST(TuneToTargetRun, NarrowLegatoStepsLandEachNoteOnItsOwnTarget) {
  // Semitone and whole-tone steps sung legato, each note detuned towards
  // its neighbour so that the sung step is as narrow as 10 cents. A step
  // under three quarters of a semitone ran the two notes into one, and the
  // second came out on the first one's target (-100 cents).
  const std::vector<int> semitones = {64, 65, 64, 65, 64, 65, 71, 72};
  const std::vector<double> narrow = {30, -40, 20, -20, 45, -45, 25, -5};
  const LegatoTake takes[] = {
      {"semitones, lag 0", 0, 0.06, 0.7, semitones, narrow, {}},
      {"semitones and whole tones, lag 10", 10, 0.06, 0.7, {64, 65, 64, 65, 62, 64, 62, 64},
       {40, -10, 10, -45, 49, -49, 0, 0}, {}},
      {"semitones, lag 30", 30, 0.06, 0.7, semitones, narrow, {}},
  };

  for (const LegatoTake& take : takes) {
    SCOPED_TRACE(take.what);
    const std::vector<double> errors = correctedLegatoTake(take);
    for (std::size_t i = 0; i < errors.size(); ++i) {
      EXPECT_NEAR(errors[i], 0.0, 1.0) << "note " << i << " sung " << take.cents[i] << " cents";
    }
  }
}

TEST(TuneToTargetRun, ADetunedLegatoMelodyLandsOnItsNotes) {
  // C D E F G A G E sung legato with detunes up to 49 cents: the E sung 32
  // cents sharp before the F sung 49 cents flat came out on the F. The D
  // (143 Hz) fell apart into notes of a few frames, its level over 1024
  // samples rising by a tenth every five periods and read as onsets, and
  // came out partly or wholly on the C (-7 or -200 cents).
  const std::vector<int> melody = {60, 62, 64, 65, 67, 69, 67, 64};
  const std::vector<double> cents = {15, -40, 32, -49, 25, -12, 45, -30};
  const LegatoTake takes[] = {
      {"lag 0, 60 ms glides", 0, 0.06, 0.7, melody, cents, {}},
      {"lag 10, 200 ms glides", 10, 0.2, 0.7, melody, cents, {}},
      {"lag 30, 60 ms glides, drifting late", 30, 0.06, 0.7, melody, cents,
       {0.02, 0.04, 0.06, 0.08, 0.07, 0.05, 0.03}},
  };
  for (const LegatoTake& take : takes) {
    SCOPED_TRACE(take.what);
    const std::vector<double> errors = correctedLegatoTake(take);
    for (std::size_t i = 0; i < errors.size(); ++i) {
      EXPECT_NEAR(errors[i], 0.0, 1.0) << "note " << i << " sung " << take.cents[i] << " cents";
    }
  }
}

// ---- The level of a corrected note ---------------------------------------

TEST(TuneToTargetRun, NotesCorrectedSemitonesDownKeepTheVoicesLevel) {
  // A steady "a" (harmonics under three formants) corrected onto a target
  // two or three semitones below it keeps the level of the sung note within
  // 1 dB, net of the rendering's fixed gain; an E4 came out 3.5-4.5 dB
  // quieter where the formant envelope dipped between its harmonics.
  const double rate = 44100.0;
  const auto envelope = [](double hz) {
    const double formants[3][3] = {{700, 130, 1.0}, {1220, 70, 0.5}, {2600, 160, 0.25}};
    double a = 0.0;
    for (const auto& f : formants) a += f[2] / std::hypot(1.0, (hz - f[0]) / (f[1] / 2.0));
    return a * std::exp(-hz / 6000.0);
  };
  const struct {
    int sung, semitones;
  } cases[] = {{52, -3}, {64, -2}, {64, -3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "MIDI " << c.sung << ", " << c.semitones << " semitones");
    const double f0 = 440.0 * std::pow(2.0, (c.sung - 69.0) / 12.0);
    std::vector<float> voice(static_cast<std::size_t>(2.0 * rate), 0.0f);
    for (int k = 1; k * f0 < 0.45 * rate; ++k) {
      const double a = 0.05 * envelope(k * f0), w = 2.0 * M_PI * k * f0 / rate;
      for (std::size_t i = 0; i < voice.size(); ++i) {
        voice[i] += static_cast<float>(a * std::sin(w * i + 0.5 * k * k));
      }
    }
    Core::MidiEventBuffer target(4);
    const auto note = static_cast<std::uint8_t>(c.sung + c.semitones);
    target.addEvent({0.0, 0x90, 0, note, 90});
    target.addEvent({4.0, 0x80, 0, note, 0});
    std::vector<float> out(voice.size());
    ASSERT_EQ(tuneToTargetRun(voice, out, target, rate, kTempo, 0, 0.0, "", "", "", false, 0), 0);
    double inPower = 0.0, outPower = 0.0;
    for (std::size_t i = voice.size() / 4; i < 3 * voice.size() / 4; ++i) {
      inPower += voice[i] * voice[i];
      outPower += out[i] * out[i];
    }
    const double level = 10.0 * std::log10(outPower / inPower) - 20.0 * std::log10(kOutputGain);
    EXPECT_NEAR(level, 0.0, 1.0);
  }
}

// ---- A synthesised voice singing the melody flat and late --------------

// Two-pole resonators at vowel formants over a sawtooth.
struct Resonator {
  Resonator(double hz, double bandwidth, double rate) {
    const double r = std::exp(-M_PI * bandwidth / rate);
    a1 = 2.0 * r * std::cos(2.0 * M_PI * hz / rate);
    a2 = -r * r;
    gain = 1.0 - r;
  }
  double operator()(double x) {
    const double y = gain * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
  double a1, a2, gain, y1 = 0.0, y2 = 0.0;
};

struct SungNote {
  double start, end;  // seconds
  float pitch;
};

std::vector<float> sing(const std::vector<SungNote>& notes, double seconds, double rate) {
  std::vector<float> voice(static_cast<std::size_t>(seconds * rate), 0.0f);
  Resonator f1(700.0, 130.0, rate), f2(1220.0, 70.0, rate), f3(2600.0, 160.0, rate);
  double phase = 0.0;
  for (std::size_t i = 0; i < voice.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double amplitude = 0.0, hz = 0.0;
    for (const SungNote& n : notes) {
      if (t < n.start || t >= n.end) continue;
      const double edge = std::min({1.0, (t - n.start) / 0.02, (n.end - t) / 0.02});
      amplitude = edge;
      hz = 440.0 * std::pow(2.0, (n.pitch - 69.0) / 12.0);
    }
    phase += hz / rate;
    phase -= std::floor(phase);
    const double saw = amplitude * (2.0 * phase - 1.0);
    voice[i] = static_cast<float>(2.0 * (f1(saw) + 0.6 * f2(saw) + 0.3 * f3(saw)));
  }
  return voice;
}

TEST(TuneToTargetEndToEnd, AFlatLateVoiceIsCorrectedOntoTheMelody) {
  const double rate = 44100.0;
  const std::string path = writeMelody("tune.mid");
  // Sung 0.7 semitones flat and 40 ms late.
  std::vector<SungNote> sung;
  for (std::size_t i = 0; i < std::size(kMelody); ++i) {
    const double start = (1.0 + static_cast<double>(i)) * 60.0 / kTempo + 0.04;
    sung.push_back({start, start + kNoteBeats * 60.0 / kTempo, kMelody[i] - 0.7f});
  }
  const double seconds = sung.back().end + 1.0;
  HostAudio in(1, static_cast<uint32_t>(seconds * rate), 0.0f);
  in.set(0, sing(sung, seconds, rate));
  HostAudio out(1, in.buffer.numSamples, 0.0f);

  int32_t status = -1;
  KIVOCoreTuneToTargetContext* context = KIVOCoreTuneToTargetCreate(&status, rate, path.c_str(), 0.0f, 30.0f);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(KIVOCoreTuneToTargetProcess(context, &in.block, &out.block), 0);
  KIVOCoreTuneToTargetDestroy(context);

  // aubio's pitch of the output, frame by frame; a frame counts as voiced
  // when it lies inside a sung note, away from its edges.
  const uint_t window = 2048, hop = 256;
  aubio_pitch_t* pitch = new_aubio_pitch(const_cast<char*>("yinfft"), window, hop, static_cast<uint_t>(rate));
  ASSERT_NE(pitch, nullptr);
  aubio_pitch_set_unit(pitch, const_cast<char*>("midi"));
  fvec_t* frame = new_fvec(hop);
  fvec_t* found = new_fvec(1);
  const std::size_t written = in.buffer.numSamples;
  int voiced = 0, onTarget = 0;
  for (std::size_t at = 0; at + hop <= written; at += hop) {
    for (uint_t k = 0; k < hop; ++k) frame->data[k] = out.data[0][at + k];
    aubio_pitch_do(pitch, frame, found);
    // aubio's window ends at this hop's end.
    const double centre = (static_cast<double>(at + hop) - window / 2.0) / rate;
    for (std::size_t i = 0; i < sung.size(); ++i) {
      if (centre < sung[i].start + 0.1 || centre > sung[i].end - 0.1) continue;
      ++voiced;
      if (std::fabs(found->data[0] - kMelody[i]) <= 0.15f) ++onTarget;
    }
  }
  del_fvec(found);
  del_fvec(frame);
  del_aubio_pitch(pitch);
  ASSERT_GT(voiced, 200);
  EXPECT_GE(onTarget, 0.85 * voiced) << onTarget << " of " << voiced << " frames within 15 cents";
}

}  // namespace
}  // namespace TuneToTarget
}  // namespace capi
}  // namespace kivocore
