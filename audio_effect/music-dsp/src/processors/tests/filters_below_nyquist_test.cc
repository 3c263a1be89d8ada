// Every filter a processor offers, swept over its whole frequency range at
// low and high rates: a corner at or above the Nyquist frequency is held
// below it, so the output stays finite and bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "music_dsp/processors/echo_processor.h"
#include "music_dsp/processors/parameters.h"
#include "music_dsp/processors/state_variable_filter_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

void set(IProcessor& processor, const std::string& name, float plain) {
  Parameter* parameter = findParameterByName(processor, name);
  ASSERT_NE(parameter, nullptr) << name;
  parameter->setPlainValue(plain);
}

constexpr int kBlock = 512;

// The largest magnitude of the output of 512 samples of noise at -6 dBFS in
// one block from a reset, infinity when a sample is not finite.
float peakOnNoise(IProcessor& processor) {
  processor.reset();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  float peak = 0.0f;
  Core::Block in(2, kBlock);
  Core::Block out(2, kBlock);
  in.setNumSamples(kBlock);
  out.setNumSamples(kBlock);
  in.context.tempo = 120.0;  // the Echo is silent without a tempo
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i) *in.audio.getWritePointer(c, i) = noise(random);
  }
  processor.process(in, out);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i) {
      const float y = *out.audio.getReadPointer(c, i);
      peak = std::isfinite(y) ? std::max(peak, std::fabs(y)) : INFINITY;
    }
  }
  return peak;
}

// 20 Hz to 20 kHz in nine steps, and the corners just above half of each
// rate swept below.
std::vector<float> frequencies() {
  std::vector<float> f;
  for (int k = 0; k <= 8; ++k) f.push_back(20.0f * std::pow(1000.0f, k / 8.0f));
  for (float justAbove : {4080.0f, 8160.0f, 11246.0f, 16320.0f}) f.push_back(justAbove);
  return f;
}

TEST(FiltersBelowNyquist, EveryFilterStaysFiniteOverItsRangeAtEveryRate) {
  struct Filter {
    std::string what;
    std::function<std::unique_ptr<IProcessor>()> make;
    std::string frequency;
    std::string resonance;
  };
  std::vector<Filter> filters;
  for (int mode = 0; mode < 10; ++mode) {
    filters.push_back({"Filter mode " + std::to_string(mode),
                       [mode] {
                         auto p = std::make_unique<StateVariableFilterProcessor>();
                         findParameterByName(*p, "Filter Mode")->setPlainValue(mode);
                         findParameterByName(*p, "Gain dB")->setPlainValue(20.0f);
                         return p;
                       },
                       "Cutoff Freq", "Resonance"});
  }
  for (const std::string band : {"HPF", "LPF"}) {
    filters.push_back({"Echo " + band,
                       [band] {
                         auto p = std::make_unique<EchoProcessor>();
                         findParameterByName(*p, "Tap 1 Bypass")->setPlainValue(false);
                         findParameterByName(*p, "Tap 1 Sync")->setPlainValue(false);
                         findParameterByName(*p, band + " Is Active")->setPlainValue(true);
                         return p;
                       },
                       band + " Frequency", band + " Resonance"});
  }
  for (const Filter& filter : filters) {
    auto processor = filter.make();
    for (double rate : {8000.0, 16000.0, 22050.0, 32000.0, 192000.0}) {
      processor->prepare({rate, kBlock});
      for (float hz : frequencies()) {
        for (float q : {0.1f, 20.0f}) {
          set(*processor, filter.frequency, hz);
          set(*processor, filter.resonance, q);
          // Resonance 20 and the Filter's 20 dB gain peak near 200 (46 dB).
          EXPECT_LT(peakOnNoise(*processor), 300.0f)
              << filter.what << " at " << hz << " Hz, Q " << q << ", " << rate << " Hz";
        }
      }
    }
  }
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
