#pragma once
// Processing an ENDF-6 evaluation with NJOY: the input deck (reconr, broadr,
// heatr twice, gaspr, purr and one acer run per temperature), running NJOY as
// a child process in a private directory, and joining the per-temperature ACE
// and xsdir outputs.
//
// Tapes: 20 is the evaluation, 21 the reconr PENDF, then one tape per module
// in order; acer writes tapes last+2k-1 (ACE) and last+2k (xsdir) for the
// k-th temperature.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "endf/error.hpp"
#include "endf/material.hpp"

namespace endf::njoy {

// Where a module's output tape goes: Off (reconr: not kept; the others: the
// module is left out), Default (the module's default name in the output
// directory) or At (a path).
struct TapeOutput {
  enum class Kind { Off, Default, At };
  Kind kind = Kind::Default;
  std::filesystem::path path;
  static TapeOutput off() { return {Kind::Off, {}}; }
  static TapeOutput by_default() { return {Kind::Default, {}}; }
  static TapeOutput at(std::filesystem::path p) { return {Kind::At, std::move(p)}; }
};

struct AceOptions {
  std::vector<double> temperatures;  // kelvin; empty: 293.6
  std::filesystem::path output_dir;
  std::string njoy_exec = "njoy";
  std::optional<std::filesystem::path> ace_path;
  std::optional<std::filesystem::path> xsdir_path;
  std::optional<std::filesystem::path> deck_path;
  TapeOutput pendf, broadr, heatr, gaspr, purr, acer;
  double tolerance = 0.001;
  bool smoothing = true;
};

struct Deck {
  std::string text;
  std::vector<double> temperatures;
  std::map<int, std::filesystem::path> input_tapes;
  std::map<int, std::filesystem::path> output_tapes;
  std::int64_t isomeric_state = 0;
};

// The library name of an NLIB value ("ENDF/B", "FENDL", ... or "Unknown").
std::string library_name(std::int64_t nlib);

Result<Deck> ace_deck(const std::filesystem::path& endf_path, const material::Material& material,
                      const AceOptions& options);

// Runs NJOY on the deck in a private run directory (always removed) and
// moves the output tapes into place after a successful run; NJOY's standard
// output.  When the calling thread's call is asked to stop while NJOY runs
// (kova/common/stop.hpp), NJOY is killed and reaped and `kova::stop::Stopped`
// is thrown.
Result<std::string> run(const Deck& deck, const std::string& njoy_exec,
                        const std::optional<std::filesystem::path>& deck_path);

Result<void> make_ace(const std::filesystem::path& endf_path, const material::Material& material,
                      const AceOptions& options);

}  // namespace endf::njoy
