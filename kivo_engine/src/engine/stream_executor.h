// The executor behind a KIVOExecutor handle whose task type holds "stream":
// runs a model on a stream of audio. Start builds a pipeline of a feature
// node, a model node and, for beat tracking, a down-beat node; a producer
// thread pushes samples with SetInput and ends the stream with SetInputEnd,
// while a consumer thread advances the pipeline with Forward and takes the
// results frame by frame with GetOutput.
//
// Threads: one producer (SetInput, SetInputEnd) and one consumer (Forward
// and the output queries); Init, Start and destruction while neither runs.
// The pipeline's buffers carry their own spin-taken locks; the executor's
// mutex and condition variable serve only the end-of-input handshake.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo_engine/src/engine/executor.h"
#include "kivo_engine/src/pipeline/pipeline.h"

namespace kivo {

// Status codes of the stream executor beyond the batch executor's.
constexpr int kStreamFlushed = 2;
constexpr int kStreamPushFailed = 420;
constexpr int kStreamShapeMismatch = 424;
constexpr int kStreamBufferFull = 425;
constexpr int kStreamInputEnded = 426;
constexpr int kStreamNoOutputYet = 434;
constexpr int kStreamNoMoreOutput = 435;
constexpr int kStreamNothingDone = 440;
constexpr int kStreamNoPipeline = 463;

class StreamExecutor : public Executor {
 public:
  StreamExecutor();
  ~StreamExecutor() override;

  // Binds the engine and task type; the model is looked up again by Start,
  // so this answers 0 even when the engine does not hold it yet.
  int Init(Engine* engine, const std::string& task_type) override;
  // Builds a new pipeline for the model the engine holds under the task
  // type now: 0; 461 when it holds none; 611 for an input_num or output_num
  // out of range or a node that refuses the model's parameters; 615 for
  // parameters beyond the bounds of what a pushed sample may cost (the
  // feature frames and the network runs over them); 410 for a
  // task type holding neither "beat_tracking" nor "vad". A failed Start
  // leaves no pipeline.
  //
  // A stream ends once: Start keeps the end flags, so after SetInputEnd a
  // new Start gives a fresh pipeline while pushes stay refused (426) and
  // Forward keeps answering 2. A host that wants a new stream creates a new
  // executor.
  int Start() override;
  // Producer side: pushes `length` samples (32-bit floats; the data type
  // must be a 4-byte code) into source port `index`. 0; 421 null data, 422
  // length below 1 or above the source ring's capacity, 423 an index
  // outside the inputs, 427 a data type whose elements are not 4 bytes,
  // 463 no pipeline, 424 not whole frames, 425 no room for the whole push
  // (nothing is stored; retry after the consumer's next Forward), 426 the
  // stream has ended, 420 otherwise.
  int SetInput(const void* data, int length, int index, int data_type) override;
  // Producer side: ends the whole stream (the index must name an input:
  // 423). The first call waits at most 100 ms; later calls return at once.
  int SetInputEnd(int index) override;
  // Consumer side: one pass over the nodes (0 when some node completed a
  // step, 440 when none did); once the input has ended, the flush, after
  // which every call answers 2. 463 without a pipeline.
  int Forward() override;
  int GetOutputNum(int* count) override;
  // Hands out one frame of output `index` per call; *length in: the room in
  // floats (432 when it is below the frame length: nothing is handed out),
  // out: the frame length, or 0 with 434 (nothing ready yet) or 435 (the
  // output has ended and is drained).
  int GetOutput(void* buffer, int* length, int index) override;
  // {1, frame length}; also sizes the staging of fetched frames to 100
  // frames of that length, which GetOutput needs.
  int GetOutputShape(int* dims, int* count, int index) override;
  int GetOutputDataType(int* type, int index) override;

  // The pipeline Start built, or null.
  const Pipeline* pipeline() const { return pipeline_.get(); }

 private:
  // Builds the nodes of the topology into `pipeline`: false (with an ERROR
  // line) when a node refuses its set-up or its insertion, or when the
  // nodes' settings lie beyond the bounds of settings_bounds.h (*bounds is
  // then 615).
  bool BuildVad(Pipeline* pipeline, int* bounds);
  bool BuildBeatTracking(Pipeline* pipeline, int* bounds);
  // The output index as GetOutput and the shape queries check it: inside
  // both the model's output_num and the pipeline's outputs.
  bool ValidOutput(int index) const;

  std::string output_node_;
  std::mutex end_mutex_;
  std::condition_variable end_condition_;
  std::atomic<bool> end_requested_{false};
  std::atomic<bool> complete_{false};
  std::atomic<bool> input_ended_{false};
  std::unique_ptr<Pipeline> pipeline_;
  // Frame length of each pipeline output, read once at Start so that the
  // consumer's calls look nothing up.
  std::vector<int32_t> output_lengths_;
  // Samples the source ring holds: no longer push can ever fit.
  int64_t source_capacity_ = 0;
  OutputStaging staging_;
  int32_t read_cursor_ = 0;
};

}  // namespace kivo
