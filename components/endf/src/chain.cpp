// Building the depletion chain from decay, yield and neutron evaluations:
// nuclides ordered by (Z, A, m), reactions with their targets and Q values,
// decay modes and energies, fission yields.  Only nuclides with decay data
// enter; other products are redirected or dropped.  The long loops check the
// stop token between nuclides.
#include "endf/chain.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include "endf/data.hpp"
#include "endf/mf/mf1.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"

namespace endf::chain {

namespace {

using decay::Decay;
using decay::FissionProductYields;

// Example: (16, 875, 891) gives 16 followed by 875 to 891, 18 MTs; when lo > hi only first_mt is
// kept.
std::vector<std::int32_t> range_with(std::int32_t first_mt, std::int32_t lo, std::int32_t hi) {
  std::vector<std::int32_t> out{first_mt};
  for (std::int32_t mt = lo; mt <= hi; ++mt) out.push_back(mt);
  return out;
}

// Rows hold name, MTs, change in Z, change in A and light products; (n,p) has dz -1 and da 0.
// Chain::from_endf finds a row by name and uses the first of its MTs present in the evaluation, so
// the summed MT listed first wins over partial ones.
std::vector<ChainReaction> build_reactions() {
  using V = std::vector<std::string_view>;
  const V none{}, p{"H1"}, d{"H2"}, t{"H3"}, h{"He3"}, a{"He4"};
  return {
      {"(n,2nd)", {11}, -1, -3, d},
      {"(n,2n)", range_with(16, 875, 891), 0, -1, none},
      {"(n,3n)", {17}, 0, -2, none},
      {"(n,na)", {22}, -2, -4, a},
      {"(n,n3a)", {23}, -6, -12, {"He4", "He4", "He4"}},
      {"(n,2na)", {24}, -2, -5, a},
      {"(n,3na)", {25}, -2, -6, a},
      {"(n,np)", {28}, -1, -1, p},
      {"(n,n2a)", {29}, -4, -8, {"He4", "He4"}},
      {"(n,2n2a)", {30}, -4, -9, {"He4", "He4"}},
      {"(n,nd)", {32}, -1, -2, d},
      {"(n,nt)", {33}, -1, -3, t},
      {"(n,n3He)", {34}, -2, -3, h},
      {"(n,nd2a)", {35}, -5, -10, {"H2", "He4", "He4"}},
      {"(n,nt2a)", {36}, -5, -11, {"H3", "He4", "He4"}},
      {"(n,4n)", {37}, 0, -3, none},
      {"(n,2np)", {41}, -1, -2, p},
      {"(n,3np)", {42}, -1, -3, p},
      {"(n,n2p)", {44}, -2, -2, {"H1", "H1"}},
      {"(n,npa)", {45}, -3, -5, {"H1", "He4"}},
      {"(n,gamma)", {102}, 0, 1, none},
      {"(n,p)", range_with(103, 600, 649), -1, 0, p},
      {"(n,d)", range_with(104, 650, 699), -1, -1, d},
      {"(n,t)", range_with(105, 700, 749), -1, -2, t},
      {"(n,3He)", range_with(106, 750, 799), -2, -2, h},
      {"(n,a)", range_with(107, 800, 849), -2, -3, a},
      {"(n,2a)", {108}, -4, -7, {"He4", "He4"}},
      {"(n,3a)", {109}, -6, -11, {"He4", "He4", "He4"}},
      {"(n,2p)", {111}, -2, -1, {"H1", "H1"}},
      {"(n,pa)", {112}, -3, -4, {"H1", "He4"}},
      {"(n,t2a)", {113}, -5, -10, {"H3", "He4", "He4"}},
      {"(n,d2a)", {114}, -5, -9, {"H2", "He4", "He4"}},
      {"(n,pd)", {115}, -2, -2, {"H1", "H2"}},
      {"(n,pt)", {116}, -2, -3, {"H1", "H3"}},
      {"(n,da)", {117}, -3, -5, {"H2", "He4"}},
      {"(n,5n)", {152}, 0, -4, none},
      {"(n,6n)", {153}, 0, -5, none},
      {"(n,2nt)", {154}, -1, -4, t},
      {"(n,ta)", {155}, -3, -6, {"H3", "He4"}},
      {"(n,4np)", {156}, -1, -4, p},
      {"(n,3nd)", {157}, -1, -4, d},
      {"(n,nda)", {158}, -3, -6, {"H2", "He4"}},
      {"(n,2npa)", {159}, -3, -6, {"H1", "He4"}},
      {"(n,7n)", {160}, 0, -6, none},
      {"(n,8n)", {161}, 0, -7, none},
      {"(n,5np)", {162}, -1, -5, p},
      {"(n,6np)", {163}, -1, -6, p},
      {"(n,7np)", {164}, -1, -7, p},
      {"(n,4na)", {165}, -2, -7, a},
      {"(n,5na)", {166}, -2, -8, a},
      {"(n,6na)", {167}, -2, -9, a},
      {"(n,7na)", {168}, -2, -10, a},
      {"(n,4nd)", {169}, -1, -5, d},
      {"(n,5nd)", {170}, -1, -6, d},
      {"(n,6nd)", {171}, -1, -7, d},
      {"(n,3nt)", {172}, -1, -5, t},
      {"(n,4nt)", {173}, -1, -6, t},
      {"(n,5nt)", {174}, -1, -7, t},
      {"(n,6nt)", {175}, -1, -8, t},
      {"(n,2n3He)", {176}, -2, -4, h},
      {"(n,3n3He)", {177}, -2, -5, h},
      {"(n,4n3He)", {178}, -2, -6, h},
      {"(n,3n2p)", {179}, -2, -4, {"H1", "H1"}},
      {"(n,3n2a)", {180}, -4, -10, {"He4", "He4"}},
      {"(n,3npa)", {181}, -3, -7, {"H1", "He4"}},
      {"(n,dt)", {182}, -2, -4, {"H2", "H3"}},
      {"(n,npd)", {183}, -2, -3, {"H1", "H2"}},
      {"(n,npt)", {184}, -2, -4, {"H1", "H3"}},
      {"(n,ndt)", {185}, -2, -5, {"H2", "H3"}},
      {"(n,np3He)", {186}, -3, -4, {"H1", "He3"}},
      {"(n,nd3He)", {187}, -3, -5, {"H2", "He3"}},
      {"(n,nt3He)", {188}, -3, -6, {"H3", "He3"}},
      {"(n,nta)", {189}, -3, -7, {"H3", "He4"}},
      {"(n,2n2p)", {190}, -2, -3, {"H1", "H1"}},
      {"(n,p3He)", {191}, -3, -3, {"H1", "He3"}},
      {"(n,d3He)", {192}, -3, -4, {"H2", "He3"}},
      {"(n,3Hea)", {193}, -4, -6, {"He3", "He4"}},
      {"(n,4n2p)", {194}, -2, -5, {"H1", "H1"}},
      {"(n,4n2a)", {195}, -4, -11, {"He4", "He4"}},
      {"(n,4npa)", {196}, -3, -8, {"H1", "He4"}},
      {"(n,3p)", {197}, -3, -2, {"H1", "H1", "H1"}},
      {"(n,n3p)", {198}, -3, -3, {"H1", "H1", "H1"}},
      {"(n,3n2pa)", {199}, -4, -8, {"H1", "H1", "He4"}},
      {"(n,5n2p)", {200}, -2, -6, {"H1", "H1"}},
  };
}

// The (Z, A, m) sort key of a chain nuclide; (0, 0, 0) for a name that does
// not parse.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> zam_key(const std::string& name) {
  // Names that data::zam rejects share the key (0, 0, 0) and so sort before all others.
  auto z = data::zam(name);
  if (!z) return {0, 0, 0};
  return {z->z, z->a, z->m};
}

// The decay energy of three optional components: the sum of the present
// values and, when any is present, the root of the sum of squared
// uncertainties.
std::pair<double, std::optional<double>> total_energy(const decay::DecayEnergyComponents& c) {
  // Example: components 1.0 ± 0.3 and 2.0 ± 0.4 give 3.0 with uncertainty 0.5.
  double total = 0.0, var = 0.0;
  bool any = false;
  for (const auto& part : {c.light, c.electromagnetic, c.heavy}) {
    if (!part) continue;
    any = true;
    total += part->first;
    var += part->second * part->second;
  }
  return {total, any ? std::optional<double>(std::sqrt(var)) : std::nullopt};
}

// Makes the branching ratios sum to one.  The difference goes on the largest
// ratio (the first of equal ones), so the other branches keep their evaluated
// values: an evaluation that lists beta-n as a sub-branch of beta- = 1 keeps
// its delayed-neutron branch whole.  When that would turn the largest ratio
// negative, all ratios are scaled in proportion instead; an all-zero set
// gives its first ratio the whole decay.
std::vector<double> normalise(std::vector<double> ratios) {
  if (ratios.empty()) return ratios;
  double s = 0.0;
  for (double r : ratios) s += r;
  // Sums within 1e-9 relative of one are returned unchanged; a NaN sum also makes the comparison
  // false and returns here.
  if (!(std::fabs(s - 1.0) > 1e-9 * std::max(std::fabs(s), 1.0))) return ratios;
  if (!std::isfinite(s)) return ratios;
  const auto largest = std::max_element(ratios.begin(), ratios.end());
  // Example: {1.0, 0.02} sums to 1.02 and becomes {0.98, 0.02}; {0.5, 0.5, 0.5, 0.5} would give
  // -0.5, so each is divided by 2 instead; {0, 0, 0} gives {1, 0, 0}. A negative sum whose moved
  // value is negative is left unchanged.
  const double moved = *largest - s + 1.0;
  if (moved >= 0.0) {
    *largest = moved;
  } else if (s > 0.0) {
    for (double& r : ratios) r = r / s;
  }
  return ratios;
}

// Whether `name` is the symbol, one or more ASCII digits, then nothing or a
// text beginning with "_m"; the digits' value in `a`.
bool isotope_of(std::string_view name, std::string_view symbol, std::int64_t& a) {
  // The digits must follow the symbol directly, so symbol "H" does not match "He3"; at most nine
  // digits keep a from overflowing.
  if (name.substr(0, symbol.size()) != symbol) return false;
  std::string_view rest = name.substr(symbol.size());
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 0 || n > 9) return false;
  const std::string_view tail = rest.substr(n);
  // "U235_m1" is accepted, "U235x" is not.
  if (!tail.empty() && tail.substr(0, 2) != "_m") return false;
  a = 0;
  for (std::size_t i = 0; i < n; ++i) a = a * 10 + (rest[i] - '0');
  return true;
}

}  // namespace

