/* The KIVOCore C interface: a host creates a handle for one feature by its
 * identify, sets and reads properties, processes blocks of audio, and
 * releases the handle and whatever the library filled in for it.
 *
 * Every function returns a status (KIVOCoreStatus); a null handle, or a
 * null record the call needs, is answered KIVOCoreStatus_InvalidArgument by
 * every function. The records are plain C with the layouts of the 64-bit
 * targets; the host owns every record it
 * passes, except the memory the library fills in, which the host hands back
 * to KIVOCoreDestroyProperty, KIVOCoreDestroyPropertySet or
 * KIVOCoreDestroyAudioBlock.
 *
 * Threads: handles are independent, so different handles may be used on
 * different threads at once, and handles may be created and destroyed on
 * any thread, several at once. One handle is used by one thread at a time,
 * except for the properties marked "beside processing" below. docs/HOST.md
 * is the guide for host developers, with an example per handle family. */
#ifndef KIVOCORE_KIVO_CORE_H_
#define KIVOCORE_KIVO_CORE_H_

#include <stdint.h>

#include "kivocore/kivo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Values ------------------------------------------------------------ */

/* The largest formats a host may ask for. A create record or a preparation
 * (property 100 or 1000) with a larger sample rate (Hz), maximum block size
 * (frames per channel) or channel count is refused before anything is
 * allocated for it, with KIVOCoreStatus_InvalidArgument (extractors:
 * KIVOCoreStatus_ExtractorNotCreated, as for every format they refuse); a
 * handle kind may accept less (its own rates and channel counts). */
#define KIVOCORE_MAX_SAMPLE_RATE 384000
#define KIVOCORE_MAX_BLOCK_SIZE 1048576
#define KIVOCORE_MAX_CHANNELS 32

/* What the data of an audioBlock or a property points to. */
enum KIVOCoreDataType {
  KIVOCoreDataType_Float = 0,                /* an array of float */
  KIVOCoreDataType_Text = 2,                 /* a NUL-terminated text */
  KIVOCoreDataType_AudioBuffer = 50,         /* one audioBuffer */
  KIVOCoreDataType_ProcessorParameters = 150, /* an array of audioProcessorParameter */
  KIVOCoreDataType_FeatureSet = 250,         /* one extractorFeatureSet */
  KIVOCoreDataType_ExtractorParameter = 251, /* one extractorParameter */
  KIVOCoreDataType_EchoInput = 350,          /* one echoInputBuffers */
  KIVOCoreDataType_TimeAlign = 450           /* one timeAlignBuffers */
};

enum KIVOCoreStatus {
  KIVOCoreStatus_Success = 0,
  KIVOCoreStatus_InvalidArgument = 100001,
  KIVOCoreStatus_Unsupported = 100002,
  KIVOCoreStatus_SampleRateUnsupported = 100005,
  KIVOCoreStatus_ChannelCountUnsupported = 100006,
  KIVOCoreStatus_MidiFileUnreadable = 100012,
  KIVOCoreStatus_OutputBlockTooSmall = 100013,
  KIVOCoreStatus_BlockInvalid = 100014,
  KIVOCoreStatus_ProcessorNotBuilt = 110001,
  KIVOCoreStatus_ParameterRefused = 110004,
  KIVOCoreStatus_ExtractorNotCreated = 120001,
  KIVOCoreStatus_ExtractorMissing = 120002,
  KIVOCoreStatus_GraphNotPrepared = 130001,
  KIVOCoreStatus_GraphNotBuilt = 130002,
  KIVOCoreStatus_FileUnreadable = 130003,
  KIVOCoreStatus_GraphContextMissing = 130004,
  KIVOCoreStatus_NoEffectOutput = 140001,
  KIVOCoreStatus_ModelStepFailed = 140002,
  KIVOCoreStatus_RunnerFailed = 150000,
  KIVOCoreStatus_ExecutorNotCreated = 150001,
  KIVOCoreStatus_OutputNotRead = 150002,
  KIVOCoreStatus_RunnerWithoutExecutor = 150003,
  KIVOCoreStatus_StartWithoutExecutor = 150004,
  KIVOCoreStatus_RunnerInputRefused = 150005,
  KIVOCoreStatus_NoResultYet = 150006
};

