// Building the burn-up matrix of one step: decay daughters and the light
// nuclides of decay modes, reaction products and their light particles parsed
// from the reaction names, fission products by the weights of the yield sets,
// the losses on the diagonal.  Non-zero rates whose products the loaded
// subsections cannot represent are refused, NaN included.
#include <kova/matrix.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kova/common/panic.hpp>
#include <kova/reactions.hpp>

namespace kova::matrix {

namespace {

// Light nuclides of decay modes that emit protons or alpha particles.
struct DecayRow {
  // Compared with a chain's decay type first exactly as written, then after both are put in
  // canonical form by canonical_decay_mode.
  std::string_view type;
  // Every mode here releases a single kind of light nuclide, so one entry holds its name and its
  // count per decay.
  std::array<LightNuclide, 1> products;
};
// Every type listed contains the letter 'p' ('alpha' included), and decay_particle_products relies
// on that to skip the canonical lookup for any type without one.
constexpr std::array<DecayRow, 9> DECAY_PRODUCTS{{
    {"p", {{{"H1", 1.0}}}},
    {"p,p", {{{"H1", 2.0}}}},
    {"alpha", {{{"He4", 1.0}}}},
    {"ec/beta+,p", {{{"H1", 1.0}}}},
    {"ec/beta+,2p", {{{"H1", 2.0}}}},
    {"beta-,alpha", {{{"He4", 1.0}}}},
    {"beta-,2alpha", {{{"He4", 2.0}}}},
    {"ec/beta+,alpha", {{{"He4", 1.0}}}},
    {"ec/beta+,2alpha", {{{"He4", 2.0}}}},
}};

// Reaction light nuclides, read from the outgoing particles of each name of
// the reaction-name table: after the comma, tokens left to right, "3He" a
// helion, otherwise an optional multiplicity and one of n, p, d, t, a.
// Neutrons are not counted.
using LightTable = std::unordered_map<std::string_view, std::vector<LightNuclide>>;

// Reads only the text between the first comma and the last closing parenthesis; a name without
// both, or with the parenthesis first such as "fission", gives no products. Example: "(n,2na)"
// leaves "2na", where the digit gives count 2 to n (not counted), then 'a' with count 1 gives one
// He4.
std::vector<LightNuclide> parse_outgoing(std::string_view name) {
  std::vector<LightNuclide> out;
  const auto comma = name.find(',');
  const auto close = name.rfind(')');
  if (comma == std::string_view::npos || close == std::string_view::npos || close < comma) {
    return out;
  }
  std::string_view rest = name.substr(comma + 1, close - comma - 1);
  // Without this check the 'g' of "gamma" would reach the switch below and panic as an unknown
  // particle.
  if (rest == "gamma" || rest == "fission") return out;
  while (!rest.empty()) {
    // Tested before the digits, so the 3 of "3He" is not read as a multiplicity of a particle 'H',
    // which would panic.
    if (rest.starts_with("3He")) {
      out.push_back({"He3", 1.0});
      rest.remove_prefix(3);
      continue;
    }
    double count = 1.0;
    // Several digits build one base-ten count; a token with no digits counts once.
    if (rest.front() >= '0' && rest.front() <= '9') {
      count = 0.0;
      while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        count = count * 10.0 + (rest.front() - '0');
        rest.remove_prefix(1);
      }
    }
    // A multiplicity must be followed by a particle letter, so "(n,2)" panics here.
    if (rest.empty()) panic("reaction name {} ends with a multiplicity", name);
    const char particle = rest.front();
    rest.remove_prefix(1);
    switch (particle) {
      // Neutrons are skipped, but their multiplicity has still been consumed, so "2np" goes on
      // with 'p'.
      case 'n': break;
      case 'p': out.push_back({"H1", count}); break;
      case 'd': out.push_back({"H2", count}); break;
      case 't': out.push_back({"H3", count}); break;
      case 'a': out.push_back({"He4", count}); break;
      // Because light_table parses every name of the table, any table row with another letter
      // panics on the first call of light_table.
      default: panic("reaction name {} has an unknown outgoing particle", name);
    }
  }
  return out;
}

// Parsed once for the whole reaction-name table on first use; the function-local static is built
// by one caller, and concurrent first callers wait for it.
const LightTable& light_table() {
  static const LightTable TABLE = [] {
    LightTable table;
    for (const auto& row : reactions::table()) table.emplace(row.name, parse_outgoing(row.name));
    return table;
  }();
  return TABLE;
}

using PositionIndex = std::unordered_map<std::string_view, std::size_t>;

// Callers drop any product whose name is not in the step's order when this returns nullopt.
std::optional<std::size_t> position_of(const PositionIndex& index, std::string_view name) {
  const auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// Refuses non-zero rates whose products the chain cannot represent because a
// subsection was not loaded.
Result<void> check_loaded_subsections(std::span<const std::string> order, const RateMap& rates,
                                      bool reactions_loaded, bool fission_yields_loaded) {
  // Nothing can be refused when both subsections are loaded, or when there are no nuclides or no
  // rates at all.
  if ((reactions_loaded && fission_yields_loaded) || order.empty() || rates.empty()) return {};
  std::vector<std::pair<std::string_view, std::string_view>> found;
  for (const std::string& name : order) {
    const auto it = rates.find(name);
    if (it == rates.end()) continue;
    for (const auto& [type, rate] : it->second) {
      if (rate == 0.0) continue;  // a NaN is not zero and is refused too
      // To get here one subsection is missing. Without reactions, every non-zero rate is refused.
      // With reactions but without yields, only types whose name contains "fission" are refused.
      if (!reactions_loaded || type.find("fission") != std::string::npos) {
        found.emplace_back(name, type);
      }
    }
  }
  if (found.empty()) return {};
  // Sorting and removing duplicates makes the message list each nuclide and type pair once, in a
  // stable order, even when a name repeats in `order`.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  const std::size_t k = found.size();
  std::string listed;
  // At most three pairs are spelled out. With k = 5 the subject reads "5 nuclides (A t1, B t2, C
  // t3, ...)"; with k = 1 it is just "A t1" and the verb is "has".
  for (std::size_t j = 0; j < std::min<std::size_t>(k, 3); ++j) {
    if (j > 0) listed += ", ";
    listed += fmt::format("{} {}", found[j].first, found[j].second);
  }
  const std::string subject = k == 1   ? listed
                              : k <= 3 ? fmt::format("{} nuclides ({})", k, listed)
                                       : fmt::format("{} nuclides ({}, ...)", k, listed);
  const std::string_view verb = k == 1 ? "has" : "have";
  // A missing reactions subsection is reported first, even when yields are also missing.
  if (!reactions_loaded) {
    return fail(
        "the reactions subsection is not loaded, but {} in this material {} a non-zero reaction "
        "rate. Call kova.set_transmutation_reactions with a library keyword or a chain directory, or "
        "drive this material with no reaction rates for a decay-only calculation",
        subject, verb);
  }
  return fail(
      "the fission-yields subsection is not loaded, but {} in this material {} a non-zero fission "
      "rate, so those fission products would be lost while their parents still burn. Call "
      "kova.set_transmutation_fission_yields with a library keyword or a chain directory",
      subject, verb);
}

// Scratch space of the fission products: one zeroed accumulator per order
// position and the positions touched by the current fission edge.
struct FissionScratch {
  // One slot per order position, all zero between fission edges.
  std::vector<double> accumulator;
  // Positions given a non-zero sum by the current edge, so that only those are emitted and reset.
  std::vector<std::size_t> touched;
};

// Products of one fission edge (rate r, branching b) of `nuclide` at column i:
// each product gets the spectrum-weighted yield sum_k w_k y_k.
Result<void> emit_fission_products(const chain::ChainNuclide& nuclide, std::string_view type,
                                   std::size_t i, double r, double b, const WeightMap& weights,
                                   const PositionIndex& index, FissionScratch& scratch,
                                   std::vector<Triplet>& out) {
  // A nuclide that has yields and a non-zero fission rate must have weights; no default is
  // assumed.
  const auto it = weights.find(nuclide.name);
  if (it == weights.end()) {
    return fail(
        "no fission-yield spectrum weights for {}, which has yields and a non-zero {} rate; the "
        "driver must compute them from the flux",
        nuclide.name, type);
  }
  const auto& records = nuclide.fission_yields->entries();
  const std::vector<double>& w = it->second;
  // Weight k pairs with the k-th tabulated energy. Zero weights are skipped before the bound
  // check, so zero weights past the end of the table are accepted.
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (w[k] == 0.0) continue;
    if (k >= records.size()) {
      // Leave the scratch space zeroed for the caller's next use.
      for (const std::size_t p : scratch.touched) scratch.accumulator[p] = 0.0;
      scratch.touched.clear();
      return fail("{} has {} fission-yield spectrum weights but {} tabulated energies",
                  nuclide.name, w.size(), records.size());
    }
    for (const auto& [product, yield] : records[k].yields) {
      const auto p = position_of(index, product);
      if (!p) continue;
      // A position is recorded the first time its sum goes from zero to non-zero; products outside
      // the order are dropped.
      if (scratch.accumulator[*p] == 0.0) scratch.touched.push_back(*p);
      scratch.accumulator[*p] += w[k] * yield;
    }
  }
  // Example: weights {0.3, 0.7} and yields 0.02 and 0.04 of one product give 0.3·0.02 + 0.7·0.04 =
  // 0.034, emitted at that product's row in column i as r·b·0.034.
  for (const std::size_t p : scratch.touched) {
    out.push_back({p, i, (r * b) * scratch.accumulator[p]});
    // Reset here so the next edge starts from zeroed scratch space without refilling all n slots.
    scratch.accumulator[p] = 0.0;
  }
  scratch.touched.clear();
  return {};
}

}  // namespace

