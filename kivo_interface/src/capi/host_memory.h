// The one allocation pair for memory the library fills in for the host
// (output buffers, feature sets, result arrays, state texts): the host hands
// it back to the KIVOCoreDestroy* functions, which free it with
// freeHostArray. Every producer must allocate with newHostArray.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace kivocore {
namespace capi {

// count zero-filled elements of a plain record type.
template <typename T>
T* newHostArray(std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T>, "host memory holds plain records only");
  const std::size_t bytes = count * sizeof(T);
  void* memory = ::operator new[](bytes == 0 ? 1 : bytes);
  std::memset(memory, 0, bytes == 0 ? 1 : bytes);
  return static_cast<T*>(memory);
}

// Null is accepted.
inline void freeHostArray(void* memory) { ::operator delete[](memory); }

}  // namespace capi
}  // namespace kivocore
