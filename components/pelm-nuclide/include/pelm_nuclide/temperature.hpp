#pragma once
// Temperature labels and their resolution against the temperatures a
// nuclide's library data carries.
//
// A label is text such as "294K", "600" or " 293.6 K".  Its canonical form
// drops surrounding white space and trailing upper-case K's; the numeric part
// is the temperature in kelvin.  A requested temperature either matches one the
// data carries (within 1e-6 K, or a whole-kelvin label it rounds to: libraries
// store data processed at 293.6 K as "294"), lies between two of them and is made by linear
// blending in kelvin, or is refused with an error naming what is available.
// Everything here is a pure function: callable from any thread.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kova/common/error.hpp"

namespace pelm_nuclide::temperature {

// The canonical form of a label, a sub-view of the argument: Unicode white
// space trimmed from both ends, then every trailing 'K' (upper case only),
// then white space again.  " 294K ", "294 K" and "294KK" give "294"; "294k"
// stays "294k".
std::string_view strip_k(std::string_view label) noexcept;

// Kelvin of a label: `strip_k` then a decimal parse (sign, digits, point,
// exponent; inf, infinity and nan in any case).  None when it does not parse.
std::optional<double> label_to_kelvin(std::string_view label);

// The request matches the available label at `index` of the caller's list.
struct Exact {
  std::size_t index = 0;
  friend bool operator==(const Exact&, const Exact&) = default;
};

// The request lies between the available labels at `lower` and `upper` (the
// caller's positions; kelvin at `lower` is below kelvin at `upper`).
// `fraction` in [0, 1] is the weight of the upper temperature.
struct Blend {
  std::size_t lower = 0;
  std::size_t upper = 0;
  double fraction = 0.0;
  friend bool operator==(const Blend&, const Blend&) = default;
};

using TemperatureSource = std::variant<Exact, Blend>;

// Why a request could not be resolved.  `label` is always the canonical form
// of the request.
struct TemperatureError {
  struct Unparseable {
    std::string label;
    friend bool operator==(const Unparseable&, const Unparseable&) = default;
  };
  struct NoTemperatures {
    std::string label;
    friend bool operator==(const NoTemperatures&, const NoTemperatures&) = default;
  };
  struct OutOfRange {
    std::string label;
    double requested_k = 0.0;
    double lowest_k = 0.0;
    double highest_k = 0.0;
    // The available labels as the caller wrote them, ascending in kelvin,
    // neighbouring repeats collapsed.
    std::vector<std::string> available;
    friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
  };

  std::variant<Unparseable, NoTemperatures, OutOfRange> kind;

  // "Temperature '{}' is not a number", "Temperature '{}' cannot be resolved:
  // this nuclear data carries no temperatures", or "Temperature '{}' ({} K) is
  // outside the range this nuclear data covers, {} K to {} K. Available
  // temperatures: [{}]".
  std::string message() const;

  friend bool operator==(const TemperatureError&, const TemperatureError&) = default;
};

// The message as the common error.
inline kova::Error to_error(const TemperatureError& e) { return kova::Error(e.message()); }

// Resolves `requested` against `available` (any order; labels that do not
// parse, and labels that parse to a non-finite value, take no part).
std::expected<TemperatureSource, TemperatureError> resolve(std::string_view requested,
                                                           std::span<const std::string> available);

// The position in `labels` of the label a request names: the first one equal
// to it in canonical form, else the one `resolve` matches exactly (within
// 1e-6 K, or a whole-kelvin label the request rounds to).  Every lookup of
// data by temperature goes through this, so "600.0000000000001" and "600K"
// find the data loaded as "600".  None when the request names no label.
std::optional<std::size_t> find_label(std::string_view requested, std::span<const std::string> labels);

}  // namespace pelm_nuclide::temperature
