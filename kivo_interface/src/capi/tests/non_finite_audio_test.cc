// The library's rule for non-finite audio, over every effect by name and
// every handle that takes audio through the C interface: a sample that is not
// finite, or beyond 96 dB over full scale, is taken as silence where it
// enters. A block holding NaN, +Inf, -Inf and +-3.4e38 therefore leaves no
// trace: every later output (or feature) is finite, stays within the
// effect's ceiling, and equals what the same stream with those samples
// silenced gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/include/framework/bus.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kBlock = 480;     // 10 ms: a whole frame of the fixed-frame effects
constexpr size_t kBlocks = 100;    // 1 s
constexpr size_t kBadBlock = 30;   // after the effects have settled a little
const size_t kBadOffsets[] = {10, 50, 100, 200, 300, 479};

// A voice-like test signal: a gliding 110-190 Hz pulse train's first twelve
// harmonics, shaped into 4 Hz syllables, peaking near 0.5.
std::vector<float> Voice(size_t count) {
  std::vector<float> x(count);
  double phase = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f0 = 150.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * f0 / kRate;
    double v = 0.0;
    for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
    const double syllable = 0.5 * (1.0 - std::cos(2 * M_PI * 4.0 * t));
    x[i] = static_cast<float>(0.27 * syllable * v);
  }
  return x;
}

// The stream with its bad block, and the same stream with those samples
// silenced.
struct Streams {
  std::vector<float> bad;
  std::vector<float> silenced;
};

Streams MakeStreams() {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3.4e38f, -3.4e38f,
                          std::numeric_limits<float>::quiet_NaN()};
  Streams s{Voice(kBlock * kBlocks), {}};
  s.silenced = s.bad;
  for (size_t k = 0; k < std::size(kBadOffsets); ++k) {
    s.bad[kBadBlock * kBlock + kBadOffsets[k]] = values[k];
    s.silenced[kBadBlock * kBlock + kBadOffsets[k]] = 0.0f;
  }
  return s;
}

// What one run of a stream produces: output samples, or feature values and
// the times they are stamped with.
struct Produced {
  std::vector<float> values;
  std::vector<float> times;
};
using Runner = std::function<Produced(const std::vector<float>&)>;

// An effect of the registry, fed in 10 ms blocks through its buses.
Runner EffectByName(const std::string& name) {
  return [name](const std::vector<float>& x) {
    Produced y;
    const std::unique_ptr<ostrel::Effect> effect = EffectFactory::instance().create(name, kRate, 1);
    EXPECT_NE(effect, nullptr) << name;
    if (effect == nullptr) return y;
    std::vector<float> block(kBlock);
    for (size_t b = 0; b < kBlocks; ++b) {
      std::copy_n(x.begin() + static_cast<long>(b * kBlock), kBlock, block.begin());
      float* channels[1] = {block.data()};
      std::vector<ostrel::Bus> buses;
      buses.emplace_back("master", channels, 1, static_cast<int>(kBlock));
      EXPECT_GE(effect->process(buses), 0) << name << " block " << b;
      y.values.insert(y.values.end(), block.begin(), block.end());
    }
    return y;
  };
}

int32_t ProcessBlock(KIVOCoreHandle handle, float* samples, size_t count, audioBlock* output) {
  float* table[1] = {samples};
  audioBuffer buffer = {1, static_cast<uint32_t>(count), 0, table};
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  return KIVOCoreProcess(handle, &input, output);
}

// The "agc" handle (302), in 10 ms blocks into a separate output buffer.
Produced AgcHandle(const std::vector<float>& x) {
  audio3ACreateParameter format = {kRate, 1};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AGC, &format), 0);
  Produced y;
  std::vector<float> in(kBlock), out(kBlock);
  for (size_t b = 0; b < kBlocks; ++b) {
    std::copy_n(x.begin() + static_cast<long>(b * kBlock), kBlock, in.begin());
    float* outTable[1] = {out.data()};
    audioBuffer outBuffer = {1, static_cast<uint32_t>(kBlock), 0, outTable};
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
    EXPECT_EQ(ProcessBlock(handle, in.data(), kBlock, &output), 0);
    y.values.insert(y.values.end(), out.begin(), out.end());
  }
  KIVOCoreDestroyHandle(handle);
  return y;
}

// A graph handle of a built-in processor (101-111, 113), prepared for 10 ms
// blocks, the stream on both channels of a stereo block (the stereo
// processors leave mono input silent); channel 0 is what it produces.
Runner GraphHandle(int32_t identify) {
  return [identify](const std::vector<float>& x) {
    KIVOCoreHandle handle = nullptr;
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, identify, nullptr), 0) << identify;
    audioProcessorPrepareParameter prepare = {kRate, static_cast<int32_t>(kBlock)};
    property prop = {0, 0, 0, &prepare, sizeof(prepare)};
    EXPECT_EQ(KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &prop), 0) << identify;
    Produced y;
    std::vector<float> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
    for (size_t b = 0; b < kBlocks; ++b) {
      std::copy_n(x.begin() + static_cast<long>(b * kBlock), kBlock, left.begin());
      right = left;
      float* inTable[2] = {left.data(), right.data()};
      float* outTable[2] = {outLeft.data(), outRight.data()};
      audioBuffer inBuffer = {2, static_cast<uint32_t>(kBlock), 0, inTable};
      audioBuffer outBuffer = {2, static_cast<uint32_t>(kBlock), 0, outTable};
      audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
      audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
      EXPECT_EQ(KIVOCoreProcess(handle, &input, &output), 0) << identify;
      y.values.insert(y.values.end(), outLeft.begin(), outLeft.end());
    }
    KIVOCoreDestroyHandle(handle);
    return y;
  };
}

