// The "PitchCorrection" processor: its parameters and what reaches the
// engine, its state, channel kinds, latency, swaps through a state, and no
// allocation while processing.
#include "music_dsp/processors/pitch_correction_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../../instruments/pitch/correction/tests/pitch_correction_measurements.h"
#include "audio_effect/music-dsp/src/core/tests/allocation_counter.h"
#include "audio_tool_files.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

namespace Correction = Instruments::Pitch::Correction;
using MusicDSP::Pitch::PitchDetectorConfig;

constexpr int kBlock = 256;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// An engine that writes down the calls it gets, in order.
class RecordingEngine : public PitchCorrectionProcessorCommon {
 public:
  explicit RecordingEngine(std::vector<std::string>& log_)
      : PitchCorrectionProcessorCommon(PitchDetectorConfig{}, 9, 2048, 256), log(log_) {}
  void setRetuneFrames(std::int32_t a) override { log.push_back("retune " + std::to_string(a)); }
  void setScaleMask(std::int32_t m) override { log.push_back("mask " + std::to_string(m)); }
  void setRoot(std::int32_t r) override { log.push_back("root " + std::to_string(r)); }
  void setMode(std::int32_t m) override { log.push_back("mode " + std::to_string(m)); }
  bool noteOn(std::int32_t n) override {
    log.push_back("on " + std::to_string(n));
    return true;
  }
  bool noteOff(std::int32_t n) override {
    log.push_back("off " + std::to_string(n));
    return true;
  }
  std::int32_t getNumOutputChannels() const override { return 2; }
  std::int32_t reset() override { return 0; }
  void process(const float*, float*, const float*, float*, std::int32_t n) override {
    log.push_back("audio " + std::to_string(n));
  }
  float currentRatio() const override { return 1.0f; }

  std::vector<std::string>& log;
};

PitchCorrectionProcessor tuneToTarget(int channels = 2) {
  return PitchCorrectionProcessor(9, channels, 2048, 256, PitchDetectorConfig{});
}

float normalised(PitchCorrectionProcessor& p, int index, float plain) {
  return p.getParameters()[static_cast<std::size_t>(index)].plainToNormalised(plain);
}

TEST(PitchCorrectionProcessor, StateLatencyAndChannels) {
  auto stereo = tuneToTarget();
  EXPECT_EQ(text(stereo.getState()),
            R"({"num_input_channels":2,"parameters":{"Mode":"Auto","Retune Speed":0.5,"Root":"C","Scale":"Chromatic"},"version":"12.2.2"})");
  EXPECT_EQ(stereo.getLatencySamples(), 5120);
  EXPECT_EQ(stereo.getTailSamples(), 5120);
  EXPECT_EQ(stereo.getName(), "PitchCorrection");
  EXPECT_EQ(stereo.getCompanionObject(), nullptr);
  const struct {
    int channels, inputs, outputs;
  } kinds[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 2}};
  for (const auto& k : kinds) {
    auto p = tuneToTarget(k.channels);
    EXPECT_EQ(p.getNumInputChannels(), k.inputs);
    EXPECT_EQ(p.getNumOutputChannels(), k.outputs);
  }
  const auto built = ProcessorFactory::build("PitchCorrection", std::vector<std::string>{});
  EXPECT_EQ(built->getName(), "PitchCorrection");
  EXPECT_EQ(text(built->getState()), text(stereo.getState()));
  // Build settings go in as parameter changes, which reach the engine.
  const auto minor = std::dynamic_pointer_cast<PitchCorrectionProcessor>(ProcessorFactory::build(
      "PitchCorrection", std::string(R"({"parameters":{"Scale":"Minor","Root":"A"}})"),
      std::vector<std::string>{}));
  ASSERT_NE(minor, nullptr);
  EXPECT_EQ(minor->getEngine().correctionSettings().scaleMask, Correction::kMinorScaleMask);
  EXPECT_EQ(minor->getEngine().correctionSettings().root, 9);

  const Parameter& mode = stereo.getParameters()[PitchCorrectionProcessor::kMode];
  EXPECT_EQ(mode.normalisedValueToText(mode.plainToNormalised(1.0f)), "MIDI");
}

