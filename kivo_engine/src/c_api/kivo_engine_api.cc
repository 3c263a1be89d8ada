// The engine functions of the C interface: each checks its handle, turns
// its arguments into the engine's own call and answers that call's status.
// No exception leaves a function: an unexpected one (out of memory, a
// throwing model) answers kInternalFailure with one ERROR line.
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "common_util/handle_table.h"
#include "kivo_engine/src/c_api/engine_handles.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/engine/executor.h"
#include "kivo_engine/src/engine/stream_executor.h"
#include "kivocore/kivo_engine.h"

namespace {

constexpr int32_t kInvalidHandle = 110;
constexpr int32_t kEngineHasExecutors = 111;
constexpr int32_t kInternalFailure = -1;
constexpr int32_t kKeyTooShort = 240;

template <class Call>
int32_t Guarded(const char* function, Call&& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    KIVO_LOG(kivo::kLogError) << function << " failed: " << e.what() << "\n";
  } catch (...) {
    KIVO_LOG(kivo::kLogError) << function << " failed.\n";
  }
  return kInternalFailure;
}

// The engines and executors handed out and not yet freed. A handle value
// names one object for the whole process (common_util/handle_table.h), so a
// handle freed already, or never handed out, is answered 110 by every call
// instead of reaching freed memory or a newer object at the same address.
// An engine keeps the count of its executors, those being created included:
// it is not freed while one of them reads it.
struct EngineEntry {
  std::unique_ptr<kivo::Engine> engine;
  int64_t executors = 0;  // under the table's lock
};
struct ExecutorEntry {
  std::unique_ptr<kivo::Executor> executor;
  EngineEntry* engine = nullptr;  // null for an executor made without one
};

constexpr uint32_t kEngineKind = 1;
constexpr uint32_t kExecutorKind = 2;

// Never destroyed: a free from a host's own exit-time code still finds it.
kivocore::HandleTable& Handles() {
  static kivocore::HandleTable& table = *new kivocore::HandleTable;
  return table;
}

EngineEntry* FindEngine(KIVOEngine handle) {
  return static_cast<EngineEntry*>(Handles().Find(handle, kEngineKind));
}
ExecutorEntry* FindExecutor(KIVOExecutor handle) {
  return static_cast<ExecutorEntry*>(Handles().Find(handle, kExecutorKind));
}

// Hands out a new engine; null only when the table is full.
KIVOEngine AddEngine(EngineEntry** created) {
  auto entry = std::make_unique<EngineEntry>();
  entry->engine = std::make_unique<kivo::Engine>();
  const auto lock = Handles().Lock();
  void* handle = Handles().Add(entry.get(), kEngineKind);
  if (handle == nullptr) return nullptr;
  *created = entry.release();
  return handle;
}

// The engine of a live handle, or null with the function's line.
kivo::Engine* LiveEngine(KIVOEngine handle, const char* function) {
  EngineEntry* entry = FindEngine(handle);
  if (entry != nullptr) return entry->engine.get();
  KIVO_LOG(kivo::kLogError) << function << ": the engine is not live: freed already, or not "
                               "made by a KIVOEngineCreate function\n";
  return nullptr;
}

// Every executor call refuses a null or unknown handle before anything
// else. The lookup takes no lock and allocates nothing, so a stream's
// producer and consumer calls stay real-time.
kivo::Executor* LiveExecutor(KIVOExecutor handle) {
  if (handle == nullptr) {
    KIVO_LOG(kivo::kLogError) << "NULL Executor handle.\n";
    return nullptr;
  }
  ExecutorEntry* entry = FindExecutor(handle);
  if (entry != nullptr) return entry->executor.get();
  KIVO_LOG(kivo::kLogError) << "The executor is not live: freed already, or not made by "
                               "KIVOExecutorCreate\n";
  return nullptr;
}

// Hands out a new engine and answers what the load answers; the engine is
// handed out before it loads anything, so a host frees it whatever the
// status.
template <class Load>
int32_t CreateEngine(KIVOEngine* engine, Load&& load) {
  if (engine == nullptr) return kInvalidHandle;
  EngineEntry* created = nullptr;
  KIVOEngine handle = AddEngine(&created);
  if (handle == nullptr) {
    KIVO_LOG(kivo::kLogError) << "No engine handle is left to hand out\n";
    return kInternalFailure;
  }
  *engine = handle;
  return load(*created->engine);
}

}  // namespace

