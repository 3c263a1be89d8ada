// The echo-cancelling effects and their frame wrapper, microphone selection
// and neural canceller (on a test model run by the model engine).
#include "audio_effect/src/audio_algorithm/aec/aec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/aec/echo_canceller3_wrapper.h"
#include "audio_effect/src/audio_algorithm/aec/echo_canceller_with_neural_network.h"
#include "audio_effect/src/audio_algorithm/aec/mic_selection.h"
#include "audio_effect/src/audio_algorithm/aec/tests/aec_test_model.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_peer_cancellers.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "kivo_engine/src/c_api/engine_handles.h"
#include "kivo_engine/src/engine/engine.h"
#include "common_util/sample_utils.h"
#include "common_util/testing/allocation_counter.h"

namespace ostrel {
namespace {

std::vector<float> Sine(size_t n, double frequency, double rate, float amplitude,
                        size_t offset = 0) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * (offset + i) / rate));
  }
  return x;
}

double Rms(const std::vector<float>& x, size_t from = 0) {
  double sum = 0;
  for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / std::max<size_t>(1, x.size() - from));
}

// ---- Frame wrapper ----

TEST(EchoCanceller3WrapperTest, NativeRatesAndBands) {
  struct Case {
    int32_t rate;
    size_t native;
    size_t bands;
  };
  for (const Case& c :
       {Case{44100, 48000, 3}, Case{22050, 32000, 2}, Case{11025, 16000, 1}, Case{96000, 48000, 3},
        Case{6000, 8000, 1}, Case{16000, 16000, 1}, Case{8000, 8000, 1}}) {
    SCOPED_TRACE(c.rate);
    EchoCanceller3Wrapper wrapper(1, c.rate);
    EXPECT_EQ(wrapper.nativeRate(), c.native);
    EXPECT_EQ(wrapper.numBands(), c.bands);
    EXPECT_EQ(wrapper.getFrameLength(), static_cast<size_t>(c.rate / 100));
  }
}

TEST(EchoCanceller3WrapperTest, FramesGoToTheNativeRateAndBack) {
  // 441 samples to 480 at 48 kHz, three bands, and back: before the core
  // exists a 1 kHz tone comes back at its level, delayed.
  EchoCanceller3Wrapper wrapper(1, 44100);
  std::vector<float> out_all;
  for (size_t f = 0; f < 20; ++f) {
    const std::vector<float> in = Sine(441, 1000, 44100, 0.5f, f * 441);
    std::vector<float> out(441);
    wrapper.processCaptureOnly(in, out);
    out_all.insert(out_all.end(), out.begin(), out.end());
  }
  EXPECT_NEAR(Rms(out_all, 441 * 5), 0.5 / std::sqrt(2.0), 0.03);
}

TEST(EchoCanceller3WrapperTest, BeforeReconfigureTheOutputIsTheInputSplitAndMerged) {
  // 48050 Hz: 480-sample frames either way, so the frame is copied, not
  // resampled, and matches the 48 kHz path sample for sample.
  EchoCanceller3Wrapper at_48050(1, 48050);
  EchoCanceller3Wrapper at_48000(1, 48000);
  SplittingFilter reference(3, 480, 1, true);
  std::vector<float> bands_storage(480);
  std::vector<kivocore::span<float>> bands;
  for (size_t b = 0; b < 3; ++b) bands.emplace_back(bands_storage.data() + 160 * b, 160);
  std::vector<kivocore::span<const float>> const_bands(bands.begin(), bands.end());
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  for (int f = 0; f < 5; ++f) {
    std::vector<float> in(480);
    for (float& v : in) v = d(rng);
    std::vector<float> a(480), b(480), expected(480);
    at_48050.process(in, in, a);
    at_48000.process(in, in, b);
    std::vector<float> scaled = in;
    convertFloatToInt16Scale(scaled.data(), 480, scaled.data());
    reference.split(scaled, bands);
    reference.merge(const_bands, expected);
    convertInt16ScaleToFloat(expected.data(), 480, expected.data());
    ASSERT_EQ(a, b);
    for (size_t i = 0; i < 480; ++i) ASSERT_NEAR(a[i], expected[i], 1e-6f) << f << " " << i;
  }
}

