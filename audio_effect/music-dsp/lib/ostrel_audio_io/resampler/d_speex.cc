/*
 * Streams float audio through a single speexdsp state that lives as long as the object. Both
 * process methods first apply the ratio if it differs from the last one, then work out the output
 * room and let speex report how many frames it wrote. Planar audio with several channels passes
 * through two interleaved scratch buffers, while mono goes straight between the caller's buffers.
 * reset() clears the filter history and makes the next valid call set the rate again.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/d_speex.h"

#include <speex/speex_resampler.h>

#include <cmath>
#include <new>

namespace ostrel {
namespace Resamplers {

namespace {
constexpr int kRate = 48000;

int QualityOf(int type) {
  switch (type) {
    case 0:
      return 10;
    case 1:
      return 4;
    default:
      return 0;
  }
}

// Rounds up so that a fractional last frame has room: 3 frames at ratio 1.5 give 5. The caller's
// output must hold this many frames per channel.
size_t OutputCapacity(int frames, float ratio) {
  return static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio));
}
}  // namespace

D_Speex::D_Speex(int type, int num_channels, int max_frames, int reserved)
    : numChannels(num_channels), quality_(QualityOf(type)), reserved_(reserved) {
  int error = 0;
  state_ = speex_resampler_init_frac(static_cast<spx_uint32_t>(numChannels), 1, 1, kRate, kRate,
                                     quality_, &error);
  if (state_ == nullptr) throw std::bad_alloc();
  // Room for max_frames at ratios up to 2, so such calls need no allocation; larger ones grow the
  // buffers in processPlanar().
  if (max_frames > 0 && numChannels > 1) {
    input_.resize(static_cast<size_t>(max_frames) * numChannels);
    output_.resize(2 * input_.size());
  }
}

D_Speex::~D_Speex() { speex_resampler_destroy(state_); }

void D_Speex::setRatio(float ratio) {
  // Rates in common use (multiples of 44.1 kHz and of 32 kHz) get an exact
  // fraction: ratio = base / kGrid with an integer base, so speex runs at
  // in/out = kGrid / base. Anything else is approximated over a base of 256.
  // Deriving the other term from the float ratio by truncation instead would
  // miss the exact fraction by one step (10583/11520 for 44.1 -> 48 kHz) and
  // make a long stream drift against its nominal rate.
  const double x = ratio;
  spx_uint32_t num = 1, den = 1;
  bool exact = false;
  for (const double grid : {24.0 * 441.0, 24.0 * 320.0}) {
    const float scaled = static_cast<float>(grid * x);
    // The lower bound matters for tiny ratios: a scaled value of 0.005 is within the tolerance of
    // 0 and would otherwise give a zero term. Ratio 1.5 matches both grids and ends as 7680/11520.
    if (std::fabs(scaled - std::round(scaled)) <= 0.01f && std::round(scaled) >= 1) {
      num = static_cast<spx_uint32_t>(grid);
      den = static_cast<spx_uint32_t>(std::round(scaled));
      exact = true;  // a 32 kHz-family match, tested second, wins
    }
  }
  if (!exact) {
    const double base = 256;
    // The term that is not 256 is truncated: ratio 0.33 becomes 256/84, and 1.33 becomes 192/256.
    if (x < 1) {
      num = static_cast<spx_uint32_t>(base);
      den = static_cast<spx_uint32_t>(base * x);
    } else if (x > 1) {
      den = static_cast<spx_uint32_t>(base);
      num = static_cast<spx_uint32_t>(base / x);
    }
  }
  // Truncation reaches 0 for fallback ratios below 1/256 or above 256, and a fraction needs both
  // terms to be nonzero.
  if (num == 0) num = 1;
  if (den == 0) den = 1;
  speex_resampler_set_rate_frac(state_, num, den, kRate, kRate);
  currentRatio = ratio;
  // Skips the filter's leading zeros at the start of a stream. The flag keeps later ratio changes
  // from skipping again in the middle of it.
  if (skipZerosPending) {
    speex_resampler_skip_zeros(state_);
    skipZerosPending = false;
  }
}

void D_Speex::getRatio(unsigned* num, unsigned* den) const {
  spx_uint32_t n = 0, d = 0;
  speex_resampler_get_ratio(state_, &n, &d);
  *num = n;
  *den = d;
}

int D_Speex::processPlanar(const float* const* input, float* const* output, int frames,
                           float ratio, bool) {
  // Written as a negated comparison so that a NaN ratio is refused too.
  if (frames <= 0 || !(ratio > 0)) return 0;
  if (ratio != currentRatio) setRatio(ratio);
  // Both lengths count frames per channel and are updated by speex: capacity goes in through
  // out_length, and the number of frames written comes back.
  spx_uint32_t in_length = static_cast<spx_uint32_t>(frames);
  spx_uint32_t out_length = static_cast<spx_uint32_t>(OutputCapacity(frames, ratio));
  const float* in = input[0];
  float* out = output[0];
  if (numChannels > 1) {
    const size_t need_in = static_cast<size_t>(frames) * numChannels;
    const size_t need_out = static_cast<size_t>(out_length) * numChannels;
    if (input_.size() < need_in) input_.resize(need_in);
    if (output_.size() < need_out) output_.resize(need_out);
    interleaveSamples(input, input_.data(), frames, numChannels);
    in = input_.data();
    out = output_.data();
  }
  const int err = speex_resampler_process_interleaved_float(state_, in, &in_length, out, &out_length);
  if (err != RESAMPLER_ERR_SUCCESS) return 0;
  if (numChannels > 1) deinterleaveSamples(out, output, static_cast<int>(out_length), numChannels);
  return static_cast<int>(out_length);
}

int D_Speex::processInterleaved(const float* input, float* output, int frames, float ratio, bool) {
  if (frames <= 0 || !(ratio > 0)) return 0;
  if (ratio != currentRatio) setRatio(ratio);
  spx_uint32_t in_length = static_cast<spx_uint32_t>(frames);
  spx_uint32_t out_length = static_cast<spx_uint32_t>(OutputCapacity(frames, ratio));
  speex_resampler_process_interleaved_float(state_, input, &in_length, output, &out_length);
  return static_cast<int>(out_length);
}

int D_Speex::getLatency() const { return speex_resampler_get_input_latency(state_); }

void D_Speex::reset() {
  // No accepted ratio equals -1, so the next valid process call runs setRatio(), which also
  // performs the pending skip.
  currentRatio = -1.0f;
  skipZerosPending = true;
  speex_resampler_reset_mem(state_);
}

}  // namespace Resamplers
}  // namespace ostrel
