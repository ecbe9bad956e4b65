#include "fiber_stack_cache.h"

#include <boost/context/stack_traits.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "fiber_stack_budget.h"

// GCC says so with __SANITIZE_ADDRESS__, clang (before 16) only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ORV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(ORV_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define ORV_UNPOISON(base, size) __asan_unpoison_memory_region(base, size)
#else
#define ORV_UNPOISON(base, size) ((void)(base), (void)(size))
#endif

namespace orv::rt {

namespace {

constexpr std::size_t kColourStep = 64;  // a cache line

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// One mapping per stack: an inaccessible guard page at the bottom, then the
// stack, placed at its colour within one spare page above the guard. An
// overflow runs into the guard and stops the process at the faulting kernel
// instead of writing over whatever lies below.
std::size_t mappingBytes(std::size_t size) {
  const std::size_t page = pageSize();
  return (size + page - 1) / page * page + 2 * page;
}

// The mapping a stack top belongs to: the top lies size bytes plus less than
// a page above the guard page.
void* baseOf(void* top, std::size_t size) {
  const std::size_t page = pageSize();
  auto address = reinterpret_cast<std::uintptr_t>(top) - size;
  return reinterpret_cast<void*>((address & ~std::uintptr_t{page - 1}) - page);
}

// A fiber that ended leaves its frames' redzones behind; they are cleared
// before the memory goes back, so that whatever is mapped there next is not
// taken for a stack in use.
void unmap(void* top, std::size_t size) {
  void* base = baseOf(top, size);
  ORV_UNPOISON(base, mappingBytes(size));
  munmap(base, mappingBytes(size));
}

// The kernel's default when the setting cannot be read.
constexpr std::uint64_t kDefaultMappingLimit = 65530;

std::uint64_t mappingLimit() {
  std::ifstream file("/proc/sys/vm/max_map_count");
  std::uint64_t value = 0;
  return file >> value && value > 0 ? value : kDefaultMappingLimit;
}

}  // namespace

FiberStackBudget& FiberStackBudget::process(std::uint32_t workers) {
  // Never destroyed: a worker may still give stacks back while the process
  // exits.
  static FiberStackBudget* const budget = new FiberStackBudget(mappingLimit(), workers);
  return *budget;
}

FiberStackCache& FiberStackCache::local() {
  static thread_local FiberStackCache cache;
  return cache;
}

FiberStackCache::FiberStackCache() : size_(boost::context::stack_traits::default_size()) { free_.reserve(kMaxCached); }

FiberStackCache::~FiberStackCache() {
  for (void* top : free_) unmap(top, size_);
}

bool FiberStackCache::take(boost::context::stack_context* out) {
  char* top = nullptr;
  if (!free_.empty()) {
    top = static_cast<char*>(free_.back());
    free_.pop_back();
    // A fiber that ended leaves its frames' redzones behind on the stack.
    ORV_UNPOISON(top - size_, size_);
  } else {
    // Two memory mappings once the guard is set; out of mappings or
    // memory, either call fails and the launch gets no stack.
    const std::size_t bytes = mappingBytes(size_);
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return false;
    // The address may have been used before by memory this cache does not own.
    ORV_UNPOISON(base, bytes);
    if (mprotect(base, pageSize(), PROT_NONE) != 0) {
      munmap(base, bytes);
      return false;
    }
    const std::size_t colour = next_colour_++ % (pageSize() / kColourStep) * kColourStep;
    top = static_cast<char*>(base) + pageSize() + colour + size_;
  }
  out->size = size_;
  out->sp = top;
  return true;
}

void FiberStackCache::keepAtMost(std::size_t count) noexcept {
  kept_ = count < kMaxCached ? count : kMaxCached;
  while (free_.size() > kept_) {
    unmap(free_.back(), size_);
    free_.pop_back();
  }
}

void FiberStackCache::give(boost::context::stack_context stack) noexcept {
  if (free_.size() < kept_ && stack.size == size_)
    free_.push_back(stack.sp);  // capacity reserved: cannot throw
  else
    unmap(stack.sp, stack.size);
}

}  // namespace orv::rt
