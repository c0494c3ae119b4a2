// Decay data and fission yields of one evaluation made the converter's model:
// decay modes from their RTYP digits (each step's change of Z and A), spectra
// as emission rates per atom, yields per incident energy.  Values read from
// the file are truncated to integers only when finite and in range.
#include "endf/decay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "endf/data.hpp"
#include "kova/common/constants.hpp"
#include "endf/mf/mf1.hpp"
#include "endf/mf/mf8.hpp"
#include "endf/records.hpp"
#include "kova/common/elements.hpp"

namespace endf::decay {

namespace {

namespace mf8 = mf::mf8;

// Truncation toward zero of a value read from a file; nothing when it is not
// a finite number inside the 64-bit range.
std::optional<std::int64_t> truncate(double x) {
  // The bound sits just below 2^63, about 9.223e18, so the cast to int64 cannot overflow. NaN and
  // infinities fail the isfinite test first.
  if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(x));
}

// One RTYP digit's step. Its name matches the mode strings that decay_modes emits, and
// DecayMode::daughter looks the step up by that name to apply its changes of A and Z.
struct ModeStep {
  std::string_view name;
  std::optional<int> da, dz;  // absent: the step changes neither
};

// Digit of RTYP -> step, and the change of A and Z it brings.
constexpr ModeStep MODE_TABLE[10] = {
    {"gamma", 0, 0}, {"beta-", 0, 1}, {"ec/beta+", 0, -1}, {"IT", 0, 0},
    {"alpha", -4, -2}, {"n", -1, 0}, {"sf", std::nullopt, std::nullopt},
    {"p", -1, -1}, {"e-", 0, 0}, {"xray", 0, 0}};

// Indexed by the truncated STYP, from 0 to 11. Slot 3 is null, and from_material rejects STYP 3
// and anything outside 0..11 before it indexes this table.
const char* const RADIATION_NAMES[12] = {"gamma", "beta-", "ec/beta+", nullptr, "alpha", "n",
                                         "sf",    "p",     "e-",       "xray",  "anti-neutrino",
                                         "neutrino"};

// The type is truncated toward zero, so 2.9 becomes 2 and gives "first-forbidden". Values 1 to 6
// name the degree of forbiddenness, 7 gives an empty name, and anything else, including NaN, gives
// nothing.
std::optional<std::string> transition_name(double type) {
  static const char* const names[7] = {"allowed", "first-forbidden", "second-forbidden",
                                       "third-forbidden", "fourth-forbidden", "fifth-forbidden",
                                       ""};
  const auto t = truncate(type);
  if (!t || *t < 1 || *t > 7) return std::nullopt;
  return std::string(names[*t - 1]);
}

}  // namespace

// Any Z outside 0..118 gives "?" instead of indexing the symbol table.
std::string_view symbol_of(std::int64_t z) {
  if (z < 0 || z > 118) return "?";
  return kova::elements::SYMBOLS[static_cast<std::size_t>(z)];
}

// For example, z 95, a 242, m 1 gives the symbol followed by "242_m1". An m of 0 adds no suffix.
std::string nuclide_name(std::int64_t z, std::int64_t a, std::int64_t m) {
  std::string out(symbol_of(z));
  out += std::to_string(a);
  if (m != 0) out += "_m" + std::to_string(m);
  return out;
}

// Each decimal digit of RTYP's printed form names one step, in order. For example, 1.5 prints as
// "1.5" and gives beta- then n. Characters that are not digits, such as the point, are skipped.
std::vector<std::string> decay_modes(double rtyp) {
  // ENDF-6 reserves RTYP 10 for a decay of unknown kind; its digits must not
  // be read as a beta- step.
  if (rtyp == 10.0) return {"unknown"};
  std::string text = data::python_float_str(rtyp);
  // Leading and trailing '0' characters are stripped, so 4.0 becomes "4." and yields alpha alone
  // instead of alpha followed by gamma.
  const auto first = text.find_first_not_of('0');
  text = first == std::string::npos ? std::string() : text.substr(first);
  const auto last = text.find_last_not_of('0');
  text = last == std::string::npos ? std::string() : text.substr(0, last + 1);
  std::vector<std::string> out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.emplace_back(MODE_TABLE[c - '0'].name);
  return out;
}