/* The feature a handle is created for. Any 32-bit value may be passed; the
 * values not listed here answer KIVOCoreStatus_Unsupported. */
typedef int32_t KIVOCoreIdentify;
enum identify {
  KIVOCoreIdentify_GraphFromJsonText = 0,
  KIVOCoreIdentify_GraphFromJsonFile = 1,
  KIVOCoreIdentify_GraphFromProcessorName = 100,
  KIVOCoreIdentify_Gain = 101,
  KIVOCoreIdentify_Compressor = 102,
  KIVOCoreIdentify_Chorus = 103,
  KIVOCoreIdentify_Distortion = 104,
  KIVOCoreIdentify_Echo = 105,
  KIVOCoreIdentify_Filter = 106,
  KIVOCoreIdentify_GainAndPan = 107,
  KIVOCoreIdentify_Limiter = 108,
  KIVOCoreIdentify_Reverb = 109,
  KIVOCoreIdentify_Vibrato = 110,
  KIVOCoreIdentify_TimeDomainPitchShifter = 111,
  KIVOCoreIdentify_AECompressor = 113,
  KIVOCoreIdentify_Extractor_F0 = 200,
  KIVOCoreIdentify_Extractor_Onset = 201,
  KIVOCoreIdentify_Extractor_Spectrum = 202,
  KIVOCoreIdentify_Extractor_Volume = 203,
  KIVOCoreIdentify_Extractor_Generic = 204,
  KIVOCoreIdentify_Extractor_VoiceActivity = 205,
  KIVOCoreIdentify_Extractor_BeatTracking = 206,
  KIVOCoreIdentify_Extractor_BeatTrackingOffline = 207,
  KIVOCoreIdentify_Extractor_Music2VibesVideo = 208,
  KIVOCoreIdentify_Extractor_Music2VibesMatch = 209,
  KIVOCoreIdentify_Extractor_NNVAD = 210,
  KIVOCoreIdentify_Extractor_Loudness = 211,
  KIVOCoreIdentify_Effect_AEC = 300,
  KIVOCoreIdentify_Effect_AECMicSelection = 301,
  KIVOCoreIdentify_Effect_AGC = 302,
  KIVOCoreIdentify_Effect_RNNoise16k = 303,
  KIVOCoreIdentify_Effect_RNNoise = 304,
  KIVOCoreIdentify_Effect_Reserved = 305,
  KIVOCoreIdentify_Denoise_Tcn44k = 306,
  KIVOCoreIdentify_Denoise_Tcn16k = 307,
  KIVOCoreIdentify_Denoise_UnetMusic44k = 308,
  KIVOCoreIdentify_Denoise_UnetSpeech44k = 309,
  KIVOCoreIdentify_Denoise_UnetMusic16k = 310,
  KIVOCoreIdentify_Denoise_UnetSpeech16k = 311,
  KIVOCoreIdentify_Denoise_UnetDereverb44k = 312,
  KIVOCoreIdentify_TimeScaler = 400,
  KIVOCoreIdentify_TimeAlign = 502,
  KIVOCoreIdentify_EffectFile = 2000
};

/* Chooses the operation of KIVOCoreSetProperty and KIVOCoreGetPropertyById;
 * separate from the id field of the property record, which several
 * operations read in turn (the *_Record values). */
/* Threads. A property marked "beside processing" may be set from a control
 * thread while another thread is inside KIVOCoreProcess on the same handle;
 * such calls still come from one control thread at a time per handle (the
 * graph properties post into rings with a single producer). Every other
 * property, and every get, is for the thread that processes, or for
 * moments when no process call runs on that handle.
 *   100, 1000  prepare a graph context: not beside processing.
 *   101        denoise configuration: not beside processing.
 *   400, 500   get frame or overall features: not beside processing.
 *   600, 601   extractor parameters: not beside processing.
 *   700 (800)  effect model or seek, extractor model: not beside processing.
 *   900        time-scaler factor: not beside processing.
 *   1001       processor settings: beside processing. Once the context is
 *              prepared the values reach the processor as parameter changes
 *              at the start of the next block (and glide where it smooths,
 *              as those of 1004 do); before preparation they apply at once.
 *   1002, 1003, 1300, 1301, 1302  graph replacement: beside processing; the
 *              new graph is built on the calling thread and fades in from
 *              the next block.
 *   1004, 1005 parameter changes: beside processing; from the next block.
 *   1200, 1400 denoise rate and mode: not beside processing.
 *   get on identify 2000 (encrypted graph state): not beside processing. */
