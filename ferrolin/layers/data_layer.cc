/*
 * Takes the host's input and leaves float data in the top blob for the layers that follow. Float
 * input is already in place; integer input is read from the blob's converted buffer, widened into
 * a private float buffer, optionally scaled, and copied to the blob's data. A parse must come
 * before Setup, because it fixes the compute type that the shape, the buffer and the conversion
 * depend on. In training, Backward ends the chain here by storing the incoming gradient.
 */
#include "ferrolin/layers/data_layer.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/text_cursor.h"

namespace ferrolin {
namespace {

// The codes are 1 for int8, 2 for int16, 4 for float and 11 for uint8. Forward counts on this
// test, since the default case of its switch treats whatever remains as int16.
bool IsInputType(std::int32_t t) { return t == 1 || t == 2 || t == 4 || t == 11; }

// Exact integer to float conversion, 16 values per step with 128-bit
// vectors where there are SSE2 vectors, the rest one by one.
void WidenInt8(const std::int8_t* src, float* dst, std::int32_t count) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Pairing each byte with itself puts it in the high half of a 16-bit lane, and the arithmetic
    // shift then extends the sign: -2 is 0xFE, becomes 0xFEFE, and shifts to 0xFFFE, again -2. The
    // same trick below goes from 16 to 32 bits.
    const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
    const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
    const __m128i parts[4] = {_mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16),
                              _mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 16),
                              _mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 16),
                              _mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 16)};
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(dst + i + 4 * k, _mm_cvtepi32_ps(parts[k]));
  }
#endif
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]);
}

void WidenUint8(const std::uint8_t* src, float* dst, std::int32_t count) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  // Unsigned bytes are widened by interleaving zeros, so 200 stays 200; the sign-extending shift
  // used for int8 would make it -56.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    const __m128i hi = _mm_unpackhi_epi8(v, zero);
    const __m128i parts[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(dst + i + 4 * k, _mm_cvtepi32_ps(parts[k]));
  }
#endif
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]);
}

void WidenInt16(const std::int16_t* src, float* dst, std::int32_t count) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    // One vector holds only eight 16-bit values, so each step of 16 takes two loads.
    for (int half = 0; half < 2; ++half) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8 * half));
      const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
      const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
      _mm_storeu_ps(dst + i + 8 * half, _mm_cvtepi32_ps(lo));
      _mm_storeu_ps(dst + i + 8 * half + 4, _mm_cvtepi32_ps(hi));
    }
  }
#endif
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]);
}

}  // namespace

DataLayer::DataLayer() : top_(new Blob()), grad_(new Blob()) { is_input_ = 1; }

DataLayer::~DataLayer() {
  delete top_;
  // The buffer comes from AlignedAlloc and so goes back through AlignedFree, unlike the two blobs
  // made with new.
  AlignedFree(buffer_);
  delete grad_;
}

void DataLayer::RegisterParam(Layer* layer, Blob* blob) { layer->RegisterGradientBlob(blob); }

Status DataLayer::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  if (cursor.HasMore()) layer_name_ = cursor.ReadWord();
  std::int32_t* fields[] = {&n_, &h_, &w_, &c_, &input_type_, &fl_, &q_};
  for (std::int32_t* f : fields) {
    // A field missing from the end of the line keeps the value it had.
    if (cursor.HasMore()) *f = cursor.ReadInt();
  }
  FinishParse();
  return kOk;
}

void DataLayer::FinishParse() {
  compute_type_ = 4;
  top_->SetConvertedElemSize(input_type_);
  // A batch size of 0 counts as one image; the other dimensions are left as read.
  if (n_ == 0) n_ = 1;
}

