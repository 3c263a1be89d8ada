/* Extractor host (identify 211, loudness): measures the integrated loudness
 * and the sample peak of five seconds of a 1 kHz tone at -20 dBFS on both
 * channels of a 48 kHz stereo stream, fed in 10 ms planar blocks.
 * A full-scale 1 kHz sine on both channels measures 0 LUFS, so this one
 * reads -20 LUFS with a peak of 0.1. */
#include <math.h>
#include <stdio.h>

#include "kivocore/kivo_core.h"

#define RATE 48000
#define CHANNELS 2
#define BLOCK 480

/* Prints the library's FATAL (8), ERROR (16) and WARNING (32) lines. */
static void printProblems(const char* line, int level) {
  if (level == 8 || level == 16 || level == 32) printf("log: %s\n", line);
}

int main(void) {
  KIVOCoreLogConfig(printProblems);
  KIVOCoreHandle handle = NULL;
  extractorCreateParameter create = {RATE, CHANNELS};
  int32_t status = KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Extractor_Loudness,
                                                  &create);
  if (status != KIVOCoreStatus_Success) {
    printf("create answered %d\nresult: FAILED\n", (int)status);
    return 1;
  }

  static float left[BLOCK], right[BLOCK];
  float* channels[CHANNELS] = {left, right};
  audioBuffer buffer = {CHANNELS, BLOCK, 0, channels};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  const double step = 2.0 * 3.14159265358979323846 * 1000.0 / RATE;
  long n = 0;
  for (int b = 0; b < 5 * RATE / BLOCK && status == KIVOCoreStatus_Success; ++b) {
    for (int i = 0; i < BLOCK; ++i, ++n) left[i] = right[i] = (float)(0.1 * sin(step * n));
    status = KIVOCoreProcess(handle, &block, NULL); /* extractors take no output block */
  }
  if (status != KIVOCoreStatus_Success) {
    printf("process answered %d\nresult: FAILED\n", (int)status);
    KIVOCoreDestroyHandle(handle);
    return 1;
  }

  /* Overall features: 501 integrated loudness (LUFS), 502 sample peak. */
  property result = {0, 0, 0, NULL, 0};
  status = KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_OverallFeatures, &result);
  float loudness = 1.0f, peak = -1.0f;
  if (status == KIVOCoreStatus_Success && result.type == KIVOCoreDataType_FeatureSet) {
    const extractorFeatureSet* set = (const extractorFeatureSet*)result.data;
    for (int f = 0; f < set->count; ++f) {
      const extractorFeature* feature = &set->features[f];
      if (feature->frameCount < 1 || feature->frames[0].valueCount < 1) continue;
      if (feature->type == 501) loudness = feature->frames[0].values[0];
      if (feature->type == 502) peak = feature->frames[0].values[0];
    }
  }
  KIVOCoreDestroyProperty(&result); /* releases the whole feature set */
  KIVOCoreDestroyHandle(handle);

  printf("integrated loudness %.2f LUFS, sample peak %.4f\n", loudness, peak);
  const int ok = status == KIVOCoreStatus_Success && fabsf(loudness + 20.0f) < 0.3f &&
                 fabsf(peak - 0.1f) < 0.001f;
  printf("result: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