typedef int32_t KIVOCorePropertyId;
enum propertyId {
  KIVOCorePropertyId_Prepare = 100,            /* audioProcessorPrepareParameter */
  KIVOCorePropertyId_DenoiseConfig = 101,      /* YAML text */
  KIVOCorePropertyId_FrameFeatures = 400,      /* get: extractorFeatureSet */
  KIVOCorePropertyId_OverallFeatures = 500,    /* get: extractorFeatureSet */
  KIVOCorePropertyId_ExtractorParameter = 600, /* extractorParameter */
  KIVOCorePropertyId_ExtractorParameterAlt = 601,
  KIVOCorePropertyId_Model = 700,              /* effect: record id 700 model, 800 seek */
  KIVOCorePropertyId_Record_Seek = 800,        /* audio3ASeekParameter */
  KIVOCorePropertyId_TimeScaler = 900,         /* record id 900: float factor "alpha" */
  KIVOCorePropertyId_GraphPrepare = 1000,      /* audioProcessorPrepareParameter */
  KIVOCorePropertyId_ProcessorParameters = 1001,
  KIVOCorePropertyId_GraphFromJsonFile = 1002, /* resourceParameter */
  KIVOCorePropertyId_GraphFromJsonText = 1003, /* resourceParameter */
  KIVOCorePropertyId_ParameterChange = 1004,   /* parameterEvent */
  KIVOCorePropertyId_PlainParameterChange = 1005, /* parameterEvent */
  KIVOCorePropertyId_Denoise = 1200,           /* record id 1201 rate, 1202 mode */
  KIVOCorePropertyId_Record_DenoiseRate = 1201,
  KIVOCorePropertyId_Record_DenoiseMode = 1202,
  KIVOCorePropertyId_EncryptedGraph = 1300,
  KIVOCorePropertyId_ReloadEffectFile = 1301,  /* binaryContextCreateParameter, type 0 */
  KIVOCorePropertyId_ReloadEffectBuffer = 1302, /* binaryContextCreateParameter, type 1 */
  KIVOCorePropertyId_DenoiseAlt = 1400,        /* record id 1401 rate, 1402 mode */
  KIVOCorePropertyId_Record_DenoiseAltRate = 1401,
  KIVOCorePropertyId_Record_DenoiseAltMode = 1402
};

/* ---- Blocks, buffers and properties ------------------------------------ */

/* One block passed to or from the library (16 bytes). An input block needs
 * count >= 1 and the data type its handle takes: 50 (an audioBuffer) for
 * extractors, effects 302-305, the time scaler and graph contexts; 350 (an
 * echoInputBuffers) for effects 300 and 301; 450 for time alignment. */
typedef struct audioBlock {
  int32_t dataType; /* KIVOCoreDataType */
  uint32_t count;   /* records behind data; the library reads only the first */
  void* data;
} audioBlock;
typedef audioBlock KIVOCoreBlock;

/* Audio behind a block of data type 50 (24 bytes). Planar: data holds
 * numChannels pointers of numSamples floats. Interleaved (flag not 0):
 * data[0] holds numChannels x numSamples floats, sample-major. numSamples
 * counts frames per channel; samples are floats with full scale at +-1.
 * The time scaler takes planar buffers only. */
typedef struct audioBuffer {
  uint32_t numChannels;
  uint32_t numSamples;
  int32_t interleaved;
  float** data;
} audioBuffer;

/* One property (32 bytes). The propertyId argument of the call chooses the
 * operation; some operations also read the record id (900 for the time
 * scaler's factor; 700 model or 800 seek for effects; 600 for extractor
 * parameters). dataLength is checked against the record data must hold. */
