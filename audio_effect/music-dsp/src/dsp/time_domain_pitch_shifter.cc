/*
 * Shifts pitch one sample at a time: half-overlapping windowed frames are taken from a ring of
 * recent input, summed in an accumulator, and resampled from halfFrame samples to outputHop
 * samples. process() drives it all, storing each input beside its detector mark, playing
 * outputBlock, and building the next block after outputHop calls. Where a frame is cut comes from
 * findFrameOffset(), which lines its marks up with those already accumulated or correlates it with
 * the tail of the previous frame. A new ratio waits for the start of a block.
 */
#include "music_dsp/dsp/time_domain_pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "music_dsp/dsp/window_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// Rounds halfFrame / ratio to the nearest integer: a half frame of 512 at ratio 2 gives a hop of
// 256, so 512 samples are squeezed into 256 and sound an octave higher. The clamp keeps the hop
// within outputBlock and above zero.
int hopFor(int halfFrame, float ratio) {
  const double hop = std::trunc(halfFrame / static_cast<double>(ratio) + 0.5);
  return static_cast<int>(
      std::clamp(hop, 1.0, static_cast<double>(TimeDomainPitchShifter::kOutputBlockSize)));
}

int checkedRingLength(int frameLength, int halfWidth, float historyFactor) {
  if (frameLength < 2 || halfWidth < 0 || !std::isfinite(historyFactor)) {
    throw std::invalid_argument(
        "TimeDomainPitchShifter needs a frame of at least 2 samples and a "
        "half-width of at least 0, not " +
        std::to_string(frameLength) + " and " + std::to_string(halfWidth));
  }
  // With a frame of 1024, a half-width of 10 and a factor of 2 the ring holds 2048 samples, which
  // leaves 2048 - 1024 - 10 = 1014 offsets to search. The test below guarantees at least one, and
  // its upper bound also keeps the cast to int in range.
  const double length = std::trunc(frameLength * static_cast<double>(historyFactor));
  // The search needs room for a frame, the detector's delay and one offset.
  if (!(length > frameLength + halfWidth) || length > (1 << 24)) {
    throw std::invalid_argument("TimeDomainPitchShifter history factor " +
                                std::to_string(historyFactor) +
                                " leaves no room to search for a frame");
  }
  return static_cast<int>(length);
}

}  // namespace

TimeDomainPitchShifter::TimeDomainPitchShifter(float ratio, int frameLength_, int halfWidth_,
                                               InterpolationMode interpolationMode_,
                                               float historyFactor, ResamplingQuality searchMode_)
    : frameLength(frameLength_),
      halfFrame(frameLength_ / 2),
      outputHop(hopFor(frameLength_ / 2, std::isfinite(ratio) && ratio > 0.0f ? ratio : 1.0f)),
      previousOutputHop(outputHop),
      halfWidth(halfWidth_),
      ringLength(checkedRingLength(frameLength_, halfWidth_, historyFactor)),
      window(hannWindow(frameLength)),
      ring(static_cast<std::size_t>(ringLength), 0.0f),
      markRing(static_cast<std::size_t>(ringLength), 0),
      accumulator(static_cast<std::size_t>(frameLength), 0.0f),
      accumulatedMarks(static_cast<std::size_t>(frameLength), 0),
      frame(static_cast<std::size_t>(frameLength), 0.0f),
      tail(static_cast<std::size_t>(frameLength), 0.0f),
      resamplingRatio(static_cast<float>(outputHop) / static_cast<float>(halfFrame)),
      pitchRatio(std::isfinite(ratio) && ratio > 0.0f ? ratio : 1.0f),
      interpolationMode(interpolationMode_),
      searchMode(searchMode_),
      resampler(resamplingRatio, static_cast<int>(interpolationMode_)),
      detector(halfWidth_),
      outputBlock(kOutputBlockSize, 0.0f) {}

// Only stores the request; process() turns it into a hop when the next block starts. Unlike the
// constructor, which replaces a zero or negative ratio with 1, this clamps it to the lowest usable
// one.
void TimeDomainPitchShifter::setPitchRatio(float ratio) {
  if (!std::isfinite(ratio) || ratio == pitchRatio) return;
  // These limits are where hopFor() reaches its own bounds: the lowest ratio gives
  // kOutputBlockSize - 0.5 + 0.5, a full block, and the highest gives 0.5 + 0.5, a hop of 1.
  const float lowest = static_cast<float>(halfFrame) / (kOutputBlockSize - 0.5f);
  const float highest = 2.0f * static_cast<float>(halfFrame);
  pitchRatio = std::clamp(ratio, lowest, highest);
  ratioChanged = true;
}

