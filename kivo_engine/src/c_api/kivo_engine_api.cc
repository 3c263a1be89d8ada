// The engine functions of the C interface: each checks its handle, turns
// its arguments into the engine's own call and answers that call's status.
// No exception leaves a function: an unexpected one (out of memory, a
// throwing model) answers kInternalFailure with one ERROR line.
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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

kivo::Engine* AsEngine(KIVOEngine handle) { return static_cast<kivo::Engine*>(handle); }
kivo::Executor* AsExecutor(KIVOExecutor handle) { return static_cast<kivo::Executor*>(handle); }

// The engines and executors handed out and not yet freed, with the count of
// live executors of each engine. A free of a handle that is not live (freed
// already, or never handed out) is answered instead of freeing twice, and an
// engine is not freed while an executor still reads it. Only the create and
// free calls take the lock; the calls in between never do.
class LiveHandles {
 public:
  static LiveHandles& Get() {
    static LiveHandles table;
    return table;
  }

  void AddEngine(const kivo::Engine* engine) {
    const std::lock_guard<std::mutex> lock(mutex_);
    engines_.emplace(engine, 0);
  }
  bool IsEngine(const kivo::Engine* engine) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return engines_.count(engine) != 0;
  }
  // 0, 110 for an engine that is not live, 111 while executors live.
  int32_t RemoveEngine(const kivo::Engine* engine) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = engines_.find(engine);
    if (found == engines_.end()) return kInvalidHandle;
    if (found->second != 0) return kEngineHasExecutors;
    engines_.erase(found);
    return 0;
  }
  // False when the engine was freed meanwhile: the executor is then not kept.
  bool AddExecutor(const kivo::Executor* executor, const kivo::Engine* engine) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (engine != nullptr) {
      const auto found = engines_.find(engine);
      if (found == engines_.end()) return false;
      ++found->second;
    }
    executors_.emplace(executor, engine);
    return true;
  }
  bool RemoveExecutor(const kivo::Executor* executor) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = executors_.find(executor);
    if (found == executors_.end()) return false;
    if (found->second != nullptr) --engines_[found->second];
    executors_.erase(found);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const kivo::Engine*, int64_t> engines_;
  std::unordered_map<const kivo::Executor*, const kivo::Engine*> executors_;
};

// Every executor call refuses a null handle before anything else.
bool NullExecutor(KIVOExecutor executor) {
  if (executor != nullptr) return false;
  KIVO_LOG(kivo::kLogError) << "NULL Executor handle.\n";
  return true;
}

// The engine is handed out before it loads anything, so a host frees it
// whatever the status.
int32_t CreateFromBytes(KIVOEngine* engine, const void* model, uint64_t size, const char* task_type,
                        int32_t network_type) {
  auto owned = std::make_unique<kivo::Engine>();
  kivo::Engine* created = owned.get();
  if (engine == nullptr) return kInvalidHandle;
  LiveHandles::Get().AddEngine(created);
  *engine = owned.release();
  return created->CreateFromBuffer(model, size, task_type != nullptr ? task_type : "",
                                   network_type);
}

}  // namespace

extern "C" {

int32_t KIVOEngineCreate(const char* resource_xml_path, KIVOEngine* engine,
                         const char* task_types) {
  return Guarded("KIVOEngineCreate", [&]() -> int32_t {
    if (engine == nullptr) return kInvalidHandle;
    auto owned = std::make_unique<kivo::Engine>();
    kivo::Engine* created = owned.get();
    LiveHandles::Get().AddEngine(created);
    *engine = owned.release();
    return created->CreateFromResource(resource_xml_path != nullptr ? resource_xml_path : "",
                                       task_types != nullptr ? task_types : "all");
  });
}

int32_t KIVOEngineCreateFromBuffer(KIVOEngine* engine, const void* model, uint64_t size,
                                   const char* task_type, int32_t network_type) {
  return Guarded("KIVOEngineCreateFromBuffer",
                 [&] { return CreateFromBytes(engine, model, size, task_type, network_type); });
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
    if (engine == nullptr) return kInvalidHandle;
    auto owned = std::make_unique<kivo::Engine>();
    kivo::Engine* created = owned.get();
    LiveHandles::Get().AddEngine(created);
    *engine = owned.release();
    return created->CreateFromModelString(std::move(model), task_type != nullptr ? task_type : "");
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
    return static_cast<int32_t>(AsEngine(engine)->AlterModel(&request));
  });
}

