#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orv::rt {

// The kind of entry that holds a T; each plugin object type names its kind
// beside the runtime, so typed lookups need no cast at the call.
template <typename T>
struct KindOf;

// What an id designates. An entry remembers its kind so that an id of one
// kind passed where another is expected is refused instead of misread.
enum class ObjectKind : std::uint8_t { None, Device, Buffer, Library, Kernel, Schedule, Command };

// An id together with the generation of the entry it named; a generation
// changes every time the entry is handed out, so a stale reference to a
// released-and-reused id is told apart from the new object.
struct ObjectRef {
  std::int32_t id = -1;
  std::uint32_t generation = 0;
};

// One entry of the id pool.
class Object {
 public:
  Object() = default;
  explicit Object(std::int64_t integer) : value_(integer) {}
  Object(void* pointer, bool flag) : value_(pointer), flag_(flag && pointer != nullptr) {}
  virtual ~Object() = default;

  Object(const Object&) = default;
  Object& operator=(const Object&) = default;

  void* pointer() const {
    const auto* p = std::get_if<void*>(&value_);
    return p ? *p : nullptr;
  }
  bool holdsPointer() const { return pointer() != nullptr; }

  ObjectKind kind = ObjectKind::None;
  std::uint32_t generation = 0;
  // The object this one depends on (a kernel's library); id -1 for none.
  ObjectRef parent;
  // Running launches that use the object; a release waits until none does.
  std::uint32_t users = 0;
  bool releasing = false;

 private:
  std::variant<void*, std::int64_t> value_{std::int64_t{0}};
  [[maybe_unused]] bool flag_ = false;  // kept with the entry; nothing reads it
};

// Maps dense integer ids to entries, in chunks of ChunkSize that never move.
// One mutex serialises hand-out, give-back and lookup. Thread-safe.
//
// An entry stored with a parent (a kernel, with its library) depends on it:
// releasing the parent gives the dependents' ids back with its own. A
// dependent has no dependents of its own.
template <typename T, std::size_t ChunkSize>
class Pool {
 public:
  // maxId bounds the ids handed out; the plugin uses the largest signed
  // 32-bit value, tests a small one.
  explicit Pool(std::int32_t maxId = std::numeric_limits<std::int32_t>::max()) : maxId_(maxId) {
    chunks_.push_back(std::make_unique<Chunk>());
  }

  ~Pool() {
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.clear();
    free_.clear();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Stores entry under a new id and returns it, or -1 when no id is left.
  // The last released id is reused first.
  std::int32_t acquire(T entry, ObjectKind kind, ObjectRef parent = {}) {
    return acquireRef(std::move(entry), kind, parent).id;
  }

  // As acquire, with the generation of the entry, for a later release(ref).
  // A parent that is no longer live gets no dependent.
  ObjectRef acquireRef(T entry, ObjectKind kind, ObjectRef parent = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parent.id >= 0 && !isLiveLocked(parent)) return ObjectRef{};
    std::int32_t id;
    if (!free_.empty()) {
      id = free_.back();
      std::uint32_t generation = store(id, std::move(entry), kind, parent);
      free_.pop_back();
      return ObjectRef{id, generation};
    }
    if (count_ > maxId_) return ObjectRef{};
    id = static_cast<std::int32_t>(count_);
    if (static_cast<std::size_t>(id) / ChunkSize >= chunks_.size()) chunks_.push_back(std::make_unique<Chunk>());
    std::uint32_t generation = store(id, std::move(entry), kind, parent);
    ++count_;
    return ObjectRef{id, generation};
  }

  // Gives an id back at once, pinned or not: for objects that launches do
  // not pin (kernels). Ids out of range, entries of another kind and entries
  // that hold no pointer (the device, an already released id) are left alone;
  // returns whether the id was released.
  bool releaseWithoutWaiting(std::int32_t id, ObjectKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    T* entry = entryAt(id);
    if (!entry || entry->kind != kind || !entry->holdsPointer()) return false;
    return releaseLocked(id, entry);
  }

  // As above, but only while ref still names the object it was taken from,
  // so a release racing with another release and a reuse of the id cannot
  // take the new object's id. Waits while the object is pinned; once the
  // wait begins the object takes no new pins and other releases of it fail.
  bool release(ObjectRef ref, ObjectKind kind) {
    std::unique_lock<std::mutex> lock(mutex_);
    T* entry = findLive(ref, kind);
    if (!entry || entry->releasing) return false;
    if (entry->users != 0) {
      entry->releasing = true;
      unpinned_.wait(lock, [entry] { return entry->users == 0; });
    }
    return releaseLocked(ref.id, entry);
  }

