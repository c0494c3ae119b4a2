// Heating from the HEATR tapes: MT 901 (photon energy deposited locally) and
// the fission correction of MT 301.  The tapes are matched to the temperatures
// by position, so each must hold exactly one material per temperature; any
// other count is refused rather than paired wrongly.
#include "pelm_convert/heating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "endf/mf/photon.hpp"

namespace pelm_convert::heating {

kova::Result<std::optional<endf::fission_energy::FissionEnergyRelease>> fission_energy_release(
    const endf::material::Material& material) {
  if (material.get<endf::mf::mf1::Mf1Mt458>(1, 458) == nullptr) return std::nullopt;
  const auto* nubar = material.get<endf::mf::mf1::Mf1Mt452>(1, 452);
  auto release = endf::fission_energy::FissionEnergyRelease::from_material(material, nubar);
  if (!release)
    return kova::fail(
        "the evaluation has a fission energy release (MF=1 MT=458) but it could not be read ({}); "
        "it drives the heating correction and the fission photon scaling, and both would be "
        "silently absent",
        release.error().message());
  return std::optional(std::move(*release));
}

std::vector<double> file3_xs(const endf::material::Material& material, std::int32_t mt,
                             const std::vector<double>& energies) {
  std::vector<double> out(energies.size(), 0.0);
  const auto* mf3 = material.mf3(mt);
  if (mf3 == nullptr || mf3->table.x.empty()) return out;
  const double lo = mf3->table.x.front();
  const double hi = mf3->table.x.back();
  for (std::size_t k = 0; k < energies.size(); ++k) {
    const double e = energies[k];
    if (e < lo - std::fabs(lo) * 1e-9 || e > hi + std::fabs(hi) * 1e-9) continue;
    out[k] = mf3->table.eval(e);
  }
  return out;
}

namespace {

// The lowest incident energy of the evaluation's lumped photon production
// (MF=12 or MF=13 MT=3, which holds the photons of every nonelastic channel,
// fission among them); infinity when it has none.
double lumped_photons_from(const endf::material::Material& material) {
  double from = std::numeric_limits<double>::infinity();
  auto take = [&](const endf::function::Tabulated1D& t) {
    if (!t.x.empty() && t.x.front() < from) from = t.x.front();
  };
  if (const auto* mf12 = material.get<endf::mf::photon::Mf12>(12, 3)) {
    if (mf12->total) take(*mf12->total);
    for (const auto& m : mf12->multiplicities) take(m.table);
  }
  if (const auto* mf13 = material.get<endf::mf::photon::Mf13>(13, 3)) {
    if (mf13->total) take(*mf13->total);
    for (const auto& c : mf13->subsections) take(c.table);
  }
  return from;
}

}  // namespace

kova::Result<void> add_heating_local(endf::incident_neutron::IncidentNeutron& neutron,
                                     const endf::material::Material& material,
                                     const std::filesystem::path& heatr,
                                     const std::filesystem::path& heatr_local) {
  const auto labels = neutron.temperatures();
  KOVA_TRY(const auto nonlocal, endf::material::get_materials(heatr));
  KOVA_TRY(const auto local, endf::material::get_materials(heatr_local));
  if (nonlocal.size() != labels.size() || local.size() != nonlocal.size())
    return kova::fail(
        "the HEATR tapes hold {} and {} materials for {} temperatures; they are matched "
        "positionally, so a mismatch would silently pair a KERMA with the wrong temperature",
        nonlocal.size(), local.size(), labels.size());
  KOVA_TRY(const auto release, fission_energy_release(material));
  using endf::fission_energy::evaluate;

  std::map<std::string, std::vector<double>> corrected_301;
  std::map<std::string, endf::function::Tabulated1D> mt901;
  const auto total = neutron.reactions.find(301);
  const auto fission = neutron.reactions.find(18);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = labels[i];
    if (total == neutron.reactions.end()) break;
    const auto f301 = total->second.xs.find(label);
    if (f301 == total->second.xs.end()) continue;
    const std::vector<double> e = f301->second.x;
    const std::vector<double>& y301 = f301->second.y;
    const endf::function::Tabulated1D* sigma_f = nullptr;
    if (release && fission != neutron.reactions.end()) {
      const auto it = fission->second.xs.find(label);
      if (it != fission->second.xs.end()) sigma_f = &it->second;
    }
    std::vector<double> h = file3_xs(local[i], 301, e);
    if (sigma_f != nullptr) {
      const auto& r = *release;
      const auto k318 = file3_xs(nonlocal[i], 318, e);
      const auto l318 = file3_xs(local[i], 318, e);
      const std::size_t n = std::min({e.size(), y301.size(), k318.size()});
      std::vector<double> corrected = y301;
      // The total heating is HEATR's non-local KERMA with the fission KERMA
      // HEATR folds into it replaced by (EFR + EB) times the fission cross
      // section: the fragments' and betas' energy, deposited where the
      // fission happens.  HEATR's non-local fission KERMA is its local one
      // less the fission photon energy it carried away.  Where the
      // evaluation gives fission photons of their own (MF=12/13 MT=18),
      // HEATR takes them out of MT 318 itself, and that difference is the
      // photon energy.  Where they are lumped into an MT=3 photon production
      // with every other channel's, HEATR takes them out of the total, not
      // of MT 318 (local and non-local MT 318 then agree), and the photon
      // energy that left the total with them is the evaluation's prompt
      // fission photon energy (MF=1 MT=458 EGP).  The fission share of the
      // result is thus EFR + EB per fission on both sides of the energy where
      // the evaluation switches between the two forms, with no step there.
      // It lies EB(E) above HEATR's total where the photons are lumped (for
      // Pu-241, about 6.5 MeV per fission from 100 keV on), and EB(E) less
      // the photon energy HEATR keeps locally where they are not (6.19 MeV
      // for Pu-241 below 100 keV, where HEATR keeps 0.386 MeV of the fission
      // photons' energy in its non-local MT 318).
      const double lumped_from = lumped_photons_from(material);
      for (std::size_t j = 0; j < n; ++j) {
        const double sf = sigma_f->eval(e[j]);
        const double in_318 = l318[j] - k318[j];
        const bool lumped = e[j] >= lumped_from && !(in_318 > 1e-6 * std::fabs(l318[j]));
        const double photons = lumped ? evaluate(r.prompt_photons, e[j]) * sf : in_318;
        corrected[j] = (y301[j] - (l318[j] - photons)) + (evaluate(r.fragments, e[j]) + evaluate(r.betas, e[j])) * sf;
      }
      corrected_301[label] = std::move(corrected);
      for (std::size_t j = 0; j < e.size(); ++j)
        h[j] = (h[j] - l318[j]) + (evaluate(r.fragments, e[j]) + evaluate(r.prompt_photons, e[j]) +
                                   evaluate(r.delayed_photons, e[j]) + evaluate(r.betas, e[j])) *
                                      sigma_f->eval(e[j]);
    }
    endf::function::Tabulated1D f;
    f.x = e;
    f.y = std::move(h);
    mt901[label] = std::move(f);
  }
  if (mt901.empty()) return kova::fail("no MT 301 to build MT 901 from; was HEATR run?");

  for (auto& [label, y] : corrected_301) total->second.xs.at(label).y = std::move(y);
  endf::reaction::Reaction r;
  r.mt = 901;
  r.redundant = true;
  r.center_of_mass = total->second.center_of_mass;
  r.xs = std::move(mt901);
  neutron.reactions.insert_or_assign(901, std::move(r));
  return {};
}

}  // namespace pelm_convert::heating
