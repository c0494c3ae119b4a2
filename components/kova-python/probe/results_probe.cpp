// kova_results_probe: a test-only extension module that builds results stores
// of known content without running a transmutation, so the Python tests can
// check every getter of TransmutationResults, Estimate and LineEstimate and
// the coverage-report dict.  It carries its own copy of the data-source
// settings functions (the chain the derived quantities resolve is the one
// configured through this module).  Never installed.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kova/common/stop.hpp"
#include "kova_python/bind.hpp"
#include "kova_python/chain_source.hpp"
#include "kova_python/estimate.hpp"
#include "kova_python/module.hpp"
#include "kova_transmute/run/results_state.hpp"
#include "kova_python/transmute.hpp"
#include "kova_python/transmutation_results.hpp"
#include "kova_transmute/run/results.hpp"
#include "kova_transmute/solve/material_access.hpp"

namespace py = kova_python::bind;
namespace res = kova_transmute::results;
namespace unc = kova_transmute::uncertainty;
namespace unc_info = kova_transmute::uncertainty_info;
namespace br = kova_transmute::branching_rule;
using kova_python::estimate::PyEstimate;
using kova_python::estimate::PyLineEstimate;

namespace {

// Builds the material from a template that carries only the id and the volume. The std::map
// iterates in key order, so the densities are handed over sorted by nuclide name.
res::Material composition(std::uint32_t id, std::optional<double> volume, const std::map<std::string, double>& d) {
  res::Material tmpl;
  tmpl.id = id;
  tmpl.volume = volume;
  return kova_transmute::material_access::from_nuclide_densities_with({d.begin(), d.end()}, tmpl, {});
}

// A report with one complete Co59 (n,gamma) channel, a bare Fe56 (n,p) channel with only its
// required fields, two dropped channels and two unmodelled MT5 entries. Each optional field is
// thus seen both filled and empty.
br::BranchingReport full_report() {
  br::BranchingReport r;
  br::BranchingChannel c;
  c.parent = "Co59";
  c.reaction = "(n,gamma)";
  c.mt = 102;
  c.file = 9;
  c.representation = "share";
  c.complete = true;
  c.completeness_source = "converter (list_complete)";
  c.denominator = "reaction";
  // The shares of the two final states, 0.4 and 0.6, add to 1.
  c.states.push_back({"Co60", {0}, {"ground"}, {std::nullopt}, 0.4});
  c.states.push_back({"Co60_m1", {1, 2}, {"energy", "near_energy"}, {0.5, std::nullopt}, 0.6});
  c.removal_share = 0.9;
  c.clipped_share = 0.01;
  c.extrapolated_share = 0.02;
  // Holds a pair of an energy and an excess ratio, here 1.0e6 and 1.05.
  c.own_total_excess = std::pair{1.0e6, 1.05};
  c.normalisation = "renormalised";
  r.channels.push_back(c);
  br::BranchingChannel bare;
  bare.parent = "Fe56";
  bare.reaction = "(n,p)";
  bare.representation = "absolute";
  r.channels.push_back(bare);
  // The first dropped entry has no target and no share; the second has both, so each optional
  // appears filled and empty.
  r.dropped.push_back({"Fe56", "(n,a)", std::nullopt, "no target in chain", std::nullopt});
  r.dropped.push_back({"Co59", "(n,2n)", std::string("Co58_m1"), "below threshold", 0.25});
  r.unmodelled_mt5 = {{"Co59", 0.3}, {"Fe56", 0.1}};
  return r;
}

// Every case sets 8 samples and the two lists of sources. `which` adds one warning case, or every
// field for "full"; any other name returns only that base.
unc_info::Info info_case(const std::string& which) {
  unc_info::Info i;
  i.samples = 8;
  i.not_perturbed = {"fission_yields", "reaction_branching"};
  i.sources = {"cross_sections", "half_life"};
  if (which == "sigma_only") {
    i.sigma_at_least_one[{"W186", "(n,gamma)"}] = 1.5;
  } else if (which == "no_covariance") {
    i.no_covariance_data = {"Fe56"};
  } else if (which == "uncovered_channel") {
    i.channels_without_covariance = {{"Co59", "(n,gamma)"}};
  } else if (which == "full") {
    i.converged = true;
    i.perturbed = {"W186", "Co59", "Al27"};
    i.no_covariance_data = {"Fe56"};
    i.channels_without_covariance = {{"W186", "(n,p)"}, {"Fe56", "(n,gamma)"}};
    i.uncovered_quantity_share[{"W186", "(n,p)"}] = {"decay heat", 0.25};
    i.uncovered_quantity_share[{"Fe56", "(n,gamma)"}] = {"activity", 0.0};
    i.covered_fraction = {{}, {{"W186", 0.5}}};
    i.skipped_cross_material = {{"W186", 2}};
    i.skipped_other_file = {{"Co59", 1}};
    i.mirrored_disagree[{"W186", "(n,2n)", "(n,gamma)"}] = 0.125;
    i.skipped_nc = {{"Al27", 3}};
    // A layout code of -1 sits beside 6, so a negative code is carried through as well.
    i.unsupported_layouts = {{6, 2}, {-1, 1}};
    i.malformed_blocks = 4;
    i.rate_fraction_covered[{"W186", "(n,gamma)"}] = 0.75;
    i.rate_fraction_covered[{"Co59", "(n,gamma)"}] = 1.0;
    i.rate_fraction_covered_total = 0.8;
    i.partials_above_rate[{"W186", "(n,2n)"}] = 1.2;
    i.partials_below_rate[{"W186", "(n,p)"}] = 0.9;
    i.derived_opposing_uncorrelated[{"W186", "(n,x)"}] = {{"(n,2n)", "(n,gamma)"}, {"(n,2n)", "(n,a)"}};
    i.lumped_covariance_not_assignable[{"W186", 852}] = {"(n,3n)", "(n,2n)"};
    i.covariance_repaired = {"W186"};
    kova_transmute::covariance_sample::Repair rep;
    rep.nuclide = "W186";
    rep.spectrum = 2;
    rep.lambda_min = -0.01;
    rep.lambda_max = 0.5;
    // An infinite clipped fraction, together with the infinite inflation below, puts non-finite
    // values into the report the Python side has to convert.
    rep.clipped_fraction = std::numeric_limits<double>::infinity();
    rep.correlation_lambda_min = -0.02;
    rep.channels = {{"(n,gamma)", 0.04, 0.21, 0.25}, {"(n,2n)", -0.01, 0.05, 0.05}};
    i.covariance_repairs.push_back(rep);
    i.covariance_repaired_outside_bound = {"Ta181"};
    i.worst_sigma_inflation = std::numeric_limits<double>::infinity();
    i.rate_weighted_sigma_inflation = 0.05;
    i.sigma_at_least_one[{"W186", "(n,gamma)"}] = 1.5;
    i.sigma_at_least_ten[{"W186", "(n,p)"}] = 12.0;
    i.sigma_at_least_one_outside_bound[{"Ta181", "(n,gamma)"}] = 2.0;
    i.rates_sampled = 100;
    i.spectra_with_flux_sigma = 1;
    i.spectra_without_flux_sigma = 2;
    i.flux_bins_floored = 3;
    i.flux_bins_sampled = 400;
    i.half_lives_perturbed = {"W187", "Co60"};
    i.no_half_life_uncertainty = {"Mn56"};
    i.half_life_uncertainty_not_carried = {"Fe59"};
    i.half_lives_sampled = 16;
    i.decay_branchings_perturbed = {"Cu64"};
    i.no_decay_branching_uncertainty = {"K40"};
    i.decay_branchings_three_or_more_modes = {"Bi212"};
    i.decay_branchings_unequal_sigmas = {"Am242"};
    i.decay_branchings_too_wide = {"Ag110"};
    i.decay_branchings_floored = 5;
    i.decay_branchings_sampled = 6;
    i.decay_energies_perturbed = {"Co60"};
    i.no_decay_energy_uncertainty = {"Mn54"};
    i.decay_energy_uncertainty_not_carried = {"Na24"};
    i.statistical_rates = 7;
    i.statistical_floored = 8;
    i.statistical_sampled = 9;
  }
  return i;
}

// A store of three steps (irradiation, cooldown, irradiation) for material 1
// and a never-stepped material 7; with `replicas`, material 1 also holds an
// ensemble (replica r has Co60 at (1 + r) * 1e-8 per step and, for odd r
// only, Mn54).
res::TransmutationResults sample(std::optional<std::uint64_t> replicas, bool attribution, bool volume,
                                 std::optional<std::string> info, bool chain, bool tallied) {
  // Three step entries, so every per-step list below has three items.
  auto r = res::TransmutationResults::create({10.0, 20.0, 30.0});
  r.collapse_reuse = std::pair<std::uint64_t, std::uint64_t>{1, 2};
  // With `volume` false, every composition of this store has no volume.
  const std::optional<double> v = volume ? std::optional(2.0) : std::nullopt;
  // The middle rate of 0.0 matches the cooldown step, which gets an empty rate table below.
  r.add_initial(1, composition(1, v, {{"Co59", 1e-2}, {"Co60", 2e-9}, {"Fe56", 5e-2}}), {1e14, 0.0, 2e14});
  res::StepRateTable irradiation;
  // The Co59 capture is split over two targets, U235 fission has no target, and Co60 capture feeds
  // Co61, covering both the filled and the empty target cases.
  irradiation["Co59"]["(n,gamma)"] = {{"Co60", 1e-10}, {"Co60_m1", 2e-10}};
  irradiation["U235"]["fission"] = {{std::nullopt, 1e-9}};
  irradiation["Co60"]["(n,gamma)"] = {{"Co61", 1e-9}};
  // For each step the rate table is added before the step's composition, in the same order every
  // time.
  r.add_step_rates(1, irradiation);
  r.add_step(1, composition(1, v, {{"Co59", 9e-3}, {"Co60", 1e-8}, {"Fe56", 5e-2}}));
  r.add_step_rates(1, {});
  r.add_step(1, composition(1, v, {{"Co59", 9e-3}, {"Co60", 5e-9}, {"Fe56", 5e-2}}));
  r.add_step_rates(1, irradiation);
  // Co60 fell below the solver's floor during the last step.
  r.add_step(1, composition(1, v, {{"Co59", 8e-3}, {"Fe56", 5e-2}}));
  auto report = std::make_shared<const br::BranchingReport>(full_report());
  // Steps 0 and 2 share one report object through the shared_ptr; the cooldown step gets an empty
  // report.
  r.branching_reports[1] = {report, std::make_shared<const br::BranchingReport>(), report};

  kova_transmute::self_shielding::ShieldingInfo s;
  s.method = "equivalence";
  s.chord_cm = 1.5;
  s.shielded = {"W186", "Co59", "W186"};
  s.not_shielded = {{"Fe56", "no resonance data"}};
  s.strongest_factor = 0.25;
  r.shielding_info[1] = s;

  // Material 7 has only an initial composition and zero rates, so getters must handle a material
  // that was never stepped.
  r.add_initial(7, composition(7, v, {{"H1", 1.0}}), {0.0, 0.0, 0.0});

  if (replicas) {
    // Built with 3 steps, matching the three step entries of the store.
    unc::Ensemble e(3, std::nullopt);
    for (std::uint64_t k = 0; k < *replicas; ++k) {
      // For example, replicas = 2 gives Co60 at 1e-8, 5e-9 and 1e-9 for k = 0, and at 2e-8, 1e-8
      // and 2e-9 for k = 1; only k = 1 adds Mn54 at 1e-9 in every step.
      const double x = 1.0 + static_cast<double>(k);
      std::vector<unc::Inventory> steps = {
          {{"Co59", 9e-3}, {"Co60", x * 1e-8}},
          {{"Co59", 9e-3}, {"Co60", x * 5e-9}},
          {{"Co59", 8e-3}, {"Co60", x * 1e-9}},
      };
      if (k % 2 == 1)
        for (auto& st : steps) st["Mn54"] = 1e-9;
      e.push_with_half_lives(std::move(steps), {});
    }
    // Called once, after every replica has been pushed.
    e.fold_absences();
    if (attribution) {
      unc::Attribution at;
      // At step 0 the cross-section variance of Co60 is 1e-17, and the Co59 (n,gamma) contributor
      // below accounts for 9e-18 of it.
      at.by_source["cross_sections"] = {{{"Co60", 1e-17}}, {{"Co60", 2e-17}}, {}};
      at.by_source["half_life"] = {{{"Co60", 1e-18}}, {}, {}};
      unc::Contributor c;
      c.source = "cross_sections";
      c.nuclide = "Co59";
      c.reaction = "(n,gamma)";
      c.variance = {{{"Co60", 9e-18}}, {{"Co60", 1.5e-17}}, {}};
      at.contributors.push_back(c);
      unc::Contributor h;
      h.source = "half_life";
      h.nuclide = "Co60";
      h.variance = {{{"Co60", 1e-18}}, {}, {}};
      at.contributors.push_back(h);
      e.attribution = std::move(at);
    }
    r.ensembles[1] = std::move(e);
  }
  if (info) r.uncertainty_info[1] = info_case(*info);
  if (tallied) {
    // Two tallied channels of material 1: variances 4e-4 and 9e-6 (per unit
    // source rate squared), covariance 1e-5.
    kova_transmute::history_statistics::RateCovariance cov;
    // The first channel has a target and the second has none, so the optional target is seen both
    // ways.
    cov.channels = {{"Co59", "(n,gamma)", std::string("Co60")}, {"Fe56", "(n,p)", std::nullopt}};
    cov.means = {0.02, 0.003};
    // The three numbers are variance 1, covariance, variance 2. The standard deviations,
    // sqrt(4e-4) = 0.02 and sqrt(9e-6) = 0.003, equal the means, so each channel's relative spread
    // is 1.
    cov.covariance = {4e-4, 1e-5, 9e-6};
    r.rate_covariances[1] = std::move(cov);
  }
  // The chain is resolved through this module's own settings functions, so a test must configure
  // it here.
  if (chain) r.chain = kova_python::chain_source::resolve_chain().nuclides;
  return r;
}

// A store of one step of 1000 s in which Co59(n,gamma)Co60, and Co60 decays
// to Co58 by `co60_modes` modes and Co58 to Fe58 by `co58_modes` (half-lives
// of 10 s, so nearly all of each decays within the step): co60_modes x
// co58_modes routes Co59(n,gamma)Co60(BETA-)Co58(EC/BETA+)Fe58, found at
// depths (1, 2).
res::TransmutationResults fanned_routes(std::size_t co60_modes, std::size_t co58_modes) {
  // Makes `modes` identical modes, each with ratio 1/modes. For example, 3 gives three modes of
  // 1/3 each, and their ratios add to 1.
  const auto decay = [](const char* type, const char* target, std::size_t modes) {
    kova::chain::ChainReaction mode;
    mode.type = type;
    mode.target = target;
    mode.branching_ratio = 1.0 / static_cast<double>(modes);
    return std::vector<kova::chain::ChainReaction>(modes, mode);
  };
  kova::chain::ChainNuclide co59("Co59"), co60("Co60"), co58("Co58"), fe58("Fe58");
  kova::chain::ChainReaction capture;
  capture.type = "(n,gamma)";
  capture.target = "Co60";
  capture.branching_ratio = 1.0;
  co59.reactions = {capture};
  co60.half_life = 10.0;
  co58.half_life = 10.0;
  co60.decay_modes = decay("beta-", "Co58", co60_modes);
  co58.decay_modes = decay("ec/beta+", "Fe58", co58_modes);
  auto chain = std::make_shared<kova::chain::ChainMap>();
  chain->emplace("Co59", std::move(co59));
  chain->emplace("Co60", std::move(co60));
  chain->emplace("Co58", std::move(co58));
  chain->emplace("Fe58", std::move(fe58));
  // One step of 1000 s, a hundred of the 10 s half-lives, so nearly all of the Co60 and Co58 made
  // has decayed by the end of the step.
  auto r = res::TransmutationResults::create({1000.0});
  r.chain = std::move(chain);
  r.add_initial(1, composition(1, std::nullopt, {{"Co59", 1.0}}), {1.0});
  res::StepRateTable table;
  table["Co59"]["(n,gamma)"] = {kova::matrix::EdgeRate{"Co60", 1e-10}};
  r.add_step_rates(1, table);
  // Fe58 appears only in the stepped composition, as the product the routes lead to.
  r.add_step(1, composition(1, std::nullopt, {{"Co59", 1.0}, {"Fe58", 1e-7}}));
  return r;
}

// py::guard returns -1 if any registration throws, failing the import.
int exec_results_probe(PyObject* module) noexcept {
  return py::guard(-1, [&] {
    py::Module m(module);
    m.add(py::function(
        "sample_results(replicas: int | None = None, attribution: bool = False, volume: bool = True, "
        "info: str | None = None, chain: bool = False, tallied: bool = False) -> TransmutationResults",
        "A results store of known content (see the probe's source).",
        [](py::Args& a) {
          const auto replicas = a.get<std::optional<std::uint64_t>>("replicas");
          const bool attribution = a.get<bool>("attribution");
          const bool volume = a.get<bool>("volume");
          const auto info = a.get<std::optional<std::string>>("info");
          const bool chain = a.get<bool>("chain");
          const bool tallied = a.get<bool>("tallied");
          // wrap throws ErrorAlreadySet when it cannot make the Python object; the store is then
          // dropped.
          return kova_python::transmutation_results::wrap(
              sample(replicas, attribution, volume, info, chain, tallied));
        }));
    m.add(py::function(
        "materials_results(ids: list[int]) -> TransmutationResults",
        "A store of one step holding a never-stepped H1 material under each of `ids`.",
        [](py::Args& a) {
          // Each id gets its own one-step H1 material with a source rate of 0.
          const auto ids = a.get<std::vector<std::uint32_t>>("ids");
          auto r = res::TransmutationResults::create({10.0});
          for (const auto id : ids) r.add_initial(id, composition(id, std::nullopt, {{"H1", 1.0}}), {0.0});
          return kova_python::transmutation_results::wrap(std::move(r));
        }));
    m.add(py::function(
        "results_state(results: TransmutationResults) -> bytes", "The pickled state of `results`.",
        [](py::Args& a) {
          using kova_python::transmutation_results::PyTransmutationResults;
          PyObject* obj = a.raw("results");
          // Only objects of this module's TransmutationResults class are accepted, so a store from
          // another module is refused with TypeError before any borrow.
          if (!py::is_instance<PyTransmutationResults>(obj))
            py::raise(PyExc_TypeError, "expected a TransmutationResults of this module");
          const std::string state = [&] {
            // The borrow lives only inside the lambda, so it is released before the bytes object
            // is made.
            const auto held = py::borrow<PyTransmutationResults>(obj);
            return kova_transmute::results_state::encode(held->value);
          }();
          py::Object out =
              py::Object::steal(PyBytes_FromStringAndSize(state.data(), static_cast<Py_ssize_t>(state.size())));
          if (!out) throw py::ErrorAlreadySet{};
          return out;
        }));
    m.add(py::function(
        "results_from_state(state: bytes) -> TransmutationResults", "A store read back from a pickled state.",
        [](py::Args& a) -> kova::Result<py::Object> {
          PyObject* obj = a.raw("state");
          char* data = nullptr;
          Py_ssize_t size = 0;
          // This fails with a Python error set when `state` is not bytes. `data` points into the
          // bytes object, which the arguments keep alive for the call.
          if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) throw py::ErrorAlreadySet{};
          const std::string_view state(data, static_cast<std::size_t>(size));
          // A decode failure returns as the failed Result; otherwise the decoded store is wrapped.
          KOVA_TRY(auto copy, kova_transmute::results_state::decode(state));
          return kova_python::transmutation_results::wrap(std::move(copy));
        }));
    m.add(py::function(
        "pickling_stops(results: TransmutationResults) -> tuple[bool, bool]",
        "Whether writing the pickled state of `results`, and reading it back, end with kova::stop::Stopped when "
        "their call's stop token is raised (as Ctrl-C raises it).",
        [](py::Args& a) {
          using kova_python::transmutation_results::PyTransmutationResults;
          PyObject* obj = a.raw("results");
          if (!py::is_instance<PyTransmutationResults>(obj))
            py::raise(PyExc_TypeError, "expected a TransmutationResults of this module");
          const auto held = py::borrow<PyTransmutationResults>(obj);
          // The state is encoded before the token is raised and scoped, so the decode below gets
          // valid input and only the stop can end it.
          const std::string state = kova_transmute::results_state::encode(held->value);
          kova::stop::Token token;
          token.raise();
          // The raised token applies to both lambdas below; Stopped gives true, and normal
          // completion gives false.
          const kova::stop::Scope scope(&token);
          auto stops = [](auto&& f) {
            try {
              f();
            } catch (const kova::stop::Stopped&) {
              return true;
            }
            return false;
          };
          return std::make_tuple(stops([&] { (void)kova_transmute::results_state::encode(held->value); }),
                                 stops([&] { (void)kova_transmute::results_state::decode(state); }));
        }));
    m.add(py::function(
        "wrap_empty() -> TransmutationResults", "An empty store wrapped through wrap_results.", [] {
          // wrap_results returns a new reference, which steal takes over.
          return py::Object::steal(kova_python::wrap_results(res::TransmutationResults::create({})));
        }));
    m.add(py::function(
        "estimate(nominal: float, std_dev: float | None = None, mean: float | None = None, replicas: int = 0, "
        "std_dev_error: float | None = None, covered: float | None = None) -> Estimate",
        "An Estimate holding exactly the given fields.", [](py::Args& a) {
          // Copies each argument into its field unchanged, without checks, so the Estimate getters
          // can be checked on any combination of values.
          kova_transmute::derived::Estimate e;
          e.nominal = a.get<double>("nominal");
          e.std_dev = a.get<std::optional<double>>("std_dev");
          e.mean = a.get<std::optional<double>>("mean");
          e.replicas = a.get<std::uint64_t>("replicas");
          e.std_dev_error = a.get<std::optional<double>>("std_dev_error");
          e.covered = a.get<std::optional<double>>("covered");
          return PyEstimate{e};
        }));
    m.add(py::function(
        "line_estimate(energy: float, nominal: float, std_dev: float | None = None, mean: float | None = None, "
        "replicas: int = 0, emitting: int = 0, covered: float | None = None) -> LineEstimate",
        "A LineEstimate holding exactly the given fields.", [](py::Args& a) {
          kova_transmute::derived::LineEstimate e;
          e.energy = a.get<double>("energy");
          e.nominal = a.get<double>("nominal");
          e.std_dev = a.get<std::optional<double>>("std_dev");
          e.mean = a.get<std::optional<double>>("mean");
          e.replicas = a.get<std::uint64_t>("replicas");
          e.emitting = a.get<std::uint64_t>("emitting");
          e.covered = a.get<std::optional<double>>("covered");
          return PyLineEstimate{e};
        }));
    m.add(py::function(
        "rate_uncertainty(channels: list[tuple[str, str, str | None]], means: list[float], covariance: list[float], "
        "source_rate: float) -> list[tuple]",
        "The tallied-rate rows of a rate covariance record.", [](py::Args& a) {
          const auto given = a.get<std::vector<kova_python::transmutation_results::RateChannel>>("channels");
          const auto means = a.get<std::vector<double>>("means");
          const auto covariance = a.get<std::vector<double>>("covariance");
          const double s = a.get<double>("source_rate");
          std::vector<kova_transmute::history_statistics::RateChannel> channels;
          // Converts each Python tuple into the library's channel type, keeping the order of
          // `channels` that `means` and `covariance` follow.
          for (const auto& [nuclide, reaction, target] : given) channels.push_back({nuclide, reaction, target});
          auto rows = kova_transmute::results_covariance::rate_uncertainty_rows(channels, means, covariance, s);
          using Rows = std::vector<kova_python::transmutation_results::RateUncertaintyRow>;
          // A failed computation passes its error on unchanged as the Result's error.
          if (!rows) return kova::Result<Rows>(std::unexpected(std::move(rows).error()));
          return kova::Result<Rows>(kova_python::transmutation_results::row_tuples(*rows));
        }));
    m.add(py::function(
        "fanned_routes(co60_modes: int, co58_modes: int) -> TransmutationResults",
        "A store whose routes to Fe58 in material 1 at step 0 number co60_modes x co58_modes at depths (1, 2), all "
        "alike: Co59(n,gamma)Co60(BETA-)Co58(EC/BETA+)Fe58 (see the probe's source).",
        [](py::Args& a) {
          // Read as 32-bit unsigned and widened to size_t for fanned_routes.
          const auto co60_modes = a.get<std::uint32_t>("co60_modes");
          const auto co58_modes = a.get<std::uint32_t>("co58_modes");
          return kova_python::transmutation_results::wrap(fanned_routes(co60_modes, co58_modes));
        }));
    m.add(py::function(
        "stops_on_a_raised_token(call: object) -> bool",
        "Whether `call()` ends with KeyboardInterrupt, as a call that Ctrl-C stops does, when the stop token of its "
        "calling thread is raised before it starts.  A getter's native work runs under a token of its own "
        "(py::interruptible), so a search finishes whatever this one says; only what the getter does on the "
        "calling thread after it, making the answer into Python objects, can see this one.  Only calls into this "
        "module's own copy of the library (stores made here) see it.",
        [](py::Args& a) {
          PyObject* call = a.raw("call");
          // The token is raised before the scope, so the call finds it raised from its very first
          // check.
          kova::stop::Token token;
          token.raise();
          const kova::stop::Scope scope(&token);
          // A normal return means the call was not stopped: the answer is released and false
          // returned.
          if (PyObject* answer = PyObject_CallNoArgs(call)) {
            Py_DECREF(answer);
            return false;
          }
          // Any exception other than KeyboardInterrupt is passed on to the caller unchanged;
          // KeyboardInterrupt is cleared and reported as true.
          if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw py::ErrorAlreadySet{};
          PyErr_Clear();
          return true;
        }));
    // The data-source settings of this module's own copy of the library.
    kova_python::add_settings_functions(m);
    // Reached only if every registration above succeeded.
    return 0;
  });
}

// The same multi-phase form as the other probes: one exec slot and the terminating entry.
PyModuleDef_Slot results_probe_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_results_probe)},
    {0, nullptr},
};

// m_size is 0, so the module keeps no per-module state.
PyModuleDef results_probe_def = {
    PyModuleDef_HEAD_INIT, "kova_results_probe", "Test maker of TransmutationResults stores.", 0, nullptr,
    results_probe_slots, nullptr, nullptr, nullptr,
};

}  // namespace

// PyModuleDef_Init hands Python the definition, and Python then runs exec_results_probe.
extern "C" PyMODINIT_FUNC PyInit_kova_results_probe(void) { return PyModuleDef_Init(&results_probe_def); }
