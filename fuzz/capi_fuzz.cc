// Drives the C interface as a hostile host would: a handle of any identify
// made from a create record of any rate, channel count and block size, then
// a few calls in any order: properties with short, random or well-formed
// payloads, blocks of any shape (channel counts, lengths, layouts, missing
// pointers) holding non-finite and huge samples, reads, and the release of
// whatever the library handed out. Every pointer the host passes points to
// memory of the stated size, as a correct host's would; everything else is
// the input's.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "kivocore/kivo_core.h"

namespace {

constexpr int32_t kIdentifies[] = {0,   1,   100, 101, 102, 103, 104, 105, 106, 107, 108,
                                   109, 110, 111, 113, 200, 201, 202, 203, 204, 205, 206,
                                   207, 208, 209, 210, 211, 300, 301, 302, 303, 304, 305,
                                   306, 309, 312, 400, 502, 2000, -1, 112, 999};
constexpr int32_t kPropertyIds[] = {100,  101,  400,  500,  600,  601,  700,  800,  900,
                                    1000, 1001, 1002, 1003, 1004, 1005, 1200, 1201, 1300,
                                    1301, 1302, 1400, 1401, -1,   0,    2};
constexpr int32_t kDataTypes[] = {0, 1, 2, 50, 150, 250, 251, 350, 450, -7};
constexpr uint32_t kRates[] = {0,      1,      8000,   16000,      22050,      44100,
                               48000,  96000,  192000, 384000,     384001,     1000000,
                               65535,  2147483647u, 4294967295u};
constexpr int32_t kBlocks[] = {0, 1, 64, 160, 480, 512, 1024, 4096, 1048576, 1048577,
                               -1, 100000000, 268435456, 2147483647};
const char* const kTexts[] = {"Gain", "Filter", "Reverb", "Limiter", "AECompressor", "Fliter",
                              "", "{}", "not json",
                              R"({"version": "12.2.2", "node_id": "g", "node_type": "processor_node",
                                  "processor_name": "Gain", "processor_state": {},
                                  "ports": {"input_audio_channels": [2],
                                            "output_audio_channels": [2]}})",
                              "parameters: {Gain dB: -6}", "parameters: {Filter Mode: Lowpass}",
                              "name: tcn_denoise\nconfig: {a: 1}", "/no/such/file.json"};

// Texts the host owns for the length of one input; each NUL-terminated.
class Texts {
 public:
  const char* make(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return path(in);
    texts_.push_back(in.ConsumeRandomLengthString(256));
    return texts_.back().c_str();
  }
  // Paths come from the table only: a path the input spelled could name a
  // device that never ends (/dev/zero), which no file reader can bound.
  const char* path(FuzzedDataProvider& in) { return in.PickValueInArray(kTexts); }

 private:
  std::deque<std::string> texts_;  // growing never moves the texts
};

float sampleFrom(FuzzedDataProvider& in) {
  static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   3.4e38f,
                                   -3.4e38f,
                                   1e-40f,
                                   65537.0f,
                                   1.0f,
                                   -1.0f};
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < std::size(kSpecial)) return kSpecial[pick];
  return static_cast<float>(pick) / 128.0f - 1.0f;
}

// A planar or interleaved buffer whose stated shape matches its memory,
// except where the input asks for missing pointers.
struct HostBuffer {
  std::vector<std::vector<float>> channels;
  std::vector<float*> table;
  audioBuffer buffer{};

  void fill(FuzzedDataProvider& in, bool withSamples) {
    const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, 6);
    const uint32_t frames = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 4096)
                                             : in.ConsumeIntegralInRange<uint32_t>(0, 48);
    const bool interleaved = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    const size_t arrays = interleaved ? 1 : count;
    const size_t length = interleaved ? static_cast<size_t>(count) * frames : frames;
    channels.assign(arrays, std::vector<float>(length));
    table.assign(arrays, nullptr);
    const bool holes = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    for (size_t c = 0; c < arrays; ++c) {
      if (withSamples) {
        for (float& x : channels[c]) x = sampleFrom(in);
      }
      table[c] = holes && in.ConsumeBool() ? nullptr : channels[c].data();
    }
    const bool noTable = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    buffer = {count, frames, interleaved ? 1 : 0, noTable || arrays == 0 ? nullptr : table.data()};
  }
};

