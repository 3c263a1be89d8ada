/* A C11 host against the public header and the shared library alone: record
 * layouts, the status of every identify range (with the lines logged on the
 * way), null arguments and the release functions. Exits non-zero on any
 * failed check. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "kivocore/kivo_core.h"

/* Pins the sizes and offsets of the public records at compile time, then runs one main that plays
   the host. The log callback sorts the delivered lines into static counters and a small line
   store, and the blocks of main reset the counters they judge just before the calls in question. A
   failed check is only counted, so the later blocks still run and the exit code sums up at the
   end. The callback has to be installed before the first creation and stay until the last block,
   which removes it and expects silence. */
_Static_assert(sizeof(audioBlock) == 16, "audioBlock");
_Static_assert(offsetof(audioBlock, data) == 8, "audioBlock.data");
_Static_assert(sizeof(audioBuffer) == 24, "audioBuffer");
/* The pointer at offset 16 of a 24-byte record fixes 8-byte pointers, so these assertions hold on
   a 64-bit target only. */
_Static_assert(offsetof(audioBuffer, data) == 16, "audioBuffer.data");
_Static_assert(sizeof(property) == 32, "property");
_Static_assert(offsetof(property, data) == 16, "property.data");
_Static_assert(offsetof(property, dataLength) == 24, "property.dataLength");
_Static_assert(sizeof(properties) == 16, "properties");
_Static_assert(sizeof(executorContextCreateParameter) == 24, "executorContextCreateParameter");
_Static_assert(offsetof(executorContextCreateParameter, numChannels) == 20, "numChannels");
_Static_assert(sizeof(resourceParameter) == 24, "resourceParameter");
_Static_assert(offsetof(resourceParameter, resourcePaths) == 16, "resourcePaths");
_Static_assert(sizeof(binaryContextCreateParameter) == 24, "binaryContextCreateParameter");
_Static_assert(sizeof(parameterEvent) == 24, "parameterEvent");
/* A size of 156 is no multiple of 8, so the record can hold no member that needs 8-byte alignment,
   such as a pointer; mode at 152 fills its last four bytes. */
_Static_assert(sizeof(audioProcessorParameter) == 156, "audioProcessorParameter");
_Static_assert(offsetof(audioProcessorParameter, mode) == 152, "audioProcessorParameter.mode");
_Static_assert(sizeof(extractorParameter) == 24, "extractorParameter");
_Static_assert(sizeof(tuneToTargetCreateParameter) == 24, "tuneToTargetCreateParameter");
_Static_assert(sizeof(jsonContextCreateParameter) == 32, "jsonContextCreateParameter");
_Static_assert(sizeof(echoInputBuffers) == 16, "echoInputBuffers");
_Static_assert(sizeof(extractorFeatureFrame) == 24, "extractorFeatureFrame");

/* Limits the lines that are stored, not the lines that are counted. */
#define MAX_LINES 16

static char g_lines[MAX_LINES][1024];
static int g_levels[MAX_LINES];
static int g_count;
static int g_failures;

/* The effect layer's print-log lines, which reach the callback as well;
 * counted apart from the library's own lines. */
static int g_printLogCount;
/* Set back to 0 before each table row, so that a row can demand exactly one version line from its
   own creation. */
static int g_bannerLines;

/* The one-line DEBUG echo of a graph description that was refused. */
static int g_graphEchoes;

/* Tests from the most specific line to the least: the graph echo and the print-log lines return
   early, so g_count and g_lines cover only what remains. An extra line that matches neither test
   shifts the indexes and counts main relies on. */
static void capture(const char* line, int level) {
  if (level == 4 && strstr(line, "] refused graph: {") != NULL && strchr(line, '\n') == NULL) {
    ++g_graphEchoes;
    return;
  }
  if (strstr(line, "[ostrel]win_2.2.1") != NULL) {
    ++g_printLogCount;
    if (strstr(line, "version: kivo_core v") != NULL && level == 16) ++g_bannerLines;
    return;
  }
  /* Lines past the store are dropped but still counted: 20 lines fill slots 0 to 15 and leave
     g_count at 20. A reader of g_lines therefore has to compare its index with MAX_LINES first. */
  if (g_count < MAX_LINES) {
    strncpy(g_lines[g_count], line, sizeof g_lines[0] - 1);
    /* strncpy writes no terminator when the line has 1023 characters or more, so the last byte is
       set by hand; a longer line is cut and an endsWith on it would then miss. */
    g_lines[g_count][sizeof g_lines[0] - 1] = '\0';
    g_levels[g_count] = level;
  }
  ++g_count;
}

