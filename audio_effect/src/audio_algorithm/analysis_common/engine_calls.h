// The model-engine C functions that the model-backed extractors call, held
// as one table so that a test can put a scripted engine behind an extractor.
// Every extractor the factory builds uses libraryEngineCalls(); a scripted
// table keeps its state behind the handles it hands out.
#pragma once

#include "kivocore/kivo_engine.h"

struct EngineCalls {
  decltype(&KIVOEngineCreateFromBuffer) createFromBuffer;
  decltype(&KIVOExecutorCreate) executorCreate;
  decltype(&KIVOExecutorStart) executorStart;
  decltype(&KIVOExecutorSetInput) setInput;
  decltype(&KIVOExecutorSetInputEnd) setInputEnd;
  decltype(&KIVOExecutorForward) forward;
  decltype(&KIVOGetOutputShape) getOutputShape;
  decltype(&KIVOGetOutput) getOutput;
  decltype(&KIVOExecutorFree) executorFree;
  decltype(&KIVOEngineFree) engineFree;
  // Reads the bound model's parameters (the model class a container names).
  decltype(&KIVOExecutorQuery) executorQuery;
  decltype(&KIVOReleaseQueryObj) releaseQuery;
};

// The engine of this library.
const EngineCalls& libraryEngineCalls();
