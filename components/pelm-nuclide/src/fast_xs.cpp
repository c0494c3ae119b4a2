// Building the transport lookup of one temperature: the reactions' values laid
// on the union grid (zeros below each threshold), the summed cross sections,
// the channel groups as flat tables (channel c of point i at i * channels + c)
// and the logarithmic bin index.  Built once from a complete reaction map and
// read-only afterwards.
#include "pelm_nuclide/fast_xs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "pelm_nuclide/synthesis.hpp"

namespace pelm_nuclide::nuclide {

using buffer::F64Buffer;
using reaction_product::ProductParticle;

namespace {

// Shortest round-trip scientific form with a bare exponent: 1e-5, 2.5e7, 0e0.
std::string exponent_form(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  // Scientific form without a precision gives the shortest text that reads back to the same
  // double, such as 2.5e+07 or 1e-05.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool negative = false;
  // Drops the exponent's sign and leading zeros and restores only a minus: 2.5e+07 becomes 2.5e7,
  // 1e-05 becomes 1e-5, and 0e+00 becomes 0e0.
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    negative = exp[0] == '-';
    exp.erase(0, 1);
  }
  const auto nz = exp.find_first_not_of('0');
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return mantissa + "e" + (negative ? "-" : "") + exp;
}

bool is_fission_mt(std::int32_t mt) noexcept { return mt == 18 || mt == 19 || mt == 20 || mt == 21 || mt == 38; }
// Left out of the partials given to synthesize, which returns the summed MTs; 3 and 27 are read
// from its result.
bool is_redundant_sum(std::int32_t mt) noexcept { return mt == 1 || mt == 3 || mt == 4 || mt == 27 || mt == 101; }

bool has_particle(const reaction::Reaction& r, ProductParticle p) {
  return std::any_of(r.products.begin(), r.products.end(), [p](const auto& prod) { return prod.particle == p; });
}

// n zeros, then the reaction's values from its threshold index on, cut at n.
std::vector<double> values_on_grid(const reaction::Reaction& r, std::size_t n) {
  // A threshold_idx at or past n leaves all zeros, and n - threshold_idx is only evaluated after
  // threshold_idx < n holds, so it cannot wrap. For example, n = 5, threshold_idx = 3 and values a
  // to d give 0, 0, 0, a, b.
  std::vector<double> out(n, 0.0);
  const auto xs = r.cross_section.values();
  for (std::size_t k = 0; k < xs.size() && r.threshold_idx < n && k < n - r.threshold_idx; ++k)
    out[r.threshold_idx + k] = xs[k];
  return out;
}

// cross_section_at on every grid point, 0 where it has none.
std::vector<double> looked_up(const reaction::Reaction& r, std::span<const double> grid) {
  // Unlike values_on_grid, which places values by index, this evaluates the reaction at each
  // energy of the given grid.
  std::vector<double> out(grid.size(), 0.0);
  for (std::size_t i = 0; i < grid.size(); ++i) out[i] = r.cross_section_at(grid[i]).value_or(0.0);
  return out;
}

bool any_positive(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return x > 0.0; });
}

struct Channel {
  std::int32_t mt;
  std::vector<double> values;
  reaction::ReactionPtr reaction;
};

std::vector<std::vector<double>> values_of(const std::vector<Channel>& channels) {
  std::vector<std::vector<double>> out;
  out.reserve(channels.size());
  for (const auto& c : channels) out.push_back(c.values);
  return out;
}

// Point-major layout: channels a and b with n = 3 give a0 b0 a1 b1 a2 b2.
F64Buffer flat(const std::vector<Channel>& channels, std::size_t n) {
  return F64Buffer::from_slice(flatten_row_major(values_of(channels), n));
}

// The inelastic channels in the order a sampler should try them.
const std::vector<std::int32_t>& inelastic_preference() {
  // MTs 51 to 91 in ascending order come first, then the listed MTs in the order written.
  static const std::vector<std::int32_t> list = [] {
    std::vector<std::int32_t> l;
    for (std::int32_t mt = 51; mt <= 91; ++mt) l.push_back(mt);
    for (std::int32_t mt : {16, 17, 22, 28, 32, 33, 34, 5, 23, 24, 25, 37, 41, 44, 45, 11, 29, 30, 35, 36, 42})
      l.push_back(mt);
    return l;
  }();
  return list;
}

}  // namespace

std::vector<double> flatten_row_major(const std::vector<std::vector<double>>& channels, std::size_t n) {
  // A channel shorter than n leaves zeros at its missing points, and values past n are dropped.
  if (channels.empty() || n == 0) return {};
  const std::size_t c = channels.size();
  std::vector<double> out(n * c, 0.0);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < c; ++k)
      if (j < channels[k].size()) out[j * c + k] = channels[k][j];
  return out;
}

