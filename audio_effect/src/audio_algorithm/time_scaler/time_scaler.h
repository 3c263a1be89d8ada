// Stretches or compresses one channel in time without changing its pitch, by
// a factor alpha (output length about alpha times the input length): a phase
// vocoder on 4096-sample periodic Hann frames with an analysis hop of 1024
// samples, whose phases are locked to the spectral peaks around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace ostrel {

// Four-quadrant arc tangent to within about 0.0049 rad; 0 for (0, 0).
float fastAtan2(float y, float x);
// The angle x wrapped into [-pi, pi].
float princarg(float x);

// Magnitudes and angles of re + i im, element by element; each angle is the
// one fastAtan2 gives, in the form of selects that the SSE2 variant follows.
void toPolar(kivocore::span<const float> re, kivocore::span<const float> im,
             kivocore::span<float> mag, kivocore::span<float> angle);
#if defined(__SSE2__)
// The same values, four at a time (SSE2 is part of every x86-64 CPU).
void toPolar_SSE2(kivocore::span<const float> re, kivocore::span<const float> im,
                  kivocore::span<float> mag, kivocore::span<float> angle);
#endif

// The cosine and sine of each x. The _SSE2 form works four at a time to
// within 2e-7 of them for |x| up to 8192, the range it is meant for.
void sinCos(kivocore::span<const float> x, kivocore::span<float> cosine,
            kivocore::span<float> sine);
#if defined(__SSE2__)
void sinCos_SSE2(kivocore::span<const float> x, kivocore::span<float> cosine,
                 kivocore::span<float> sine);
#endif

// Per bin: synth = princarg(phase + rotation), and re + i im turned by the
// rotation given as its cosine and sine. The _SSE2 form gives the same
// values, four bins at a time.
void rotateBins(kivocore::span<const float> phase, kivocore::span<const float> rotation,
                kivocore::span<const float> cosine, kivocore::span<const float> sine,
                kivocore::span<float> synth, kivocore::span<float> re, kivocore::span<float> im);
#if defined(__SSE2__)
void rotateBins_SSE2(kivocore::span<const float> phase, kivocore::span<const float> rotation,
                     kivocore::span<const float> cosine, kivocore::span<const float> sine,
                     kivocore::span<float> synth, kivocore::span<float> re,
                     kivocore::span<float> im);
#endif

// Per spectral peak: p + q (its bin plus the bin of the nearest peak of the
// previous frame), its analysis phase, the previous frame's analysis phase at
// q and the previous synthesis phase at q.
struct PeakPhases {
  kivocore::span<const float> bins;
  kivocore::span<const float> phase;
  kivocore::span<const float> prev_phase;
  kivocore::span<const float> prev_synth;
};

// Per peak, the rotation that turns its region of bins so that the peak
// advances by its own frequency over the synthesis hop rs: the frequency is
// the bins' mean, corrected by the phase change measured over the analysis
// hop ra of a frame of the given length. The _SSE2 form gives the same values,
// four peaks at a time.
void peakRotations(const PeakPhases& peaks, float ra, float rs, float frame,
                   kivocore::span<float> rotation);
#if defined(__SSE2__)
void peakRotations_SSE2(const PeakPhases& peaks, float ra, float rs, float frame,
                        kivocore::span<float> rotation);
#endif

// Writes to peaks the bins of mag above both neighbours on either side (the
// first and last two bins never count), in order, and answers how many;
// peaks holds at least mag.size() entries. The plain form starts at bin from
// (at least 2), the _SSE2 form looks at four bins at a time.
size_t findSpectralPeaks(kivocore::span<const float> mag, kivocore::span<int32_t> peaks,
                         size_t from = 2);
#if defined(__SSE2__)
size_t findSpectralPeaks_SSE2(kivocore::span<const float> mag, kivocore::span<int32_t> peaks);
#endif

class TimeScaler {
 public:
  static constexpr uint64_t kAnalysisHop = 1024;
  static constexpr uint64_t kFrameLength = 4096;

  TimeScaler();
  TimeScaler(const TimeScaler&) = delete;
  TimeScaler& operator=(const TimeScaler&) = delete;

