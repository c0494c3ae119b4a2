// The warnings of a transmutation call: each distinct message once, with the
// materials it concerns (their count and first ids) and the span of the
// shares it quotes, so that a call over hundreds of materials says in a line
// what it would otherwise say hundreds of times; and, once for the call, the
// isomer production lists a run without isomeric branching leaves unused.
#include "kova_python/transmute_warnings.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "kova/common/parallel.hpp"
#include "kova/common/text.hpp"
#include "kova_python/bind.hpp"
#include "kova_transmute/solve/material_access.hpp"
#include "kova_transmute/solve/schedule.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/storage/url_cache.hpp"

namespace kova_python::transmute {

namespace py = kova_python::bind;
namespace req = kova_transmute::request;
namespace ma = kova_transmute::material_access;
using kova::text::prose_list;

namespace {

// How many ids, and how many uncovered channels, a line names before it
// gives the count of the others.
constexpr std::size_t NAMED = 5;

// A share as a percentage with three significant digits ("20%", "0.0123%").
std::string percent(double share) { return fmt::format("{:.3g}%", 100.0 * share); }

// The shares one line quotes, over its materials: "20%", or "20% to 75%".
struct Span {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void add(double share) {
    low = std::min(low, share);
    high = std::max(high, share);
  }
  std::string text() const {
    std::string a = percent(low), b = percent(high);
    return a == b ? a : a + " to " + b;
  }
};

// "material 4", "materials 1, 3 and 7", "400 materials (1, 2, 3, 4, 5 and
// 395 more)"; `ids` ascending.
std::string materials_text(const std::vector<std::uint32_t>& ids) {
  if (ids.size() == 1) return fmt::format("material {}", ids.front());
  std::vector<std::string> named;
  for (std::size_t i = 0; i < std::min(ids.size(), NAMED); ++i) named.push_back(fmt::format("{}", ids[i]));
  if (ids.size() <= NAMED) return "materials " + prose_list(named);
  named.push_back(fmt::format("{} more", ids.size() - NAMED));
  return fmt::format("{} materials ({})", ids.size(), prose_list(named));
}

// Materials that share a message, by the message's key, in the order of
// their smallest id.
template <typename Key, typename Group>
class Lines {
 public:
  Group& at(const Key& key, std::uint32_t id) {
    auto [it, fresh] = index_.try_emplace(key, groups_.size());
    if (fresh) groups_.emplace_back(key, Group{});
    ids_.resize(groups_.size());
    ids_[it->second].push_back(id);
    return groups_[it->second].second;
  }
  template <typename F>
  std::vector<std::string> text(F&& line) const {
    std::vector<std::string> out;
    for (std::size_t g = 0; g < groups_.size(); ++g) out.push_back(line(ids_[g], groups_[g].first, groups_[g].second));
    return out;
  }

