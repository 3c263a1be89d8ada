// Drives the model engine's C interface as a hostile host would: a container
// (raw bytes, or a model XML the harness seals, over a small network or
// none) through KIVOEngineCreateFromBuffer, an executor of a task type from
// a table (batch, tool, the two stream kinds, one that does neither), JSON
// parameters, inputs of any count, index and type code, the output reads,
// and the frees in the wrong order and twice, which must be answered (111,
// then 110) and touch nothing.
//
// Input: byte 0 picks the container form (bits 0-1), the task type (bits
// 2-4) and the network type (bit 5); then "\n--\n" separates the container
// text, the JSON parameters and the input records (4 bytes each: element
// count, input index, data type code, fill).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_parts.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

const kivo_test::DenseNetwork& Network() {
  static const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({16, 8, 4}, 3);
  return net;
}

void ReadOutputs(KIVOExecutor executor) {
  int32_t count = 0;
  if (KIVOGetOutputNum(executor, &count) != 0) return;
  std::vector<float> room(4096);
  for (int32_t i = -1; i < count && i < 8; ++i) {
    int32_t dims[8] = {};
    int32_t num_dims = 0;
    KIVOGetOutputShape(executor, i, dims, &num_dims);
    int32_t type = 0;
    KIVOGetOutputDataType(executor, &type, i);
    // Capacities in floats; an 8-byte type gets half as many elements.
    KIVOGetOutput(executor, i, room.data(), 2048);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  static const char* const kTaskTypes[8] = {
      "fuzz_model",        "fuzz_tool",   "vad_model_stream_mobile", "beat_tracking_stream_model",
      "fuzz_neither",      "",            "time_align_model",        "kws_model"};
  const std::uint8_t mode = data[0];
  const char* task = kTaskTypes[(mode >> 2) & 7];
  const int32_t network_type = (mode & 0x20) ? -1 : 4;
  const std::vector<std::string> parts =
      kivo_fuzz::SplitParts(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 3);

  std::string container;
  switch (mode & 3) {
    case 0:
      container = parts[0];
      break;
    case 1:
      container = kivo_test::BuildModelContainer(parts[0], "", "");
      break;
    default:
      container = kivo_test::BuildModelContainer(parts[0], Network().description,
                                                 Network().weights);
  }

  KIVOEngine engine = nullptr;
  KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), task, network_type);
  if (engine == nullptr) __builtin_trap();  // handed out whatever the status
  QueryObject query{};
  KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &query);
  KIVOReleaseQueryObj(&query);

  KIVOExecutor executor = nullptr;
  if (KIVOExecutorCreate(engine, &executor, task) == 0) {
    KIVOExecutorSetParams(executor, parts[1].c_str());
    const int32_t started = KIVOExecutorStart(executor);
    const bool stream = std::strstr(task, "stream") != nullptr;
    if (stream) {
      int32_t dims[8] = {};
      int32_t num_dims = 0;
      KIVOGetOutputShape(executor, 0, dims, &num_dims);
    }
    const std::string& records = parts[2];
    for (size_t at = 0; at + 4 <= records.size() && at < 64; at += 4) {
      const auto* r = reinterpret_cast<const std::uint8_t*>(records.data() + at);
      const int32_t count = static_cast<int32_t>(r[0]) * 16 - 8;  // -8 to 4072
      const int32_t index = static_cast<int8_t>(r[1]);
      const int32_t type = static_cast<int8_t>(r[2]) % 12;
      // Room for count elements of any type, filled with a pattern.
      std::vector<std::uint8_t> bytes(static_cast<size_t>(count > 0 ? count : 1) * 8);
      for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(r[3] + k * 7);
      if (type == 0) {
        auto* floats = reinterpret_cast<float*>(bytes.data());
        for (size_t k = 0; k < bytes.size() / 4; ++k) floats[k] = 0.25f * static_cast<float>(k % 9) - 1.0f;
      }
      KIVOExecutorSetInput(executor, bytes.data(), count, index, type);
      KIVOExecutorForward(executor);
      ReadOutputs(executor);
    }
    char version[64];
    int32_t capacity = static_cast<int32_t>(sizeof version);
    KIVOExecutorGetModelVersion(executor, version, &capacity);
    QueryObject key{};
    KIVOExecutorQuery(executor, "model_key", KIVO_QUERY_STRING, &key);
    KIVOReleaseQueryObj(&key);
    // A stream's end waits for its consumer: only batch executors end here.
    if (!stream && started == 0) {
      KIVOExecutorSetInputEnd(executor);
      ReadOutputs(executor);
    }
    if (KIVOEngineFree(engine) != 111) __builtin_trap();  // an executor lives
    if (KIVOExecutorFree(executor) != 0) __builtin_trap();
    if (KIVOExecutorFree(executor) != 110) __builtin_trap();
  }
  if (KIVOEngineFree(engine) != 0) __builtin_trap();
  if (KIVOEngineFree(engine) != 110) __builtin_trap();
  return 0;
}
