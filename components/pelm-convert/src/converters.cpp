// Converting one evaluation or ACE file into a nuclide directory, a photoatomic
// tape into element directories, and version.json.  NJOY runs in a private
// directory; sections are written first, each by a rename, and version.json
// last, so a directory without a fresh version.json is known to be unfinished.
#include "pelm_convert/converters.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "endf/ace.hpp"
#include "endf/njoy.hpp"
#include "endf/photon_data.hpp"
#include "kova/common/constants.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "pelm_convert/covariance.hpp"
#include "pelm_convert/distributions.hpp"
#include "pelm_convert/energy_ranges.hpp"
#include "pelm_convert/fission_nu.hpp"
#include "pelm_convert/heating.hpp"
#include "pelm_convert/nuclide.hpp"
#include "pelm_convert/photon.hpp"
#include "pelm_convert/products.hpp"
#include "pelm_convert/reaction_ranges.hpp"
#include "pelm_convert/reactions.hpp"

namespace pelm_convert::converters {

// Rejects temperatures NJOY would be run with but whose ACE tables could not be told apart
// afterwards. It first gathers every non-finite or negative value (NaN fails `isfinite`) so that
// one message lists them all, then checks each temperature against the 0 K label and against every
// earlier temperature. An empty list passes.
kova::Result<void> check_njoy_temperatures(const std::vector<double>& temperatures) {
  std::vector<std::string> bad;
  for (double t : temperatures)
    if (!std::isfinite(t) || t < 0.0) bad.push_back(kova::text::plain(t));
  if (!bad.empty())
    return kova::fail("temperatures must be finite and not negative kelvin values; got {} K",
                      fmt::join(bad, " K, "));
  // The label each temperature's ACE table is stored under (kT in eV back to
  // whole kelvin).
  std::vector<std::string> labels;
  // One label per temperature, index-aligned with `temperatures`, so the pairwise loop below can
  // compare labels by index.
  labels.reserve(temperatures.size());
  // Kelvin times the Boltzmann constant gives kT in eV, the unit `temperature_label` takes here
  // and in `from_tables`.
  for (double t : temperatures) labels.push_back(endf::reaction::temperature_label(t * kova::constants::BOLTZMANN_EV_PER_K));
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const double t = temperatures[i];
    const std::string& label = labels[i];
    // The PENDF tape's pointwise grid is stored under the label of 0 K.
    if (label == "0K")
      return kova::fail(
          "temperature {} K rounds to the label 0K, which the 0 K energy grid of the PENDF tape already "
          "holds; give temperatures of at least 0.5 K",
          kova::text::plain(t));
    // Each pair is compared once (j < i), and the first conflict found is the one reported. The
    // label check runs before the file-name check, so the name check only decides pairs whose
    // labels differ.
    for (std::size_t j = 0; j < i; ++j) {
      const double u = temperatures[j];
      if (labels[j] == label)
        return kova::fail(
            "temperatures {} K and {} K both round to the label {}, so one would silently replace "
            "the other; give temperatures that differ by at least one kelvin",
            kova::text::plain(u), kova::text::plain(t), label);
      // NJOY's per-temperature ACE files are named with one decimal.
      if (fmt::format("{:.1f}", u) == fmt::format("{:.1f}", t))
        return kova::fail(
            "temperatures {} K and {} K share the NJOY file name ace_{:.1f}, so one would silently replace "
            "the other; give temperatures that differ by at least one kelvin",
            kova::text::plain(u), kova::text::plain(t), t);
    }
  }
  // Every temperature is valid, distinct by label and distinct by NJOY file name.
  return {};
}

