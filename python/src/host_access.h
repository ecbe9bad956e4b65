#pragma once
// The few host-library details the bindings need beyond the handles' methods.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bindings.h"
#include "orvane/names.h"
#include "orvane/orvane.h"

namespace pyorvane {

template <typename T>
uint32_t objectsCount(const orvane::Objects<T>& objects) {
  return static_cast<uint32_t>(objects.size());
}

// An empty handle for an index out of range, negative ones included.
template <typename T>
T objectsAt(const orvane::Objects<T>& objects, int index) {
  return objects.at(index);
}

// The property id of `name`, compared with the whole text: a Python str may
// hold a zero, which would end the name early for the C lookup.
inline int propertyByName(const std::string& name) {
  return name.find('\0') == std::string::npos ? orvGetPropEnum(name.c_str()) : ORV_PROPERTY_INVALID;
}

// A layout with every field 0.
inline orvane::Layout emptyLayout() { return orvane::Layout(); }

inline uint64_t layoutElements(const orvane::Layout& layout) { return orvGetNumElements(&layout); }

// True when `buffer`'s parent object is `device`'s implementation object.
inline bool bufferLivesOn(const orvane::Buffer& buffer, const orvane::Device& device) {
  if (!buffer.getImpl() || !device.getImpl()) return false;
  return asImpl(buffer.getImpl().get())->getParent() == asImpl(device.getImpl().get());
}

// The System's handle to the runtime above `handle`'s object; empty when its
// parent chain ends before a runtime.
template <typename H>
orvane::Runtime runtimeOf(const H& handle) {
  std::vector<const orvane::detail::Impl*> ancestors;
  for (const orvane::detail::Impl* impl = handle.getImpl() ? asImpl(handle.getImpl().get()) : nullptr; impl;
       impl = impl->getParent())
    ancestors.push_back(impl);
  if (ancestors.empty()) return orvane::Runtime();
  for (const orvane::Runtime& runtime : orvane::getSystem().getRuntimes())
    if (runtime.getImpl() &&
        std::find(ancestors.begin(), ancestors.end(), asImpl(runtime.getImpl().get())) != ancestors.end())
      return runtime;
  return orvane::Runtime();
}

}  // namespace pyorvane

namespace pyorvane {

// The buffer handle a Python object holds; one whose handle was never made
// raises TypeError (its caster checks).
inline orvane::Buffer heldBuffer(pybind11::handle obj) { return obj.cast<orvane::Buffer>(); }

}  // namespace pyorvane
