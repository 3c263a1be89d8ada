// The runtime's tensor: a four-dimensional shape, a data type that is also
// its element size, a fixed-point fraction length, and one 64-byte aligned
// buffer that it either owns or borrows from the network's arena. Also the
// aligned allocator every large runtime buffer uses, and a shared handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrolin/core/status.h"

namespace ferrolin {

class Node;
class GradAcc;

// A block of at least n bytes starting on a 64-byte boundary (so a 512-bit
// vector of a row that starts there never straddles two cache lines), or
// null. A guard word in front of the block lets AlignedFree notice a write
// before it.
void* AlignedAlloc(std::uint64_t n);
// Ignores null; reports "MEMORY CORRUPT!" when the guard word was overwritten,
// and frees the block either way.
void AlignedFree(void* p);

// Nearest integer with every exact half rounded toward plus infinity.
std::int32_t RoundHalfUp(float x);

// The largest byte size a blob may hold.
constexpr std::int64_t kMaxBlobBytes = 0x7FFFFFFF;
// Zeroed bytes behind an owned buffer that vector kernels may read and write.
constexpr int kBlobSlack = 128;

class Blob {
 public:
  Blob() = default;
  ~Blob();
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  std::int32_t Num() const { return n_; }
  std::int32_t Height() const { return h_; }
  std::int32_t Width() const { return w_; }
  std::int32_t Channel() const { return c_; }
  std::int32_t Count() const { return count_; }
  std::int32_t ByteSize() const { return byte_size_; }
  std::int32_t DataType() const { return data_type_; }
  std::int32_t Fl() const { return fl_; }
  std::int32_t NumDims() const { return num_dims_; }
  std::int32_t AllocFlag() const { return alloc_flag_; }
  bool IsAllocated() const { return allocated_ != 0; }
  void* Data() const { return data_; }
  std::int32_t Index() const { return index_; }
  std::uint8_t Role() const { return role_; }
  Node* Owner() const { return owner_; }
  std::int32_t OutputIndex() const { return output_index_; }
  std::string Name() const { return name_; }
  std::int32_t Capacity() const { return capacity_; }
  // The element size in which the facade hands this float blob out.
  std::int32_t ConvertedElemSize() const {
    return converted_elem_size_ != 0 ? converted_elem_size_ : data_type_;
  }
  template <typename T>
  T* DataAs() const { return static_cast<T*>(data_); }

  void SetName(const std::string& name) { name_ = name; }
  void SetIndex(std::int32_t index) { index_ = index; }
  void SetRole(std::uint8_t role) { role_ = role; }
  void SetAllocFlag(std::int32_t flag) { alloc_flag_ = flag; }
  void SetConvertedElemSize(std::int32_t size) { converted_elem_size_ = size; }
  // Borrowed memory only: the blob never frees it.
  void SetDataPointer(void* data) { data_ = data; }
  void SetOwner(Node* owner, std::int32_t output_index) {
    owner_ = owner;
    output_index_ = output_index;
    role_ = 0;
  }

  // Records the shape; with alloc 1 also (re)allocates and zero-fills. A shape
  // whose byte size is negative or above kMaxBlobBytes records count 0.
  void Reshape(int n, int h, int w, int c, int data_type, int fl, int num_dims, int alloc);
  Status Allocate(int n, int h, int w, int c, int data_type, int fl, int num_dims, int alloc);
  Status AllocateZero(int n, int h, int w, int c, int data_type, int fl, int num_dims, int alloc);
  Status ReshapeLike(const Blob& other, bool zero);
  void Release();
  Status Zero();
  // The buffer for the facade's integer view; null when it cannot be allocated.
  void* ConvertedData();

  Status SetData(const void* source, std::int32_t bytes);
  Status CopyDataFrom(const Blob& other);
  Status CopyFrom(const Blob& other);
  Status CloneFrom(const Blob& other);
  Blob* Clone() const;

  Blob* GetGrad();
  GradAcc* GetGradAcc();

  // Byte size of a shape, or -1 when an extent is negative or the size is
  // above kMaxBlobBytes.
  static std::int64_t ShapeBytes(int n, int h, int w, int c, int data_type);

  // out[i] = this[i] + alpha * x[i] over this blob's count (float data).
  Status Axpy(const Blob& x, Blob* out, float alpha) const;
  // Writes the transpose of this Num x Channel matrix into out.
  void TransposeInto(Blob* out) const;

 private:
  bool Grow();

  Node* owner_ = nullptr;
  std::int32_t output_index_ = 0;
  Blob* grad_ = nullptr;
  GradAcc* grad_acc_ = nullptr;
  std::int32_t index_ = -1;
  std::int32_t n_ = 0, h_ = 0, w_ = 0, c_ = 0;
  std::int32_t count_ = 0;
  std::int32_t byte_size_ = 0;
  std::int32_t data_type_ = 4;
  std::int32_t fl_ = 0;
  std::int32_t num_dims_ = 4;
  std::int32_t alloc_flag_ = 0;
  std::uint8_t allocated_ = 0;
  std::int32_t capacity_ = 0;
  std::string name_;
  void* data_ = nullptr;
  std::uint8_t role_ = 0;
  std::int32_t converted_elem_size_ = 0;
  void* converted_ = nullptr;
  std::int64_t converted_capacity_ = 0;
};

struct BlobShape {
  std::int32_t n = 0, c = 0, h = 0, w = 0;
  bool operator==(const BlobShape& o) const {
    return n == o.n && c == o.c && h == o.h && w == o.w;
  }
  bool operator!=(const BlobShape& o) const { return !(*this == o); }
};

// A copyable handle sharing one blob; the blob goes with its last handle.
class BlobHandle {
 public:
  BlobHandle();
  BlobHandle(int n, int h, int w, int c, int data_type, int fl, bool keep_buffer);

  void Reshape(int n, int h, int w, int c, int data_type, int fl);
  Status Allocate(int n, int h, int w, int c, int data_type, int fl);
  Status Allocate();
  Status ReshapeLike(const BlobHandle& other);
  void Release() { blob_->Release(); }
  bool IsAllocated() const { return blob_->IsAllocated(); }
  void Zero();
  BlobShape Shape() const;
  bool SameShape(const BlobHandle& other) const;
  BlobHandle Clone() const;
  Status CopyFrom(const BlobHandle& other);

  std::int32_t Num() const { return blob_->Num(); }
  std::int32_t Height() const { return blob_->Height(); }
  std::int32_t Width() const { return blob_->Width(); }
  std::int32_t Channel() const { return blob_->Channel(); }
  std::int32_t Count() const { return blob_->Count(); }
  std::int32_t ByteSize() const { return blob_->ByteSize(); }
  std::int32_t DataType() const { return blob_->DataType(); }
  std::int32_t Fl() const { return blob_->Fl(); }
  void* Data() const { return blob_->Data(); }
  Blob* get() const { return blob_.get(); }

 private:
  std::shared_ptr<Blob> blob_;
};

}  // namespace ferrolin
