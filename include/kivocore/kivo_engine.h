/* The model engine's C interface: create an engine from a resource XML that
 * lists model containers, or from one container (a file or a buffer); bind
 * an executor to one of its models by task type; feed it tensors, run it
 * and read the outputs.
 *
 * Every function answers a status, 0 on success. Codes are grouped by
 * hundreds: 1xx handle errors, 2xx file, parameter and tensor errors, 3xx
 * engine and model-loading errors (310 to 315), 4xx executor, relied-model
 * and model-buffer errors, 5xx network decoder errors (531 to 533), 6xx
 * model errors; -1 a missing parameter parser or key, and also an
 * unexpected internal failure (out of memory) that the call caught.
 *
 * Engine lines (loading, refusals, the models' own) go through the
 * library's log: to the callback that KIVOCoreLogConfig (kivocore/kivo_core.h)
 * installs, at their own levels, while one is installed; to standard error
 * otherwise. Loading the library writes nothing.
 *
 * docs/MODELS.md describes what a model container holds and how to make one
 * (the model tool, kivo_model_tool), the resource XML of KIVOEngineCreate
 * and what each model family reads and answers. */
#ifndef KIVOCORE_KIVO_ENGINE_H_
#define KIVOCORE_KIVO_ENGINE_H_

#include <stdbool.h>
#include <stdint.h>

#include "kivocore/kivo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles are values the library hands out, never addresses: no value is
 * handed out twice in a process, so a handle freed already (or never handed
 * out, or of the other kind) answers 110 to every function that takes it,
 * with one ERROR line, even after newer handles were made, and never
 * reaches a newer one. What stays the host's rule: a free must not overlap
 * another call on the same handle (one thread at a time per batch
 * executor, and for a stream executor neither its producer nor its consumer
 * inside a call); a KIVOExecutorFree while another thread is inside
 * KIVOExecutorForward on that executor frees what the Forward is using. */
typedef void* KIVOEngine;
typedef void* KIVOExecutor;

/* What a query fills: exactly one field, by the type code the caller passes
 * (1 int_value, 0 float_value, 3 bool_value, 8 string_value); the others
 * keep what the caller put there. A string is the library's until
 * KIVOReleaseQueryObj frees it. */
typedef struct QueryObject {
  int32_t int_value;
  float float_value;
  bool bool_value;
  char* string_value;
} QueryObject;

/* Type codes of queries and of tensor data (0 is 32-bit float). */
#define KIVO_QUERY_FLOAT 0
#define KIVO_QUERY_INT 1
#define KIVO_QUERY_BOOL 3
#define KIVO_QUERY_STRING 8

/* ---- Engine ----
 * The create functions hand out an engine even when their status is not 0
 * (except KIVOEngineCreateFromFile when the file cannot be read); such an
 * engine may hold some models or none, stays usable for adding models and
 * queries, and must be freed. */

/* The key that opens model containers (and that the model tool seals
 * with): a text of at least 16 bytes, of which the first 16 are the AES-128
 * key; NULL goes back to the built-in key, which opens the containers the
 * library's own callers use. One setting serves the whole process: the
 * engine functions and every handle of kivo_core.h that loads a model. 240
 * (the key unchanged) for a text under 16 bytes. It may be called from any
 * thread at any time: a load that has started keeps the key it started
 * with, and loads that start after the call returns use the new one. The
 * key is never logged. */
KIVO_API int32_t KIVOEngineSetModelKey(const char* key_text);

/* resource_xml_path: a resource XML (docs/MODELS.md) listing container
 * files, each under its task type; a path that is not a regular file
 * answers 312 before anything is read.
 * task_types: "all", or a comma-separated list of the task types to load
 * (each must then be loaded, else 310). 311 for an empty path. A model that
 * fails to load costs a WARNING and the others still load; the status is
 * then the first failure's. */
KIVO_API int32_t KIVOEngineCreate(const char* resource_xml_path, KIVOEngine* engine,
                                  const char* task_types);
/* network_type is that of the older container form: 4 the inference
 * runtime, -1 none. task_type may be null: the model XML's own is used. */
KIVO_API int32_t KIVOEngineCreateFromBuffer(KIVOEngine* engine, const void* model,
                                            uint64_t size, const char* task_type,
                                            int32_t network_type);
/* 210 or 220 when the file cannot be read (210 also for a path that is not
 * a regular file); *engine is then not written. The file is checked from
 * its head before the rest is read, and deciphered where it was read, so a
 * model costs its file's size once. */
KIVO_API int32_t KIVOEngineCreateFromFile(KIVOEngine* engine, const char* model_path,
                                          const char* task_type, int32_t network_type);
/* task_type: task_type_length bytes, not necessarily zero-terminated; a
 * null pointer or a length of 0 keeps the model under its XML's task type,
 * a negative length with a task type answers 310 and loads nothing. A model
 * already kept under that task type is replaced. */
KIVO_API int32_t KIVOEngineAddModel(KIVOEngine engine, const char* model_path,
                                    const char* task_type, int32_t task_type_length);
