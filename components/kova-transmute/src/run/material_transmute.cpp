// The transmutation request checks and the entry points of the driver: the
// memory plan, then the plan of the call (material_plan.cpp) and its run
// (material_run.cpp).
#include "kova_transmute/run/material_transmute.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "kova/common/parallel.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova_transmute/run/results_size.hpp"

#include "material_plan.hpp"
#include "material_run.hpp"

namespace kova_transmute::material_transmute {

namespace {

using kova::text::plain;
using material_plan::in_case;

// Names a step's kind for the timeline-mismatch message: a step holding an irradiation is "an
// irradiation", any other step is "a cooldown".
const char* kind_text(const TransmuteStep& s) { return s.irradiation ? "an irradiation" : "a cooldown"; }

// Runs its checks in a fixed order and returns the first failure. `s` is the spectrum's position
// and is used only in messages. Example: 3 groups need exactly 4 boundaries.
kova::Result<void> check_spectrum(const MultigroupSpectrum& sp, std::size_t s) {
  if (sp.boundaries.size() != sp.masses.size() + 1) {
    return kova::fail("spectrum {}: boundaries ({}) must be one longer than masses ({})", s, sp.boundaries.size(),
                      sp.masses.size());
  }
  for (std::size_t i = 0; i < sp.boundaries.size(); ++i) {
    if (!std::isfinite(sp.boundaries[i])) {
      return kova::fail("spectrum {}: boundary {} is {}, not a finite energy", s, i, plain(sp.boundaries[i]));
    }
  }
  // The boundaries are already known to be finite here, so this test fails only on a boundary that
  // is equal to or below its predecessor.
  for (std::size_t i = 1; i < sp.boundaries.size(); ++i) {
    if (!(sp.boundaries[i - 1] < sp.boundaries[i])) {
      return kova::fail("spectrum {}: boundaries must ascend strictly, but boundary {} is {} and boundary {} is {}", s,
                        i - 1, plain(sp.boundaries[i - 1]), i, plain(sp.boundaries[i]));
    }
  }
  for (const double m : sp.masses) {
    if (!std::isfinite(m) || m < 0.0) return kova::fail("spectrum {}: masses must be finite and non-negative", s);
  }
  if (sp.flux_error) {
    // The flux error must describe this spectrum's groups with usable numbers.
    const std::size_t groups = sp.masses.size();
    // A flux error is either per-group standard deviations or a covariance. Any kind that is not
    // StdDev is read as the Covariance alternative.
    if (const auto* sd = std::get_if<flux_error::FluxError::StdDev>(&sp.flux_error->kind)) {
      if (sd->values.size() != groups) {
        return kova::fail("spectrum {}: the flux error gives {} standard deviations for {} groups", s,
                          sd->values.size(), groups);
      }
      for (const double v : sd->values) {
        if (!std::isfinite(v) || v < 0.0) {
          return kova::fail("spectrum {}: flux standard deviations must be finite and non-negative", s);
        }
      }
    } else {
      const auto& cov = std::get<flux_error::FluxError::Covariance>(sp.flux_error->kind).covariance;
      // The factor is a full groups × groups array. For example, 4 groups need bins == 4 and 16
      // factor entries.
      if (cov.bins != groups || cov.factor.size() != groups * groups) {
        return kova::fail("spectrum {}: the flux covariance covers {} groups, the spectrum has {}", s, cov.bins,
                          groups);
      }
      for (const double v : cov.factor) {
        if (!std::isfinite(v)) return kova::fail("spectrum {}: the flux covariance must be finite", s);
      }
    }
  }
  return {};
}

// The sign of dt is tested before finiteness, so -inf is reported as negative while +inf and NaN
// are reported as not finite. A cooldown stops after the dt checks; an irradiation also needs a
// spectrum index below `spectra` and a finite, non-negative rate.
kova::Result<void> check_step(const TransmuteStep& st, std::size_t k, std::size_t spectra) {
  if (st.dt < 0.0) return kova::fail("step {}: dt = {} is negative", k, plain(st.dt));
  if (!std::isfinite(st.dt)) return kova::fail("step {}: dt = {} is not a finite duration", k, plain(st.dt));
  if (!st.irradiation) return {};
  if (st.irradiation->spectrum >= spectra) {
    return kova::fail("step {}: spectrum index {} out of range ({} spectra)", k, st.irradiation->spectrum, spectra);
  }
  const double rate = st.irradiation->rate;
  if (rate < 0.0) return kova::fail("step {}: rate = {} is negative", k, plain(rate));
  if (!std::isfinite(rate)) return kova::fail("step {}: rate = {} is not a finite flux", k, plain(rate));
  return {};
}

}  // namespace

// Checks run cheapest first: an empty list, a case with no material, duplicate material ids, each
// case's own spectra and steps, and finally agreement of every timeline with the first case's.
kova::Result<void> validate_request(const std::vector<TransmuteCase>& cases) {
  if (cases.empty()) return kova::fail("no materials to transmute");
  for (const auto& tc : cases) {
    if (!tc.material) return kova::fail("a transmutation case names no material");
  }
  if (cases.size() >= 2) {
    // Maps each id to the position where it first appeared, so a duplicate's error names both
    // positions. For example, ids 7, 3, 7 fail with positions 0 and 2.
    std::unordered_map<std::uint32_t, std::size_t> first_at;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto id = material_access::id_of(*cases[i].material);
      const auto [it, inserted] = first_at.emplace(id, i);
      if (!inserted) {
        return kova::fail(
            "materials at positions {} and {} both have id {}; the results are keyed by material id, so give each "
            "material a distinct one",
            it->second, i, id);
      }
    }
  }
  // Each case is checked on its own, in parallel; the first failing case is
  // the one reported.
  KOVA_TRY_VOID(kova::parallel::try_for_each_index(cases.size(), [&](std::size_t p) -> kova::Result<void> {
    const auto& tc = cases[p];
    // Spectra are checked before steps because check_step compares each spectrum index against the
    // count of spectra. in_case attaches the case's position to the error.
    for (std::size_t s = 0; s < tc.spectra().size(); ++s) {
      if (auto r = check_spectrum(tc.spectra()[s], s); !r) return std::unexpected(in_case(r.error(), cases, p));
    }
    for (std::size_t k = 0; k < tc.steps().size(); ++k) {
      // Polls the call's stop token while walking a long schedule.
      kova::stop::check_every(k);
      if (auto r = check_step(tc.steps()[k], k, tc.spectra().size()); !r) {
        return std::unexpected(in_case(r.error(), cases, p));
      }
    }
    return {};
  }));
  // The first case's steps serve as the reference timeline for every other case.
  const auto& first = cases.front().steps();
  // Index i checks case i + 1, so the first case is never compared with itself. With one case
  // there are no iterations.
  return kova::parallel::try_for_each_index(cases.size() - 1, [&](std::size_t i) -> kova::Result<void> {
    const std::size_t p = i + 1;
    // A case holding the first case's schedule has its timeline.
    if (cases[p].schedule == cases.front().schedule) return {};
    const auto& steps = cases[p].steps();
    auto fail_here = [&](std::string message) {
      return std::unexpected(in_case(kova::Error(std::move(message)), cases, p));
    };
    if (steps.size() != first.size()) {
      return fail_here(fmt::format(
          "its schedule has {} steps and the first material's has {}; every material must share one timeline",
          steps.size(), first.size()));
    }
    for (std::size_t k = 0; k < steps.size(); ++k) {
      // Durations must be exactly equal. No tolerance is applied.
      if (!(steps[k].dt == first[k].dt)) {
        return fail_here(fmt::format(
            "step {} lasts {} s and the first material's lasts {} s; every material must share one timeline", k,
            plain(steps[k].dt), plain(first[k].dt)));
      }
      // Only the kind of each step has to match; rates and spectrum indices may differ from one
      // material to another.
      if (steps[k].irradiation.has_value() != first[k].irradiation.has_value()) {
        return fail_here(fmt::format(
            "step {} is {} and the first material's is {}; every material must irradiate on the same steps", k,
            kind_text(steps[k]), kind_text(first[k])));
      }
    }
    return {};
  });
}