namespace {

namespace fs = std::filesystem;
using endf::incident_neutron::IncidentNeutron;

// Warnings go to stderr and never fail the conversion; they mark a section or index that is left
// out.
void warn(const std::string& line) { std::fprintf(stderr, "warning: %s\n", line.c_str()); }

// The whole file, or an error naming it with the operating system's text.
kova::Result<std::string> read_text(const fs::path& path) {
  // Wraps the library reader so that the error message starts with the path.
  auto text = endf::material::read_text(path);
  if (!text) return kova::fail("{}: {}", path.string(), text.error().message());
  return std::move(*text);
}

// The first table, then every further one as another temperature.  With
// `distinct_labels`, two tables whose temperatures round to one label are
// an error instead of the second being ignored.
kova::Result<IncidentNeutron> from_tables(const std::vector<endf::ace::Table>& tables,
                                          bool distinct_labels) {
  // Precondition: `tables` is not empty, because `front()` is read unchecked; both callers test
  // for emptiness first. The first table fixes the nuclide and its first temperature.
  KOVA_TRY(IncidentNeutron neutron, IncidentNeutron::from_ace(tables.front(), true));
  for (std::size_t k = 1; k < tables.size(); ++k) {
    // ACE tables store kT in MeV; times 1e6 gives eV, the unit the label function takes. The check
    // below uses the same label so it matches what `add_temperature_from_ace` would store.
    const double kt = tables[k].temperature * 1e6;
    const std::string label = endf::reaction::temperature_label(kt);
    if (distinct_labels) {
      // The model's temperature labels so far, including those added by earlier passes of this
      // loop.
      const auto labels = neutron.temperatures();
      if (std::find(labels.begin(), labels.end(), label) != labels.end())
        return kova::fail(
            "two requested temperatures round to the label {}, so one would silently replace the "
            "other; give temperatures that differ by at least one kelvin",
            label);
    }
    KOVA_TRY_VOID(neutron.add_temperature_from_ace(tables[k], true));
  }
  // Tables are added in file order, so with duplicates allowed the label that survives depends on
  // that order.
  return neutron;
}

// The stem of the input file for the work directory name.
std::string work_stem(const fs::path& input) {
  // Examples: "U235.endf" gives "U235", "a.b.c" gives "a.b", ".hidden" stays ".hidden" (a leading
  // dot is not an extension), and an empty name, "." or "..", or one that is not valid UTF-8,
  // gives "nuclide".
  const std::string name = input.filename().string();
  if (name.empty() || name == "." || name == ".." || !kova::text::valid_utf8(name)) return "nuclide";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// An ACE file carries no ENDF material and no fission energy release, so both are empty;
// `write_covariance_if_asked` and `convert_neutron_transport` refuse to work without them.
kova::Result<NeutronEvaluation> read_ace(const AceInput& input) {
  KOVA_TRY(const std::string text, read_text(input.input_path));
  KOVA_TRY(auto tables, endf::ace::tables_from_str(text));
  if (tables.empty()) return kova::fail("{}: no ACE tables in the file", input.input_path.string());
  KOVA_TRY(IncidentNeutron neutron, from_tables(tables, false));
  return NeutronEvaluation{std::move(neutron), std::nullopt, std::nullopt};
}

// What a sublibrary number holds, for the message refusing it.
std::string sublibrary_hint(std::int64_t nsub) {
  // Only the sublibraries listed get a note; any other number gives an empty suffix, so the
  // message still reads correctly.
  switch (nsub) {
    case 0: return " (photonuclear)";
    case 3: return " (photoatomic)";
    case 4: return " (radioactive decay)";
    case 5: return " (spontaneous fission yields)";
    case 6: return " (atomic relaxation)";
    case 11: return " (neutron-induced fission yields)";
    case 12: return " (thermal neutron scattering)";
    case 113: return " (electro-atomic)";
    default: return "";
  }
}

// Removes a directory when the scope is left by an exception.
struct RemovedOnUnwind {
  // The directory to remove; it is not removed on a normal return, including one that reports a
  // failure as a result value.
  fs::path dir;
  // The count of exceptions already in flight when the guard is made. Comparing against it in the
  // destructor tells unwinding from this scope apart from a guard built during some outer
  // unwinding.
  int exceptions = std::uncaught_exceptions();
  ~RemovedOnUnwind() {
    // Not more exceptions than at construction means the scope was left normally, and the work
    // directory stays for inspection.
    if (std::uncaught_exceptions() <= exceptions) return;
    std::error_code ec;
    // Removal errors are ignored, because a destructor running during unwinding must not throw.
    fs::remove_all(dir, ec);
  }
};

// Reads an ENDF evaluation through NJOY. It validates the temperatures, parses the material,
// checks the sublibrary, runs NJOY in a fresh work directory, builds the model from its ACE
// tables, then adds heating, the 0 K grid and the fission energy release.
kova::Result<NeutronEvaluation> read_endf(const EndfInput& input) {
  const std::string path_text = input.input_path.string();
  KOVA_TRY_VOID(check_njoy_temperatures(input.temperatures));
  KOVA_TRY(const std::string text, read_text(input.input_path));
  // The lines are views into `text`, which must outlive them during parsing. A line keeps any '\r'
  // before its '\n', and a trailing newline adds no empty last line.
  std::vector<std::string_view> lines;
  {
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  std::size_t cursor = endf::material::start_cursor(lines);
  auto material = endf::material::Material::parse(lines, cursor);
  if (!material) return kova::fail("{}: {}", path_text, material.error().message());

  // An incident-neutron evaluation is sublibrary 10; anything else (a decay
  // or fission-yield file, say) would only fail inside NJOY with its exit
  // status.
  if (const auto* info = material->mf1_mt451(); info != nullptr && info->nsub != 10)
    return kova::fail(
        "{}: expected an incident-neutron evaluation (sublibrary NSUB = 10), but this one is sublibrary NSUB = {}{}",
        path_text, info->nsub, sublibrary_hint(info->nsub));

  // A counter shared across calls in this process. Together with the process id, it gives each
  // call its own work directory even when calls run concurrently or several processes convert at
  // once.
  static std::atomic<std::uint64_t> RUN{0};
  const std::uint64_t run = RUN.fetch_add(1);
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return kova::fail("{}", ec.message());
  const fs::path work = tmp / fmt::format("pelm-convert-njoy-{}-{}-{}", ::getpid(), run,
                                          work_stem(input.input_path));
  // Clears anything left under the same name before the directory is created again.
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) return kova::fail("{}", ec.message());
  // A failure reported below leaves the work directory for its tapes to be
  // looked at; a call unwound by an exception (stopped by Ctrl-C while NJOY
  // ran) leaves nothing behind.
  const RemovedOnUnwind unwound{work};

  endf::njoy::AceOptions options;
  options.temperatures = input.temperatures;
  options.output_dir = work;
  options.njoy_exec = input.njoy_exec;
  // Asks NJOY to keep its PENDF and HEATR tapes in the work directory, where the steps below look
  // for them.
  options.pendf = endf::njoy::TapeOutput::at(work / "pendf");
  options.heatr = endf::njoy::TapeOutput::at(work / "heatr");
  auto made = endf::njoy::make_ace(input.input_path, *material, options);
  if (!made)
    return kova::fail(
        "NJOY failed on {}: {}. The executable was {}; note that FENDL needs the IAEA-NDS build "
        "rather than the LANL one and the wrong choice is quiet",
        path_text, made.error().message(), kova::text::quoted(input.njoy_exec));

  std::ifstream ace_in(work / "ace", std::ios::binary);
  if (!ace_in) {
    // Falls back to ENOENT when the stream sets no errno, so that the message always has a reason.
    std::error_code e(errno ? errno : ENOENT, std::generic_category());
    return kova::fail("{}: NJOY produced no ACE file ({})", (work / "ace").string(), e.message());
  }
  const std::string ace_text((std::istreambuf_iterator<char>(ace_in)), std::istreambuf_iterator<char>());
  // Reading the tapes takes a while per temperature: a call asked to stop
  // stops between the steps.
  kova::stop::check();
  KOVA_TRY(auto tables, endf::ace::tables_from_str(ace_text));
  kova::stop::check();
  if (tables.empty()) return kova::fail("NJOY produced an ACE file with no tables");
  // `true` turns two tables that round to one label into an error instead of a silent replacement.
  KOVA_TRY(IncidentNeutron neutron, from_tables(tables, true));

  // The evaluation's isomeric state wins over what the ACE identifier says.
  if (const auto* info = material->mf1_mt451()) {
    // A negative LISO is treated as the ground state, and values above 32 bits are clamped before
    // narrowing.
    const std::int64_t liso = std::max<std::int64_t>(info->liso, 0);
    if (static_cast<std::uint64_t>(liso) != neutron.metastable) {
      neutron.metastable = static_cast<std::uint32_t>(std::min<std::int64_t>(liso, 0xFFFFFFFF));
      // The cached name depends on `metastable`, so it is dropped; `name()` then recomputes it,
      // and it names the output directory.
      neutron.cached_name.reset();
    }
  }

  const fs::path heatr = work / "heatr";
  const fs::path heatr_local = work / "heatr_local";
  // Heating needs both tapes; if either is missing, the conversion goes on without MT 901 and only
  // warns.
  if (fs::is_regular_file(heatr, ec) && fs::is_regular_file(heatr_local, ec)) {
    KOVA_TRY_VOID(heating::add_heating_local(neutron, *material, heatr, heatr_local));
  } else {
    warn(fmt::format("no HEATR tapes at {} and {}, so MT 901 (heating-local) is absent from this conversion",
                     heatr.string(), heatr_local.string()));
  }

  kova::stop::check();
  const fs::path pendf = work / "pendf";
  if (fs::is_regular_file(pendf, ec)) {
    auto materials = endf::material::get_materials(pendf);
    if (!materials) {
      warn(fmt::format("could not read the PENDF tape at {} ({}), so the 0 K energy grid is absent from this conversion",
                       pendf.string(), materials.error().message()));
    } else if (!materials->empty()) {
      // The 0 K grid is the elastic (MF=3 MT=2) abscissae of the first material on the PENDF tape.
      // If the model has MT 2, its 0 K cross section is set to the pointwise table, replacing any
      // existing entry.
      if (const auto* elastic = materials->front().mf3(2)) {
        neutron.energy["0K"] = elastic->table.x;
        if (auto it = neutron.reactions.find(2); it != neutron.reactions.end())
          it->second.xs.insert_or_assign("0K", elastic->table);
      }
    }
  }
  // The work directory is removed only on this success path; failures returned earlier leave it
  // for inspection.
  fs::remove_all(work, ec);

  KOVA_TRY(auto release, heating::fission_energy_release(*material));
  return NeutronEvaluation{std::move(neutron), std::move(*material), std::move(release)};
}

// The nuclide's library directory is written whole into a staging directory
// beside it and swapped in by `commit`, so a reader (or a run killed at any
// moment) finds the old directory or the new one, never a mix.
kova::Result<kova::library_dir::Stage> nuclide_dir(const IncidentNeutron& neutron, const fs::path& output_dir) {
  // The directory name comes from `name()`, so a metastable state fixed up in `read_endf` is
  // already reflected in it.
  auto stage = kova::library_dir::Stage::begin(output_dir / fmt::format("{}.arrow", neutron.name()));
  if (!stage) return std::unexpected(stage.error());
  return std::move(*stage);
}

}  // namespace

// Every section a nuclide directory can hold. `remove_stale` deletes those that this conversion
// did not write.
const std::vector<std::string>& nuclide_sections() {
  static const std::vector<std::string> sections = {
      "nuclide.arrow",  "energy.arrow",   "reactions.arrow",      "urr.arrow",       "products.arrow",
      "distributions.arrow", "total_nu.arrow", "fission_photon.arrow", "covariance.arrow"};
  return sections;
}

kova::Result<NeutronEvaluation> read(const NeutronInput& input) {
  // The input is a variant: an ACE input is read directly, and an ENDF input goes through NJOY.
  if (const auto* ace = std::get_if<AceInput>(&input)) return read_ace(*ace);
  return read_endf(std::get<EndfInput>(input));
}

void remove_stale(const fs::path& dir, const std::vector<std::string>& sections,
                  const std::vector<std::string>& written) {
  // Only names in `sections` are touched, so other files in the directory survive. A missing file
  // or a failed removal is ignored.
  for (const auto& name : sections) {
    if (std::find(written.begin(), written.end(), name) != written.end()) continue;
    std::error_code ec;
    fs::remove(dir / name, ec);
  }
}

kova::Result<void> write_covariance_if_asked(bool covariance, const endf::material::Material* material,
                                             const fs::path& dir) {
  if (!covariance) return {};
  // Without an ENDF material (an ACE input) there is no MF=33 to read, so asking for covariance is
  // an error rather than a silently missing file.
  if (material == nullptr)
    return kova::fail(
        "covariance must be converted from an ENDF evaluation: MF=33 is not carried through ACER, "
        "so an ACE table has none");
  return covariance::write_covariance(*material, dir);
}

// Builds the JSON text of version.json. An index or digest that cannot be made is left out with a
// warning, so version.json is written even then.
std::string version_text(const fs::path& dir, const Provenance& provenance) {
  nlohmann::json v = nlohmann::json::object();
  v["format_version"] = 2;
  v["library"] = provenance.library;
  v["data_version"] = provenance.data_version;
  v["converter_version"] = "pelm-convert 0.1.0";
  v["converter_revision"] = CONVERTER_REVISION;
  v["created_utc"] = provenance.created_utc;
  std::error_code ec;
  // `symlink_status` tests for the entry itself, so a dangling symlink still counts as present and
  // its indexing failure is warned about.
  if (fs::exists(fs::symlink_status(dir / "reactions.arrow", ec))) {
    auto r = reaction_ranges::index_reactions(dir / "reactions.arrow");
    if (r)
      v["reaction_ranges"] = r->to_json();
    else
      warn(fmt::format("no reaction_ranges for {}: {}", dir.string(), r.error().message()));
  }
  if (fs::exists(fs::symlink_status(dir / "energy.arrow", ec))) {
    auto e = energy_ranges::index_energy(dir / "energy.arrow");
    if (e)
      v["energy_ranges"] = e->to_json();
    else
      warn(fmt::format("no energy_ranges for {}: {}", dir.string(), e.error().message()));
  }
  // The digest and size of every file of the directory, so that a download
  // (or a reader) can tell a damaged or foreign file from the one written
  // here, and a download takes no more of a file than it holds.
  if (auto files = kova::library_dir::file_records(dir, {"version.json", "version.json.tmp"}))
    nuclear_data_schema::library_record::put_files(v, *files);
  else
    warn(fmt::format("no file digests for {}: {}", dir.string(), files.error().message()));
  return v.dump(2);
}

kova::Result<void> write_version(const fs::path& dir, const Provenance& provenance) {
  const std::string text = version_text(dir, provenance);
  const fs::path tmp = dir / "version.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      std::error_code ec(errno ? errno : EIO, std::generic_category());
      return kova::fail("{}", ec.message());
    }
    out << text;
    // Closing flushes the stream; a write or flush failure shows only after this, hence the second
    // check.
    out.close();
    if (!out) return kova::fail("{}", std::error_code(EIO, std::generic_category()).message());
  }
  std::error_code ec;
  fs::rename(tmp, dir / "version.json", ec);
  if (ec) return kova::fail("{}", ec.message());
  return {};
}

