// A stand-in for the model engine behind a model-backed extractor: its
// table of calls answers the statuses a test sets and hands out the rows it
// scripts, and it records what the extractor fed and freed. The test passes
// the script itself as the model bytes; the handles point back to it.
// Tests only.
//
//   kivotest::EngineScript script;
//   script.rows = {{0.9f}, {0.1f}};
//   ostrel::NNVAD vad(16000, kivotest::ScriptedEngineCalls());
//   vad.loadModel(script.bytes(), sizeof script);
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/engine_calls.h"

namespace kivotest {

struct EngineScript {
  // Statuses of the calls (0: success).
  int32_t create = 0;
  int32_t executorCreate = 0;
  int32_t start = 0;
  int32_t shapeStatus = 0;
  int32_t setInput = 0;
  int32_t setInputEnd = 0;
  int32_t forwardStatus = 0;  // while rows are left; 440 afterwards
  std::vector<int32_t> shape = {1, 1};
  // The model class the bound model's "model_key" names.
  const char* modelKey = "BeatTrackingModelTf";
  // Each GetOutput hands out the front row (at most the capacity) and drops it.
  std::deque<std::vector<float>> rows;

  // What the extractor did.
  std::string taskType;
  std::string executorTaskType;
  int32_t networkType = 0;
  std::vector<float> fed;
  bool keepFed = true;  // off for allocation counts
  int inputEnds = 0;
  int forwards = 0;
  int enginesMade = 0;
  int enginesFreed = 0;
  int executorsMade = 0;
  int executorsFreed = 0;

  const char* bytes() const { return reinterpret_cast<const char*>(this); }
};

namespace scripted {

struct Handle {
  EngineScript* script;
};

inline EngineScript* of(void* handle) {
  return handle != nullptr ? static_cast<Handle*>(handle)->script : nullptr;
}

inline int32_t createFromBuffer(KIVOEngine* engine, const void* model, uint64_t, const char* task,
                                int32_t network) {
  auto* script = const_cast<EngineScript*>(static_cast<const EngineScript*>(model));
  *engine = new Handle{script};  // handed out even on failure, as the engine does
  ++script->enginesMade;
  script->taskType = task != nullptr ? task : "";
  script->networkType = network;
  return script->create;
}
inline int32_t executorCreate(KIVOEngine engine, KIVOExecutor* executor, const char* task) {
  EngineScript* script = of(engine);
  if (script == nullptr) return 461;
  if (script->executorCreate != 0) return script->executorCreate;
  *executor = new Handle{script};
  ++script->executorsMade;
  script->executorTaskType = task;
  return 0;
}
inline int32_t start(KIVOExecutor executor) {
  EngineScript* script = of(executor);
  return script == nullptr ? 110 : script->start;
}
inline int32_t setInput(KIVOExecutor executor, const void* data, int32_t count, int32_t, int32_t) {
  EngineScript* script = of(executor);
  if (script == nullptr) return 110;
  if (script->setInput != 0) return script->setInput;
  const float* samples = static_cast<const float*>(data);
  if (script->keepFed) script->fed.insert(script->fed.end(), samples, samples + count);
  return 0;
}
inline int32_t setInputEnd(KIVOExecutor executor) {
  EngineScript* script = of(executor);
  if (script == nullptr) return 110;
  ++script->inputEnds;
  return script->setInputEnd;
}
inline int32_t forward(KIVOExecutor executor) {
  EngineScript* script = of(executor);
  if (script == nullptr) return 110;
  ++script->forwards;
  return script->rows.empty() ? 440 : script->forwardStatus;
}
inline int32_t getOutputShape(KIVOExecutor executor, int32_t, int32_t* dims, int32_t* count) {
  EngineScript* script = of(executor);
  if (script == nullptr) return 110;
  if (script->shapeStatus != 0) return script->shapeStatus;
  std::copy(script->shape.begin(), script->shape.end(), dims);
  *count = static_cast<int32_t>(script->shape.size());
  return 0;
}
inline int32_t getOutput(KIVOExecutor executor, int32_t, void* destination, int32_t capacity) {
  EngineScript* script = of(executor);
  if (script == nullptr) return 110;
  if (destination == nullptr) return 431;
  if (script->rows.empty()) return 434;
  const std::vector<float>& row = script->rows.front();
  const size_t n = std::min(row.size(), static_cast<size_t>(std::max(capacity, 0)));
  std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n),
            static_cast<float*>(destination));
  script->rows.pop_front();
  return 0;
}
inline int32_t executorFree(KIVOExecutor executor) {
  if (EngineScript* script = of(executor)) ++script->executorsFreed;
  delete static_cast<Handle*>(executor);
  return 0;
}
inline int32_t engineFree(KIVOEngine engine) {
  if (EngineScript* script = of(engine)) ++script->enginesFreed;
  delete static_cast<Handle*>(engine);
  return 0;
}
inline int32_t executorQuery(KIVOExecutor executor, const char* key, int32_t type,
                             QueryObject* out) {
  EngineScript* script = of(executor);
  if (script == nullptr || out == nullptr) return 110;
  if (std::string(key) != "model_key" || type != KIVO_QUERY_STRING) return -1;
  const size_t n = std::strlen(script->modelKey);
  out->string_value = static_cast<char*>(std::calloc(n + 1, 1));
  std::memcpy(out->string_value, script->modelKey, n);
  return 0;
}
inline int32_t releaseQuery(QueryObject* query) {
  if (query != nullptr) {
    std::free(query->string_value);
    query->string_value = nullptr;
  }
  return 0;
}

}  // namespace scripted

inline const EngineCalls& ScriptedEngineCalls() {
  static const EngineCalls calls = {
      scripted::createFromBuffer, scripted::executorCreate, scripted::start,
      scripted::setInput,         scripted::setInputEnd,    scripted::forward,
      scripted::getOutputShape,   scripted::getOutput,      scripted::executorFree,
      scripted::engineFree,       scripted::executorQuery,  scripted::releaseQuery,
  };
  return calls;
}

}  // namespace kivotest