TEST(EchoCanceller3WrapperTest, ReferenceReachesTheCoreAtHalfScaleAndModesAreChecked) {
  EchoCanceller3Wrapper wrapper(1, 16000);
  wrapper.reconfigure();
  const std::vector<float> full(160, 1.f);
  wrapper.processReferenceOnly(full);
  for (float v : wrapper.lastRenderBand()) ASSERT_EQ(v, 0.5f * 32767.f);

  EXPECT_EQ(wrapper.setNlpMode(3), -1);
  EXPECT_EQ(wrapper.nlpMode(), 0);
  EXPECT_EQ(wrapper.setNlpMode(-1), -1);
  EXPECT_EQ(wrapper.setNlpMode(2), 0);
  EXPECT_EQ(wrapper.nlpMode(), 2);
  const auto mode2 = EchoCanceller3Wrapper::configForMode(2);
  EXPECT_EQ(mode2.suppressor.normal_tuning.mask_low.transparent_echo_to_nearend, 0.05f);
  EXPECT_EQ(mode2.suppressor.nearend_tuning.mask_high.transparent_echo_to_masker, 0.15f);
  const auto mode1 = EchoCanceller3Wrapper::configForMode(1);
  EXPECT_EQ(mode1.suppressor.nearend_tuning.mask_mid.suppress_echo_to_nearend, 1.1f);
  EXPECT_EQ(mode1.suppressor.normal_tuning.max_gain_decrease_factor_low, 0.25f);
  EXPECT_EQ(EchoCanceller3Wrapper::configForMode(0)
                .suppressor.normal_tuning.mask_mid.transparent_echo_to_nearend,
            0.03f);
}

TEST(EchoCanceller3WrapperTest, ABadSampleDoesNotOutliveItsFrame) {
  // A tone on the capture, a silent reference; frame 5 carries NaN, an
  // infinity and a huge value. Afterwards the tone comes through again.
  for (int32_t rate : {22050, 44100, 48000}) {
    SCOPED_TRACE(rate);
    EchoCanceller3Wrapper wrapper(1, rate);
    wrapper.reconfigure();
    const size_t n = wrapper.getFrameLength();
    std::vector<float> out(n), late;
    for (size_t f = 0; f < 40; ++f) {
      std::vector<float> capture = Sine(n, 500, rate, 0.3f, f * n);
      std::vector<float> reference(n, 0.f);
      if (f == 5) {
        capture[3] = std::numeric_limits<float>::quiet_NaN();
        reference[7] = std::numeric_limits<float>::infinity();
        capture[9] = 1e30f;
      }
      wrapper.process(capture, reference, out);
      for (float v : out) ASSERT_TRUE(std::isfinite(v)) << f;
      if (f >= 30) late.insert(late.end(), out.begin(), out.end());
    }
    EXPECT_GT(Rms(late), 0.1);
  }
}

// ---- Microphone selection ----

TEST(MicSelectionTest, SwitchesOnceAfterTwentyOneNetVotes) {
  MicSelection stereo(2);
  const std::vector<float> loud(160, 0.5f), quiet(160, 0.1f);
  for (int frame = 1; frame <= 30; ++frame) {
    stereo.update(loud.data(), quiet.data(), 160);
    ASSERT_EQ(stereo.selected(), frame >= 21 ? 1 : 0) << frame;
  }
  for (int frame = 0; frame < 100; ++frame) stereo.update(quiet.data(), loud.data(), 160);
  EXPECT_EQ(stereo.selected(), 1);

  MicSelection mono(1);
  for (int frame = 0; frame < 50; ++frame) mono.update(loud.data(), quiet.data(), 160);
  EXPECT_EQ(mono.selected(), 0);
}

// ---- Effects ----