// Splits on commas, strips a leading multiplicity of up to nine digits from each token, and merges
// equal adjacent tokens by adding their counts. So "p,p" and "2p" both give "2p", and a count of 1
// is not written.
std::string canonical_decay_mode(std::string_view type) {
  std::vector<std::pair<std::uint64_t, std::string_view>> steps;
  while (true) {
    const auto comma = type.find(',');
    std::string_view token = type.substr(0, comma);
    std::uint64_t count = 0;
    std::size_t digits = 0;
    // Nine digits at most keep one count below 10^9. Further digits stay in the token's name.
    while (digits < token.size() && digits < 9 && token[digits] >= '0' && token[digits] <= '9') {
      count = count * 10 + static_cast<std::uint64_t>(token[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits == token.size()) {
      count = 1;  // no multiplicity (a name made of digits alone is kept whole)
    } else {
      token.remove_prefix(digits);
    }
    // Only neighbours merge: "p,alpha,p" stays three steps and matches no combined form.
    if (!steps.empty() && steps.back().second == token) {
      steps.back().first += count;
    } else {
      steps.emplace_back(count, token);
    }
    if (comma == std::string_view::npos) break;
    type.remove_prefix(comma + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i) out += ',';
    if (steps[i].first != 1) out += std::to_string(steps[i].first);
    out += steps[i].second;
  }
  return out;
}

std::span<const LightNuclide> decay_particle_products(std::string_view decay_type) {
  // Canonical forms of the table rows, computed once, in the same order as DECAY_PRODUCTS so index
  // i pairs them.
  static const std::vector<std::string> canonical = [] {
    std::vector<std::string> out;
    for (const auto& row : DECAY_PRODUCTS) out.push_back(canonical_decay_mode(row.type));
    return out;
  }();
  // An exact match needs no allocation, so it is tried before canonicalising the type.
  for (const auto& row : DECAY_PRODUCTS) {
    if (row.type == decay_type) return row.products;
  }
  // Every mode of the table releases protons or alpha particles.
  if (decay_type.find('p') == std::string_view::npos) return {};
  const std::string wanted = canonical_decay_mode(decay_type);
  for (std::size_t i = 0; i < DECAY_PRODUCTS.size(); ++i) {
    if (canonical[i] == wanted) return DECAY_PRODUCTS[i].products;
  }
  return {};
}

// Reaction types not in the reaction-name table give no light nuclides.
std::span<const LightNuclide> light_particle_products(std::string_view reaction_type) {
  const LightTable& table = light_table();
  const auto it = table.find(reaction_type);
  if (it == table.end()) return {};
  return it->second;
}

// Column i is the source nuclide order[i] and the row is the product. Productions go in as
// positive entries and the total loss goes on the diagonal as a negative one. Triplets are
// appended, never summed, so one row and column pair can occur several times.
Result<MatrixTriplets> build_matrix_triplets(const chain::ChainMap& nuclides,
                                             std::span<const std::string> order,
                                             const RateMap& rates, const WeightMap& weights,
                                             bool reactions_loaded, bool fission_yields_loaded) {
  KOVA_TRY_VOID(check_loaded_subsections(order, rates, reactions_loaded, fission_yields_loaded));

  const std::size_t n = order.size();
  PositionIndex index;
  index.reserve(n);
  // Keys are views into `order`'s strings. A name repeated in `order` maps to its last position.
  for (std::size_t i = 0; i < n; ++i) index.insert_or_assign(std::string_view(order[i]), i);

  FissionScratch scratch;
  // Zero-filled once. emit_fission_products leaves it zeroed after each edge, so it is reused
  // across all nuclides.
  scratch.accumulator.assign(n, 0.0);
  std::vector<Triplet> out;

  for (std::size_t i = 0; i < n; ++i) {
    const auto found = nuclides.find(order[i]);
    if (found == nuclides.end()) continue;  // unknown nuclide: keeps its density
    const chain::ChainNuclide& nuclide = found->second;

    // Decay, unless the half-life means stable (`chain::decay_constant`).
    const std::optional<double> decay = chain::decay_constant(nuclide);
    // A stable nuclide contributes no decay loss, so its loss starts from zero.
    const double lambda = decay.value_or(0.0);
    if (decay) {
      for (const chain::ChainReaction& mode : nuclide.decay_modes) {
        // Each mode's share λ·b goes to the daughter, and to each light nuclide scaled by its
        // count (two He4 for "beta-,2alpha").
        const double rate = lambda * mode.branching_ratio;
        if (mode.target) {
          if (const auto p = position_of(index, *mode.target)) out.push_back({*p, i, rate});
        }
        for (const LightNuclide& light : decay_particle_products(mode.type)) {
          if (const auto p = position_of(index, light.name)) out.push_back({*p, i, light.count * rate});
        }
      }
    }

    // Reactions, visited by type in byte order, edges of a type in list order.
    double loss = lambda;
    const auto nuclide_rates = rates.find(order[i]);
    if (nuclide_rates != rates.end()) {
      // The std::map orders types by bytes, so the triplet order does not depend on the chain's
      // edge order across types.
      std::map<std::string_view, std::vector<const chain::ChainReaction*>> by_type;
      for (const chain::ChainReaction& edge : nuclide.reactions) by_type[edge.type].push_back(&edge);
      for (const auto& [type, edges] : by_type) {
        const auto rate_it = nuclide_rates->second.find(std::string(type));
        const double r = rate_it == nuclide_rates->second.end() ? 0.0 : rate_it->second;
        // A type with a zero or absent rate adds neither loss nor products.
        if (r == 0.0) continue;
        loss += r;
        // Fission is recognised by substring, the same test check_loaded_subsections uses to
        // refuse fission rates without yields.
        const bool fission = type.find("fission") != std::string_view::npos;
        for (const chain::ChainReaction* edge : edges) {
          const double rate = r * edge->branching_ratio;
          if (edge->target) {
            if (const auto p = position_of(index, *edge->target)) out.push_back({*p, i, rate});
          }
          for (const LightNuclide& light : light_particle_products(edge->type)) {
            if (const auto p = position_of(index, light.name)) out.push_back({*p, i, light.count * rate});
          }
          // A fission edge without yields still gives its target and the loss, but no fission
          // products.
          if (fission && nuclide.fission_yields) {
            KOVA_TRY_VOID(emit_fission_products(nuclide, type, i, r, edge->branching_ratio, weights,
                                                index, scratch, out));
          }
        }
      }
    }

    // A zero loss is left out rather than stored as an explicit zero entry.
    if (loss != 0.0) out.push_back({i, i, -loss});
  }
  return MatrixTriplets{std::move(out), n};
}

// Each edge gets r times its branching ratio. Edges of one type with the same target, including
// two with no target, add into one entry. Nuclides absent from the chain or without reactions are
// skipped, as are zero rates.
PerEdgeRates per_edge_rates(const chain::ChainMap& nuclides, const RateMap& rates) {
  PerEdgeRates result;
  for (const auto& [name, nuclide_rates] : rates) {
    const auto found = nuclides.find(name);
    if (found == nuclides.end() || found->second.reactions.empty()) continue;
    for (const chain::ChainReaction& edge : found->second.reactions) {
      const auto rate_it = nuclide_rates.find(edge.type);
      if (rate_it == nuclide_rates.end() || rate_it->second == 0.0) continue;
      const double share = rate_it->second * edge.branching_ratio;
      auto& entries = result[name][edge.type];
      const auto same = std::find_if(entries.begin(), entries.end(),
                                     [&](const EdgeRate& e) { return e.target == edge.target; });
      if (same != entries.end()) {
        same->rate += share;
      } else {
        entries.push_back({edge.target, share});
      }
    }
  }
  return result;
}

}  // namespace kova::matrix
