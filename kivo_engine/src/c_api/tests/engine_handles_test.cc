// Engine and executor handles as a careless or hostile host uses them: a
// stale handle after the allocator has reused its address, a handle of the
// other kind, and an executor created while another thread frees its
// engine.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

using kivo_test::LogCapture;
using kivo_test::ModelXml;

const std::string& VadContainer() {
  static const std::string container =
      kivo_test::BuildModelContainer(ModelXml("VadModel", "none", "v_model", "", ""), "", "");
  return container;
}

KIVOEngine NewEngine() {
  KIVOEngine engine = nullptr;
  const std::string& c = VadContainer();
  EXPECT_EQ(KIVOEngineCreateFromBuffer(&engine, c.data(), c.size(), nullptr, 4), 0);
  return engine;
}

// A freed engine's or executor's memory is what the next create gets from
// the allocator; the handle values still differ, every one of them.
TEST(EngineHandles, AHandleValueIsNeverHandedOutTwice) {
  std::set<void*> seen;
  KIVOEngine holder = NewEngine();
  for (int i = 0; i < 1000; ++i) {
    KIVOEngine engine = NewEngine();
    KIVOExecutor executor = nullptr;
    ASSERT_EQ(KIVOExecutorCreate(holder, &executor, "v_model"), 0);
    EXPECT_TRUE(seen.insert(engine).second) << i;
    EXPECT_TRUE(seen.insert(executor).second) << i;
    ASSERT_EQ(KIVOExecutorFree(executor), 0);
    ASSERT_EQ(KIVOEngineFree(engine), 0);
  }
  EXPECT_EQ(KIVOEngineFree(holder), 0);
}