// Buses over owned planar storage.
struct Buses {
  Buses(std::vector<int> channels, int samples, std::vector<std::string> names = {}) {
    for (size_t b = 0; b < channels.size(); ++b) {
      storage.emplace_back(channels[b], std::vector<float>(samples, 0.f));
    }
    for (size_t b = 0; b < channels.size(); ++b) {
      std::vector<float*> pointers;
      for (auto& channel : storage[b]) pointers.push_back(channel.data());
      buses.emplace_back(b < names.size() ? names[b] : (b == 0 ? "master" : "reference"),
                         pointers.data(), channels[b], samples);
    }
  }
  std::vector<std::vector<std::vector<float>>> storage;
  std::vector<Bus> buses;
};

TEST(AecEffectTest, FactoryBuildsBothAndRefusesFormatsThatCannotProcess) {
  const EffectFactory& factory = EffectFactory::instance();
  for (const char* name : {"aec", "aec_mic_selection"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Effect> effect = factory.create(name, 16000, 1);
    ASSERT_TRUE(effect);
    EXPECT_STREQ(effect->getName(), name);
    EXPECT_EQ(effect->getNumInputBuses(), 2);
    EXPECT_EQ(effect->getLatency(), 128);
    EXPECT_EQ(effect->getBlockSize(), 160);
    EXPECT_FALSE(factory.create(name, 99, 1));
    EXPECT_FALSE(factory.create(name, 16000, 3));
    EXPECT_TRUE(factory.create(name, 100, 2));
  }
  std::unique_ptr<Effect> aec = factory.create("aec", 44100, 1);
  EXPECT_EQ(aec->getLatency(), 352);
  EXPECT_EQ(aec->getBlockSize(), 441);
  std::unique_ptr<Effect> selection = factory.create("aec_mic_selection", 44100, 1);
  EXPECT_EQ(selection->getLatency(), 352);
  EXPECT_EQ(selection->getBlockSize(), 441);
}

TEST(AecEffectTest, NlpModeIsTruncatedAndOutOfRangeValuesKeepTheMode) {
  AecMicSelection effect(16000, 1);
  struct Case {
    float value;
    int32_t mode;
  };
  for (const Case& c :
       {Case{1.7f, 1}, Case{3.f, 1}, Case{2.f, 2}, Case{std::numeric_limits<float>::quiet_NaN(), 2},
        Case{-0.5f, 0}, Case{1e30f, 0}, Case{-7.f, 0}}) {
    SCOPED_TRACE(c.value);
    effect.setParameter("nlp_mode", c.value);
    EXPECT_EQ(effect.nlpMode(), c.mode);
  }
}

TEST(AecEffectTest, BusVectorsThatCannotBeCleanedAreRefusedUntouched) {
  AEC effect(16000);
  struct Case {
    std::vector<int> channels;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{{2, 1}, {}}, Case{{1, 1, 1}, {}}, Case{{1}, {"other"}}}) {
    Buses b(c.channels, 160, c.names);
    b.storage[0][0].assign(160, 0.25f);
    EXPECT_EQ(effect.process(b.buses), -1);
    for (float v : b.storage[0][0]) ASSERT_EQ(v, 0.25f);
  }
}