  // As release, but a pinned object is left as it is: false, with *outPinned
  // set. For threads that must not wait for a launch to end.
  bool releaseUnpinned(ObjectRef ref, ObjectKind kind, bool* outPinned) {
    std::lock_guard<std::mutex> lock(mutex_);
    T* entry = findLive(ref, kind);
    *outPinned = entry && !entry->releasing && entry->users != 0;
    if (!entry || entry->releasing || entry->users != 0) return false;
    return releaseLocked(ref.id, entry);
  }

  // Keeps the live object ref names from being released until unpin; false
  // when ref no longer names a live object of kind or it is being released.
  bool pin(ObjectRef ref, ObjectKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    T* entry = findLive(ref, kind);
    if (!entry || entry->releasing) return false;
    ++entry->users;
    return true;
  }

  // lookup and pin in one step: the object of a live id of kind, kept from
  // release until unpin(*outRef); null when there is none or it is being
  // released.
  void* pinLookup(std::int32_t id, ObjectKind kind, ObjectRef* outRef) {
    std::lock_guard<std::mutex> lock(mutex_);
    T* entry = entryAt(id);
    if (!entry || entry->kind != kind || !entry->holdsPointer() || entry->releasing) return nullptr;
    ++entry->users;
    *outRef = ObjectRef{id, entry->generation};
    return entry->pointer();
  }