 private:
  std::map<Key, std::size_t> index_;
  std::vector<std::pair<Key, Group>> groups_;
  std::vector<std::vector<std::uint32_t>> ids_;
};

void warn(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  py::warn_user(fmt::format("{}", fmt::join(lines, "\n")));
}

bool irradiates(const req::TransmuteCase& c) {
  return std::any_of(c.steps().begin(), c.steps().end(),
                     [](const auto& s) { return s.irradiation && s.irradiation->rate > 0.0; });
}

// The composition nuclides the chain cannot drive, with their share of the
// material's atoms: those it does not hold at all (no decay data, no
// reactions: every step carries them unchanged) and those it holds without
// reactions (an irradiation leaves them to decay only).
struct Undriven {
  std::vector<std::string> names;  // ascending
  double share = 0.0;
};
struct NotDriven {
  std::optional<Undriven> absent;
  std::optional<Undriven> decay_only;
};

NotDriven not_driven(const req::Material& material, const kova::chain::ChainMap& chain) {
  auto densities = ma::atoms_per_barn_cm(material);
  if (!densities) return {};
  std::vector<std::pair<std::string, double>> atoms;
  for (const auto& [name, density] : *densities)
    if (density > 0.0) atoms.emplace_back(name, density);
  std::sort(atoms.begin(), atoms.end());
  double total = 0.0, absent = 0.0, idle = 0.0;
  Undriven not_held, held;
  for (const auto& [name, density] : atoms) {
    total += density;
    const auto it = chain.find(name);
    if (it == chain.end()) {
      not_held.names.push_back(name);
      absent += density;
    } else if (it->second.reactions.empty()) {
      held.names.push_back(name);
      idle += density;
    }
  }
  NotDriven out;
  if (!(total > 0.0)) return out;
  if (!not_held.names.empty()) {
    not_held.share = absent / total;
    out.absent = std::move(not_held);
  }
  if (!held.names.empty()) {
    held.share = idle / total;
    out.decay_only = std::move(held);
  }
  return out;
}

// One line per distinct list of nuclides, over the materials `found` names
// (by case), in id order.
template <typename F>
std::vector<std::string> undriven_lines(const std::vector<req::TransmuteCase>& cases,
                                        const std::vector<std::optional<Undriven>>& found, F&& line) {
  std::vector<std::pair<std::uint32_t, std::size_t>> order;
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (found[i]) order.emplace_back(ma::id_of(*cases[i].material), i);
  std::sort(order.begin(), order.end());
  Lines<std::vector<std::string>, Span> lines;
  for (const auto& [id, i] : order) lines.at(found[i]->names, id).add(found[i]->share);
  return lines.text([&](const std::vector<std::uint32_t>& ids, const std::vector<std::string>& names, const Span& s) {
    return line(materials_text(ids), names, fmt::format("{} of {} atoms", s.text(),
                                                        ids.size() == 1 ? "the material's" : "each material's"));
  });
}

// The warnings about nuclides the chain cannot drive: first those it does not
// hold, in every call; then, where the schedule irradiates, those it leaves
// to decay only.
std::vector<std::vector<std::string>> undriven_warnings(const std::vector<req::TransmuteCase>& cases,
                                                        const kova::chain::ChainMap& chain) {
  // Read on many threads (the materials only), gathered in id order.
  auto found = py::without_gil([&] {
    return kova::parallel::map_index(cases.size(), [&](std::size_t i) { return not_driven(*cases[i].material, chain); });
  });
  std::vector<std::optional<Undriven>> absent(cases.size()), decay_only(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    absent[i] = std::move(found[i].absent);
    if (irradiates(cases[i])) decay_only[i] = std::move(found[i].decay_only);
  }
  auto carried = undriven_lines(cases, absent, [](const std::string& who, const auto& names, const std::string& share) {
    const bool one = names.size() == 1;
    return fmt::format(
        "{}: {} {} not in the transmutation chain, so {} no decay data or reactions there and every step carries "
        "{} unchanged, as {} ({})",
        who, fmt::join(names, ", "), one ? "is" : "are", one ? "it has" : "they have", one ? "it" : "them",
        one ? "a stable nuclide" : "stable nuclides", share);
  });
  auto idle = undriven_lines(cases, decay_only, [](const std::string& who, const auto& names, const std::string& share) {
    const bool one = names.size() == 1;
    return fmt::format(
        "{}: {} {} no reaction data in the transmutation chain, so the irradiation leaves {} to decay only ({})", who,
        fmt::join(names, ", "), one ? "has" : "have", one ? "it" : "them", share);
  });
  return {std::move(carried), std::move(idle)};
}

// A composition index, and where the cooling after the material's last
// pulse starts (the composition index at its end; none without a pulse).
struct Moment {
  std::uint64_t index = 0;
  std::optional<std::uint64_t> cooling_from;
};

// The composition index at the end of the last step of `c` that irradiates.
std::optional<std::uint64_t> last_pulse_end(const req::TransmuteCase& c) {
  const auto& steps = c.steps();
  for (std::size_t k = steps.size(); k-- > 0;)
    if (steps[k].irradiation && steps[k].irradiation->rate > 0.0) return k + 1;
  return std::nullopt;
}

// Where a share holds, in the words the schedule is set in, beside the index
// the uncertainty getters take: "after 1 year of cooling, composition index
// 64" after the last pulse, "2 hours after the start, composition index 3"
// up to its end.
std::string when(const std::vector<double>& times, const Moment& m) {
  namespace schedule = kova_transmute::schedule;
  std::string at;
  if (m.index >= times.size()) {
    at = "at ";
  } else if (m.cooling_from && m.index > *m.cooling_from && *m.cooling_from < times.size()) {
    at = fmt::format("after {} of cooling, ", schedule::readable_duration(times[m.index] - times[*m.cooling_from]));
  } else if (m.index == 0) {
    at = "at the start, ";
  } else {
    at = fmt::format("{} after the start, ", schedule::readable_duration(times[m.index]));
  }
  return fmt::format("{}composition index {}", at, m.index);
}

// A share over the materials of a line, with the composition index of its
// extreme (the largest, or the least), taken from the first material that
// has it.
struct Extreme {
  Span share;
  std::optional<Moment> at;
  bool least = false;

