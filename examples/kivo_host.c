/* A small host of libkivocore, written against the public header alone:
 * installs a log callback, prints the volume (every 20 ms) and the onset
 * times of the samples of a WAV file (or, without one, of two seconds of a
 * quiet 16 kHz tone) through volume and onset detection (identify 203 and
 * 201), then runs the automatic gain control ("agc", identify 302) over them
 * and prints the input and output levels and what each call answered.
 *
 *   kivo_host [file.wav]
 *
 * Given a microphone recording and the reference (loudspeaker) signal played
 * during it, it removes the echo instead ("aec", identify 300), prints the
 * levels before and after, and writes the cleaned microphone as 16-bit PCM:
 *
 *   kivo_host microphone.wav reference.wav [cleaned.wav]
 *
 * Given a model container (docs/MODELS.md) it denoises the file's first
 * channel through the TCN denoiser (identify 307 at 16 kHz, 306 at 44.1 kHz)
 * and prints the output's delay and its residual against the input; a
 * container sealed with a key of the host's own is opened after
 * KIVOEngineSetModelKey with that key's text (the file's first line):
 *
 *   kivo_host --denoise container.kivo [--key-file key.txt] file.wav
 *
 * The WAV files hold 16-bit integer or 32-bit float PCM; the two inputs of
 * the echo canceller share one rate and channel count. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivocore/kivo_core.h"
#include "kivocore/kivo_engine.h"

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

static void putLe(FILE* file, uint32_t value, int count) {
  int i;
  for (i = 0; i < count; ++i) fputc((int)((value >> (8 * i)) & 0xff), file);
}

/* Writes interleaved unit floats as a 16-bit PCM WAV file. */
static int writeWav16(const char* path, const float* samples, size_t frames, uint32_t rate,
                      uint32_t channels) {
  const size_t count = frames * channels;
  size_t i;
  FILE* file;
  if (count > (0xffffffffu - 36u) / 2u) return 0;
  file = fopen(path, "wb");
  if (file == NULL) return 0;
  fwrite("RIFF", 1, 4, file);
  putLe(file, (uint32_t)(36 + 2 * count), 4);
  fwrite("WAVEfmt ", 1, 8, file);
  putLe(file, 16, 4);
  putLe(file, 1, 2);
  putLe(file, channels, 2);
  putLe(file, rate, 4);
  putLe(file, rate * channels * 2, 4);
  putLe(file, channels * 2, 2);
  putLe(file, 16, 2);
  fwrite("data", 1, 4, file);
  putLe(file, (uint32_t)(2 * count), 4);
  for (i = 0; i < count; ++i) {
    double x = samples[i] * 32768.0;
    if (x > 32767.0) x = 32767.0;
    if (x < -32768.0) x = -32768.0;
    putLe(file, (uint32_t)(uint16_t)(int16_t)lrint(x), 2);
  }
  return fclose(file) == 0;
}

/* The echo canceller over a microphone and a reference recording: blocks of
 * both go in as one echo input, the cleaned microphone comes out. */
