/* Runs the life of an echo-cancelling handle of docs/HOST.md ("The life of a
 * handle"). Its next_frame gives the block five seconds of white noise as the
 * far end, and as the microphone the echo of it 30 ms later at half its
 * level; each call first measures the frame the block left in the
 * microphone buffer. Over the last second the echo must be down by more than
 * 10 dB: the block cleaned in place. */
#include <math.h>
#include <stdio.h>

#include "kivocore/kivo_core.h"

#define RATE 16000
#define FRAME 160
#define FRAMES (5 * RATE / FRAME)
#define MEASURED (RATE / FRAME) /* the last second */
#define DELAY (RATE * 30 / 1000)

static float g_far[FRAMES * FRAME];
static int g_given = 0;
static double g_echoIn = 0.0, g_echoOut = 0.0;

static int next_frame(float* reference, float* microphone) {
  if (g_given > FRAMES - MEASURED) { /* frame g_given - 1, as processed */
    for (int i = 0; i < FRAME; ++i) g_echoOut += (double)microphone[i] * microphone[i];
  }
  if (g_given == FRAMES) return 0;
  for (int i = 0; i < FRAME; ++i) {
    const int n = g_given * FRAME + i;
    reference[i] = g_far[n];
    microphone[i] = n >= DELAY ? 0.5f * g_far[n - DELAY] : 0.0f;
  }
  if (g_given >= FRAMES - MEASURED) {
    for (int i = 0; i < FRAME; ++i) g_echoIn += (double)microphone[i] * microphone[i];
  }
  ++g_given;
  return 1;
}

static int run_the_block(void) {
#include KIVO_GUIDE_BLOCK
  return 0;
}

int main(void) {
  uint32_t seed = 1;
  for (int n = 0; n < FRAMES * FRAME; ++n) {
    seed = seed * 1664525u + 1013904223u;
    g_far[n] = 0.5f * ((float)(seed >> 8) / 16777216.0f - 0.5f);
  }
  if (run_the_block() != 0 || g_given != FRAMES) {
    printf("the block stopped after %d of %d frames\n", g_given, FRAMES);
    return 1;
  }
  const double reduction = 10.0 * log10((g_echoIn + 1e-20) / (g_echoOut + 1e-20));
  printf("echo reduced by %.1f dB over the last second\n", reduction);
  return reduction > 10.0 ? 0 : 1;
}
