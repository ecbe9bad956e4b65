#pragma once

#include <vector>

namespace orvane {
namespace detail {

// Empties a child list last element first, dropping the host's handles.
template <class T>
void dropLastFirst(std::vector<T>& list) {
  while (!list.empty()) list.pop_back();
}

}  // namespace detail
}  // namespace orvane
