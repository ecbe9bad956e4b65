#pragma once

#include <memory_resource>
#include <mutex>
#include <new>
#include <utility>

namespace orv::rt {

// Storage for objects of one kind, carved from larger chunks. Thread-safe:
// one lock of the pool's own around taking and giving back storage, which
// fork handlers can hold (lockForFork) so that no thread is inside the pool
// when the process forks. Destroying the pool returns all its memory at once
// without running the destructors of objects still alive in it.
template <typename T>
class SynchronizedPmrPool {
 public:
  SynchronizedPmrPool() = default;
  SynchronizedPmrPool(const SynchronizedPmrPool&) = delete;
  SynchronizedPmrPool& operator=(const SynchronizedPmrPool&) = delete;

  // Constructs a T in storage of the pool; the storage goes back when the
  // constructor throws. The constructor runs outside the pool's lock.
  template <typename... Args>
  T* construct(Args&&... args) {
    void* storage = allocate();
    try {
      return ::new (storage) T(std::forward<Args>(args)...);
    } catch (...) {
      deallocate(storage);
      throw;
    }
  }

  // Destroys object and returns its storage to the pool.
  void destroy(T* object) noexcept {
    if (!object) return;
    object->~T();
    deallocate(object);
  }

  // Held across fork by the plugin's fork handlers, in the parent and the
  // child alike released by unlockAfterFork.
  void lockForFork() { mutex_.lock(); }
  void unlockAfterFork() { mutex_.unlock(); }

 private:
  void* allocate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return resource_.allocate(sizeof(T), alignof(T));
  }
  void deallocate(void* storage) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    resource_.deallocate(storage, sizeof(T), alignof(T));
  }

  std::mutex mutex_;
  std::pmr::unsynchronized_pool_resource resource_;
};

}  // namespace orv::rt
