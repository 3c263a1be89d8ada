/* Runs the tune-to-target block of docs/HOST.md on a melody of its own: the
 * wrapper writes "melody.mid" (A4 then C5, each 0.9 beats at 120 beats per
 * minute, from beat 1) into a fresh folder and sings the two notes 40 cents
 * flat as a sawtooth, 44.1 kHz mono. In the middle of each note the
 * corrected output must lie within 15 cents of the melody. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kivocore/kivo_core.h"

#define RATE 44100
#define SECONDS 2
#define LENGTH (RATE * SECONDS)
#define FLAT_CENTS 40.0

static const int kNotes[2] = {69, 72};
static const double kStarts[2] = {0.5, 1.0}; /* seconds: beats 1 and 2 */
static const double kLength = 0.45;          /* 0.9 beats */

static double midiHz(double note) { return 440.0 * pow(2.0, (note - 69.0) / 12.0); }

/* A format-0 file of one track: the two notes, 480 ticks a beat. */
static int writeMelody(const char* path) {
  static const unsigned char kFile[] = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
      'M', 'T', 'r', 'k', 0, 0, 0, 23,
      0x83, 0x60, 0x90, 69, 90,  /* beat 1: A4 on */
      0x83, 0x30, 0x80, 69, 0,   /* 0.9 beats later: off */
      0x30, 0x90, 72, 90,        /* beat 2: C5 on */
      0x83, 0x30, 0x80, 72, 0,   /* off */
      0x00, 0xFF, 0x2F, 0x00};   /* end of track */
  FILE* file = fopen(path, "wb");
  if (file == NULL) return 0;
  const int ok = fwrite(kFile, 1, sizeof kFile, file) == sizeof kFile;
  return fclose(file) == 0 && ok;
}

/* The pitch of x[from, from + n) in Hz, searched within a semitone of hz:
 * the lag of the highest normalised autocorrelation, refined by a parabola. */
static double pitchNear(const float* x, long from, long n, double hz) {
  const int lo = (int)floor(RATE / (hz * 1.06)), hi = (int)ceil(RATE / (hz / 1.06));
  double best = -2.0, at = 0.0, scores[512];
  for (int lag = lo; lag <= hi && lag - lo < 512; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (long i = from; i < from + n; ++i) {
      xy += (double)x[i] * x[i + lag];
      xx += (double)x[i] * x[i];
      yy += (double)x[i + lag] * x[i + lag];
    }
    scores[lag - lo] = xy / sqrt(xx * yy + 1e-30);
    if (scores[lag - lo] > best) {
      best = scores[lag - lo];
      at = lag;
    }
  }
  const int k = (int)at - lo;
  if (k > 0 && (int)at < hi) {
    const double a = scores[k - 1], b = scores[k], c = scores[k + 1];
    if (a - 2.0 * b + c < 0.0) at += 0.5 * (a - c) / (a - 2.0 * b + c);
  }
  return RATE / at;
}

/* The guide's block, with the blocks it names. */
static int32_t runTheBlock(KIVOCoreBlock input, KIVOCoreBlock output) {
#include KIVO_GUIDE_BLOCK
  return status;
}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  char folder[4096];
  snprintf(folder, sizeof folder, "%s/kivo_guide_XXXXXX", tmp != NULL && *tmp ? tmp : "/tmp");
  if (mkdtemp(folder) == NULL || chdir(folder) != 0 || !writeMelody("melody.mid")) {
    printf("cannot write melody.mid under %s\n", folder);
    return 1;
  }

  static float sung[LENGTH], corrected[LENGTH];
  double phase = 0.0;
  for (long i = 0; i < LENGTH; ++i) {
    const double t = (double)i / RATE;
    double hz = 0.0, level = 0.0;
    for (int k = 0; k < 2; ++k) {
      if (t >= kStarts[k] && t < kStarts[k] + kLength) {
        hz = midiHz(kNotes[k] - FLAT_CENTS / 100.0);
        level = fmin(1.0, fmin(t - kStarts[k], kStarts[k] + kLength - t) / 0.02);
      }
    }
    phase += hz / RATE;
    phase -= floor(phase);
    sung[i] = (float)(0.3 * level * (2.0 * phase - 1.0));
  }
  float* in[1] = {sung};
  float* out[1] = {corrected};
  audioBuffer inBuffer = {1, LENGTH, 0, in};
  audioBuffer outBuffer = {1, LENGTH, 0, out};
  const KIVOCoreBlock input = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
  const KIVOCoreBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
  const int32_t status = runTheBlock(input, output);
  unlink("melody.mid");
  if (chdir("/") != 0 || rmdir(folder) != 0) printf("could not remove %s\n", folder);
  if (status != 0) {
    printf("the block answered %d\n", (int)status);
    return 1;
  }

  int ok = 1;
  for (int k = 0; k < 2; ++k) {
    const long middle = (long)((kStarts[k] + kLength / 2.0) * RATE);
    const double target = midiHz(kNotes[k]);
    const double before = 1200.0 * log2(pitchNear(sung, middle - 2048, 4096, target) / target);
    const double after = 1200.0 * log2(pitchNear(corrected, middle - 2048, 4096, target) / target);
    printf("note %d: %+.1f cents sung, %+.1f cents corrected\n", kNotes[k], before, after);
    ok = ok && fabs(after) < 15.0;
  }
  return ok ? 0 : 1;
}
