#include "fiber_stack_cache.h"

#include <boost/context/stack_traits.hpp>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORV_UNPOISON(base, size) __asan_unpoison_memory_region(base, size)
#else
#define ORV_UNPOISON(base, size) ((void)(base), (void)(size))
#endif

namespace orv::rt {

FiberStackCache& FiberStackCache::local() {
    static thread_local FiberStackCache cache;
    return cache;
}

FiberStackCache::FiberStackCache() : size_(boost::context::stack_traits::default_size()) {
    free_.reserve(kMaxCached);
}

FiberStackCache::~FiberStackCache() {
    for (void* base : free_) std::free(base);
}

bool FiberStackCache::take(boost::context::stack_context* out) {
    void* base = nullptr;
    if (!free_.empty()) {
        base = free_.back();
        free_.pop_back();
        // A fiber that ended leaves its frames' redzones behind on the stack.
        ORV_UNPOISON(base, size_);
    } else {
        base = std::malloc(size_);
        if (!base) return false;
    }
    out->size = size_;
    out->sp = static_cast<char*>(base) + size_;
    return true;
}

void FiberStackCache::give(boost::context::stack_context stack) noexcept {
    void* base = static_cast<char*>(stack.sp) - stack.size;
    if (free_.size() < kMaxCached && stack.size == size_)
        free_.push_back(base);  // capacity reserved: cannot throw
    else
        std::free(base);
}

} // namespace orv::rt
