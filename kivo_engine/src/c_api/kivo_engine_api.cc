#include "kivo_engine/src/c_api/kivo_engine_api.h"

#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

int32_t noEngine(KIVOEngine* engine, const void*, uint64_t, const char*, int32_t) {
  if (engine != nullptr) *engine = nullptr;
  return KIVO_ENGINE_NO_MODEL_CREATOR;
}
int32_t noExecutor(KIVOEngine, KIVOExecutor*, const char*) { return KIVO_ENGINE_NO_MODEL_CREATOR; }
int32_t nullExecutor(KIVOExecutor) { return KIVO_ENGINE_NULL_EXECUTOR; }
int32_t nullInput(KIVOExecutor, const void*, uint32_t, int32_t, int32_t) {
  return KIVO_ENGINE_NULL_EXECUTOR;
}
int32_t nullShape(KIVOExecutor, uint32_t, int32_t*, int32_t*) { return KIVO_ENGINE_NULL_EXECUTOR; }
int32_t nullOutput(KIVOExecutor, uint32_t, void*, uint32_t) { return KIVO_ENGINE_NULL_EXECUTOR; }
void freeNothing(void*) {}

const KivoEngineBackend kBuiltIn = {noEngine,  noExecutor, nullExecutor, nullInput,  nullExecutor,
                                    nullShape, nullOutput, freeNothing,  freeNothing};

const KivoEngineBackend* g_backend = &kBuiltIn;

// Every executor call refuses a null handle before the backend sees it.
bool nullHandle(KIVOExecutor executor) {
  if (executor != nullptr) return false;
  log_printf(OSTREL_LOG_ERROR, "NULL Executor handle.\n");
  return true;
}

}  // namespace

extern "C" {

const KivoEngineBackend* kivoEngineSetBackend(const KivoEngineBackend* backend) {
  const KivoEngineBackend* previous = g_backend == &kBuiltIn ? nullptr : g_backend;
  g_backend = backend != nullptr ? backend : &kBuiltIn;
  return previous;
}

int32_t KIVOEngineCreateFromBuffer(KIVOEngine* engine, const void* model, uint64_t size,
                                   const char* task_type, int32_t network_type) {
  return g_backend->create_from_buffer(engine, model, size, task_type != nullptr ? task_type : "",
                                       network_type);
}

int32_t KIVOExecutorCreate(KIVOEngine engine, KIVOExecutor* executor, const char* task_type) {
  return g_backend->executor_create(engine, executor, task_type);
}

int32_t KIVOExecutorStart(KIVOExecutor executor) {
  return nullHandle(executor) ? KIVO_ENGINE_NULL_EXECUTOR : g_backend->executor_start(executor);
}

int32_t KIVOExecutorSetInput(KIVOExecutor executor, const void* data, uint32_t count,
                             int32_t input_index, int32_t data_type) {
  return nullHandle(executor)
             ? KIVO_ENGINE_NULL_EXECUTOR
             : g_backend->executor_set_input(executor, data, count, input_index, data_type);
}

int32_t KIVOExecutorForward(KIVOExecutor executor) {
  return nullHandle(executor) ? KIVO_ENGINE_NULL_EXECUTOR : g_backend->executor_forward(executor);
}

int32_t KIVOGetOutputShape(KIVOExecutor executor, uint32_t output_index, int32_t* dims,
                           int32_t* num_dims) {
  return nullHandle(executor) ? KIVO_ENGINE_NULL_EXECUTOR
                              : g_backend->get_output_shape(executor, output_index, dims, num_dims);
}

int32_t KIVOGetOutput(KIVOExecutor executor, uint32_t output_index, void* destination,
                      uint32_t capacity) {
  return nullHandle(executor)
             ? KIVO_ENGINE_NULL_EXECUTOR
             : g_backend->get_output(executor, output_index, destination, capacity);
}

int32_t KIVOExecutorFree(KIVOExecutor executor) {
  if (executor != nullptr) g_backend->executor_free(executor);
  return 0;
}

int32_t KIVOEngineFree(KIVOEngine engine) {
  if (engine != nullptr) g_backend->engine_free(engine);
  return 0;
}

}  // extern "C"
