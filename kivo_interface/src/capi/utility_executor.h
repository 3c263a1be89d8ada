// A model of the engine run in two steps behind a handle: the host pushes a
// block (KIVOCoreProcessAsync) and later reads the model's first output as
// a property. An ExecutorUtility holds what is particular to one model; the
// UtilityExecutor owns the engine and the executor. Frame160Executor runs a
// 16 kHz model directly on 10 ms blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivocore/kivo_core.h"
#include "kivocore/kivo_engine.h"

namespace kivocore {
namespace capi {

class ExecutorUtility {
 public:
  virtual ~ExecutorUtility() = default;
  virtual void setCreateParameter(const executorContextCreateParameter*) {}
  virtual int32_t getNetworkType() { return 4; }
  virtual std::string getModelName() = 0;
  virtual bool checkCreateParameter(const executorContextCreateParameter* parameter) = 0;
  virtual bool checkInput(const audioBlock* block) = 0;
  // The model input for one block checked by checkInput.
  virtual std::pair<const float*, uint32_t> buildInput(const audioBlock* block) = 0;
  // Gives the property its type, data length and a newly allocated array.
  virtual void createOutputProperty(property* prop) = 0;
  virtual void convertOutput(property*, int32_t /*sampleRate*/) {}
};

// Offset between two signals, in milliseconds (identify 502).
class TimeAlignUtility : public ExecutorUtility {
 public:
  void setCreateParameter(const executorContextCreateParameter* parameter) override;
  int32_t getNetworkType() override { return -1; }
  std::string getModelName() override { return "time_align_model"; }
  bool checkCreateParameter(const executorContextCreateParameter* parameter) override;
  bool checkInput(const audioBlock* block) override;
  std::pair<const float*, uint32_t> buildInput(const audioBlock* block) override;
  void createOutputProperty(property* prop) override;
  void convertOutput(property* prop, int32_t sampleRate) override;

 private:
  int32_t maxBlockSize_ = 0;
  std::vector<float> input_;
};

#ifndef KIVO_ANDROID_TRIM
// Audio events of "aed_model_pets"; no identify creates it. Not shipped in
// the Android build, nor is Frame160Executor.
class AedUtility : public ExecutorUtility {
 public:
  std::string getModelName() override { return "aed_model_pets"; }
  bool checkCreateParameter(const executorContextCreateParameter* parameter) override;
  bool checkInput(const audioBlock* block) override;
  std::pair<const float*, uint32_t> buildInput(const audioBlock* block) override;
  void createOutputProperty(property* prop) override;
};
#endif  // KIVO_ANDROID_TRIM

class UtilityExecutor {
 public:
  explicit UtilityExecutor(ExecutorUtility* utility) : utility_(utility) {}
  explicit UtilityExecutor(std::unique_ptr<ExecutorUtility> utility)
      : utility_(std::move(utility)) {}
  ~UtilityExecutor() { release(); }
  UtilityExecutor(const UtilityExecutor&) = delete;
  UtilityExecutor& operator=(const UtilityExecutor&) = delete;

  // 0, 150001 (a refused parameter) or the engine interface's status.
  int32_t create(const executorContextCreateParameter* parameter);
  // KIVOExecutorStart's status; 150004 without an executor.
  int32_t start();
  // 0, 150000, 150003 or 150005.
  int32_t processAsync(const audioBlock* block);
  // 0, 150001, 150002 (also when the output is larger than the property)
  // or 150006 (no output yet). The property holds new data in every case
  // past 150001, for the host to release.
  int32_t getResult(property* prop);
  void release();

 private:
  std::unique_ptr<ExecutorUtility> utility_;
  KIVOExecutor executor_ = nullptr;
  KIVOEngine engine_ = nullptr;
  executorContextCreateParameter parameter_ = {};
};

#ifndef KIVO_ANDROID_TRIM
class Frame160Executor {
 public:
  explicit Frame160Executor(std::string modelName) : modelName_(std::move(modelName)) {}
  ~Frame160Executor() { release(); }
  Frame160Executor(const Frame160Executor&) = delete;
  Frame160Executor& operator=(const Frame160Executor&) = delete;

  // 0, 100001 (not 16 kHz), 150001 or 150004.
  int32_t create(int32_t sampleRate, const char* modelBuffer, size_t modelBufferSize);
  // 0, 100001, 150001, 150002 or 150003.
  int32_t process(const audioBlock* input, audioBlock* output);
  int32_t release();

 private:
  KIVOExecutor executor_ = nullptr;
  KIVOEngine engine_ = nullptr;
  int32_t shape_[8] = {};
  int32_t numDims_ = 0;
  std::string modelName_;
};
#endif  // KIVO_ANDROID_TRIM

}  // namespace capi
}  // namespace kivocore