int32_t KIVOEngineDeleteModel(KIVOEngine engine, const char* task_type) {
  if (engine == nullptr) {
    KIVO_LOG(kivo::kLogError) << "Engine handle is nullptr\n";
    return kivo::kEngineTaskNotLoaded;
  }
  return Guarded("KIVOEngineDeleteModel", [&] {
    kivo::ModelRequest request;
    request.action = "delete";
    request.task_type = task_type != nullptr ? task_type : "";
    return static_cast<int32_t>(AsEngine(engine)->AlterModel(&request));
  });
}

int32_t KIVOEngineQuery(KIVOEngine engine, const char* key, int32_t type, QueryObject* out) {
  if (engine == nullptr || out == nullptr) {
    KIVO_LOG(kivo::kLogError) << "Invalid handle or query obj\n";
    return kInvalidHandle;
  }
  return Guarded("KIVOEngineQuery", [&] {
    const kivo::ParamParser* parser = AsEngine(engine)->GetParamParser();
    if (parser == nullptr) {
      KIVO_LOG(kivo::kLogError) << "Parser does not exist\n";
      return static_cast<int32_t>(kivo::kParamMissingKey);
    }
    return static_cast<int32_t>(parser->Query(key != nullptr ? key : "", type, out));
  });
}

int32_t KIVOEngineFree(KIVOEngine engine) {
  if (engine == nullptr) return 0;
  const int32_t status = LiveHandles::Get().RemoveEngine(AsEngine(engine));
  if (status == kInvalidHandle) {
    KIVO_LOG(kivo::kLogError) << "KIVOEngineFree: the engine is not live: freed already, or "
                                 "not made by a KIVOEngineCreate function\n";
    return status;
  }
  if (status == kEngineHasExecutors) {
    KIVO_LOG(kivo::kLogError) << "KIVOEngineFree: the engine still has executors: free them "
                                 "first\n";
    return status;
  }
  delete AsEngine(engine);
  return 0;
}

int32_t KIVOExecutorCreate(KIVOEngine engine, KIVOExecutor* executor, const char* task_type) {
  return Guarded("KIVOExecutorCreate", [&]() -> int32_t {
    if (executor == nullptr) {
      KIVO_LOG(kivo::kLogError) << "NULL Executor handle location.\n";
      return kInvalidHandle;
    }
    if (engine != nullptr && !LiveHandles::Get().IsEngine(AsEngine(engine))) {
      KIVO_LOG(kivo::kLogError) << "KIVOExecutorCreate: the engine is not live\n";
      return kInvalidHandle;
    }
    const std::string task = task_type != nullptr ? task_type : "";
    // A stream executor binds its model at Start, so its Init always
    // answers 0.
    std::unique_ptr<kivo::Executor> created;
    if (task.find("stream") != std::string::npos) {
      created = std::make_unique<kivo::StreamExecutor>();
    } else {
      created = std::make_unique<kivo::Executor>();
    }
    const int status = created->Init(AsEngine(engine), task);
    if (status != 0) return static_cast<int32_t>(status);
    if (!LiveHandles::Get().AddExecutor(created.get(), AsEngine(engine))) {
      KIVO_LOG(kivo::kLogError) << "KIVOExecutorCreate: the engine is not live\n";
      return kInvalidHandle;
    }
    *executor = created.release();
    return 0;
  });
}

int32_t KIVOExecutorSetInput(KIVOExecutor executor, const void* data, int32_t count,
                             int32_t input_index, int32_t data_type) {
  if (NullExecutor(executor)) return kInvalidHandle;
  return Guarded("KIVOExecutorSetInput", [&] {
    return AsExecutor(executor)->SetInput(data, count, input_index, data_type);
  });
}

