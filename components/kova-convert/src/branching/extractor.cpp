// Isomeric branching from the neutron evaluations: each MF=9/10 final state
// placed on the ground state or an isomer of the decay data, its curve a row,
// the MF=40 covariances placed on the same states.  Mismatches are counted and
// described, never failed; extract_one only reads, absorb and finish run on one
// thread in input order.
#include "kova_convert/branching/extractor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "endf/data.hpp"
#include "kova/common/elements.hpp"
#include "kova/common/text.hpp"
#include "kova/common/unicode.hpp"
#include "kova_convert/branching/curves.hpp"
#include "kova_convert/transmutation.hpp"

namespace kova_convert::branching {

namespace rp = endf::radionuclide_production;
using endf::function::Tabulated1D;
using endf::material::Material;
using kova::text::fixed;
using kova::text::plain;

namespace {

// ---- number forms of the diagnostic lines -------------------------------------

// A plus sign before every value whose sign bit is clear, as "{:+.3}" does.
std::string signed3(double x) { return (std::signbit(x) ? "" : "+") + fixed(x, 3); }

// Excitation energies are in eV and are shown in keV with one decimal, so 12345 eV prints as "at
// 12.3 keV".
std::string energy_text(const std::optional<double>& excitation) {
  return excitation ? fmt::format("at {} keV", fixed(*excitation / 1000, 1))
                    : std::string("with no excitation energy");
}

// ---- the partial-sum check ------------------------------------------------------

bool in_range(const Tabulated1D& c, double x) {
  // Counts only the points both lists hold, and assumes x ascends since only the first and last x
  // are compared; an empty curve is never in range.
  const std::size_t n = std::min(c.x.size(), c.y.size());
  return n > 0 && x >= c.x[0] && x <= c.x[n - 1];
}

// Outside its tabulated span a curve counts as zero, so a partial that starts above its threshold
// adds nothing there instead of being extrapolated.
double value_or_zero(const Tabulated1D& c, double x) { return in_range(c, x) ? c.eval(x) : 0.0; }

// The largest upper limit of the resolved and unresolved resonance ranges:
// below it MF=3 holds only the background, so partial sums are not checked.
double resonance_limit(const Material& m, std::int64_t lrp) {
  // Only LRP 1 consults MF=2; any other LRP gives a limit of 0, which leaves every positive energy
  // open to the check.
  if (lrp != 1) return 0.0;
  const auto* mf2 = m.get<endf::mf::mf2::Mf2>(2, 151);
  if (!mf2) return 0.0;
  // Ranges with LRU 0 do not raise the limit; the result is the highest EH over all isotopes, e.g.
  // ranges ending at 1 keV and 100 keV give 100 keV.
  double b = 0.0;
  for (const auto& iso : mf2->isotopes)
    for (const auto& r : iso.ranges)
      if (r.lru != 0) b = std::max(b, r.eh);
  return b;
}

// Grid energies above 20 MeV are never checked.
constexpr double CHECK_LIMIT_EV = 2.0e7;
// A worst relative defect above 2% of the reference cross section is reported; one at exactly 2%
// is not.
constexpr double CHECK_TOLERANCE = 0.02;

// Lists without a ground-state record (LFS 0) are not checked at all. The reference is the MF=3
// section of MT=3, or of MT=1 when MT=3 is absent, and with neither nothing is checked.
void check_partial_sums(const Material& m, std::int64_t lrp, const std::string& parent,
                        std::int32_t mt, const std::vector<rp::RadionuclideProduction>& records,
                        const Tabulated1D* own, BranchingStats& stats) {
  if (!own) return;
  if (std::none_of(records.begin(), records.end(), [](const auto& r) { return r.lfs == 0; })) return;
  const auto* ref = m.mf3(3);
  if (!ref) ref = m.mf3(1);
  if (!ref) return;

  std::vector<const Tabulated1D*> partials;
  bool mf10 = false;
  // Either every record carries an MF=10 cross section or every record carries MF=9 yields; a
  // mixed list, or one with neither, is not checked.
  if (std::all_of(records.begin(), records.end(), [](const auto& r) { return r.cross_section.has_value(); })) {
    mf10 = true;
    for (const auto& r : records) partials.push_back(&*r.cross_section);
  } else if (std::all_of(records.begin(), records.end(), [](const auto& r) { return r.yields.has_value(); })) {
    for (const auto& r : records) partials.push_back(&*r.yields);
  } else {
    return;
  }

  const double b = resonance_limit(m, lrp);
  // The grid is every tabulated partial energy above the resonance limit and up to 20 MeV, sorted
  // with duplicates removed.
  std::vector<double> grid;
  for (const auto* p : partials)
    for (double x : p->x)
      if (x > b && x <= CHECK_LIMIT_EV) grid.push_back(x);
  std::sort(grid.begin(), grid.end());
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
  // Only energies every covering partial tabulates, so no interpolation of a
  // partial is compared with a tabulated total.
  std::erase_if(grid, [&](double x) {
    // A partial whose span does not include x does not remove it, since that partial then counts
    // as zero.
    return std::any_of(partials.begin(), partials.end(), [&](const Tabulated1D* p) {
      return in_range(*p, x) && std::find(p->x.begin(), p->x.end(), x) == p->x.end();
    });
  });

  std::optional<std::tuple<double, double, double>> worst;  // rel, shown, energy
  for (double e : grid) {
    const double reference = value_or_zero(ref->table, e);
    // Energies outside the MT's own MF=3 span are skipped, and so are those where the reference or
    // own value is not positive; the negated comparison also skips NaN.
    if (!in_range(*own, e)) continue;
    const double sigma = own->eval(e);
    if (!(reference > 0) || !(sigma > 0)) continue;
    double sum = 0.0;
    for (const auto* p : partials) sum += value_or_zero(*p, e);
    // For MF=10 the defect is the partial sum minus the cross section; for MF=9 the yields should
    // sum to one, so the defect is scaled to barns. Example: sigma 0.5, yields summing to 0.9 and
    // reference 2 give a defect of -0.05 and rel 0.025, which is reported with 0.9 shown.
    const double defect = mf10 ? sum - sigma : sigma * (sum - 1.0);
    const double shown = mf10 ? sum / sigma : sum;
    const double rel = std::fabs(defect) / reference;
    // Strict comparison keeps the lowest energy among equal defects.
    if (!worst || rel > std::get<0>(*worst)) worst = {rel, shown, e};
  }
  if (worst && std::get<0>(*worst) > CHECK_TOLERANCE)
    stats.partial_sum_mismatches.push_back(fmt::format(
        "{} MT{}: {} sum to {} of {} at {} eV, a defect of {}% of the nonelastic cross section", parent,
        mt, mf10 ? "MF=10 partial cross sections" : "MF=9 yields", fixed(std::get<1>(*worst), 3),
        mf10 ? "the MF=3 cross section" : "one", kova::text::sci(std::get<2>(*worst), 4),
        fixed(100 * std::get<0>(*worst), 1)));
}

// The formatted text lives in the caller's scratch string, so the returned view stays usable only
// while scratch does; the other two texts are literals.
std::string_view skip_reason(std::int64_t zap, std::string& scratch) {
  if (zap == -1) return "fission, which leaves no single product";
  if (zap == 0)
    return "no product named: IZAP = 0 in MF=9/10, and MF=8 has no single subsection for the level "
           "naming one (none, several, or ZAP = 0)";
  scratch = fmt::format("ZAP {} names no single nuclide", zap);
  return scratch;
}

// Excitation energy of isomer m of (z, a) in the decay data, 0 for the ground.
std::optional<double> level_energy_of(const rp::IsomerTable& table, std::int64_t z, std::int64_t a,
                                      std::int64_t m) {
  // The ground state needs no table entry. An unknown (z, a) or isomer number gives nullopt, which
  // leaves the state's difference unknown.
  if (m == 0) return 0.0;
  auto it = table.find({z, a});
  if (it == table.end()) return std::nullopt;
  auto iso = it->second.find(m);
  if (iso == it->second.end()) return std::nullopt;
  return iso->second.excitation_energy;
}

}  // namespace

// A Z outside the symbol table gives "?" rather than failing; the isomer suffix "_m" plus m
// appears only for m > 0.
std::string nuclide_name(std::int64_t z, std::int64_t a, std::int64_t m) {
  const std::string_view symbol =
      z >= 0 && z < static_cast<std::int64_t>(kova::elements::SYMBOLS.size())
          ? kova::elements::SYMBOLS[static_cast<std::size_t>(z)]
          : std::string_view("?");
  if (m == 0) return fmt::format("{}{}", symbol, a);
  return fmt::format("{}{}_m{}", symbol, a, m);
}

// Searches the MF=1 header lines and then the description lines for a line that, trimmed, equals
// the heading. It takes the following lines until one starts with '*'. Only trailing white space
// is trimmed, so an indented '*' does not end the block. Blank lines at both ends are dropped and
// the rest is joined with newlines. With no heading, or only blank lines after it, the result is
// nullopt.
std::optional<std::string> normalisation_block(const Material& material) {
  const auto* head = material.mf1_mt451();
  if (!head) return std::nullopt;
  std::vector<std::string_view> lines;
  for (const auto& l : head->hsub) lines.push_back(l);
  for (const auto& l : head->description) lines.push_back(l);

  auto it = std::find_if(lines.begin(), lines.end(), [](std::string_view l) {
    return kova::unicode::trim_white_space(l) == "Normalization to other libraries";
  });
  if (it == lines.end()) return std::nullopt;
  std::vector<std::string_view> taken;
  for (++it; it != lines.end(); ++it) {
    const auto line = kova::unicode::trim_white_space_end(*it);
    if (line.starts_with("*")) break;
    taken.push_back(line);
  }
  while (!taken.empty() && taken.back().empty()) taken.pop_back();
  auto first = std::find_if(taken.begin(), taken.end(), [](std::string_view l) { return !l.empty(); });
  if (first == taken.end()) return std::nullopt;
  std::string out;
  for (auto l = first; l != taken.end(); ++l) {
    if (l != first) out += '\n';
    out += *l;
  }
  return out;
}

// Only MTs that are keys of reaction_types are read; the mapped text names the reaction in rows
// and diagnostics.
BranchingExtractor::BranchingExtractor(std::map<std::int64_t, std::string> reaction_types,
                                       rp::IsomerTable isomers, double tol_ev, double linearize_tol)
    : types_(std::move(reaction_types)),
      isomers_(std::move(isomers)),
      tol_ev_(tol_ev),
      linearize_tol_(linearize_tol) {}

// The excitation is 0 for LFS 0, else a positive ELFS, else a positive QM - QI; e.g. QM -1.0e6 and
// QI -1.5e6 give 5e5 eV. A record with none of these passes nullopt to resolve_level.
std::pair<rp::LevelMatch, std::optional<double>> BranchingExtractor::place(const rp::RadionuclideProduction& state,
                                                                            std::int64_t z, std::int64_t a) const {
  // The level's excitation: MF=8's ELFS, else what QM - QI leaves.
  std::optional<double> excitation;
  if (state.lfs == 0) excitation = 0.0;
  else if (state.elfs && *state.elfs > 0) excitation = *state.elfs;
  else if (state.qm - state.qi > 0) excitation = state.qm - state.qi;
  return {rp::resolve_level(z, a, state.lfs, excitation, tol_ev_, isomers_), excitation};
}

// Without an MF=1 MT=451 section the map is empty. Only excited records whose ZAP names a nuclide
// with nonzero A are placed, and only those landing on an isomer are listed, by reaction name.
std::map<std::string, std::set<std::string>> BranchingExtractor::listed_isomers(const Material& material) const {
  std::map<std::string, std::set<std::string>> out;
  if (!material.mf1_mt451()) return out;
  for (const auto& [mt, records] : rp::radionuclide_production(material)) {
    const auto type = types_.find(mt);
    if (type == types_.end()) continue;
    for (const auto& rec : records) {
      if (rec.lfs < 1 || rec.zap < 1000 || rec.zap % 1000 < 1) continue;
      const std::int64_t z = rec.zap / 1000, a = rec.zap % 1000;
      const std::int64_t m = place(rec, z, a).first.isomer;
      if (m > 0) out[type->second].insert(nuclide_name(z, a, m));
    }
  }
  return out;
}

BranchingPartial BranchingExtractor::extract_one(const Material& material) const {
  BranchingPartial out;
  const auto* head = material.mf1_mt451();
  if (!head) return out;
  BranchingStats& stats = out.stats;
  // ZA splits into Z = za / 1000 and A = za % 1000; LISO gives the parent's own isomer number.
  const std::int64_t za = head->za;
  const std::string parent = nuclide_name(za / 1000, za % 1000, head->liso);
  stats.parents += 1;

  const auto channels = rp::radionuclide_production(material);
  const auto normalisation = normalisation_block(material);
  StatesByMt states_by_mt;

  for (const auto& [mt, records] : channels) {
    auto type = types_.find(mt);
    if (type == types_.end()) continue;
    const std::string& reaction = type->second;
    std::shared_ptr<const Tabulated1D> mf3;
    // One shared copy of the MT's MF=3 table is held by the state facts of every row of this MT.
    if (const auto* xs = material.mf3(mt)) mf3 = std::make_shared<const Tabulated1D>(xs->table);

    check_partial_sums(material, head->lrp, parent, mt, records, mf3.get(), stats);

    // Per quantity (0 yield, 1 cross section): the state texts and whether
    // every state's list holds the ground state.
    std::array<std::vector<std::string>, 2> state_texts;
    std::array<bool, 2> complete{true, true};
    auto& produced = states_by_mt[mt];

    for (const auto& rec : records) {
      // Fission (-1), ZAP 0, Z 0 or A 0 leave no single nuclide, so the record yields no row and
      // only a skip line.
      if (rec.zap < 1000 || rec.zap % 1000 < 1) {
        std::string scratch;
        stats.skipped_states.push_back(
            fmt::format("{} MT{} level {}: {}", parent, mt, rec.lfs, skip_reason(rec.zap, scratch)));
        continue;
      }
      const std::int64_t z = rec.zap / 1000, a = rec.zap % 1000;

      const auto [match, excitation] = place(rec, z, a);
      const LevelRoute route = from_endf(match.route);
      const std::int64_t m = match.isomer;
      const std::string target = nuclide_name(z, a, m);
      if (m > 0) out.metastable_targets.insert(target);

      const std::optional<double> level_energy = level_energy_of(isomers_, z, a, m);
      // Unlike place, this takes ELFS even when it is not positive, and falls back to QM - QI only
      // when ELFS is absent.
      const double state_energy = rec.elfs ? *rec.elfs : rec.qm - rec.qi;
      std::optional<double> difference;
      // A difference is given only when the decay level is known and the state energy is positive,
      // or is zero on a ground record.
      if (level_energy && (state_energy > 0 || (state_energy == 0 && rec.lfs == 0)))
        difference = state_energy - *level_energy;

      // Routes and flags are kept only for excited records; ground records always resolve to m 0.
      if (rec.lfs >= 1) {
        stats.level_routes[std::string(route_name(route))] += 1;
        std::optional<std::string> reason;
        switch (route) {
          case LevelRoute::NoIsomers: reason = "no isomer in the decay data, taken as ground"; break;
          case LevelRoute::NearEnergy: reason = "matched by energy only within a tenth"; break;
          case LevelRoute::Unresolved: reason = "unresolved, taken as ground"; break;
          default:
            if (match.index_conflict)
              reason = fmt::format("level index points at {}", nuclide_name(z, a, match.index_isomer));
        }
        if (reason)
          stats.flagged_levels.push_back(fmt::format("{} MT{} -> {}: level {} {}, {}", parent, mt, target,
                                                     rec.lfs, energy_text(excitation), *reason));
      }

      const BranchingRow* last_row = nullptr;
      // When both quantities exist, last_row ends on the cross-section row, since q 1 is pushed
      // last.
      const std::size_t rows_before = out.rows.size();
      for (int q = 0; q < 2; ++q) {
        const auto& curve = q == 0 ? rec.yields : rec.cross_section;
        if (!curve) continue;
        if (has_nonlinear_law(*curve)) stats.linearized_curves += 1;
        Points pts = linearize(*curve, linearize_tol_, MAX_LINEARIZED_POINTS);
        // Exceeding the point limit fails the whole material. Its rows and covariance rows are
        // dropped and it returns at once, so the other lists and stats hold only what was gathered
        // so far.
        if (pts.x.size() > MAX_LINEARIZED_POINTS) {
          out.failure = fmt::format(
              "{} MT={}: the MF={} curve of {} needs more than {} points to be linearised within linearize_tol "
              "{}; use a larger tolerance",
              parent, mt, q == 0 ? 9 : 10, target, MAX_LINEARIZED_POINTS, kova::text::debug(linearize_tol_));
          out.rows.clear();
          out.covariance_rows.clear();
          return out;
        }
        // A quantity counts as complete for this record only when a ground record of the same ZAP
        // carries the same quantity.
        const bool list_complete = std::any_of(records.begin(), records.end(), [&](const auto& r) {
          return r.zap == rec.zap && r.lfs == 0 && (q == 0 ? r.yields : r.cross_section).has_value();
        });
        complete[q] = complete[q] && list_complete;
        state_texts[q].push_back(fmt::format(
            "LFS {} -> {} (LMF {}, {}, {})", rec.lfs, target, rec.lmf ? std::to_string(*rec.lmf) : "none",
            route_name(route), difference ? signed3(*difference / 1000) + " keV" : std::string("unknown")));

        BranchingRow row;
        row.nuclide = parent;
        row.reaction = reaction;
        row.target = target;
        row.quantity = q == 0 ? "yield" : "cross_section";
        row.energy = std::move(pts.x);
        row.values = std::move(pts.y);
        row.states.push_back(StateFacts{rec.lmf, difference, rec.lfs, state_energy, mf3, mt,
                                        list_complete, route});
        row.normalisation = normalisation;
        out.rows.push_back(std::move(row));
      }
      if (out.rows.size() > rows_before) last_row = &out.rows.back();

      ProductionState ps;
      ps.has_excitation = excitation.has_value();
      ps.excitation = excitation.value_or(0.0);
      ps.target = target;
      if (last_row) {
        ps.quantity = last_row->quantity;
        ps.energy = last_row->energy;
        ps.values = last_row->values;
      }
      // place_covariances looks states up by (ZAP, LFS); a repeated pair keeps the later record.
      produced[{rec.zap, rec.lfs}] = std::move(ps);
    }

    // The facts of the MT's production lists.
    std::vector<std::string> norm_lines = lines_naming(normalisation, fmt::format("mt={}", mt));
    // The MT counts as normalised when any normalisation line naming "mt=N" starts with "norm ".
    const bool normalised = std::any_of(norm_lines.begin(), norm_lines.end(),
                                        [](const std::string& l) { return l.starts_with("norm "); });
    for (int q = 0; q < 2; ++q) {
      if (state_texts[q].empty()) continue;
      const int mf = q == 0 ? 9 : 10;
      // Each MT adds at most one count per quantity, and only when that quantity had a state.
      stats.list_counts[fmt::format("MF={} {}", mf, complete[q] ? "complete" : "isomers only")] += 1;
      if (!mf3) stats.list_counts["no MF=3 section for the MT"] += 1;
      if (normalised) stats.list_counts["normalised"] += 1;
      std::string text = fmt::format(
          "{} MT{} {} MF={}: {}, {}; {}", parent, mt, reaction, mf, complete[q] ? "ground listed" : "isomers only",
          mf3 ? fmt::format("MF=3 section for MT={}", mt) : fmt::format("no MF=3 section for MT={}", mt),
          fmt::join(state_texts[q], "; "));
      if (normalised) text += fmt::format("; normalised: {}", fmt::join(norm_lines, " | "));
      stats.list_facts.push_back(std::move(text));
    }
  }

  // A parent counts as having data only when at least one row survived.
  if (!out.rows.empty()) stats.parents_with_data += 1;
  // Runs after every MT so that the covariances can be matched against the states of all channels.
  place_covariances(material, parent, za, types_, isomers_, tol_ev_, states_by_mt, out);
  return out;
}

// Rows keep the order of the absorb calls; the set of metastable targets drops repeats across
// materials.
void BranchingExtractor::absorb(BranchingPartial partial) {
  rows_.insert(rows_.end(), std::make_move_iterator(partial.rows.begin()),
               std::make_move_iterator(partial.rows.end()));
  covariance_rows_.insert(covariance_rows_.end(), std::make_move_iterator(partial.covariance_rows.begin()),
                          std::make_move_iterator(partial.covariance_rows.end()));
  metastable_.insert(partial.metastable_targets.begin(), partial.metastable_targets.end());
  stats_.add(partial.stats);
}

// Rows with equal nuclide, reaction, target and quantity are merged, and merged counts the groups
// of more than one. The tables are cleared afterwards, so the extractor cannot place levels again.
BranchingResult BranchingExtractor::finish() && {
  auto [rows, merged] = merge_duplicates(std::move(rows_));
  stats_.merged_duplicate_groups = merged;
  stats_.metastable_targets.assign(metastable_.begin(), metastable_.end());  // std::set: byte order
  types_.clear();
  isomers_.clear();
  return BranchingResult{std::move(rows), std::move(covariance_rows_), std::move(stats_)};
}

}  // namespace kova_convert::branching