// Every function taking a handle answers 110 for one freed already (while a
// newer handle of the same kind lives), for one of the other kind and for
// a value never handed out; the newer handle is untouched.
TEST(EngineHandles, EveryCallOnAStaleHandleAnswers110) {
  KIVOEngine stale_engine = NewEngine();
  KIVOExecutor stale_executor = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(stale_engine, &stale_executor, "v_model"), 0);
  ASSERT_EQ(KIVOExecutorFree(stale_executor), 0);
  ASSERT_EQ(KIVOEngineFree(stale_engine), 0);
  KIVOEngine engine = NewEngine();
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "v_model"), 0);

  float data[4] = {};
  int32_t n = 4;
  int32_t dims[8] = {};
  char version[8];
  QueryObject q{};
  struct EngineCall {
    const char* name;
    int32_t (*call)(KIVOEngine, QueryObject*);
  };
  const EngineCall engine_calls[] = {
      {"Query", [](KIVOEngine e, QueryObject* o) { return KIVOEngineQuery(e, "task_type", 8, o); }},
      {"AddModel", [](KIVOEngine e, QueryObject*) { return KIVOEngineAddModel(e, "x", "t", 1); }},
      {"DeleteModel", [](KIVOEngine e, QueryObject*) { return KIVOEngineDeleteModel(e, "v_model"); }},
      {"ExecutorCreate",
       [](KIVOEngine e, QueryObject*) {
         KIVOExecutor x = nullptr;
         return KIVOExecutorCreate(e, &x, "v_model");
       }},
      {"Free", [](KIVOEngine e, QueryObject*) { return KIVOEngineFree(e); }},
  };
  struct ExecutorCall {
    const char* name;
    int32_t (*call)(KIVOExecutor, float*, int32_t*, int32_t*, char*, QueryObject*);
  };
  const ExecutorCall executor_calls[] = {
      {"SetInput", [](KIVOExecutor x, float* d, int32_t*, int32_t*, char*,
                      QueryObject*) { return KIVOExecutorSetInput(x, d, 4, 0, 0); }},
      {"SetInputEnd", [](KIVOExecutor x, float*, int32_t*, int32_t*, char*,
                         QueryObject*) { return KIVOExecutorSetInputEnd(x); }},
      {"Start", [](KIVOExecutor x, float*, int32_t*, int32_t*, char*,
                   QueryObject*) { return KIVOExecutorStart(x); }},
      {"Forward", [](KIVOExecutor x, float*, int32_t*, int32_t*, char*,
                     QueryObject*) { return KIVOExecutorForward(x); }},
      {"GetOutputNum", [](KIVOExecutor x, float*, int32_t* c, int32_t*, char*,
                          QueryObject*) { return KIVOGetOutputNum(x, c); }},
      {"GetOutputShape", [](KIVOExecutor x, float*, int32_t* c, int32_t* d, char*,
                            QueryObject*) { return KIVOGetOutputShape(x, 0, d, c); }},
      {"GetOutputDataType", [](KIVOExecutor x, float*, int32_t* c, int32_t*, char*,
                               QueryObject*) { return KIVOGetOutputDataType(x, c, 0); }},
      {"GetOutput", [](KIVOExecutor x, float* d, int32_t*, int32_t*, char*,
                       QueryObject*) { return KIVOGetOutput(x, 0, d, 4); }},
      {"GetModelVersion", [](KIVOExecutor x, float*, int32_t* c, int32_t*, char* v,
                             QueryObject*) { return KIVOExecutorGetModelVersion(x, v, c); }},
      {"SetParams", [](KIVOExecutor x, float*, int32_t*, int32_t*, char*,
                       QueryObject*) { return KIVOExecutorSetParams(x, "{}"); }},
      {"Query", [](KIVOExecutor x, float*, int32_t*, int32_t*, char*,
                   QueryObject* o) { return KIVOExecutorQuery(x, "model_key", 8, o); }},
      {"Free", [](KIVOExecutor x, float*, int32_t*, int32_t*, char*,
                  QueryObject*) { return KIVOExecutorFree(x); }},
  };
  void* const never = reinterpret_cast<void*>(uintptr_t{0x5a5a5a5a5a});
  for (void* handle : {stale_engine, static_cast<void*>(executor), never}) {
    for (const EngineCall& c : engine_calls) {
      SCOPED_TRACE(c.name);
      LogCapture capture;
      EXPECT_EQ(c.call(handle, &q), 110);
      EXPECT_EQ(capture.Take().size(), 1u);
    }
  }
  for (void* handle : {stale_executor, static_cast<void*>(engine), never}) {
    for (const ExecutorCall& c : executor_calls) {
      SCOPED_TRACE(c.name);
      LogCapture capture;
      EXPECT_EQ(c.call(handle, data, &n, dims, version, &q), 110);
      EXPECT_EQ(capture.Take().size(), 1u);
    }
  }
  // The live handles are as they were.
  ASSERT_EQ(KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "v_model");
  KIVOReleaseQueryObj(&q);
  EXPECT_EQ(KIVOExecutorStart(executor), 0);
  EXPECT_EQ(KIVOEngineFree(engine), 111);
  EXPECT_EQ(KIVOExecutorFree(executor), 0);
  EXPECT_EQ(KIVOEngineFree(engine), 0);
}

// The engine's free lands before, during or after the executor's create: a
// create that succeeds holds the engine (its free answers 111), one that
// loses answers 110; the models are never freed under the create (ASan,
// TSan).
TEST(EngineHandlesThreads, AnExecutorCreatedWhileItsEngineIsFreed) {
  int created = 0;
  int refused = 0;
  LogCapture capture;
  for (int trial = 0; trial < 300; ++trial) {
    KIVOEngine engine = NewEngine();
    std::atomic<int> ready{0};
    KIVOExecutor executor = nullptr;
    int32_t create_status = -2;
    int32_t free_status = -2;
    std::thread creator([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      create_status = KIVOExecutorCreate(engine, &executor, "v_model");
    });
    std::thread freer([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      // A little later than the create's start, to land inside it often.
      for (int spin = 0; spin < trial % 64; ++spin) std::this_thread::yield();
      free_status = KIVOEngineFree(engine);
    });
    creator.join();
    freer.join();
    if (free_status == 0) {
      EXPECT_EQ(create_status, 110) << trial;
      EXPECT_EQ(executor, nullptr);
      ++refused;
    } else {
      ASSERT_EQ(free_status, 111) << trial;
      ASSERT_EQ(create_status, 0) << trial;
      EXPECT_EQ(KIVOExecutorStart(executor), 0);
      EXPECT_EQ(KIVOExecutorFree(executor), 0);
      EXPECT_EQ(KIVOEngineFree(engine), 0);
      ++created;
    }
  }
  EXPECT_EQ(created + refused, 300);
}

}  // namespace