// The time scaler (400) at its default factor, the whole stream in one call.
Produced TimeScalerHandle(const std::vector<float>& x) {
  audioTimeScalerCreateParameter format = {kRate, 1};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_TimeScaler, &format), 0);
  std::vector<float> in = x;
  Produced y;
  audioBlock output = {0, 0, nullptr};
  EXPECT_EQ(ProcessBlock(handle, in.data(), in.size(), &output), 0);
  if (const auto* result = static_cast<const audioBuffer*>(output.data)) {
    y.values.assign(result->data[0], result->data[0] + result->numSamples);
  }
  KIVOCoreDestroyAudioBlock(&output);
  KIVOCoreDestroyHandle(handle);
  return y;
}

// Every value (and time) of the feature set behind property 400 or 500.
void AppendFeatures(KIVOCoreHandle handle, int32_t propertyId, Produced* produced) {
  property prop = {0, 0, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreGetPropertyById(handle, propertyId, &prop), 0);
  if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
    for (int32_t f = 0; f < set->count; ++f) {
      const extractorFeature& feature = set->features[f];
      for (int32_t i = 0; i < feature.frameCount; ++i) {
        const extractorFeatureFrame& frame = feature.frames[i];
        produced->times.push_back(frame.position);
        produced->values.insert(produced->values.end(), frame.values,
                                frame.values + frame.valueCount);
      }
    }
  }
  KIVOCoreDestroyProperty(&prop);
}

// An extractor handle fed in 10 ms blocks; its frame features after every
// block, then its overall features.
Runner ExtractorHandle(int32_t identify) {
  return [identify](const std::vector<float>& x) {
    extractorCreateParameter format = {kRate, 1};
    KIVOCoreHandle handle = nullptr;
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, identify, &format), 0) << identify;
    Produced values;
    std::vector<float> in(kBlock);
    for (size_t b = 0; b < kBlocks; ++b) {
      std::copy_n(x.begin() + static_cast<long>(b * kBlock), kBlock, in.begin());
      EXPECT_EQ(ProcessBlock(handle, in.data(), kBlock, nullptr), 0) << identify;
      AppendFeatures(handle, KIVOCorePropertyId_FrameFeatures, &values);
    }
    AppendFeatures(handle, KIVOCorePropertyId_OverallFeatures, &values);
    KIVOCoreDestroyHandle(handle);
    return values;
  };
}

struct Case {
  std::string what;
  Runner run;
  float ceiling;        // largest magnitude allowed in what the run produces
  bool samplesOut;      // an audio stream (checked from the block after the bad one)
};

TEST(NonFiniteAudio, BadSamplesLeaveNoTraceInAnyEffectOrExtractor) {
  // Each effect's own ceiling where it has one: the limiters' full scale,
  // online_loudnorm2's -1 dBFS; the others stay within full scale on this
  // signal.
  const auto ceilingOf = [](const std::string& name) {
    return name == "online_loudnorm2" ? 0.8913f + 1e-4f : 1.0f;
  };
  std::vector<Case> cases;
  for (const EffectRegistration& entry : effectRegistry()) {
    cases.push_back({std::string("effect ") + entry.name, EffectByName(entry.name),
                     ceilingOf(entry.name), true});
  }
  cases.push_back({"agc handle (302)", AgcHandle, 1.0f, true});
  cases.push_back({"time scaler (400)", TimeScalerHandle, 2.0f, true});
  // The built-in processors of graph contexts; reverb, echo and chorus sum
  // their taps, so they may pass full scale a little.
  for (int32_t identify = 101; identify <= 113; ++identify) {
    if (identify == 112) continue;
    cases.push_back(
        {"graph handle " + std::to_string(identify), GraphHandle(identify), 4.0f, true});
  }
  // F0 in Hz (or -1), onset strengths, volumes below 1, loudness in LUFS
  // and the sample peak.
  cases.push_back({"f0 (200)", ExtractorHandle(200), 1000.0f, false});
  cases.push_back({"onset (201)", ExtractorHandle(201), 1e4f, false});
  cases.push_back({"volume (203)", ExtractorHandle(203), 1.0f, false});
  cases.push_back({"loudness (211)", ExtractorHandle(211), 100.0f, false});

  const Streams streams = MakeStreams();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Produced produced = c.run(streams.bad);
    const Produced reference = c.run(streams.silenced);
    EXPECT_EQ(produced.times, reference.times);
    const std::vector<float>& got = produced.values;
    const std::vector<float>& expected = reference.values;
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_FALSE(got.empty());
    const size_t from = c.samplesOut ? (kBadBlock + 1) * kBlock : 0;
    size_t nonFinite = 0, differing = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < got.size(); ++i) {
      if (!std::isfinite(got[i])) ++nonFinite;
      if (i < from) continue;
      peak = std::max(peak, std::fabs(got[i]));
      if (got[i] != expected[i]) ++differing;
    }
    EXPECT_EQ(nonFinite, 0u);
    EXPECT_LE(peak, c.ceiling);
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