/* Returns nothing and does not stop the run, so code after a failed check must not depend on it
   having passed. The detail is the identify, count or index that tells apart calls sharing one
   text. */
static void check(int ok, const char* what, int detail) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s (%d)\n", what, detail);
    ++g_failures;
  }
}

/* Compares only the tail, because the start of a line is not fixed here. The length test keeps
   text + n - m from pointing before the text when the suffix is longer. With the words included,
   "create handle by 0" does not match a line that ends in "create handle by 100". */
static int endsWith(const char* text, const char* suffix) {
  const size_t n = strlen(text);
  const size_t m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

/* Two channels of eight samples, the shape that the {2, 8, 0, g_channels} buffers in main
   announce. */
static float g_samples[2][8];
static float* g_channels[2] = {g_samples[0], g_samples[1]};

/* One creation and its expected outcome. The address in parameter also serves as a tag: main
   compares it with &graphText and &executor to choose the checks for that row. */
struct CreateCase {
  int32_t identify;
  void* parameter;
  int32_t status;
  const char* error; /* the ERROR line after the INFO line, or NULL */
};

/* The parameter records are locals of main because the tables store their addresses, so they must
   outlive the loop over the rows. */
int main(void) {
  static const char kNeedString[] = "create contextWithString need input, numpaths and resourcepaths";
  static const char kNeedFile[] = "create contextWithFileName need input, numpaths and resourcepaths";
  resourceParameter graphText = {"{}", 0, NULL};
  extractorCreateParameter extractor = {44100, 2};
  extractorCreateParameter noPitchRate = {8000, 1}; /* the F0 detector's tracker refuses it */
  audio3ACreateParameter effect = {16000, 1};
  audioTimeScalerCreateParameter scaler = {44100, 1};
  audioTimeScalerCreateParameter noRate = {0, 2};
  static const char model[4] = {1, 2, 3, 4};
  executorContextCreateParameter executor = {44100, 512, model, 4, 1};
  executorContextCreateParameter noExecutorRate = {0, 512, model, 4, 1};
  binaryContextCreateParameter effectPath = {0, "missing.kivo", 0};
  binaryContextCreateParameter effectBuffer = {1, model, 4};
  binaryContextCreateParameter effectOther = {2, model, 4};
  char unknown[] = "NoSuchProcessor";
  const struct CreateCase cases[] = {
      {0, NULL, 100001, kNeedString},
      {0, &graphText, 130002, NULL},
      {1, NULL, 100001, kNeedFile},
      {1, &graphText, 130003, NULL}, /* no such file */
      {2, NULL, 100002, NULL},
      {99, NULL, 100002, NULL},
      {100, NULL, 100001, NULL},
      {100, unknown, 110001, NULL}, /* reported on the print-log */
      {112, NULL, 100002, NULL},
      {199, NULL, 100002, NULL},
      {200, NULL, 100001, "create extractor need channel and sample rate"},
      {200, &noPitchRate, 120001, NULL},
      {212, &extractor, 100002, NULL},
      {300, NULL, 100001, "create 3A need channel and sample rate"},
      {301, NULL, 100001, NULL}, /* reported on the print-log instead */
      {306, NULL, 100001, NULL},
      {306, &noExecutorRate, 100001, NULL},
      /* Four bytes are no model container: the engine refuses them. */
      {306, &executor, 150001, "create executor error"},
      {312, &executor, 150001, "create executor error"},
      {313, &executor, 100002, NULL},
      {400, NULL, 100001, "create time scaler need channel and sample rate"},
      {401, &scaler, 100002, NULL},
      {502, NULL, 150001, NULL},     /* time alignment */
      {502, &executor, 314, NULL},   /* the engine's status for an unknown container */
      {501, NULL, 100002, NULL},
      {503, NULL, 100002, NULL},
      {1999, NULL, 100002, NULL},
      {2000, NULL, 100001, kNeedFile},
      {2000, &effectOther, 100001, NULL},
      {2000, &effectPath, 130003, NULL},
      {2000, &effectBuffer, 130003, NULL},
      {2001, NULL, 100002, NULL},
      {-1, NULL, 100002, NULL},
  };
  /* The kinds whose back ends are not built yet, with what their creation
   * answers until then: building one removes its row here. */
  const struct CreateCase notBuilt[] = {
      /* voice activity (not the neural one); "not built" goes to the print-log */
      {205, &extractor, 120001, NULL},
  };
  /* Joins both tables with their row counts taken by sizeof, so a row can be added or removed
     without touching the loop. A third table would need the loop's bound of 2 raised. */
  const struct {
    const struct CreateCase* cases;
    size_t count;
  } tables[] = {{cases, sizeof cases / sizeof cases[0]},
                {notBuilt, sizeof notBuilt / sizeof notBuilt[0]}};
  size_t t, i;

  check(KIVOCoreLogConfig(capture) == 0, "log config", 0);
  for (t = 0; t < 2; ++t) {
    for (i = 0; i < tables[t].count; ++i) {
      const struct CreateCase* c = &tables[t].cases[i];
      char expectedInfo[64];
      /* Starts from a non-null value, since a handle that began as NULL would pass the later check
         even if the library never wrote to it. */
      KIVOCoreHandle handle = (KIVOCoreHandle)&g_count; /* must be cleared */
      int32_t status;
      g_count = 0;
      g_bannerLines = 0;
      g_graphEchoes = 0;
      status = KIVOCoreCreateHandleByIdentify(&handle, c->identify, c->parameter);
      /* Only identify 0 reads graphText as a graph description. Identify 1 gets the same record
         but takes its text as a file name, so no echo is expected there. */
      check(g_graphEchoes == (c->identify == 0 && c->parameter == &graphText ? 1 : 0),
            "refused graph echo", c->identify);
      check(g_bannerLines == 1, "the version text reaches the callback", c->identify);
      check(status == c->status, "create status", c->identify);
      check(handle == NULL, "refused creation leaves a null handle", c->identify);
      snprintf(expectedInfo, sizeof expectedInfo, "create handle by %d", (int)c->identify);
      /* The INFO line arrives at level 128 and must come first, whatever the creation logs after
         it. */
      check(g_count >= 1 && g_levels[0] == 128 && endsWith(g_lines[0], expectedInfo),
            "INFO line", c->identify);
      /* Where the model engine refuses the four bytes, its own lines come
       * between the two, its refusal among them at ERROR. */
      if (c->parameter == &executor && c->status != 100002) {
        /* Starts at 1 to pass over the INFO line and stops at the smaller of g_count and
           MAX_LINES, as later lines were not stored. The refusal may stand anywhere between, so
           the engine can log more lines around it. */
        int refusal = 0, k;
        for (k = 1; k < g_count && k < MAX_LINES; ++k) {
          refusal |= g_levels[k] == 16 && endsWith(g_lines[k], "Can not recognize the model string.");
        }
        check(refusal, "the engine's refusal", c->identify);
      } else {
        /* Without engine lines the count is exact: {200, NULL} has an error text and gives two
           lines, {2, NULL} has none and gives one. */
        check(g_count == (c->error != NULL ? 2 : 1), "line count", c->identify);
      }
      /* The upper bound keeps the index of the last line inside the store: with 17 lines it would
         be 16, one past the end. */
      if (c->error != NULL && g_count >= 2 && g_count <= MAX_LINES) {
        const int last = g_count - 1;
        check(g_levels[last] == 16 && endsWith(g_lines[last], c->error), "ERROR line",
              c->identify);
        check(strstr(g_lines[last], " ERROR [KIVO_CORE] [") != NULL, "ERROR format",
              c->identify);
      }
    }
  }

  /* Effect handles whose effect the library does not hold: the adapter's
   * DEBUG line, then the factory's failure. */
  {
    static const struct {
      int32_t identify;
      int32_t status;
    } refused[] = {{303, 100001}, {304, 100001}, {305, 100002}};
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
      char expectedDebug[96];
      KIVOCoreHandle handle = NULL;
      const int32_t id = refused[i].identify;
      /* Doubles as the number of extra lines: 303 answers 100001, so 2 + 1 lines are expected,
         while 305 answers 100002 and stops after INFO and DEBUG. */
      const int errorLine = refused[i].status == 100001;
      g_count = 0;
      check(KIVOCoreCreateHandleByIdentify(&handle, id, &effect) == refused[i].status,
            "effect create status", id);
      check(handle == NULL, "refused effect leaves a null handle", id);
      snprintf(expectedDebug, sizeof expectedDebug,
               "create effect id: %d, sample_rate: 16000, num_channel: 1", (int)id);
      check(g_count == 2 + errorLine, "effect line count", id);
      check(g_count >= 2 && g_levels[1] == 4 && endsWith(g_lines[1], expectedDebug), "DEBUG line",
            id);
      if (errorLine && g_count >= 3) {
        check(g_levels[2] == 16 && endsWith(g_lines[2], "processor is null"), "ERROR line", id);
      }
    }
  }

  /* "agc" levels a block in place of the host's output; an output buffer
   * too small is refused and written nowhere. */
  {
    /* The output has one sample more than the block, so that a write past 160 samples shows up in
       out[160]. */
    static float in[160], out[161];
    float* inChannels[1] = {in};
    float* outChannels[1] = {out};
    audioBuffer inBuffer = {1, 160, 0, inChannels};
    audioBuffer outBuffer = {1, 160, 0, outChannels};
    /* Uses the same memory as outBuffer but announces 159 samples, one fewer than the input block
       carries. */
    audioBuffer shortBuffer = {1, 159, 0, outChannels};
    audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
    /* The count starts at 0, so the later check for 1 shows that the process call filled in the
       block. */
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 0, &outBuffer};
    audioBlock shortOutput = {KIVOCoreDataType_AudioBuffer, 0, &shortBuffer};
    KIVOCoreHandle handle = NULL;
    g_count = 0;
    check(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AGC, &effect) == 0,
          "agc create", 0);
    check(handle != NULL && g_count == 3 && g_levels[2] == 4 &&
              endsWith(g_lines[2], "create agc successfully"),
          "agc created", g_count);
    /* A square wave of 20 samples per period at a low level of 0.01; in[0] is not 0, and the
       static output starts at 0, so a changed out[0] proves that samples were written. */
    for (i = 0; i < 160; ++i) in[i] = (i % 20 < 10) ? 0.01f : -0.01f;
    out[160] = 7.0f;
    check(KIVOCoreProcess(handle, &input, &output) == 0, "agc process", 0);
    check(output.dataType == KIVOCoreDataType_AudioBuffer && output.count == 1, "agc output block",
          0);
    check(out[0] != 0.0f && out[160] == 7.0f, "agc output samples", 0);
    /* Marks the last sample that a full 160-sample write would reach, just outside the 159 that
       shortBuffer offers. */
    out[159] = 7.0f;
    g_count = 0;
    check(KIVOCoreProcess(handle, &input, &shortOutput) == 100001, "short output", 0);
    /* A process call's line waits for the next call that is not one. */
    check(g_count == 0, "no line inside the process call", g_count);
    check(out[159] == 7.0f && shortOutput.count == 0, "short output untouched", 0);
    check(KIVOCoreDestroyHandle(handle) == 0, "agc destroy", 0);
    /* The destroy call delivers the held-back ERROR line before its own DEBUG line, so both are
       counted only now and in this order. */
    check(g_count == 2 && g_levels[0] == 16 && endsWith(g_lines[0], "outAudioBuffer is insufficient"),
          "short output line", g_count);
    check(g_levels[1] == 4 && endsWith(g_lines[1], "destruct kivo core effect"), "agc destroy line",
          g_count);
  }

  /* The time scaler: created with its DEBUG lines, refused for a rate of 0. */
  {
    KIVOCoreHandle handle = NULL;
    g_count = 0;
    check(KIVOCoreCreateHandleByIdentify(&handle, 400, &scaler) == 0, "time scaler", 0);
    check(handle != NULL, "time scaler handle", 0);
    check(g_count == 3 && g_levels[1] == 4 &&
              endsWith(g_lines[1], "create effect id: 400, sample_rate: 44100, num_channel: 1") &&
              g_levels[2] == 4 && endsWith(g_lines[2], "create nrt-timescaler successfully"),
          "time scaler lines", g_count);
    check(KIVOCoreDestroyHandle(handle) == 0, "time scaler destroy", 0);
    handle = (KIVOCoreHandle)&g_count;
    g_count = 0;
    check(KIVOCoreCreateHandleByIdentify(&handle, 400, &noRate) == 100001, "time scaler rate 0",
          0);
    check(handle == NULL, "refused time scaler leaves a null handle", 0);
    /* The refusal comes as the third line, at ERROR level, and the handle that started non-null
       must have been cleared. */
    check(g_count == 3 && g_levels[2] == 16 && endsWith(g_lines[2], "handle create fail"),
          "time scaler refusal line", g_count);
  }

  /* A null handle or a needed record that is null: 100001 and one ERROR
   * line from every function. */
  {
    /* The records are valid, so in the calls that take them the null handle alone is the reason
       for refusal. */
    audioBuffer buffer = {2, 8, 0, g_channels};
    audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
    property prop = {KIVOCoreDataType_Float, 0, 0, NULL, 0};
    properties set = {NULL, 0};
    int32_t answers[11];
    int i;
    g_count = 0;
    answers[0] = KIVOCoreDestroyHandle(NULL);
    answers[1] = KIVOCoreSetProperty(NULL, 100, &prop);
    answers[2] = KIVOCoreGetPropertyById(NULL, 400, &prop);
    answers[3] = KIVOCoreGetAllProperties(NULL, &set);
    answers[4] = KIVOCoreProcess(NULL, &block, &block);
    answers[5] = KIVOCoreProcessAsync(NULL, &block);
    answers[6] = KIVOCoreProcessRealtime(NULL, &block, &block);
    answers[7] = KIVOCoreDestroyProperty(NULL);
    answers[8] = KIVOCoreDestroyAudioBlock(NULL);
    answers[9] = KIVOCoreDestroyPropertySet(NULL);
    answers[10] = KIVOCoreCreateHandleByIdentify(NULL, 101, NULL);
    for (i = 0; i < 11; ++i) check(answers[i] == 100001, "null argument refused", i);
    /* The last call is a creation, not a process call, so lines held back by the process calls are
       out by then. The count is a lower bound because a call may log more than its ERROR line. */
    check(g_count >= 11 && g_levels[g_count - 1] == 16, "null arguments are logged", g_count);
  }

  /* Releases of records that carry host memory free nothing. */
  {
    /* These records live on the stack or in static storage, so a release that passed them to free
       would be invalid; the data pointer is cleared all the same. */
    audioBuffer buffer = {2, 8, 0, g_channels};
    echoInputBuffers echo = {&buffer, &buffer};
    audioBlock echoBlock = {KIVOCoreDataType_EchoInput, 1, &echo};
    audioBlock alignBlock = {KIVOCoreDataType_TimeAlign, 1, &echo};
    /* A null pointer beside a non-zero number: the release has to go by the pointer and not walk
       96 of anything. */
    properties emptySet = {NULL, 96};
    property noData = {KIVOCoreDataType_Float, 1, 0, NULL, 0};
    check(KIVOCoreDestroyAudioBlock(&echoBlock) == 0 && echoBlock.data == NULL, "echo block", 0);
    check(KIVOCoreDestroyAudioBlock(&alignBlock) == 0 && alignBlock.data == NULL, "align block",
          0);
    check(KIVOCoreDestroyProperty(&noData) == 0, "property without data", 0);
    check(KIVOCoreDestroyPropertySet(&emptySet) == 0, "empty set", 0);
  }

  /* A Gain graph context: unity at first, then -6 dB once a plain change
   * has been posted and its smoothing has settled. */
  {
    static float in[2][512], out[2][512];
    float* inChannels[2] = {in[0], in[1]};
    float* outChannels[2] = {out[0], out[1]};
    audioBuffer inBuffer = {2, 512, 0, inChannels};
    audioBuffer outBuffer = {2, 512, 0, outChannels};
    audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
    audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
    audioProcessorPrepareParameter prepare = {48000, 512};
    parameterEvent minus6 = {0, 0, 0.0f, -6.0f, "Gain"};
    property prepareProp = {0, KIVOCorePropertyId_Prepare, 0, &prepare, sizeof prepare};
    property changeProp = {0, KIVOCorePropertyId_PlainParameterChange, 0, &minus6, sizeof minus6};
    KIVOCoreHandle handle = NULL;
    int b;
    size_t s;
    /* A square wave of 64 samples per period, 32 at +0.25 and 32 at -0.25, the same in both
       channels. */
    for (s = 0; s < 512; ++s) in[0][s] = in[1][s] = 0.25f * (float)((s % 64) < 32 ? 1 : -1);
    check(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Gain, NULL) == 0, "gain create",
          101);
    /* Must run before the prepare property is set, as it expects the status of an unprepared
       context. */
    check(KIVOCoreProcess(handle, &inBlock, &outBlock) == 130001, "gain unprepared", 101);
    check(KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &prepareProp) == 0,
          "gain prepare", 101);
    /* Sample 100 lies in a negative half (100 % 64 = 36), so it is -0.25; the output buffer starts
       at 0, so equality also shows that it was written. */
    check(KIVOCoreProcess(handle, &inBlock, &outBlock) == 0 && out[0][100] == in[0][100],
          "gain unity", 101);
    check(KIVOCoreSetProperty(handle, KIVOCorePropertyId_PlainParameterChange, &changeProp) == 0,
          "gain change", 101);
    /* 40 blocks of 512 are 20480 samples, about 0.43 s at 48 kHz, which gives the smoothing time
       to end before the level is read. */
    for (b = 0; b < 40; ++b) KIVOCoreProcess(handle, &inBlock, &outBlock);
    /* -6 dB is a factor of 10^(-6/20) = 0.50119, so +0.25 at sample 10 becomes about 0.1253. The
       narrow bounds would reject a plain factor of 0.5. */
    check(out[1][10] > 0.25f * 0.5011f && out[1][10] < 0.25f * 0.5013f, "gain -6 dB", 101);
    check(KIVOCoreDestroyHandle(handle) == 0, "gain destroy", 101);
  }

