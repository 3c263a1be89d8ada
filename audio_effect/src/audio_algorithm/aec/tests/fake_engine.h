// A model engine behind the engine's C interface for the tests: it records
// what it is asked, answers outputs of a chosen shape (the input's first
// half scaled, and one scalar), and counts what it creates and frees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/c_api/kivo_engine_api.h"

namespace kivo_test {

// The callbacks in backend() carry no context of their own, so each one that needs state reaches
// the installed instance through current(). The handles they give out are that instance's address.
// Tests set the configuration before the engine is used and read the counters and last_input
// afterwards.
struct FakeEngine {
  // Configuration.
  int32_t create_status = 0;
  float gain = 0.5f;
  float second_output = 42.f;
  int32_t frame_dims = 0;  // 0: the input's half
  // What happened.
  std::string task;
  int32_t network_type = -1;
  uint64_t model_size = 0;
  std::vector<float> last_input;
  int engines = 0;
  int executors = 0;
  int engines_freed = 0;
  int executors_freed = 0;
  int forwards = 0;

  // One slot shared by the whole program. The callbacks dereference it unchecked, so it must be
  // set before the engine calls them.
  static FakeEngine*& current() {
    static FakeEngine* engine = nullptr;
    return engine;
  }

  // The entries are positional: their order must follow the fields of KivoEngineBackend. The
  // lambdas capture nothing, which lets them convert to plain function pointers.
  static const KivoEngineBackend& backend() {
    static const KivoEngineBackend table = {
        [](KIVOEngine* engine, const void*, uint64_t size, const char* task, int32_t network) {
          FakeEngine& f = *current();
          f.task = task;
          f.network_type = network;
          f.model_size = size;
          // Counted, and the handle given out, even when create_status reports a failure.
          ++f.engines;
          *engine = &f;
          return f.create_status;
        },
        [](KIVOEngine engine, KIVOExecutor* executor, const char*) {
          ++current()->executors;
          *executor = engine;
          return 0;
        },
        [](KIVOExecutor) { return 0; },
        [](KIVOExecutor, const void* data, uint32_t count, int32_t, int32_t) {
          const float* values = static_cast<const float*>(data);
          // count is in floats, not bytes. The copy stays readable after the caller's buffer is
          // gone.
          current()->last_input.assign(values, values + count);
          return 0;
        },
        [](KIVOExecutor) {
          ++current()->forwards;
          return 0;
        },
        [](KIVOExecutor, uint32_t index, int32_t* dims, int32_t* num_dims) {
          FakeEngine& f = *current();
          *num_dims = 2;
          dims[0] = 1;
          // With 320 input samples, output 0 is shaped {1, 160} and any other index {1, 1}.
          dims[1] = index == 0 ? (f.frame_dims != 0 ? f.frame_dims
                                                    : static_cast<int32_t>(f.last_input.size() / 2))
                               : 1;
          return 0;
        },
        [](KIVOExecutor, uint32_t index, void* destination, uint32_t capacity) {
          FakeEngine& f = *current();
          float* out = static_cast<float*>(destination);
          if (index == 1) {
            out[0] = f.second_output;
            return 0;
          }
          // Bounded by capacity and input, not by the shape answered above: capacity 160 after 320
          // samples writes the first 160.
          for (uint32_t i = 0; i < capacity && i < f.last_input.size(); ++i) {
            out[i] = f.gain * f.last_input[i];
          }
          return 0;
        },
        [](KIVOExecutor) { ++current()->executors_freed; },
        [](KIVOEngine) { ++current()->engines_freed; },
    };
    return table;
  }
};

// Installs a fake engine for the scope.
class ScopedFakeEngine {
 public:
  ScopedFakeEngine() {
    FakeEngine::current() = &engine;
    kivoEngineSetBackend(&FakeEngine::backend());
  }
  ~ScopedFakeEngine() {
    // The backend is withdrawn first, since its callbacks need current().
    kivoEngineSetBackend(nullptr);
    FakeEngine::current() = nullptr;
  }
  // A copy's destructor would uninstall the backend while the first scope still relies on it.
  ScopedFakeEngine(const ScopedFakeEngine&) = delete;
  ScopedFakeEngine& operator=(const ScopedFakeEngine&) = delete;

  FakeEngine engine;
};

}  // namespace kivo_test
