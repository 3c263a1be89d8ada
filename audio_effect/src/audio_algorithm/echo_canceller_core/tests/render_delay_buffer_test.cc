#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"

namespace webrtcimported {
namespace {

using Block = std::vector<std::vector<float>>;

// Block number `index`: band 0 holds noise of the given level, seeded by the
// index so that any block can be made again; the other bands hold the index.
Block MakeBlock(size_t num_bands, int index, float level = 1000.f) {
  Block block(num_bands, std::vector<float>(kBlockSize, static_cast<float>(index)));
  std::mt19937 rng(static_cast<unsigned>(index) + 1);
  std::uniform_real_distribution<float> dist(-level, level);
  for (float& v : block[0]) v = dist(rng);
  return block;
}

// How many blocks the aligned read position lags the newest stored block.
int BlocksBehind(RenderDelayBuffer& buffer) {
  const BlockRing& ring = buffer.AlignedRender()->GetBlockBuffer();
  return (ring.size + ring.write - ring.read) % ring.size;
}

TEST(RenderDelayBufferTest, SizesWithTheDefaults) {
  const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  AlignedRenderView* view = buffer->AlignedRender();
  EXPECT_EQ(view->GetBlockBuffer().size, 163);
  EXPECT_EQ(view->GetSpectrumBuffer().size, 163);
  EXPECT_EQ(view->GetFftRing().size, 163);
  EXPECT_EQ(view->GetFftBuffer().size(), 163u);
  EXPECT_EQ(buffer->DecimatedRender().size, 2448);
  EXPECT_EQ(buffer->DecimatedRender().buffer.size(), 2448u);
  EXPECT_EQ(buffer->MaximumDelay(), 153u);
  EXPECT_EQ(buffer->AuxiliaryBlock().size(), kBlockSize);
}

TEST(RenderDelayBufferTest, SizesFollowTheConfiguration) {
  EchoCanceller3Config config;
  config.delay.down_sampling_factor = 8;
  config.delay.num_filters = 10;
  config.filter.main.length_blocks = 12;
  const auto buffer = RenderDelayBuffer::Create(config, 3);
  // 8 samples per sub-block, 24 * 10 + 33 sub-blocks.
  EXPECT_EQ(buffer->DecimatedRender().size, 8 * 273);
  EXPECT_EQ(buffer->AlignedRender()->GetBlockBuffer().size, 273 + 12 + 1);
  EXPECT_EQ(buffer->MaximumDelay(), 273u);
  EXPECT_EQ(buffer->AlignedRender()->GetBlockBuffer().buffer[0].size(), 3u);
}

TEST(RenderDelayBufferTest, CurrentDelayAndUnderrun) {
  const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  EXPECT_FALSE(buffer->HasExternalDelay());
  // One decimated sub-block counts as not yet consumed; the aligned view is
  // at the render block of the next capture block.
  EXPECT_EQ(buffer->CurrentDelay(), 0);
  EXPECT_EQ(buffer->PrepareForCapture(), RenderBufferEvent::kNone);
  // That capture block had no render block of its own: the view leads it.
  EXPECT_EQ(buffer->CurrentDelay(), 1);
  // A capture block without new render leaves the decimated read side.
  const int read = buffer->DecimatedRender().read;
  EXPECT_EQ(buffer->PrepareForCapture(), RenderBufferEvent::kRenderUnderrun);
  EXPECT_EQ(buffer->DecimatedRender().read, read);
  // Alternating render and capture runs without events.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(buffer->InsertRenderBlock(MakeBlock(1, i)), RenderBufferEvent::kNone);
    ASSERT_EQ(buffer->PrepareForCapture(), RenderBufferEvent::kNone);
  }
}

TEST(RenderDelayBufferTest, OverrunOnThe152ndRenderBlockWithoutCapture) {
  const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  for (int i = 1; i < 152; ++i) {
    ASSERT_EQ(buffer->InsertRenderBlock(MakeBlock(1, i)), RenderBufferEvent::kNone) << i;
  }
  EXPECT_EQ(buffer->InsertRenderBlock(MakeBlock(1, 152)), RenderBufferEvent::kRenderOverrun);
  // The reset returned the read side to the write side.
  EXPECT_EQ(buffer->CurrentDelay(), 0);
  EXPECT_EQ(BlocksBehind(*buffer), 0);
}

// With two render blocks per capture block the decimated latency keeps
// growing; the check fires at the end of the first interval in which it
// stayed above 8 throughout, never in the first interval after a reset.
TEST(RenderDelayBufferTest, ExcessRenderAtTheEndOfAnInterval) {
  const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  int index = 0;
  int excess_at = -1;
  for (int capture = 1; capture <= 150 && excess_at < 0; ++capture) {
    buffer->InsertRenderBlock(MakeBlock(1, index++));
    buffer->InsertRenderBlock(MakeBlock(1, index++));
    if (buffer->PrepareForCapture() == RenderBufferEvent::kRenderOverrun) excess_at = capture;
  }
  EXPECT_EQ(excess_at, 100);

  // Six blocks ahead keep the latency at 8 when it is checked, which is not
  // excess.
  const auto steady = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  index = 0;
  for (int i = 0; i < 6; ++i) steady->InsertRenderBlock(MakeBlock(1, index++));
  for (int capture = 0; capture < 200; ++capture) {
    steady->InsertRenderBlock(MakeBlock(1, index++));
    ASSERT_EQ(steady->PrepareForCapture(), RenderBufferEvent::kNone) << capture;
  }
}

TEST(RenderDelayBufferTest, ExternalBufferDelayAppliesAtTheNextReset) {
  struct Case {
    size_t num_bands;
    size_t delay_ms;
    int behind;
  };
  for (const Case& c :
       {Case{1, 100, 48}, Case{3, 100, 23}, Case{2, 100, 23}, Case{1, 4, 1}, Case{1, 2000, 153}}) {
    const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), c.num_bands);
    buffer->SetAudioBufferDelay(c.delay_ms);
    EXPECT_TRUE(buffer->HasExternalDelay());
    EXPECT_EQ(BlocksBehind(*buffer), 0);
    buffer->Reset();
    EXPECT_EQ(BlocksBehind(*buffer), c.behind) << c.num_bands << " bands, " << c.delay_ms << " ms";
  }
}