#ifndef KIVO_ANDROID_TRIM
  /* Tune to target: a missing MIDI file and a null context are refused. */
  {
    /* Starts at -1 so that the check also proves the call stored a status. */
    int32_t status = -1;
    KIVOCoreTuneToTargetContext* ttt =
        KIVOCoreTuneToTargetCreate(&status, 44100.0, "/nonexistent/melody.mid", 0.0f, 30.0f);
    check(ttt == NULL && status == 100012, "tune to target without a file", status);
    check(KIVOCoreTuneToTargetProcess(NULL, NULL, NULL) == 100001, "tune to target null", 0);
    check(KIVOCoreTuneToTargetDestroy(NULL) == 100001, "tune to target destroy null", 0);
  }
#endif

  /* A null callback stops delivery. */
  check(KIVOCoreLogConfig(NULL) == 0, "log config null", 0);
  /* Reset after the callback is gone; the same creation of 112 gives one counted line in the table
     above, so a 0 here means that delivery has stopped. */
  g_count = 0;
  {
    KIVOCoreHandle handle = NULL;
    KIVOCoreCreateHandleByIdentify(&handle, 112, NULL);
  }
  check(g_count == 0, "no lines without a callback", g_count);

  if (g_failures == 0) printf("kivo_core_c_test: all checks passed\n");
  return g_failures == 0 ? 0 : 1;
}