extern "C" {

int32_t KIVOEngineCreate(const char* resource_xml_path, KIVOEngine* engine,
                         const char* task_types) {
  return Guarded("KIVOEngineCreate", [&]() -> int32_t {
    return CreateEngine(engine, [&](kivo::Engine& created) {
      return created.CreateFromResource(resource_xml_path != nullptr ? resource_xml_path : "",
                                        task_types != nullptr ? task_types : "all");
    });
  });
}

int32_t KIVOEngineCreateFromBuffer(KIVOEngine* engine, const void* model, uint64_t size,
                                   const char* task_type, int32_t network_type) {
  return Guarded("KIVOEngineCreateFromBuffer", [&]() -> int32_t {
    return CreateEngine(engine, [&](kivo::Engine& created) {
      return created.CreateFromBuffer(model, size, task_type != nullptr ? task_type : "",
                                      network_type);
    });
  });
}

int32_t KIVOEngineCreateFromFile(KIVOEngine* engine, const char* model_path, const char* task_type,
                                 int32_t network_type) {
  return Guarded("KIVOEngineCreateFromFile", [&]() -> int32_t {
    // The file is read and deciphered in one buffer, which becomes the
    // engine's model string.
    std::string model;
    const int status = kivo::ReadModelFile(model_path != nullptr ? model_path : "",
                                           task_type != nullptr ? task_type : "", network_type,
                                           &model);
    if (status != 0) return static_cast<int32_t>(status);
    return CreateEngine(engine, [&](kivo::Engine& created) {
      return created.CreateFromModelString(std::move(model),
                                           task_type != nullptr ? task_type : "");
    });
  });
}

int32_t KIVOEngineSetModelKey(const char* key_text) {
  return Guarded("KIVOEngineSetModelKey", [&]() -> int32_t {
    if (key_text == nullptr) {
      kivo::ResetModelContainerKeyText();
      return 0;
    }
    // Never logged: the line says only why the text was refused.
    if (!kivo::SetModelContainerKeyText(key_text)) {
      KIVO_LOG(kivo::kLogError) << "KIVOEngineSetModelKey: a key text needs at least "
                                << kivo::kModelContainerKeyBytes
                                << " bytes; the key in use is unchanged.\n";
      return kKeyTooShort;
    }
    return 0;
  });
}

int32_t KIVOEngineAddModel(KIVOEngine engine, const char* model_path, const char* task_type,
                           int32_t task_type_length) {
  if (engine == nullptr) {
    KIVO_LOG(kivo::kLogError) << "Engine handle is nullptr\n";
    return kivo::kEngineTaskNotLoaded;
  }
  kivo::Engine* live = LiveEngine(engine, "KIVOEngineAddModel");
  if (live == nullptr) return kInvalidHandle;
  // A negative length is no task type the host could have meant: it is
  // refused rather than taken as "the XML's own".
  if (task_type != nullptr && task_type_length < 0) {
    KIVO_LOG(kivo::kLogError) << "KIVOEngineAddModel: task_type_length " << task_type_length
                              << " is negative\n";
    return kivo::kEngineTaskNotLoaded;
  }
  return Guarded("KIVOEngineAddModel", [&] {
    kivo::ModelRequest request;
    request.action = "add";
    if (task_type != nullptr && task_type_length > 0) {
      request.task_type.assign(task_type, static_cast<size_t>(task_type_length));
    }
    request.model_path = model_path != nullptr ? model_path : "";
    return static_cast<int32_t>(live->AlterModel(&request));
  });
}

int32_t KIVOEngineDeleteModel(KIVOEngine engine, const char* task_type) {
  if (engine == nullptr) {
    KIVO_LOG(kivo::kLogError) << "Engine handle is nullptr\n";
    return kivo::kEngineTaskNotLoaded;
  }
  kivo::Engine* live = LiveEngine(engine, "KIVOEngineDeleteModel");
  if (live == nullptr) return kInvalidHandle;
  return Guarded("KIVOEngineDeleteModel", [&] {
    kivo::ModelRequest request;
    request.action = "delete";
    request.task_type = task_type != nullptr ? task_type : "";
    return static_cast<int32_t>(live->AlterModel(&request));
  });
}

int32_t KIVOEngineQuery(KIVOEngine engine, const char* key, int32_t type, QueryObject* out) {
  if (engine == nullptr || out == nullptr) {
    KIVO_LOG(kivo::kLogError) << "Invalid handle or query obj\n";
    return kInvalidHandle;
  }
  kivo::Engine* live = LiveEngine(engine, "KIVOEngineQuery");
  if (live == nullptr) return kInvalidHandle;
  return Guarded("KIVOEngineQuery", [&] {
    const kivo::ParamParser* parser = live->GetParamParser();
    if (parser == nullptr) {
      KIVO_LOG(kivo::kLogError) << "Parser does not exist\n";
      return static_cast<int32_t>(kivo::kParamMissingKey);
    }
    return static_cast<int32_t>(parser->Query(key != nullptr ? key : "", type, out));
  });
}

int32_t KIVOEngineFree(KIVOEngine engine) {
  if (engine == nullptr) return 0;
  std::unique_ptr<EngineEntry> freed;
  {
    const auto lock = Handles().Lock();
    EngineEntry* entry = FindEngine(engine);
    if (entry == nullptr) {
      KIVO_LOG(kivo::kLogError) << "KIVOEngineFree: the engine is not live: freed already, or "
                                   "not made by a KIVOEngineCreate function\n";
      return kInvalidHandle;
    }
    if (entry->executors != 0) {
      KIVO_LOG(kivo::kLogError) << "KIVOEngineFree: the engine still has executors: free them "
                                   "first\n";
      return kEngineHasExecutors;
    }
    freed.reset(static_cast<EngineEntry*>(Handles().Remove(engine, kEngineKind)));
  }
  // Outside the lock: the engine's models may take long to free.
  freed.reset();
  return 0;
}

int32_t KIVOExecutorCreate(KIVOEngine engine, KIVOExecutor* executor, const char* task_type) {
  return Guarded("KIVOExecutorCreate", [&]() -> int32_t {
    if (executor == nullptr) {
      KIVO_LOG(kivo::kLogError) << "NULL Executor handle location.\n";
      return kInvalidHandle;
    }
    // The engine counts this executor from here on, so a free on another
    // thread answers 111 for the whole create instead of deleting the
    // models Init is copying.
    EngineEntry* owner = nullptr;
    if (engine != nullptr) {
      const auto lock = Handles().Lock();
      owner = FindEngine(engine);
      if (owner == nullptr) {
        KIVO_LOG(kivo::kLogError) << "KIVOExecutorCreate: the engine is not live\n";
        return kInvalidHandle;
      }
      ++owner->executors;
    }
    struct Release {
      EngineEntry*& owner;
      ~Release() {
        if (owner == nullptr) return;
        const auto lock = Handles().Lock();
        --owner->executors;
      }
    } release{owner};
    auto entry = std::make_unique<ExecutorEntry>();
    const std::string task = task_type != nullptr ? task_type : "";
    // A stream executor binds its model at Start, so its Init always
    // answers 0.
    if (task.find("stream") != std::string::npos) {
      entry->executor = std::make_unique<kivo::StreamExecutor>();
    } else {
      entry->executor = std::make_unique<kivo::Executor>();
    }
    const int status =
        entry->executor->Init(owner != nullptr ? owner->engine.get() : nullptr, task);
    if (status != 0) return static_cast<int32_t>(status);
    entry->engine = owner;
    const auto lock = Handles().Lock();
    void* handle = Handles().Add(entry.get(), kExecutorKind);
    if (handle == nullptr) {
      KIVO_LOG(kivo::kLogError) << "KIVOExecutorCreate: no executor handle is left to hand out\n";
      return kInternalFailure;
    }
    entry.release();
    owner = nullptr;  // the executor keeps the engine's count
    *executor = handle;
    return 0;
  });
}

int32_t KIVOExecutorSetInput(KIVOExecutor executor, const void* data, int32_t count,
                             int32_t input_index, int32_t data_type) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return Guarded("KIVOExecutorSetInput",
                 [&] { return live->SetInput(data, count, input_index, data_type); });
}