/* 0 also when no model has that task type. */
KIVO_API int32_t KIVOEngineDeleteModel(KIVOEngine engine, const char* task_type);
/* The key "task_type" with KIVO_QUERY_STRING gives the loaded task types,
 * one per line, in byte order (an empty text for an engine without
 * models). A container that does not open (314) was sealed with another
 * key or is damaged; the log line says which check refused it. */
KIVO_API int32_t KIVOEngineQuery(KIVOEngine engine, const char* key, int32_t type,
                                 QueryObject* out);
/* Free every executor of the engine first: while one lives (or is being
 * created on another thread) the engine is not freed and the call answers
 * 111 (free the executors, then call again).
 * An engine freed already, or never handed out, answers 110 and nothing is
 * touched. A null engine does nothing (0). */
KIVO_API int32_t KIVOEngineFree(KIVOEngine engine);

/* ---- Executors ----
 * An executor binds one model of the engine by task type. The task type
 * also decides what it does: one holding "model" sizes its inputs and
 * outputs from the model's input_num and output_num parameters (1 each by
 * default) and reads its model_version; one holding "tool" has one input
 * and one output; any other answers 410 at Start and Forward. A task type
 * holding "stream" makes a stream executor ("vad" or "beat_tracking"
 * kinds): a producer thread pushes samples with SetInput and ends with
 * SetInputEnd, one consumer thread calls Forward and reads frames with
 * KIVOGetOutput (434 nothing ready, 435 ended, 432 a capacity below the
 * frame). Its statuses and thread rules are in docs/HOST.md.
 *
 * Order: KIVOExecutorCreate, optionally KIVOExecutorSetParams, Start, then
 * per request SetInput for each input, Forward and the output reads;
 * SetInputEnd after the last Forward for models that finish there. Every
 * function from SetInput to GetModelVersion, SetParams and Query answers
 * 110 for a null executor or one that is not live. Free every executor before its engine (the engine's
 * free refuses with 111 while one lives, so an executor never outlives the
 * engine it reads); a model the engine deletes lives on in the executors
 * holding it, but their next Start answers 461. */

/* 461 when the engine has no model of that task type (or is null; a
 * stream executor looks its model up at Start instead), 110 for an engine
 * already freed; the handle is written only on success. A KIVOEngineFree of
 * the engine on another thread during the create answers 111 and the
 * create goes on, or lands first and the create answers 110. */
KIVO_API int32_t KIVOExecutorCreate(KIVOEngine engine, KIVOExecutor* executor,
                                    const char* task_type);
/* Copies count elements of data_type into input input_index: 421 null
 * data, 422 a count below 1, 423 an index outside the inputs (all of them
 * before Start), 427 a data type code without an element size. */
KIVO_API int32_t KIVOExecutorSetInput(KIVOExecutor executor, const void* data, int32_t count,
                                      int32_t input_index, int32_t data_type);
KIVO_API int32_t KIVOExecutorSetInputEnd(KIVOExecutor executor);
/* 0, 410 (task type), 461 (the engine no longer holds the model), 611 (an
 * input_num or output_num outside 0..4096). */
KIVO_API int32_t KIVOExecutorStart(KIVOExecutor executor);
/* The model's own status; 461 without a model, 410 for the task type. */
KIVO_API int32_t KIVOExecutorForward(KIVOExecutor executor);
/* 431 for a null destination in the output reads, 433 an index outside
 * the outputs. */
KIVO_API int32_t KIVOGetOutputNum(KIVOExecutor executor, int32_t* count);
/* dims has room for 8 dimensions. */
KIVO_API int32_t KIVOGetOutputShape(KIVOExecutor executor, int32_t output_index, int32_t* dims,
                                    int32_t* num_dims);
/* Note the order: the destination before the index. */
KIVO_API int32_t KIVOGetOutputDataType(KIVOExecutor executor, int32_t* data_type,
                                       int32_t output_index);
/* capacity in elements; at most that many are copied (432 when negative,
 * 232 when the output holds nothing). */
KIVO_API int32_t KIVOGetOutput(KIVOExecutor executor, int32_t output_index, void* destination,
                               int32_t capacity);
/* *capacity in and out: the text arrives without a terminating zero and
 * *capacity receives its length; 432 (nothing written) when it does not fit. */
KIVO_API int32_t KIVOExecutorGetModelVersion(KIVOExecutor executor, char* version,
                                             int32_t* capacity);
/* JSON parameters handed to the model's context; set them before Start for
 * a context to read them. 470 when the text is not JSON (the executor then
 * holds no parameters). */
KIVO_API int32_t KIVOExecutorSetParams(KIVOExecutor executor, const char* json);
/* Reads the bound model's parameters, as KIVOEngineQuery does the engine's. */
KIVO_API int32_t KIVOExecutorQuery(KIVOExecutor executor, const char* key, int32_t type,
                                   QueryObject* out);
/* A null executor does nothing (0); one freed already, or never handed
 * out, answers 110 and nothing is touched. */
KIVO_API int32_t KIVOExecutorFree(KIVOExecutor executor);

/* Frees the record's string and nulls it; safe to call twice. */
KIVO_API int32_t KIVOReleaseQueryObj(QueryObject* query);

#ifdef __cplusplus
}
#endif

#endif /* KIVOCORE_KIVO_ENGINE_H_ */