typedef struct property {
  int32_t type;  /* KIVOCoreDataType of data; a feature get sets it to 250 */
  int32_t id;    /* the record's own id */
  int32_t value; /* carried, not read */
  void* data;
  uint32_t dataLength; /* bytes */
} property;
typedef property KIVOCoreProperty;

/* A property set (16 bytes); length is the array's size in bytes. No handle
 * kind fills one yet (KIVOCoreGetAllProperties). */
typedef struct properties {
  property* items;
  uint32_t length;
} properties;

/* The two signals behind a block of data type 350 (16 bytes), the input of
 * effects 300 and 301: two buffers of the same channel count and length, at
 * most the created channel count. */
typedef struct echoInputBuffers {
  audioBuffer* reference;  /* the far-end signal */
  audioBuffer* microphone; /* the signal to clean */
} echoInputBuffers;

/* The two signals behind a block of data type 450 (16 bytes): the input of
 * time alignment (identify 502). */
typedef struct timeAlignBuffers {
  audioBuffer* first;
  audioBuffer* second;
} timeAlignBuffers;

/* ---- Create parameters and property payloads --------------------------- */

/* Identify 300, 302-305 (8 bytes): at least 100 Hz, 1 or 2 channels. */
typedef struct audio3ACreateParameter {
  uint32_t sampleRate;  /* Hz */
  uint32_t numChannels; /* channels of every block */
} audio3ACreateParameter;

/* Payload of the effect property with record id 800 (8 bytes). */
typedef struct audio3ASeekParameter {
  uint32_t position; /* samples */
  int32_t mode;
} audio3ASeekParameter;

/* Identify 400 (8 bytes): 1 Hz to the rate limit, 1 to 32 channels. */
typedef struct audioTimeScalerCreateParameter {
  uint32_t sampleRate;  /* Hz */
  uint32_t numChannels; /* exactly the channels of every input */
} audioTimeScalerCreateParameter;

/* Identify 200-211 (8 bytes). A format the extractor cannot analyse answers
 * KIVOCoreStatus_ExtractorNotCreated. */
typedef struct extractorCreateParameter {
  uint32_t sampleRate;  /* Hz */
  uint32_t numChannels; /* channels of the blocks */
} extractorCreateParameter;

/* Property ids 100 and 1000 (8 bytes): prepares a graph context. */
typedef struct audioProcessorPrepareParameter {
  uint32_t sampleRate;  /* Hz, 1 to KIVOCORE_MAX_SAMPLE_RATE */
  int32_t maxBlockSize; /* the longest block, frames, 1 to KIVOCORE_MAX_BLOCK_SIZE */
} audioProcessorPrepareParameter;

/* Identify 301, 306-312 and 502 (24 bytes). 301 takes 16000 or 44100 Hz and
 * 1 or 2 channels, and does not read maxBlockSize. */
typedef struct executorContextCreateParameter {
  int32_t sampleRate; /* Hz */
  int32_t maxBlockSize; /* samples per channel */
  const char* modelBuffer;
  int32_t modelBufferSize; /* bytes */
  int32_t numChannels;
} executorContextCreateParameter;

/* Identify 0 and 1; property ids 1002 and 1003 (24 bytes). */
typedef struct resourceParameter {
  const char* text; /* graph JSON text, or a path */
  int32_t pathCount;
  const char** resourcePaths;
} resourceParameter;

/* Identify 2000; property ids 1301 and 1302 (24 bytes): an encrypted effect
 * file by path or in memory. */
typedef struct binaryContextCreateParameter {
  int32_t type; /* 0: data is a path text; 1: data is a memory buffer */
  const void* data;
  int32_t size; /* bytes, type 1 */
} binaryContextCreateParameter;

/* Property ids 1004 and 1005 (24 bytes): one parameter change, applied from
 * the next rendered block. 1004 reads value; 1005 reads plainValue and
 * converts it with the parameter parameterIndex of a processor named
 * processorName. */
typedef struct parameterEvent {
  int32_t port;           /* the graph's parameter-change input port */
  int32_t parameterIndex; /* the parameter's index in its processor (docs/processors.md) */
  float value;      /* normalised, 0 to 1 */
  float plainValue; /* in the parameter's units */
  const char* processorName;
} parameterEvent;

