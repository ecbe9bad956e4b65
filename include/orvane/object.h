#pragma once
// The base of every implementation object, the handle template shared by all
// handle classes, and the live view over a parent's child list.
//
// Nothing here synchronises: one thread at a time may use an object tree.
// Only the shared reference counts are atomic.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/export.h"
#include "orvane/plugin_api.h"
#include "orvane/property.h"

namespace orvane {
namespace detail {

// Parent link, id and settings of an implementation object. Built from the
// three values and copied into the object it describes.
//
// The parent is held weakly: a child never reaches a parent that has been
// destroyed, even when the parent's lists no longer hold the child. While the
// parent lives, getParent() gives it; once it is gone, getParent() is null,
// exactly as after a release.
class ORVANE_EXPORT Impl {
 public:
  Impl() = default;
  Impl(Impl* parent, int id, unsigned settings);
  // A copy takes the parent link, id and settings, but not the source's own
  // liveness: children of the source do not see the copy as their parent.
  Impl(const Impl& other);
  Impl& operator=(const Impl& other);
  // With an id of 0 or more the fields are cleared to (null,
  // ORV_InvalidObject, 0) first.
  virtual ~Impl();

  // Empties the child lists; drops the host's handles, releases nothing in
  // the plugin.
  virtual void releaseChildren();
  // Releases the plugin object; returns the plugin's status.
  virtual int releaseAPI();
  // A child listed by this object was released: counted towards the next
  // compaction of its list (see Objects). Runtimes and devices keep no count:
  // their lists never grow again.
  virtual void childReleased(const Impl* child);
  // Tells the parent, if there is one, that this object was released.
  void reportRelease();

  // The parent, or null after release or once the parent has been destroyed.
  Impl* getParent() const { return parent_alive_.expired() ? nullptr : parent_; }
  int getId() const { return id_; }
  unsigned getSettings() const { return settings_; }

  void setId(int id) { id_ = id; }
  void setSettings(unsigned settings) { settings_ = settings; }
  void setParent(Impl* parent);
  // The end state of a release: no parent, id ORV_InvalidObject, settings 0.
  void invalidate();

 protected:
  // Cuts every child's link to this object now, as if it were already gone.
  // A derived destructor calls this when its own teardown (closing a plugin)
  // must not be reachable from children that outlive it.
  void detachChildren() { alive_.reset(); }

 private:
  const std::shared_ptr<void>& liveness();

  Impl* parent_ = nullptr;
  std::weak_ptr<void> parent_alive_;
  int id_ = -1;
  unsigned settings_ = 0;
  // Made on the first child's request; children hold it weakly.
  std::shared_ptr<void> alive_;
};

// The nearest ancestor of `object` of type T, or null when the parent chain
// ends first (after a release, or once a parent has been destroyed).
template <class T>
T* findAncestor(const Impl* object) {
  for (Impl* ancestor = object != nullptr ? object->getParent() : nullptr; ancestor != nullptr;
       ancestor = ancestor->getParent())
    if (auto* found = dynamic_cast<T*>(ancestor)) return found;
  return nullptr;
}

// Empties a child list last element first, dropping the host's handles.
template <class T>
void dropLastFirst(std::vector<T>& list) {
  while (!list.empty()) list.pop_back();
}

class InfoImpl;
// Marks a catalog released, so that the System's list drops it at its next
// compaction; other Info objects are in no list.
ORVANE_EXPORT void releaseInfo(InfoImpl* info) noexcept;
ORVANE_EXPORT bool isReleasedInfo(const InfoImpl* info) noexcept;

// Implementation classes without an id (only InfoImpl) are not Impl-based.
template <class T>
struct HasImplBase : std::true_type {};
template <>
struct HasImplBase<InfoImpl> : std::false_type {};

}  // namespace detail

// Handles are used where their implementation class is only declared (the
// Python module sees the public headers alone), so the inline members reach
// the Impl base through one exported conversion per class:
// ORVANE_DECLARE_IMPL(DeviceImpl) in the handle's header, at namespace
// orvane scope, and ORVANE_DEFINE_IMPL(DeviceImpl) in one source file. The
// members call asImpl unqualified: it is found by argument-dependent lookup.
#define ORVANE_DECLARE_IMPL(ImplClass)                  \
  namespace detail {                                    \
  class ImplClass;                                      \
  ORVANE_EXPORT Impl* asImpl(ImplClass* impl) noexcept; \
  }
#define ORVANE_DEFINE_IMPL(ImplClass)                     \
  namespace orvane {                                      \
  namespace detail {                                      \
  Impl* asImpl(ImplClass* impl) noexcept { return impl; } \
  }                                                       \
  }

// The handle template: one shared reference to an implementation object.
// Copies share the object; destroying a handle never calls the plugin.
template <class T>
class Object {
 public:
  using ImplType = T;

  Object() = default;
  explicit Object(std::shared_ptr<T> impl) : impl_(std::move(impl)) {}
  Object(const Object&) = default;
  Object(Object&&) noexcept = default;
  Object& operator=(const Object&) = default;
  Object& operator=(Object&&) noexcept = default;
  virtual ~Object() = default;

  virtual std::optional<Property> getProperty(int property) const = 0;

