// Placement of MF=40 radionuclide-production covariances on the production
// states of the same evaluation.
//
// An MF=40 section of reaction MT has one subsection per final state (IZAP,
// LFS, with QM and QI), each with sub-subsections that pair the state with
// itself or with a partner state (MAT1, MT1, XLFS1).  A subsection is placed
// on the MF=9/MF=10 state of the same product and level when their
// excitations agree, else on the state the decay-data level of its own
// excitation names.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "endf/mf/covariance.hpp"
#include "kova/common/text.hpp"
#include "kova_convert/branching/extractor.hpp"

namespace kova_convert::branching {

namespace rp = endf::radionuclide_production;
using endf::mf::covariance::Mf33Subsection;
using endf::mf::covariance::Mf40;
using endf::mf::covariance::Mf40Subsection;
using kova::text::fixed;
using kova::text::plain;

namespace {

using StateKey = std::pair<std::int64_t, std::int64_t>;

// The outcome of placing one MF=40 subsection: `key` is set only when a production state was
// chosen, and `why` then keeps its default; otherwise `why` says why not.
struct Placed {
  std::optional<StateKey> key;  // the production state placed on
  UnplacedState why;
  // The product ZA the subsection was judged by, with the MT 4 substitution of `product_of`
  // applied.
  std::int64_t product = 0;
  // QM - QI in eV for an excited state (LFS not 0), 0 for the ground state.
  double excitation = 0.0;
};

// With MT 4 (the inelastic sum) an IZAP of 0 stands for the target itself, so the material's own
// ZA is used; every other IZAP is taken as given.
std::int64_t product_of(const Mf40Subsection& s, std::int32_t mt, std::int64_t own_za) {
  return (s.izap == 0 && mt == 4) ? own_za : s.izap;
}

// A state without an excitation energy never matches, not even at 0 eV, so a ground state is
// matched only if its excitation is recorded and within `tol` of 0.
bool within(const ProductionState& st, double e, double tol) {
  return st.has_excitation && std::fabs(st.excitation - e) <= tol;
}

// Tries the state with the subsection's own (product, LFS) key first, then falls back to the
// decay-data level its excitation resolves to, accepting that only when exactly one state of the
// MT fits.
Placed place(const Mf40Subsection& s, std::int32_t mt, std::int64_t own_za,
             const std::map<std::int64_t, std::string>& types, const rp::IsomerTable& isomers,
             double tol, const StatesByMt& states) {
  Placed out;
  out.product = product_of(s, mt, own_za);
  // For example, QM 0 and QI -1.5e5 with LFS 1 give an excitation of 1.5e5 eV (150 keV).
  out.excitation = s.lfs != 0 ? s.qm - s.qi : 0.0;
  // An MT without a reaction type of the chain is not placed at all, whatever states it has.
  if (!types.contains(mt)) {
    out.why.kind = UnplacedState::Kind::NoChainKind;
    return out;
  }
  // The negated comparison also catches a NaN difference, so an excited state whose QM - QI is
  // zero, negative or NaN goes no further.
  if (s.lfs >= 1 && !(out.excitation > 0)) {
    out.why.kind = UnplacedState::Kind::ExcitedWithoutExcitation;
    return out;
  }
  // Stands in for an MT without production states, so the lookups below need no separate branch.
  static const ProductionStates none;
  auto by_mt = states.find(mt);
  const ProductionStates& mine = by_mt == states.end() ? none : by_mt->second;
  const StateKey own{out.product, s.lfs};
  // Own-key match: same product and LFS, and the excitations agree within `tol`.
  if (auto it = mine.find(own); it != mine.end() && within(it->second, out.excitation, tol)) {
    out.key = own;
    return out;
  }
  // ZA is 1000 * Z + A, so 27060 splits into Z 27 and A 60.
  const std::int64_t z = out.product / 1000, a = out.product % 1000;
  const auto match = rp::resolve_level(z, a, s.lfs, out.excitation, tol, isomers);
  const std::string name = nuclide_name(z, a, match.isomer);
  // A fallback candidate must share the product, be ground or excited just as the subsection is,
  // carry the target name the decay-data level gives, and agree in excitation.
  std::vector<StateKey> candidates;
  for (const auto& [key, st] : mine)
    if (key.first == out.product && (key.second != 0) == (s.lfs != 0) && st.target == name &&
        within(st, out.excitation, tol))
      candidates.push_back(key);
  // Exactly one candidate places the subsection; none or several leave it unplaced, with the count
  // kept for the report.
  if (candidates.size() == 1) {
    out.key = candidates.front();
  } else if (candidates.empty()) {
    out.why.kind = UnplacedState::Kind::NoMatch;
  } else {
    out.why.kind = UnplacedState::Kind::Several;
    out.why.count = candidates.size();
  }
  return out;
}

// One evaluation's MF=40 sections that parsed, in MT order, with the
// placement of every subsection (partners are looked up across sections) and
// what the placement read.
struct Survey {
  // `parent` and `states` are references into the caller's objects, so a Survey must not outlive
  // them.
  const std::string& parent;
  std::int64_t own_za;
  std::int32_t own_mat;
  double tol;
  const StatesByMt& states;
  // MT -> the parsed MF=40 section; the pointers point into the material's parsed sections and
  // stay valid only while the material lives.
  std::map<std::int32_t, const Mf40*> sections;
  // MT -> one placement per subsection, at the same index as `sections[mt]->subsections`.
  std::map<std::int32_t, std::vector<Placed>> placements;

