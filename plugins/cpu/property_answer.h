#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::rt {

// One property value as the plugin answers it; kind None when the object
// does not answer the property.
struct PropertyAnswer {
  enum class Kind { None, Integer, Real, Text, IntegerList };

  static PropertyAnswer none() { return {}; }
  static PropertyAnswer integer(std::int64_t v) {
    PropertyAnswer a;
    a.kind = Kind::Integer;
    a.integer_value = v;
    return a;
  }
  static PropertyAnswer real(double v) {
    PropertyAnswer a;
    a.kind = Kind::Real;
    a.real_value = v;
    return a;
  }
  static PropertyAnswer text(std::string v) {
    PropertyAnswer a;
    a.kind = Kind::Text;
    a.text_value = std::move(v);
    return a;
  }
  static PropertyAnswer list(std::vector<std::int64_t> v) {
    PropertyAnswer a;
    a.kind = Kind::IntegerList;
    a.list_value = std::move(v);
    return a;
  }

  Kind kind = Kind::None;
  std::int64_t integer_value = 0;
  double real_value = 0;
  std::string text_value;
  std::vector<std::int64_t> list_value;
};

// Writes answer into the caller's buffer under the property size protocol:
// -64 when there is no answer, a size query when value is null, -51 without
// a size pointer, -50 when the capacity in *size is too small (nothing
// written); else writes the value, stores its size and returns 0.
int writeProperty(const PropertyAnswer& answer, void* value, std::size_t* size);

}  // namespace orv::rt