int32_t KIVOExecutorSetInputEnd(KIVOExecutor executor) {
  if (NullExecutor(executor)) return kInvalidHandle;
  return Guarded("KIVOExecutorSetInputEnd", [&] { return AsExecutor(executor)->SetInputEnd(0); });
}

int32_t KIVOExecutorStart(KIVOExecutor executor) {
  if (NullExecutor(executor)) return kInvalidHandle;
  return Guarded("KIVOExecutorStart", [&] { return AsExecutor(executor)->Start(); });
}

int32_t KIVOExecutorForward(KIVOExecutor executor) {
  if (NullExecutor(executor)) return kInvalidHandle;
  return Guarded("KIVOExecutorForward", [&] { return AsExecutor(executor)->Forward(); });
}

int32_t KIVOGetOutputNum(KIVOExecutor executor, int32_t* count) {
  if (NullExecutor(executor)) return kInvalidHandle;
  return AsExecutor(executor)->GetOutputNum(count);
}

int32_t KIVOGetOutputShape(KIVOExecutor executor, int32_t output_index, int32_t* dims,
                           int32_t* num_dims) {
  if (NullExecutor(executor)) return kInvalidHandle;
  // A stream executor sizes its frame staging here.
  return Guarded("KIVOGetOutputShape", [&] {
    return AsExecutor(executor)->GetOutputShape(dims, num_dims, output_index);
  });
}

int32_t KIVOGetOutputDataType(KIVOExecutor executor, int32_t* data_type, int32_t output_index) {
  if (NullExecutor(executor)) return kInvalidHandle;
  return AsExecutor(executor)->GetOutputDataType(data_type, output_index);
}

int32_t KIVOGetOutput(KIVOExecutor executor, int32_t output_index, void* destination,
                      int32_t capacity) {
  if (NullExecutor(executor)) return kInvalidHandle;
  // The executor may lower its copy of the capacity; the host's stays.
  int32_t length = capacity;
  return AsExecutor(executor)->GetOutput(destination, &length, output_index);
}

int32_t KIVOExecutorGetModelVersion(KIVOExecutor executor, char* version, int32_t* capacity) {
  if (NullExecutor(executor)) return kInvalidHandle;
  return AsExecutor(executor)->GetModelVersion(version, capacity);
}

// Text that is not JSON answers the executor's 470 and a null handle 110:
// parameters that never arrived are not a success.
int32_t KIVOExecutorSetParams(KIVOExecutor executor, const char* json) {
  if (NullExecutor(executor)) return kInvalidHandle;
  return Guarded("KIVOExecutorSetParams", [&] { return AsExecutor(executor)->SetParams(json); });
}

int32_t KIVOExecutorQuery(KIVOExecutor executor, const char* key, int32_t type, QueryObject* out) {
  if (executor == nullptr || out == nullptr) {
    KIVO_LOG(kivo::kLogError) << "Invalid handle or query obj\n";
    return kInvalidHandle;
  }
  return Guarded("KIVOExecutorQuery", [&] {
    const kivo::ParamParser* parser = AsExecutor(executor)->GetParamParser();
    if (parser == nullptr) {
      KIVO_LOG(kivo::kLogError) << "Parser does not exist\n";
      return static_cast<int32_t>(kivo::kParamMissingKey);
    }
    return static_cast<int32_t>(parser->Query(key != nullptr ? key : "", type, out));
  });
}

int32_t KIVOExecutorFree(KIVOExecutor executor) {
  if (executor == nullptr) return 0;
  if (!LiveHandles::Get().RemoveExecutor(AsExecutor(executor))) {
    KIVO_LOG(kivo::kLogError) << "KIVOExecutorFree: the executor is not live: freed already, or "
                                 "not made by KIVOExecutorCreate\n";
    return kInvalidHandle;
  }
  delete AsExecutor(executor);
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
