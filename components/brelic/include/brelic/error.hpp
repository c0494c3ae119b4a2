#pragma once
// The error of the clearance assessment: one kind per class of failure, each
// carrying its finished message. Displaying an error shows the message only.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "kova/common/error.hpp"

namespace brelic::error {

enum class Kind {
  NuclideName,      // a text is not a nuclide name
  UnknownNuclide,   // a well-formed nuclide the decay tables do not know
  Inventory,        // the inventory cannot give a quantity the assessment needs
  UnknownLimitSet,  // no registered limit set has the name
  InvalidData,      // data or an argument that breaks a rule
};

class Error {
 public:
  Error(Kind kind, std::string message, std::string nuclide = {})
      : kind_(kind), message_(std::move(message)), nuclide_(std::move(nuclide)) {}

  static Error nuclide_name(std::string m) { return {Kind::NuclideName, std::move(m)}; }
  static Error unknown_nuclide(std::string nuclide, std::string m) {
    return {Kind::UnknownNuclide, std::move(m), std::move(nuclide)};
  }
  static Error inventory(std::string m) { return {Kind::Inventory, std::move(m)}; }
  static Error unknown_limit_set(std::string m) { return {Kind::UnknownLimitSet, std::move(m)}; }
  static Error invalid_data(std::string m) { return {Kind::InvalidData, std::move(m)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The nuclide an UnknownNuclide error is about (empty for the other kinds).
  const std::string& nuclide() const { return nuclide_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Kind kind_;
  std::string message_;
  std::string nuclide_;
};

inline std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.message(); }

// The message as the common error.
inline kova::Error to_error(const Error& e) { return kova::Error(e.message()); }

}  // namespace brelic::error

namespace brelic {
template <class T>
using Result = std::expected<T, error::Error>;
}  // namespace brelic
