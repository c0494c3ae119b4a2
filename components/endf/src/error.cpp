// The message and debug forms of the component's one error type, one fixed
// text per kind; equality compares kinds and fields, and the source of an
// operating-system error is its error code.
#include "endf/error.hpp"

#include <fmt/format.h>

#include "kova/common/text.hpp"

namespace endf::error {
namespace {

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// A kind's name with one field, as `Name { field: value }` or pretty:
// "Name {\n    field: value,\n}".
std::string one_field(std::string_view name, std::string_view field, std::string_view value,
                      bool pretty) {
  // The pretty form puts the field on its own line, indented four spaces, with a trailing comma;
  // for example, name "BadNdigit", field "ndigit" and value "7" give "BadNdigit {\n    ndigit:
  // 7,\n}".
  if (pretty) return fmt::format("{} {{\n    {}: {},\n}}", name, field, value);
  // The compact form keeps everything on one line, so the same arguments give "BadNdigit { ndigit:
  // 7 }".
  return fmt::format("{} {{ {}: {} }}", name, field, value);
}

}  // namespace

// The human-readable text of whichever kind `kind_` holds. `std::visit` through the `overloaded`
// set picks the lambda whose parameter type matches the held alternative.
std::string Error::message() const {
  using kova::text::quoted;
  return std::visit(
      overloaded{
          [](const UnexpectedEof& e) {
            return fmt::format("ENDF section ended while reading {}", e.expected);
          },
          [](const BadControlField& e) {
            return fmt::format("could not read MAT/MF/MT control fields from line: {}",
                               quoted(e.line));
          },
          [](const BadNdigit& e) {
            // The accepted NDIGIT range, 2 through 6, appears only in this text and is not checked
            // here.
            return fmt::format("INTG record has NDIGIT={}, expected 2 through 6", e.ndigit);
          },
          [](const BadAceTable& e) { return fmt::format("could not read the ACE table: {}", e.what); },
          [](const BadInterpolation& e) {
            return fmt::format("{} is not an interpolation scheme this reader knows",
                               quoted(e.name));
          },
          [](const Mismatched& e) { return fmt::format("{} must match", e.what); },
          [](const BadNuclideName& e) {
            return fmt::format("{} is not a nuclide name in GNDS format", quoted(e.name));
          },
          [](const UnknownElement& e) {
            return fmt::format("{} is not a recognised element symbol", quoted(e.symbol));
          },
          [](const Unsupported& e) {
            return fmt::format("this reader does not implement {}", e.what);
          },
          [](const Io& e) { return e.detail.empty() ? e.code.message() : e.detail; },
      },
      kind_);
}

// A structured form naming the kind and its field. `pretty` chooses between the multi-line and
// one-line layouts, so every kind's field goes through `one_field`, except Io, which builds its
// own layout.
std::string Error::debug(bool pretty) const {
  using kova::text::quoted;
  return std::visit(
      overloaded{
          [&](const UnexpectedEof& e) {
            return one_field("UnexpectedEof", "expected", quoted(e.expected), pretty);
          },
          [&](const BadControlField& e) {
            return one_field("BadControlField", "line", quoted(e.line), pretty);
          },
          [&](const BadNdigit& e) {
            return one_field("BadNdigit", "ndigit", std::to_string(e.ndigit), pretty);
          },
          [&](const BadAceTable& e) {
            return one_field("BadAceTable", "what", quoted(e.what), pretty);
          },
          [&](const BadInterpolation& e) {
            return one_field("BadInterpolation", "name", quoted(e.name), pretty);
          },
          [&](const Mismatched& e) { return one_field("Mismatched", "what", quoted(e.what), pretty); },
          [&](const BadNuclideName& e) {
            return one_field("BadNuclideName", "name", quoted(e.name), pretty);
          },
          [&](const UnknownElement& e) {
            return one_field("UnknownElement", "symbol", quoted(e.symbol), pretty);
          },
          [&](const Unsupported& e) {
            return one_field("Unsupported", "what", quoted(e.what), pretty);
          },
          [&](const Io& e) {
            // The operating-system error is shown as its numeric value, its quoted category name
            // and its quoted message, for example "Os { code: 2, kind: \"generic\", message:
            // \"...\" }".
            std::string inner = fmt::format("Os {{ code: {}, kind: {}, message: {} }}",
                                            e.code.value(), quoted(e.code.category().name()),
                                            quoted(e.code.message()));
            // When a detail text is present, it replaces the Os description entirely, so the code
            // itself no longer shows in the debug form.
            if (!e.detail.empty()) inner = quoted(e.detail);
            if (pretty) return fmt::format("Io(\n    {},\n)", inner);
            return fmt::format("Io({})", inner);
          },
      },
      kind_);
}

// Only an Io kind has a source. The pointer refers into this error's own variant, so it stays
// valid only while this error lives and keeps that kind.
const std::error_code* Error::source() const noexcept {
  if (const auto* io = std::get_if<Io>(&kind_)) return &io->code;
  return nullptr;
}

bool operator==(const Error& a, const Error& b) noexcept {
  // Errors of different kinds are never equal, whatever their texts.
  if (a.kind_.index() != b.kind_.index()) return false;
  // Errors of the same kind are compared by their message text. For Io, that text is the detail
  // when one is present and the code's message otherwise.
  return a.message() == b.message();
}

}  // namespace endf::error