  // Starts a new input frame and empty accumulators. The phases of the last
  // analysed frame are kept, so the next frame continues from them.
  void init();
  // Starts a new stream as a new scaler would: init, and the next frame is
  // analysed as the stream's first (its first hop is the input itself). The
  // whole stream counts as signal again.
  void restart();
  // Where the signal lies in the stream since the last restart: input
  // samples [begin, end) of it; the rest is padding. A frame's window then
  // counts in the overlap-add's normalisation only where the frame holds
  // signal, so output beside the padding keeps the signal's level instead
  // of being averaged with the padding's silence. Where the frames holding
  // signal weigh less than kCoverageFloor of all the windows there (only a
  // window's far edge reaches the signal), the output is normalised by that
  // floor instead: a window's edge alone would lift the phase changes'
  // spill into a burst on broadband signals.
  void setSignalSpan(uint64_t begin, uint64_t end);
  static constexpr float kCoverageFloor = 0.3f;

  // Whether alpha gives a synthesis hop the accumulators can be read and
  // shifted by: a finite alpha up to 4 whose hop rounds to at least 1 sample.
  static bool isValidAlpha(float alpha);
  // Takes effect at the next output hop. A value isValidAlpha refuses is
  // ignored and answered false.
  bool setAlpha(float alpha);

  // Takes exactly one analysis hop of input. Once a whole frame has been
  // buffered (from the fourth call of a stream on), writes one synthesis hop
  // into out and answers its length; before that answers 0. Throws
  // std::invalid_argument when in is not one hop or out cannot hold one.
  uint64_t process(kivocore::span<const float> in, kivocore::span<float> out);

  float alpha() const { return alpha_; }
  uint64_t analysisHop() const { return Ra_; }
  uint64_t synthesisHop() const { return Rs_; }
  uint64_t frameLength() const { return F_; }

 private:
  void analyseFirstFrame();
  void synthesiseFrame();
  // Answers whether it also wrote the synthesis spectrum (re_, im_) by
  // rotating the analysis bins; otherwise only synth_phase_ is set.
  bool propagatePhases();
  // The analysis spectrum of windowed_ into re_ and im_, then mag_ and phase_.
  void analyse();
  // Adds the window to win_acc_ where the frame in buff_in_ holds signal,
  // and (with a signal span) to win_pad_ where it holds padding.
  void accumulateWindow();
  void findPeaks(const std::vector<float>& mag, std::vector<int32_t>& peaks) const;

  float alpha_ = 1.0f;
  const bool phaseLock_ = true;
  uint64_t Rs_ = kAnalysisHop;
  uint64_t Ra_ = kAnalysisHop;
  uint64_t F_ = kFrameLength;
  std::vector<float> window_;
  std::vector<float> buff_in_;
  uint64_t buff_in_len_ = 0;
  // Input samples taken since init, and the span of them that is signal.
  uint64_t taken_ = 0;
  uint64_t signal_begin_ = 0;
  uint64_t signal_end_ = UINT64_MAX;
  // Whether a span narrower than the whole stream was set.
  bool spanned_ = false;
  bool first_frame_done_ = false;
  std::vector<float> windowed_;
  std::vector<float> out_acc_;
  std::vector<float> win_acc_;
  // With a signal span: the overlap-add sum of the windows over padding.
  std::vector<float> win_pad_;
  // The real FFT's packed data and its tables, kept across frames.
  std::vector<float> packed_;
  std::vector<size_t> fft_bits_;
  std::vector<float> fft_table_;
  std::vector<int32_t> prev_peaks_;
  std::vector<int32_t> peaks_;
  std::vector<float> re_;
  std::vector<float> im_;
  // Per bin, the rotation of its region and that rotation's cosine and sine.
  std::vector<float> rotation_;
  std::vector<float> rotation_cos_;
  std::vector<float> rotation_sin_;
  // Per peak, the phases its rotation is worked out from (PeakPhases).
  std::vector<float> peak_bins_;
  std::vector<float> peak_phase_;
  std::vector<float> peak_prev_phase_;
  std::vector<float> peak_prev_synth_;
  // Per peak, its rotation and that rotation's cosine and sine.
  std::vector<float> peak_rotation_;
  std::vector<float> peak_cos_;
  std::vector<float> peak_sin_;
  std::vector<float> prev_mag_;
  std::vector<float> mag_;
  std::vector<float> prev_phase_;
  std::vector<float> phase_;
  std::vector<float> prev_synth_phase_;
  std::vector<float> synth_phase_;
};

}  // namespace ostrel