  void add(double value, std::optional<std::uint64_t> index, std::optional<std::uint64_t> cooling_from) {
    const bool first = !(share.low <= share.high);
    if (first || (least ? value < share.low : value > share.high))
      at = index ? std::optional<Moment>(Moment{*index, cooling_from}) : std::nullopt;
    share.add(value);
  }
  // Where it holds, to follow what the share is of: " (after ...)", or over
  // several materials " (the largest after ...)".
  std::string where(const std::vector<double>& times) const {
    if (!at) return std::string();
    const bool one = percent(share.low) == percent(share.high);
    return fmt::format(" ({}{})", one ? "" : least ? "the least " : "the largest ", when(times, *at));
  }
};

// The channels whose rate the sampled cross-section uncertainty leaves out,
// each with its largest share in making a reported quantity over the steps,
// that quantity and where it holds (as the coverage report measured them);
// the least share of each quantity the uncertainty covers, and where; and
// the share of the reaction rate it covers.
struct Made {
  std::string quantity;
  double share = 0.0;
  std::optional<std::uint64_t> at;
};
struct Uncovered {
  std::optional<std::uint64_t> cooling_from;  // see Moment
  std::optional<double> covered;
  std::map<std::string, Made> channels;  // "Co59 (n,gamma)" -> what it makes
  std::vector<std::pair<std::string, std::pair<double, std::uint64_t>>> least;  // in the order of QUANTITIES
};

// The reported quantities, in the order a line names them.
constexpr const char* QUANTITIES[] = {"activity", "decay heat", "contact dose"};

Uncovered uncovered(const kova_transmute::uncertainty_info::Info& info) {
  Uncovered out;
  out.covered = info.rate_fraction_covered_total;
  for (const auto& channel : info.channels_without_covariance) {
    const auto it = info.uncovered_quantity_share.find(channel);
    const auto at = info.uncovered_quantity_at.find(channel);
    // A channel that drives nothing in any step makes none of any quantity.
    auto& made = out.channels[channel.first + " " + channel.second];
    made = it != info.uncovered_quantity_share.end() ? Made{it->second.first, it->second.second, std::nullopt}
                                                     : Made{"activity", 0.0, std::nullopt};
    if (at != info.uncovered_quantity_at.end()) made.at = at->second;
  }
  for (const char* quantity : QUANTITIES)
    if (const auto it = info.least_covered_quantity.find(quantity); it != info.least_covered_quantity.end())
      out.least.emplace_back(quantity, it->second);
  return out;
}

std::vector<std::string> coverage_lines(const std::vector<req::TransmuteCase>& cases,
                                        const kova_transmute::results::TransmutationResults& results) {
  std::vector<std::pair<std::uint32_t, Uncovered>> found;
  for (const auto& c : cases) {
    if (!irradiates(c)) continue;
    const auto id = ma::id_of(*c.material);
    const auto it = results.uncertainty_info.find(id);
    if (it == results.uncertainty_info.end() || it->second.channels_without_covariance.empty()) continue;
    found.emplace_back(id, uncovered(it->second));
    found.back().second.cooling_from = last_pulse_end(c);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Materials with the same uncovered channels and measured quantities share
  // a line, with the span of every share over them; a channel's quantity is
  // the one of its largest share.
  struct Channel {
    Extreme share;
    std::string quantity;
  };
  struct Group {
    Span covered;
    std::map<std::string, Extreme> least;  // by quantity
    std::map<std::string, Channel> channels;
    std::vector<std::map<std::string, double>> each;  // per material, for the largest share of those not named
  };
  // Covered share of the rate known, quantities measured, channels.
  using Key = std::tuple<bool, std::vector<std::string>, std::vector<std::string>>;
  Lines<Key, Group> lines;
  for (const auto& [id, u] : found) {
    Key key{u.covered.has_value(), {}, {}};
    for (const auto& [quantity, _] : u.least) std::get<1>(key).push_back(quantity);
    for (const auto& [name, _] : u.channels) std::get<2>(key).push_back(name);
    auto& g = lines.at(key, id);
    if (u.covered) g.covered.add(*u.covered);
    for (const auto& [quantity, least] : u.least) {
      auto& e = g.least[quantity];
      e.least = true;
      e.add(least.first, least.second, u.cooling_from);
    }
    auto& shares = g.each.emplace_back();
    for (const auto& [name, made] : u.channels) {
      auto& ch = g.channels[name];
      if (ch.quantity.empty() || made.share > ch.share.share.high) ch.quantity = made.quantity;
      ch.share.add(made.share, made.at, u.cooling_from);
      shares[name] = made.share;
    }
  }
  const auto& times = results.times;
  return lines.text([&](const std::vector<std::uint32_t>& ids, const Key& key, const Group& g) {
    // Largest share of a quantity first, so that the channel that matters
    // most is read first, whatever its share of the reaction rate.
    std::vector<std::pair<std::string, Channel>> ranked(g.channels.begin(), g.channels.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.second.share.share.high > b.second.share.share.high;
    });
    // Channels that make some of a quantity are named, the largest first;
    // the rest are counted.
    std::size_t named = 0;
    while (named < std::min(ranked.size(), NAMED) && ranked[named].second.share.share.high > 0.0) ++named;
    std::vector<std::string> items;
    for (std::size_t i = 0; i < named; ++i) {
      const auto& [name, ch] = ranked[i];
      items.push_back(fmt::format("{} {}{} of the {}{}", name, i == 0 ? "makes up to " : "", ch.share.share.text(),
                                  ch.quantity, ch.share.where(times)));
    }
    if (ranked.size() > named) {
      Span rest;
      for (const auto& shares : g.each) {
        double largest = 0.0;
        for (std::size_t i = named; i < ranked.size(); ++i) largest = std::max(largest, shares.at(ranked[i].first));
        rest.add(largest);
      }
      const std::size_t n = ranked.size() - named;
      const std::string channels = fmt::format("{}{} channel{}", n, named ? " more" : "", n == 1 ? "" : "s");
      items.push_back(rest.high > 0.0
                          ? fmt::format("{} at most {}{}", channels, rest.text(), n == 1 ? "" : " each")
                          : fmt::format("{} {} none of the activity, decay heat or contact dose", channels,
                                        n == 1 ? "makes" : "make"));
    }
    // What the spread covers of each quantity where it covers least, then
    // of the reaction rate.
    std::vector<std::string> quantities;
    for (const auto& quantity : std::get<1>(key)) {
      const auto& e = g.least.at(quantity);
      quantities.push_back(fmt::format("{} of the {}{}", e.share.text(), quantity, e.where(times)));
    }
    const std::string rate = std::get<0>(key) ? fmt::format("{} of the reaction rate", g.covered.text())
                                              : std::string("only part of the reaction rate");
    const std::string covers = quantities.empty()
                                   ? "covers " + rate
                                   : fmt::format("covers as little as {}, and {}", prose_list(quantities), rate);
    return fmt::format(
        "{}: the sampled cross-section uncertainty {}; without covariance data, {}, so {} uncertainty is left out of "
        "the spread (an Estimate's `covered` is the share of its quantity the spread covers)",
        materials_text(ids), covers, prose_list(items), ranked.size() == 1 ? "its" : "their");
  });
}

// The call that sets the branching subsection of the library whose
// reactions the run read: its source when it offers one, else how to write
// one there first.
std::string branching_call() {
  namespace url_cache = pelm_nuclide::storage::url_cache;
  // The configuration lock is never taken while this thread holds the
  // interpreter lock.
  const auto [source, offered] = py::without_gil([] {
    const auto source = pelm_nuclide::config::with_config(
        [](const pelm_nuclide::config::Config& c) { return c.effective_reactions(); });
    bool offered = false;
    if (source && url_cache::is_keyword(*source)) {
      for (const auto s : url_cache::provided_subsections(*source)) offered = offered || s == "branching";
    } else if (source) {
      std::error_code ec;
      offered = std::filesystem::is_directory(std::filesystem::path(*source) / "branching", ec);
    }
    return std::pair{source, offered};
  });
  const std::string library = source.value_or("LIB");
  const std::string set = fmt::format("kova.set_transmutation_branch_ratios({})", kova::text::quoted(library));
  if (offered) return set;
  return fmt::format("kova.convert_branching(neutron_files, decay_files, {}) (it writes the branching subsection "
                     "there), then {}",
                     kova::text::quoted(library), set);
}

// The reactions the run drove whose evaluations list a final state on an
// isomer, when no branching subsection is set: without one, each of these
// reactions goes whole to its ground-state product, and an (n,n') that
// leaves the nuclide itself in an isomer makes nothing.
std::vector<std::string> unused_isomer_lines(const kova::chain::LoadedChain& chain,
                                             const kova_transmute::results::TransmutationResults& results) {
  if (chain.has_branching || !chain.listed_isomers || chain.listed_isomers->empty()) return {};
  // Steps solved with the same rates share one table, across materials too:
  // each table is read once.
  std::set<const kova_transmute::results::StepRateTable*> read;
  std::set<std::string> driven;
  for (const auto& [id, steps] : results.step_rates)
    for (const auto& table : steps)
      if (table && read.insert(table.get()).second)
        for (const auto& [parent, kinds] : *table)
          if (chain.listed_isomers->contains(parent)) driven.insert(parent);
  std::vector<std::string> channels;
  bool inelastic = false;  // an (n,n') among the channels named
  for (const auto& parent : driven)
    for (const auto& [reaction, isomers] : chain.listed_isomers->at(parent)) {
      if (channels.size() < NAMED) inelastic = inelastic || reaction == "(n,n')";
      channels.push_back(fmt::format("{} {} {}", parent, reaction, fmt::join(isomers, "/")));
    }
  if (channels.empty()) return {};
  const bool one = channels.size() == 1;
  return {fmt::format(
      "no isomeric branching is set, so the isomer production lists (MF=8/9/10) of the evaluations go unused for "
      "{}: {} only {} ground-state product{}{}. Set the branching with {}",
      prose_list(channels, NAMED), one ? "the reaction makes" : "these reactions make", one ? "its" : "their", one ? "" : "s",
      inelastic ? ", and an (n,n') that leaves the nuclide in its own isomer makes nothing at all" : "",
      branching_call())};
}

}  // namespace

void warn_about_unused_isomer_lists(const kova::chain::LoadedChain& chain,
                                    const kova_transmute::results::TransmutationResults& results) {
  warn(unused_isomer_lines(chain, results));
}

void warn_about_gaps(const std::vector<req::TransmuteCase>& cases, const kova::chain::ChainMap& chain,
                     const kova_transmute::results::TransmutationResults& results,
                     const std::optional<kova_transmute::uncertainty::UncertaintyRequest>& request) {
  for (const auto& lines : undriven_warnings(cases, chain)) warn(lines);
  if (request && request->has(kova_transmute::uncertainty::Source::CrossSections))
    warn(coverage_lines(cases, results));
}

}  // namespace kova_python::transmute