/* Records of property 1001 with type 150, laid end to end (156 bytes;
 * dataLength is their count x 156): each sets the processor's parameter of
 * that name to value. */
typedef struct audioProcessorParameter {
  int32_t reserved0;
  char name[128]; /* NUL-terminated */
  float value;
  float minimum;
  float maximum;
  float power; /* scaling power */
  int32_t reserved1;
  int32_t mode; /* scaling mode */
} audioProcessorParameter;

/* Payload of property ids 600 and 601 with type 251 (24 bytes); read when
 * the record id is 600. */
typedef struct extractorParameter {
  const char* name; /* e.g. "f0_min", "f0_max" (Hz) of identify 200 */
  const void* reserved;
  float value;
} extractorParameter;

/* Tune-to-target creation (24 bytes): its fields are the arguments of
 * KIVOCoreTuneToTargetCreate; no identify reads it. */
typedef struct tuneToTargetCreateParameter {
  int32_t sampleRate;
  const char* midiPath;
  float timeShift; /* seconds */
  float lag;
} tuneToTargetCreateParameter;

/* Records of the interface that no operation reads (16, 24, 32 bytes). */
typedef struct engineCreateParameter {
  void* data;
  int32_t value;
} engineCreateParameter;

typedef struct executorCreateParameter {
  void* data;
  int32_t value0;
  int32_t value1;
  int32_t value2;
} executorCreateParameter;

typedef struct jsonContextCreateParameter {
  int32_t value0;
  int32_t value1;
  void* data0;
  int32_t value2;
  int32_t value3;
  void* data1;
} jsonContextCreateParameter;

/* ---- Feature sets (property type 250) ---------------------------------- */

/* What a get of property 400 or 500 on an extractor fills in: a set of
 * features, each a list of frames, each a position and values; the whole
 * tree is the library's and is released with one KIVOCoreDestroyProperty. */
typedef struct extractorFeatureFrame {
  float position; /* seconds from the start of the stream */
  float reserved;
  float* values;
  int32_t valueCount;
} extractorFeatureFrame; /* 24 bytes */

typedef struct extractorFeature {
  extractorFeatureFrame* frames;
  int32_t frameCount;
  int32_t type; /* 4xx per-frame features, 5xx overall features, -1 unknown */
} extractorFeature; /* 16 bytes */

typedef struct extractorFeatureSet {
  int32_t count;
  extractorFeature* features; /* null when count is 0 */
} extractorFeatureSet; /* 16 bytes */

/* ---- Functions --------------------------------------------------------- */

typedef struct KIVOCoreHandleRecord* KIVOCoreHandle;

/* Receives every log line of the library with its level (4 DEBUG, 16 ERROR,
 * 128 INFO, ...; all: 2 TRACE, 4 DEBUG, 8 FATAL, 16 ERROR, 32 WARNING,
 * 64 VERBOSE, 128 INFO), one at a time, on the thread that logged it. The text lives only during the call. Lines
 * the library would log on the same thread while the callback runs (if it
 * calls back into the library) are dropped. */
typedef void (*KIVOCoreLogCallback)(const char* line, int level);

/* Installs (or, with null, removes) the log callback. While one is
 * installed, the lines of the effect layer's print-log reach it too (tagged
 * "[ostrel]win_2.2.1", one call per line, at DEBUG, INFO, WARNING, ERROR or
 * FATAL as written) and none is written to standard output; without one, the
 * print-log writes to standard output as before. The model engine's lines
 * (kivocore/kivo_engine.h, and the handles that load models) reach it too,
 * at their own levels; without one they go to standard error. Loading the
 * library writes nothing; the inference runtime says its version once, at
 * DEBUG, when it builds its first network. The first call also
 * installs the crash handlers for SIGFPE, SIGILL, SIGSEGV and SIGINT, which
 * report the signal through the callback and abort. A swap (or the removal)
 * waits for a line being handed to the old callback on another thread:
 * once this returns, the callback it replaced is never called again (lines
 * queued by process calls reach the old one before the swap); called from
 * inside the callback it does not wait. Returns 0. */
KIVO_API int32_t KIVOCoreLogConfig(KIVOCoreLogCallback callback);

