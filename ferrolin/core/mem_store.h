// The per-network store through which layers find each other's blobs by name
// and read their weights: the blob and weight directories, the weight-record
// encoding of the network, the decoder of those records, and the two raw
// buffers the network manages (the activation arena and the shared scratch).
//
// Records are outside input: each arrives as a view reaching to the end of
// the weight buffer, and nothing is read before the record is known to fit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common_util/span.h"
#include "ferrolin/core/status.h"

namespace ferrolin {

// The boundary of the arena's start and of every layer output planned in it
// (the blocks' own boundary too): 512-bit vectors of a tensor's rows stay
// inside cache lines.
constexpr std::int64_t kArenaAlign = 64;

class Blob;

// Weight-record encodings (`net_mode_`); any value not listed is raw.
enum NetMode : std::int32_t {
  kNetModeRaw = 0,
  kNetModeFixedPoint = 1,
  kNetModePacked12 = 2,
  kNetModeHalf = 5,
  kNetModeF = 6,
  kNetModeHalfAlt = 7,
  kNetModeF16 = 8,
};

using WeightView = kivocore::span<const std::uint8_t>;

class MemStore {
 public:
  MemStore() = default;
  MemStore(const MemStore&) = delete;
  MemStore& operator=(const MemStore&) = delete;

  Blob* GetBlob(const std::string& name) const;
  void SetBlob(const std::string& name, Blob* blob) { blobs_[name] = blob; }
  Blob* GetWeightBlob(const std::string& name) const;
  void SetWeightBlob(const std::string& name, Blob* blob) { weights_[name] = blob; }
  const std::map<std::string, Blob*>& WeightDirectory() const { return weights_; }

  void SetNetMode(std::int32_t mode) { net_mode_ = mode; }
  std::int32_t NetMode() const { return net_mode_; }

  // Bytes the record of count values of type t occupies in the weight
  // buffer, or -1 when its header cannot be read from `record` or is corrupt.
  std::int64_t StoredSize(WeightView record, std::int64_t count, std::int32_t t) const;
  // The size by the rules of the raw, half-precision and compressed encodings
  // only (the fixed-point header and 12-bit packing are not known here).
  std::int64_t RecordSize(WeightView record, std::int64_t count, std::int32_t t) const;

  // The record's count values as the encoding delivers them (see the .cc), or
  // null with *status saying why: 1 when a buffer could not be allocated, 4
  // when the record does not fit in the buffer or is corrupt.
  const void* LoadWeightBlob(Blob* blob, WeightView record, std::int32_t count, std::int32_t t,
                             Status* status = nullptr);
  // The element type of what LoadWeightBlob delivers for a request of type
  // t: floats from the fixed-point (element size 1 or 2) and half-precision
  // encodings, the requested type otherwise.
  std::int32_t DecodedType(WeightView record, std::int32_t t) const;
  // The convolution ops' decoder: raw and fixed-point records are copied into
  // the arena buffer's start, compressed ones unpacked into `blob`.
  const void* DecodeWeights(Blob* blob, WeightView record, std::int32_t count, std::int32_t t,
                            Status* status = nullptr);

  // Grows the arena to at least n bytes and zero-fills its first n bytes.
  Status EnsureArena(std::int64_t n);
  // The kArenaAlign-aligned start of the arena (null before the first
  // EnsureArena).
  std::uint8_t* ArenaBase() const;
  // The arena buffer's own start: the decode area while the network builds.
  std::uint8_t* ArenaStart() const { return arena_.get(); }
  std::int64_t ArenaCapacity() const { return arena_capacity_; }

  void RequestScratch(std::int64_t n) {
    if (n > requested_scratch_) requested_scratch_ = n;
  }
  Status EnsureScratch();
  void* Scratch() const { return scratch_.get(); }
  std::int64_t RequestedScratch() const { return requested_scratch_; }

 private:
  // Notes why a record does not fit (NoteFailure) and fails with status 4.
  const void* Misfit(WeightView record, std::int64_t count, std::int32_t t, Status* status) const;
  // The record's stored size when it lies inside `record`, else -1.
  std::int64_t Fits(WeightView record, std::int64_t count, std::int32_t t) const;
  const void* DecodeCompressed(Blob* blob, WeightView record, std::int32_t count,
                               std::int32_t t, Status* status);
  const void* DecodeHalfIntoArena(WeightView record, std::int32_t count, std::int64_t bytes,
                                  Status* status);

  std::map<std::string, Blob*> weights_;
  std::shared_ptr<std::uint8_t> scratch_;
  std::int64_t requested_scratch_ = 0;
  std::int64_t scratch_capacity_ = 0;
  std::shared_ptr<std::uint8_t> arena_;
  std::int64_t arena_requested_ = 0;
  std::int32_t arena_adjust_ = 0;
  std::int64_t arena_capacity_ = 0;
  std::map<std::string, Blob*> blobs_;
  std::int32_t net_mode_ = 0;
};

}  // namespace ferrolin
