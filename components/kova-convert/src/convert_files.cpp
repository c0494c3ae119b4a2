// The file-list entry points of the transmutation converter: every file read
// before anything is checked, read failures reported together, each list
// held to its kind and to one evaluation per nuclide, neutron files read in
// parallel, then the conversion and the branching run on one thread.
// Nothing is written until the lists are accepted.
#include "kova_convert/convert_files.hpp"

#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "endf/radionuclide_production.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/parallel.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova_convert/branching/extractor.hpp"
#include "kova_convert/branching/reaction_types.hpp"
#include "kova_convert/branching/writers.hpp"
#include "kova_convert/transmutation.hpp"

namespace kova_convert {

namespace {

std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& files) {
  return {files.begin(), files.end()};
}

// What the transmutation converter takes from one neutron evaluation.
struct NeutronFacts {
  std::optional<std::string> nuclide;
  endf::chain::QValues q;
};

bool known_subsection(const std::string& s) {
  return s == "decay" || s == "reactions" || s == "fission_yields";
}

using endf::material::Material;

// Every file of `paths` read in order; a file that cannot be read or parsed
// adds its error ("{path}: {reason}") to `unreadable` and the reading goes on.
std::vector<Material> read_all(const std::vector<std::filesystem::path>& paths, std::vector<kova::Error>& unreadable) {
  std::vector<Material> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    kova::stop::check();
    auto m = read_evaluation(p);
    if (m)
      out.push_back(std::move(*m));
    else
      unreadable.push_back(std::move(m).error());
  }
  return out;
}

// One error for every file that could not be read, in the order of the
// lists, so that the caller mends or drops them all at once.  A single file
// keeps its own message.
FilesError unreadable_files(const std::vector<kova::Error>& unreadable) {
  if (unreadable.size() == 1) return FilesError(unreadable.front());
  std::string text = fmt::format(
      "{} input files cannot be read; mend them or leave them out of the file lists, then convert again:",
      unreadable.size());
  for (const auto& e : unreadable) text += "\n  " + e.message();
  return FilesError(kova::Error(std::move(text)));
}

// The refusals of one list read whole: each file of the list's kind, no
// nuclide evaluated twice.
kova::Result<void> check_list(const std::vector<std::filesystem::path>& paths, const std::vector<Material>& materials,
                              EvaluationKind expected, std::string_view list) {
  std::vector<std::optional<std::string>> nuclides;
  nuclides.reserve(materials.size());
  for (std::size_t i = 0; i < materials.size(); ++i) {
    KOVA_TRY_VOID(check_evaluation_kind(materials[i], paths[i], expected, list));
    nuclides.push_back(evaluated_nuclide(materials[i]));
  }
  return check_one_evaluation_each(paths, nuclides, list);
}

}  // namespace