// Fixed order: size the results storage, validate, plan, then run. The storage plan may fail
// first, before any request check.
kova::Result<results::TransmutationResults> transmute_materials(
    std::vector<TransmuteCase>& cases, const ChainPtr& chain_ptr, const BranchTablePtr& branching, ChainFlags flags,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty, bool steps_to_copy) {
  static const kova::chain::ChainMap EMPTY_CHAIN;
  // A null chain becomes a non-owning pointer to a static empty map, so the code below can always
  // dereference `chain`.
  const ChainPtr chain = chain_ptr ? chain_ptr : ChainPtr(ChainPtr(), &EMPTY_CHAIN);
  // Before any work, and before the worker threads start (their stacks and
  // heaps take address space): what the results will hold, and where.
  std::optional<kova::float_block::Storage> storage;
  // Storage is planned only when every case has a material. Otherwise validate_request fails
  // below, and `storage` is never read.
  if (!cases.empty() &&
      std::all_of(cases.begin(), cases.end(), [](const TransmuteCase& c) { return c.material != nullptr; })) {
    std::vector<const Material*> materials(cases.size());
    for (std::size_t p = 0; p < cases.size(); ++p) materials[p] = cases[p].material;
    // Storage is sized from the first case's steps, which validation then requires every case to
    // share in count.
    KOVA_TRY(storage, results_size::plan(materials, cases.front().steps(), *chain, uncertainty, steps_to_copy));
  }
  KOVA_TRY_VOID(validate_request(cases));

  const material_plan::Call call{cases, chain, branching, flags, uncertainty};
  KOVA_TRY(auto planned, material_plan::plan_materials(call));
  // Read-only from here on: the run reads the plan and takes over the starts.
  const material_plan::MaterialPlan plan = std::move(planned.plan);
  // Dereferencing `storage` is valid here: validation passed, which means the case list is
  // non-empty and every material is set, so the plan above ran.
  return material_run::run_materials(call, plan, std::move(planned.starts), std::move(*storage));
}

kova::Result<results::TransmutationResults> transmute_material_shielded(
    Material& material, const std::vector<MultigroupSpectrum>& spectra, const std::vector<TransmuteStep>& steps,
    const ChainPtr& chain, const BranchTablePtr& branching, ChainFlags flags,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
    const std::optional<self_shielding::Shielding>& shielding) {
  // Wraps one material into a single case. The case points at the caller's material and has no
  // ownership of it. The `steps_to_copy` argument takes its declared default.
  std::vector<TransmuteCase> cases(1);
  auto& tc = cases.front();
  tc.schedule = share_schedule(spectra, steps);
  tc.material = &material;
  tc.shielding = shielding;
  return transmute_materials(cases, chain, branching, flags, uncertainty);
}

}  // namespace kova_transmute::material_transmute