// Writes the cross-section sections in a fixed order, recording in `written` each one actually
// produced. It removes the sections from an earlier conversion that were not written this time,
// then writes version.json last and commits the stage.
kova::Result<fs::path> convert_neutron_xs(const NeutronInput& input, const fs::path& output_dir,
                                          const Provenance& provenance, bool covariance) {
  KOVA_TRY(NeutronEvaluation eval, read(input));
  KOVA_TRY(auto stage, nuclide_dir(eval.neutron, output_dir));
  const fs::path dir = stage.dir();
  std::vector<std::string> written{"nuclide.arrow"};
  KOVA_TRY_VOID(nuclide::write_nuclide(eval.neutron, dir));
  KOVA_TRY(const bool energy, nuclide::write_energy(eval.neutron, dir));
  if (energy) written.push_back("energy.arrow");
  KOVA_TRY_VOID(reactions::write_reactions(eval.neutron, dir));
  // Listed without a flag because `write_reactions` either writes the file or fails.
  written.push_back("reactions.arrow");
  KOVA_TRY(const bool urr, nuclide::write_urr(eval.neutron, dir));
  if (urr) written.push_back("urr.arrow");
  KOVA_TRY_VOID(write_covariance_if_asked(covariance, eval.material ? &*eval.material : nullptr, dir));
  // Listed only when asked for and the file exists afterwards, so `remove_stale` keeps no old
  // covariance file this run did not produce.
  if (covariance && fs::exists(dir / "covariance.arrow")) written.push_back("covariance.arrow");
  // This must run before `write_version`, so that the digests and sizes describe only the sections
  // that remain.
  remove_stale(dir, nuclide_sections(), written);
  KOVA_TRY_VOID(write_version(dir, provenance));
  // Commit comes after version.json, so the swapped-in directory always carries its version file.
  KOVA_TRY_VOID(stage.commit());
  return output_dir / fmt::format("{}.arrow", eval.neutron.name());
}

