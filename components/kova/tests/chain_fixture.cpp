/*
 * Builds the data shared by the chain tests. `full_chain` returns a five-nuclide map that covers
 * present and absent optional fields: uncertainties, Q values, every spectrum kind, evaluated
 * yields, a yield set shared by two nuclides, duplicate edges and negative zero. `ipc_file` turns
 * a list of typed JSON columns into the bytes of a one-batch Arrow IPC file, so tests can write
 * subsection files by hand. `TempDir` gives each instance its own folder under the system
 * temporary directory and deletes it when the instance is destroyed.
 */
#include "chain_fixture.hpp"

#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>
#include <arrow/json/from_string.h>
#include <fmt/format.h>

namespace kova::fixture {

using chain::ChainNuclide;
using chain::ChainReaction;
using chain::DecayEnergyComponent;
using chain::DecaySource;

namespace {

// Sets type, target and ratio only; Q, uncertainty and evaluated ratio keep their defaults unless
// a caller sets them.
ChainReaction edge(std::string type, std::optional<std::string> target, double ratio) {
  ChainReaction r;
  r.type = std::move(type);
  r.target = std::move(target);
  r.branching_ratio = ratio;
  return r;
}

}  // namespace

chain::ChainMap full_chain() {
  chain::ChainMap map;

  ChainNuclide u235("U235");
  // U235 is the nuclide that fills nearly every optional field, so the round trip covers each
  // column.
  u235.half_life = 2.2210238e16;
  u235.half_life_uncertainty = 1.5e13;
  u235.decay_energy = 4.6787e6;
  u235.decay_energy_uncertainty = 700.0;
  u235.decay_energy_components[chain::GAMMA] = DecayEnergyComponent{1.6e5, std::nullopt};
  u235.decay_energy_components[chain::ALPHA] = DecayEnergyComponent{4.5e6, 2.5e3};
  {
    auto alpha = edge("alpha", "Th231", 1.0);
    alpha.branching_ratio_uncertainty = 1e-4;
    // The evaluated ratio differs from the 1.0 branching ratio, so both must be kept apart to
    // survive the round trip.
    alpha.evaluated_branching_ratio = 0.99999999993;
    u235.decay_modes.push_back(alpha);
    // Spontaneous fission has no target, which tests the null target column.
    auto sf = edge("sf", std::nullopt, 7.2e-11);
    sf.branching_ratio_uncertainty = 2.1e-11;
    u235.decay_modes.push_back(sf);
  }
  {
    auto capture = edge("(n,gamma)", "U236", 1.0);
    capture.q_value = 6.545e6;
    u235.reactions.push_back(capture);
    auto fission = edge("(n,fission)", std::nullopt, 1.0);
    fission.q_value = 1.93e8;
    u235.reactions.push_back(fission);
    // A grafted edge: no Q, ratio taken from branching curves.
    u235.reactions.push_back(edge("(n,2n)", "U234", 0.0));
  }
  {
    // Discrete photon lines with full uncertainty data.
    DecaySource lines;
    lines.particle = "photon";
    lines.radiation = "gamma";
    lines.distribution = chain::DiscreteSpectrum{{1.857e5, 1.4376e5, 2.0513e5}, {0.57, 0.1096, 0.0501}};
    auto u = std::make_shared<chain::DecaySourceUncertainty>();
    u->normalization = 1.0;
    u->normalization_uncertainty = 0.01;
    // Both uncertainty vectors have three entries, matching the three lines above.
    u->intensity_uncertainties = std::vector<double>{0.006, 0.0012, 0.0006};
    u->energy_uncertainties = std::vector<double>{40.0, 30.0, 10.0};
    u->covariance = chain::SourceCovariance{5, 0, {0.0, 1e5, 2e5, 3e5}, {0.01, 0.02, 0.03}};
    lines.uncertainty = u;
    u235.sources.push_back(lines);

    // A tabulated continuum, linear-linear, with a covariance block.
    DecaySource continuum;
    continuum.particle = "photon";
    // Built with law 1; the export test expects the file to hold code 2 for this row.
    continuum.distribution = chain::TabularSpectrum{{0.0, 1e4, 5e4, 1e5}, {2e-6, 1e-6, 5e-7, 0.0}, 1};
    auto cu = std::make_shared<chain::DecaySourceUncertainty>();
    cu->covariance = chain::SourceCovariance{1, std::nullopt, {0.0, 5e4}, {0.04, 0.05}};
    continuum.uncertainty = cu;
    u235.sources.push_back(continuum);

    // A continuum without an interpolation law.
    DecaySource nolaw;
    nolaw.particle = "electron";
    nolaw.radiation = "e-";
    // No interpolation law, so the exported interpolation cell is null.
    nolaw.distribution = chain::TabularSpectrum{{1e3, 2e3}, {1.0, 2.0}, chain::NO_INTERPOLATION_LAW};
    u235.sources.push_back(nolaw);

    // Lines with intensity uncertainties but no covariance.
    DecaySource alpha_lines;
    alpha_lines.particle = "alpha";
    alpha_lines.distribution = chain::DiscreteSpectrum{{4.3978e6}, {0.55}};
    auto au = std::make_shared<chain::DecaySourceUncertainty>();
    au->intensity_uncertainties = std::vector<double>{0.02};
    alpha_lines.uncertainty = au;
    u235.sources.push_back(alpha_lines);
  }
  {
    std::vector<chain::FissionYield> entries(2);
    entries[0].energy = 0.0253;
    entries[0].yields = {{"Cs137", 0.0619}, {"I135", 0.0628}, {"Xe135", 0.0026}};
    // I135's independent uncertainty is absent, and Xe135 appears in the yields but not in this
    // list, so partly filled lists get tested.
    entries[0].independent =
        chain::EvaluatedYields{{"Cs137", "I135"}, {0.0619, 0.0628}, {0.0004, std::nullopt}, 2};
    entries[0].cumulative = chain::EvaluatedYields{{"Cs137"}, {0.0619}, {0.0003}, std::nullopt};
    entries[1].energy = 5e5;
    entries[1].yields = {{"Cs137", 0.0612}, {"Xe135", 0.0030}};
    entries[1].cumulative = chain::EvaluatedYields{{"Xe135"}, {0.066}, {std::nullopt}, 1};
    u235.fission_yields = chain::FissionYieldSet::create(std::move(entries));
  }
  // The pointer is copied before `u235` is moved into the map, so U233 can share the very same set
  // object.
  auto shared_set = u235.fission_yields;
  map.emplace("U235", std::move(u235));

  // Shares U235's yields (an alias in the converter's terms).
  ChainNuclide u233("U233");
  u233.half_life = 5.02e12;
  u233.decay_energy = 4.9e6;
  u233.decay_modes.push_back(edge("alpha", "Th229", 1.0));
  u233.fission_yields = shared_set;
  map.emplace("U233", std::move(u233));

  ChainNuclide co60("Co60");
  co60.half_life = 1.6634e8;
  co60.decay_energy = 2.6e6;
  co60.decay_energy_components[chain::BETA] = DecayEnergyComponent{9.6e4, 20.0};
  co60.decay_energy_components[chain::GAMMA] = DecayEnergyComponent{2.5e6, std::nullopt};
  co60.decay_modes.push_back(edge("beta-", "Ni60", 1.0));
  {
    DecaySource lines;
    lines.particle = "photon";
    lines.distribution = chain::DiscreteSpectrum{{1.173228e6, 1.332492e6}, {0.9985, 0.999826}};
    co60.sources.push_back(lines);
  }
  {
    auto capture = edge("(n,gamma)", "Co61", 1.0);
    capture.q_value = 7.49e6;
    co60.reactions.push_back(capture);
    // Two rows with the same type and target stay two edges.
    auto p1 = edge("(n,p)", "Fe60", 0.5);
    p1.q_value = -1.0e5;
    co60.reactions.push_back(p1);
    // The same edge is pushed twice on purpose; the reader must keep both rows.
    co60.reactions.push_back(p1);
  }
  map.emplace("Co60", std::move(co60));

  // Stable, known only by name.
  map.emplace("Ni60", ChainNuclide("Ni60"));

  // A metastable state decaying to its ground state, with negative zero as
  // an energy and a branching ratio edge to a nuclide outside the chain.
  ChainNuclide ta("Ta180_m1");
  // Negative zero, whose sign the export test checks with signbit.
  ta.decay_energy = -0.0;
  // W179 is not in the map, so this edge points outside the chain.
  ta.decay_modes.push_back(edge("beta-,n", "W179", 1.0));
  map.emplace("Ta180_m1", std::move(ta));

  return map;
}

std::shared_ptr<arrow::DataType> list_f64() { return arrow::list(arrow::float64()); }
std::shared_ptr<arrow::DataType> list_str() { return arrow::list(arrow::utf8()); }

std::string ipc_file(const std::vector<Column>& columns,
                     std::shared_ptr<const arrow::KeyValueMetadata> metadata) {
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::int64_t rows = 0;
  // `rows` takes the length of the last column, so all columns are expected to have the same
  // length; with no columns the batch has zero rows.
  for (const auto& c : columns) {
    auto array = arrow::json::ArrayFromJSONString(c.type, c.json);
    // Bad JSON throws with the column name, which makes a broken test input easy to find.
    if (!array.ok()) throw std::runtime_error(c.name + ": " + array.status().ToString());
    rows = (*array)->length();
    fields.push_back(arrow::field(c.name, c.type, c.nullable));
    arrays.push_back(*array);
  }
  // The metadata goes on the schema, so it ends up in the file's schema metadata.
  auto schema = arrow::schema(fields, std::move(metadata));
  auto batch = arrow::RecordBatch::Make(schema, rows, arrays);
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  auto writer = arrow::ipc::MakeFileWriter(sink, schema).ValueOrDie();
  // Close writes the file footer; a failure in either the write or the close throws.
  if (!writer->WriteRecordBatch(*batch).ok() || !writer->Close().ok()) {
    throw std::runtime_error("cannot write the test file");
  }
  return sink->Finish().ValueOrDie()->ToString();
}

TempDir::TempDir() {
  // The process id and a per-process counter keep names apart across instances and across test
  // processes.
  static int counter = 0;
  path_ = std::filesystem::temp_directory_path() /
          fmt::format("kova-chain-test-{}-{}", static_cast<long>(::getpid()), counter++);
  // Clears anything left from an earlier run that had the same process id.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores owner permissions on the root first, in case a test left it unwritable; errors go to
  // `ec` so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kova::fixture
