/* A small host of libkivocore, written against the public header alone:
 * installs a log callback, prints the volume (every 20 ms) and the onset
 * times of the samples of a WAV file (or, without one, of two seconds of a
 * quiet 16 kHz tone) through volume and onset detection (identify 203 and
 * 201), then runs the automatic gain control ("agc", identify 302) over them
 * and prints the input and output levels and what each call answered.
 *
 *   kivo_host [file.wav]
 *
 * The WAV file holds 16-bit integer or 32-bit float PCM. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivocore/kivo_core.h"

#define BLOCK 512

static int g_lines;

static void printLogLine(const char* line, int level) {
  ++g_lines;
  printf("  log %3d | %s\n", level, line);
}

static uint32_t readLe(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  int i;
  for (i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

/* Audio of a file: interleaved unit floats. */
struct Audio {
  uint32_t sampleRate;
  uint32_t channels;
  size_t frames;
  float* samples;
};

static unsigned char* readFile(const char* path, size_t* size) {
  unsigned char* bytes = NULL;
  long length;
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = (unsigned char*)malloc((size_t)length);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)length;
  }
  fclose(file);
  return bytes;
}

/* Reads the "fmt " and "data" chunks of a RIFF WAVE file; every chunk size
 * is checked against what was read. Returns 1 on success. */
static int readWav(const char* path, struct Audio* audio) {
  size_t size = 0, pos = 12, i;
  uint32_t format = 0, bits = 0;
  int ok = 0;
  unsigned char* bytes = readFile(path, &size);
  if (bytes == NULL) return 0;
  if (size < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0) {
    free(bytes);
    return 0;
  }
  while (size - pos >= 8) {
    const uint32_t chunkSize = readLe(bytes + pos + 4, 4);
    if (chunkSize > size - pos - 8) break;
    if (memcmp(bytes + pos, "fmt ", 4) == 0 && chunkSize >= 16) {
      format = readLe(bytes + pos + 8, 2);
      audio->channels = readLe(bytes + pos + 10, 2);
      audio->sampleRate = readLe(bytes + pos + 12, 4);
      bits = readLe(bytes + pos + 22, 2);
    } else if (memcmp(bytes + pos, "data", 4) == 0 && audio->channels > 0) {
      const int pcm16 = format == 1 && bits == 16;
      const int float32 = format == 3 && bits == 32;
      const size_t width = pcm16 ? 2 : 4;
      if (!pcm16 && !float32) break;
      audio->frames = chunkSize / (width * audio->channels);
      audio->samples = (float*)malloc(audio->frames * audio->channels * sizeof(float) + 1);
      if (audio->samples == NULL) break;
      for (i = 0; i < audio->frames * audio->channels; ++i) {
        const unsigned char* at = bytes + pos + 8 + i * width;
        if (pcm16) {
          audio->samples[i] = (float)(int16_t)readLe(at, 2) / 32768.0f;
        } else {
          uint32_t word = readLe(at, 4);
          memcpy(&audio->samples[i], &word, sizeof word);
        }
      }
      ok = audio->sampleRate > 0;
      break;
    }
    pos += 8 + chunkSize + (chunkSize & 1);
    if (pos > size) break;
  }
  free(bytes);
  return ok;
}

static void makeTone(struct Audio* audio) {
  size_t i;
  audio->sampleRate = 16000;
  audio->channels = 1;
  audio->frames = 32000;
  audio->samples = (float*)malloc(audio->frames * sizeof(float));
  for (i = 0; audio->samples != NULL && i < audio->frames; ++i) {
    /* -40 dBFS RMS: amplitude 0.01 * sqrt(2). */
    audio->samples[i] = 0.0141f * (float)sin(2.0 * 3.14159265358979 * 300.0 * (double)i / 16000.0);
  }
}

/* RMS and peak of one channel of the second half (after the gain control has
 * settled), in dB of full scale. */
static void levels(const float* interleaved, size_t frames, uint32_t channels, uint32_t channel,
                   double* rmsDb, double* peakDb) {
  double sum = 0.0, peak = 0.0;
  size_t i;
  for (i = frames / 2; i < frames; ++i) {
    const double x = interleaved[i * channels + channel];
    sum += x * x;
    if (fabs(x) > peak) peak = fabs(x);
  }
  *rmsDb = 10.0 * log10(sum / (double)(frames - frames / 2) + 1e-20);
  *peakDb = 20.0 * log10(peak + 1e-10);
}