// Returns positions into mts, not MTs: first each position whose MT is in the preference list, in
// list order, then every other position in input order. An empty skip matches no position.
std::vector<std::size_t> FastXSGrid::build_inelastic_walk_order(std::span<const std::int32_t> mts,
                                                                std::optional<std::size_t> skip) {
  std::vector<std::size_t> order;
  const auto& pref = inelastic_preference();
  for (std::int32_t mt : pref)
    for (std::size_t k = 0; k < mts.size(); ++k)
      if (mts[k] == mt && skip != k) order.push_back(k);
  const std::set<std::int32_t> preferred(pref.begin(), pref.end());
  for (std::size_t k = 0; k < mts.size(); ++k)
    if (!preferred.contains(mts[k]) && skip != k) order.push_back(k);
  return order;
}

kova::Result<FastXSGrid> FastXSGrid::build(const F64Buffer& grid, const reaction::ReactionMap& reactions,
                                           const fission_photon::FissionPhotonRelease* fission_photon,
                                           std::string_view label) {
  const std::size_t n = grid.size();
  if (n == 0) return kova::fail("{}: no energy grid to build the transport lookup from", label);
  const double first = grid[0];
  const double last = grid[n - 1];
  // log(first) and log(last) must be finite and distinct; a NaN also fails, since every comparison
  // with NaN is false.
  if (!(first > 0.0 && last > first && std::isfinite(last)))
    return kova::fail(
        "{}: the energy grid runs from {} to {} eV, which cannot be indexed logarithmically. The grid has to start "
        "above zero and end above where it starts.",
        label, exponent_form(first), exponent_form(last));
  // The index stores grid positions as uint32, so the largest position n - 1 must fit.
  if (n - 1 > std::numeric_limits<std::uint32_t>::max())
    return kova::fail("{}: the energy grid has {} points, more than the logarithmic index can address", label, n);
  const auto g = grid.values();

  synthesis::Partials partials;
  for (const auto& [mt, r] : reactions)
    if (r && !is_redundant_sum(mt)) partials.emplace(mt, values_on_grid(*r, n));

  std::vector<Channel> scattering;
  std::vector<Channel> fission;
  for (const auto& [mt, r] : reactions) {
    // Only non-redundant reactions with a neutron product become channels, fission MTs in one
    // group and all the others in scattering.
    if (!r || r->redundant || !has_particle(*r, ProductParticle::Neutron)) continue;
    const auto p = partials.find(mt);
    // Reuses the partial when there is one; a summed MT such as 4 has none and is laid on the grid
    // afresh.
    Channel c{mt, p != partials.end() ? p->second : values_on_grid(*r, n), r};
    (is_fission_mt(mt) ? fission : scattering).push_back(std::move(c));
  }

  std::vector<double> fission_sum(n, 0.0);
  for (const auto& c : fission)
    for (std::size_t i = 0; i < n; ++i) fission_sum[i] += c.values[i];

  auto sums = synthesis::synthesize(partials, n);
  const std::vector<double> zeros(n, 0.0);
  const std::vector<double>& sum3 = sums.contains(3) ? sums.at(3) : zeros;
  const std::vector<double>& sum27 = sums.contains(27) ? sums.at(27) : zeros;
  const auto el_it = partials.find(2);
  const std::vector<double>& elastic = el_it != partials.end() ? el_it->second : zeros;
  const std::vector<double> nonelastic_scattering = synthesis::non_elastic_scattering(partials, n);

  FastXSGrid out;
  out.point_xs.resize(n);
  // For example, elastic 4, MT 3 sum 6, MT 27 sum 2.5 and fission 1.5 give total 10, absorption 1
  // and fission 1.5.
  for (std::size_t i = 0; i < n; ++i) {
    PointXs& p = out.point_xs[i];
    p.scattering = elastic[i] + nonelastic_scattering[i];
    p.absorption = sum27[i] - fission_sum[i];
    p.total = elastic[i] + sum3[i];
    p.fission = fission_sum[i];
  }

  // The scattering sum runs over elastic and more: it can only fall below
  // elastic when a partial is negative, badly rounded or counted twice.
  const auto elastic_channel =
      std::find_if(scattering.begin(), scattering.end(), [](const Channel& c) { return c.mt == 2; });
  if (elastic_channel != scattering.end()) {
    for (std::size_t i = 0; i < n; ++i) {
      const double el = elastic_channel->values[i];
      const double sc = out.point_xs[i].scattering;
      // Slack is 1e-6 of elastic plus 2^-52: with elastic at 10 barns the sum may fall to about
      // 9.99999 before the build fails.
      if (sc < (el - 1e-6 * std::fabs(el)) - 0x1.0p-52)
        return kova::fail(
            "{}: at {} eV the scattering cross section is {} barns, below the {} barns of elastic scattering alone, "
            "which it is a sum over. Something it was built from is rounded, negative or double counted.",
            label, kova::text::sci(g[i], 6), kova::text::plain(sc), kova::text::plain(el));
    }
    // A position among the scattering channels, not an MT; it stays unset when MT 2 is not a
    // channel.
    out.elastic_index = static_cast<std::size_t>(elastic_channel - scattering.begin());
  }

  auto index = blend::build_log_grid_index(g);
  out.log_e_min = index.log_e_min;
  out.inv_log_step = index.inv_log_step;
  out.log_index = std::move(index.index);

  out.scattering_xs = flat(scattering, n);
  out.fission_xs = flat(fission, n);
  for (const auto& c : scattering) {
    out.scattering_mts.push_back(c.mt);
    out.scattering_reactions.push_back(c.reaction);
  }
  for (const auto& c : fission) {
    out.fission_mts.push_back(c.mt);
    out.fission_reactions.push_back(c.reaction);
    // Set when any fission channel is MT 19, 20, 21 or 38 rather than 18.
    if (c.mt != 18) out.has_partial_fission = true;
  }
  // Runs after scattering_mts is complete, so positions match the scattering_xs columns, with
  // elastic left out.
  out.inelastic_walk_order = build_inelastic_walk_order(out.scattering_mts, out.elastic_index);

  if (const auto it = reactions.find(101); it != reactions.end()) out.absorption_reaction = it->second;
  const auto cap = partials.find(102);
  out.capture_xs = F64Buffer::from_slice(cap != partials.end() ? cap->second : zeros);

  std::vector<Channel> photon;
  for (const auto& [mt, r] : reactions) {
    if (!r || !has_particle(*r, ProductParticle::Photon)) continue;
    auto values = looked_up(*r, g);
    // Any reaction with a photon product counts, summed MTs included, but only when positive at
    // some grid point.
    if (any_positive(values)) photon.push_back(Channel{mt, std::move(values), r});
  }

  // MTs 1, 4, 101 and 1001 and every MT already in a group are excluded; each remaining reaction
  // positive somewhere becomes an absorption channel with no reaction pointer.
  std::set<std::int32_t> covered = {1, 4, 101, 1001};
  for (const auto* group : {&scattering, &fission, &photon})
    for (const auto& c : *group) covered.insert(c.mt);
  if (!out.capture_xs.empty()) covered.insert(102);
  std::vector<Channel> absorption;
  for (const auto& [mt, r] : reactions) {
    if (!r || covered.contains(mt)) continue;
    auto values = looked_up(*r, g);
    if (any_positive(values)) absorption.push_back(Channel{mt, std::move(values), nullptr});
  }

  std::vector<double> factor;
  if (fission_photon != nullptr) {
    factor.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double p = fission_photon->prompt.eval(g[i]);
      const double d = fission_photon->delayed.eval(g[i]);
      // Prompt 7 and delayed 1 give 8/7, about 1.143; a non-positive prompt or a negative delayed
      // gives 1.
      factor[i] = (p > 0.0 && d >= 0.0) ? (p + d) / p : 1.0;
    }
  }

  std::vector<double> production(n, 0.0);
  for (const auto& c : photon) {
    const bool scaled = is_fission_mt(c.mt) && !factor.empty();
    for (std::size_t i = 0; i < n; ++i) {
      double s = c.values[i];
      if (scaled) s *= factor[i];
      if (!(s > 0.0)) continue;
      for (const auto& prod : c.reaction->products) {
        if (prod.particle != ProductParticle::Photon) continue;
        // A photon product without a yield counts as one photon per reaction; each photon product
        // of a reaction adds its own share.
        const double y = prod.yield ? prod.yield->evaluate(g[i]) : 1.0;
        production[i] += s * y;
      }
    }
  }

  for (const auto& c : photon) {
    out.photon_mts.push_back(c.mt);
    out.photon_reactions.push_back(c.reaction);
  }
  for (const auto& c : absorption) out.absorption_mts.push_back(c.mt);
  out.photon_xs = flat(photon, n);
  out.absorption_xs = flat(absorption, n);
  out.photon_production = F64Buffer::from_slice(production);
  // Stays empty when no fission photon release was given.
  out.fission_photon_factor = F64Buffer::from_slice(factor);
  out.grid = grid;
  return out;
}

}  // namespace pelm_nuclide::nuclide