int32_t KIVOExecutorSetInputEnd(KIVOExecutor executor) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return Guarded("KIVOExecutorSetInputEnd", [&] { return live->SetInputEnd(0); });
}

int32_t KIVOExecutorStart(KIVOExecutor executor) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return Guarded("KIVOExecutorStart", [&] { return live->Start(); });
}

int32_t KIVOExecutorForward(KIVOExecutor executor) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return Guarded("KIVOExecutorForward", [&] { return live->Forward(); });
}

int32_t KIVOGetOutputNum(KIVOExecutor executor, int32_t* count) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return live->GetOutputNum(count);
}

int32_t KIVOGetOutputShape(KIVOExecutor executor, int32_t output_index, int32_t* dims,
                           int32_t* num_dims) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  // A stream executor sizes its frame staging here.
  return Guarded("KIVOGetOutputShape",
                 [&] { return live->GetOutputShape(dims, num_dims, output_index); });
}

int32_t KIVOGetOutputDataType(KIVOExecutor executor, int32_t* data_type, int32_t output_index) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return live->GetOutputDataType(data_type, output_index);
}

int32_t KIVOGetOutput(KIVOExecutor executor, int32_t output_index, void* destination,
                      int32_t capacity) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  // The executor may lower its copy of the capacity; the host's stays.
  int32_t length = capacity;
  return live->GetOutput(destination, &length, output_index);
}