TEST(PitchCorrectionProcessor, ParameterChangesReachTheEngineAfterTheBlocksAudio) {
  struct Case {
    int index;
    std::vector<float> plainPoints;
    std::string sent;
  };
  const Case cases[] = {
      {PitchCorrectionProcessor::kRetuneSpeed, {1.0f}, "retune 1"},
      {PitchCorrectionProcessor::kRetuneSpeed, {0.0f}, "retune 9"},
      {PitchCorrectionProcessor::kRetuneSpeed, {0.5f}, "retune 5"},
      {PitchCorrectionProcessor::kScale, {1.0f}, "mask 1453"},
      {PitchCorrectionProcessor::kScale, {0.0f}, "mask 2741"},
      {PitchCorrectionProcessor::kScale, {3.0f}, "mask 661"},
      {PitchCorrectionProcessor::kRoot, {9.0f}, "root 9"},
      {PitchCorrectionProcessor::kMode, {0.0f, 2.0f}, "mode 2"},  // the later point only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    std::vector<std::string> log;
    auto p = tuneToTarget();
    p.replaceEngine(std::make_unique<RecordingEngine>(log));
    Core::Block input(2, kBlock), output(2, kBlock);
    double t = 0.0;
    for (const float plain : c.plainPoints) {
      input.parameter_changes.addParameterChange({c.index, t, normalised(p, c.index, plain)});
      t += 10.0;
    }
    input.parameter_changes.addParameterChange({7, 0.0, 0.5f});  // no such parameter
    p.process(input, output);
    EXPECT_EQ(log, (std::vector<std::string>{"audio 256", c.sent}));
  }
}

// A mono voice corrected in whole blocks at the given "Retune Speed", in
// mode 0; the samples after the last whole block stay 0.
std::vector<float> correctedAtSpeed(const std::vector<float>& x, double rate, float speed) {
  auto p = tuneToTarget(1);
  p.prepare({rate, kBlock});
  Core::Block in(Core::AudioBuffer(1, kBlock), Core::MidiEventBuffer(4), Core::ParameterChanges(4));
  Core::Block out(1, kBlock);
  in.parameter_changes.addParameterChange({PitchCorrectionProcessor::kRetuneSpeed, 0.0, speed});
  in.parameter_changes.addParameterChange(
      {PitchCorrectionProcessor::kMode, 0.0, normalised(p, PitchCorrectionProcessor::kMode, 0.0f)});
  std::vector<float> y(x.size());
  for (std::size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    std::copy_n(x.data() + at, kBlock, in.audio.getWritePointer(0, 0));
    p.process(in, out);
    in.parameter_changes.clear();
    std::copy_n(out.audio.getReadPointer(0, 0), kBlock, y.data() + at);
  }
  return y;
}

// Median |cents from A3| of the fundamental over the steady part of x.
double medianCentsFromA3(const std::vector<float>& x, double rate) {
  const double a3 = 220.0;
  std::vector<double> off;
  for (const double hz : Correction::Testing::fundamentalTrack(
           x, rate, a3, 2048, 256, static_cast<std::size_t>(0.8 * rate), x.size() - 4096)) {
    off.push_back(std::fabs(Correction::Testing::cents(hz, a3)));
  }
  return Correction::Testing::median(off);
}

TEST(PitchCorrectionProcessor, FasterRetuneHoldsAVibratoCloserToItsNote) {
  // A3 with a vibrato of +-40 cents at 5.5 Hz, a saw of eight harmonics.
  // With the ratio applied (9 - frames) hops after the audio it came from,
  // speed 1 gave the vibrato back wider than it came in.
  const double rate = 44100.0;
  std::vector<float> x(static_cast<std::size_t>(2.5 * rate));
  double phase = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = 0.0;
    for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.3 * v);
    const double cents = 40.0 * std::sin(2.0 * M_PI * 5.5 * static_cast<double>(i) / rate);
    phase = std::fmod(phase + 2.0 * M_PI * 220.0 * std::pow(2.0, cents / 1200.0) / rate, 2.0 * M_PI);
  }
  const double input = medianCentsFromA3(x, rate);
  double slower = input;
  for (const float speed : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "speed " << speed);
    const std::vector<float> y = correctedAtSpeed(x, rate, speed);
    const double corrected = medianCentsFromA3(y, rate);
    std::printf("speed %.1f: median %.1f cents from A3 (input %.1f)\n", speed, corrected, input);
    EXPECT_LE(corrected, slower);
    slower = corrected;
  }
  EXPECT_LE(slower, 8.0);
}

