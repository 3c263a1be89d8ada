/* A small host of libkivocore, written against the public header alone:
 * reads a WAV file (with libsndfile), runs volume detection (identify 203)
 * and onset detection (identify 201) over it block by block, and prints the
 * volume every 20 ms and the time of every onset.
 *
 *   kivo_host file.wav
 */
#include <sndfile.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "kivocore/kivo_core.h"

enum { kBlockFrames = 1024 };

static void printLogLine(const char* line, int level) {
  if (level == 16) fprintf(stderr, "  log | %s\n", line); /* errors only */
}

/* Reads property 400 (the features since the last read) and prints them;
 * the feature set is released as every host must. */
static void printFeatures(KIVOCoreHandle handle, const char* label) {
  property prop = {0, 0, 0, NULL, 0};
  const extractorFeatureSet* set;
  int32_t f, i;
  if (KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_FrameFeatures, &prop) != 0) return;
  set = (const extractorFeatureSet*)prop.data;
  for (f = 0; set != NULL && f < set->count; ++f) {
    const extractorFeature* feature = &set->features[f];
    for (i = 0; i < feature->frameCount; ++i) {
      const extractorFeatureFrame* frame = &feature->frames[i];
      printf("%-6s %8.3f s  %10.6f\n", label, frame->position,
             frame->valueCount > 0 ? frame->values[0] : 0.0f);
    }
  }
  KIVOCoreDestroyProperty(&prop);
}

int main(int argc, char** argv) {
  SF_INFO info = {0};
  SNDFILE* file;
  extractorCreateParameter format;
  KIVOCoreHandle volume = NULL;
  KIVOCoreHandle onsets = NULL;
  float* samples;
  float* table[1];
  audioBuffer buffer;
  audioBlock block;
  sf_count_t frames;
  int32_t status;

  if (argc != 2) {
    fprintf(stderr, "usage: %s file.wav\n", argv[0]);
    return 2;
  }
  file = sf_open(argv[1], SFM_READ, &info);
  if (file == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(NULL));
    return 1;
  }
  printf("input %s: %d Hz, %d channel(s), %lld frames\n", argv[1], info.samplerate,
         info.channels, (long long)info.frames);

  KIVOCoreLogConfig(printLogLine);
  format.sampleRate = (uint32_t)info.samplerate;
  format.numChannels = (uint32_t)info.channels;
  status = KIVOCoreCreateHandleByIdentify(&volume, KIVOCoreIdentify_Extractor_Volume, &format);
  if (status == 0) {
    status = KIVOCoreCreateHandleByIdentify(&onsets, KIVOCoreIdentify_Extractor_Onset, &format);
  }
  if (status != 0) {
    fprintf(stderr, "cannot create the extractors: status %d\n", (int)status);
    KIVOCoreDestroyHandle(volume);
    sf_close(file);
    return 1;
  }

  /* libsndfile reads frame-interleaved samples: the block says so. */
  samples = malloc(sizeof(float) * kBlockFrames * (size_t)info.channels);
  if (samples == NULL) return 1;
  table[0] = samples;
  buffer.numChannels = (uint32_t)info.channels;
  buffer.interleaved = 1;
  buffer.data = table;
  block.dataType = KIVOCoreDataType_AudioBuffer;
  block.count = 1;
  block.data = &buffer;
  while ((frames = sf_readf_float(file, samples, kBlockFrames)) > 0) {
    buffer.numSamples = (uint32_t)frames;
    if (KIVOCoreProcess(volume, &block, NULL) != 0 || KIVOCoreProcess(onsets, &block, NULL) != 0) {
      fprintf(stderr, "processing failed\n");
      break;
    }
    printFeatures(volume, "volume");
    printFeatures(onsets, "onset");
  }

  free(samples);
  sf_close(file);
  KIVOCoreDestroyHandle(onsets);
  KIVOCoreDestroyHandle(volume);
  KIVOCoreLogConfig(NULL);
  return 0;
}