// Reads the parent as a symbol followed by its mass digits; anything after the digits, such as a
// metastable suffix, is ignored. It then applies each mode's changes in order. For example,
// "Am241" with {"alpha"} gives Z 93, A 237, "Np237". It returns nothing when there are no digits,
// the symbol is unknown, a mode is not in MODE_TABLE, or Z leaves 0..118.
std::optional<std::string> DecayMode::daughter() const {
  const auto digit = std::find_if(parent.begin(), parent.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (digit == parent.end()) return std::nullopt;
  const std::string symbol(parent.begin(), digit);
  auto end = std::find_if(digit, parent.end(), [](char c) { return c < '0' || c > '9'; });
  std::int64_t a = 0;
  for (auto it = digit; it != end; ++it) {
    a = a * 10 + (*it - '0');
    // Capping A while accumulating keeps a long run of digits from overflowing int64.
    if (a > 1'000'000'000) return std::nullopt;
  }
  const auto sym = std::find(kova::elements::SYMBOLS.begin(), kova::elements::SYMBOLS.end(), symbol);
  if (sym == kova::elements::SYMBOLS.end()) return std::nullopt;
  // A symbol's index in the table is its Z, the same mapping that data::zam uses.
  std::int64_t z = sym - kova::elements::SYMBOLS.begin();
  for (const auto& name : modes) {
    const auto step = std::find_if(std::begin(MODE_TABLE), std::end(MODE_TABLE),
                                   [&](const ModeStep& s) { return s.name == name; });
    if (step == std::end(MODE_TABLE)) return std::nullopt;  // includes "unknown"
    // Steps with no change, such as sf, leave A and Z as the parent's.
    if (step->da) a += *step->da;
    if (step->dz) z += *step->dz;
  }
  if (z < 0 || z > 118) return std::nullopt;
  std::string out(kova::elements::SYMBOLS[static_cast<std::size_t>(z)]);
  out += std::to_string(a);
  if (final_state >= 1) out += "_m" + std::to_string(final_state);
  return out;
}

// Joins the step names with commas, so {"beta-", "n"} gives "beta-,n" and no modes give an empty
// string.
std::string DecayMode::type() const {
  std::string out;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (i) out += ",";
    out += modes[i];
  }
  return out;
}

// Maps a radiation name to the particle it emits. Names not listed give nothing, and
// spectrum_sources turns that into an error.
std::optional<std::string_view> source_particle(std::string_view radiation) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"gamma", "photon"},   {"xray", "photon"},  {"beta-", "electron"},
      {"e-", "electron"},    {"ec/beta+", "positron"}, {"alpha", "alpha"},
      {"n", "neutron"},      {"sf", "fragment"},  {"p", "proton"},
      {"anti-neutrino", "anti-neutrino"},         {"neutrino", "neutrino"}};
  for (const auto& [r, p] : table)
    if (r == radiation) return p;
  return std::nullopt;
}

