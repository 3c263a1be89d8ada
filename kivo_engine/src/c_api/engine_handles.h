// What an engine or executor handle names, for the library's own code and
// tests that reach past the C interface: null for a handle that is not live.
#pragma once

#include "kivocore/kivo_engine.h"

namespace kivo {

class Engine;
class Executor;

Engine* EngineOfHandle(KIVOEngine handle);
Executor* ExecutorOfHandle(KIVOExecutor handle);

}  // namespace kivo
