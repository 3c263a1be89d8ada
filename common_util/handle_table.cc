/*
 * Packs a slot index and a generation into a pointer-sized value and checks that value against the
 * slot's state word on lookup. Add publishes an object under the slot's current generation, and
 * Remove retires it by raising the generation, which makes earlier handles to the slot mismatch.
 * Writers rely on the caller's lock, while Find depends only on the order of the atomic stores and
 * loads.
 */
#include "common_util/handle_table.h"

namespace kivocore {

namespace {

constexpr uint64_t kKindMask = 0xff;

}  // namespace

HandleTable::HandleTable() {
  for (auto& chunk : chunks_) chunk.store(nullptr, std::memory_order_relaxed);
}

const HandleTable::Slot* HandleTable::SlotAt(uint32_t index) const {
  if (index >= (uint32_t{1} << kIndexBits) - 1) return nullptr;
  const Slot* chunk = chunks_[index / kSlotsPerChunk].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : chunk + index % kSlotsPerChunk;
}

void* HandleTable::Add(void* object, uint32_t kind) {
  uint32_t index = 0;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    // The index of the last slot would make the handle's index field all
    // ones plus one: it is left out.
    if (used_ >= (uint32_t{1} << kIndexBits) - 1) return nullptr;
    index = used_;
    auto& chunk = chunks_[index / kSlotsPerChunk];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      // The release store pairs with the acquire load in SlotAt, so a lock-free finder that sees
      // the chunk also sees its slots initialised.
      chunk.store(new Slot[kSlotsPerChunk], std::memory_order_release);
    }
    ++used_;
  }
  auto* slot = const_cast<Slot*>(SlotAt(index));
  const uint64_t generation = slot->state.load(std::memory_order_relaxed) >> 8;
  slot->object.store(object, std::memory_order_relaxed);
  // Stored after the object, so a finder that matches this state can read the object too. A fresh
  // slot added with kind 2 goes from 256 to 258.
  slot->state.store(generation << 8 | (kind & kKindMask), std::memory_order_release);
  // The index is stored plus one, which leaves field 0 to mean no slot. With 24 index bits, slot 0
  // at generation 1 gives 16777217.
  const uintptr_t value = static_cast<uintptr_t>(generation) << kIndexBits | (index + 1);
  return reinterpret_cast<void*>(value);
}

void* HandleTable::Remove(const void* handle, uint32_t kind) {
  void* object = Find(handle, kind);
  if (object == nullptr) return nullptr;
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uint32_t index = static_cast<uint32_t>(value & ((uintptr_t{1} << kIndexBits) - 1)) - 1;
  auto* slot = const_cast<Slot*>(SlotAt(index));
  const uint64_t generation = slot->state.load(std::memory_order_relaxed) >> 8;
  slot->object.store(nullptr, std::memory_order_relaxed);
  slot->state.store((generation + 1) << 8, std::memory_order_release);
  // A slot whose generation is spent would hand out a value again.
  if (generation < kLastGeneration) free_.push_back(index);
  return object;
}

void* HandleTable::Find(const void* handle, uint32_t kind) const {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t field = value & ((uintptr_t{1} << kIndexBits) - 1);
  const uint64_t generation = static_cast<uint64_t>(value >> kIndexBits);
  // Kind 0 would match a free slot, and a kind above 255 would spill into the generation bits of
  // the expected state.
  if (field == 0 || generation == 0 || kind == 0 || kind > kKindMask) return nullptr;
  const Slot* slot = SlotAt(static_cast<uint32_t>(field - 1));
  if (slot == nullptr) return nullptr;
  const uint64_t expected = generation << 8 | kind;
  if (slot->state.load(std::memory_order_acquire) != expected) return nullptr;
  void* object = slot->object.load(std::memory_order_acquire);
  // A removal between the two loads leaves a null object or a new state.
  if (slot->state.load(std::memory_order_acquire) != expected) return nullptr;
  return object;
}

}  // namespace kivocore
