#include "audio_effect/src/audio_algorithm/analysis_common/analysis_rate_converter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common_util/testing/allocation_counter.h"

namespace {

// Converts the signal in blocks of the given sizes (cycled) and collects the
// 16 kHz stream.
std::vector<float> ConvertInBlocks(AnalysisRateConverter& converter, const std::vector<float>& x,
                                   const std::vector<size_t>& sizes) {
  std::vector<float> y;
  size_t k = 0;
  for (size_t pos = 0; pos < x.size(); ++k) {
    const size_t n = std::min(sizes[k % sizes.size()], x.size() - pos);
    EXPECT_TRUE(converter.convert(kivocore::span<const float>(x.data() + pos, n),
                                  [&](kivocore::span<const float> part) {
                                    EXPECT_LE(part.size(), AnalysisRateConverter::kChunk);
                                    y.insert(y.end(), part.begin(), part.end());
                                  }));
    pos += n;
  }
  return y;
}

std::vector<float> Sine(int rate, size_t count, double hz) {
  std::vector<float> x(count);
  for (size_t i = 0; i < count; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / rate));
  return x;
}

// One page that reads fault, with a page after it whose first bytes hold
// the samples: a read before them faults.
class GuardedSamples {
 public:
  explicit GuardedSamples(size_t count) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    base_ = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED || count * sizeof(float) > page_) std::abort();
    mprotect(base_, page_, PROT_NONE);
    data_ = reinterpret_cast<float*>(static_cast<char*>(base_) + page_);
  }
  ~GuardedSamples() { munmap(base_, 2 * page_); }
  float* data() { return data_; }

 private:
  size_t page_;
  void* base_;
  float* data_;
};

// Converted on its own, a block would come out rounded up (441 samples at
// 44.1 kHz would give 161); over a stream the converter hands on exactly what
// the input is worth at 16 kHz, whatever the block size.
TEST(AnalysisRateConverterTest, StreamLengthDoesNotDependOnTheBlockSize) {
  const struct {
    int rate;
    size_t block;
  } cases[] = {{44100, 441}, {44100, 160}, {48000, 1000}, {22050, 37},
               {8000, 441},  {63, 5},      {4096000, 9000}, {44100, 1}};
  for (const auto& c : cases) {
    AnalysisRateConverter converter(c.rate);
    const size_t blocks = c.block == 1 ? 20000 : c.block > 2048 ? 100 : 2000;
    const std::vector<float> x(c.block * blocks, 0.25f);
    const std::vector<float> y = ConvertInBlocks(converter, x, {c.block});
    const double expected = std::floor(16000.0 * blocks * c.block / c.rate);
    EXPECT_EQ(static_cast<double>(y.size()), expected) << c.rate << " " << c.block;
  }
}

// The converter keeps its state between blocks: the 16 kHz stream is the
// same for one block, blocks of one sample, and random sizes.
TEST(AnalysisRateConverterTest, StreamDoesNotDependOnTheBlockSizes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> size(1, 2048);
  std::vector<size_t> sizes(64);
  for (size_t& s : sizes) s = size(random);
  for (const int rate : {8000, 22050, 44100, 48000, 96000}) {
    const std::vector<float> x = Sine(rate, static_cast<size_t>(rate) / 2, 440.0);
    AnalysisRateConverter whole(rate);
    const std::vector<float> reference = ConvertInBlocks(whole, x, {x.size()});
    for (const std::vector<size_t>& blocks : {std::vector<size_t>{1}, sizes}) {
      AnalysisRateConverter converter(rate);
      const std::vector<float> y = ConvertInBlocks(converter, x, blocks);
      ASSERT_EQ(y.size(), reference.size()) << rate;
      float worst = 0.0f;
      for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - reference[i]));
      EXPECT_LT(worst, 1e-5f) << rate << " blocks of " << blocks[0];
    }
  }
}

// A single sample placed right after an unreadable page: the converter must
// not read the float before the host's array.
TEST(AnalysisRateConverterTest, SingleSampleBlocksReadNothingBeforeTheArray) {
  for (const int rate : {8000, 11025, 22050, 44100, 48000, 96000}) {
    AnalysisRateConverter converter(rate);
    GuardedSamples samples(1);
    size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
      samples.data()[0] = 0.1f * static_cast<float>(i % 7);
      ASSERT_TRUE(converter.convert(kivocore::span<const float>(samples.data(), 1),
                                    [&](kivocore::span<const float> y) { total += y.size(); }));
    }
    EXPECT_EQ(total, static_cast<size_t>(std::floor(16000.0 * 1000 / rate))) << rate;
  }
}

// NaN, infinities and huge values become silence on the way in; the stream
// after them is what clean input alone gives.
TEST(AnalysisRateConverterTest, NonFiniteSamplesNeverReachTheStream) {
  for (const int rate : {16000, 44100}) {
    AnalysisRateConverter converter(rate);
    std::vector<float> bad = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3.4e38f};
    bad.resize(441, std::numeric_limits<float>::quiet_NaN());
    const std::vector<float> clean = Sine(rate, 4410, 300.0);
    const std::vector<float> y = ConvertInBlocks(converter, bad, {bad.size()});
    for (float v : y) ASSERT_EQ(v, 0.0f) << rate;
    const std::vector<float> after = ConvertInBlocks(converter, clean, {441});
    for (float v : after) ASSERT_LE(std::fabs(v), 0.5f) << rate;
  }
}

TEST(AnalysisRateConverterTest, AllocatesNothingWhileConverting) {
  for (const int rate : {16000, 8000, 44100, 63}) {
    AnalysisRateConverter converter(rate);
    const std::vector<float> x = Sine(rate, 20000, 440.0);
    float sum = 0.0f;
    kivo_test::AllocationCounter counter;
    for (size_t n : {size_t{1}, size_t{2048}, size_t{5000}, size_t{20000}, size_t{3}}) {
      converter.convert(kivocore::span<const float>(x.data(), n),
                        [&](kivocore::span<const float> y) { sum += y[0]; });
    }
    EXPECT_EQ(counter.count(), 0u) << rate;
  }
}

TEST(AnalysisRateConverterTest, AcceptsTheRatesTheLinearConverterTakes) {
  for (int64_t rate : {63, 8000, 44100, 192000, 4096000}) {
    EXPECT_TRUE(AnalysisRateConverter::acceptsRate(rate)) << rate;
  }
  for (int64_t rate : {int64_t{-1}, int64_t{0}, int64_t{62}, int64_t{4096001}}) {
    EXPECT_FALSE(AnalysisRateConverter::acceptsRate(rate)) << rate;
  }
}

}  // namespace
