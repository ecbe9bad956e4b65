#pragma once
// The value of one property, as every handle's getProperty returns it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

// Alternatives, in this order: integer, double, string, string list,
// integer list, double list. The order is part of the interface.
using Property =
    std::variant<int64_t, double, std::string, std::vector<std::string>, std::vector<int64_t>, std::vector<double>>;

}  // namespace orvane