const std::vector<ChainReaction>& CHAIN_REACTIONS() {
  // Built once on first call; C++ makes that initialisation happen once even across threads.
  static const std::vector<ChainReaction> table = build_reactions();
  return table;
}

std::vector<std::string> chain_reaction_names() {
  std::vector<std::string> out;
  // Names in table order.
  for (const auto& r : CHAIN_REACTIONS()) out.emplace_back(r.name);
  return out;
}

// These labels key Nuclide::fission_yields and are parsed back by yield_energies.
std::string energy_label(double energy) { return kova::text::plain(energy); }

std::vector<double> Nuclide::yield_energies() const {
  std::vector<double> out;
  // Only labels that parse completely as finite numbers count; the sort makes the order numeric
  // rather than the map's text order.
  for (const auto& [label, products] : fission_yields) {
    double v = 0.0;
    const auto* end = label.data() + label.size();
    auto [ptr, ec] = std::from_chars(label.data(), end, v);
    if (ec == std::errc() && ptr == end && std::isfinite(v)) out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Finds a substitute for a nuclide without decay data. The reference mass is that of the first
// stable isotope of the same element in map order, or else the longest-lived one, or else the
// nuclide's own mass. A lighter reference steps Z up at constant A, anything else steps Z down;
// from Z 99 up, Z drops by two and A by four per step. Empty maps and Z outside 1 to 118 give
// nothing.
std::optional<std::string> replace_missing(std::string_view name,
                                           const std::map<std::string, Decay>& decays) {
  auto parsed = data::zam(name);
  if (!parsed || parsed->z == 0 || parsed->z > 118) return std::nullopt;
  if (decays.empty()) return std::nullopt;
  std::int64_t z = parsed->z;
  std::int64_t a = parsed->a;
  const std::int64_t own_a = a;
  const std::string_view symbol = decay::symbol_of(z);

  std::int64_t reference = own_a;
  double longest = 0.0;
  for (const auto& [other, rec] : decays) {
    std::int64_t other_a = 0;
    if (!isotope_of(other, symbol, other_a)) continue;
    if (rec.stable) {
      reference = other_a;
      break;
    }
    // A missing half-life counts as 0; among equal half-lives the first in map order is kept.
    const double t = rec.half_life ? rec.half_life->first : 0.0;
    if (t > longest) {
      longest = t;
      reference = other_a;
    }
  }

  // An isomer tries its ground state first, since the candidate is checked before any step.
  std::string candidate = parsed->m != 0 ? decay::nuclide_name(z, a, 0) : std::string(name);
  // Each step moves Z monotonically towards 99 (from below) or lowers A by
  // four (from 99 up), so the walk ends; the cap only guards that reasoning.
  for (int steps = 0; steps < 100'000; ++steps) {
    if (decays.contains(candidate)) return candidate;
    if (z < 99) {
      z += reference < own_a ? 1 : -1;
    } else {
      z -= 2;
      a -= 4;
    }
    if (z < 1 || a < 1) return std::nullopt;
    candidate = decay::nuclide_name(z, a, 0);
  }
  return std::nullopt;
}

// Finds which nuclide's fission yields to borrow, with U235 as the fallback. A ground state first
// tries its m = 1 isomer. It then walks at constant neutron number, (Z+1, A+1) and then (Z-1,
// A-1), and goes on only while the nuclide just left has decay data, the starting name included.
std::string replace_missing_fpy(std::string_view name,
                                const std::map<std::string, FissionProductYields>& yields,
                                const std::map<std::string, Decay>& decays) {
  auto parsed = data::zam(name);
  if (!parsed) return "U235";
  if (parsed->m == 0) {
    const std::string isomer = decay::nuclide_name(parsed->z, parsed->a, 1);
    if (yields.contains(isomer)) return isomer;
  }
  // Along the line of constant neutron number, up then down, while the
  // nuclide stepped from has decay data.
  for (const int dir : {+1, -1}) {
    std::int64_t z = parsed->z, a = parsed->a;
    std::string current(name);
    for (int steps = 0; steps < 1000 && decays.contains(current); ++steps) {
      // Keeps the downward walk from going below Z = 1.
      if (dir < 0 && z <= 0) break;
      z += dir;
      a += dir;
      current = decay::nuclide_name(z, a, 0);
      if (yields.contains(current)) return current;
    }
  }
  return "U235";
}

void collect_q_values(const material::Material& material, QValues& q_values) {
  const auto* head = material.mf1_mt451();
  if (!head) return;
  // ZA is split as Z = ZA / 1000 and A = ZA % 1000, so 92235 gives U235 with the isomer number
  // from LISO; a later evaluation of the same nuclide overwrites per MT.
  const std::string name = decay::nuclide_name(head->za / 1000, head->za % 1000, head->liso);
  auto& entry = q_values[name];
  for (const auto& [key, section] : material.parsed) {
    if (key.first != 3) continue;
    if (const auto* mf3 = std::get_if<material::Mf3>(&section)) entry[key.second] = mf3->qi;
  }
}

Result<Chain> Chain::from_endf(const std::vector<material::Material>& decay_materials,
                               const std::vector<material::Material>& fpy,
                               const QValues& q_values,
                               const std::vector<std::string>& reactions) {
  std::map<std::string, Decay> decays;
  // A call asked to stop (kova/common/stop.hpp) stops between evaluations.
  for (const auto& m : decay_materials) {
    // Decay evaluations are keyed by nuclide name; records with Z of 0 are left out, and a later
    // one of the same name replaces an earlier one.
    kova::stop::check();
    KOVA_TRY(Decay d, Decay::from_material(m));
    if (d.z == 0) continue;
    std::string key = d.name;
    decays.insert_or_assign(std::move(key), std::move(d));
  }

  std::map<std::string, FissionProductYields> yields;
  for (const auto& m : fpy) {
    kova::stop::check();
    // Evaluations without parsed sections or an MF1/MT451 head are skipped before parsing.
    if (m.parsed.empty()) continue;
    const auto* head = m.mf1_mt451();
    if (!head) continue;
    const std::string name = decay::nuclide_name(head->za / 1000, head->za % 1000, head->liso);
    KOVA_TRY(FissionProductYields y, FissionProductYields::from_material(m));
    yields.insert_or_assign(name, std::move(y));
  }

  std::vector<std::string> order;
  for (const auto& [name, rec] : decays) order.push_back(name);
  // The stable sort keeps the map's name order among equal keys.
  std::stable_sort(order.begin(), order.end(), [](const std::string& l, const std::string& r) {
    return zam_key(l) < zam_key(r);
  });

  // Named product, or the nearest nuclide with decay data.
  auto resolve = [&](const std::string& product) -> std::optional<std::string> {
    if (decays.contains(product)) return product;
    return replace_missing(product, decays);
  };

  // The independent yields of an evaluation, products resolved to chain
  // nuclides, one set per incident energy.
  auto attach_yields = [&](Nuclide& nuc, const FissionProductYields& rec) {
    // An evaluation without energies gets one set labelled 0; sets beyond the shorter of the two
    // lists are ignored, and yields resolved to the same nuclide are summed.
    const std::vector<double> energies = rec.energies.empty() ? std::vector<double>{0.0} : rec.energies;
    const std::size_t pairs = std::min(energies.size(), rec.independent.size());
    for (std::size_t i = 0; i < pairs; ++i) {
      std::map<std::string, double> products;
      for (const auto& p : rec.independent[i]) {
        auto target = resolve(p.product);
        if (!target) continue;
        products[*target] += p.yield;
      }
      nuc.fission_yields.insert_or_assign(energy_label(energies[i]), std::move(products));
    }
    nuc.fission_product_yields = rec;
  };

  Chain chain;
  chain.nuclides.reserve(order.size());
  for (const auto& name : order) {
    const Decay& d = decays.at(name);
    Nuclide nuc;
    nuc.name = name;
    // Only a nuclide with a nonzero half-life that isn't marked stable gets decay energies and
    // branches.
    const bool radioactive = d.half_life && !d.stable && d.half_life->first != 0.0;
    if (radioactive) {
      nuc.half_life = d.half_life->first;
      nuc.half_life_uncertainty = d.half_life->second;
      const auto components = d.decay_energy_components();
      nuc.decay_energy_beta = components.light;
      nuc.decay_energy_gamma = components.electromagnetic;
      nuc.decay_energy_alpha = components.heavy;
      std::tie(nuc.decay_energy, nuc.decay_energy_uncertainty) = total_energy(components);
      nuc.decay_energy_source = d.placeholder_energies ? "placeholder" : "evaluation";
      std::vector<double> ratios;
      for (const auto& m : d.modes) ratios.push_back(m.branching_ratio);
      // The normalised ratio is used, and the evaluated one is kept next to it.
      ratios = normalise(std::move(ratios));
      for (std::size_t i = 0; i < d.modes.size(); ++i) {
        const auto& m = d.modes[i];
        DecayBranch branch;
        branch.type = m.type();
        if (auto daughter = m.daughter()) branch.target = resolve(*daughter);
        branch.branching_ratio = ratios[i];
        branch.branching_ratio_uncertainty = m.branching_ratio_uncertainty;
        branch.evaluated_branching_ratio = m.branching_ratio;
        nuc.decay_modes.push_back(std::move(branch));
      }
    }

    // Reactions come only from nuclides with Q values, that is, with a neutron evaluation;
    // requested names missing from the table are skipped.
    if (auto q = q_values.find(name); q != q_values.end()) {
      const auto& mts = q->second;
      for (const auto& requested : reactions) {
        const auto& table = CHAIN_REACTIONS();
        const auto row = std::find_if(table.begin(), table.end(),
                                      [&](const ChainReaction& r) { return r.name == requested; });
        if (row == table.end()) continue;
        const auto mt = std::find_if(row->mts.begin(), row->mts.end(),
                                     [&](std::int32_t v) { return mts.contains(v); });
        if (mt == row->mts.end()) continue;
        // The product is the ground state from dz and da, resolved to a chain nuclide and left
        // empty when there is no substitute.
        const std::string product = decay::nuclide_name(d.z + row->dz, d.a + row->da, 0);
        nuc.reactions.push_back(ReactionPath{std::string(row->name), resolve(product), mts.at(*mt), 1.0});
      }
      // Any fission MT makes the nuclide fissionable, with the Q value of MT 18 or 0.
      static constexpr std::int32_t FISSION_MTS[] = {18, 19, 20, 21, 38};
      const bool fissionable = std::any_of(std::begin(FISSION_MTS), std::end(FISSION_MTS),
                                           [&](std::int32_t mt) { return mts.contains(mt); });
      if (fissionable) {
        const double q18 = mts.contains(18) ? mts.at(18) : 0.0;
        nuc.reactions.push_back(ReactionPath{"fission", std::nullopt, q18, 1.0});
        if (auto y = yields.find(name); y != yields.end()) {
          attach_yields(nuc, y->second);
        } else {
          // Without its own yields the nuclide records a parent to borrow from; the copying
          // happens in the two passes below.
          nuc.fission_yield_parent = replace_missing_fpy(name, yields, decays);
        }
      }
    }
    chain.nuclides.push_back(std::move(nuc));
  }

  // A nuclide that others borrow from carries its evaluated yields even when
  // it has no fission path of its own (no neutron evaluation given for it):
  // otherwise the borrowers' fissions would produce nothing.
  for (const auto& borrower : chain.nuclides) {
    if (!borrower.fission_yield_parent) continue;
    const auto parent = std::find_if(chain.nuclides.begin(), chain.nuclides.end(),
                                     [&](const Nuclide& n) { return n.name == *borrower.fission_yield_parent; });
    if (parent == chain.nuclides.end() || !parent->fission_yields.empty()) continue;
    if (auto y = yields.find(parent->name); y != yields.end()) attach_yields(*parent, y->second);
  }

  // Borrowed yields, copied from the first nuclide of the parent's name.
  for (auto& nuc : chain.nuclides) {
    if (!nuc.fission_yield_parent) continue;
    const auto parent = std::find_if(chain.nuclides.begin(), chain.nuclides.end(),
                                     [&](const Nuclide& n) { return n.name == *nuc.fission_yield_parent; });
    if (parent == chain.nuclides.end()) continue;
    auto copy_yields = parent->fission_yields;
    auto copy_record = parent->fission_product_yields;
    nuc.fission_yields = std::move(copy_yields);
    nuc.fission_product_yields = std::move(copy_record);
  }
  return chain;
}

// For each parent, every path of the given type is replaced by one path per target with the given
// fraction, keeping the Q value of the first old path of that type (0 if there was none). An
// unknown parent fails, but parents handled before it stay changed.
Result<void> Chain::set_branch_ratios(
    const std::map<std::string, std::map<std::string, double>>& parents,
    std::string_view reaction) {
  for (const auto& [parent, targets] : parents) {
    const auto nuc = std::find_if(nuclides.begin(), nuclides.end(),
                                  [&](const Nuclide& n) { return n.name == parent; });
    if (nuc == nuclides.end()) return error::fail(error::BadNuclideName{parent});
    double q = 0.0;
    for (const auto& path : nuc->reactions)
      if (path.type == reaction) {
        q = path.Q;
        break;
      }
    std::erase_if(nuc->reactions, [&](const ReactionPath& p) { return p.type == reaction; });
    for (const auto& [target, fraction] : targets)
      nuc->reactions.push_back(ReactionPath{std::string(reaction), target, q, fraction});
  }
  return {};
}

// Decay records of a second library replace placeholder decay energies; every nuclide with a
// placeholder ends up in one of the lists unfilled, half_life_mismatch or replaced.
Result<DecayEnergyFill> Chain::fill_placeholder_decay_energies(
    const std::vector<material::Material>& fill, std::string_view library) {
  std::map<std::string, Decay> records;
  for (const auto& m : fill) {
    kova::stop::check();
    KOVA_TRY(Decay d, Decay::from_material(m));
    std::string key = d.name;
    records.insert_or_assign(std::move(key), std::move(d));
  }
  DecayEnergyFill out;
  out.library = std::string(library);
  for (auto& nuc : nuclides) {
    // Nuclides with no source or an evaluated one are skipped.
    if (nuc.decay_energy_source != std::optional<std::string>("placeholder")) continue;
    const auto it = records.find(nuc.name);
    if (it == records.end() || it->second.stable || it->second.placeholder_energies) {
      out.unfilled.push_back(nuc.name);
      continue;
    }
    const Decay& f = it->second;
    const auto components = f.decay_energy_components();
    const auto [energy, uncertainty] = total_energy(components);
    if (!(energy > 0.0)) {
      out.unfilled.push_back(nuc.name);
      continue;
    }
    const double t = nuc.half_life.value_or(0.0);
    const double t_fill = f.half_life ? f.half_life->first : 0.0;
    // Half-lives must agree within 25 %: 100 s against 120 s passes (0.2), against 130 s fails
    // (0.3).
    if (!(t > 0.0) || !(t_fill > 0.0) || !(std::fabs(t_fill / t - 1.0) <= 0.25)) {
      out.half_life_mismatch.push_back(nuc.name);
      continue;
    }
    // Old and new total energy are recorded before the nuclide is overwritten.
    out.replaced.push_back(ReplacedEnergy{nuc.name, nuc.decay_energy, energy});
    nuc.decay_energy = energy;
    nuc.decay_energy_beta = components.light;
    nuc.decay_energy_gamma = components.electromagnetic;
    nuc.decay_energy_alpha = components.heavy;
    nuc.decay_energy_uncertainty = uncertainty;
    nuc.decay_energy_source = "filled:" + std::string(library);
  }
  return out;
}

}  // namespace endf::chain
