// The public face of the inference runtime: one object per loaded network,
// with plain integer results (0 success, -1 failure or not initialised, 1
// from Forward when a streaming layer needs more input) and views that give
// the caller the memory of named blobs directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferrolin {

class Blob;
class Net;

// The runtime's version, said as "ferrolin version: <version>" once, through
// the library's log at DEBUG, when the first facade is made.
extern const char kFerrolinVersion[];

struct BlobView {
  void* data = nullptr;
  std::int32_t n = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::int32_t c = 0;
  // 1 int8, 2 int16, 4 float (11 for an unsigned 8-bit input buffer).
  std::int32_t data_type = 0;
  std::int32_t fl = 0;
};

// One loss layer to attach for training: it reads the named bottoms, and
// its top and label carry the layer name.
struct LossSpec {
  std::vector<std::string> bottoms;
  std::string type;
  std::string name;
  // Not read by the facade.
  std::string extra;
};

class Thrustor {
 public:
  Thrustor();
  virtual ~Thrustor();
  Thrustor(const Thrustor&) = delete;
  Thrustor& operator=(const Thrustor&) = delete;

  // Builds the network from its description and weight buffer of
  // weight_bytes bytes. init_names: layers whose outputs stay readable.
  int Init(const std::string& description, const void* weights, std::int64_t weight_bytes,
           const std::vector<std::string>& init_names);
  void SetNumThreads(int n);
  int Forward();
  int Reshape(int width, int height);
  int ReshapeInput(int width, int height, int num, const std::string& name);
  int SkipLayer(const std::string& name);
  void CheckParams();
  int LayerCount();
  int WeightBytes();
  std::vector<std::string> InputNames();

  int SetInput(const std::string& name, const void* data, std::int32_t bytes);
  BlobView GetOutput(const std::string& name);
  BlobView GetLastOutput();

  static BlobView GetFirstOutput(Thrustor* facade);
  static void ResetStates(Thrustor* facade);
  static int NeedsMoreInput(Thrustor* facade);
  static void GetInputSize(Thrustor* facade, int* height, int* width);
  // (width, height) per input, inputs first.
  static int ReshapeInputs(Thrustor* facade, const std::vector<std::pair<int, int>>& shapes);

  // Training. SetOptimizer: 0, or -1 for an id other than 0 (plain SGD); an
  // empty name list trains every layer.
  int SetOptimizer(std::uint8_t id, float learning_rate, const std::vector<std::string>& layers);
  // One step; the summed loss goes to *loss. -1 without an optimizer or when
  // the step failed.
  int TrainStep(float* loss);
  int AttachLoss(const std::vector<LossSpec>& losses);
  // Writes the trainable weights at their records' offsets into a buffer of
  // buffer_bytes bytes; -1 when one does not fit or has no such form.
  int ExportWeights(void* buffer, std::int64_t buffer_bytes);
  int SetWeight(const std::string& name, const void* data, std::int32_t bytes);
  // Views of the blobs themselves, never converted.
  BlobView GetWeight(const std::string& name);
  BlobView GetGradient(const std::string& name);
  BlobView GetLabel(const std::string& name);

  // Float to the 8-bit and 16-bit forms the facade hands out.
  static std::int8_t ToInt8(float v);
  static std::int16_t ToInt16(float v);

 private:
  bool Ready() const;
  BlobView View(const std::string& name, bool input_unconverted, bool report_missing);
  BlobView RawView(const Blob* blob, const std::string& name);

  std::unique_ptr<Net> net_;
};

}  // namespace ferrolin