/* Creates a handle; createParameter is the record the identify names
 * (extractorCreateParameter for 200-211, audio3ACreateParameter for 300 and
 * 302-305, executorContextCreateParameter for 301, 306-312 and 502,
 * audioTimeScalerCreateParameter for 400, resourceParameter for 0 and 1, a
 * processor name text for 100, none for 101-111 and 113,
 * binaryContextCreateParameter for 2000). Answers 0, or the status that says
 * why the handle could not be made (a format the kind refuses among them);
 * on failure *handle is set to null. Any thread. */
KIVO_API int32_t KIVOCoreCreateHandleByIdentify(KIVOCoreHandle* handle, KIVOCoreIdentify identify,
                                                void* createParameter);

/* Destroys the handle and its back end; any thread, once no other call on
 * the handle runs (a destroy that overlaps another call on the same handle
 * frees what that call is using: that stays the host's rule). Handles are
 * values the library never hands out twice in a process, not addresses: a
 * handle destroyed already, or a value no creation returned, is recognised
 * by every function that takes a handle (this one included) and answered
 * KIVOCoreStatus_InvalidArgument with one ERROR line, without touching
 * anything, however many handles were created since. */
KIVO_API int32_t KIVOCoreDestroyHandle(KIVOCoreHandle handle);

/* Sets one property: propertyId chooses the operation among those of the
 * handle's kind (an id of another kind answers KIVOCoreStatus_Unsupported),
 * prop is read and not kept (texts and buffers are copied or used during
 * the call). Answers 0 or the operation's failure status. The thread rules
 * per property are in the comment above enum propertyId. */
KIVO_API int32_t KIVOCoreSetProperty(KIVOCoreHandle handle, KIVOCorePropertyId propertyId,
                                     KIVOCoreProperty* prop);

/* Fills property: on extractors, 400 the per-frame features since the last
 * get 400 and 500 the overall features (type 250, an extractorFeatureSet);
 * on identify 2000, any id, the encrypted graph state (its bytes and
 * dataLength). Other handles answer KIVOCoreStatus_Unsupported. What the
 * library allocates in it is released with KIVOCoreDestroyProperty,
 * whatever the status. Not beside processing: from the processing thread or
 * between process calls. */
KIVO_API int32_t KIVOCoreGetPropertyById(KIVOCoreHandle handle, KIVOCorePropertyId propertyId,
                                         KIVOCoreProperty* prop);

/* Reads nothing and fills nothing: no handle kind supplies a property set,
 * so every call with a live handle and a property set answers
 * KIVOCoreStatus_Unsupported; a null or destroyed handle, or a null set,
 * answers KIVOCoreStatus_InvalidArgument, as in every function. */
KIVO_API int32_t KIVOCoreGetAllProperties(KIVOCoreHandle handle, properties* propertySet);

/* Processes one input block. For every handle kind, an input block must
 * hold at least one record: a block whose count is 0 is refused with
 * KIVOCoreStatus_InvalidArgument before anything of it is read (the library
 * reads only the first record of a larger count).
 *
 * Effect handles (300-305) write into the host's output block, which must
 * carry data type 50 and an audioBuffer with room for the input's channels
 * and samples; its count and data type are then set to 1 and 50. Every call
 * hands back exactly the input's length of processed audio. The effects work
 * in 10 ms frames: while every block is a whole number of frames the output
 * is not delayed; the first time a block is not, the output is delayed from
 * then on by one frame less a sample, with silence in the gap once. The
 * time scaler (400) takes each call's input as one whole signal and answers
 * all of it scaled: round(input length x alpha) frames per channel, in an
 * output buffer it allocates itself (release it with
 * KIVOCoreDestroyAudioBlock); extractors (200-211) take no output block.
 * Echo handles (300, 301) take blocks of any length without allocating.
 *
 * Graph contexts (0, 1, 100-111, 113, 2000) answer
 * KIVOCoreStatus_GraphNotPrepared until property 100 or 1000 succeeded; they
 * take blocks of 1 to the prepared maxBlockSize frames and write them into
 * the host's output block (data type 50, at least as many samples), as many
 * channels as input, output and graph all have.
 *
 * In place: the output buffer may be the input buffer (for echo handles,
 * the microphone buffer) for effects and graph contexts. Effects 302-305
 * process the input buffer itself before copying it out, so it holds the
 * processed block after the call either way.
 *
 * Threads: the handle's processing thread; after the first block, effects
 * into a host output, extractors and graph contexts neither allocate, lock
 * nor log. */