FilesResult<std::size_t> convert_transmutation_files(
    const std::vector<std::string>& decay_files, const std::vector<std::string>& fpy_files,
    const std::vector<std::string>& neutron_files, const std::vector<std::string>& decay_fill_files,
    const std::string& decay_fill_library, const std::optional<std::vector<std::string>>& reactions,
    const std::optional<std::string>& branch_ratios,
    const std::optional<std::vector<std::string>>& subsections, const std::string& output_path,
    const Provenance& provenance) {
  if (!decay_fill_files.empty() && decay_fill_library.empty())
    return kova::fail(
        "decay_fill_files were given without decay_fill_library; the replacements are recorded per "
        "nuclide under that name, so it cannot be left blank");

  // Every file of every list is read first: the unreadable ones are named
  // together before anything is checked or converted.
  std::vector<kova::Error> unreadable;
  const auto decay_paths = as_paths(decay_files), fpy_paths = as_paths(fpy_files),
             fill_paths = as_paths(decay_fill_files), neutron_paths = as_paths(neutron_files);
  auto decay = read_all(decay_paths, unreadable);
  auto fpy = read_all(fpy_paths, unreadable);
  auto fill = read_all(fill_paths, unreadable);
  // The isomers of the decay data, on which the final states the neutron
  // evaluations list are placed as the branching conversion places them.
  const branching::BranchingExtractor placer(branching::mt_to_type(),
                                             endf::radionuclide_production::isomer_table_from_materials(decay),
                                             branching::DEFAULT_TOL_EV, branching::DEFAULT_LINEARIZE_TOL);
  // A neutron evaluation is large: each task keeps only what the chain needs
  // of it, and whether it is of the list's kind.
  struct NeutronFacts {
    std::optional<std::string> nuclide;
    endf::chain::QValues q;
    std::map<std::string, std::set<std::string>> listed_isomers;
    std::optional<kova::Error> wrong_kind;
  };
  auto neutron = kova::parallel::map_index(neutron_paths.size(), [&](std::size_t i) -> kova::Result<NeutronFacts> {
    KOVA_TRY(const auto material, read_evaluation(neutron_paths[i]));
    NeutronFacts facts;
    if (auto kind = check_evaluation_kind(material, neutron_paths[i], EvaluationKind::Neutron, "neutron_files");
        !kind)
      facts.wrong_kind = std::move(kind).error();
    facts.nuclide = evaluated_nuclide(material);
    endf::chain::collect_q_values(material, facts.q);
    facts.listed_isomers = placer.listed_isomers(material);
    return facts;
  });
  for (auto& f : neutron)
    if (!f) unreadable.push_back(f.error());
  if (!unreadable.empty()) return std::unexpected(unreadable_files(unreadable));

  // The caller's lists, before any file is converted.
  if (auto ok = check_list(decay_paths, decay, EvaluationKind::Decay, "decay_files"); !ok)
    return std::unexpected(FilesError::refused(ok.error()));
  if (auto ok = check_list(fpy_paths, fpy, EvaluationKind::FissionYields, "fpy_files"); !ok)
    return std::unexpected(FilesError::refused(ok.error()));
  if (auto ok = check_list(fill_paths, fill, EvaluationKind::Decay, "decay_fill_files"); !ok)
    return std::unexpected(FilesError::refused(ok.error()));
  std::vector<std::optional<std::string>> neutron_nuclides;
  std::vector<endf::chain::QValues> q_maps;
  ListedIsomers listed_isomers;
  for (auto& f : neutron) {
    if (f->wrong_kind) return std::unexpected(FilesError::refused(*f->wrong_kind));
    neutron_nuclides.push_back(f->nuclide);
    q_maps.push_back(std::move(f->q));
    if (f->nuclide && !f->listed_isomers.empty()) listed_isomers[*f->nuclide] = std::move(f->listed_isomers);
  }
  if (auto ok = check_one_evaluation_each(neutron_paths, neutron_nuclides, "neutron_files"); !ok)
    return std::unexpected(FilesError::refused(ok.error()));
  const auto q_values = merge_q_values(q_maps);

  const std::vector<std::string> reaction_list = reactions ? *reactions : branching::reaction_type_names();
  const std::vector<std::string> subsection_list =
      subsections ? *subsections : std::vector<std::string>{"decay", "reactions", "fission_yields"};
  for (const auto& s : subsection_list)
    if (!known_subsection(s))
      return kova::fail(
          "unknown subsection {}; expected decay, reactions or fission_yields. Branching is written by "
          "convert_branching, not here",
          kova::text::quoted(s));

  std::optional<std::filesystem::path> ratios;
  if (branch_ratios) ratios = *branch_ratios;
  const TransmutationInputs inputs{decay, fpy, q_values, fill, decay_fill_library, std::move(listed_isomers)};
  KOVA_TRY(const auto chain, convert_transmutation(inputs, reaction_list, ratios, subsection_list,
                                                   output_path, provenance));
  return chain.nuclides.size();
}