static int cleanEcho(const char* micPath, const char* refPath, const char* outPath) {
  struct Audio mic = {0, 0, 0, NULL}, ref = {0, 0, 0, NULL};
  audio3ACreateParameter format;
  KIVOCoreHandle handle = NULL;
  float* output = NULL;
  int32_t status = 0;
  size_t at, frames;
  int result = 1;
  double inRms, inPeak, refRms, refPeak, outRms, outPeak;

  if (!readWav(micPath, &mic) || !readWav(refPath, &ref)) {
    fprintf(stderr, "%s or %s: not a readable 16-bit or float WAV file\n", micPath, refPath);
    goto done;
  }
  if (mic.sampleRate != ref.sampleRate || mic.channels != ref.channels) {
    fprintf(stderr, "the microphone (%u Hz, %u ch) and the reference (%u Hz, %u ch) differ\n",
            (unsigned)mic.sampleRate, (unsigned)mic.channels, (unsigned)ref.sampleRate,
            (unsigned)ref.channels);
    goto done;
  }
  frames = mic.frames < ref.frames ? mic.frames : ref.frames;
  printf("microphone %s, reference %s: %u Hz, %u channel(s), %lu frames\n", micPath, refPath,
         (unsigned)mic.sampleRate, (unsigned)mic.channels, (unsigned long)frames);
  output = (float*)calloc(frames * mic.channels + 1, sizeof(float));
  if (output == NULL) goto done;

  format.sampleRate = mic.sampleRate;
  format.numChannels = mic.channels;
  status = KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AEC, &format);
  printf("KIVOCoreCreateHandleByIdentify(aec, %u Hz, %u ch) -> %d\n", (unsigned)mic.sampleRate,
         (unsigned)mic.channels, (int)status);
  if (handle == NULL) goto done;
  for (at = 0; at < frames; at += BLOCK) {
    const uint32_t n = (uint32_t)(frames - at < BLOCK ? frames - at : BLOCK);
    float* micData = mic.samples + at * mic.channels;
    float* refData = ref.samples + at * ref.channels;
    float* outData = output + at * mic.channels;
    audioBuffer micBuffer = {0, 0, 1, NULL}, refBuffer = {0, 0, 1, NULL},
                outBuffer = {0, 0, 1, NULL};
    echoInputBuffers echo;
    audioBlock inBlock = {KIVOCoreDataType_EchoInput, 1, NULL};
    audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, NULL};
    micBuffer.numChannels = refBuffer.numChannels = outBuffer.numChannels = mic.channels;
    micBuffer.numSamples = refBuffer.numSamples = outBuffer.numSamples = n;
    micBuffer.data = &micData;
    refBuffer.data = &refData;
    outBuffer.data = &outData;
    echo.reference = &refBuffer;
    echo.microphone = &micBuffer;
    inBlock.data = &echo;
    outBlock.data = &outBuffer;
    status = KIVOCoreProcess(handle, &inBlock, &outBlock);
    if (status != 0) {
      printf("KIVOCoreProcess at frame %lu -> %d\n", (unsigned long)at, (int)status);
      goto done;
    }
  }
  printf("KIVOCoreProcess over %lu frames in blocks of %d -> %d\n", (unsigned long)frames, BLOCK,
         (int)status);
  levels(mic.samples, frames, mic.channels, 0, &inRms, &inPeak);
  levels(ref.samples, frames, ref.channels, 0, &refRms, &refPeak);
  levels(output, frames, mic.channels, 0, &outRms, &outPeak);
  printf("second half, channel 0: reference %.1f dBFS RMS, microphone %.1f dBFS RMS, cleaned "
         "%.1f dBFS RMS (%.1f dB removed)\n",
         refRms, inRms, outRms, inRms - outRms);
  if (outPath != NULL) {
    if (!writeWav16(outPath, output, frames, mic.sampleRate, mic.channels)) {
      fprintf(stderr, "%s: cannot be written\n", outPath);
      goto done;
    }
    printf("cleaned microphone written to %s\n", outPath);
  }
  result = 0;

done:
  status = KIVOCoreDestroyHandle(handle);
  if (handle != NULL) printf("KIVOCoreDestroyHandle -> %d\n", (int)status);
  free(output);
  free(mic.samples);
  free(ref.samples);
  return result;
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

/* The lag (0 to 8192 samples) at which y best matches x, and the residual
 * of y against x delayed by it, in dB of x's energy. */
static void delayAndResidual(const float* x, const float* y, size_t n, size_t* lag,
                             double* residualDb) {
  size_t d, i, best = 0;
  double bestError = -1.0, bestLevel = 1.0;
  for (d = 0; d <= 8192 && d < n / 2; ++d) {
    double error = 0.0, level = 0.0;
    for (i = n / 2; i < n; ++i) {
      const double e = (double)y[i] - (double)x[i - d];
      error += e * e;
      level += (double)x[i - d] * x[i - d];
    }
    if (level > 0.0 && (bestError < 0.0 || error / level < bestError / bestLevel)) {
      best = d;
      bestError = error;
      bestLevel = level;
    }
  }
  *lag = best;
  *residualDb = 10.0 * log10((bestError < 0.0 ? 0.0 : bestError) / bestLevel + 1e-30);
}

/* Runs the file's first channel through the denoise handle of its rate
 * with the host's model container, block by block. */
