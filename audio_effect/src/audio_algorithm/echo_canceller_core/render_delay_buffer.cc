/*
 * Keeps two read positions behind one stream of render blocks: one in the down-sampled ring, and
 * one common to the block, spectrum and FFT rings, which carries the alignment.
 * InsertRenderBlock() moves the write sides and fills the rings; PrepareForCapture() moves the
 * read sides. The distance between the down-sampled positions tells whether either stream runs
 * ahead. The alignment calls leave that ring alone and move the other read positions. Block
 * indices grow with time while the other rings run downwards, so moves in them have opposite
 * signs.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"

#include <algorithm>
#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_decimator.h"

namespace webrtcimported {
namespace {

// Neighbouring matched filters are 24 sub-blocks apart and 32 long: the
// decimated ring holds all of them and one spare sub-block.
size_t DecimatedRingSize(const EchoCanceller3Config& config) {
  // In samples: with a factor of 4 and 5 filters, 16 * (24 * 5 + 33) = 2448.
  return (kBlockSize / config.delay.down_sampling_factor) * (24 * config.delay.num_filters + 33);
}

// One block per sub-block of the decimated ring, plus the filter length and one more: 153 + 13 + 1
// = 167 for that example and a 13-block filter.
size_t BlockRingSize(const EchoCanceller3Config& config) {
  return DecimatedRingSize(config) / (kBlockSize / config.delay.down_sampling_factor) +
         config.filter.main.length_blocks + 1;
}

class RenderDelayBufferImpl final : public RenderDelayBuffer {
 public:
  RenderDelayBufferImpl(const EchoCanceller3Config& config, size_t num_bands);

  void Reset() override;
  RenderBufferEvent InsertRenderBlock(const std::vector<std::vector<float>>& block) override;
  RenderBufferEvent PrepareForCapture() override;
  bool SetAlignmentDelay(size_t delay) override;
  bool ShiftAlignment(int blocks) override;
  void AlignToExternalDelay() override;
  int64_t CurrentDelay() const override;
  // Keeps the filter's older blocks inside the ring behind the read position: 167 - 13 - 1 = 153
  // in the example of BlockRingSize().
  size_t MaximumDelay() const override {
    return static_cast<size_t>(blocks_.size) - static_cast<size_t>(buffer_headroom_) - 1;
  }
  AlignedRenderView* AlignedRender() override { return &aligned_view_; }
  const DecimatedRenderRing& DecimatedRender() const override { return decimated_; }
  kivocore::span<const float> AuxiliaryBlock() const override {
    return blocks_.buffer[blocks_.auxiliary_read][0];
  }
  void SetAudioBufferDelay(size_t delay_ms) override {
    external_delay_ = num_bands_ == 1 ? delay_ms >> 1 : delay_ms >> 2;
  }
  bool HasExternalDelay() const override { return external_delay_ != 0; }

 private:
  // Whole sub-blocks inserted into the decimated ring but not yet consumed.
  int DecimatedLatency() const;
  // Moves the read sides total_delay blocks behind the write sides, within
  // 0 ... MaximumDelay().
  void ApplyTotalDelay(int64_t total_delay);
  void StoreBlock(const std::vector<std::vector<float>>& block, int previous_write);
  void AdvanceBlockRingSide();
  bool DetectExcessRender();

  const int32_t optimization_;
  const EchoCanceller3Config config_;
  const int sub_block_size_;
  BlockRing blocks_;
  SpectrumRing spectra_;
  FftRing ffts_;
  // The alignment last set; none after a reset without an external delay,
  // so that an alignment of 0 blocks is a change from there.
  size_t delay_ = 0;
  bool delay_set_ = false;
  AlignedRenderView aligned_view_;
  DecimatedRenderRing decimated_;
  BlockDecimator decimator_;
  Aec3Fft fft_;
  std::array<float, kBlockSize> decimated_sub_block_;
  const int buffer_headroom_;
  size_t capture_call_counter_ = 0;
  size_t render_call_counter_ = 0;
  bool render_activity_ = false;
  size_t render_activity_counter_ = 0;
  // In blocks. 0 stands for no external delay, which includes delays that the shift rounds down to
  // 0, such as 3 ms with two bands.
  size_t external_delay_ = 0;
  size_t min_latency_blocks_ = 0;
  size_t excess_render_counter_ = 0;
  const size_t num_bands_;
};

RenderDelayBufferImpl::RenderDelayBufferImpl(const EchoCanceller3Config& config, size_t num_bands)
    : optimization_(DetectOptimization()),
      config_(config),
      sub_block_size_(static_cast<int>(kBlockSize / config.delay.down_sampling_factor)),
      blocks_(BlockRingSize(config), num_bands),
      spectra_(blocks_.size),
      ffts_(blocks_.size),
      aligned_view_(&blocks_, &spectra_, &ffts_),
      decimated_(DecimatedRingSize(config)),
      decimator_(config.delay.down_sampling_factor),
      buffer_headroom_(static_cast<int>(config.filter.main.length_blocks)),
      num_bands_(num_bands) {
  decimated_sub_block_.fill(0.f);
  Reset();
}

void RenderDelayBufferImpl::Reset() {
  min_latency_blocks_ = 0;
  excess_render_counter_ = 0;
  // One sub-block counts as not yet consumed.
  decimated_.read = decimated_.OffsetIndex(decimated_.write, sub_block_size_);
  if (external_delay_ != 0) {
    const size_t headroom_delay = external_delay_ > 2 ? external_delay_ - 2 : 1;
    ApplyTotalDelay(static_cast<int64_t>(std::min(headroom_delay, MaximumDelay())));
    // Needs the decimated read position set above, since CurrentDelay() subtracts its latency. An
    // external delay of 10 blocks gives a total of 8, a latency of 1 and so a delay_ of 8.
    delay_ = static_cast<size_t>(std::max<int64_t>(CurrentDelay(), 0));
    delay_set_ = true;
  } else {
    ApplyTotalDelay(static_cast<int64_t>(config_.delay.default_delay));
    delay_ = 0;
    delay_set_ = false;
  }
}

RenderBufferEvent RenderDelayBufferImpl::InsertRenderBlock(
    const std::vector<std::vector<float>>& block) {
  if (block.size() != num_bands_) return RenderBufferEvent::kNone;
  for (const auto& band : block) {
    if (band.size() != kBlockSize) return RenderBufferEvent::kNone;
  }
  ++render_call_counter_;
  const int previous_write = blocks_.write;
  decimated_.write = decimated_.OffsetIndex(decimated_.write, -sub_block_size_);
  blocks_.write = blocks_.IncIndex(blocks_.write);
  spectra_.write = spectra_.DecIndex(spectra_.write);
  ffts_.write = ffts_.DecIndex(ffts_.write);

  // Equal positions right after a write move mean a full ring, whereas in PrepareForCapture()
  // equal decimated positions mean that nothing new is left.
  const RenderBufferEvent event =
      decimated_.read == decimated_.write || blocks_.read == blocks_.write
          ? RenderBufferEvent::kRenderOverrun
          : RenderBufferEvent::kNone;

  // Compares the lowest band's mean square with the squared limit: for a limit of 100 the energy
  // must exceed 640000. A quiet block leaves the counter alone, so the 20 active blocks need not
  // be consecutive.
  if (!render_activity_) {
    float energy = 0.f;
    for (float v : block[0]) energy += v * v;
    const float limit = config_.render_levels.active_render_limit;
    if (energy > limit * limit * kBlockSize) ++render_activity_counter_;
    render_activity_ = render_activity_counter_ >= 20;
  }

  StoreBlock(block, previous_write);
  if (event == RenderBufferEvent::kRenderOverrun) Reset();
  return event;
}

void RenderDelayBufferImpl::StoreBlock(const std::vector<std::vector<float>>& block,
                                       int previous_write) {
  auto& slot = blocks_.buffer[blocks_.write];
  for (size_t b = 0; b < num_bands_; ++b)
    std::copy(block[b].begin(), block[b].end(), slot[b].begin());

  const kivocore::span<float> sub_block(decimated_sub_block_.data(),
                                        static_cast<size_t>(sub_block_size_));
  decimator_.Decimate(block[0], sub_block);
  // Newest sample at the write index, older ones after it.
  for (int j = 0; j < sub_block_size_; ++j) {
    // The ring length is a whole number of sub-blocks, so while the write index sits on a
    // sub-block boundary this needs no wrap.
    decimated_.buffer[decimated_.write + j] = sub_block[sub_block_size_ - 1 - j];
  }

  // The preceding block is read from its slot in the ring, hence the write index kept from before
  // the advance.
  fft_.PaddedFft(block[0], blocks_.buffer[previous_write][0], Aec3Fft::Window::kRectangular,
                 &ffts_.buffer[ffts_.write]);
  ffts_.buffer[ffts_.write].Spectrum(optimization_, spectra_.buffer[spectra_.write]);
}

RenderBufferEvent RenderDelayBufferImpl::PrepareForCapture() {
  ++capture_call_counter_;
  RenderBufferEvent event = RenderBufferEvent::kNone;
  // Runs before the read sides move, so the latency includes the sub-block due for this call.
  if (DetectExcessRender()) {
    Reset();
    event = RenderBufferEvent::kRenderOverrun;
  } else if (decimated_.read == decimated_.write) {
    // No new render: the render side repeats its last sub-block.
    AdvanceBlockRingSide();
    // When the block ring side moves while the decimated latency stays 0, the alignment shrinks by
    // one. After 5 becomes 4, SetAlignmentDelay(5) counts as a change and realigns.
    if (delay_ > 0) --delay_;
    event = RenderBufferEvent::kRenderUnderrun;
  } else {
    decimated_.read = decimated_.OffsetIndex(decimated_.read, -sub_block_size_);
    AdvanceBlockRingSide();
  }

  aligned_view_.SetRenderActivity(render_activity_);
  if (render_activity_) {
    render_activity_counter_ = 0;
    render_activity_ = false;
  }
  return event;
}

// Stops at the newest block, so the read position never passes the write position and the rings
// stay in step.
void RenderDelayBufferImpl::AdvanceBlockRingSide() {
  if (blocks_.read == blocks_.write) return;
  blocks_.read = blocks_.IncIndex(blocks_.read);
  blocks_.auxiliary_read = blocks_.IncIndex(blocks_.auxiliary_read);
  spectra_.read = spectra_.DecIndex(spectra_.read);
  ffts_.read = ffts_.DecIndex(ffts_.read);
}

// Takes the smallest latency of an interval, so a short burst of render is no excess; the latency
// must stay above the limit throughout. Reset() puts the minimum at 0, so the first interval after
// it cannot report an excess.
bool RenderDelayBufferImpl::DetectExcessRender() {
  const size_t latency = static_cast<size_t>(DecimatedLatency());
  min_latency_blocks_ = std::min(min_latency_blocks_, latency);
  ++excess_render_counter_;
  if (excess_render_counter_ < config_.buffering.excess_render_check_interval_blocks) return false;
  const bool excess_render = min_latency_blocks_ > config_.buffering.max_excess_render_blocks;
  min_latency_blocks_ = latency;
  excess_render_counter_ = 0;
  return excess_render;
}

bool RenderDelayBufferImpl::SetAlignmentDelay(size_t delay) {
  if (delay_set_ && delay_ == delay) return false;
  delay_ = delay;
  delay_set_ = true;
  // The decimated read side keeps one sub-block unconsumed: the render block
  // of the capture block at hand is one newer than it.
  const int64_t total = static_cast<int64_t>(DecimatedLatency()) - 1 +
                        static_cast<int64_t>(std::min(delay, MaximumDelay()));
  // With a latency of 3 and a delay of 5 the total is 7, which CurrentDelay() reads back as 7 - 3
  // + 1 = 5. A latency and delay of 0 give -1, which is raised to 0.
  ApplyTotalDelay(total);
  return true;
}

bool RenderDelayBufferImpl::ShiftAlignment(int blocks) {
  if (!delay_set_) return false;
  const int64_t target = static_cast<int64_t>(delay_) + blocks;
  const int64_t now = CurrentDelay();
  if (target < 0 || target > static_cast<int64_t>(MaximumDelay()) || now + blocks < 0 ||
      now + blocks > static_cast<int64_t>(MaximumDelay())) {
    return false;
  }
  delay_ = static_cast<size_t>(target);
  blocks_.read = blocks_.OffsetIndex(blocks_.read, -blocks);
  spectra_.read = spectra_.OffsetIndex(spectra_.read, blocks);
  ffts_.read = ffts_.OffsetIndex(ffts_.read, blocks);
  return true;
}

// Reset() does not clear the call counters: 12 render calls, 10 capture calls and an external
// delay of 8 blocks give a total of 10.
void RenderDelayBufferImpl::AlignToExternalDelay() {
  if (external_delay_ == 0) return;
  // The render side may be ahead of or behind the capture side.
  const int64_t total = static_cast<int64_t>(render_call_counter_) -
                        static_cast<int64_t>(capture_call_counter_) +
                        static_cast<int64_t>(external_delay_);
  ApplyTotalDelay(total);
}

void RenderDelayBufferImpl::ApplyTotalDelay(int64_t total_delay) {
  const int d = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(total_delay, 0), static_cast<int64_t>(MaximumDelay())));
  blocks_.read = blocks_.OffsetIndex(blocks_.write, -d);
  spectra_.read = spectra_.OffsetIndex(spectra_.write, d);
  ffts_.read = ffts_.OffsetIndex(ffts_.write, d);
}

int RenderDelayBufferImpl::DecimatedLatency() const {
  const int size = decimated_.size;
  // Adding size keeps the dividend from going negative after a wrap: with 2448 samples, read 16
  // and write 2432, 32 samples or 2 sub-blocks remain.
  return ((size + decimated_.read - decimated_.write) % size) / sub_block_size_;
}

// Older spectra have higher indices: in a ring of 167, write 165 and read 3 are 5 apart. The
// result is negative when unconsumed render outweighs the distance, such as 0 - 3 + 1 = -2.
int64_t RenderDelayBufferImpl::CurrentDelay() const {
  const int internal = spectra_.read >= spectra_.write
                           ? spectra_.read - spectra_.write
                           : spectra_.size + spectra_.read - spectra_.write;
  return static_cast<int64_t>(internal) - DecimatedLatency() + 1;
}

}  // namespace

std::unique_ptr<RenderDelayBuffer> RenderDelayBuffer::Create(const EchoCanceller3Config& config,
                                                             size_t num_bands) {
  return std::make_unique<RenderDelayBufferImpl>(config, num_bands);
}

}  // namespace webrtcimported
