/*
 * Implements tensor storage: Reshape records extents and sizes, Grow obtains the owned buffer, and
 * the copy and arithmetic methods work on what those two left behind. Reshape must run before
 * Grow, which sizes the buffer from byte_size_. The allocated_ flag separates owned memory from a
 * pointer set from outside, and capacity_ decides whether an owned buffer can be reused.
 * AlignedAlloc and AlignedFree are a pair, since a header before the block carries the address
 * malloc returned. BlobHandle forwards to one shared Blob, so a change through one handle shows in
 * its copies.
 */
#include "ferrolin/core/blob.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/grad_acc.h"
#include "ferrolin/core/memory_budget.h"

namespace ferrolin {
namespace {

constexpr std::uint64_t kGuardWord = 0xCCCCCCCCu;
// Room for the 16-byte header plus up to 63 bytes of padding to the next 64-byte boundary, 79 in
// the worst case.
constexpr std::uint64_t kAllocExtra = 80;

// Bytes per element of a converted buffer: the unsigned 8-bit input code 11
// has one-byte elements.
std::int64_t ConvertedElementBytes(std::int32_t size) { return size == 11 ? 1 : size; }

}  // namespace

void* AlignedAlloc(std::uint64_t n) {
  // Tested by subtraction because n + kAllocExtra could wrap around to a small number and pass as
  // a tiny request.
  if (n > std::numeric_limits<std::uint64_t>::max() - kAllocExtra) return nullptr;
  if (n + kAllocExtra > std::numeric_limits<size_t>::max()) return nullptr;
  if (!ChargeMemoryBudget(n + kAllocExtra)) return nullptr;
  void* raw = std::malloc(static_cast<size_t>(n + kAllocExtra));
  if (raw == nullptr) return nullptr;
  // Skipping the header before rounding up keeps at least 16 bytes in front of the result. With
  // raw at 0x1010, start is 0x1020 and aligned is 0x1040; the raw pointer is stored at 0x1038 and
  // the guard at 0x1030.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + 16;
  const std::uintptr_t aligned = (start + 63) & ~static_cast<std::uintptr_t>(63);
  unsigned char* p = reinterpret_cast<unsigned char*>(aligned);
  std::memcpy(p - 8, &raw, sizeof(raw));
  std::memcpy(p - 16, &kGuardWord, sizeof(kGuardWord));
  return p;
}

// Takes only pointers from AlignedAlloc: it reads the 16 bytes before p and frees the stored raw
// address, because p itself is not what malloc returned.
void AlignedFree(void* p) {
  if (p == nullptr) return;
  unsigned char* bytes = static_cast<unsigned char*>(p);
  std::uint64_t guard;
  std::memcpy(&guard, bytes - 16, sizeof(guard));
  if (guard != kGuardWord) Diag(kDiagError, "MEMORY CORRUPT!");
  void* raw;
  std::memcpy(&raw, bytes - 8, sizeof(raw));
  std::free(raw);
}

// std::round sends halves away from zero, so negative halves take the truncated value instead:
// -2.5 gives -2, while 2.5 gives 3 and -2.6 gives -3. NaN gives 0, since casting it to an integer
// is undefined.
std::int32_t RoundHalfUp(float x) {
  if (std::isnan(x)) return 0;
  float r;
  const float t = std::trunc(x);
  if (x < 0 && x - t == -0.5f) {
    r = t;
  } else {
    r = std::round(x);
  }
  // As a float this limit is 2147483648, which the cast could not hold; the next float below,
  // 2147483520, still fits.
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

Blob::~Blob() {
  // Borrowed memory has allocated_ at 0 and is left to its owner.
  if (allocated_ && data_ != nullptr) AlignedFree(data_);
  if (converted_ != nullptr) AlignedFree(converted_);
  delete grad_acc_;
  delete grad_;
}

std::int64_t Blob::ShapeBytes(int n, int h, int w, int c, int data_type) {
  if (n < 0 || h < 0 || w < 0 || c < 0 || data_type < 0) return -1;
  // The count and the byte size both stay below 2^31; each factor is below
  // 2^31, so the running product is checked before it can leave 64 bits.
  std::int64_t count = 1;
  for (std::int64_t f : {std::int64_t{n}, std::int64_t{h}, std::int64_t{w}, std::int64_t{c}}) {
    // Dividing the limit avoids the multiplication that might overflow: for 65536 x 65536, the
    // second step compares 65536 with 2147483647 / 65536 = 32767 and refuses. The test for 0
    // prevents a division by zero.
    if (f != 0 && count > kMaxBlobBytes / f) return -1;
    count *= f;
  }
  if (data_type != 0 && count > kMaxBlobBytes / data_type) return -1;
  return count * data_type;
}

// The extents stay recorded even when the size is refused, so Num() can be nonzero while Count()
// and ByteSize() are 0. Allocate is the variant that reports this as a status.
void Blob::Reshape(int n, int h, int w, int c, int data_type, int fl, int num_dims, int alloc) {
  n_ = n;
  h_ = h;
  w_ = w;
  c_ = c;
  num_dims_ = num_dims;
  alloc_flag_ = alloc;
  // Layers are expected never to trigger these; the blob keeps what it got.
  if (num_dims < 4 && w != 1) Diag(kDiagError, "ferrolin/core/blob line %d: %s", 17, "width == 1");
  if (num_dims < 3 && h != 1) Diag(kDiagError, "ferrolin/core/blob line %d: %s", 20, "height == 1");
  if (num_dims < 2 && c != 1) Diag(kDiagError, "ferrolin/core/blob line %d: %s", 23, "channel == 1");
  data_type_ = data_type;
  // Held to +-1024 (FlDifference): scales past that are already 0 or
  // infinite, and the runtime's sums and negations of them stay defined.
  fl_ = FlDifference(fl);
  const std::int64_t bytes = ShapeBytes(n, h, w, c, data_type);
  if (bytes < 0) {
    // No copy or kernel may trust a size that does not fit.
    count_ = 0;
    byte_size_ = 0;
    if (alloc == 1) Release();
    return;
  }
  count_ = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * h * w * c);
  byte_size_ = static_cast<std::int32_t>(bytes);
  // Any other flag changes the record only; data_, allocated_ and capacity_ stay as they were.
  if (alloc != 1) return;
  if (!(allocated_ && capacity_ >= byte_size_)) Grow();
  // After a failed Grow allocated_ is 0 and there is nothing to clear. The slack fits because Grow
  // adds it on top of capacity_.
  if (allocated_) std::memset(data_, 0, static_cast<size_t>(byte_size_) + kBlobSlack);
}

// Frees the old buffer before requesting the new one, so its contents are lost even when the
// request fails. A borrowed pointer is simply replaced.
bool Blob::Grow() {
  if (allocated_ && data_ != nullptr) AlignedFree(data_);
  data_ = AlignedAlloc(static_cast<std::uint64_t>(byte_size_) + kBlobSlack);
  if (data_ == nullptr) {
    allocated_ = 0;
    capacity_ = 0;
    return false;
  }
  allocated_ = 1;
  capacity_ = byte_size_;
  return true;
}

Status Blob::Allocate(int n, int h, int w, int c, int data_type, int fl, int num_dims,
                      int alloc) {
  Reshape(n, h, w, c, data_type, fl, num_dims, alloc);
  // Reshape returns nothing, so the size is computed again to tell a refused shape from a valid
  // empty one.
  if (ShapeBytes(n, h, w, c, data_type) < 0) {
    Release();
    return kSizeMismatch;
  }
  // A large enough buffer is kept with its old contents and full capacity; AllocateZero exists for
  // callers who need it cleared.
  if (allocated_ && capacity_ >= byte_size_) return kOk;
  return Grow() ? kOk : kMemoryMissing;
}

Status Blob::AllocateZero(int n, int h, int w, int c, int data_type, int fl, int num_dims,
                          int alloc) {
  const Status status = Allocate(n, h, w, c, data_type, fl, num_dims, alloc);
  if (status != kOk) return status;
  std::memset(data_, 0, static_cast<size_t>(byte_size_) + kBlobSlack);
  return kOk;
}

Status Blob::ReshapeLike(const Blob& other, bool zero) {
  if (zero) {
    return AllocateZero(other.n_, other.h_, other.w_, other.c_, other.data_type_, other.fl_,
                        other.num_dims_, other.alloc_flag_);
  }
  return Allocate(other.n_, other.h_, other.w_, other.c_, other.data_type_, other.fl_,
                  other.num_dims_, other.alloc_flag_);
}

// The recorded shape survives, so the buffer can be allocated again from it. A borrowed data_
// pointer is also kept.
void Blob::Release() {
  if (allocated_ && data_ != nullptr) {
    AlignedFree(data_);
    data_ = nullptr;
  }
  allocated_ = 0;
  // The capacity describes the owned buffer; without one a later allocation
  // must not believe it still has room.
  capacity_ = 0;
}

Status Blob::Zero() {
  if (!allocated_) return kMemoryMissing;
  if (byte_size_ < 1) return kSizeMismatch;
  std::memset(data_, 0, static_cast<size_t>(byte_size_) + kBlobSlack);
  return kOk;
}

// This buffer is separate from data_, and Release does not touch it. It is not filled here, and
// growing it invalidates pointers returned earlier.
void* Blob::ConvertedData() {
  const std::int64_t need = static_cast<std::int64_t>(count_) *
                            ConvertedElementBytes(converted_elem_size_);
  if (converted_ != nullptr && converted_capacity_ >= need) return converted_;
  if (converted_ != nullptr) {
    AlignedFree(converted_);
    converted_ = nullptr;
    converted_capacity_ = 0;
  }
  converted_ = AlignedAlloc(static_cast<std::uint64_t>(need));
  if (converted_ != nullptr) converted_capacity_ = need;
  return converted_;
}

Status Blob::SetData(const void* source, std::int32_t bytes) {
  if (!allocated_ || data_ == nullptr || source == nullptr) return kMemoryMissing;
  // A negative length means the whole blob; a shorter one leaves the tail unchanged.
  if (bytes < 0) bytes = byte_size_;
  if (bytes > byte_size_) return kMemoryMissing;
  std::memcpy(data_, source, static_cast<size_t>(bytes));
  return kOk;
}

// Requires owned buffers on both sides and compares sizes only: copying 8 bytes into a 12-byte
// blob leaves the last 4 as they were.
Status Blob::CopyDataFrom(const Blob& other) {
  if (!allocated_ || !other.allocated_ || data_ == nullptr || other.data_ == nullptr) {
    return kMemoryMissing;
  }
  if (other.byte_size_ > byte_size_) return kMemoryMissing;
  std::memcpy(data_, other.data_, static_cast<size_t>(other.byte_size_));
  return kOk;
}

Status Blob::CopyFrom(const Blob& other) {
  if (byte_size_ != other.byte_size_) return kSizeMismatch;
  if (data_type_ != other.data_type_) return kSizeMismatch;
  // Equal integers with different fraction lengths stand for different values, so only float data
  // may differ in fl_.
  if (data_type_ != 4 && fl_ != other.fl_) return kTypeMismatch;
  if (byte_size_ == 0) return kOk;
  if (data_ == nullptr || other.data_ == nullptr) return kMemoryMissing;
  // Borrowed pointers are accepted here, so the two ranges may overlap; memmove allows that.
  std::memmove(data_, other.data_, static_cast<size_t>(byte_size_));
  return kOk;
}

Status Blob::CloneFrom(const Blob& other) {
  const Status status = ReshapeLike(other, false);
  if (status != kOk) return status;
  return CopyFrom(other);
}

// The caller owns the result, which has its own buffer even if this blob borrows its data. The
// index is not carried over, and SetOwner resets the role to 0.
Blob* Blob::Clone() const {
  if (byte_size_ > 0 && data_ == nullptr) return nullptr;
  Blob* copy = new Blob();
  if (copy->AllocateZero(n_, h_, w_, c_, data_type_, fl_, 4, 0) != kOk) {
    delete copy;
    return nullptr;
  }
  copy->name_ = name_;
  copy->SetOwner(owner_, output_index_);
  if (byte_size_ > 0) std::memcpy(copy->data_, data_, static_cast<size_t>(byte_size_));
  return copy;
}

// Created on first use with the shape of that moment; a later Reshape of this blob does not reach
// it. The destructor deletes it.
Blob* Blob::GetGrad() {
  if (grad_ == nullptr) {
    grad_ = new Blob();
    grad_->AllocateZero(n_, h_, w_, c_, data_type_, fl_, 4, 0);
  }
  return grad_;
}

GradAcc* Blob::GetGradAcc() {
  if (grad_acc_ == nullptr) grad_acc_ = new GradAcc(this);
  return grad_acc_;
}

// This blob's count sets the length, so longer x and out are accepted and the rest of out is
// untouched. Out may be this blob or x, since each element is read before its own index is
// written.
Status Blob::Axpy(const Blob& x, Blob* out, float alpha) const {
  if (out == nullptr) return kMemoryMissing;
  if (data_type_ != 4 || x.data_type_ != 4 || out->data_type_ != 4) return kTypeMismatch;
  if (x.count_ < count_ || out->count_ < count_) return kSizeMismatch;
  if (count_ == 0) return kOk;
  if (data_ == nullptr || x.data_ == nullptr || out->data_ == nullptr) return kMemoryMissing;
  const float* a = static_cast<const float*>(data_);
  const float* b = static_cast<const float*>(x.data_);
  float* o = static_cast<float*>(out->data_);
  for (std::int32_t i = 0; i < count_; ++i) o[i] = a[i] + alpha * b[i];
  return kOk;
}

namespace {

// Both sides are row by row: in a 2 x 3 matrix, element (0,1) moves from s[1] to d[1 * 2 + 0] =
// d[2]. The buffers must not overlap, or values would be overwritten before they are read.
template <typename T>
void TransposeElements(const void* src, void* dst, std::int64_t rows, std::int64_t cols) {
  const T* s = static_cast<const T*>(src);
  T* d = static_cast<T*>(dst);
  for (std::int64_t i = 0; i < rows; ++i) {
    for (std::int64_t j = 0; j < cols; ++j) d[j * rows + i] = s[i * cols + j];
  }
}

}  // namespace

// Out must already be allocated and shaped by the caller; its shape is not set here, and a refusal
// is silent.
void Blob::TransposeInto(Blob* out) const {
  if (out == nullptr || data_ == nullptr || out->Data() == nullptr) return;
  const std::int64_t rows = n_;
  const std::int64_t cols = c_;
  // The matrix view must lie inside both buffers.
  if (rows * cols > count_ || rows * cols * data_type_ > out->ByteSize()) return;
  switch (data_type_) {
    case 4: TransposeElements<float>(data_, out->Data(), rows, cols); break;
    case 2: TransposeElements<std::int16_t>(data_, out->Data(), rows, cols); break;
    case 1: TransposeElements<std::int8_t>(data_, out->Data(), rows, cols); break;
    default: break;
  }
}

BlobHandle::BlobHandle() : blob_(std::make_shared<Blob>()) {}

BlobHandle::BlobHandle(int n, int h, int w, int c, int data_type, int fl, bool keep_buffer)
    : blob_(std::make_shared<Blob>()) {
  blob_->AllocateZero(n, h, w, c, data_type, fl, 4, 0);
  // Leaves a handle that knows its shape but has no buffer until Allocate is called.
  if (!keep_buffer) blob_->Release();
}

void BlobHandle::Reshape(int n, int h, int w, int c, int data_type, int fl) {
  blob_->Reshape(n, h, w, c, data_type, fl, 4, 0);
}

Status BlobHandle::Allocate(int n, int h, int w, int c, int data_type, int fl) {
  return blob_->AllocateZero(n, h, w, c, data_type, fl, 4, 0);
}

// Rebuilds a zeroed buffer from the recorded shape, for instance after Release.
Status BlobHandle::Allocate() {
  return blob_->AllocateZero(blob_->Num(), blob_->Height(), blob_->Width(), blob_->Channel(),
                             blob_->DataType(), blob_->Fl(), 4, 0);
}

// Unlike the Blob method, this always clears the data and records four dimensions with flag 0. If
// both handles share one blob, its contents are zeroed.
Status BlobHandle::ReshapeLike(const BlobHandle& other) {
  const Blob& o = *other.blob_;
  return blob_->AllocateZero(o.Num(), o.Height(), o.Width(), o.Channel(), o.DataType(), o.Fl(),
                             4, 0);
}

void BlobHandle::Zero() {
  if (blob_->Data() != nullptr && blob_->IsAllocated()) {
    std::memset(blob_->Data(), 0, static_cast<size_t>(blob_->ByteSize()));
  }
}

BlobShape BlobHandle::Shape() const {
  // BlobShape puts the channel second while Blob takes it last, so the order of these positional
  // values matters.
  return BlobShape{blob_->Num(), blob_->Channel(), blob_->Height(), blob_->Width()};
}

bool BlobHandle::SameShape(const BlobHandle& other) const { return Shape() == other.Shape(); }

// Copying a handle shares the blob; this makes an independent one. Name and owner are not carried
// over, and a source without data gives a zeroed copy.
BlobHandle BlobHandle::Clone() const {
  BlobHandle copy(blob_->Num(), blob_->Height(), blob_->Width(), blob_->Channel(),
                  blob_->DataType(), blob_->Fl(), true);
  if (copy.Data() != nullptr && blob_->Data() != nullptr) {
    std::memcpy(copy.Data(), blob_->Data(), static_cast<size_t>(blob_->ByteSize()));
  }
  return copy;
}

Status BlobHandle::CopyFrom(const BlobHandle& other) {
  if (SameShape(other) && DataType() == other.DataType()) {
    // Fraction lengths are not compared, and this handle keeps its own.
    return blob_->CopyDataFrom(*other.blob_);
  }
  Diag(kDiagError, "Shape or DataType not same");
  return kSizeMismatch;
}

}  // namespace ferrolin