/* Reads property 400, the features since the last read, prints them and
 * releases the feature set as every host must. */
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

/* Volume and onset detection over the interleaved samples, block by block. */
static void analyse(const struct Audio* audio) {
  extractorCreateParameter format;
  KIVOCoreHandle volume = NULL, onsets = NULL;
  size_t at;
  format.sampleRate = audio->sampleRate;
  format.numChannels = audio->channels;
  if (KIVOCoreCreateHandleByIdentify(&volume, KIVOCoreIdentify_Extractor_Volume, &format) != 0 ||
      KIVOCoreCreateHandleByIdentify(&onsets, KIVOCoreIdentify_Extractor_Onset, &format) != 0) {
    printf("volume and onset detection: not available for %u Hz\n", (unsigned)audio->sampleRate);
  }
  for (at = 0; volume != NULL && onsets != NULL && at < audio->frames; at += BLOCK) {
    float* samples = audio->samples + at * audio->channels;
    audioBuffer buffer = {0, 0, 1, NULL}; /* interleaved: all samples behind one pointer */
    audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, NULL};
    buffer.numChannels = audio->channels;
    buffer.numSamples = (uint32_t)(audio->frames - at < BLOCK ? audio->frames - at : BLOCK);
    buffer.data = &samples;
    block.data = &buffer;
    if (KIVOCoreProcess(volume, &block, NULL) != 0 || KIVOCoreProcess(onsets, &block, NULL) != 0) {
      printf("volume and onset detection failed at frame %lu\n", (unsigned long)at);
      break;
    }
    printFeatures(volume, "volume");
    printFeatures(onsets, "onset");
  }
  KIVOCoreDestroyHandle(onsets);
  KIVOCoreDestroyHandle(volume);
}

/* A one-processor graph (identify 101, "Gain") at -6 dB over the whole
 * input, in interleaved blocks; prints the levels of channel 0 before and
 * after. */
static void gainGraph(const struct Audio* audio) {
  KIVOCoreHandle gain = NULL;
  audioProcessorPrepareParameter prepare;
  parameterEvent minus6 = {0, 0, 0.0f, -6.0f, "Gain"};
  property prepareProp = {0, KIVOCorePropertyId_Prepare, 0, NULL, sizeof(prepare)};
  property changeProp = {0, KIVOCorePropertyId_PlainParameterChange, 0, NULL, sizeof(minus6)};
  float* output = (float*)calloc(audio->frames * audio->channels + 1, sizeof(float));
  double inRms, inPeak, outRms, outPeak;
  int32_t status;
  size_t at;

  prepare.sampleRate = audio->sampleRate;
  prepare.maxBlockSize = BLOCK;
  prepareProp.data = &prepare;
  changeProp.data = &minus6;
  status = KIVOCoreCreateHandleByIdentify(&gain, KIVOCoreIdentify_Gain, NULL);
  if (output == NULL || status != 0 ||
      KIVOCoreSetProperty(gain, KIVOCorePropertyId_Prepare, &prepareProp) != 0 ||
      KIVOCoreSetProperty(gain, KIVOCorePropertyId_PlainParameterChange, &changeProp) != 0) {
    printf("gain graph: not available (%d)\n", (int)status);
    KIVOCoreDestroyHandle(gain);
    free(output);
    return;
  }
  for (at = 0; at < audio->frames; at += BLOCK) {
    const uint32_t n = (uint32_t)(audio->frames - at < BLOCK ? audio->frames - at : BLOCK);
    float* in = audio->samples + at * audio->channels;
    float* out = output + at * audio->channels;
    audioBuffer inBuffer = {0, 0, 1, NULL};
    audioBuffer outBuffer = {0, 0, 1, NULL};
    audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, NULL};
    audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, NULL};
    inBuffer.numChannels = outBuffer.numChannels = audio->channels;
    inBuffer.numSamples = outBuffer.numSamples = n;
    inBuffer.data = &in;
    outBuffer.data = &out;
    inBlock.data = &inBuffer;
    outBlock.data = &outBuffer;
    if (KIVOCoreProcess(gain, &inBlock, &outBlock) != 0) break;
  }
  levels(audio->samples, audio->frames, audio->channels, 0, &inRms, &inPeak);
  levels(output, audio->frames, audio->channels, 0, &outRms, &outPeak);
  printf("gain graph (identify 101, -6 dB): input %.1f dBFS RMS, output %.1f dBFS RMS, "
         "%.1f dB apart\n",
         inRms, outRms, inRms - outRms);
  KIVOCoreDestroyHandle(gain);
  free(output);
}