// Needs the MF=8 MT=457 record; without it the conversion fails. ZA splits as Z*1000 + A, so 95241
// gives Z 95 and A 241.
Result<Decay> Decay::from_material(const material::Material& material) {
  const auto* rec = material.get<mf8::Mf8Mt457>(8, 457);
  if (!rec) return error::fail(Error::unsupported("an evaluation with no MF=8 MT=457 decay section"));

  Decay d;
  d.z = rec->za / 1000;
  d.a = rec->za % 1000;
  d.isomeric_state = rec->liso;
  d.level = rec->lis;
  d.name = nuclide_name(d.z, d.a, d.isomeric_state);
  d.awr = rec->awr;
  if (rec->spi != -77.777) d.spin = rec->spi;
  d.parity = rec->par;
  // Only NST equal to 1 counts as stable, and a stable nuclide keeps no half-life.
  d.stable = rec->nst == 1;
  if (!d.stable) d.half_life = rec->half_life;

  // At most 17 values are named through MEAN_ENERGY_NAMES. Extra values are dropped, and a shorter
  // list leaves the later names absent from the map.
  const std::size_t n_energies = std::min<std::size_t>(rec->mean_energies.size(), 17);
  for (std::size_t k = 0; k < n_energies; ++k)
    d.mean_energies[std::string(MEAN_ENERGY_NAMES[k])] = rec->mean_energies[k];

  for (const auto& m : rec->modes) {
    // One mode whose RFS is not finite fails the whole decay, not just that mode.
    const auto rfs = truncate(m.rfs);
    if (!rfs) return error::fail(Error::unsupported("a decay mode whose final state RFS is not a number"));
    d.modes.push_back(DecayMode{d.name, decay_modes(m.rtyp), *rfs, m.q, m.dq, m.br, m.dbr});
  }

  for (const auto& s : rec->spectra) {
    const auto styp = truncate(s.styp);
    if (!styp || *styp < 0 || *styp > 11 || *styp == 3)
      return error::fail(Error::unsupported("a decay radiation type the format does not define"));
    DecaySpectrum spec;
    spec.radiation = RADIATION_NAMES[*styp];
    // LCON 1 is continuum only and 2 is lines plus continuum; every other value is treated as
    // lines only.
    spec.kind = s.lcon == 1   ? SpectrumKind::Continuum
                : s.lcon == 2 ? SpectrumKind::LinesAndContinuum
                              : SpectrumKind::Lines;
    spec.discrete_normalization = s.fd;
    spec.discrete_normalization_uncertainty = s.dfd;
    spec.mean_energy = s.erav;
    spec.mean_energy_uncertainty = s.derav;
    spec.continuum_normalization = s.fc;
    spec.continuum_normalization_uncertainty = s.dfc;
    for (const auto& l : s.lines) {
      DiscreteLine line;
      line.energy = l.er;
      line.energy_uncertainty = l.der;
      line.intensity = l.ri;
      line.intensity_uncertainty = l.dri;
      line.modes = decay_modes(l.rtyp);
      line.transition = transition_name(l.type);
      // RIS is kept as the positron intensity for ec/beta+ and as the pair-formation value for
      // gamma. For other radiations it is dropped.
      if (spec.radiation == "ec/beta+") line.positron_intensity = l.ris;
      if (spec.radiation == "gamma") line.pair_formation = l.ris;
      line.conversion_total = l.ricc;
      line.conversion_k = l.rick;
      line.conversion_l = l.ricl;
      spec.lines.push_back(std::move(line));
    }
    if (s.continuum) {
      spec.continuum = s.continuum->rp;
      spec.continuum_modes = decay_modes(s.continuum->rtyp);
    }
    if (s.continuum_covariance) {
      const auto& c = *s.continuum_covariance;
      spec.continuum_covariance = ContinuumCovariance{c.lb, c.np, c.e, c.f};
    }
    if (s.discrete_covariance) {
      const auto& c = *s.discrete_covariance;
      spec.lines_covariance = LinesCovariance{c.l1, c.lb, c.nt, c.ne, c.head, c.rest};
    }
    // Spectra are keyed by radiation name, so a later spectrum with the same STYP replaces an
    // earlier one.
    d.spectra[spec.radiation] = std::move(spec);
  }
  // Computed last because the check reads both the modes and the spectra that were filled above.
  d.placeholder_energies = d.placeholder_mean_energies();
  return d;
}

// True when light and electromagnetic are both present, light is positive, and the two agree
// within 0.1% of light. If there are spectra, three times light must also match, within 0.1%, the
// sum of Q times BR over modes whose first step is beta- or ec/beta+. For example, light 100 with
// that sum at 300 passes.
bool Decay::placeholder_mean_energies() const {
  const auto light = mean_energies.find("light");
  const auto em = mean_energies.find("electromagnetic");
  if (light == mean_energies.end() || em == mean_energies.end()) return false;
  const double l = light->second.first;
  // The negated comparisons also reject NaN, because every comparison with NaN is false.
  if (!(l > 0.0) || !(std::fabs(l - em->second.first) <= 0.001 * l)) return false;
  if (spectra.empty()) return true;
  double s = 0.0;
  for (const auto& m : modes)
    if (!m.modes.empty() && (m.modes.front() == "beta-" || m.modes.front() == "ec/beta+"))
      s += m.q_value * m.branching_ratio;
  return s > 0.0 && std::fabs(3.0 * l - s) <= 0.001 * s;
}

// Copies the light, electromagnetic and heavy entries when present. A missing key leaves its
// component empty.
DecayEnergyComponents Decay::decay_energy_components() const {
  DecayEnergyComponents c;
  auto get = [&](const char* key) -> std::optional<Pair> {
    auto it = mean_energies.find(key);
    if (it == mean_energies.end()) return std::nullopt;
    return it->second;
  };
  c.light = get("light");
  c.electromagnetic = get("electromagnetic");
  c.heavy = get("heavy");
  return c;
}