void TimeDomainPitchShifter::setInterpolationMode(InterpolationMode mode) {
  interpolationMode = mode;
  resampler.setInterpolationMode(static_cast<int>(mode));
}

int TimeDomainPitchShifter::getLatency() const {
  return ringLength + interpolationLatency(interpolationMode);
}

// Clears signal history but keeps the ratio, the hop and the modes. markOffsetIndex needs no reset
// because process() sets it before each search.
void TimeDomainPitchShifter::reset() {
  for (auto* v : {&ring, &accumulator, &frame, &tail, &outputBlock}) {
    std::fill(v->begin(), v->end(), 0.0f);
  }
  std::fill(markRing.begin(), markRing.end(), 0);
  std::fill(accumulatedMarks.begin(), accumulatedMarks.end(), 0);
  writeIndex = 0;
  outputCounter = 0;
  resampler.reset();
  detector.reset();
}

// Tells whether the sample at writeIndex + k is marked. The detector reports halfWidth samples
// late, so markOffsetIndex runs that far ahead of writeIndex; process() must set it after moving
// writeIndex. k must not be negative.
bool TimeDomainPitchShifter::markAt(int k) const {
  return markRing[static_cast<std::size_t>((markOffsetIndex + k) % ringLength)] != 0;
}

// Correlates the tail of the last frame with the first half of the frame at offset o, the two
// parts that will overlap. A high score means the waveforms are in phase and add up without
// cancelling.
float TimeDomainPitchShifter::score(int o) const {
  float c = 0.0f;
  for (int k = 0; k < halfFrame; ++k) {
    c += tail[static_cast<std::size_t>(k)] *
         ring[static_cast<std::size_t>((writeIndex + o + k) % ringLength)];
  }
  return c;
}

// Considers just those offsets that put a mark on position s, where the accumulator already has
// one. Returns the first of them, or the one with the best score; without a match the offset is 0.
int TimeDomainPitchShifter::searchMarked(int s, bool firstOnly) const {
  // Keeps o + frameLength + halfWidth below ringLength, so neither the frame nor its marks, read
  // halfWidth further on, wrap from the newest samples back to the oldest.
  const int candidates = ringLength - frameLength - halfWidth;
  float best = -static_cast<float>(frameLength);
  int bestOffset = 0;
  for (int o = 0; o < candidates; ++o) {
    if (!markAt(s + o)) continue;
    if (firstOnly) return o;
    const float c = score(o);
    if (c > best) {
      best = c;
      bestOffset = o;
    }
  }
  return bestOffset;
}

// Scans in coarse strides, longer where the correlation is negative and a peak is unlikely to be
// near, then tries each offset around the best one. Callers pass a radius of half the positive
// step, so strides of 8 with a radius of 4 leave no gap between neighbouring grid points.
int TimeDomainPitchShifter::searchAll(int, int negativeStep, int positiveStep, int radius) const {
  const int candidates = ringLength - frameLength - halfWidth;
  float best = -static_cast<float>(frameLength);
  int bestOffset = 0;
  for (int o = 0; o < candidates;) {
    const float c = score(o);
    if (c > best) {
      best = c;
      bestOffset = o;
    }
    o += c < 0.0f ? negativeStep : positiveStep;
  }
  const int centre = bestOffset;
  for (int o = std::max(0, centre - radius); o <= std::min(candidates - 1, centre + radius); ++o) {
    const float c = score(o);
    if (c > best) {
      best = c;
      bestOffset = o;
    }
  }
  return bestOffset;
}

int TimeDomainPitchShifter::findFrameOffset() const {
  int s = -1;
  for (int k = 0; k < frameLength; ++k) {
    if (accumulatedMarks[static_cast<std::size_t>(k)] != 0) {
      s = k;
      break;
    }
  }
  // With no accumulated mark there is nothing to align, and with a mark already at s the oldest
  // frame fits as it is, so these cases skip the search in every mode.
  if (s < 0 || markAt(s)) return 0;
  switch (searchMode) {
    case ResamplingQuality::Fastest:
      return searchMarked(s, true);
    case ResamplingQuality::HighQuality:
      return searchAll(s, 16, 8, 4);
    case ResamplingQuality::UltraHighQuality:
      return searchAll(s, 8, 4, 2);
    default:
      return searchMarked(s, false);
  }
}

