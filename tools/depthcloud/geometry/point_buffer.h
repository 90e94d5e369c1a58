// The buffers a conversion fills whole: growing them leaves their elements
// uninitialised instead of zeroing them, since the library writes every
// point of a successful conversion before anyone reads one. Whoever resizes
// one must write every element before reading it (or clear it on failure).
#ifndef DEPTHCLOUD_TOOL_POINT_BUFFER_H
#define DEPTHCLOUD_TOOL_POINT_BUFFER_H

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace depthcloud::tool {

// std::allocator whose value-less construct default-initialises: resize(n)
// on a vector of floats then costs no pass over the memory.
template <typename T>
class UninitialisedAllocator : public std::allocator<T> {
 public:
  static_assert(std::is_trivially_default_constructible<T>::value, "only for plain numbers");
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// width * height * 3 floats, x y z per point.
using PointBuffer = std::vector<float, UninitialisedAllocator<float>>;
// Bytes a pass writes whole (a cloud file's body, a row of interleaved points).
using ByteBuffer = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

}  // namespace depthcloud::tool

#endif