// Render noise; its echo reaches the two microphone channels by two paths
// (half level 5 ms later, 0.4 of it 12 ms later). Both channels are
// cleaned, and the pair leaves aligned: with a silent reference, the same
// tone in both channels comes back the same in both, sample for sample.
TEST(AecEffectTest, StereoMicrophoneCleansBothChannelsInStep) {
  AEC effect(16000, 2);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.f, 0.1f);
  std::vector<float> far_end(16000 * 3);
  for (float& v : far_end) v = noise(rng);
  double in[2] = {0, 0}, out[2] = {0, 0};
  Buses b({2, 2}, 160);
  std::optional<kivo_test::AllocationCounter> count;
  for (size_t f = 0; f < far_end.size() / 160; ++f) {
    if (f == 0) count.emplace();
    for (size_t i = 0; i < 160; ++i) {
      const size_t n = f * 160 + i;
      b.storage[0][0][i] = n >= 80 ? 0.5f * far_end[n - 80] : 0.f;
      b.storage[0][1][i] = n >= 192 ? 0.4f * far_end[n - 192] : 0.f;
      b.storage[1][0][i] = b.storage[1][1][i] = far_end[n];
      for (int c = 0; c < 2 && f >= 200; ++c) {
        in[c] += static_cast<double>(b.storage[0][c][i]) * b.storage[0][c][i];
      }
    }
    // The adapter answers 0 while its first frame fills, then the block.
    ASSERT_GE(effect.process(b.buses), 0);
    for (int c = 0; c < 2 && f >= 200; ++c) {
      for (size_t i = 0; i < 160; ++i) {
        out[c] += static_cast<double>(b.storage[0][c][i]) * b.storage[0][c][i];
      }
    }
  }
  EXPECT_EQ(count->stop(), 0u);
  EXPECT_GT(10 * std::log10(in[0] / out[0]), 20.0);
  EXPECT_GT(10 * std::log10(in[1] / out[1]), 20.0);

  AEC quiet(16000, 2);
  Buses t({2, 2}, 160);
  for (int f = 0; f < 50; ++f) {
    const std::vector<float> tone = Sine(160, 440, 16000, 0.2f, static_cast<size_t>(f) * 160);
    t.storage[0][0] = t.storage[0][1] = tone;
    t.storage[1][0].assign(160, 0.f);
    t.storage[1][1].assign(160, 0.f);
    ASSERT_GE(quiet.process(t.buses), 0);
    ASSERT_EQ(t.storage[0][0], t.storage[0][1]) << f;
  }
}

// Speech from one loudspeaker reaches the two microphones through two rooms
// (direct paths at 40 and 65 ms, different tails), the near end talks into
// both alike from 8 s: each channel's echo is cancelled by 45 dB and more
// (from 3 s, past the start-up), and the near end leaves both channels at the
// same lag, to the sample. The far end leaves 200 ms between words, so that
// the rooms' tails die away in the pauses and the comfort noise settles on
// the capture's own noise, 70 dB down, not on what is left of a tail.
TEST(AecEffectTest, StereoSpeechThroughTwoRoomsIsCleanedInBothChannelsInStep) {
  using namespace webrtcimported::echo_scenes;
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  constexpr int kRate = 16000;
  constexpr double kSeconds = 10.0;
  constexpr double kNearEnd = 8.0;
  const std::vector<float> render =
      Speech(kRate, kSeconds, kFarEndText, "-s 170 -g 20", 16384.f, "paced");
  const std::vector<float> voice =
      Speech(kRate, kSeconds - kNearEnd, kNearEndText, "-v en+f3 -s 150", 8000.f, "nearend");
  ASSERT_FALSE(render.empty());
  ASSERT_FALSE(voice.empty());
  const std::vector<std::vector<float>> echo = {
      AddNoise(ApplyRoom(render, RoomImpulseResponse(kRate, 40, 7), kRate), 9, 70.0),
      AddNoise(ApplyRoom(render, RoomImpulseResponse(kRate, 65, 11, 0.4), kRate), 10, 70.0)};
  ASSERT_EQ(echo[0].size(), render.size());
  ASSERT_EQ(echo[1].size(), render.size());
  std::vector<float> nearend(render.size(), 0.f);
  const size_t start = static_cast<size_t>(kNearEnd * kRate);
  std::copy(voice.begin(), voice.begin() + std::min(voice.size(), nearend.size() - start),
            nearend.begin() + start);

  AEC effect(kRate, 2);
  const size_t latency = static_cast<size_t>(effect.getLatency());
  Buses b({2, 2}, 160);
  std::vector<std::vector<float>> out(2);
  for (size_t at = 0; at + 160 <= render.size(); at += 160) {
    for (size_t i = 0; i < 160; ++i) {
      for (size_t c = 0; c < 2; ++c) {
        b.storage[0][c][i] = (echo[c][at + i] + nearend[at + i]) / 32768.f;
        b.storage[1][c][i] = render[at + i] / 32768.f;
      }
    }
    ASSERT_GE(effect.process(b.buses), 0);
    for (size_t c = 0; c < 2; ++c) {
      for (float v : b.storage[0][c]) out[c].push_back(v * 32768.f);
    }
  }
  // The output from the latency on, against the input.
  for (auto& o : out) o.erase(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(latency));
  const std::vector<bool> active = FarActiveFrames(render, kRate);
  size_t lags[2];
  for (size_t c = 0; c < 2; ++c) {
    double in = 0.0, left = 0.0;
    for (size_t f = 300; f < static_cast<size_t>(kNearEnd * 100); ++f) {
      if (!active[f]) continue;
      in += Energy(echo[c], f * 160, (f + 1) * 160);
      left += Energy(out[c], f * 160, (f + 1) * 160);
    }
    const double erle = 10.0 * std::log10(in / (left + 1.0));
    const double correlation =
        LaggedCorrelation(nearend, out[c], start, out[c].size(), 400, &lags[c]);
    std::printf(
        "[ aec ] stereo speech, two rooms, channel %zu: ERLE 3-8 s %.1f dB, near end "
        "correlation %.2f at lag %zu\n",
        c, erle, correlation, lags[c]);
    EXPECT_GE(erle, 45.0) << c;
    EXPECT_GT(correlation, 0.6) << c;
  }
  EXPECT_EQ(lags[0], lags[1]);
}