FilesResult<branching::BranchingStats> convert_branching_files(
    const std::vector<std::string>& neutron_files, const std::vector<std::string>& decay_files,
    const std::string& output_path, const Provenance& provenance, double tol_ev, double linearize_tol) {
  branching::BranchingResult result;
  {
    std::vector<kova::Error> unreadable;
    const auto decay_paths = as_paths(decay_files);
    auto decay = read_all(decay_paths, unreadable);
    const auto paths = as_paths(neutron_files);
    auto isomers = endf::radionuclide_production::isomer_table_from_materials(decay);
    branching::BranchingExtractor extractor(branching::mt_to_type(), std::move(isomers), tol_ev, linearize_tol);
    // One task per neutron file: the file is read, its kind checked and its
    // partial result extracted in memory, and the material dropped inside the
    // task.  The partial results are taken in only after every file was read
    // and the lists checked.
    struct Read {
      std::optional<std::string> nuclide;
      std::optional<kova::Error> wrong_kind;
      std::optional<kova::Error> failure;
      branching::BranchingPartial partial;
    };
    auto read = kova::parallel::map_index(paths.size(), [&](std::size_t i) -> kova::Result<Read> {
      KOVA_TRY(const auto material, read_evaluation(paths[i]));
      Read r;
      r.nuclide = evaluated_nuclide(material);
      if (auto kind = check_evaluation_kind(material, paths[i], EvaluationKind::Neutron, "neutron_files"); !kind) {
        r.wrong_kind = std::move(kind).error();
        return r;
      }
      r.partial = extractor.extract_one(material);
      if (r.partial.failure) r.failure = kova::Error(fmt::format("{}: {}", paths[i].string(), *r.partial.failure));
      return r;
    });
    for (auto& r : read)
      if (!r) unreadable.push_back(r.error());
    if (!unreadable.empty()) return std::unexpected(unreadable_files(unreadable));
    if (auto ok = check_list(decay_paths, decay, EvaluationKind::Decay, "decay_files"); !ok)
      return std::unexpected(FilesError::refused(ok.error()));
    decay.clear();
    // Each parent's branching comes from one evaluation: duplicate rows are
    // summed within an evaluation, never across files.
    std::vector<std::optional<std::string>> parents;
    for (auto& r : read) {
      if (r->wrong_kind) return std::unexpected(FilesError::refused(*r->wrong_kind));
      parents.push_back(r->nuclide);
    }
    if (auto ok = check_one_evaluation_each(paths, parents, "neutron_files"); !ok)
      return std::unexpected(FilesError::refused(ok.error()));
    for (auto& r : read)
      if (r->failure) return std::unexpected(FilesError(*r->failure));
    for (auto& r : read) extractor.absorb(std::move(r->partial));
    result = std::move(extractor).finish();
  }

  // The library is rebuilt beside itself with a new branching subsection and
  // swapped in whole.
  KOVA_TRY(auto stage, kova::library_dir::Stage::begin_from_current(output_path));
  const std::filesystem::path dir = stage.dir() / "branching";
  KOVA_TRY_VOID(clear_subsection(dir));
  KOVA_TRY_VOID(branching::write_branching(result.rows, dir));
  KOVA_TRY_VOID(branching::write_branching_covariance(result.covariance_rows, dir));

  const auto& stats = result.stats;
  const nlohmann::json facts = {
      {"mf40_without_blocks", stats.mf40_without_blocks},
      {"mf40_unmatched_states", stats.mf40_unmatched_states},
      {"mf40_partner_unresolved", stats.mf40_partner_unresolved},
      {"mf40_states_placed_by_excitation", stats.mf40_states_placed_by_excitation},
  };
  KOVA_TRY_VOID(write_provenance(dir, "branching", provenance, facts));
  KOVA_TRY_VOID(merge_manifest(stage.dir(), provenance, {"branching"}, branching_parents(result.rows)));
  KOVA_TRY_VOID(stage.commit());
  return std::move(result.stats);
}

}  // namespace kova_convert
