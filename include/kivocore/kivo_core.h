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
 * KIVOCoreDestroyAudioBlock. */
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

/* One block passed to or from the library (16 bytes). */
typedef struct audioBlock {
  int32_t dataType; /* KIVOCoreDataType */
  uint32_t count;   /* records behind data; the library reads only the first */
  void* data;
} audioBlock;
typedef audioBlock KIVOCoreBlock;

/* Audio behind a block of data type 50 (24 bytes). Planar: data holds
 * numChannels pointers of numSamples floats. Interleaved (flag not 0):
 * data[0] holds numChannels x numSamples floats, sample-major. */
typedef struct audioBuffer {
  uint32_t numChannels;
  uint32_t numSamples;
  int32_t interleaved;
  float** data;
} audioBuffer;

/* One property (32 bytes). */
typedef struct property {
  int32_t type;  /* KIVOCoreDataType of data */
  int32_t id;    /* the record's own id */
  int32_t value; /* carried, not read */
  void* data;
  uint32_t dataLength; /* bytes */
} property;
typedef property KIVOCoreProperty;

/* A property set (16 bytes); length is the array's size in bytes. */
typedef struct properties {
  property* items;
  uint32_t length;
} properties;

/* The two signals behind a block of data type 350 (16 bytes). */
typedef struct echoInputBuffers {
  audioBuffer* reference;  /* the far-end signal */
  audioBuffer* microphone; /* the signal to clean */
} echoInputBuffers;

/* The two signals behind a block of data type 450 (16 bytes). */
typedef struct timeAlignBuffers {
  audioBuffer* first;
  audioBuffer* second;
} timeAlignBuffers;

/* ---- Create parameters and property payloads --------------------------- */

/* Identify 300, 302-305 (8 bytes). */
typedef struct audio3ACreateParameter {
  uint32_t sampleRate;
  uint32_t numChannels;
} audio3ACreateParameter;

/* Payload of the effect property with record id 800 (8 bytes). */
typedef struct audio3ASeekParameter {
  uint32_t position; /* samples */
  int32_t mode;
} audio3ASeekParameter;

/* Identify 400 (8 bytes). */
typedef struct audioTimeScalerCreateParameter {
  uint32_t sampleRate;
  uint32_t numChannels;
} audioTimeScalerCreateParameter;

/* Identify 200-211 (8 bytes). */
typedef struct extractorCreateParameter {
  uint32_t sampleRate;
  uint32_t numChannels;
} extractorCreateParameter;

/* Property ids 100 and 1000 (8 bytes). */
typedef struct audioProcessorPrepareParameter {
  uint32_t sampleRate;
  int32_t maxBlockSize;
} audioProcessorPrepareParameter;

/* Identify 301, 306-312 and 502 (24 bytes). */
typedef struct executorContextCreateParameter {
  int32_t sampleRate;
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

/* Identify 2000; property ids 1301 and 1302 (24 bytes). */
typedef struct binaryContextCreateParameter {
  int32_t type; /* 0: data is a path text; 1: data is a memory buffer */
  const void* data;
  int32_t size; /* bytes, type 1 */
} binaryContextCreateParameter;

/* Property ids 1004 and 1005 (24 bytes). */
typedef struct parameterEvent {
  int32_t port;
  int32_t parameterIndex;
  float value;      /* normalised, 0 to 1 */
  float plainValue; /* in the parameter's units */
  const char* processorName;
} parameterEvent;

/* Records of property 1001 with type 150, laid end to end (156 bytes). */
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

/* Payload of property ids 600 and 601 with type 251 (24 bytes). */
typedef struct extractorParameter {
  const char* name;
  const void* reserved;
  float value;
} extractorParameter;

/* Tune-to-target creation (24 bytes). */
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

typedef struct extractorFeatureFrame {
  float position;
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
 * 128 INFO, ...), one at a time. The text lives only during the call. Lines
 * the library would log on the same thread while the callback runs (if it
 * calls back into the library) are dropped. */
typedef void (*KIVOCoreLogCallback)(const char* line, int level);

/* Installs (or, with null, removes) the log callback. While one is
 * installed, the lines of the effect layer's print-log reach it too (tagged
 * "[ostrel]win_2.2.1", one call per line, at DEBUG, INFO, WARNING, ERROR or
 * FATAL as written) and none is written to standard output; without one, the
 * print-log writes to standard output as before (so does the inference
 * runtime's version line, printed when the library is loaded). The first
 * call also
 * installs the crash handlers for SIGFPE, SIGILL, SIGSEGV and SIGINT, which
 * report the signal through the callback and abort. Returns 0. */
KIVO_API int32_t KIVOCoreLogConfig(KIVOCoreLogCallback callback);

/* Creates a handle; createParameter is the record the identify names. On
 * failure *handle is set to null. */
KIVO_API int32_t KIVOCoreCreateHandleByIdentify(KIVOCoreHandle* handle, KIVOCoreIdentify identify,
                                                void* createParameter);

/* Destroys the handle and its back end. As with free, a
 * destroyed handle must not be used again: passing it to any other function
 * is undefined. A second KIVOCoreDestroyHandle of the same handle (or of a
 * value no creation returned) is recognised and answered
 * KIVOCoreStatus_InvalidArgument without touching anything, as long as no
 * later creation has returned the same address. */
KIVO_API int32_t KIVOCoreDestroyHandle(KIVOCoreHandle handle);

KIVO_API int32_t KIVOCoreSetProperty(KIVOCoreHandle handle, KIVOCorePropertyId propertyId,
                                     KIVOCoreProperty* prop);

/* Fills property; what the library allocates in it is released with
 * KIVOCoreDestroyProperty. */
KIVO_API int32_t KIVOCoreGetPropertyById(KIVOCoreHandle handle, KIVOCorePropertyId propertyId,
                                         KIVOCoreProperty* prop);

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
 * Echo handles (300, 301) take blocks of any length without allocating. */
KIVO_API int32_t KIVOCoreProcess(KIVOCoreHandle handle, KIVOCoreBlock* input,
                                 KIVOCoreBlock* output);

/* Checks the handle and both blocks (data type 50) and answers 0 without
 * touching the output. */
KIVO_API int32_t KIVOCoreProcessRealtime(KIVOCoreHandle handle, KIVOCoreBlock* input,
                                         KIVOCoreBlock* output);

KIVO_API int32_t KIVOCoreProcessAsync(KIVOCoreHandle handle, void* data);

/* Release what the library filled in; each sets the data pointer to null and
 * returns 0 (a record whose data is already null is left as it is). */
KIVO_API int32_t KIVOCoreDestroyProperty(KIVOCoreProperty* prop);
KIVO_API int32_t KIVOCoreDestroyAudioBlock(KIVOCoreBlock* block);
KIVO_API int32_t KIVOCoreDestroyPropertySet(properties* propertySet);

#ifdef __cplusplus
}
#endif

#endif /* KIVOCORE_KIVO_CORE_H_ */