// A stable nuclide yields no findings. A branching-ratio sum of 0.98 is flagged because it is off
// by 0.02 > 0.01, while 0.995 is not. For a decay made only of IT modes, the Q times BR total is
// compared with light plus electromagnetic; with an expected 100 and a recorded 94 the gap of 6
// exceeds 5% and is flagged.
std::vector<Finding> Decay::inconsistencies() const {
  std::vector<Finding> out;
  if (stable) return out;
  // A half-life that is not positive, including NaN, is reported as zero.
  if (half_life && !(half_life->first > 0.0)) out.push_back(Finding{Finding::Kind::ZeroHalfLife});
  if (!modes.empty()) {
    double sum = 0.0;
    for (const auto& m : modes) sum += m.branching_ratio;
    if (std::fabs(sum - 1.0) > 0.01) {
      Finding f{Finding::Kind::BranchingRatioSum};
      f.sum = sum;
      out.push_back(f);
    }
  }
  // all_of is true on an empty list, which is why the check below also requires modes.
  const bool all_it = std::all_of(modes.begin(), modes.end(), [](const DecayMode& m) {
    return m.modes.size() == 1 && m.modes.front() == "IT";
  });
  if (all_it && !modes.empty()) {
    double f = 0.0;
    for (const auto& m : modes) f += m.q_value * m.branching_ratio;
    double r = 0.0;
    if (auto it = mean_energies.find("light"); it != mean_energies.end()) r += it->second.first;
    if (auto it = mean_energies.find("electromagnetic"); it != mean_energies.end())
      r += it->second.first;
    if (f > 0.0 && std::fabs(r - f) > 0.05 * f) {
      Finding finding{Finding::Kind::IsomericTransitionEnergy};
      finding.expected = f;
      finding.recorded = r;
      out.push_back(finding);
    }
  }
  return out;
}

// Intensities are scaled by lambda = ln 2 / half-life and by the spectrum's normalization, so they
// become emission rates per atom per unit of the half-life's time. A half-life of ln 2 gives
// lambda 1. No half-life, a zero half-life or no spectra give an empty list. A lines-and-continuum
// spectrum yields two sources, lines first.
Result<std::vector<SpectrumSource>> Decay::spectrum_sources() const {
  std::vector<SpectrumSource> out;
  if (!half_life || half_life->first == 0.0 || spectra.empty()) return out;
  const double lambda = kova::constants::LN2 / half_life->first;

  for (const auto& [radiation, spec] : spectra) {
    const auto particle = source_particle(radiation);
    if (!particle)
      return error::fail(Error::unsupported("a decay radiation type with no source particle"));
    const bool has_lines = spec.kind != SpectrumKind::Continuum;
    const bool has_continuum = spec.kind != SpectrumKind::Lines;
    if (has_lines) {
      SpectrumSource src;
      src.radiation = radiation;
      src.particle = std::string(*particle);
      src.normalization = spec.discrete_normalization;
      src.normalization_uncertainty = spec.discrete_normalization_uncertainty;
      std::vector<double> iu, eu;
      // An EC/beta+ line's RI is the whole branch to its level, electron
      // capture included; only its RIS part emits a positron.
      const bool positrons = radiation == "ec/beta+";
      for (const auto& l : spec.lines) {
        // When RIS is missing, an ec/beta+ line counts as emitting no positrons.
        const Pair emitted = positrons ? l.positron_intensity.value_or(Pair{0.0, 0.0})
                                       : Pair{l.intensity, l.intensity_uncertainty};
        src.energies.push_back(l.energy);
        src.intensities.push_back(lambda * spec.discrete_normalization * emitted.first);
        iu.push_back(lambda * spec.discrete_normalization * emitted.second);
        eu.push_back(l.energy_uncertainty);
      }
      src.intensity_uncertainties = std::move(iu);
      src.energy_uncertainties = std::move(eu);
      if (spec.lines_covariance) {
        if (spec.lines.empty())
          return error::fail(
              Error::unsupported("a lines covariance on a decay spectrum that has no lines"));
        const auto& c = *spec.lines_covariance;
        // NE is tested for negativity before the unsigned cast so that a negative NE cannot wrap
        // into a large count.
        if (c.ne < 0 || static_cast<std::uint64_t>(c.ne) != c.energies.size())
          return error::fail(Error::unsupported(
              "a decay lines covariance whose LIST header does not match its values"));
        src.covariance = SpectrumCovariance{c.ls, c.lb, c.energies, c.values};
      }
      out.push_back(std::move(src));
    }
    if (has_continuum) {
      // A continuum-only spectrum never enters the lines branch, so a stray lines covariance is
      // caught here instead.
      if (!has_lines && spec.lines_covariance)
        return error::fail(
            Error::unsupported("a lines covariance on a decay spectrum that has no lines"));
      if (!spec.continuum)
        return error::fail(Error::unsupported("a spectrum that claims a continuum and gives none"));
      const auto& table = *spec.continuum;
      // Exactly one interpolation region is accepted, and its law must be between 1 and 5.
      if (table.interpolation.size() > 1)
        return error::fail(Error::unsupported(
            "a continuous decay spectrum with more than one interpolation region"));
      if (table.interpolation.empty())
        return error::fail(
            Error::unsupported("a continuous decay spectrum with no interpolation region"));
      const std::int32_t law = table.interpolation.front();
      if (law < 1 || law > 5) return error::fail(error::BadInterpolation{std::to_string(law)});
      SpectrumSource src;
      src.radiation = radiation;
      src.particle = std::string(*particle);
      src.tabular = true;
      src.interpolation = law;
      src.normalization = spec.continuum_normalization;
      src.normalization_uncertainty = spec.continuum_normalization_uncertainty;
      src.energies = table.x;
      // Energies are copied as they are and each y is scaled. Tabular sources carry no per-point
      // uncertainties.
      for (double y : table.y) src.intensities.push_back(lambda * spec.continuum_normalization * y);
      if (spec.continuum_covariance) {
        const auto& c = *spec.continuum_covariance;
        if (c.ne < 0 || static_cast<std::uint64_t>(c.ne) != c.energies.size() ||
            static_cast<std::uint64_t>(c.ne) != c.values.size())
          return error::fail(Error::unsupported(
              "a decay continuum covariance whose LIST header does not match its values"));
        // A continuum covariance has no LS value, so it is left empty.
        src.covariance = SpectrumCovariance{std::nullopt, c.lb, c.energies, c.values};
      }
      out.push_back(std::move(src));
    }
  }
  return out;
}