Status DataLayer::Setup(const StoreHolder& store) {
  // The shape is checked first, so a rejected one leaves the blob as it was and nothing is put in
  // the store.
  if (Blob::ShapeBytes(n_, h_, w_, c_, compute_type_) < 0) {
    Diag(kDiagError, "%s input shape error %d %d %d %d", layer_name_.c_str(), n_, h_, w_, c_);
    return kSizeMismatch;
  }
  top_->Reshape(n_, h_, w_, c_, compute_type_, fl_, num_dims_, 0);
  store->SetBlob(layer_name_ + "_output", top_);
  const Status status = AllocBuffers();
  if (status != kOk) return status;
  top_->SetOwner(this, 0);
  grad_->SetName("gradients/" + layer_name_);
  // Setup may run again after a change of shape; the flag keeps the gradient blob from being
  // registered twice.
  if (!grad_registered_) {
    RegisterParam(this, grad_);
    grad_registered_ = true;
  }
  return kOk;
}

Status DataLayer::AllocBuffers() {
  if (input_type_ == compute_type_) return kOk;
  const std::int32_t count = top_->Count();
  // The buffer only grows: with room for 3072 values, a count of 1000 reuses it and 4000 replaces
  // it. Old contents are not kept, as Forward refills the buffer on each conversion.
  if (buffer_ != nullptr && buffer_capacity_ >= count) return kOk;
  AlignedFree(buffer_);
  buffer_ = static_cast<float*>(AlignedAlloc(static_cast<std::uint64_t>(count) * 4));
  // A failed allocation records capacity 0, so the next call tries again.
  buffer_capacity_ = buffer_ != nullptr ? count : 0;
  return buffer_ != nullptr ? kOk : kMemoryMissing;
}

Status DataLayer::Forward() {
  if (!IsInputType(input_type_)) return kTypeMismatch;
  if (input_type_ == compute_type_) {
    // The host wrote floats straight into the blob.
    if (RequiresGrad()) grad_->ReshapeLike(*top_, false);
    return kOk;
  }
  const void* source = top_->ConvertedData();
  // Asking for the buffer again covers a top that has grown since Setup; otherwise the call
  // returns at once.
  if (source == nullptr || AllocBuffers() != kOk || top_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const std::int32_t count = top_->Count();
  switch (input_type_) {
    case 1: WidenInt8(static_cast<const std::int8_t*>(source), buffer_, count); break;
    case 11: WidenUint8(static_cast<const std::uint8_t*>(source), buffer_, count); break;
    default: WidenInt16(static_cast<const std::int16_t*>(source), buffer_, count); break;
  }
  // Input of q fraction bits scaled to the blob's fl. The exact power of two
  // gives the values of a left shift by fl - q for 0..31 and stays defined
  // for any other difference.
  if (q_ != 0 && fl_ != q_) {
    // With fl 5 and q 7 the factor is 0.25, so an input of 100 becomes 25. A q of 0 means no
    // scaling at all, whatever fl is.
    const float factor = std::ldexp(1.0f, FlDifference(std::int64_t{fl_} - q_));
    for (std::int32_t i = 0; i < count; ++i) buffer_[i] *= factor;
  }
  // The source has been read completely before the blob's data is written.
  std::memcpy(top_->Data(), buffer_, static_cast<size_t>(count) * 4);
  return kOk;
}

// Returns no edges, because nothing lies before an input. A missing gradient or one of another
// size is skipped, and the status is still kOk.
std::vector<Edge> DataLayer::Backward(const std::vector<Blob*>& grads, Status* status) {
  if (status != nullptr) *status = kOk;
  if (grads.empty() || grads[0] == nullptr) return {};
  const Blob& incoming = *grads[0];
  // Only a gradient of the input's own size fits the blob.
  if (incoming.Data() != nullptr && grad_->Data() != nullptr &&
      incoming.ByteSize() == grad_->ByteSize()) {
    std::memcpy(grad_->Data(), incoming.Data(), static_cast<size_t>(incoming.ByteSize()));
  }
  return {};
}

std::int32_t DataLayer::OutputBytes() { return top_->ByteSize(); }

void DataLayer::SetOutputData(void* data) { top_->SetDataPointer(data); }

}  // namespace ferrolin