  // An MT without production states answers an empty map rather than failing.
  const ProductionStates& states_of(std::int32_t mt) const {
    static const ProductionStates none;
    auto it = states.find(mt);
    return it == states.end() ? none : it->second;
  }
  // The target of the state a placement chose; absent when it placed nothing or the key is not
  // among that MT's states.
  std::optional<std::string> target_of(std::int32_t mt, const Placed& p) const {
    if (!p.key) return std::nullopt;
    const auto& st = states_of(mt);
    auto it = st.find(*p.key);
    return it == st.end() ? std::nullopt : std::optional<std::string>(it->second.target);
  }
};

Survey survey(const endf::material::Material& material, const std::string& parent, std::int64_t own_za,
              const std::map<std::int64_t, std::string>& types, const rp::IsomerTable& isomers, double tol,
              const StatesByMt& states) {
  Survey out{parent, own_za, material.mat, tol, states, {}, {}};
  // Only MF=40 entries that parsed into Mf40 are kept; other variants under MF=40 are passed over.
  for (const auto& [key, section] : material.parsed)
    if (key.first == 40)
      if (const auto* mf40 = std::get_if<Mf40>(&section)) out.sections[key.second] = mf40;
  // Every section is placed before any row is built, so a partner in another MT can read its
  // placement.
  for (const auto& [mt, sec] : out.sections)
    for (const auto& sub : sec->subsections)
      out.placements[mt].push_back(place(sub, mt, own_za, types, isomers, tol, states));
  return out;
}

// Counts a subsection placed on `placed`, and says where it was placed by
// its excitation rather than by its own IZAP and LFS; says why one that was
// not placed was not.
void report_placement(const Survey& s, std::int32_t mt, const Mf40Subsection& sub, const Placed& p,
                      const ProductionState* placed, BranchingStats& stats) {
  // The QM - QI difference in keV with one decimal, as the report lines show it; it is taken as
  // is, even for LFS 0.
  const std::string x = fixed((sub.qm - sub.qi) / 1000, 1);
  if (placed) {
    // A placement onto a state whose last curve is not an MF=10 cross section (or that has none)
    // counts as lying on a yield channel.
    if (!placed->quantity || *placed->quantity != "cross_section") stats.mf40_on_yield_channels += 1;
    const StateKey own{p.product, sub.lfs};
    // Placed on its own IZAP and LFS: nothing more to report.
    if (*p.key == own) return;
    const auto& mine = s.states_of(mt);
    // Describes what MF=9/MF=10 hold under the subsection's own key, to explain why the fallback
    // was needed.
    std::string what = "no state";
    if (auto it = mine.find(own); it != mine.end())
      what = it->second.has_excitation ? fmt::format("one at {} keV", fixed(it->second.excitation / 1000, 1))
                                       : std::string("one with no excitation energy");
    stats.mf40_states_placed_by_excitation.push_back(fmt::format(
        "{} MT{}: IZAP {} LFS {} at {} keV is placed on {} by its excitation, MF=9 and MF=10 giving "
        "that IZAP and LFS {}",
        s.parent, mt, sub.izap, sub.lfs, x, placed->target, what));
    return;
  }
  // An unplaced subsection is counted under NoChainKind; every other kind adds one line.
  switch (p.why.kind) {
    case UnplacedState::Kind::NoChainKind: stats.mf40_states_without_chain_kind += 1; break;
    case UnplacedState::Kind::NoMatch:
      stats.mf40_unmatched_states.push_back(fmt::format(
          "{} MT{}: IZAP {} LFS {} at {} keV matches no MF=9 or MF=10 state", s.parent, mt, sub.izap, sub.lfs, x));
      break;
    case UnplacedState::Kind::Several:
      stats.mf40_unmatched_states.push_back(fmt::format(
          "{} MT{}: IZAP {} LFS {} at {} keV is within tolerance of {} MF=9 or MF=10 states of one "
          "target, so is not placed",
          s.parent, mt, sub.izap, sub.lfs, x, p.why.count));
      break;
    case UnplacedState::Kind::ExcitedWithoutExcitation:
      stats.mf40_unmatched_states.push_back(fmt::format(
          "{} MT{}: IZAP {} LFS {} is excited but QM - QI is {} keV, which states no excitation to "
          "confirm an MF=9 or MF=10 state by, so is not placed",
          s.parent, mt, sub.izap, sub.lfs, x));
      break;
  }
}

// Counts the blocks of sub-subsection `j` of state `k`: by kind, those that
// pair the state with another state, and those outside MF=10.
void count_blocks(const Survey& s, std::int32_t mt, std::size_t k, std::size_t j, const Mf40Subsection& sub,
                  const Mf33Subsection& block, BranchingStats& stats) {
  // NC blocks and NI blocks are counted separately; only NI blocks are counted by LB below.
  const std::uint64_t nc = block.nc.size(), ni = block.ni.size();
  // MAT1 0 and MAT1 equal to this material both mean this material; only the latter is counted as
  // naming itself.
  const bool own_material = block.mat1 == 0 || block.mat1 == s.own_mat;
  if (block.mat1 == s.own_mat) stats.mf40_mat1_naming_itself += 1;
  if (nc == 0 && ni == 0)
    stats.mf40_without_blocks.push_back(fmt::format(
        "{} MT{} state {} sub-subsection {}: MAT1 {} MT1 {} XMF1 {} XLFS1 {} has no block", s.parent, mt, k, j,
        block.mat1, block.mt1, plain(block.xmf1), plain(block.xlfs1)));
  // A block outside this material or outside MF=10 counts both as cross-state and as outside
  // MF=10.
  if (!own_material || block.xmf1 != 10.0) {
    stats.mf40_cross_state_blocks += nc + ni;
    stats.mf40_blocks_outside_mf10 += nc + ni;
  } else if (block.mt1 != mt || block.xlfs1 != static_cast<double>(sub.lfs)) {
    stats.mf40_cross_state_blocks += nc + ni;
  }
  stats.mf40_nc_blocks += nc;
  for (const auto& b : block.ni) stats.mf40_blocks_by_lb[b.lb] += 1;
  stats.mf40_blocks += nc + ni;
}

// The target of the partner state a block names in another section (MT1,
// level XLFS1) or at another level, or why it has none.
struct Partner {
  std::optional<std::string> target;
  std::optional<std::string> reason;
};

Partner partner_in_other_section(const Survey& s, const Mf33Subsection& block) {
  // MT1 is checked against the 32-bit range before the cast, so an oversized MT1 reads as "no
  // MF=40 section" instead of wrapping.
  if (block.mt1 < INT32_MIN || block.mt1 > INT32_MAX || !s.sections.contains(static_cast<std::int32_t>(block.mt1)))
    return {std::nullopt, "that MT has no MF=40 section"};
  const auto mt1 = static_cast<std::int32_t>(block.mt1);
  const Mf40& other = *s.sections.at(mt1);
  // Counts the partner section's subsections at level XLFS1 and remembers the last one; only a
  // unique one is used.
  std::optional<std::size_t> found;
  std::size_t count = 0;
  for (std::size_t i = 0; i < other.subsections.size(); ++i)
    if (static_cast<double>(other.subsections[i].lfs) == block.xlfs1) {
      ++count;
      found = i;
    }
  if (count == 0) return {std::nullopt, "that MT's MF=40 section has no state at that level"};
  if (count > 1) return {std::nullopt, "several states sit at that level"};
  const Mf40Subsection& partner = other.subsections[*found];
  const std::int64_t p1 = product_of(partner, mt1, s.own_za);
  // The partner's excitation, QM - QI, compared with the MF=9/MF=10 state of the same product and
  // level.
  const double e1 = partner.qm - partner.qi;
  const auto& theirs = s.states_of(mt1);
  // A state of another product at the same level makes the partner ambiguous, even if its own
  // product also has a state there.
  const bool other_product = std::any_of(theirs.begin(), theirs.end(), [&](const auto& kv) {
    return static_cast<double>(kv.first.second) == block.xlfs1 && kv.first.first != p1;
  });
  auto st = theirs.end();
  // The map keys are unique, so at most one entry matches and `st` is it or `end()`.
  for (auto it = theirs.begin(); it != theirs.end(); ++it)
    if (it->first.first == p1 && static_cast<double>(it->first.second) == block.xlfs1) st = it;
  if (other_product) return {std::nullopt, "several states sit at that level"};
  // When the MF=9/MF=10 state confirms the partner's excitation, the target is the one the partner
  // subsection's own placement chose.
  if (st != theirs.end() && within(st->second, e1, s.tol)) return {s.target_of(mt1, s.placements.at(mt1)[*found]), {}};
  if (st != theirs.end())
    return {std::nullopt, fmt::format("MF=9 or MF=10 gives IZAP {} that LFS {}, MF=40 at {} keV", p1,
                                      st->second.has_excitation
                                          ? fmt::format("at {} keV", fixed(st->second.excitation / 1000, 1))
                                          : std::string("with no excitation energy"),
                                      fixed(e1 / 1000, 1))};
  return {std::nullopt, fmt::format("MF=9 and MF=10 give IZAP {} no state at that LFS, MF=40 gives it one at {} keV",
                                    p1, fixed(e1 / 1000, 1))};
}

// The target of the partner state of sub-subsection `j` (the state itself
// when it pairs the state with itself), for a block of this material's
// MF=10 states; says why a partner named there has none.
std::optional<std::string> partner_target(const Survey& s, std::int32_t mt, std::size_t j, const Mf40Subsection& sub,
                                          const Placed& p, const Mf33Subsection& block,
                                          BranchingStats& stats) {
  const bool own_material = block.mat1 == 0 || block.mat1 == s.own_mat;
  // Blocks outside this material's MF=10, or with MT1 0, get no partner target and no report line.
  if (!own_material || block.xmf1 != 10.0 || block.mt1 == 0) return std::nullopt;
  // A block pairing the state with itself takes the state's own placed target.
  if (block.mt1 == mt && block.xlfs1 == static_cast<double>(sub.lfs)) return s.target_of(mt, p);
  // Any reason returned is reported, and the target is then absent.
  Partner partner = partner_in_other_section(s, block);
  if (partner.reason)
    stats.mf40_partner_unresolved.push_back(fmt::format(
        "{} MT{}: IZAP {} LFS {} sub-subsection {}, partner MT{} level {}: {}", s.parent, mt, sub.izap, sub.lfs, j,
        block.mt1, plain(block.xlfs1), *partner.reason));
  return std::move(partner.target);
}

// The covariance row of sub-subsection `j` of state `k` of section `sec`.
BranchingCovarianceRow covariance_row(const Survey& s, std::int32_t mt, const Mf40& sec, std::size_t k,
                                      std::size_t j, const std::optional<std::string>& reaction,
                                      const ProductionState* placed, std::optional<std::string> target1) {
  const Mf40Subsection& sub = sec.subsections[k];
  BranchingCovarianceRow row;
  row.nuclide = s.parent;
  // The sub-subsection is copied in whole, so the row owns its block.
  row.block = sub.subsections[j];
  row.reaction = reaction;
  if (placed) {
    row.target = placed->target;
    // The curve, its energies and values are copied only when the placed state has a quantity; a
    // placement alone gives just the target.
    if (placed->quantity) {
      row.quantity = placed->quantity;
      row.energy = placed->energy;
      row.values = placed->values;
    }
  }
  row.target1 = std::move(target1);
  row.za = sec.za;
  row.awr = sec.awr;
  row.lis = sec.lis;
  // `state_idx` and `subsection` are the positions k and j within the section, so rows can be
  // traced back to the MF=40 order.
  row.state_idx = static_cast<std::int64_t>(k);
  row.qm = sub.qm;
  row.qi = sub.qi;
  row.izap = sub.izap;
  row.lfs = sub.lfs;
  row.subsection = static_cast<std::int64_t>(j);
  row.mat = s.own_mat;
  row.mt = mt;
  return row;
}

}  // namespace

// Walks the MF=40 sections in MT order and appends one covariance row per sub-subsection to
// `partial`, placed or not, adding every counter and report line of the placement to
// `partial.stats`.
void place_covariances(const endf::material::Material& material, const std::string& parent,
                       std::int64_t own_za, const std::map<std::int64_t, std::string>& types,
                       const rp::IsomerTable& isomers, double tol, const StatesByMt& states,
                       BranchingPartial& partial) {
  const Survey s = survey(material, parent, own_za, types, isomers, tol, states);
  BranchingStats& stats = partial.stats;
  for (const auto& [mt, sec] : s.sections) {
    stats.mf40_sections += 1;
    // A section with no subsection is reported but still counted in `mf40_sections`.
    if (sec->subsections.empty())
      stats.mf40_without_blocks.push_back(fmt::format("{} MT{}: ZA {} AWR {} LIS {} has no product state",
                                                      parent, mt, sec->za, plain(sec->awr), sec->lis));
    std::optional<std::string> reaction;
    // The reaction type is absent for an MT the chain has no type for; such rows still get
    // written.
    if (const auto type = types.find(mt); type != types.end()) reaction = type->second;
    for (std::size_t k = 0; k < sec->subsections.size(); ++k) {
      const Mf40Subsection& sub = sec->subsections[k];
      const Placed& p = s.placements.at(mt)[k];
      // A placed key was found in this same MT's states by `place`, so `at` finds it.
      const ProductionState* placed = p.key ? &s.states_of(mt).at(*p.key) : nullptr;
      report_placement(s, mt, sub, p, placed, stats);
      if (sub.subsections.empty())
        stats.mf40_without_blocks.push_back(fmt::format(
            "{} MT{} state {}: QM {} QI {} IZAP {} LFS {} has no sub-subsection", parent, mt, k,
            plain(sub.qm), plain(sub.qi), sub.izap, sub.lfs));
      // An empty sub-subsection list yields no rows for this state, only the line above.
      for (std::size_t j = 0; j < sub.subsections.size(); ++j) {
        const auto& block = sub.subsections[j];
        count_blocks(s, mt, k, j, sub, block, stats);
        auto target1 = partner_target(s, mt, j, sub, p, block, stats);
        partial.covariance_rows.push_back(covariance_row(s, mt, *sec, k, j, reaction, placed, std::move(target1)));
      }
    }
  }
}

}  // namespace kova_convert::branching