// The MF=1 header is optional; without it, Z, A and the name keep their defaults. MT 454 fills the
// independent yields and MT 459 the cumulative ones. The first section present sets the energies,
// and the second must match them exactly or the call fails. With neither section, the result has
// no energies and no yields.
Result<FissionProductYields> FissionProductYields::from_material(
    const material::Material& material) {
  FissionProductYields out;
  if (const auto* head = material.mf1_mt451()) {
    out.z = head->za / 1000;
    out.a = head->za % 1000;
    out.isomeric_state = head->liso;
    out.name = nuclide_name(out.z, out.a, out.isomeric_state);
  }
  bool have_energies = false;
  for (const std::int32_t mt : {454, 459}) {
    const auto* rec = material.get<mf8::Mf8Mt454>(8, mt);
    if (!rec) continue;
    std::vector<double> energies;
    std::vector<std::vector<ProductYield>> lists;
    std::vector<std::optional<std::int64_t>> flags;
    for (std::size_t k = 0; k < rec->yields.size(); ++k) {
      const auto& y = rec->yields[k];
      energies.push_back(y.e);
      flags.push_back(k == 0 ? std::nullopt : std::optional<std::int64_t>(y.i));
      std::vector<ProductYield> products;
      products.reserve(y.products.size());
      for (const auto& p : y.products) {
        const auto zafp = truncate(p.zafp);
        const auto fps = truncate(p.fps);
        if (!zafp || !fps)
          return error::fail(
              Error::unsupported("a fission product whose ZAFP or FPS is not a number"));
        // ZAFP splits like ZA, so 55137 gives Z 55 and A 137. An FPS of zero or less names the
        // ground state.
        products.push_back(ProductYield{nuclide_name(*zafp / 1000, *zafp % 1000, *fps > 0 ? *fps : 0),
                                        p.y, p.dy});
      }
      lists.push_back(std::move(products));
    }
    if (!have_energies) {
      out.energies = energies;
      have_energies = true;
    } else if (energies != out.energies) {
      return error::fail(
          Error::mismatched("the incident energies of the independent and cumulative yields"));
    }
    if (mt == 454) {
      out.independent = std::move(lists);
      out.independent_interpolation = std::move(flags);
    } else {
      out.cumulative = std::move(lists);
      out.cumulative_interpolation = std::move(flags);
    }
  }
  return out;
}

}  // namespace endf::decay