namespace pelm_nuclide::blend {

LogGridIndex build_log_grid_index(std::span<const double> grid) {
  LogGridIndex out;
  out.index.assign(LOG_GRID_BINS + 1, 0);
  const std::size_t n = grid.size();
  if (n == 0) return out;
  const double a = std::log(grid[0]);
  const double d = (std::log(grid[n - 1]) - a) / static_cast<double>(LOG_GRID_BINS);
  std::size_t j = 0;
  // Boundary k lies at exp(a + d k), and index[k] is the last grid position at or below it. j only
  // moves forward, so the index never decreases and the pass is linear. With 2 bins and grid 1, 5,
  // 100, boundaries 1, 10, 100 give 0, 1, 2.
  for (std::size_t k = 0; k <= LOG_GRID_BINS; ++k) {
    const double c = std::exp(a + d * static_cast<double>(k));
    j = j + 1;
    while (j < n && grid[j] <= c) ++j;
    j = j - 1;
    out.index[k] = static_cast<std::uint32_t>(j);
  }
  // Forced to the last point because exp of log(last) may round just below grid[n - 1].
  out.index[LOG_GRID_BINS] = static_cast<std::uint32_t>(n - 1);
  out.log_e_min = a;
  out.inv_log_step = 1.0 / d;
  return out;
}

}  // namespace pelm_nuclide::blend