KIVO_API int32_t KIVOCoreProcess(KIVOCoreHandle handle, KIVOCoreBlock* input,
                                 KIVOCoreBlock* output);

/* Checks the handle and both blocks (data type 50) and answers 0 without
 * touching the output (or 100001). Any thread. */
KIVO_API int32_t KIVOCoreProcessRealtime(KIVOCoreHandle handle, KIVOCoreBlock* input,
                                         KIVOCoreBlock* output);

/* Starts a runner's work on data (time alignment, identify 502: one block
 * of data type 450); every other handle answers KIVOCoreStatus_Unsupported. */
KIVO_API int32_t KIVOCoreProcessAsync(KIVOCoreHandle handle, void* data);

/* Release what the library filled in; each sets the data pointer to null and
 * returns 0 (a record whose data is already null is left as it is).
 * KIVOCoreDestroyProperty frees a feature set with all its features and
 * frames, or other library data; KIVOCoreDestroyAudioBlock an audioBuffer
 * with its channels (data type 50), leaving blocks of types 350 and 450,
 * which point to the host's records, alone; KIVOCoreDestroyPropertySet each
 * property of the set, then its array. Any thread; only for memory the
 * library filled in. */
KIVO_API int32_t KIVOCoreDestroyProperty(KIVOCoreProperty* prop);
KIVO_API int32_t KIVOCoreDestroyAudioBlock(KIVOCoreBlock* block);
KIVO_API int32_t KIVOCoreDestroyPropertySet(properties* propertySet);

/* ---- Tune to target ---------------------------------------------------- */

/* Corrects a recorded monophonic voice, offline and in one call, towards the
 * melody of a standard MIDI file: the target is moved by whole octaves into
 * the singer's register and aligned with the sung notes, then the recording
 * is rendered through the pitch corrector holding the aligned notes. Not in
 * the trimmed (Android) build. A context serves one thread at a time. */
typedef struct KIVOCoreTuneToTargetContext KIVOCoreTuneToTargetContext;

/* Reads the target melody (the first track; the file's tempo or 120 beats
 * per minute) and keeps it with the settings. sampleRate: 44100, 48000,
 * 32000, 24000, 22050 or 16000 Hz (a fraction is dropped); timeShift:
 * seconds added to every target note; lag: the corrector's delay in hops of
 * 256 samples, 30 when below 0 or above 100. *status (when not null):
 * 0, KIVOCoreStatus_MidiFileUnreadable (also for a file without tracks),
 * KIVOCoreStatus_SampleRateUnsupported, or KIVOCoreStatus_InvalidArgument
 * for a time shift that is not finite. Null on failure. Any thread. */
KIVO_API KIVOCoreTuneToTargetContext* KIVOCoreTuneToTargetCreate(int32_t* status, double sampleRate,
                                                                 const char* midiPath,
                                                                 float timeShift, float lag);

/* Corrects the recording in input (data type 50; two channels are mixed to
 * one) into output channel 0, and into channel 1 as its copy when output has
 * two channels. The output is in step with the input, without delay: for an
 * input of n samples (n >= 2048), output samples 0 to n - 1 are all written,
 * sample k from input sample k; output samples from n on keep what they
 * held, as does the whole output for n under 2048. Answers 0,
 * KIVOCoreStatus_BlockInvalid, KIVOCoreStatus_OutputBlockTooSmall (output
 * shorter than input) or KIVOCoreStatus_InvalidArgument (null context). */
KIVO_API int32_t KIVOCoreTuneToTargetProcess(KIVOCoreTuneToTargetContext* context,
                                             KIVOCoreBlock* input, KIVOCoreBlock* output);

/* Releases a context (null: KIVOCoreStatus_InvalidArgument). */
KIVO_API int32_t KIVOCoreTuneToTargetDestroy(KIVOCoreTuneToTargetContext* context);

#ifdef __cplusplus
}
#endif

#endif /* KIVOCORE_KIVO_CORE_H_ */