TEST(AecEffectTest, MicSelectionCleansTheChosenChannelIntoBothOutputs) {
  // Channel 0 always louder (positive), channel 1 quieter (negative); a
  // silent reference, so the cleaned channel keeps its sign.
  AecMicSelection effect(16000, 2);
  Buses b({2, 2}, 160);
  std::vector<float> first_sample;
  for (int frame = 1; frame <= 40; ++frame) {
    b.storage[0][0].assign(160, 0.4f);
    b.storage[0][1].assign(160, -0.1f);
    if (effect.process(b.buses) <= 0) continue;
    ASSERT_EQ(b.storage[0][0], b.storage[0][1]) << frame;
    first_sample.push_back(b.storage[0][0][80]);
  }
  ASSERT_GT(first_sample.size(), 30u);
  // Channel 0 first, channel 1 from the 21st frame on (output lags the input
  // by at most two frames).
  EXPECT_GT(first_sample[5], 0.3f);
  EXPECT_GT(first_sample[17], 0.3f);
  EXPECT_LT(first_sample.back(), -0.05f);
}

TEST(AecEffectTest, ALoneReferenceBusComesBackUnchangedAndDelayed) {
  for (bool selection : {false, true}) {
    SCOPED_TRACE(selection);
    std::unique_ptr<Effect> effect = selection
                                         ? std::unique_ptr<Effect>(new AecMicSelection(16000, 1))
                                         : std::unique_ptr<Effect>(new AEC(16000));
    std::vector<float> in, out;
    Buses b({1}, 100, {"reference"});
    for (int block = 0; block < 10; ++block) {
      const std::vector<float> x = Sine(100, 300, 16000, 0.3f, block * 100);
      b.storage[0][0] = x;
      in.insert(in.end(), x.begin(), x.end());
      if (effect->process(b.buses) > 0) {
        out.insert(out.end(), b.storage[0][0].begin(), b.storage[0][0].end());
      }
    }
    ASSERT_FALSE(out.empty());
    // The output is the input, as many samples late as the adapter holds
    // (whole blocks, less than a frame and a block).
    bool found = false;
    for (size_t lag = 0; lag <= 260 && !found; lag += 1) {
      bool same = true;
      for (size_t i = 0; i < out.size() && same; ++i) {
        same = out[i] == (i >= lag ? in[i - lag] : 0.f);
      }
      found = same;
    }
    EXPECT_TRUE(found);
  }
}