// Mended: neither the default delay (which the configuration check lets reach
// 5000) nor the external alignment can move the read side out of the rings.
TEST(RenderDelayBufferTest, DelaysAreLimitedToTheMaximumDelay) {
  EchoCanceller3Config config;
  config.delay.default_delay = 5000;
  const auto buffer = RenderDelayBuffer::Create(config, 1);
  EXPECT_EQ(BlocksBehind(*buffer), 153);

  const auto external = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  external->SetAudioBufferDelay(100000);
  external->AlignToExternalDelay();
  EXPECT_EQ(BlocksBehind(*external), 153);
  // Far more capture than render calls would ask for a negative delay.
  for (int i = 0; i < 400; ++i) external->PrepareForCapture();
  external->SetAudioBufferDelay(2);
  external->AlignToExternalDelay();
  EXPECT_EQ(BlocksBehind(*external), 0);
  EXPECT_EQ(external->AlignedRender()->Block(0).size(), 1u);
}

TEST(RenderDelayBufferTest, SetAlignmentDelay) {
  const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  for (int i = 0; i < 100; ++i) {
    buffer->InsertRenderBlock(MakeBlock(1, i));
    buffer->PrepareForCapture();
  }
  EXPECT_TRUE(buffer->SetAlignmentDelay(10));
  EXPECT_EQ(buffer->CurrentDelay(), 10);
  const int read = buffer->AlignedRender()->GetBlockBuffer().read;
  EXPECT_FALSE(buffer->SetAlignmentDelay(10));
  EXPECT_EQ(buffer->AlignedRender()->GetBlockBuffer().read, read);
  // The ring holds at most 153 blocks behind the newest.
  EXPECT_TRUE(buffer->SetAlignmentDelay(1000));
  EXPECT_EQ(buffer->CurrentDelay(), 153);
  // 0 is an alignment like any other: set once, asking again moves nothing.
  EXPECT_TRUE(buffer->SetAlignmentDelay(0));
  EXPECT_EQ(buffer->CurrentDelay(), 0);
  EXPECT_FALSE(buffer->SetAlignmentDelay(0));
  // After a reset no alignment is set, so 0 is a change again.
  buffer->Reset();
  EXPECT_TRUE(buffer->SetAlignmentDelay(0));
}