float TimeDomainPitchShifter::process(float x) {
  // The hop may change only here. previousOutputHop remembers the length for which outputBlock was
  // rendered, and the resampler gets its new ratio before it makes the next block.
  if (outputCounter == 0) {
    previousOutputHop = outputHop;
    if (ratioChanged) {
      outputHop = hopFor(halfFrame, pitchRatio);
      resamplingRatio = static_cast<float>(outputHop) / static_cast<float>(halfFrame);
      resampler.setRatio(resamplingRatio);
      ratioChanged = false;
    }
  }
  const auto w = static_cast<std::size_t>(writeIndex);
  // A NaN or infinity would spread through the correlation scores and the accumulator, so it is
  // stored as silence.
  ring[w] = std::isfinite(x) ? x : 0.0f;
  markRing[w] = detector.process(ring[w]) ? 1 : 0;
  // From here on writeIndex points at the oldest sample, which is why offsets in the searches
  // count forward in time from it.
  writeIndex = (writeIndex + 1) % ringLength;

  float y;
  if (outputHop == previousOutputHop) {
    y = outputBlock[static_cast<std::size_t>(outputCounter)];
  } else {
    // The block made for the previous hop, stretched to this one.
    const float p = outputHop > 1 ? static_cast<float>(outputCounter) *
                                        static_cast<float>(previousOutputHop - 1) /
                                        static_cast<float>(outputHop - 1)
                                  : 0.0f;
    const int i = std::min(static_cast<int>(p), previousOutputHop - 1);
    const int j = std::min(i + 1, previousOutputHop - 1);
    const float t = p - static_cast<float>(i);
    y = outputBlock[static_cast<std::size_t>(i)] +
        t * (outputBlock[static_cast<std::size_t>(j)] - outputBlock[static_cast<std::size_t>(i)]);
  }
  // y is already taken from the old block, so the code below can overwrite outputBlock for the
  // next call.
  if (++outputCounter < outputHop) return y;

  outputCounter = 0;
  markOffsetIndex = (writeIndex + halfWidth) % ringLength;
  const int o = findFrameOffset();
  // Keeps the second half of the chosen frame unwindowed, since the next frame's first half will
  // overlap it and score() compares against it.
  for (int k = 0; k < halfFrame; ++k) {
    tail[static_cast<std::size_t>(k)] =
        ring[static_cast<std::size_t>((writeIndex + o + halfFrame + k) % ringLength)];
  }
  for (int k = 0; k < frameLength; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    frame[kk] = window[kk] * ring[static_cast<std::size_t>((writeIndex + o + k) % ringLength)];
    accumulator[kk] += frame[kk];
    // Marks move with their samples, so the next search knows where the overlapping half already
    // has one.
    accumulatedMarks[kk] = (accumulatedMarks[kk] != 0 || markAt(o + k)) ? 1 : 0;
  }
  // Only the first half is finished, as no later frame adds to it. Pushing halfFrame samples and
  // pulling outputHop matches the ratio given to the resampler, for example 512 in and 256 out.
  for (int k = 0; k < halfFrame; ++k)
    resampler.pushSample(accumulator[static_cast<std::size_t>(k)]);
  for (int k = 0; k < outputHop; ++k)
    outputBlock[static_cast<std::size_t>(k)] = resampler.getNextSample();
  // Moves the unfinished half to the front and clears the rest, ready for the next frame to be
  // added on top. The marks are shifted the same way to stay aligned.
  std::copy(accumulator.begin() + halfFrame, accumulator.begin() + 2 * halfFrame,
            accumulator.begin());
  std::fill(accumulator.begin() + halfFrame, accumulator.end(), 0.0f);
  std::copy(accumulatedMarks.begin() + halfFrame, accumulatedMarks.begin() + 2 * halfFrame,
            accumulatedMarks.begin());
  std::fill(accumulatedMarks.begin() + halfFrame, accumulatedMarks.end(), 0);
  return y;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
