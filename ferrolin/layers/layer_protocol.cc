/*
 * Implements the shared steps of a layer's life: reading its description line, finding its bottoms
 * in the store, reading raw weights and placing several tops in one buffer. The line readers treat
 * a short line as normal and leave defaults alone, while the bind and weight functions report a
 * problem and return a status. Nothing here keeps state between calls; progress lives in the
 * caller's LineReader and *consumed.
 */
#include "ferrolin/layers/layer_protocol.h"

#include <cstring>

#include "ferrolin/core/diag.h"

namespace ferrolin {

bool LineReader::Word(std::string* out) {
  if (!cursor_.HasMore()) return false;
  *out = cursor_.ReadWord();
  return true;
}

bool LineReader::Int(std::int32_t* out) {
  if (!cursor_.HasMore()) return false;
  *out = cursor_.ReadInt();
  return true;
}

// Goes through a local integer so that *out is untouched when the line has ended.
bool LineReader::Flag(bool* out) {
  std::int32_t v = 0;
  if (!Int(&v)) return false;
  *out = v != 0;
  return true;
}

bool ReadNameList(LineReader& line, std::vector<std::string>* names) {
  names->clear();
  std::int32_t k = 0;
  // A line without a count leaves k at 0, which succeeds with an empty list.
  line.Int(&k);
  // Checked before the loop, which adds k names however short the line is; this bounds the growth
  // of the list.
  if (k < 0 || k > kMaxListedBottoms) return false;
  // Declared outside the loop so that a failed read keeps the previous name: "3 a b" yields a, b,
  // b.
  std::string name;
  for (std::int32_t i = 0; i < k; ++i) {
    line.Word(&name);
    names->push_back(name);
  }
  return true;
}

bool ReadTopList(LineReader& line, std::vector<std::string>* names, std::vector<std::int32_t>* fls,
                 std::vector<std::unique_ptr<Blob>>* tops) {
  names->clear();
  fls->clear();
  // Destroys the blobs of an earlier call, so pointers taken from them become invalid.
  tops->clear();
  std::int32_t k = 0;
  line.Int(&k);
  if (k < 0 || k > kMaxListedBottoms) return false;
  for (std::int32_t i = 0; i < k; ++i) {
    std::string name;
    if (!line.Word(&name)) break;
    names->push_back(name);
    tops->push_back(std::make_unique<Blob>());
    std::int32_t fl = 0;
    // fls can end up one shorter than names, since only the last pair can lack its number: "2 a 5
    // b" gives names a, b and the single length 5. Check the size of fls before indexing it by
    // top.
    if (line.Int(&fl)) fls->push_back(fl);
  }
  return true;
}

namespace {

void ReportMissing(BindMessage message, const std::string& layer, const std::string& name) {
  const char* l = layer.c_str();
  const char* b = name.c_str();
  switch (message) {
    case BindMessage::kPlain: Diag(kDiagError, "Can not find layer name = %s !!!", b); break;
    case BindMessage::kNamed: Diag(kDiagError, "%s can not find layer name = %s !!!", l, b); break;
    case BindMessage::kBottomError: Diag(kDiagError, "%s bottom error name = %s", l, b); break;
    case BindMessage::kOperator: Diag(kDiagError, "Layer %s cannot find bottom: %s", l, b); break;
    case BindMessage::kConcat: Diag(kDiagError, "%s concat bottom error name = %s", l, b); break;
    case BindMessage::kConcat2: Diag(kDiagError, "%s concat2 bottom error name = %s", l, b); break;
  }
}

}  // namespace

Status BindBottoms(const StoreHolder& store, BindMessage message, const std::string& layer,
                   const std::vector<std::string>& names, std::vector<Blob*>* bottoms) {
  // Sized up front, so entries from the first missing name on are null. If b is missing from a, b,
  // c, the result is a's blob followed by two nulls.
  bottoms->assign(names.size(), nullptr);
  for (size_t i = 0; i < names.size(); ++i) {
    Blob* blob = store->GetBlob(names[i] + "_output");
    if (blob == nullptr) {
      ReportMissing(message, layer, names[i]);
      return kNotFound;
    }
    (*bottoms)[i] = blob;
  }
  return kOk;
}

Status BindBottom(const StoreHolder& store, BindMessage message, const std::string& layer,
                  const std::string& name, Blob** bottom) {
  // Looked up into a local first, so *bottom keeps its old value when the name is missing.
  Blob* blob = store->GetBlob(name + "_output");
  if (blob == nullptr) {
    ReportMissing(message, layer, name);
    return kNotFound;
  }
  *bottom = blob;
  return kOk;
}

Status BindListedBottoms(const StoreHolder& store, BindMessage message, const char* kind,
                         const std::string& layer, bool count_ok,
                         const std::vector<std::string>& names, std::vector<Blob*>* bottoms) {
  // Returns before BindBottoms, so *bottoms is left as it was when the count is refused.
  if (!count_ok || names.empty()) {
    Diag(kDiagError, "%s %s bottom count error", layer.c_str(), kind);
    return kSizeMismatch;
  }
  return BindBottoms(store, message, layer, names, bottoms);
}

bool AllConstant(std::initializer_list<const Blob*> bottoms) {
  for (const Blob* b : bottoms) {
    if (b == nullptr || b->AllocFlag() != 1) return false;
  }
  // An empty list answers false, so having no bottoms does not count as constant.
  return bottoms.size() > 0;
}

bool AllConstant(const std::vector<Blob*>& bottoms) {
  for (const Blob* b : bottoms) {
    if (b == nullptr || b->AllocFlag() != 1) return false;
  }
  return !bottoms.empty();
}

bool ReportParamChecks(const std::string& layer, const std::vector<ParamCheck>& checks) {
  // Stops at the first failure, so the order of the checks decides which one is printed.
  for (const ParamCheck& check : checks) {
    if (!check.ok) {
      Diag(kDiagError, "%s parameters error in %s", layer.c_str(), check.text);
      return false;
    }
  }
  return true;
}

Status ReadRawFloats(WeightView weights, std::int64_t* consumed, std::int32_t n, std::int32_t h,
                     std::int32_t w, std::int32_t c, std::unique_ptr<Blob>* out) {
  // Computed in 64 bits; a negative answer means that the shape is too large for a blob.
  const std::int64_t bytes = Blob::ShapeBytes(n, h, w, c, 4);
  if (bytes < 0) {
    NoteFailure("a weight record of %d x %d x %d x %d floats is larger than a blob can be", n, h, w,
                c);
    return kSizeMismatch;
  }
  // The record must end within the buffer. With 100 bytes of weights and 40 consumed, 16 floats
  // would end at 104 and are refused. A negative position is refused before it can be used as an
  // offset.
  if (*consumed < 0 || *consumed + bytes > static_cast<std::int64_t>(weights.size())) {
    NoteFailure("the weight record of %d x %d x %d x %d floats needs %lld bytes at byte %lld, "
                "the weights hold %zu",
                n, h, w, c, static_cast<long long>(bytes), static_cast<long long>(*consumed),
                weights.size());
    return kSizeMismatch;
  }
  // Filled as a local and handed over last, so a failure changes neither *out nor *consumed.
  auto blob = std::make_unique<Blob>();
  const Status status = blob->AllocateZero(n, h, w, c, 4, 0, 4, 0);
  if (status != kOk) return status;
  if (bytes > 0) std::memcpy(blob->Data(), weights.data() + *consumed, static_cast<size_t>(bytes));
  *consumed += bytes;
  *out = std::move(blob);
  return kOk;
}

std::int32_t TopListBytes(const std::vector<std::unique_ptr<Blob>>& tops) {
  // Summed in 64 bits so that the limit is tested before narrowing. Tops of 100 and 40 bytes take
  // 128 + 64 = 192.
  std::int64_t bytes = 0;
  for (const auto& t : tops) bytes += Align32(t->ByteSize());
  return bytes > kMaxBlobBytes ? 0 : static_cast<std::int32_t>(bytes);
}

// Must walk the same tops with the same sizes as TopListBytes, or the last ones run past the space
// reserved. Tops of 100 and 40 bytes go to offsets 0 and 128. Only the offsets are multiples of
// 32, so the addresses are aligned only if data is.
void PlaceTopList(const std::vector<std::unique_ptr<Blob>>& tops, void* data) {
  auto* at = static_cast<std::uint8_t*>(data);
  for (const auto& t : tops) {
    t->SetDataPointer(at);
    at += Align32(t->ByteSize());
  }
}

float InputScale(const Blob& bottom) {
  // Plain floats ignore their fraction length. Otherwise a length of 3 gives a scale of 0.125, so
  // a stored 20 stands for 2.5.
  if (bottom.DataType() == 4 && bottom.ConvertedElemSize() == 4) return 1.0f;
  return Pow2(-bottom.Fl());
}

}  // namespace ferrolin
