// A non-owning view of contiguous elements: pointer and length travel together,
// so a buffer's size cannot drift apart from its data at a call.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace kivocore {

// Constness of the elements lives in T, not in the span: a const span<float> still hands out
// writable references. The viewed storage must outlive the span.
template <typename T>
class span {
 public:
  using element_type = T;
  using value_type = std::remove_cv_t<T>;
  using size_type = std::size_t;
  using iterator = T*;

  constexpr span() noexcept = default;
  constexpr span(T* data, size_type size) noexcept : data_(data), size_(size) {}
  template <std::size_t N>
  constexpr span(T (&array)[N]) noexcept : data_(array), size_(N) {}
  // Comparing pointers to arrays lets a conversion add const but rejects derived-to-base, where
  // the element size could differ and indexing would go astray.
  template <typename U, std::size_t N,
            typename = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
  constexpr span(std::array<U, N>& array) noexcept : data_(array.data()), size_(N) {}
  template <typename U, std::size_t N,
            typename = std::enable_if_t<std::is_convertible_v<const U (*)[], T (*)[]>>>
  constexpr span(const std::array<U, N>& array) noexcept : data_(array.data()), size_(N) {}
  // Pointer and size are taken once, so later growth of the vector is not seen, and a reallocation
  // leaves the span dangling.
  template <typename U, typename A,
            typename = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
  span(std::vector<U, A>& v) noexcept : data_(v.data()), size_(v.size()) {}
  // This also binds to a temporary vector; such a span is valid only until the end of the full
  // expression.
  template <typename U, typename A,
            typename = std::enable_if_t<std::is_convertible_v<const U (*)[], T (*)[]>>>
  span(const std::vector<U, A>& v) noexcept : data_(v.data()), size_(v.size()) {}
  // A span of T converts to a span of const T.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
  constexpr span(const span<U>& other) noexcept : data_(other.data()), size_(other.size()) {}

  constexpr T* data() const noexcept { return data_; }
  constexpr size_type size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T* begin() const noexcept { return data_; }
  constexpr T* end() const noexcept { return data_ + size_; }
  // The bound is checked by assert alone, so builds with NDEBUG do not check it.
  constexpr T& operator[](size_type i) const noexcept {
    assert(i < size_);
    return data_[i];
  }
  constexpr T& front() const noexcept { return (*this)[0]; }
  // On an empty span size_ - 1 wraps to the largest size_t, which the assert in operator[]
  // rejects.
  constexpr T& back() const noexcept { return (*this)[size_ - 1]; }
  constexpr span subspan(size_type offset, size_type count) const noexcept {
    // Checking offset first keeps size_ - offset from wrapping, and offset + count is never
    // formed, as it could overflow. With size 10 and offset 4, a count of 6 passes and 7 fails.
    assert(offset <= size_ && count <= size_ - offset);
    return span(data_ + offset, count);
  }
  // An offset equal to the size is allowed and gives an empty span.
  constexpr span subspan(size_type offset) const noexcept {
    assert(offset <= size_);
    return span(data_ + offset, size_ - offset);
  }
  constexpr span first(size_type count) const noexcept { return subspan(0, count); }

 private:
  T* data_ = nullptr;
  size_type size_ = 0;
};

}  // namespace kivocore
