// kova.TransmutationChain: a transmutation chain read from a chain directory,
// with its nuclides, edges and photon sources as Python values.
#include "kova_python/material/transmutation_chain.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <kova_python/module.hpp>

#include "kova/chain_arrow.hpp"
#include "kova/chain_traversal.hpp"
#include "kova_python/material/nuclide.hpp"
#include "pelm_nuclide/storage/backend.hpp"
#include "pelm_nuclide/storage/library_check.hpp"

namespace py = kova_python::bind;
namespace fs = std::filesystem;

namespace kova_python::material::transmutation_chain {

namespace {

using kova::chain::ChainMap;
using kova::chain::ChainReaction;

using Edge = std::tuple<std::string, std::optional<std::string>, double>;
using PhotonSource = std::tuple<std::string, std::vector<double>, std::vector<double>, std::optional<std::string>>;

// Uses the error_code overload, so a path that is missing or cannot be inspected reads as false
// instead of throwing a filesystem error.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The "library" of the chain directory's manifest.json; none when the file is
// missing, unreadable or malformed (read as a record, within its bounds), when
// it names none, or names "unknown".
std::optional<std::string> manifest_library(const fs::path& dir) {
  auto read = pelm_nuclide::storage::backend::read_json(dir / "manifest.json");
  if (!read || !read->is_object()) return std::nullopt;
  const auto& manifest = *read;
  auto it = manifest.find("library");
  if (it == manifest.end() || !it->is_string()) return std::nullopt;
  auto library = it->get<std::string>();
  // export_to_arrow writes "unknown" for a chain with no library, so reading that value back as
  // none keeps the library unset across an export and reload.
  if (library == "unknown") return std::nullopt;
  return library;
}

// One tuple per reaction, in the list's order; an empty list gives an empty vector, which Python
// sees as an empty list.
std::vector<Edge> edges(const std::vector<ChainReaction>& list) {
  std::vector<Edge> out;
  out.reserve(list.size());
  for (const auto& r : list) out.emplace_back(r.type, r.target, r.branching_ratio);
  return out;
}

// Codes index the table directly: 0 gives "histogram", 4 gives "log-log", and any code from 5 up
// gives none, which becomes None in the tuple.
std::optional<std::string> law_name(std::uint8_t code) {
  static constexpr const char* NAMES[] = {"histogram", "linear-linear", "linear-log", "log-linear", "log-log"};
  if (code < std::size(NAMES)) return std::string(NAMES[code]);
  return std::nullopt;
}

// Sources of other particles are skipped. Every distribution that is not discrete is read as
// tabular, and only tabular entries carry an interpolation name, so a discrete entry always ends
// with none. Entries keep the order of the nuclide's sources.
std::vector<PhotonSource> photon_sources(const kova::chain::ChainNuclide& nuclide) {
  std::vector<PhotonSource> out;
  for (const auto& source : nuclide.sources) {
    if (source.particle != "photon") continue;
    if (const auto* lines = std::get_if<kova::chain::DiscreteSpectrum>(&source.distribution)) {
      out.emplace_back("discrete", lines->energies, lines->intensities, std::nullopt);
    } else {
      const auto& table = std::get<kova::chain::TabularSpectrum>(source.distribution);
      out.emplace_back("tabular", table.energies, table.intensities, law_name(table.interpolation));
    }
  }
  return out;
}

kova::Result<PyChain> load(const std::string& path) {
  const fs::path dir(path);
  // This is checked before the interruptible work, so a bad path raises OSError at once with the
  // path as given, not with a reader message.
  if (!is_dir(dir)) py::raise(PyExc_OSError, "chain directory not found: {}", path);
  // Checking and reading the files (hashing a large one among them) stops on
  // Ctrl-C.
  auto read = py::interruptible([&]() -> kova::Result<PyChain> {
    // branching/ is the only part passed as optional; decay, reactions and fission_yields are
    // always handed to the parser, so parse_chain_parts reports their absence, not this code.
    std::optional<fs::path> branching;
    if (is_dir(dir / "branching")) branching = dir / "branching";
    // Every subsection holds the files of one conversion, the one the
    // manifest names; the reader compares the bytes it reads with their
    // digests, so each file is read and hashed once.
    for (const char* sub : {"decay", "reactions", "fission_yields", "branching"}) {
      // Absent subsections are skipped, so a chain without branching/ passes the check. The first
      // failing check ends the lambda with its error, and later subsections are not checked.
      if (!is_dir(dir / sub)) continue;
      KOVA_TRY_VOID(pelm_nuclide::storage::library_check::check_subsection_files(
          dir / sub, sub, kova::library_dir::Contents::sized));
    }
    KOVA_TRY(auto parts,
             kova::chain_arrow::parse_chain_parts(dir / "decay", dir / "reactions", dir / "fission_yields", branching));
    // The map is held through a shared pointer to const, so copies of this PyChain share one map
    // and none of the bound methods can change it.
    return PyChain{manifest_library(dir), std::make_shared<const ChainMap>(std::move(parts.nuclides))};
  });
  // Both check failures and parse failures arrive here and become OSError carrying the underlying
  // message.
  if (!read) py::raise(PyExc_OSError, "Failed to load chain: {}", read.error().message());
  return std::move(*read);
}

}  // namespace

py::ClassDef<PyChain> PyChain::python_class() {
  return py::ClassDef<PyChain>(
             "TransmutationChain",
             "A transmutation chain read once from a chain directory (decay/, reactions/,\n"
             "fission_yields/ and optionally branching/, with manifest.json) and kept for reuse.\n\n"
             "It answers the chain's nuclides, half-lives, decay energies, reaction and decay edges\n"
             "and decay photon sources, reduces itself to what a set of nuclides can reach, and\n"
             "writes itself back out as a chain directory.  Material methods do not use it: they\n"
             "load the chain named by the transmutation data settings.")
      .constructor("TransmutationChain(path: str)",
                   [](py::Args& a) -> kova::Result<PyChain> { return load(a.get<std::string>("path")); })
      .method("reduce($self, nuclides: list[str], level: int | None = None) -> TransmutationChain",
              "A new chain holding only what the given nuclides reach through reactions and decays\n"
              "within `level` steps (None: until nothing new is reached).  Seeds not in the chain\n"
              "add nothing; a name that is not a nuclide name raises ValueError.",
              [](const PyChain& self, py::Args& a) {
                // Each seed is rewritten in place to the form read_nuclide_name returns, so seeds
                // compare against the map's keys. A name it rejects raises ValueError before any
                // reduction.
                auto seeds = a.get<std::vector<std::string>>("nuclides");
                for (auto& seed : seeds) seed = material::nuclide::read_nuclide_name(seed);
                auto level = a.get<std::optional<std::uint64_t>>("level");
                // None maps to NO_GENERATION_LIMIT; a given level is passed through as the
                // generation count, so level=2 allows two steps out from the seeds.
                const std::size_t generations = level ? static_cast<std::size_t>(*level)
                                                      : kova::chain::NO_GENERATION_LIMIT;
                auto reduced = kova::chain::reduce_chain(*self.nuclides, seeds, generations);
                // The reduced chain keeps the parent's library, so exporting it writes the same
                // library into manifest.json.
                return PyChain{self.library, std::make_shared<const ChainMap>(std::move(reduced))};
              })
      .method("export_to_arrow($self, path: str) -> None",
              "Write the chain as a chain directory at `path`: decay/, reactions/ and\n"
              "fission_yields/ subsections and manifest.json (library \"unknown\" when the chain\n"
              "has none).  No branching/ subsection is written.",
              [](const PyChain& self, py::Args& a) {
                auto path = a.get<std::string>("path");
                // The library is passed as an optional. A failure becomes OSError with the
                // writer's message, and nothing is returned on success.
                auto written = kova::chain_arrow::export_chain_parts(*self.nuclides, fs::path(path), self.library);
                if (!written) py::raise(PyExc_OSError, "Failed to export chain: {}", written.error().message());
              })
      .property("nuclide_names", "list[str]", "Every nuclide name, sorted ascending.",
                [](const PyChain& self) {
                  std::vector<std::string> names;
                  names.reserve(self.nuclides->size());
                  for (const auto& [name, _] : *self.nuclides) names.push_back(name);
                  // The names are sorted here, so the ascending order does not depend on the map's
                  // own iteration order.
                  std::sort(names.begin(), names.end());
                  return names;
                })
      .property("half_lives", "dict[str, float]", "Half-lives in seconds; stable nuclides are omitted.",
                [](const PyChain& self) {
                  py::Dict<std::string, double> out;
                  // Only nuclides with a half-life value are entered, which leaves stable ones
                  // out; the dict order follows the map's iteration.
                  for (const auto& [name, n] : *self.nuclides)
                    if (n.half_life) out.items.emplace_back(name, *n.half_life);
                  return out;
                })
      .property("decay_energies", "dict[str, float]",
                "Mean decay energies in eV of the nuclides whose decay energy is positive.",
                [](const PyChain& self) {
                  py::Dict<std::string, double> out;
                  // A decay energy of zero or below leaves the nuclide out: 0.0 is omitted while
                  // 1.5e5 is kept.
                  for (const auto& [name, n] : *self.nuclides)
                    if (n.decay_energy > 0.0) out.items.emplace_back(name, n.decay_energy);
                  return out;
                })
      .property("reactions", "dict[str, list[tuple[str, str | None, float]]]",
                "Every nuclide's reaction edges as (type, target, branching_ratio) tuples; target is\n"
                "None where the edge has no single product (fission).",
                [](const PyChain& self) {
                  py::Dict<std::string, std::vector<Edge>> out;
                  // Unlike decays, every nuclide is entered here, with an empty list when it has
                  // no reactions.
                  for (const auto& [name, n] : *self.nuclides) out.items.emplace_back(name, edges(n.reactions));
                  return out;
                })
      .property("decays", "dict[str, list[tuple[str, str | None, float]]]",
                "Decay edges as (mode, target, branching_ratio) tuples of the nuclides that decay;\n"
                "target is None for modes without a modelled product (spontaneous fission).",
                [](const PyChain& self) {
                  py::Dict<std::string, std::vector<Edge>> out;
                  // Nuclides with no decay modes are left out of the dict.
                  for (const auto& [name, n] : *self.nuclides)
                    if (!n.decay_modes.empty()) out.items.emplace_back(name, edges(n.decay_modes));
                  return out;
                })
      .property("photon_sources",
                "dict[str, list[tuple[str, list[float], list[float], str | None]]]",
                "Decay photon sources as (type, energies, intensities, interpolation) tuples:\n"
                "(\"discrete\", line energies in eV, emissions/s per atom, None) or (\"tabular\",\n"
                "energies in eV, emissions/s/eV per atom, the interpolation law's name or None when\n"
                "the data state none).  Nuclides without photon sources are omitted.",
                [](const PyChain& self) {
                  py::Dict<std::string, std::vector<PhotonSource>> out;
                  for (const auto& [name, n] : *self.nuclides) {
                    // Sources are built for each nuclide, and the nuclide is kept only when at
                    // least one photon source exists.
                    auto sources = photon_sources(n);
                    if (!sources.empty()) out.items.emplace_back(name, std::move(sources));
                  }
                  return out;
                })
      .len([](const PyChain& self) { return self.nuclides->size(); })
      .repr([](const PyChain& self) { return fmt::format("TransmutationChain({} nuclides)", self.nuclides->size()); });
}

}  // namespace kova_python::material::transmutation_chain

void kova_python::add_chain_class(py::Module& m) { m.add_class<material::transmutation_chain::PyChain>(); }
