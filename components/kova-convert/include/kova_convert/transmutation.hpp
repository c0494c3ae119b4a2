#pragma once
// One transmutation conversion: parsed ENDF-6 decay, fission-yield and
// neutron evaluations become the depletion chain, which is adjusted (branch
// ratios, placeholder decay energies) and written as the decay, reactions and
// fission-yields subsections of a transmutation library, each with its
// provenance.json, and the library's manifest.json last.
//
// Around the driver stand the per-file readers the entry points run over
// their file lists.
#include <algorithm>
#include <atomic>
#include <concepts>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "endf/chain.hpp"
#include "endf/material.hpp"
#include "kova/common/parallel.hpp"
#include "kova_convert/sections.hpp"

namespace kova_convert {

// Parent -> reaction -> the isomers the neutron evaluation's production
// lists (MF=8/9/10) place a final state on.  The chain carries every reaction
// to its ground-state product; only the branching subsection splits these
// reactions, so reactions/provenance.json records them under
// "isomer_production" for a run without branching to name.
using ListedIsomers = std::map<std::string, std::map<std::string, std::set<std::string>>>;

// The parsed inputs of one conversion, borrowed from the caller.
struct TransmutationInputs {
  const std::vector<endf::material::Material>& decay;
  const std::vector<endf::material::Material>& fpy;
  const endf::chain::QValues& q_values;
  const std::vector<endf::material::Material>& fill;  // may be empty
  std::string fill_library;
  ListedIsomers listed_isomers = {};
};

// Builds the chain, applies the branch-ratio table and the decay-energy fill,
// writes the requested subsections ("decay", "reactions", "fission_yields",
// always in that order), one provenance.json per requested entry, and merges
// manifest.json.  Returns the chain.
Result<endf::chain::Chain> convert_transmutation(
    const TransmutationInputs& inputs, const std::vector<std::string>& reactions,
    const std::optional<std::filesystem::path>& branch_ratios,
    const std::vector<std::string>& subsections, const std::filesystem::path& output,
    const Provenance& provenance);

// The facts recorded in reactions/provenance.json: {"isomer_production":
// {parent: {reaction: [isomer, ...]}}}, every level in byte order.
nlohmann::json reaction_facts(const ListedIsomers& listed);

// The facts recorded in decay/provenance.json: placeholder decay energies,
// the fill record (when there is one) and the decay-data inconsistencies.
nlohmann::json decay_facts(const endf::chain::Chain& chain,
                           const std::optional<endf::chain::DecayEnergyFill>& fill,
                           const std::vector<endf::material::Material>& decay);

// Splits chain reactions between ground and metastable targets from a JSON
// table {reaction: {parent: {target: fraction}}}.  The whole table is checked
// before the chain is changed: an unknown reaction name, a fraction outside
// [0, 1], or fractions of one parent summing above 1 are errors naming the
// entry.
Result<void> apply_branch_ratios(endf::chain::Chain& chain, const std::filesystem::path& path);

// ---- per-file readers -------------------------------------------------------

// Checks the control fields of the first material's lines from `cursor` on:
// every line holds right-justified MAT, MF and MT numbers in columns 67-75,
// with the material's MAT until its MEND record.  A line whose fields left
// their columns (as in the MF=8 lines of the ENDF/B-VIII.1 Li-8 and Li-9
// decay files) is refused with its line number (from 1) and what columns
// 67-75 hold.
Result<void> check_control_fields(std::span<const std::string_view> lines, std::size_t cursor);

// The first material of one ENDF-6 file, its control fields checked first; a
// failure reads "{path}: {reason}".
Result<endf::material::Material> read_evaluation(const std::filesystem::path& path);

// One material per path, read one after the other.
Result<std::vector<endf::material::Material>> read_evaluations(
    const std::vector<std::filesystem::path>& paths);

// The kinds of evaluation the converters' file lists take.
enum class EvaluationKind { Decay, Neutron, FissionYields };

// Refuses an evaluation of another kind than `expected` in the list named
// `list` ("decay_files", ...): "{path}: {what it is} in {list}, which takes
// {what the list takes}".  The kind is the sublibrary that MF=1 MT=451
// declares (NSUB); an evaluation that declares none is judged by its sections
// (MF=8 MT=457 decay data, MF=3 cross sections).
Result<void> check_evaluation_kind(const endf::material::Material& material, const std::filesystem::path& path,
                                   EvaluationKind expected, std::string_view list);

// The nuclide an evaluation is of ("Al27", "Co58_m1"), from MF=1 MT=451;
// absent without that section.
std::optional<std::string> evaluated_nuclide(const endf::material::Material& material);

// Refuses two evaluations of one nuclide in one list, naming both files:
// `nuclides[i]` is the nuclide of `paths[i]` (absent: not checked).
Result<void> check_one_evaluation_each(const std::vector<std::filesystem::path>& paths,
                                       const std::vector<std::optional<std::string>>& nuclides,
                                       std::string_view list);

// `read_evaluations` for one file list: each file of the expected kind, no
// nuclide evaluated twice.
Result<std::vector<endf::material::Material>> read_evaluation_list(const std::vector<std::filesystem::path>& paths,
                                                                   EvaluationKind expected, std::string_view list);

// The Q values of each neutron file, read in parallel, in path order.
Result<std::vector<endf::chain::QValues>> read_q_values(
    const std::vector<std::filesystem::path>& paths);

// Merges per-file Q-value maps (a later file's value wins).
endf::chain::QValues merge_q_values(const std::vector<endf::chain::QValues>& maps);

// Runs `extractor.extract_one(material)` over the files in parallel and gives
// the partial results in path order.  `extract_one` returns an expected value
// whose error converts to a kova::Error (kova/common/error.hpp); its text is
// passed on unchanged (without the path).  A failure stops the files not yet
// started.
template <typename Extractor>
auto extract_partials(const Extractor& extractor, const std::vector<std::filesystem::path>& paths) {
  using Out = decltype(extractor.extract_one(std::declval<const endf::material::Material&>()));
  using Partial = typename Out::value_type;
  return kova::parallel::try_map_index(
      paths.size(), [&](std::size_t i) -> Result<Partial> {
        KOVA_TRY(auto material, read_evaluation(paths[i]));
        KOVA_TRY(auto partial, extractor.extract_one(material));
        return partial;
      });
}

// The distinct `nuclide` values of branching rows, in byte order.
template <typename Row>
std::vector<std::string> branching_parents(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.nuclide);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The lines of `text` that begin with "library " or hold `word` as one of
// their white-space separated words.
std::vector<std::string> lines_naming(const std::optional<std::string>& text, std::string_view word);

}  // namespace kova_convert