int main(int argc, char** argv) {
  struct Audio audio = {0, 0, 0, NULL};
  audio3ACreateParameter format;
  KIVOCoreHandle handle = NULL;
  float* output = NULL;
  int32_t status;
  size_t at;
  uint32_t c;
  double inRms[2] = {0, 0}, inPeak[2] = {0, 0};

  if (argc > 2) {
    fprintf(stderr, "usage: %s [file.wav]\n", argv[0]);
    return 2;
  }
  if (argc == 2) {
    if (!readWav(argv[1], &audio)) {
      fprintf(stderr, "%s: not a readable 16-bit or float WAV file\n", argv[1]);
      free(audio.samples);
      return 1;
    }
    printf("input %s: %u Hz, %u channel(s), %lu frames\n", argv[1], (unsigned)audio.sampleRate,
           (unsigned)audio.channels, (unsigned long)audio.frames);
  } else {
    makeTone(&audio);
    if (audio.samples == NULL) return 1;
    printf("input: 2 s of a 300 Hz tone at -40 dBFS, 16000 Hz mono\n");
  }
  output = (float*)calloc(audio.frames * audio.channels + 1, sizeof(float));
  if (output == NULL) {
    free(audio.samples);
    return 1;
  }

  status = KIVOCoreLogConfig(printLogLine);
  printf("KIVOCoreLogConfig -> %d\n", (int)status);

  /* Before the gain control, which works on the samples in place. */
  analyse(&audio);
  if (audio.frames > 1) gainGraph(&audio);

  format.sampleRate = audio.sampleRate;
  format.numChannels = audio.channels;
  status = KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AGC, &format);
  printf("KIVOCoreCreateHandleByIdentify(agc, %u Hz, %u ch) -> %d, handle %s\n",
         (unsigned)audio.sampleRate, (unsigned)audio.channels, (int)status,
         handle != NULL ? "created" : "none");

  /* Interleaved blocks in and out; the host owns both buffers. The effect
   * works on the input block in place and copies the result into the output
   * block, so the input levels are measured before processing. */
  /* The levels of the first two channels are reported. */
  for (c = 0; c < audio.channels && c < 2 && audio.frames > 1; ++c) {
    levels(audio.samples, audio.frames, audio.channels, c, &inRms[c], &inPeak[c]);
  }
  for (at = 0; handle != NULL && at < audio.frames; at += BLOCK) {
    const uint32_t n = (uint32_t)(audio.frames - at < BLOCK ? audio.frames - at : BLOCK);
    float* in = audio.samples + at * audio.channels;
    float* out = output + at * audio.channels;
    audioBuffer inBuffer = {0, 0, 1, NULL};
    audioBuffer outBuffer = {0, 0, 1, NULL};
    audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, NULL};
    audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, NULL};
    inBuffer.numChannels = outBuffer.numChannels = audio.channels;
    inBuffer.numSamples = outBuffer.numSamples = n;
    inBuffer.data = &in;
    outBuffer.data = &out;
    inBlock.data = &inBuffer;
    outBlock.data = &outBuffer;
    status = KIVOCoreProcess(handle, &inBlock, &outBlock);
    if (status != 0) {
      printf("KIVOCoreProcess at frame %lu -> %d\n", (unsigned long)at, (int)status);
      break;
    }
  }
  if (handle != NULL) {
    printf("KIVOCoreProcess over %lu frames in blocks of %d -> %d\n", (unsigned long)audio.frames,
           BLOCK, (int)status);
    for (c = 0; c < audio.channels && c < 2 && audio.frames > 1; ++c) {
      double outRms, outPeak;
      levels(output, audio.frames, audio.channels, c, &outRms, &outPeak);
      printf("channel %u: input %.1f dBFS RMS (peak %.1f), output %.1f dBFS RMS (peak %.1f), "
             "gain %+.1f dB\n",
             (unsigned)c, inRms[c], inPeak[c], outRms, outPeak, outRms - inRms[c]);
    }
  }

  status = KIVOCoreDestroyHandle(handle);
  printf("KIVOCoreDestroyHandle -> %d\n", (int)status);

  KIVOCoreLogConfig(NULL);
  printf("done: %d log line(s) received\n", g_lines);
  free(output);
  free(audio.samples);
  return 0;
}
