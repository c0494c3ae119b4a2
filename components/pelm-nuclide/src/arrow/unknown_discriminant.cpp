// The one message for a text cell holding a value a reader does not accept:
// file, column, row, the value quoted, and the accepted values in order.
#include "pelm_nuclide/arrow/unknown_discriminant.hpp"

#include <fmt/format.h>

#include "kova/common/text.hpp"

namespace pelm_nuclide::arrow::nuclide_arrow {

kova::Error unknown_discriminant(std::string_view file, std::string_view column, std::string_view value,
                                 std::size_t row, std::span<const std::string_view> accepted) {
  std::string joined;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) joined += ", ";
    joined += accepted[i];
  }
  return kova::Error(fmt::format(
      "{}: unknown {} {} at row {}. This build accepts: {}. The data was written by a converter this reader does "
      "not understand; re-download the library or update Kova.",
      file, column, kova::text::Quoted{value}, row, joined));
}

kova::Error unknown_discriminant(std::string_view file, std::string_view column, std::string_view value,
                                 std::size_t row, std::initializer_list<std::string_view> accepted) {
  return unknown_discriminant(file, column, value, row,
                              std::span<const std::string_view>(accepted.begin(), accepted.size()));
}

}  // namespace pelm_nuclide::arrow::nuclide_arrow
