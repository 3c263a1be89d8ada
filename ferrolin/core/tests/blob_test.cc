/*
 * Pins down the memory rules that a Blob, its raw allocator and BlobHandle keep. Shape and buffer
 * are separate things: Reshape with a last argument of 0 sets the shape alone, Allocate and
 * AllocateZero also provide memory, and SetDataPointer lends memory that the blob does not own.
 * Copies, clones, transposition and gradient accumulation are then tested on top of these rules.
 * Failures come back as a Status or a null pointer, and printed diagnostics are read through
 * DiagCapture.
 */
#include "ferrolin/core/blob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ferrolin/core/grad_acc.h"
#include "ferrolin/core/memory_budget.h"
#include "ferrolin/core/tests/diag_capture.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;

// The caller must make sure that all n bytes are readable; callers below pass more than ByteSize()
// to include the slack behind the elements.
bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// Ties go toward positive infinity, not away from zero: 2.5 gives 3 but -2.5 gives -2, and -2.6 is
// past the tie and gives -3. This is floor(x + 0.5); a cast that truncates would get the negative
// rows wrong, for example -1 for -1.6.
TEST(BlobMemory, RoundHalfUpTable) {
  const struct { float x; int expected; } cases[] = {
      {0.5f, 1}, {1.5f, 2}, {-0.5f, 0}, {-1.5f, -1}, {-1.4f, -1},
      {-1.6f, -2}, {2.5f, 3}, {-2.5f, -2}, {-2.6f, -3}, {0.0f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundHalfUp(c.x), c.expected) << c.x;
}

TEST(BlobMemory, AlignedAllocAlignsAndGuards) {
  // A request for 0 bytes still returns a real, aligned block, so null can stand for failure
  // alone.
  for (std::uint64_t n : {0u, 1u, 31u, 1000u}) {
    void* p = AlignedAlloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    std::memset(p, 0xAB, n);
    AlignedFree(p);
  }
  AlignedFree(nullptr);
  // This size is so close to 2^64 that adding room for the guard would wrap to a small number, so
  // the request has to fail rather than yield a tiny block.
  EXPECT_EQ(AlignedAlloc(~std::uint64_t{0} - 10), nullptr);
}

// The guard lies in front of the returned address and is looked at when the block is freed, so the
// message appears then and not at the damaging write.
TEST(BlobMemory, DamagedGuardIsReportedAndStillFreed) {
  DiagCapture capture;
  auto* p = static_cast<unsigned char*>(AlignedAlloc(64));
  ASSERT_NE(p, nullptr);
  p[-16] = 0;  // the guard word's low byte
  AlignedFree(p);  // ASan reports a leak if the block were kept
  EXPECT_EQ(capture.text(), "MEMORY CORRUPT!\n");
}

TEST(BlobShapeAndMemory, AllocatingReshapeClearsBufferAndSlack) {
  Blob blob;
  // The last argument of 1 makes Reshape allocate as well: 10 elements of 4 bytes are 40 bytes,
  // followed by 128 bytes of slack, which gives the 168 checked below.
  blob.Reshape(1, 1, 1, 10, 4, 0, 4, 1);
  EXPECT_EQ(blob.Count(), 10);
  EXPECT_EQ(blob.ByteSize(), 40);
  ASSERT_NE(blob.Data(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blob.Data()) % 64, 0u);
  EXPECT_TRUE(AllZero(blob.Data(), 168));
  void* first = blob.Data();
  std::memset(first, 0x5A, 168);
  blob.Reshape(1, 1, 1, 5, 4, 0, 4, 1);
  EXPECT_EQ(blob.Data(), first);
  // The smaller shape reuses the buffer and clears just its own range, 5 * 4 + 128 = 148 bytes, so
  // byte 148 still holds the old pattern.
  EXPECT_TRUE(AllZero(blob.Data(), 148));
  EXPECT_EQ(static_cast<unsigned char*>(first)[148], 0x5A);
}

TEST(BlobShapeAndMemory, PlainReshapeKeepsOwnedBuffer) {
  Blob blob;
  ASSERT_EQ(blob.Allocate(1, 1, 1, 4, 4, 0, 4, 0), kOk);
  void* buffer = blob.Data();
  // With a last argument of 0 the shape grows to 1600 bytes while the buffer stays the one
  // allocated for 16, so nothing may be written through the new shape until Allocate has run
  // again.
  blob.Reshape(1, 1, 1, 400, 4, 0, 4, 0);
  EXPECT_EQ(blob.Data(), buffer);
  EXPECT_EQ(blob.ByteSize(), 1600);
  ASSERT_EQ(blob.Allocate(1, 1, 1, 400, 4, 0, 4, 0), kOk);
  EXPECT_GE(blob.Capacity(), 1600);
}

TEST(BlobShapeAndMemory, DimensionReportsKeepTheFields) {
  DiagCapture capture;
  Blob blob;
  // Two dimensions are declared with a width of 3. That is reported but not corrected, so the
  // count still includes the width: 2 * 1 * 3 * 5 = 30.
  blob.Reshape(2, 1, 3, 5, 4, 0, 2, 0);
  EXPECT_NE(capture.text().find("width == 1"), std::string::npos);
  EXPECT_EQ(blob.Width(), 3);
  EXPECT_EQ(blob.Count(), 30);
}

// Sizes have to be computed in more than 32 bits: 2 * 65536 * 65536 is 2^33, which would wrap to 0
// and look like an empty blob. A refused shape leaves count and byte size at 0, so later loops
// over the blob do nothing.
TEST(BlobShapeAndMemory, UnrepresentableShapesAreRefused) {
  const struct { int n, h, w, c, t; } cases[] = {
      {1, 1, 65536, 65536, 4},  // 2^34 bytes
      {1, 1, 1, -3, 4},         // negative extent
      {1, 2, 65536, 65536, 1},  // count itself wraps 32 bits
      {65536, 65536, 65536, 1, 0},  // a zero type does not hide a huge count
  };
  for (const auto& c : cases) {
    Blob blob;
    EXPECT_EQ(blob.AllocateZero(c.n, c.h, c.w, c.c, c.t, 0, 4, 0), kSizeMismatch);
    EXPECT_EQ(blob.Data(), nullptr);
    EXPECT_FALSE(blob.IsAllocated());
    blob.Reshape(c.n, c.h, c.w, c.c, c.t, 0, 4, 1);
    EXPECT_EQ(blob.Count(), 0);
    EXPECT_EQ(blob.ByteSize(), 0);
    EXPECT_EQ(blob.Data(), nullptr);
  }
}

// The first blob needs 400 bytes plus slack and fits into 1000; the second needs 4000 and must
// fail without leaving a pointer behind.
TEST(BlobShapeAndMemory, BudgetMakesAllocationsFailWithMemoryMissing) {
  MemoryBudget budget;
  budget.limit = 1000;
  ScopedMemoryBudget scope(&budget);
  Blob small;
  EXPECT_EQ(small.AllocateZero(1, 1, 1, 100, 4, 0, 4, 0), kOk);
  Blob big;
  EXPECT_EQ(big.AllocateZero(1, 1, 1, 1000, 4, 0, 4, 0), kMemoryMissing);
  EXPECT_EQ(big.Data(), nullptr);
}

// Zero must not write through a lent pointer, since the blob cannot vouch for the memory's size or
// owner. An owned buffer with no elements is told apart by a different status.
TEST(BlobShapeAndMemory, ZeroNeedsAnOwnedNonEmptyBuffer) {
  float borrowed[4] = {1, 2, 3, 4};
  Blob blob;
  blob.Reshape(1, 1, 1, 4, 4, 0, 4, 0);
  blob.SetDataPointer(borrowed);
  EXPECT_EQ(blob.Zero(), kMemoryMissing);
  EXPECT_EQ(borrowed[0], 1.0f);
  Blob empty;
  ASSERT_EQ(empty.Allocate(1, 1, 1, 0, 4, 0, 4, 0), kOk);
  EXPECT_EQ(empty.Zero(), kSizeMismatch);
}

// Release leaves the lent pointer in place, whereas an owned buffer can be allocated afresh
// afterwards.
TEST(BlobShapeAndMemory, ReleaseLeavesBorrowedMemoryAlone) {
  float borrowed[4] = {};
  Blob blob;
  blob.Reshape(1, 1, 1, 4, 4, 0, 4, 0);
  blob.SetDataPointer(borrowed);
  blob.Release();
  EXPECT_EQ(blob.Data(), borrowed);
  // After a release of an owned buffer a new allocation really allocates.
  Blob owned;
  ASSERT_EQ(owned.Allocate(1, 1, 1, 4, 4, 0, 4, 0), kOk);
  owned.Release();
  ASSERT_EQ(owned.Allocate(1, 1, 1, 4, 4, 0, 4, 0), kOk);
  EXPECT_NE(owned.Data(), nullptr);
}

// The sixth argument decides here only for one-byte elements: 3 against 4 is refused, while 1
// against 2 with four-byte elements is copied.
TEST(BlobCopies, CopyFromChecksSizeTypeAndFraction) {
  Blob a, b;
  ASSERT_EQ(a.AllocateZero(1, 1, 1, 8, 1, 3, 4, 0), kOk);
  ASSERT_EQ(b.AllocateZero(1, 1, 1, 8, 1, 4, 4, 0), kOk);
  EXPECT_EQ(a.CopyFrom(b), kTypeMismatch);
  Blob f, g;
  ASSERT_EQ(f.AllocateZero(1, 1, 1, 2, 4, 1, 4, 0), kOk);
  ASSERT_EQ(g.AllocateZero(1, 1, 1, 2, 4, 2, 4, 0), kOk);
  g.DataAs<float>()[1] = 7.0f;
  EXPECT_EQ(f.CopyFrom(g), kOk);
  EXPECT_EQ(f.DataAs<float>()[1], 7.0f);
  Blob other_size;
  ASSERT_EQ(other_size.AllocateZero(1, 1, 1, 3, 4, 0, 4, 0), kOk);
  EXPECT_EQ(f.CopyFrom(other_size), kSizeMismatch);
}

TEST(BlobCopies, MissingBuffersCopyNothing) {
  Blob shaped;  // shape without a buffer
  shaped.Reshape(1, 1, 1, 4, 4, 0, 4, 0);
  Blob full;
  ASSERT_EQ(full.AllocateZero(1, 1, 1, 4, 4, 0, 4, 0), kOk);
  EXPECT_EQ(shaped.CopyFrom(full), kMemoryMissing);
  EXPECT_EQ(full.CopyFrom(shaped), kMemoryMissing);
  EXPECT_EQ(shaped.CopyDataFrom(full), kMemoryMissing);
  EXPECT_EQ(full.SetData(nullptr, 4), kMemoryMissing);
  EXPECT_EQ(shaped.SetData(full.Data(), 4), kMemoryMissing);
  EXPECT_EQ(shaped.Clone(), nullptr);
  const float src[5] = {1, 2, 3, 4, 5};
  // The length is in bytes: 20 exceeds the 16 that the blob holds, so nothing is copied.
  EXPECT_EQ(full.SetData(src, 20), kMemoryMissing);
  // A length of -1 stands for the blob's own size, so 16 bytes are taken and the fifth float is
  // ignored.
  EXPECT_EQ(full.SetData(src, -1), kOk);
  EXPECT_EQ(full.DataAs<float>()[3], 4.0f);
}

// A clone copies shape, name and data but not the role, and it has four dimensions even when its
// source has two. The caller owns it and must delete it.
TEST(BlobCopies, CloneIsFourDimensionalAndOwnerResetsRole) {
  Blob blob;
  ASSERT_EQ(blob.AllocateZero(3, 1, 1, 2, 4, 0, 2, 0), kOk);
  blob.DataAs<float>()[5] = 9.0f;
  blob.SetName("x");
  blob.SetRole(2);
  Blob* clone = blob.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->NumDims(), 4);
  EXPECT_EQ(clone->Num(), 3);
  EXPECT_EQ(clone->Channel(), 2);
  EXPECT_EQ(clone->Name(), "x");
  EXPECT_EQ(clone->Role(), 0);
  EXPECT_EQ(clone->DataAs<float>()[5], 9.0f);
  delete clone;
  blob.SetRole(1);
  blob.SetOwner(nullptr, 0);
  EXPECT_EQ(blob.Role(), 0);
  EXPECT_EQ(blob.ConvertedElemSize(), 4);
  blob.SetConvertedElemSize(2);
  EXPECT_EQ(blob.ConvertedElemSize(), 2);
}

