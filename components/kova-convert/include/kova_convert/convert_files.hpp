#pragma once
// File-level entries of the transmutation library converter: lists of ENDF-6
// evaluation files in, a transmutation library directory out.
//
// Every evaluation file is read the same way: the whole file as UTF-8 text,
// split into lines, the tape identification line skipped and the first
// material parsed.  Every file of every list is read before anything is
// checked or converted, and the files that cannot be read or parsed are
// reported together in one error, each with its path, a colon, a blank and
// the reader's message (one file alone: just that line), so that one edit of
// the lists clears them all.  Each list then takes evaluations of its own
// kind only (decay, neutron or fission yields, as MF=1 MT=451 or the sections
// tell) and at most one evaluation per nuclide; anything else is a refusal of
// the caller's lists naming the files, before anything is written.  Neutron
// files are read in parallel, one task per file; everything that writes runs
// on the calling thread afterwards.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_convert/branching/types.hpp"
#include "kova_convert/sections.hpp"

namespace kova_convert {

// Why a file-level conversion failed.  A refusal of the caller's file lists
// (a file given twice, two evaluations of one nuclide, a file of the wrong
// kind, swapped lists) is decided before any file is converted and is the
// caller's to mend in the call itself; every other failure (a file that
// cannot be read, parsed or converted, a write that fails) is not.  The
// Python functions raise ValueError for the first and RuntimeError for the
// second.
class FilesError {
 public:
  FilesError(kova::Error error, bool refused_input = false)  // NOLINT: a plain failure converts implicitly
      : error_(std::move(error)), refused_input_(refused_input) {}
  static FilesError refused(kova::Error error) { return FilesError(std::move(error), true); }

  const std::string& message() const noexcept { return error_.message(); }
  const kova::Error& error() const noexcept { return error_; }
  bool refused_input() const noexcept { return refused_input_; }

 private:
  kova::Error error_;
  bool refused_input_ = false;
};
inline kova::Error to_error(const FilesError& e) { return e.error(); }

template <typename T>
using FilesResult = std::expected<T, FilesError>;

// The decay, reactions and fission-yields subsections (or those named in
// `subsections`) of the library at `output_path`, with their provenance and
// the merged manifest.  `reactions` absent follows every reaction type of the
// library's table; `decay_fill_files` replace placeholder decay energies and
// need `decay_fill_library` to name their source.  Answers the number of
// nuclides in the chain written.
FilesResult<std::size_t> convert_transmutation_files(
    const std::vector<std::string>& decay_files, const std::vector<std::string>& fpy_files,
    const std::vector<std::string>& neutron_files, const std::vector<std::string>& decay_fill_files,
    const std::string& decay_fill_library, const std::optional<std::vector<std::string>>& reactions,
    const std::optional<std::string>& branch_ratios,
    const std::optional<std::vector<std::string>>& subsections, const std::string& output_path,
    const Provenance& provenance);

// The branching subsection of the library at `output_path`: the isomeric
// branching curves of the neutron evaluations placed on the isomers of the
// decay evaluations (branching/branching.arrow), their MF=40 covariances
// (branching/branching_covariance.arrow, removed when there are none),
// branching/provenance.json and the merged manifest.json.  `tol_ev` is the
// energy tolerance of level matching (eV), `linearize_tol` the relative
// tolerance of curve linearisation.  Answers the extraction's counters.
FilesResult<branching::BranchingStats> convert_branching_files(
    const std::vector<std::string>& neutron_files, const std::vector<std::string>& decay_files,
    const std::string& output_path, const Provenance& provenance, double tol_ev, double linearize_tol);

}  // namespace kova_convert