  // While the object is valid: empties its child lists, releases its plugin
  // object (the status is dropped) and marks it invalid (id
  // ORV_InvalidObject, no parent); it stays in its parent's list (see
  // Objects). In every case this handle is then empty; other copies keep the
  // object.
  void release() {
    const std::shared_ptr<T> impl = std::move(impl_);
    impl_.reset();
    if (!impl) return;
    if constexpr (detail::HasImplBase<T>::value) {
      detail::Impl* base = asImpl(impl.get());
      if (base->getId() >= 0) {
        base->releaseChildren();
        (void)base->releaseAPI();
        base->reportRelease();
        base->invalidate();
      }
    } else {
      detail::releaseInfo(impl.get());
    }
  }

  // True when the handle holds an object whose id is 0 or more (for objects
  // without an id: when it holds one).
  explicit operator bool() const {
    if constexpr (detail::HasImplBase<T>::value)
      return impl_ && asImpl(impl_.get())->getId() >= 0;
    else
      return static_cast<bool>(impl_);
  }

  // The property's V alternative; V{} when there is no value. A value of
  // another alternative throws std::bad_variant_access.
  template <class V>
  V getProp(int property) const {
    std::optional<Property> value = getProperty(property);
    if (!value) return V{};
    return std::get<V>(*value);
  }

  bool operator!=(const Object& other) const { return impl_ != other.impl_; }
  bool operator==(const Object& other) const { return impl_ == other.impl_; }

  const std::shared_ptr<T>& getImpl() const { return impl_; }

 protected:
  std::shared_ptr<T> impl_;
};

// A live view over a parent's shared child list: later additions and the
// emptying of the list by a release show through it, and it keeps the list
// alive after the parent is gone.
//
// The list rule. Every creation appends its handle, also a failed one (its
// id is then the status). A release leaves the handle where it is, invalid,
// at no cost that depends on the list; so a loop that walks a list and
// releases each element releases every one of them. The released entries
// are dropped only when the list next grows, and only once they are at
// least as many as the live ones, so creating and releasing in a loop keeps
// the list bounded at amortized constant cost. That drop moves the live
// entries up: positions taken before a creation may then name other
// objects. Failed creations are never dropped. Runtimes and devices stay
// where discovery put them; their lists never grow again.
template <class T>
class Objects {
 public:
  using List = std::vector<T>;

  // Walks by position against the list's current length, so the list may
  // grow (or be emptied) while it is walked. Dereferencing gives a copy.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;

    iterator() = default;
    iterator(const List* list, size_t index, bool end) : list_(list), index_(index), end_(end) {}

    T operator*() const { return atEnd() ? T{} : (*list_)[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const iterator& other) const {
      const bool here = atEnd(), there = other.atEnd();
      if (here || there) return here == there;
      return list_ == other.list_ && index_ == other.index_;
    }
    bool operator!=(const iterator& other) const { return !(*this == other); }

   private:
    bool atEnd() const { return end_ || list_ == nullptr || index_ >= list_->size(); }

    const List* list_ = nullptr;
    size_t index_ = 0;
    bool end_ = true;
  };

  // A fresh empty list shared with nobody.
  Objects() : list_(std::make_shared<List>()) {}
  explicit Objects(std::shared_ptr<List> list) : list_(list ? std::move(list) : std::make_shared<List>()) {}

  size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  // The element at `index`; an empty handle when the index is negative or
  // not below the count.
  T at(int32_t index) const {
    const size_t position = static_cast<uint32_t>(index);
    return position < list_->size() ? (*list_)[position] : T{};
  }
  T operator[](int32_t index) const { return at(index); }
  explicit operator bool() const { return !list_->empty(); }

  iterator begin() const { return iterator(list_.get(), 0, false); }
  iterator end() const { return iterator(list_.get(), 0, true); }

  const std::shared_ptr<List>& getList() const { return list_; }

 private:
  std::shared_ptr<List> list_;
};

namespace detail {

// True for a list entry the next compaction drops: an emptied handle, or
// one whose object was released.
template <class T>
bool isReleasedEntry(const T& handle) {
  const auto& impl = handle.getImpl();
  if (!impl) return true;
  if constexpr (HasImplBase<typename T::ImplType>::value)
    return asImpl(impl.get())->getParent() == nullptr;
  else
    return isReleasedInfo(impl.get());
}

// A parent's child list, kept by the rule under Objects, with the count of
// its entries released since it was last compacted. The count may run ahead
// (a child released after the list dropped it still reports); a compaction
// that finds fewer only costs a walk, and resets it.
template <class T>
class ChildList {
 public:
  using List = std::vector<T>;

  ChildList() : list_(std::make_shared<List>()) {}

  const std::shared_ptr<List>& shared() const { return list_; }
  const List& entries() const { return *list_; }

  void append(T child) {
    if (released_ > 0 && released_ * 2 >= list_->size()) {
      list_->erase(std::remove_if(list_->begin(), list_->end(), [](const T& entry) { return isReleasedEntry(entry); }),
                   list_->end());
      released_ = 0;
    }
    list_->push_back(std::move(child));
  }
  void countRelease() { ++released_; }
  // Drops every handle, last first.
  void clear() {
    dropLastFirst(*list_);
    released_ = 0;
  }

 private:
  std::shared_ptr<List> list_;
  size_t released_ = 0;
};

}  // namespace detail

}  // namespace orvane