int32_t KIVOExecutorGetModelVersion(KIVOExecutor executor, char* version, int32_t* capacity) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return live->GetModelVersion(version, capacity);
}

// Text that is not JSON answers the executor's 470 and a null handle 110:
// parameters that never arrived are not a success.
int32_t KIVOExecutorSetParams(KIVOExecutor executor, const char* json) {
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return Guarded("KIVOExecutorSetParams", [&] { return live->SetParams(json); });
}

int32_t KIVOExecutorQuery(KIVOExecutor executor, const char* key, int32_t type, QueryObject* out) {
  if (executor == nullptr || out == nullptr) {
    KIVO_LOG(kivo::kLogError) << "Invalid handle or query obj\n";
    return kInvalidHandle;
  }
  kivo::Executor* live = LiveExecutor(executor);
  if (live == nullptr) return kInvalidHandle;
  return Guarded("KIVOExecutorQuery", [&] {
    const kivo::ParamParser* parser = live->GetParamParser();
    if (parser == nullptr) {
      KIVO_LOG(kivo::kLogError) << "Parser does not exist\n";
      return static_cast<int32_t>(kivo::kParamMissingKey);
    }
    return static_cast<int32_t>(parser->Query(key != nullptr ? key : "", type, out));
  });
}

int32_t KIVOExecutorFree(KIVOExecutor executor) {
  if (executor == nullptr) return 0;
  std::unique_ptr<ExecutorEntry> freed;
  {
    const auto lock = Handles().Lock();
    freed.reset(static_cast<ExecutorEntry*>(Handles().Remove(executor, kExecutorKind)));
    if (freed == nullptr) {
      KIVO_LOG(kivo::kLogError) << "KIVOExecutorFree: the executor is not live: freed already, "
                                   "or not made by KIVOExecutorCreate\n";
      return kInvalidHandle;
    }
  }
  // The executor is freed before the engine may be: its engine's count
  // falls only once nothing of it reads the engine.
  EngineEntry* owner = freed->engine;
  freed.reset();
  if (owner != nullptr) {
    const auto lock = Handles().Lock();
    --owner->executors;
  }
  return 0;
}

int32_t KIVOReleaseQueryObj(QueryObject* query) {
  if (query != nullptr && query->string_value != nullptr) {
    std::free(query->string_value);
    query->string_value = nullptr;
  }
  return 0;
}

}  // extern "C"

namespace kivo {

Engine* EngineOfHandle(KIVOEngine handle) {
  EngineEntry* entry = FindEngine(handle);
  return entry != nullptr ? entry->engine.get() : nullptr;
}

Executor* ExecutorOfHandle(KIVOExecutor handle) {
  ExecutorEntry* entry = FindExecutor(handle);
  return entry != nullptr ? entry->executor.get() : nullptr;
}

}  // namespace kivo