// Speech through a room with its direct path at 40 ms: the effect reports
// the core's settled delay (the alignment in whole 4 ms blocks, less the
// headroom: 36 ms) and a positive ERLE score.
TEST(AecEffectTest, ReportsTheDelayAndErleScoreOfSpeech) {
  using namespace webrtcimported::echo_scenes;
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const std::optional<Scene> scene = MakeScene(16000, 0.2);
  ASSERT_TRUE(scene);
  AEC effect(16000);
  Buses b({1, 1}, 160);
  const size_t frames = static_cast<size_t>(kNearendStart * 16000) / 160;
  for (size_t f = 0; f < frames; ++f) {
    for (size_t i = 0; i < 160; ++i) {
      b.storage[0][0][i] = scene->capture[f * 160 + i] / 32768.f;
      b.storage[1][0][i] = scene->render[f * 160 + i] / 32768.f;
    }
    ASSERT_GE(effect.process(b.buses), 0);
  }
  EXPECT_EQ(effect.delayMs(), 36);
  EXPECT_GT(effect.erleScore(), 0.5f);
  EXPECT_LT(effect.erleScore(), 1.f);
}

// 44.1 kHz, which the core does not run at: the effect resamples to 48 kHz.
// The peers take the same signals at 44.1 kHz.
TEST(AecEffectTest, SpeechAt44kBesideThePeers) {
  using namespace webrtcimported::echo_scenes;
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  constexpr int kRate = 44100;
  const std::optional<Scene> scene = MakeScene(kRate, 0.2);
  ASSERT_TRUE(scene);
  AEC effect(kRate);
  Buses b({1, 1}, 441);
  std::vector<float> out;
  for (size_t at = 0; at + 441 <= scene->capture.size(); at += 441) {
    for (size_t i = 0; i < 441; ++i) {
      b.storage[0][0][i] = scene->capture[at + i] / 32768.f;
      b.storage[1][0][i] = scene->render[at + i] / 32768.f;
    }
    ASSERT_GE(effect.process(b.buses), 0);
    for (float v : b.storage[0][0]) out.push_back(v * 32768.f);
  }
  const Figures ours = Measure(*scene, out);
  const Figures legacy = Measure(*scene, RunLegacyCanceller(kRate, scene->render, scene->capture));
  const Figures speex = Measure(*scene, RunSpeexCanceller(kRate, scene->render, scene->capture));
  for (const auto& [name, g] : {std::pair<const char*, const Figures&>{"aec", ours},
                                {"legacy", legacy},
                                {"speexdsp", speex}}) {
    std::printf(
        "[ aec ] 44100 Hz %-8s: ERLE %5.1f dB, converged %5.2f s, double talk near-end "
        "loss %5.1f dB, correlation %.2f\n",
        name, g.erle_db, g.convergence_s, g.nearend_loss_db, g.nearend_correlation);
  }
  std::printf("[ aec ] 44100 Hz: delayMs %d, erleScore %.3f\n", effect.delayMs(),
              effect.erleScore());
  EXPECT_GT(ours.erle_db, 20.0);
  EXPECT_LT(ours.nearend_loss_db, 6.0);
  EXPECT_GT(ours.nearend_correlation, 0.6);
}

// ---- Neural canceller on a test model ----

TEST(NeuralEchoCancellerTest, LoadsByRateAndTheModelSeesMicThenReference) {
  struct Case {
    int32_t rate;
    int32_t frame;
  };
  for (const Case& c : {Case{16000, 160}, Case{44100, 512}}) {
    SCOPED_TRACE(c.rate);
    ostrel_test::TestAecModel model(c.frame);
    EchoCancellerWithNeuralNetwork canceller(c.rate, 1);
    const int32_t loaded = canceller.load(model.container.data(),
                                          static_cast<int64_t>(model.container.size()));
    ASSERT_EQ(loaded, 0);
    EXPECT_EQ(canceller.frameSize(), c.frame);
    EXPECT_EQ(canceller.inputSize(), 2u * c.frame);
    Buses b({1, 1}, c.frame);
    b.storage[0][0].assign(c.frame, 0.5f);
    b.storage[1][0].assign(c.frame, -0.25f);
    ASSERT_EQ(canceller.process(b.buses), 0);
    // Half the microphone, so the microphone came first.
    EXPECT_EQ(b.storage[0][0], std::vector<float>(c.frame, 0.25f));
    EXPECT_EQ(canceller.secondOutput(), 42);
    Buses three({1, 1, 1}, c.frame);
    EXPECT_EQ(canceller.process(three.buses), -1);
  }
}

