// The model engine's C interface as the library's own callers use it:
// create an engine from a model container, bind an executor to one of its
// models, feed it, run it and read its outputs. Statuses are 0 on success.
//
// Until the engine itself is built every call goes to the backend installed
// with kivoEngineSetBackend; with none installed, engine creation answers
// 315 (no model family can read the container) and hands out a null engine,
// and the executor calls answer 110 for the null executor they then get.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KIVOEngine;
typedef void* KIVOExecutor;

// The engine handle is written whatever the status; the host frees it.
int32_t KIVOEngineCreateFromBuffer(KIVOEngine* engine, const void* model, uint64_t size,
                                   const char* task_type, int32_t network_type);
// A plain executor unless the task type holds "stream"; the handle is
// written only on success.
int32_t KIVOExecutorCreate(KIVOEngine engine, KIVOExecutor* executor, const char* task_type);
int32_t KIVOExecutorStart(KIVOExecutor executor);
int32_t KIVOExecutorSetInput(KIVOExecutor executor, const void* data, uint32_t count,
                             int32_t input_index, int32_t data_type);
int32_t KIVOExecutorForward(KIVOExecutor executor);
// dims has room for 8 dimensions.
int32_t KIVOGetOutputShape(KIVOExecutor executor, uint32_t output_index, int32_t* dims,
                           int32_t* num_dims);
int32_t KIVOGetOutput(KIVOExecutor executor, uint32_t output_index, void* destination,
                      uint32_t capacity);
int32_t KIVOExecutorFree(KIVOExecutor executor);
int32_t KIVOEngineFree(KIVOEngine engine);

// The status of every executor call on a null handle.
#define KIVO_ENGINE_NULL_EXECUTOR 110
// Engine creation while no engine can be built.
#define KIVO_ENGINE_NO_MODEL_CREATOR 315

// The calls behind the interface above; every entry must be set.
typedef struct KivoEngineBackend {
  int32_t (*create_from_buffer)(KIVOEngine* engine, const void* model, uint64_t size,
                                const char* task_type, int32_t network_type);
  int32_t (*executor_create)(KIVOEngine engine, KIVOExecutor* executor, const char* task_type);
  int32_t (*executor_start)(KIVOExecutor executor);
  int32_t (*executor_set_input)(KIVOExecutor executor, const void* data, uint32_t count,
                                int32_t input_index, int32_t data_type);
  int32_t (*executor_forward)(KIVOExecutor executor);
  int32_t (*get_output_shape)(KIVOExecutor executor, uint32_t output_index, int32_t* dims,
                              int32_t* num_dims);
  int32_t (*get_output)(KIVOExecutor executor, uint32_t output_index, void* destination,
                        uint32_t capacity);
  void (*executor_free)(KIVOExecutor executor);
  void (*engine_free)(KIVOEngine engine);
} KivoEngineBackend;

// Installs the backend (null restores the built-in one) and answers the one
// that was installed before. Not thread-safe: set it before engines exist.
const KivoEngineBackend* kivoEngineSetBackend(const KivoEngineBackend* backend);

#ifdef __cplusplus
}
#endif