TEST(PitchCorrectionProcessor, NotesHeldSemitonesAwayComeOutAtTheVoicesLevel) {
  // A steady "a" (harmonics under three formants), corrected at speed 0.5
  // onto MIDI notes up to three semitones away: the corrected note keeps the
  // level of the sung one within 1 dB, where it was 2-5 dB off, and its
  // harmonics stay on the vowel's envelope (dB RMS below 5 kHz). A low
  // voice's envelope follows its tracked fundamental; held over eleven bins,
  // as for a high voice, it sat 2.6 dB off.
  const double rate = 44100.0;
  const auto envelope = [](double hz) {
    const double formants[3][3] = {{700, 130, 1.0}, {1220, 70, 0.5}, {2600, 160, 0.25}};
    double a = 0.0;
    for (const auto& f : formants) a += f[2] / std::hypot(1.0, (hz - f[0]) / (f[1] / 2.0));
    return a * std::exp(-hz / 6000.0);
  };
  const auto hzOf = [](double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); };
  const struct {
    int sung, semitones;
    double maxDistance;
  } cases[] = {{64, -3, 3.5}, {64, -1, 3.5}, {64, 2, 3.5}, {64, 3, 3.5}, {47, -3, 1.8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "MIDI " << c.sung << ", " << c.semitones << " semitones");
    const double f0 = hzOf(c.sung), corrected = hzOf(c.sung + c.semitones);
    std::vector<float> x(static_cast<std::size_t>(1.6 * rate), 0.0f);
    for (int k = 1; k * f0 < 0.45 * rate; ++k) {
      const double a = 0.05 * envelope(k * f0), w = 2.0 * M_PI * k * f0 / rate;
      for (std::size_t i = 0; i < x.size(); ++i) x[i] += static_cast<float>(a * std::sin(w * i + 0.5 * k * k));
    }
    auto p = tuneToTarget(1);
    p.prepare({rate, kBlock});
    Core::Block in(Core::AudioBuffer(1, kBlock), Core::MidiEventBuffer(4), Core::ParameterChanges(4));
    Core::Block out(1, kBlock);
    in.parameter_changes.addParameterChange({PitchCorrectionProcessor::kRetuneSpeed, 0.0, 0.5f});
    in.parameter_changes.addParameterChange(
        {PitchCorrectionProcessor::kMode, 0.0, normalised(p, PitchCorrectionProcessor::kMode, 1.0f)});
    in.midi.addEvent({0.0, 0x90, 0, static_cast<std::uint8_t>(c.sung + c.semitones), 100});
    std::vector<float> y(x.size());
    for (std::size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
      std::copy_n(x.data() + at, kBlock, in.audio.getWritePointer(0, 0));
      p.process(in, out);
      in.parameter_changes.clear();
      in.midi.clear();
      std::copy_n(out.audio.getReadPointer(0, 0), kBlock, y.data() + at);
    }
    const auto delay = static_cast<std::size_t>(p.getLatencySamples());
    const std::size_t from = 16384, length = x.size() - delay - from;
    double inPower = 0.0, outPower = 0.0;
    for (std::size_t i = from; i < from + length; ++i) {
      inPower += x[i] * x[i];
      outPower += y[i + delay] * y[i + delay];
    }
    EXPECT_NEAR(10.0 * std::log10(outPower / inPower), 0.0, 1.0);
    // The Hann-weighted amplitude of the output's component at hz.
    const auto amplitudeAt = [&](double hz) {
      std::complex<double> sum = 0.0;
      double weights = 0.0;
      for (std::size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / length);
        sum += w * y[from + delay + i] * std::polar(1.0, -2.0 * M_PI * hz * i / rate);
        weights += w;
      }
      return 2.0 * std::abs(sum) / weights;
    };
    double squares = 0.0;
    int harmonics = 0;
    for (int k = 1; k * corrected < 5000.0; ++k, ++harmonics) {
      const double d = 20.0 * std::log10((amplitudeAt(k * corrected) + 1e-9) /
                                         (0.05 * envelope(k * corrected)));
      squares += d * d;
    }
    EXPECT_LT(std::sqrt(squares / harmonics), c.maxDistance);
  }
}

