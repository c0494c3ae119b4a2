// The photoatomic model of one element: MF=23 cross sections, MF=27 form
// factors and scattering functions, MF=28 relaxation by subshell designator
// (a subshell number outside 0 to 39, NaN included, is refused), and the
// Compton-profile tables laid out per subshell.
#include "endf/incident_photon.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "endf/mf/atomic.hpp"
#include "endf/section.hpp"

namespace endf::incident_photon {

// Index 0 is never searched, so a return of 0 means the designator was not found.
std::int32_t designator_number(std::string_view designator) {
  for (std::size_t i = 1; i < SUBSHELL_DESIGNATORS.size(); ++i)
    if (SUBSHELL_DESIGNATORS[i] == designator) return static_cast<std::int32_t>(i);
  return 0;
}

// The name of a photoatomic MT, or nullopt for MTs without one.
std::optional<std::string_view> reaction_name(std::int32_t mt) {
  switch (mt) {
    case 501: return "total";
    case 502: return "coherent";
    case 504: return "incoherent";
    case 515: return "pair_production_electron";
    case 516: return "pair_production_total";
    case 517: return "pair_production_nuclear";
    case 522: return "photoelectric";
    case 525: return "heating";
    case 526: return "electro_atomic_scat";
    case 527: return "electro_atomic_brem";
    case 528: return "electro_atomic_excit";
    default: break;
  }
  // MT 534 to 572 are subshell cross sections, with MT − 533 giving designators 1 to 39; for
  // example, MT 534 maps to entry 1.
  if (mt >= 534 && mt <= 572) return SUBSHELL_DESIGNATORS[static_cast<std::size_t>(mt - 533)];
  return std::nullopt;
}

namespace {

// The designator of an MF=28 subshell number (stored as a float).  Only the
// integer part counts; anything outside 0 to 39 (NaN included) is refused.
Result<std::string> designator_of(double number) {
  // The fractional part is dropped, so 3.7 reads as subshell 3. NaN stays NaN after truncation and
  // fails the range test below.
  const double whole = std::trunc(number);
  if (!(whole >= 0.0 && whole <= 39.0))
    return error::fail(Error::unsupported("an atomic subshell designator the format does not define"));
  return std::string(SUBSHELL_DESIGNATORS[static_cast<std::size_t>(whole)]);
}

}  // namespace

Result<AtomicRelaxation> AtomicRelaxation::from_endf(const material::Material& material) {
  const auto* mf28 = material.get<mf::atomic::Mf28>(28, 533);
  if (mf28 == nullptr)
    return error::fail(Error::unsupported("atomic relaxation from a material with no MF=28 MT=533"));
  AtomicRelaxation out;
  for (const auto& shell : mf28->subshells) {
    // A bad designator in any subshell fails the whole relaxation.
    auto designator = designator_of(shell.subi);
    if (!designator) return std::unexpected(designator.error());
    // A repeated subshell number overwrites the earlier entries for that designator.
    out.binding_energy[*designator] = shell.ebi;
    out.num_electrons[*designator] = shell.eln;
    // A subshell with no transitions gets energy and electron entries but no entry in
    // `transitions`.
    if (shell.ntr <= 0) continue;
    Transitions t;
    t.secondary.reserve(shell.subj.size());
    // Secondary and tertiary lists are converted element by element, so an invalid designator
    // anywhere in them fails the call.
    for (double v : shell.subj) {
      auto d = designator_of(v);
      if (!d) return std::unexpected(d.error());
      t.secondary.push_back(std::move(*d));
    }
    t.tertiary.reserve(shell.subk.size());
    for (double v : shell.subk) {
      auto d = designator_of(v);
      if (!d) return std::unexpected(d.error());
      t.tertiary.push_back(std::move(*d));
    }
    t.energy = shell.etr;
    t.probability = shell.ftr;
    out.transitions[*designator] = std::move(t);
  }
  return out;
}

Result<IncidentPhoton> IncidentPhoton::from_endf(const material::Material& photoatomic,
                                                 const material::Material* relaxation) {
  const auto* head = photoatomic.mf1_mt451();
  if (head == nullptr)
    return error::fail(Error::unsupported("a photoatomic evaluation with no MF=1 MT=451"));
  IncidentPhoton out;
  // The element's Z is the integer part of ZA / 1000; for example, ZA 26000 gives 26.
  out.z = head->za / 1000;

  // `parsed` is ordered by (MF, MT), so each file's sections come in
  // ascending MT order.
  for (const auto& [key, section] : photoatomic.parsed) {
    if (key.first != 23) continue;
    const auto* mf23 = std::get_if<material::Mf23>(&section);
    // Sections of MF 23 that did not parse into an Mf23 table are skipped.
    if (mf23 == nullptr) continue;
    PhotonReaction reaction;
    reaction.mt = key.second;
    reaction.xs = mf23->table.clone();
    out.reactions[key.second] = std::move(reaction);
  }
  for (const auto& [key, section] : photoatomic.parsed) {
    if (key.first != 27) continue;
    const auto* mf27 = std::get_if<mf::atomic::Mf27>(&section);
    if (mf27 == nullptr) continue;
    const std::int32_t mt = key.second;
    // Form factors of a reaction without a cross section have nothing to
    // belong to and are dropped.
    if (mt == 502 || mt == 504) {
      // MT 502 and 504 carry the scattering factor of the coherent and incoherent reactions
      // respectively.
      if (auto it = out.reactions.find(mt); it != out.reactions.end())
        it->second.scattering_factor = mf27->table.clone();
    } else if (mt == 505 || mt == 506) {
      // Both anomalous factors belong to coherent scattering: MT 505 gives the imaginary part and
      // MT 506 the real part.
      if (auto it = out.reactions.find(502); it != out.reactions.end()) {
        if (mt == 505)
          it->second.anomalous_imaginary = mf27->table.clone();
        else
          it->second.anomalous_real = mf27->table.clone();
      }
    }
  }

  if (photoatomic.get<mf::atomic::Mf28>(28, 533) != nullptr) {
    auto own = AtomicRelaxation::from_endf(photoatomic);
    if (!own) return std::unexpected(own.error());
    out.relaxation = std::move(*own);
  }
  // A separate relaxation material is read after the photoatomic file's own MF=28, so when both
  // exist the separate one is kept.
  if (relaxation != nullptr) {
    auto separate = AtomicRelaxation::from_endf(*relaxation);
    if (!separate) return std::unexpected(separate.error());
    out.relaxation = std::move(*separate);
  }
  return out;
}

// The element's entries are looked up by `z`, so from_endf must have set `z` first. An element
// absent from either table leaves that member as it was.
void IncidentPhoton::add_photon_data(const photon_data::PhotonData& data) {
  if (auto it = data.compton.find(z); it != data.compton.end()) {
    ComptonProfiles profiles;
    profiles.num_electrons = it->second.num_electrons;
    profiles.binding_energy = it->second.binding_energy;
    profiles.profiles.reserve(it->second.j.size());
    for (const auto& row : it->second.j)
      profiles.profiles.push_back(function::Tabulated1D::new_(data.pz, row));
    compton = std::move(profiles);
  }
  if (auto it = data.bremsstrahlung.find(z); it != data.bremsstrahlung.end()) {
    Bremsstrahlung b;
    b.num_electrons = it->second.num_electrons;
    b.ionization_energy = it->second.ionization_energy;
    // The electron and photon energy grids are common to all elements and are copied from `data`.
    b.electron_energy = data.electron_energy;
    b.photon_energy = data.photon_energy;
    b.dcs = it->second.dcs;
    b.I = it->second.I;
    bremsstrahlung = std::move(b);
  }
}

std::vector<std::vector<double>> compton_profile_cdfs(std::span<const std::vector<double>> j,
                                                      std::span<const double> pz) {
  std::vector<std::vector<double>> out;
  out.reserve(j.size());
  for (const auto& profile : j) {
    std::vector<double> cdf(profile.size(), 0.0);
    // Points past the shorter of the profile and the grid keep the value 0 in the result.
    const std::size_t m = std::min(profile.size(), pz.size());
    for (std::size_t i = 1; i < m; ++i)
      cdf[i] = cdf[i - 1] + (profile[i - 1] + profile[i]) / 2.0 * (pz[i] - pz[i - 1]);
    out.push_back(std::move(cdf));
  }
  return out;
}

// Each Compton subshell is matched to a run of consecutive rows whose electron counts sum to its
// count. The output is in compressed form: the rows and weights of subshell i lie in [offsets[i],
// offsets[i+1]).
SubshellMap compton_subshell_map(std::span<const double> compton_electrons,
                                 std::span<const double> row_electrons) {
  constexpr double GATHER_TOLERANCE = 1e-6;
  constexpr double MATCH_TOLERANCE = 0.001;
  SubshellMap map;
  map.offsets.push_back(0);
  std::size_t cursor = 0;
  bool failed = false;
  for (double n : compton_electrons) {
    // A subshell with no electrons, or any subshell after a failed match, gets an empty range and
    // consumes no rows.
    if (!failed && n > 0.0) {
      if (cursor >= row_electrons.size() || n - GATHER_TOLERANCE <= 0.0) {
        failed = true;
      } else {
        double sum = 0.0;
        std::size_t end = cursor;
        while (end < row_electrons.size() && sum < n - GATHER_TOLERANCE) sum += row_electrons[end++];
        // A NaN electron count never matches.
        if (!(std::abs(sum - n) <= MATCH_TOLERANCE * std::max(n, 1.0))) {
          // Once a match fails, every later subshell is left empty rather than being matched
          // against misaligned rows.
          failed = true;
        } else {
          for (std::size_t row = cursor; row < end; ++row) {
            map.indices.push_back(row);
            // Each row's weight is its share of the subshell's electrons, so within a matched
            // subshell the weights sum to about 1.
            map.weights.push_back(row_electrons[row] / n);
          }
          cursor = end;
        }
      }
    }
    map.offsets.push_back(map.indices.size());
  }
  return map;
}

}  // namespace endf::incident_photon