// At delay d, with render and capture alternating, the view shows at offset 0
// the block inserted d blocks before the newest (the render block of the
// capture block at hand, d blocks back), with its spectrum and its transform (the previous block
// followed by it), and older blocks at the offsets the rings define.
TEST(RenderDelayBufferTest, AlignedViewShowsTheDelayedBlockAndItsSpectra) {
  const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 2);
  int newest = -1;
  for (int i = 0; i < 60; ++i) {
    buffer->InsertRenderBlock(MakeBlock(2, ++newest));
    buffer->PrepareForCapture();
  }
  constexpr int kDelay = 7;
  ASSERT_TRUE(buffer->SetAlignmentDelay(kDelay));
  buffer->InsertRenderBlock(MakeBlock(2, ++newest));
  buffer->PrepareForCapture();
  AlignedRenderView* view = buffer->AlignedRender();
  EXPECT_EQ(buffer->CurrentDelay(), kDelay);
  const int aligned = newest - kDelay;

  Aec3Fft fft;
  for (int age = 0; age < 3; ++age) {
    const Block expected = MakeBlock(2, aligned - age);
    EXPECT_EQ(view->Block(-age), expected) << age;
    FftData X;
    fft.PaddedFft(expected[0], MakeBlock(2, aligned - age - 1)[0], Aec3Fft::Window::kRectangular,
                  &X);
    const FftData& stored =
        view->GetFftBuffer()[(view->Position() + age) % view->GetFftBuffer().size()];
    std::array<float, kFftLengthBy2Plus1> X2;
    X.Spectrum(kAec3OptimizationNone, X2);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      ASSERT_NEAR(stored.re[k], X.re[k], 1e-3f) << age << " bin " << k;
      ASSERT_NEAR(stored.im[k], X.im[k], 1e-3f) << age << " bin " << k;
      ASSERT_NEAR(view->Spectrum(age)[k], X2[k], 1e-5f * X2[k] + 1e-3f) << age << " bin " << k;
    }
  }

  std::array<float, kFftLengthBy2Plus1> sum, shorter, longer;
  view->SpectralSum(4, &sum);
  view->SpectralSums(2, 5, &shorter, &longer);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    float s4 = 0.f, s2 = 0.f, s5 = 0.f;
    for (int age = 0; age < 5; ++age) {
      const float v = view->Spectrum(age)[k];
      if (age < 2) s2 += v;
      if (age < 4) s4 += v;
      s5 += v;
    }
    ASSERT_FLOAT_EQ(sum[k], s4);
    ASSERT_FLOAT_EQ(shorter[k], s2);
    ASSERT_FLOAT_EQ(longer[k], s5);
  }
  EXPECT_EQ(view->Headroom(), kDelay);
}

TEST(RenderDelayBufferTest, RenderActivityAfterTwentyActiveBlocks) {
  const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 1);
  AlignedRenderView* view = buffer->AlignedRender();
  int index = 0;
  // Blocks at the activity limit (100 rms) do not count.
  for (int i = 0; i < 30; ++i) {
    Block quiet(1, std::vector<float>(kBlockSize, 100.f));
    buffer->InsertRenderBlock(quiet);
    buffer->PrepareForCapture();
    ASSERT_FALSE(view->GetRenderActivity());
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i <= 20; ++i) {
      buffer->InsertRenderBlock(MakeBlock(1, index++, 1000.f));
      buffer->PrepareForCapture();
      ASSERT_EQ(view->GetRenderActivity(), i == 20) << "round " << round << " block " << i;
    }
  }
}

TEST(RenderDelayBufferTest, BlocksOfAnotherShapeAreIgnored) {
  const auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 2);
  const int write = buffer->AlignedRender()->GetBlockBuffer().write;
  EXPECT_EQ(buffer->InsertRenderBlock(MakeBlock(1, 0)), RenderBufferEvent::kNone);
  EXPECT_EQ(buffer->InsertRenderBlock(Block(2, std::vector<float>(32, 1.f))),
            RenderBufferEvent::kNone);
  EXPECT_EQ(buffer->AlignedRender()->GetBlockBuffer().write, write);
}

}  // namespace
}  // namespace webrtcimported
