#pragma once

#include <memory_resource>
#include <new>
#include <utility>

namespace orv::rt {

// Storage for objects of one kind, carved from larger chunks. Thread-safe.
// Destroying the pool returns all its memory at once without running the
// destructors of objects still alive in it.
template <typename T>
class SynchronizedPmrPool {
 public:
  SynchronizedPmrPool() = default;
  SynchronizedPmrPool(const SynchronizedPmrPool&) = delete;
  SynchronizedPmrPool& operator=(const SynchronizedPmrPool&) = delete;

  // Constructs a T in storage of the pool; the storage goes back when the
  // constructor throws.
  template <typename... Args>
  T* construct(Args&&... args) {
    void* storage = resource_.allocate(sizeof(T), alignof(T));
    try {
      return ::new (storage) T(std::forward<Args>(args)...);
    } catch (...) {
      resource_.deallocate(storage, sizeof(T), alignof(T));
      throw;
    }
  }

  // Destroys object and returns its storage to the pool.
  void destroy(T* object) noexcept {
    if (!object) return;
    object->~T();
    resource_.deallocate(object, sizeof(T), alignof(T));
  }

 private:
  std::pmr::synchronized_pool_resource resource_;
};

}  // namespace orv::rt