static int denoiseWithModel(const char* containerPath, const char* keyPath, const char* wavPath) {
  struct Audio audio = {0, 0, 0, NULL};
  unsigned char* container = NULL;
  size_t containerSize = 0, at, i;
  float *mono = NULL, *output = NULL;
  KIVOCoreHandle handle = NULL;
  executorContextCreateParameter create;
  int32_t status = 0, identify;
  int result = 1;

  if (keyPath != NULL) {
    /* The key text is the file's first line; it is never printed. */
    char key[256];
    FILE* file = fopen(keyPath, "r");
    if (file == NULL || fgets(key, sizeof key, file) == NULL) {
      fprintf(stderr, "%s: no key text\n", keyPath);
      if (file != NULL) fclose(file);
      return 1;
    }
    fclose(file);
    key[strcspn(key, "\r\n")] = '\0';
    status = KIVOEngineSetModelKey(key);
    printf("KIVOEngineSetModelKey(the host's own key) -> %d\n", (int)status);
    if (status != 0) return 1;
  }
  container = readFile(containerPath, &containerSize);
  if (container == NULL || !readWav(wavPath, &audio)) {
    fprintf(stderr, "%s or %s: unreadable\n", containerPath, wavPath);
    goto done;
  }
  identify = audio.sampleRate == 16000   ? KIVOCoreIdentify_Denoise_Tcn16k
             : audio.sampleRate == 44100 ? KIVOCoreIdentify_Denoise_Tcn44k
                                         : 0;
  if (identify == 0) {
    fprintf(stderr, "the TCN denoisers take 16000 or 44100 Hz, not %u\n",
            (unsigned)audio.sampleRate);
    goto done;
  }
  mono = (float*)calloc(audio.frames + 1, sizeof(float));
  output = (float*)calloc(audio.frames + 1, sizeof(float));
  if (mono == NULL || output == NULL) goto done;
  for (i = 0; i < audio.frames; ++i) mono[i] = audio.samples[i * audio.channels];

  KIVOCoreLogConfig(printLogLine);
  create.sampleRate = (int32_t)audio.sampleRate;
  create.maxBlockSize = BLOCK;
  create.modelBuffer = (const char*)container;
  create.modelBufferSize = (int32_t)containerSize;
  create.numChannels = 1;
  status = KIVOCoreCreateHandleByIdentify(&handle, (KIVOCoreIdentify)identify, &create);
  printf("KIVOCoreCreateHandleByIdentify(%d, %s, %lu bytes) -> %d\n", (int)identify,
         containerPath, (unsigned long)containerSize, (int)status);
  for (at = 0; handle != NULL && at < audio.frames; at += BLOCK) {
    float* in = mono + at;
    float* out = output + at;
    audioBuffer inBuffer = {1, 0, 0, NULL};
    audioBuffer outBuffer = {1, 0, 0, NULL};
    audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, NULL};
    audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, NULL};
    inBuffer.numSamples = outBuffer.numSamples =
        (uint32_t)(audio.frames - at < BLOCK ? audio.frames - at : BLOCK);
    inBuffer.data = &in;
    outBuffer.data = &out;
    inBlock.data = &inBuffer;
    outBlock.data = &outBuffer;
    status = KIVOCoreProcess(handle, &inBlock, &outBlock);
    if (status != 0) {
      printf("KIVOCoreProcess at frame %lu -> %d\n", (unsigned long)at, (int)status);
      goto done;
    }
  }
  if (handle != NULL) {
    size_t lag;
    double residualDb;
    delayAndResidual(mono, output, audio.frames, &lag, &residualDb);
    printf("denoised %lu frames in blocks of %d: output delay %lu samples (%.1f ms), residual "
           "%.1f dB\n",
           (unsigned long)audio.frames, BLOCK, (unsigned long)lag,
           1000.0 * (double)lag / audio.sampleRate, residualDb);
    result = 0;
  }

done:
  if (handle != NULL) printf("KIVOCoreDestroyHandle -> %d\n", (int)KIVOCoreDestroyHandle(handle));
  KIVOCoreLogConfig(NULL);
  printf("done: %d log line(s) received\n", g_lines);
  KIVOEngineSetModelKey(NULL);
  free(container);
  free(mono);
  free(output);
  free(audio.samples);
  return result;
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

  if (argc >= 2 && strcmp(argv[1], "--denoise") == 0) {
    if (argc == 4) return denoiseWithModel(argv[2], NULL, argv[3]);
    if (argc == 6 && strcmp(argv[3], "--key-file") == 0) {
      return denoiseWithModel(argv[2], argv[4], argv[5]);
    }
    fprintf(stderr, "usage: %s --denoise container.kivo [--key-file key.txt] file.wav\n", argv[0]);
    return 2;
  }
  if (argc > 4) {
    fprintf(stderr,
            "usage: %s [file.wav]\n       %s microphone.wav reference.wav [cleaned.wav]\n"
            "       %s --denoise container.kivo [--key-file key.txt] file.wav\n",
            argv[0], argv[0], argv[0]);
    return 2;
  }
  if (argc >= 3) {
    KIVOCoreLogConfig(printLogLine);
    status = cleanEcho(argv[1], argv[2], argc == 4 ? argv[3] : NULL);
    KIVOCoreLogConfig(NULL);
    printf("done: %d log line(s) received\n", g_lines);
    return status;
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
