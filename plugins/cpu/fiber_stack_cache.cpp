#include "fiber_stack_cache.h"

#include <boost/context/stack_traits.hpp>

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORV_UNPOISON(base, size) __asan_unpoison_memory_region(base, size)
#else
#define ORV_UNPOISON(base, size) ((void)(base), (void)(size))
#endif

namespace orv::rt {

namespace {

constexpr std::size_t kColourSpan = 4096;  // a page: the offsets cover every first-level cache set
constexpr std::size_t kColourStep = 64;    // a cache line

// The allocation a stack top belongs to: the top lies size bytes plus less
// than a page above the page-aligned base.
void* baseOf(void* top, std::size_t size) {
    auto address = reinterpret_cast<std::uintptr_t>(top) - size;
    return reinterpret_cast<void*>(address & ~std::uintptr_t{kColourSpan - 1});
}

} // namespace

FiberStackCache& FiberStackCache::local() {
    static thread_local FiberStackCache cache;
    return cache;
}

FiberStackCache::FiberStackCache() : size_(boost::context::stack_traits::default_size()) {
    free_.reserve(kMaxCached);
}

FiberStackCache::~FiberStackCache() {
    for (void* top : free_) std::free(baseOf(top, size_));
}

bool FiberStackCache::take(boost::context::stack_context* out) {
    char* top = nullptr;
    if (!free_.empty()) {
        top = static_cast<char*>(free_.back());
        free_.pop_back();
        // A fiber that ended leaves its frames' redzones behind on the stack.
        ORV_UNPOISON(top - size_, size_);
    } else {
        // aligned_alloc wants a whole number of alignments.
        const std::size_t bytes = (size_ + 2 * kColourSpan - 1) / kColourSpan * kColourSpan;
        void* base = std::aligned_alloc(kColourSpan, bytes);
        if (!base) return false;
        const std::size_t colour = next_colour_++ % (kColourSpan / kColourStep) * kColourStep;
        top = static_cast<char*>(base) + colour + size_;
    }
    out->size = size_;
    out->sp = top;
    return true;
}

void FiberStackCache::give(boost::context::stack_context stack) noexcept {
    if (free_.size() < kMaxCached && stack.size == size_)
        free_.push_back(stack.sp);  // capacity reserved: cannot throw
    else
        std::free(baseOf(stack.sp, stack.size));
}

} // namespace orv::rt