// The code 11 is not a width in bytes: ten elements need ten bytes here, not 110.
TEST(BlobCopies, ConvertedBufferOfUnsignedBytesHoldsCountBytes) {
  Blob blob;
  blob.Reshape(1, 1, 1, 10, 4, 0, 4, 0);
  blob.SetConvertedElemSize(11);
  auto* p = static_cast<unsigned char*>(blob.ConvertedData());
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 10);  // ASan checks the size
  EXPECT_EQ(blob.ConvertedElemSize(), 11);
}

TEST(BlobCopies, TransposeAxpyAndGradients) {
  Blob m;
  ASSERT_EQ(m.AllocateZero(2, 1, 1, 3, 4, 0, 4, 0), kOk);
  for (int i = 0; i < 6; ++i) m.DataAs<float>()[i] = static_cast<float>(i);
  Blob t;
  ASSERT_EQ(t.AllocateZero(3, 1, 1, 2, 4, 0, 4, 0), kOk);
  // The 2 by 3 matrix 0 1 2 / 3 4 5 becomes 0 3 / 1 4 / 2 5.
  m.TransposeInto(&t);
  const float expected[6] = {0, 3, 1, 4, 2, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.DataAs<float>()[i], expected[i]);

  Blob* g = m.GetGrad();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g, m.GetGrad());
  EXPECT_EQ(g->Count(), 6);
  // The gradient starts with m's values, so element 4 goes from 4 to 4 + 2 * 4 = 12.
  EXPECT_EQ(m.Axpy(m, g, 2.0f), kOk);  // g = m + 2m
  EXPECT_EQ(g->DataAs<float>()[4], 12.0f);

  GradAcc* acc = m.GetGradAcc();
  EXPECT_EQ(acc, m.GetGradAcc());
  EXPECT_EQ(acc->GetId(), INT64_MAX);
  Status status = kOk;
  // The accumulator needs an input gradient; an empty list is reported through status, not through
  // the returned list, which is empty in any case.
  EXPECT_TRUE(acc->Backward({}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);
  acc->Backward({&m}, &status);
  EXPECT_EQ(status, kOk);
  // Backward adds to the gradient instead of replacing it: 12 + 4 = 16.
  EXPECT_EQ(g->DataAs<float>()[4], 16.0f);
}

