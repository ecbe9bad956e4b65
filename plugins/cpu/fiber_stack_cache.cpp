#include "fiber_stack_cache.h"

#include <boost/context/stack_traits.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <thread>

#include "backoff.h"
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

// Looks at the other caches before giving up on stacks that are idle there.
constexpr int kStealPasses = 64;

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

FiberStackBudget& FiberStackBudget::process() {
  // Never destroyed: a worker may still give stacks back while the process
  // exits.
  static FiberStackBudget* const budget = new FiberStackBudget(mappingLimit());
  return *budget;
}

FiberStackCache& FiberStackCache::local(FiberStackBudget& budget) {
  static thread_local FiberStackCache cache(budget);
  return cache;
}

FiberStackCache::FiberStackCache(FiberStackBudget& budget)
    : budget_(budget), size_(boost::context::stack_traits::default_size()) {
  free_.reserve(kMaxKept);
  budget_.enrol(this);
}

FiberStackCache::~FiberStackCache() {
  budget_.leave(this);
  for (void* top : free_) unmap(top, size_);
  budget_.releaseMapped(free_.size());
}

void FiberStackCache::lock() noexcept {
  // Held by another worker only while it moves pointers out.
  for (Backoff backoff(kHandOver); !tryLock(); backoff.pause()) {
  }
}

void FiberStackCache::map(std::size_t count, std::vector<boost::context::stack_context>& out) {
  const std::size_t page = pageSize();
  const std::size_t each = mappingBytes(size_);
  auto* base = static_cast<char*>(
      mmap(nullptr, count * each, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));
  if (base == MAP_FAILED) return;
  // The address may have been used before by memory this cache does not own.
  ORV_UNPOISON(base, count * each);
  std::size_t made = 0;
  // Each guard splits the mapping: two mappings per stack. Out of mappings,
  // the rest is unmapped and the caller gets fewer.
  for (; made < count; ++made) {
    char* stack = base + made * each;
    if (mprotect(stack, page, PROT_NONE) != 0) break;
    const std::size_t colour = next_colour_++ % (page / kColourStep) * kColourStep;
    boost::context::stack_context context;
    context.size = size_;
    context.sp = stack + page + colour + size_;
    out.push_back(context);
  }
  if (made < count) munmap(base + made * each, (count - made) * each);
}

bool FiberStackCache::take(std::size_t count, std::vector<boost::context::stack_context>& out) {
  const std::size_t first = out.size();
  out.reserve(first + count);
  lock();
  moveIdle(count, out);
  unlock();

  if (std::size_t missing = count - (out.size() - first); missing > 0) {
    const std::uint64_t granted = budget_.reserveMapped(missing);
    const std::size_t before = out.size();
    if (granted > 0) map(granted, out);
    budget_.releaseMapped(granted - (out.size() - before));
  }
  // The budget is spent: as no more stacks are in use than are lent, the
  // rest are idle in other caches, unless their owners hold them for a
  // moment.
  for (int pass = 0; pass < kStealPasses && out.size() - first < count; ++pass) {
    if (pass > 0) std::this_thread::yield();
    budget_.visitCaches([&](FiberStackCache* other) {
      if (other != this) other->giveAway(count - (out.size() - first), out);
      return out.size() - first == count;
    });
  }
  if (out.size() - first == count) {
    // A fiber that ended leaves its frames' redzones behind on the stack.
    for (std::size_t i = first; i < out.size(); ++i) ORV_UNPOISON(static_cast<char*>(out[i].sp) - size_, size_);
    return true;
  }
  for (std::size_t i = first; i < out.size(); ++i) give(out[i]);
  out.resize(first);
  return false;
}

std::size_t FiberStackCache::moveIdle(std::size_t count, std::vector<boost::context::stack_context>& out) noexcept {
  std::size_t moved = 0;
  for (; moved < count && !free_.empty(); ++moved) {
    boost::context::stack_context context;
    context.size = size_;
    context.sp = free_.back();
    free_.pop_back();
    out.push_back(context);  // the taker reserved room: cannot throw
  }
  return moved;
}

std::size_t FiberStackCache::giveAway(std::size_t count, std::vector<boost::context::stack_context>& out) noexcept {
  if (!tryLock()) return 0;
  const std::size_t moved = moveIdle(count, out);
  unlock();
  return moved;
}

void FiberStackCache::give(boost::context::stack_context stack) noexcept {
  lock();
  const bool kept = free_.size() < free_.capacity() && stack.size == size_;
  if (kept) free_.push_back(stack.sp);  // capacity reserved: cannot throw
  unlock();
  if (kept) return;
  unmap(stack.sp, stack.size);
  budget_.releaseMapped(1);
}

}  // namespace orv::rt
