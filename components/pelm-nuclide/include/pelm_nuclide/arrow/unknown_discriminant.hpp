#pragma once
// The error a library reader gives for a text cell holding a value it does
// not accept (an unknown distribution type, particle, role, ...).
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "kova/common/error.hpp"

namespace pelm_nuclide::arrow::nuclide_arrow {

// "{file}: unknown {column} {value:?} at row {row}. This build accepts: {a, b}.
//  The data was written by a converter this reader does not understand;
//  re-download the library or update Kova."
kova::Error unknown_discriminant(std::string_view file, std::string_view column, std::string_view value,
                                 std::size_t row, std::span<const std::string_view> accepted);
kova::Error unknown_discriminant(std::string_view file, std::string_view column, std::string_view value,
                                 std::size_t row, std::initializer_list<std::string_view> accepted);

}  // namespace pelm_nuclide::arrow::nuclide_arrow
