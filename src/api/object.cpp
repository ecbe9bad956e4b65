#include "orvane/object.h"

namespace orvane {
namespace detail {

Impl::Impl(Impl* parent, int id, unsigned settings) : id_(id), settings_(settings) { setParent(parent); }

// alive_ is not copied: the token stands for one object, and a copy makes its own when first
// asked.
Impl::Impl(const Impl& other)
    : parent_(other.parent_), parent_alive_(other.parent_alive_), id_(other.id_), settings_(other.settings_) {}

Impl& Impl::operator=(const Impl& other) {
  parent_ = other.parent_;
  parent_alive_ = other.parent_alive_;
  id_ = other.id_;
  settings_ = other.settings_;
  return *this;
}

Impl::~Impl() {
  if (id_ >= 0) invalidate();
}

void Impl::releaseChildren() {}

int Impl::releaseAPI() { return ORV_Success; }

void Impl::childReleased(const Impl*) {}

void Impl::reportRelease() {
  if (Impl* parent = getParent()) parent->childReleased(this);
}

void Impl::setParent(Impl* parent) {
  parent_ = parent;
  if (parent != nullptr)
    parent_alive_ = parent->liveness();
  else
    parent_alive_.reset();
}

void Impl::invalidate() {
  setParent(nullptr);
  id_ = ORV_InvalidObject;
  settings_ = 0;
}

const std::shared_ptr<void>& Impl::liveness() {
  if (!alive_) alive_ = std::make_shared<char>(0);
  return alive_;
}

}  // namespace detail
}  // namespace orvane
