/* Effect host (identify 300, "aec"): removes the echo of a far-end signal
 * from a microphone signal. The far end is white noise; the microphone hears
 * it 30 ms later at half its level. Ten seconds
 * at 16 kHz mono go through in 10 ms blocks, processed in place: the
 * cleaned block is written over the microphone block. Over the last two
 * seconds the echo is down by more than 10 dB. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "kivocore/kivo_core.h"

#define RATE 16000
#define BLOCK 160 /* 10 ms: whole frames, so the output is not delayed */
#define SECONDS 10
#define DELAY (RATE * 30 / 1000)

static uint32_t g_seed = 1;
static float noise(void) { /* uniform in [-0.5, 0.5) */
  g_seed = g_seed * 1664525u + 1013904223u;
  return (float)(g_seed >> 8) / 16777216.0f - 0.5f;
}

/* Prints the library's FATAL (8), ERROR (16) and WARNING (32) lines. */
static void printProblems(const char* line, int level) {
  if (level == 8 || level == 16 || level == 32) printf("log: %s\n", line);
}

int main(void) {
  KIVOCoreLogConfig(printProblems);
  KIVOCoreHandle handle = NULL;
  audio3ACreateParameter create = {RATE, 1};
  int32_t status = KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AEC, &create);
  if (status != KIVOCoreStatus_Success) {
    printf("create answered %d\nresult: FAILED\n", (int)status);
    return 1;
  }

  const long total = (long)RATE * SECONDS;
  float* far = (float*)calloc((size_t)total, sizeof(float));
  for (long i = 0; i < total; ++i) far[i] = 0.5f * noise();

  float reference[BLOCK], microphone[BLOCK];
  float* referenceChannels[1] = {reference};
  float* microphoneChannels[1] = {microphone};
  audioBuffer referenceBuffer = {1, BLOCK, 0, referenceChannels};
  audioBuffer microphoneBuffer = {1, BLOCK, 0, microphoneChannels};
  echoInputBuffers signals = {&referenceBuffer, &microphoneBuffer};
  audioBlock input = {KIVOCoreDataType_EchoInput, 1, &signals};
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &microphoneBuffer}; /* in place */

  double echoIn = 0.0, echoOut = 0.0;
  for (long at = 0; at < total && status == KIVOCoreStatus_Success; at += BLOCK) {
    for (int i = 0; i < BLOCK; ++i) {
      const long n = at + i;
      reference[i] = far[n];
      microphone[i] = 0.5f * (n >= DELAY ? far[n - DELAY] : 0.0f);
    }
    const int measured = at >= total - 2L * RATE;
    for (int i = 0; measured && i < BLOCK; ++i) echoIn += (double)microphone[i] * microphone[i];
    status = KIVOCoreProcess(handle, &input, &output);
    for (int i = 0; measured && i < BLOCK; ++i) echoOut += (double)microphone[i] * microphone[i];
  }
  KIVOCoreDestroyHandle(handle);
  free(far);
  if (status != KIVOCoreStatus_Success) {
    printf("process answered %d\nresult: FAILED\n", (int)status);
    return 1;
  }

  const double reduction = 10.0 * log10((echoIn + 1e-20) / (echoOut + 1e-20));
  printf("echo reduced by %.1f dB over the last two seconds\n", reduction);
  const int ok = reduction > 10.0;
  printf("result: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