TEST(PitchCorrectionProcessor, EachEndOfTheRetuneSpeedLandsAStepAsItsUnitSays) {
  // C4 stepping to 40 cents under C#4: the output moves on as the input
  // does, then the correction carries it the rest of the way to C#4. At
  // speed 1 the analysis frame (46 ms at 44.1 kHz) sets the time: the
  // frames that still hold some C4 overshoot the note by up to 10 cents.
  // The frame, the hop and the delay are fixed in samples, so at lower
  // rates a step takes longer, as the processor's notes say per rate.
  struct Case {
    double rate, latencyMs, landsAtSpeed0Ms, landsAtSpeed1Ms;
  };
  const Case cases[] = {{16000.0, 320.0, 118.0, 82.0},
                        {22050.0, 232.2, 80.0, 57.0},
                        {44100.0, 116.1, 51.0, 36.0},
                        {48000.0, 106.7, 41.0, 29.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz");
    const double rate = c.rate;
    const std::size_t step = static_cast<std::size_t>(1.2 * rate);
    std::vector<float> x(static_cast<std::size_t>(1.8 * rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = static_cast<float>(0.3 * std::sin(phase));
      const double midi = i < step ? 60.0 : 60.6;
      phase = std::fmod(phase + 2.0 * M_PI * 440.0 * std::pow(2.0, (midi - 69.0) / 12.0) / rate,
                        2.0 * M_PI);
    }
    const double cSharp = 440.0 * std::pow(2.0, -8.0 / 12.0);
    auto probe = tuneToTarget(1);
    probe.prepare({rate, kBlock});
    EXPECT_EQ(probe.getParameters()[PitchCorrectionProcessor::kRetuneSpeed].getUnit(),
              "0: a step lands in 51 ms, 1: in 36 ms (44.1 kHz)");
    EXPECT_NEAR(probe.getLatencySamples() / rate * 1e3, c.latencyMs, 0.1);
    for (const auto& [speed, landsMs] :
         {std::pair{0.0f, c.landsAtSpeed0Ms}, std::pair{1.0f, c.landsAtSpeed1Ms}}) {
      SCOPED_TRACE(testing::Message() << "speed " << speed);
      const std::vector<float> y = correctedAtSpeed(x, rate, speed);
      // The fundamental in 512-sample frames every 32 around the step as it
      // leaves the processor; the step lands once it stays within 5 cents.
      constexpr int kWindow = 512, kStride = 32;
      const std::size_t stepOut = step + static_cast<std::size_t>(probe.getLatencySamples() - 1);
      const std::size_t from = stepOut - static_cast<std::size_t>(0.2 * rate);
      const auto track = Correction::Testing::fundamentalTrack(
          y, rate, cSharp, kWindow, kStride, from, stepOut + static_cast<std::size_t>(0.2 * rate));
      double landed = 0.0;
      for (std::size_t k = 0; k < track.size(); ++k) {
        // Each value belongs to the middle of its second frame.
        const double at = static_cast<double>(from + (k + 1) * kStride + kWindow / 2);
        if (std::fabs(Correction::Testing::cents(track[k], cSharp)) > 5.0) {
          landed = (at - static_cast<double>(stepOut)) / rate * 1e3;
        }
      }
      EXPECT_NEAR(landed, landsMs, 4.0);
    }
  }
}

TEST(PitchCorrectionProcessor, NotesOfAnyChannelAndVelocityReachTheEngine) {
  std::vector<std::string> log;
  auto p = tuneToTarget();
  p.replaceEngine(std::make_unique<RecordingEngine>(log));
  Core::Block input(2, kBlock), output(2, kBlock);
  input.midi.addEvent({0.0, 0x90, 0, 60, 100});
  input.midi.addEvent({1.0, 0x90, 5, 64, 0});  // a note-on of velocity 0 still holds
  input.midi.addEvent({2.0, 0xB0, 0, 64, 127});
  input.midi.addEvent({3.0, 0x80, 9, 60, 0});
  p.process(input, output);
  EXPECT_EQ(log, (std::vector<std::string>{"on 60", "on 64", "off 60", "audio 256"}));

  // Too few channels for the engine: no audio call, and silence out.
  log.clear();
  Core::Block mono(1, kBlock), out(2, kBlock);
  out.audio.getWritePointer(0, 0)[0] = 1.0f;
  p.process(mono, out);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(out.audio.getReadPointer(0, 0)[0], 0.0f);
}

TEST(PitchCorrectionProcessor, SetStateAnswersWhatHappened) {
  auto p = tuneToTarget();
  EXPECT_FALSE(p.setState(bytes("{}")));
  EXPECT_FALSE(p.setState(bytes("not json")));
  EXPECT_FALSE(p.setState(bytes(R"({"num_input_channels":"two"})")));
  EXPECT_FALSE(p.setState(bytes(R"({"num_input_channels":1.5})")));
  EXPECT_FALSE(p.setState(bytes(R"({"num_input_channels":0})")));
  EXPECT_TRUE(p.setState(bytes(R"({"num_input_channels":2})")));
  // Parameters that do not apply refuse the state, and nothing changes:
  // neither the channel kind nor any parameter.
  EXPECT_FALSE(p.setState(bytes(
      R"({"num_input_channels":1,"parameters":{"Retune Speed":"fast","Scale":"Major"},"version":"12.2.2"})")));
  EXPECT_EQ(p.getNumOutputChannels(), 2);
  EXPECT_EQ(p.getParameters()[PitchCorrectionProcessor::kScale].getValueAsText(), "Chromatic");

  // A good state swaps the kind and the engine follows its parameters.
  ASSERT_TRUE(p.setState(bytes(
      R"({"num_input_channels":1,"parameters":{"Mode":"Scale","Retune Speed":1.0,"Root":"D","Scale":"Major"},"version":"12.2.2"})")));
  EXPECT_EQ(p.getNumInputChannels(), 1);
  EXPECT_EQ(p.getNumOutputChannels(), 1);
  const auto& settings = p.getEngine().correctionSettings();
  EXPECT_EQ(settings.scaleMask, Correction::kMajorScaleMask);
  EXPECT_EQ(settings.root, 2);
  EXPECT_EQ(settings.mode, Correction::kCorrectToScale);
  EXPECT_EQ(p.getEngine().retuneLength(), 3);
  // Its own state reads back.
  auto copy = tuneToTarget();
  ASSERT_TRUE(copy.setState(p.getState()));
  EXPECT_EQ(text(copy.getState()), text(p.getState()));
}

// A state that swaps mono and stereo leaves an engine prepared at the rate
// the processor was prepared with: 48 kHz speech tracked as if it were at
// the configuration's 22.05 kHz would be corrected towards the wrong notes.
TEST(PitchCorrectionProcessor, SwappedEngineRunsAtThePreparedRate) {
  if (!Correction::Testing::aubiopitchAvailable()) {
    GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
  }
  constexpr int kRate = 48000;
  for (const int from : {2, 1}) {
    const int to = 3 - from;
    SCOPED_TRACE(testing::Message() << from << " -> " << to << " channels");
    auto p = tuneToTarget(from);
    p.prepare({static_cast<double>(kRate), kBlock});
    ASSERT_TRUE(p.setState(bytes(R"({"num_input_channels":)" + std::to_string(to) +
                                 R"(,"parameters":{"Mode":"Scale"},"version":"12.2.2"})")));
    std::vector<float> y;
    Core::Block input(2, kBlock), output(2, kBlock);
    const double w = 2.0 * M_PI * 440.0 * std::pow(2.0, (61.3 - 69.0) / 12.0) / kRate;
    for (int b = 0; b < 3 * kRate / kBlock; ++b) {
      for (int i = 0; i < kBlock; ++i) {
        const float x = 0.5f * static_cast<float>(std::sin(w * (b * kBlock + i)));
        input.audio.getWritePointer(0, 0)[i] = x;
        input.audio.getWritePointer(1, 0)[i] = x;
      }
      p.process(input, output);
      const float* out = output.audio.getReadPointer(0, 0);
      y.insert(y.end(), out, out + kBlock);
    }
    const std::string path = kivo_test::ScratchFile("pitch_correction_swapped.wav");
    ASSERT_TRUE(MusicDSP::Testing::writeFloatWav(path, {y}, kRate));
    std::vector<double> steady;
    for (const auto& frame : Correction::Testing::aubioYinTrack(path)) {
      if (frame.seconds > 1.0 && frame.seconds < 2.8) steady.push_back(frame.midi);
    }
    ASSERT_GT(steady.size(), 100u);
    EXPECT_NEAR(Correction::Testing::median(steady), 61.0, 0.1);
  }
}

TEST(PitchCorrectionProcessor, ProcessAllocatesNothingAfterTheFirstBlock) {
  for (const int channels : {1, 2}) {
    auto p = tuneToTarget(channels);
    p.prepare({44100.0, kBlock});
    Core::Block input(2, kBlock), output(2, kBlock);
    for (int i = 0; i < kBlock; ++i) {
      input.audio.getWritePointer(0, 0)[i] = 0.3f * std::sin(0.05f * i);
      input.audio.getWritePointer(1, 0)[i] = 0.3f * std::sin(0.05f * i);
    }
    p.process(input, output);
    MusicDSP::Testing::AllocationCounter counter;
    for (int b = 1; b < 60; ++b) {
      input.midi.clear();
      input.parameter_changes.clear();
      input.midi.addEvent({0.0, static_cast<std::uint8_t>(b % 2 ? 0x90 : 0x80), 0, 64, 90});
      input.parameter_changes.addParameterChange(
          {PitchCorrectionProcessor::kRetuneSpeed, 0.0, (b % 10) / 10.0f});
      p.process(input, output);
    }
    EXPECT_EQ(counter.stop(), 0u) << channels << " channels";
  }
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