kova::Result<fs::path> convert_neutron_transport(const NeutronInput& input, const fs::path& output_dir,
                                                 const Provenance& provenance, bool covariance) {
  // ACE input is refused before any reading, so no staging directory is made.
  if (std::holds_alternative<AceInput>(input))
    return kova::fail(
        "transport data must be converted from an ENDF evaluation: an ACE table holds one "
        "temperature, no MT 901 heating and no fission energy release, and every one of those is "
        "missing without a word once the file is written");
  KOVA_TRY(NeutronEvaluation eval, read(input));
  KOVA_TRY(auto stage, nuclide_dir(eval.neutron, output_dir));
  const fs::path dir = stage.dir();
  // Products and distributions are listed up front because their writers return no flag and either
  // write or fail.
  std::vector<std::string> written{"nuclide.arrow", "reactions.arrow", "products.arrow",
                                   "distributions.arrow"};
  KOVA_TRY_VOID(nuclide::write_nuclide(eval.neutron, dir));
  KOVA_TRY(const bool energy, nuclide::write_energy(eval.neutron, dir));
  if (energy) written.push_back("energy.arrow");
  KOVA_TRY_VOID(reactions::write_reactions(eval.neutron, dir));
  // The reactions file is already listed above, so only its write is needed here.
  KOVA_TRY(const bool urr, nuclide::write_urr(eval.neutron, dir));
  if (urr) written.push_back("urr.arrow");
  KOVA_TRY_VOID(products::write_products(eval.neutron, dir));
  KOVA_TRY_VOID(distributions::write_distributions(eval.neutron, dir));
  KOVA_TRY(const bool nu, fission_nu::write_total_nu(eval.neutron, dir));
  if (nu) written.push_back("total_nu.arrow");
  // Only ENDF input can have a release, and only when the material has MF=1 MT=458.
  if (eval.fission_energy_release) {
    KOVA_TRY_VOID(fission_nu::write_fission_photon(*eval.fission_energy_release, dir));
    written.push_back("fission_photon.arrow");
  }
  KOVA_TRY_VOID(write_covariance_if_asked(covariance, eval.material ? &*eval.material : nullptr, dir));
  if (covariance && fs::exists(dir / "covariance.arrow")) written.push_back("covariance.arrow");
  remove_stale(dir, nuclide_sections(), written);
  KOVA_TRY_VOID(write_version(dir, provenance));
  KOVA_TRY_VOID(stage.commit());
  return output_dir / fmt::format("{}.arrow", eval.neutron.name());
}

