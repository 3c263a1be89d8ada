// Handle values for the objects a C interface hands out, each value named
// once in the process: a value is a slot of the table and the slot's
// generation, and a slot's generation rises every time its object is taken
// back. So a stale handle (freed already) never names a newer object, even
// when the allocator gives the newer object the freed one's address, and a
// value the table never made is recognised too. Memory is bounded by the
// most objects live at once: freed slots are reused under a new generation;
// a slot whose generation is spent is never used again.
//
// Find takes no lock and allocates nothing, so a process call may check its
// handle. Add and Remove are made under the table's lock (Lock()), which a
// caller also holds for checks of its own that must not be split from them
// (an engine with live executors is not removed, say). Find of a handle
// while another thread removes that same handle stays the host's fault: the
// object may be freed while the finder uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kivocore {

class HandleTable {
 public:
  HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  // The slots are never freed (a table is meant to live as long as the
  // process, made with new and never deleted), so a call at exit still
  // reads a slot rather than freed memory.
  ~HandleTable() = default;

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

  // With Lock() held. kind (1 to 255) tells handles of different kinds
  // apart: a handle is found only under its own kind. Answers the handle,
  // never null; null only when every slot is live or spent.
  void* Add(void* object, uint32_t kind);
  // With Lock() held: the object, which the handle no longer names, or null
  // for a handle that is not live under that kind.
  void* Remove(const void* handle, uint32_t kind);

  // Any time, without the lock: the object, or null for a handle that is
  // not live under that kind.
  void* Find(const void* handle, uint32_t kind) const;

 private:
  struct Slot {
    // generation << 8 | kind; kind 0 while free, the generation then the
    // one its next object gets.
    std::atomic<uint64_t> state{uint64_t{1} << 8};
    std::atomic<void*> object{nullptr};
  };
  static constexpr uint32_t kSlotsPerChunk = 1024;
  static constexpr uint32_t kIndexBits = sizeof(void*) >= 8 ? 24 : 16;
  static constexpr uint32_t kGenerationBits = sizeof(void*) * 8 - kIndexBits;
  static constexpr uint64_t kLastGeneration = (uint64_t{1} << kGenerationBits) - 1;
  static constexpr uint32_t kChunks = (uint32_t{1} << kIndexBits) / kSlotsPerChunk;

  const Slot* SlotAt(uint32_t index) const;

  std::mutex mutex_;
  std::atomic<Slot*> chunks_[kChunks];
  uint32_t used_ = 0;            // slots ever handed out, under the lock
  std::vector<uint32_t> free_;   // freed slots to reuse, under the lock
};

}  // namespace kivocore
