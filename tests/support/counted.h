#pragma once
#include <fmt/format.h>

// Formats as the number of times it has been formatted in this library.
struct Counted {};
inline int& formattedCount() {
  static int count = 0;
  return count;
}
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  template <typename Context>
  auto format(Counted, Context& context) const {
    return fmt::formatter<int>::format(++formattedCount(), context);
  }
};