void* createParameter(FuzzedDataProvider& in, int32_t identify, Texts& texts,
                      std::vector<uint8_t>& bytes, resourceParameter& resources,
                      const char** paths, audio3ACreateParameter& format,
                      executorContextCreateParameter& executor,
                      binaryContextCreateParameter& binary) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return nullptr;
  const uint32_t rate = in.ConsumeBool() ? in.PickValueInArray(kRates) : in.ConsumeIntegral<uint32_t>();
  const uint32_t channels =
      in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 40) : in.ConsumeIntegral<uint32_t>();
  switch (identify) {
    case 0:
    case 1: {
      const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 2);
      for (int32_t i = 0; i < count; ++i) paths[i] = texts.path(in);
      resources = {identify == 0 ? texts.make(in) : texts.path(in), count,
                   count > 0 ? paths : nullptr};
      return &resources;
    }
    case 100:
      return const_cast<char*>(texts.make(in));
    case 301:
    case 306:
    case 309:
    case 312:
    case 502:
      bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 256));
      executor = {static_cast<int32_t>(rate), in.PickValueInArray(kBlocks),
                  reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                  static_cast<int32_t>(channels)};
      return &executor;
    case 2000:
      bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1024));
      binary = {in.ConsumeIntegralInRange<int32_t>(0, 2), nullptr,
                static_cast<int32_t>(bytes.size())};
      binary.data = binary.type == 0 ? static_cast<const void*>(texts.path(in)) : bytes.data();
      return &binary;
    default:
      format = {rate, channels};
      return &format;
  }
}

// The size of the record a property id reads when that record holds
// pointers; 0 for every other id.
size_t pointerRecordSize(int32_t id) {
  switch (id) {
    case 1002:
    case 1003:
      return sizeof(resourceParameter);
    case 1004:
    case 1005:
      return sizeof(parameterEvent);
    case 1301:
    case 1302:
      return sizeof(binaryContextCreateParameter);
    case 600:
    case 601:
      return sizeof(extractorParameter);
    default:
      return 0;
  }
}

void setProperty(FuzzedDataProvider& in, KIVOCoreHandle handle, Texts& texts) {
  const int32_t id = in.ConsumeBool() ? in.PickValueInArray(kPropertyIds) : in.ConsumeIntegral<int32_t>();
  std::vector<uint8_t> payload;
  resourceParameter resources{};
  const char* paths[2] = {};
  parameterEvent event{};
  binaryContextCreateParameter binary{};
  extractorParameter named{};
  audioProcessorPrepareParameter prepare{};
  void* data = nullptr;
  uint32_t length = 0;
  const bool wellFormed = in.ConsumeBool();
  if (wellFormed && (id == 100 || id == 1000)) {
    prepare = {in.ConsumeBool() ? in.PickValueInArray(kRates) : in.ConsumeIntegral<uint32_t>(),
               in.ConsumeBool() ? in.PickValueInArray(kBlocks) : in.ConsumeIntegral<int32_t>()};
    data = &prepare, length = sizeof prepare;
  } else if (wellFormed && (id == 1002 || id == 1003)) {
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 2);
    for (int32_t i = 0; i < count; ++i) paths[i] = texts.path(in);
    resources = {id == 1003 ? texts.make(in) : texts.path(in), count, count > 0 ? paths : nullptr};
    data = &resources, length = sizeof resources;
  } else if (wellFormed && (id == 1004 || id == 1005)) {
    event = {in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), sampleFrom(in),
             sampleFrom(in), in.ConsumeBool() ? texts.make(in) : nullptr};
    data = &event, length = sizeof event;
  } else if (wellFormed && (id == 1301 || id == 1302)) {
    payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1024));
    binary = {in.ConsumeIntegralInRange<int32_t>(0, 2), nullptr,
              static_cast<int32_t>(payload.size())};
    binary.data = binary.type == 0 ? static_cast<const void*>(texts.path(in)) : payload.data();
    data = &binary, length = sizeof binary;
  } else if (wellFormed && (id == 600 || id == 601)) {
    named = {texts.make(in), nullptr, sampleFrom(in)};
    data = &named, length = sizeof named;
  } else {
    // Random bytes, a NUL-terminated text or nothing; the stated length is
    // never longer than the payload.
    payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
    if (in.ConsumeBool()) payload.push_back(0);
    length = static_cast<uint32_t>(in.ConsumeIntegralInRange<size_t>(0, payload.size()));
    // Records that hold pointers: a host's bytes there are its pointers. A
    // stated length short of the record must be refused before it is read;
    // the extractor parameter may come without a length, so its pointers
    // are null here.
    const size_t record = pointerRecordSize(id);
    if (record > 0) {
      if (id == 600 || id == 601) payload.assign(record, 0);
      if (length >= record) length = static_cast<uint32_t>(record - 1);
      payload.resize(std::max(payload.size(), record), 0);
      if (length > payload.size()) length = static_cast<uint32_t>(payload.size());
    }
    data = payload.empty() && in.ConsumeBool() ? nullptr : payload.data();
  }
  const int32_t type = in.PickValueInArray(kDataTypes);
  const int32_t recordId = in.ConsumeBool() ? id : in.ConsumeIntegral<int32_t>();
  property prop = {type, recordId, 0, data, length};
  KIVOCoreSetProperty(handle, id, &prop);
}