TEST(BlobHandles, KeepBufferSharingAndCopies) {
  BlobHandle shape_only(1, 2, 2, 3, 4, 0, false);
  EXPECT_FALSE(shape_only.IsAllocated());
  EXPECT_EQ(shape_only.Count(), 12);
  BlobHandle a(1, 2, 2, 3, 4, 0, true);
  // Copying a handle shares the blob, while Clone makes a separate one with the same contents.
  BlobHandle shared = a;
  EXPECT_EQ(shared.get(), a.get());
  static_cast<float*>(a.Data())[0] = 5.0f;
  BlobHandle clone = a.Clone();
  EXPECT_NE(clone.get(), a.get());
  EXPECT_EQ(static_cast<float*>(clone.Data())[0], 5.0f);
  EXPECT_TRUE(clone.SameShape(a));

  DiagCapture capture;
  // Both blobs hold 12 elements, so a check of the count alone would let this copy through; the
  // handle compares the full shape.
  BlobHandle other(1, 3, 2, 2, 4, 0, true);
  EXPECT_EQ(a.CopyFrom(other), kSizeMismatch);
  EXPECT_EQ(capture.text(), "Shape or DataType not same\n");
  EXPECT_EQ(clone.CopyFrom(a), kOk);
}

}  // namespace
}  // namespace ferrolin
