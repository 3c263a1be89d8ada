/* Time-scaler host (identify 400): stretches one second of a 44.1 kHz
 * stereo 441 Hz tone to 1.5 times its length without changing its pitch.
 * One process call takes the whole signal and answers all of it, in a
 * buffer the library allocates and the host releases. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "kivocore/kivo_core.h"

#define RATE 44100
#define CHANNELS 2

/* Upward zero crossings per second of x[from, to). */
static double crossingsPerSecond(const float* x, long from, long to) {
  long count = 0;
  for (long i = from + 1; i < to; ++i) count += x[i - 1] < 0.0f && x[i] >= 0.0f;
  return (double)count * RATE / (double)(to - from);
}

/* Prints the library's FATAL (8), ERROR (16) and WARNING (32) lines. */
static void printProblems(const char* line, int level) {
  if (level == 8 || level == 16 || level == 32) printf("log: %s\n", line);
}

int main(void) {
  KIVOCoreLogConfig(printProblems);
  KIVOCoreHandle handle = NULL;
  audioTimeScalerCreateParameter create = {RATE, CHANNELS};
  int32_t status = KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_TimeScaler, &create);
  if (status != KIVOCoreStatus_Success) {
    printf("create answered %d\nresult: FAILED\n", (int)status);
    return 1;
  }

  /* Property 900 with record id 900: the factor alpha as one float. */
  float alpha = 1.5f;
  property factor = {KIVOCoreDataType_Float, KIVOCorePropertyId_TimeScaler, 0, &alpha,
                     sizeof alpha};
  status = KIVOCoreSetProperty(handle, KIVOCorePropertyId_TimeScaler, &factor);
  if (status != KIVOCoreStatus_Success) {
    printf("alpha answered %d\nresult: FAILED\n", (int)status);
    KIVOCoreDestroyHandle(handle);
    return 1;
  }

  float* channels[CHANNELS];
  for (int c = 0; c < CHANNELS; ++c) {
    channels[c] = (float*)malloc(RATE * sizeof(float));
    for (long i = 0; i < RATE; ++i) {
      channels[c][i] = (float)(0.5 * sin(2.0 * 3.14159265358979323846 * 441.0 * i / RATE));
    }
  }
  audioBuffer buffer = {CHANNELS, RATE, 0, channels}; /* planar only */
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 0, NULL}; /* filled by the library */
  status = KIVOCoreProcess(handle, &input, &output);

  int ok = 0;
  if (status == KIVOCoreStatus_Success) {
    const audioBuffer* scaled = (const audioBuffer*)output.data;
    const long frames = (long)scaled->numSamples;
    /* The middle of the output, away from the start and the flushed end. */
    const double pitch = crossingsPerSecond(scaled->data[0], frames / 4, 3 * frames / 4);
    printf("%u channels, %ld frames out of %d; 441 Hz in, %.1f Hz out\n", scaled->numChannels,
           frames, RATE, pitch);
    ok = scaled->numChannels == CHANNELS && frames == (long)lround(RATE * 1.5) &&
         fabs(pitch - 441.0) < 5.0;
  } else {
    printf("process answered %d\n", (int)status);
  }
  KIVOCoreDestroyAudioBlock(&output); /* releases the buffer and its channels */
  KIVOCoreDestroyHandle(handle);
  for (int c = 0; c < CHANNELS; ++c) free(channels[c]);
  printf("result: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
