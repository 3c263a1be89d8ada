/*
 * Wraps a Net behind calls that return plain integers and blob views. The constructor creates the
 * Net, Init fills it and marks it initialised, and most other calls test Ready first and return -1
 * or an empty view until then. Output views pass through View, which may convert float results to
 * integers in the blob's second buffer, while weights, gradients and labels go through RawView as
 * they are. Views point into the network's own memory, so they own nothing and must not outlive
 * the facade.
 */
#include "ferrolin/core/thrustor.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "common_util/log/level.h"
#include "common_util/log/storage.h"
#include "common_util/log/writer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/net.h"

namespace ferrolin {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be private to this file.
const char kFerrolinVersion[] = "2.9.6.1013";

namespace {

// Said once per process, when the first facade is made: loading the library
// says nothing (a host may write its own data to standard output, and no
// log callback can exist yet), and the line goes to the library's log at
// DEBUG, reaching the host's callback and dropped without one.
void SayVersionOnce() {
  static std::once_flag said;
  std::call_once(said, [] {
    kivolog::base::Writer(kivolog::Level::Debug, __FILE__, __LINE__, "ferrolin::Thrustor")
            .construct(1, kivolog::base::kCoreLoggerId)
        << "ferrolin version: " << kFerrolinVersion;
  });
}

}  // namespace

// The Net exists from here on, so net_ can be used without a null test even before Init.
Thrustor::Thrustor() : net_(std::make_unique<Net>()) { SayVersionOnce(); }

// Defined here because the header only forward-declares Net, and unique_ptr needs the complete
// type to delete it.
Thrustor::~Thrustor() = default;

bool Thrustor::Ready() const { return net_->Initialised(); }

int Thrustor::Init(const std::string& description, const void* weights,
                   std::int64_t weight_bytes, const std::vector<std::string>& init_names) {
  // A non-null buffer of zero bytes passes this test; whether that is enough is left to Net::Init.
  if (weights == nullptr || weight_bytes < 0) {
    Diag(kDiagError, "Thrustor::Init: no weight buffer (address %s, %lld bytes)",
         weights == nullptr ? "null" : "given", static_cast<long long>(weight_bytes));
    return -1;
  }
  const WeightView view(static_cast<const std::uint8_t*>(weights),
                        static_cast<size_t>(weight_bytes));
  if (net_->Init(description, view, init_names) != kOk) return -1;
  // Set only after a successful build, so a first Init that fails leaves the other calls refusing.
  net_->SetInitialised();
  return 0;
}

// Not gated by Ready, so the count can be passed on before Init.
void Thrustor::SetNumThreads(int n) { net_->SetNumThreads(n); }

int Thrustor::Forward() {
  if (!Ready()) return -1;
  const Status status = net_->Forward();
  // Waiting for more input is a normal streaming result, so it is told apart from failure before
  // the other codes collapse to 0 or -1.
  if (status == kNeedMoreInput) return 1;
  return status == kOk ? 0 : -1;
}

int Thrustor::Reshape(int width, int height) {
  if (!Ready()) return -1;
  return net_->Reshape(width, height) == kOk ? 0 : -1;
}

int Thrustor::ReshapeInput(int width, int height, int num, const std::string& name) {
  if (!Ready()) return -1;
  return net_->ReshapeInput(width, height, num, name) == kOk ? 0 : -1;
}

int Thrustor::SkipLayer(const std::string& name) {
  if (!Ready()) return -1;
  return net_->SkipLayer(name) == kOk ? 0 : -1;
}

void Thrustor::CheckParams() {
  if (Ready()) net_->CheckParams();
}

int Thrustor::LayerCount() { return Ready() ? net_->LayerCount() : -1; }

int Thrustor::WeightBytes() { return Ready() ? static_cast<int>(net_->WeightBytes()) : -1; }

std::vector<std::string> Thrustor::InputNames() {
  // An empty list therefore also stands for a network that is not initialised.
  if (!Ready()) return {};
  return net_->InputNames();
}

int Thrustor::SetInput(const std::string& name, const void* data, std::int32_t bytes) {
  // A null pointer is accepted only together with zero bytes.
  if (!Ready() || bytes < 0 || (data == nullptr && bytes > 0)) return -1;
  Blob* blob = net_->GetBlob(name);
  if (blob == nullptr) return -1;
  // Fewer bytes than the blob holds are allowed: the start is overwritten and the rest keeps its
  // old contents.
  if (bytes > blob->ByteSize()) {
    Diag(kDiagError, "Thrustor::SetInput, line %d, input data size error.", 53);
    return -1;
  }
  // Returns before memcpy, which must not be given a null pointer even for zero bytes.
  if (bytes == 0) return 0;
  if (blob->Data() == nullptr) return -1;
  std::memcpy(blob->Data(), data, static_cast<size_t>(bytes));
  return 0;
}

// Rounds halves away from zero and saturates: 2.5 gives 3, -2.5 gives -3 and 300 gives 127. NaN is
// caught first because converting it to an integer is undefined.
std::int8_t Thrustor::ToInt8(float v) {
  if (std::isnan(v)) return 0;
  if (v > 127.0f) return 127;
  if (v < -128.0f) return -128;
  return static_cast<std::int8_t>(std::round(v));
}

// Saturates at 2047 on both sides, well inside the 16-bit range: 5000 gives 2047 and -3000 gives
// -2047.
std::int16_t Thrustor::ToInt16(float v) {
  if (std::isnan(v)) return 0;
  if (v > 2047.0f) return 2047;
  if (v < -2047.0f) return -2047;
  return static_cast<std::int16_t>(std::round(v));
}

// Returns the blob's own data, or its converted buffer when the blob is float and asks for another
// element form. Conversion runs again on each call, so an integer view holds the floats as they
// were at that call.
BlobView Thrustor::View(const std::string& name, bool input_unconverted, bool report_missing) {
  if (!Ready()) return {};
  Blob* blob = net_->GetBlob(name);
  if (blob == nullptr) {
    if (report_missing) Diag(kDiagError, "can't find %s", name.c_str());
    return {};
  }
  // The fields are filled by position, with width before height.
  BlobView view{blob->Data(),     blob->Num(),      blob->Width(), blob->Height(),
                blob->Channel(), blob->DataType(), blob->Fl()};
  // This value serves both as the wanted element form and as the data_type reported in the view.
  const std::int32_t e = blob->ConvertedElemSize();
  // Only float data has an integer form to convert to.
  if (e == view.data_type || view.data_type != 4) return view;
  void* converted = blob->ConvertedData();
  // An empty view, rather than the float data, keeps the caller from reading floats under an
  // integer type.
  if (converted == nullptr) return {};
  view.data = converted;
  view.data_type = e;
  // For an input layer the buffer is returned untouched, since converting here would overwrite
  // what the host put there.
  if (input_unconverted) {
    const Layer* layer = net_->FindLayer(name);
    // The host writes integer input into an input's converted buffer.
    if (layer != nullptr && layer->IsInput() == 1) return view;
  }
  const float* values = blob->DataAs<float>();
  const std::int32_t count = blob->Count();
  if (values == nullptr) return {};
  if (e == 1) {
    auto* out = static_cast<std::int8_t*>(converted);
    for (std::int32_t i = 0; i < count; ++i) out[i] = ToInt8(values[i]);
  } else if (e == 11) {
    // An unsigned input handed back as output keeps its byte size.
    auto* out = static_cast<std::int8_t*>(converted);
    for (std::int32_t i = 0; i < count; ++i) out[i] = ToInt8(values[i]);
  } else {
    // Any remaining form is written as 16-bit values.
    auto* out = static_cast<std::int16_t*>(converted);
    for (std::int32_t i = 0; i < count; ++i) out[i] = ToInt16(values[i]);
  }
  return view;
}

BlobView Thrustor::GetOutput(const std::string& name) { return View(name, true, true); }

BlobView Thrustor::GetLastOutput() {
  if (!Ready()) return {};
  // The false flags mean that an input layer would be converted too and that a missing blob is not
  // logged.
  return View(net_->LayerName(net_->LayerCount() - 1), false, false);
}

BlobView Thrustor::GetFirstOutput(Thrustor* facade) {
  if (facade == nullptr) return {};
  return facade->GetOutput(facade->net_->LayerName(0));
}

void Thrustor::ResetStates(Thrustor* facade) {
  if (facade != nullptr) facade->net_->ResetStates();
}

int Thrustor::NeedsMoreInput(Thrustor* facade) {
  if (facade == nullptr) return 0;
  return facade->net_->NeedsMoreInput() ? 1 : 0;
}

void Thrustor::GetInputSize(Thrustor* facade, int* height, int* width) {
  // With a null facade both outputs keep their old values.
  if (facade == nullptr) return;
  facade->net_->GetInputSize(height, width);
}

int Thrustor::ReshapeInputs(Thrustor* facade, const std::vector<std::pair<int, int>>& shapes) {
  if (facade == nullptr || !facade->Ready()) return -1;
  Net& net = *facade->net_;
  // Fewer shapes than inputs is fine, and the remaining inputs keep theirs. Shape i goes to layer
  // i, which relies on the input layers coming first.
  if (shapes.size() > net.InputNames().size()) return -1;
  for (size_t i = 0; i < shapes.size(); ++i) {
    Blob* blob = net.GetBlob(net.LayerName(static_cast<std::int32_t>(i)));
    if (blob == nullptr) return -1;
    // The pair is (width, height) but height is passed first: (640, 480) goes in as 480, 640.
    blob->Reshape(blob->Num(), shapes[i].second, shapes[i].first, blob->Channel(),
                  blob->DataType(), blob->Fl(), 4, 0);
  }
  // Applied once, after all the blobs have their new shapes.
  return net.ApplyInputShapes() == kOk ? 0 : -1;
}

int Thrustor::SetOptimizer(std::uint8_t id, float learning_rate,
                           const std::vector<std::string>& layers) {
  if (!Ready()) return -1;
  // Passed through unchanged, unlike the Status results that are mapped to 0 or -1.
  return net_->SetOptimizer(id, learning_rate, layers);
}

int Thrustor::TrainStep(float* loss) {
  if (!Ready()) return -1;
  return net_->TrainStep(loss) == kOk ? 0 : -1;
}

int Thrustor::AttachLoss(const std::vector<LossSpec>& losses) {
  if (!Ready()) return -1;
  std::vector<std::string> lines;
  for (const LossSpec& loss : losses) {
    // Builds a description line with the loss name both as layer name and as top: type T, name
    // loss and bottoms a and b give "T loss a b loss".
    std::string line = loss.type + " " + loss.name + " ";
    for (const std::string& bottom : loss.bottoms) line += bottom + " ";
    line += loss.name;
    lines.push_back(std::move(line));
  }
  return net_->AttachLoss(lines) == kOk ? 0 : -1;
}

int Thrustor::ExportWeights(void* buffer, std::int64_t buffer_bytes) {
  if (!Ready()) return -1;
  return net_->ExportWeights(buffer, buffer_bytes) == kOk ? 0 : -1;
}

int Thrustor::SetWeight(const std::string& name, const void* data, std::int32_t bytes) {
  if (!Ready()) return -1;
  return net_->SetWeight(name, data, bytes);
}

// Logs an unknown name and returns an empty view; float data stays float here whatever converted
// form the blob has.
BlobView Thrustor::RawView(const Blob* blob, const std::string& name) {
  if (blob == nullptr) {
    Diag(kDiagError, "can't find %s", name.c_str());
    return {};
  }
  return {blob->Data(),    blob->Num(),      blob->Width(), blob->Height(),
          blob->Channel(), blob->DataType(), blob->Fl()};
}

BlobView Thrustor::GetWeight(const std::string& name) {
  if (!Ready()) return {};
  return RawView(net_->GetWeight(name), name);
}

BlobView Thrustor::GetGradient(const std::string& name) {
  if (!Ready()) return {};
  return RawView(net_->GetGradient(name), name);
}

BlobView Thrustor::GetLabel(const std::string& name) {
  if (!Ready()) return {};
  return RawView(net_->GetLabel(name), name);
}

}  // namespace ferrolin
