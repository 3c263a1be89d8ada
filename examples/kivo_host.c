/* A small host of libkivocore, written against the public header alone:
 * installs a log callback, creates a volume-detection handle for the format
 * of a WAV file (or 16 kHz mono without one), destroys it, and prints what
 * each call answered.
 *
 *   kivo_host [file.wav]
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kivocore/kivo_core.h"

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

/* Finds the sample rate and channel count in the "fmt " chunk of a RIFF
 * WAVE file; every chunk size is checked against what was read. */
static int readWavFormat(const char* path, uint32_t* sampleRate, uint32_t* channels) {
  unsigned char head[65536];
  size_t size;
  size_t pos = 12;
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  size = fread(head, 1, sizeof head, file);
  fclose(file);
  if (size < 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return 0;
  while (size - pos >= 8) {
    const uint32_t chunkSize = readLe(head + pos + 4, 4);
    if (memcmp(head + pos, "fmt ", 4) == 0) {
      if (chunkSize < 16 || size - pos - 8 < 16) return 0;
      *channels = readLe(head + pos + 10, 2);
      *sampleRate = readLe(head + pos + 12, 4);
      return *channels > 0 && *sampleRate > 0;
    }
    if (chunkSize > size - pos - 8) return 0;
    pos += 8 + chunkSize + (chunkSize & 1);
    if (pos > size) return 0;
  }
  return 0;
}

int main(int argc, char** argv) {
  extractorCreateParameter format = {16000, 1};
  KIVOCoreHandle handle = NULL;
  int32_t status;

  if (argc > 2) {
    fprintf(stderr, "usage: %s [file.wav]\n", argv[0]);
    return 2;
  }
  if (argc == 2) {
    if (!readWavFormat(argv[1], &format.sampleRate, &format.numChannels)) {
      fprintf(stderr, "%s: not a readable WAV file\n", argv[1]);
      return 1;
    }
    printf("input %s: %u Hz, %u channel(s)\n", argv[1], (unsigned)format.sampleRate,
           (unsigned)format.numChannels);
  }

  status = KIVOCoreLogConfig(printLogLine);
  printf("KIVOCoreLogConfig -> %d\n", (int)status);

  status = KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Extractor_Volume, &format);
  printf("KIVOCoreCreateHandleByIdentify(volume detection, %u Hz, %u ch) -> %d, handle %s\n",
         (unsigned)format.sampleRate, (unsigned)format.numChannels, (int)status,
         handle != NULL ? "created" : "none");
  if (status == KIVOCoreStatus_ExtractorNotCreated) {
    printf("  (no extractor is built into this library yet)\n");
  }

  status = KIVOCoreDestroyHandle(handle);
  printf("KIVOCoreDestroyHandle -> %d\n", (int)status);

  KIVOCoreLogConfig(NULL);
  printf("done: %d log line(s) received\n", g_lines);
  return 0;
}