  void unpin(const ObjectRef* refs, std::size_t count) {
    if (count == 0) return;
    bool waited = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t i = 0; i < count; ++i) {
        T* entry = entryAt(refs[i].id);
        if (--entry->users == 0 && entry->releasing) waited = true;
      }
    }
    if (waited) unpinned_.notify_all();
  }

  // The object of a live id of the given kind, else null. Fills outRef with
  // the id and the entry's generation, and outParent with its parent.
  void* lookup(std::int32_t id, ObjectKind kind, ObjectRef* outRef = nullptr, ObjectRef* outParent = nullptr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const T* entry = entryAt(id);
    if (!entry || entry->kind != kind) return nullptr;
    void* object = entry->pointer();
    if (!object) return nullptr;
    if (outRef) *outRef = ObjectRef{id, entry->generation};
    if (outParent) *outParent = entry->parent;
    return object;
  }

  // The object of a live id of U's kind, else null; outRef and outParent
  // as for lookup.
  template <typename U>
  U* find(std::int32_t id, ObjectRef* outRef = nullptr, ObjectRef* outParent = nullptr) const {
    return static_cast<U*>(lookup(id, KindOf<U>::value, outRef, outParent));
  }

  // Calls read(const U&, ref) under the mutex when id names a live object of
  // U's kind; false otherwise. A release takes the same mutex, so what read
  // copies out of the object is taken before anyone can free it.
  template <typename U, typename Read>
  bool readLocked(std::int32_t id, Read&& read) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const T* entry = entryAt(id);
    if (!entry || entry->kind != KindOf<U>::value || !entry->holdsPointer()) return false;
    read(*static_cast<const U*>(entry->pointer()), ObjectRef{id, entry->generation});
    return true;
  }

  // Whether ref still names the live object it named when it was taken.
  bool isLive(ObjectRef ref, ObjectKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLive(ref, kind) != nullptr;
  }

  // Whether the object ref names waits in a release for its pins to end.
  bool isReleasing(ObjectRef ref) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const T* entry = entryAt(ref.id);
    return entry && entry->generation == ref.generation && entry->releasing;
  }

  // Kind of the entry at id (None for a released entry or an id out of range).
  ObjectKind kindOf(std::int32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const T* entry = entryAt(id);
    return entry ? entry->kind : ObjectKind::None;
  }

  // Whether 0 <= id < count.
  bool inRange(std::int32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return id >= 0 && id < count_;
  }

  std::int64_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

  // Held across fork by the plugin's fork handlers, so that the child finds
  // the mutex free. The child has none of the parent's other threads: the
  // pins of their calls and launches are dropped there, and their waits in
  // release with them, so that the child can release what they held.
  void lockForFork() { mutex_.lock(); }
  void unlockAfterForkInParent() { mutex_.unlock(); }
  // Calls visit(kind, object) for every live object, on the forking thread
  // between lockForFork and the unlock after it: no object can come or go.
  template <typename Visit>
  void forEachLiveWhileLockedForFork(Visit&& visit) const {
    for (std::int32_t id = 0; id < count_; ++id) {
      const T* entry = entryAt(id);
      if (entry->holdsPointer()) visit(entry->kind, entry->pointer());
    }
  }
  void unlockAfterForkInChild() {
    for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk)
      for (T& entry : *chunks_[chunk]) {
        entry.users = 0;
        entry.releasing = false;
      }
    // Made anew, not destroyed: destroying it would wait for the parent's
    // waiters, which are not here.
    ::new (&unpinned_) std::condition_variable;
    mutex_.unlock();
  }

 private:
  using Chunk = std::array<T, ChunkSize>;

  bool releaseLocked(std::int32_t id, T* entry) {
    const auto found = dependents_.find(id);
    const std::size_t dependents = found != dependents_.end() ? found->second.size() : 0;
    try {
      // Room for every id given back here, so nothing below can fail.
      free_.reserve(free_.size() + 1 + dependents);
    } catch (...) {
      entry->releasing = false;
      throw;
    }
    std::vector<std::int32_t> ids;
    if (found != dependents_.end()) {
      ids.swap(found->second);
      dependents_.erase(found);
    }
    forgetDependent(entry->parent, id);
    const std::uint32_t generation = entry->generation;
    clear(id, entry);
    for (std::int32_t dependent : ids) {
      T* child = entryAt(dependent);
      // Skips ids given back on their own and handed out again since.
      if (child && child->holdsPointer() && child->parent.id == id && child->parent.generation == generation)
        clear(dependent, child);
    }
    return true;
  }

  // Empties the entry and puts its id on the free list (room reserved).
  void clear(std::int32_t id, T* entry) {
    free_.push_back(id);
    const std::uint32_t generation = entry->generation;
    *entry = T();
    entry->generation = generation;
  }

  void forgetDependent(ObjectRef parent, std::int32_t id) {
    if (parent.id < 0) return;
    const auto found = dependents_.find(parent.id);
    if (found == dependents_.end()) return;
    std::vector<std::int32_t>& ids = found->second;
    for (auto it = ids.end(); it != ids.begin();) {
      if (*--it == id) {
        ids.erase(it);
        break;
      }
    }
    if (ids.empty()) dependents_.erase(found);
  }

  bool isLiveLocked(ObjectRef ref) const {
    const T* entry = entryAt(ref.id);
    return entry && entry->holdsPointer() && entry->generation == ref.generation && !entry->releasing;
  }

  T* entryAt(std::int32_t id) const {
    if (id < 0 || id >= count_) return nullptr;
    auto index = static_cast<std::size_t>(id);
    return &(*chunks_[index / ChunkSize])[index % ChunkSize];
  }

  // The entry ref names while it still holds that live object of kind.
  T* findLive(ObjectRef ref, ObjectKind kind) const {
    T* entry = entryAt(ref.id);
    if (!entry || entry->kind != kind || !entry->holdsPointer() || entry->generation != ref.generation) return nullptr;
    return entry;
  }

  std::uint32_t store(std::int32_t id, T entry, ObjectKind kind, ObjectRef parent) {
    if (parent.id >= 0) dependents_[parent.id].push_back(id);
    auto index = static_cast<std::size_t>(id);
    T& slot = (*chunks_[index / ChunkSize])[index % ChunkSize];
    std::uint32_t generation = slot.generation + 1;
    slot = std::move(entry);
    slot.kind = kind;
    slot.generation = generation;
    slot.parent = parent;
    return generation;
  }

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<std::int32_t> free_;
  // Ids stored with each parent id, in the order they were handed out.
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> dependents_;
  mutable std::mutex mutex_;
  std::condition_variable unpinned_;
  // 64 bits so that handing out the largest signed 32-bit id cannot overflow.
  std::int64_t count_ = 0;
  std::int32_t maxId_;
};

// Pins taken through one pool, given back together when this goes away.
template <typename PoolT, std::size_t N>
class PinSet {
 public:
  explicit PinSet(PoolT& pool) : pool_(pool) {}
  ~PinSet() { pool_.unpin(refs_, count_); }

  PinSet(const PinSet&) = delete;
  PinSet& operator=(const PinSet&) = delete;

  bool pin(ObjectRef ref, ObjectKind kind) {
    if (count_ == N || !pool_.pin(ref, kind)) return false;
    refs_[count_++] = ref;
    return true;
  }

  // The object of a live id of U's kind, pinned while this lives; else null.
  template <typename U>
  U* find(std::int32_t id) {
    if (count_ == N) return nullptr;
    void* object = pool_.pinLookup(id, KindOf<U>::value, &refs_[count_]);
    if (object) ++count_;
    return static_cast<U*>(object);
  }

 private:
  PoolT& pool_;
  ObjectRef refs_[N];
  std::size_t count_ = 0;
};

}  // namespace orv::rt