void process(FuzzedDataProvider& in, KIVOCoreHandle handle) {
  HostBuffer first, second, out;
  first.fill(in, true);
  const int32_t type = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.PickValueInArray(kDataTypes)
                                                                  : KIVOCoreDataType_AudioBuffer;
  echoInputBuffers echo{};
  audioBlock input = {type, in.ConsumeIntegralInRange<uint32_t>(0, 2), &first.buffer};
  if (type == KIVOCoreDataType_EchoInput || type == KIVOCoreDataType_TimeAlign) {
    second.fill(in, true);
    echo = {in.ConsumeBool() ? &second.buffer : nullptr, &first.buffer};
    input.data = &echo;
  }
  out.fill(in, false);
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &out.buffer};
  const int call = in.ConsumeIntegralInRange<int>(0, 5);
  if (call == 0) {
    KIVOCoreProcessRealtime(handle, &input, &output);
  } else if (call == 1) {
    KIVOCoreProcessAsync(handle, &input);
  } else {
    KIVOCoreProcess(handle, &input, in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &output);
  }
  // What the library allocated for the host (the time scaler's output).
  if (output.data != &out.buffer) KIVOCoreDestroyAudioBlock(&output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Texts texts;
  const int32_t identify = in.PickValueInArray(kIdentifies);
  std::vector<uint8_t> bytes;
  resourceParameter resources{};
  const char* paths[2] = {};
  audio3ACreateParameter format{};
  executorContextCreateParameter executor{};
  binaryContextCreateParameter binary{};
  void* parameter =
      createParameter(in, identify, texts, bytes, resources, paths, format, executor, binary);
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, identify, parameter) != 0) return 0;

  for (int call = 0; call < 12 && in.remaining_bytes() > 0; ++call) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        setProperty(in, handle, texts);
        break;
      case 1:
      case 2:
        process(in, handle);
        break;
      default: {
        property prop = {0, 0, 0, nullptr, 0};
        KIVOCoreGetPropertyById(handle, in.PickValueInArray(kPropertyIds), &prop);
        KIVOCoreDestroyProperty(&prop);
        properties set = {nullptr, 0};
        KIVOCoreGetAllProperties(handle, &set);
        KIVOCoreDestroyPropertySet(&set);
        break;
      }
    }
  }
  KIVOCoreDestroyHandle(handle);
  return 0;
}