// What the canceller's tests rely on of their test model, through the
// engine alone: half the microphone part and the constant 42.
TEST(NeuralEchoCancellerTest, TheTestModelHalvesTheMicrophoneAndAnswers42) {
  const int frame = 160;
  ostrel_test::TestAecModel model(frame);
  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, model.container.data(), model.container.size(),
                                       "aec_model", 4),
            0);
  const std::shared_ptr<kivo::BasicModel> held =
      kivo::EngineOfHandle(engine)->GetModel("aec_model");
  ASSERT_NE(held, nullptr);
  std::vector<float> input(2 * frame, -0.25f);
  std::fill(input.begin(), input.begin() + frame, 0.5f);
  std::vector<kivo::Tensor> outputs;
  ASSERT_EQ(held->Forward({kivo::Tensor(kivo::TensorDims::FromVector({2 * frame}), 0,
                                        input.data())},
                          &outputs, nullptr),
            0);
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(outputs[0].ElementCount(), frame);
  for (int i = 0; i < frame; ++i) EXPECT_FLOAT_EQ(outputs[0].FloatData()[i], 0.25f) << i;
  ASSERT_EQ(outputs[1].ElementCount(), 1);
  EXPECT_FLOAT_EQ(outputs[1].FloatData()[0], 42.0f);
  KIVOEngineFree(engine);
}

TEST(NeuralEchoCancellerTest, LoadFailures) {
  EchoCancellerWithNeuralNetwork at_48k(48000, 1);
  EXPECT_EQ(at_48k.load("m", 1), -1);
  EchoCancellerWithNeuralNetwork canceller(16000, 1);
  EXPECT_EQ(canceller.load("m", static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1),
            -1);
  EXPECT_EQ(canceller.load("m", -5), -1);
  EXPECT_EQ(canceller.load(nullptr, 5), -1);
  // Bytes that are no model container: the engine's status.
  EXPECT_EQ(canceller.load("m", 1), 314);
  // A container whose model class is not registered.
  const std::string unknown = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("NoSuchModel", "none", "aec_model"), "", "");
  EXPECT_EQ(canceller.load(unknown.data(), static_cast<int64_t>(unknown.size())), 315);
  // Repeated loads release what the earlier ones made (the sanitizer run
  // shows no leak).
  ostrel_test::TestAecModel model(160);
  for (int i = 0; i < 2; ++i) {
    const int32_t loaded =
        canceller.load(model.container.data(), static_cast<int64_t>(model.container.size()));
    EXPECT_EQ(loaded, 0);
  }
  EXPECT_EQ(canceller.frameSize(), 160);
}

TEST(NeuralEchoCancellerTest, WithoutAModelTheEffectStaysOnTheWrapper) {
  // Bytes that are no model: creation answers a 3xx status and the effect
  // keeps its 10 ms frames.
  AecMicSelection effect(44100, 1);
  effect.loadModel("model", 5);
  EXPECT_FALSE(effect.modelLoaded());
  EXPECT_EQ(effect.getBlockSize(), 441);

  struct Case {
    int32_t rate;
    int32_t frame;
    int64_t latency;
  };
  for (const Case& c : {Case{16000, 160, 320}, Case{44100, 512, 880}}) {
    ostrel_test::TestAecModel model(c.frame);
    AecMicSelection loaded(c.rate, 1);
    loaded.loadModel(model.container.data(), model.container.size());
    ASSERT_TRUE(loaded.modelLoaded());
    EXPECT_EQ(loaded.getLatency(), c.latency);
    EXPECT_EQ(loaded.getBlockSize(), c.frame);
    Buses b({1, 1}, c.frame);
    b.storage[0][0].assign(c.frame, 0.5f);
    loaded.process(b.buses);
    loaded.process(b.buses);
    EXPECT_EQ(loaded.delayMs(), 42);
  }
}

}  // namespace
}  // namespace ostrel