// ---- photon entry point -----------------------------------------------------

namespace {

kova::Result<std::vector<endf::material::Material>> read_tape(const fs::path& path) {
  auto materials = endf::material::get_materials(path);
  if (!materials) return kova::fail("{}: {}", path.string(), materials.error().message());
  return std::move(*materials);
}

std::optional<std::int64_t> z_of(const endf::material::Material& material) {
  const auto* head = material.mf1_mt451();
  if (head == nullptr) return std::nullopt;
  // ZA divided by 1000 gives Z, for example 26000 gives 26. A material without MF=1 MT=451 has no
  // Z and gets no relaxation data.
  return head->za / 1000;
}

// Parses the three auxiliary files in a fixed order: Compton profiles, density effect, then
// bremsstrahlung. The first read or parse failure stops it, with a message common to all three.
kova::Result<endf::photon_data::PhotonData> read_auxiliary(const AuxiliaryPaths& paths) {
  endf::photon_data::PhotonData data;
  auto fail = [](const std::string& text) {
    return kova::fail("the auxiliary photon tabulations could not be read: {}", text);
  };
  auto compton = read_text(paths.compton_profiles);
  if (!compton) return fail(compton.error().message());
  if (auto r = endf::photon_data::parse_aux_into(data, *compton); !r) return fail(r.error().message());
  auto density = read_text(paths.density_effect);
  if (!density) return fail(density.error().message());
  if (auto r = endf::photon_data::parse_aux_into(data, *density); !r) return fail(r.error().message());
  auto brems = read_text(paths.bremsstrahlung);
  if (!brems) return fail(brems.error().message());
  if (auto r = data.add_bremsstrahlung(*brems); !r) return fail(r.error().message());
  return data;
}

}  // namespace

