#pragma once
// File-level entries of the transmutation library converter: lists of ENDF-6
// evaluation files in, a transmutation library directory out.
//
// Every evaluation file is read the same way: the whole file as UTF-8 text,
// split into lines, the tape identification line skipped and the first
// material parsed; a file that cannot be read or parsed fails with its path,
// a colon, a blank and the reader's message.  Each list takes evaluations of
// its own kind only (decay, neutron or fission yields, as MF=1 MT=451 or the
// sections tell) and at most one evaluation per nuclide; anything else is an
// error naming the files, before anything is written.  Neutron files are read in
// parallel, one task per file; everything that writes runs on the calling
// thread afterwards.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_convert/branching/types.hpp"
#include "kova_convert/sections.hpp"

namespace kova_convert {

// The decay, reactions and fission-yields subsections (or those named in
// `subsections`) of the library at `output_path`, with their provenance and
// the merged manifest.  `reactions` absent follows every reaction type of the
// library's table; `decay_fill_files` replace placeholder decay energies and
// need `decay_fill_library` to name their source.  Answers the number of
// nuclides in the chain written.
kova::Result<std::size_t> convert_transmutation_files(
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
kova::Result<branching::BranchingStats> convert_branching_files(
    const std::vector<std::string>& neutron_files, const std::vector<std::string>& decay_files,
    const std::string& output_path, const Provenance& provenance, double tol_ev, double linearize_tol);

}  // namespace kova_convert
