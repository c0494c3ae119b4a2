#pragma once
// Where nuclear data comes from, one record per process.
//
// The record starts empty and is filled by the Python settings functions:
// a cross-section source for every nuclide (a global default plus
// per-nuclide entries) and the sources of the four transmutation-library
// subsections.  A source is a library keyword ("endf-b8.1", ...), a library
// directory or, for one nuclide, the path of that nuclide's data.
//
// Lock order: the configuration mutex comes before the nuclide-cache mutex
// and the download locks; it is never taken while one of those is held.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pelm_nuclide::config {

// The library used for transmutation data nobody configured.
inline constexpr std::string_view DEFAULT_TRANSMUTATION_LIBRARY = "endf-b8.1";

// Source of the transmutation reactions or fission yields.
struct SubsectionSource {
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct Off {
    friend bool operator==(const Off&, const Off&) = default;
  };
  struct Source {
    std::string value;
    friend bool operator==(const Source&, const Source&) = default;
  };
  std::variant<Default, Off, Source> kind = Default{};

  static SubsectionSource default_library() { return {}; }
  static SubsectionSource off() { return {Off{}}; }
  static SubsectionSource source(std::string value) { return {Source{std::move(value)}}; }

  bool is_default() const { return std::holds_alternative<Default>(kind); }
  bool is_off() const { return std::holds_alternative<Off>(kind); }
  // Default -> "endf-b8.1", Off -> none, Source -> its string.
  std::optional<std::string> effective() const;

  friend bool operator==(const SubsectionSource&, const SubsectionSource&) = default;
};

struct Config {
  std::optional<std::string> default_cross_section;
  std::optional<std::string> decay_data;      // unset: "endf-b8.1"
  std::optional<std::string> branch_ratios;   // unset: overlay off
  SubsectionSource reactions;
  SubsectionSource fission_yields;
  // Nuclide name -> its cross-section source.  The setters and the lookup
  // key a nuclide by its canonical name ("Co58m" and "Co58_m1" are one
  // entry); a text that names no nuclide is compared exactly.
  std::map<std::string, std::string, std::less<>> nuclide_cross_sections;

  // The nuclide's own entry, else the default, else none (a copy).
  std::optional<std::string> get_cross_section(std::string_view nuclide) const;

  // With `path`: installs the entry nuclide -> path when `path` is a keyword,
  // an existing directory or an existing path.  Without: makes
  // `nuclide_or_keyword` the default when it is a keyword or an existing
  // directory.  A refused source throws kova::Refusal (a missing entry path
  // as `missing_path`, anything else as `value`) and leaves the record
  // unchanged.
  void set_cross_section(std::string_view nuclide_or_keyword,
                         std::optional<std::string_view> path = std::nullopt);

  // Effective transmutation sources ("endf-b8.1" where unset; none when off).
  std::optional<std::string> effective_decay_data() const;
  std::optional<std::string> effective_reactions() const { return reactions.effective(); }
  std::optional<std::string> effective_fission_yields() const { return fission_yields.effective(); }
  std::optional<std::string> effective_branch_ratios() const { return branch_ratios; }
};

// A value that can be installed as the cross-section setting.  `apply`
// consumes it; a refused source throws kova::Refusal as `set_cross_section`
// does, and nothing is changed.
//  - a string: becomes the default (a keyword or an existing directory);
//    per-nuclide entries keep precedence for their nuclides;
//  - a map nuclide -> source: every source must be a keyword or an existing
//    path; entries are merged into the per-nuclide map, and a keyword source
//    also becomes the default.  Entries are visited in ascending byte order
//    of the nuclide name, so with several keywords the one of the last such
//    nuclide becomes the default.
struct IntoCrossSectionsInput {
  std::variant<std::string, std::map<std::string, std::string>> value;

  IntoCrossSectionsInput(std::string_view s) : value(std::string(s)) {}
  IntoCrossSectionsInput(const char* s) : value(std::string(s)) {}
  IntoCrossSectionsInput(std::map<std::string, std::string> m) : value(std::move(m)) {}

  void apply(Config& config) &&;
};

// The record of the process with its mutex, created on first use (every
// optional unset, both subsection sources Default, empty map) and never
// destroyed.  Copy what you need while holding `mutex`.
struct ConfigCell {
  std::mutex mutex;
  Config value;
};
ConfigCell& CONFIG();

// Runs f(config) under the lock and returns its result.
template <typename F>
decltype(auto) with_config(F&& f) {
  auto& cell = CONFIG();
  std::lock_guard lock(cell.mutex);
  return std::forward<F>(f)(cell.value);
}

}  // namespace pelm_nuclide::config