// Converts every material of a photoatomic tape, each into its own element directory. Relaxation
// data is matched by Z, and the auxiliary data is added to every element when given. It returns
// the directories swapped in, in tape order.
kova::Result<std::vector<fs::path>> convert_photon(const fs::path& photoatomic_path,
                                                   const std::optional<fs::path>& relaxation_path,
                                                   const std::optional<AuxiliaryPaths>& auxiliary,
                                                   const fs::path& output_dir, const Provenance& provenance) {
  KOVA_TRY(const auto materials, read_tape(photoatomic_path));
  if (materials.empty()) return kova::fail("{}: no evaluations in the file", photoatomic_path.string());

  std::vector<endf::material::Material> relaxation_materials;
  std::map<std::int64_t, const endf::material::Material*> relaxation_by_z;
  if (relaxation_path) {
    // `relaxation_by_z` points into this vector, which is not changed afterwards, so the pointers
    // stay valid for the loop.
    KOVA_TRY(relaxation_materials, read_tape(*relaxation_path));
    for (const auto& m : relaxation_materials)
      if (auto z = z_of(m)) relaxation_by_z[*z] = &m;  // a later material of the same Z wins
  }

  std::optional<endf::photon_data::PhotonData> data;
  if (auxiliary) {
    KOVA_TRY(auto parsed, read_auxiliary(*auxiliary));
    data = std::move(parsed);
  }

  std::vector<fs::path> written;
  for (const auto& material : materials) {
    // A call asked to stop stops between elements; the directories already
    // swapped in stay, each whole, as after a failure.
    kova::stop::check();
    const endf::material::Material* relaxation = nullptr;
    // With no relaxation tape, the Z lookup is skipped and each element is built without
    // relaxation data.
    if (!relaxation_by_z.empty()) {
      if (auto z = z_of(material)) {
        auto it = relaxation_by_z.find(*z);
        if (it != relaxation_by_z.end()) relaxation = it->second;
      }
    }
    KOVA_TRY(auto element, endf::incident_photon::IncidentPhoton::from_endf(material, relaxation));
    // The auxiliary tabulations are parsed once and shared by every element.
    if (data) element.add_photon_data(*data);

    // Two materials with the same Z, or two outside the symbol table ("?"), target the same path,
    // and `written` then lists it twice.
    const fs::path target = output_dir / fmt::format("{}.arrow", photon::element_symbol(element.z));
    // Written whole beside the element's directory and swapped in.
    KOVA_TRY(auto stage, kova::library_dir::Stage::begin(target));
    // The element's sections and its version.json go into the stage before commit, so a failure
    // here leaves the previous directory in place.
    KOVA_TRY_VOID(photon::write_photon(element, stage.dir()));
    KOVA_TRY_VOID(write_version(stage.dir(), provenance));
    KOVA_TRY_VOID(stage.commit());
    written.push_back(target);
  }
  return written;
}

}  // namespace pelm_convert::converters
