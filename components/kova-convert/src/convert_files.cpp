#include "kova_convert/convert_files.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "endf/radionuclide_production.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/parallel.hpp"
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

}  // namespace

kova::Result<std::size_t> convert_transmutation_files(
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

  KOVA_TRY(const auto decay, read_evaluation_list(as_paths(decay_files), EvaluationKind::Decay, "decay_files"));
  KOVA_TRY(const auto fpy, read_evaluation_list(as_paths(fpy_files), EvaluationKind::FissionYields, "fpy_files"));
  KOVA_TRY(const auto fill,
           read_evaluation_list(as_paths(decay_fill_files), EvaluationKind::Decay, "decay_fill_files"));
  const auto neutron_paths = as_paths(neutron_files);
  KOVA_TRY(const auto neutron, kova::parallel::try_map_index(
                                   neutron_paths.size(), [&](std::size_t i) -> kova::Result<NeutronFacts> {
                                     KOVA_TRY(const auto material, read_evaluation(neutron_paths[i]));
                                     KOVA_TRY_VOID(check_evaluation_kind(material, neutron_paths[i],
                                                                         EvaluationKind::Neutron, "neutron_files"));
                                     NeutronFacts facts;
                                     facts.nuclide = evaluated_nuclide(material);
                                     endf::chain::collect_q_values(material, facts.q);
                                     return facts;
                                   }));
  std::vector<std::optional<std::string>> neutron_nuclides;
  std::vector<endf::chain::QValues> q_maps;
  for (const auto& f : neutron) {
    neutron_nuclides.push_back(f.nuclide);
    q_maps.push_back(f.q);
  }
  KOVA_TRY_VOID(check_one_evaluation_each(neutron_paths, neutron_nuclides, "neutron_files"));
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
  const TransmutationInputs inputs{decay, fpy, q_values, fill, decay_fill_library};
  KOVA_TRY(const auto chain, convert_transmutation(inputs, reaction_list, ratios, subsection_list,
                                                   output_path, provenance));
  return chain.nuclides.size();
}

kova::Result<branching::BranchingStats> convert_branching_files(
    const std::vector<std::string>& neutron_files, const std::vector<std::string>& decay_files,
    const std::string& output_path, const Provenance& provenance, double tol_ev, double linearize_tol) {
  branching::BranchingResult result;
  {
    KOVA_TRY(auto decay, read_evaluation_list(as_paths(decay_files), EvaluationKind::Decay, "decay_files"));
    auto isomers = endf::radionuclide_production::isomer_table_from_materials(decay);
    decay.clear();
    branching::BranchingExtractor extractor(branching::mt_to_type(), std::move(isomers), tol_ev, linearize_tol);

    // One task per neutron file; each material is dropped inside its task as
    // soon as its partial result is taken.
    const auto paths = as_paths(neutron_files);
    // Each parent's branching comes from one evaluation: duplicate rows are
    // summed within an evaluation, never across files.
    struct Extracted {
      std::optional<std::string> nuclide;
      branching::BranchingPartial partial;
    };
    KOVA_TRY(auto partials, kova::parallel::try_map_index(
                                paths.size(), [&](std::size_t i) -> kova::Result<Extracted> {
                                  KOVA_TRY(const auto material, read_evaluation(paths[i]));
                                  KOVA_TRY_VOID(check_evaluation_kind(material, paths[i], EvaluationKind::Neutron,
                                                                      "neutron_files"));
                                  auto partial = extractor.extract_one(material);
                                  if (partial.failure)
                                    return kova::fail("{}: {}", paths[i].string(), *partial.failure);
                                  return Extracted{evaluated_nuclide(material), std::move(partial)};
                                }));
    std::vector<std::optional<std::string>> parents;
    for (const auto& p : partials) parents.push_back(p.nuclide);
    KOVA_TRY_VOID(check_one_evaluation_each(paths, parents, "neutron_files"));
    for (auto& p : partials) extractor.absorb(std::move(p.partial));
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
