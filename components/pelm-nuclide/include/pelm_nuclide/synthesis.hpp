#pragma once
// Rebuilding the redundant ENDF-6 sums from their partial reactions, point by
// point on one energy grid: MT 1 (total), 3 (non-elastic), 4 (inelastic),
// 27 (absorption) and 101 (disappearance).  Fixed MT groups make the library
// writer and the transport lookup count every partial exactly once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "kova/common/error.hpp"

namespace pelm_nuclide::synthesis {

// MT -> partial cross sections (barn) on the common grid, n values each
// (zeros below a threshold).  Shorter lists count as 0 where they end.
using Partials = std::map<std::int32_t, std::vector<double>>;

// In the inelastic group (50-91) or the scattering group (so true for MT 2).
bool is_scattering(std::int32_t mt) noexcept;

// The scattering group: elastic and the neutron-emitting reactions other than
// the inelastic levels and fission.
std::set<std::int32_t> scattering_non_inelastic();

// Scattering partials other than elastic, plus inelastic levels; MT 16 only
// when none of its level partials 875-891 is present.
std::vector<double> non_elastic_scattering(const Partials& partials, std::size_t n);

// {1: total, 3: non-elastic, 4: inelastic, 27: absorption, 101: disappearance}.
std::map<std::int32_t, std::vector<double>> synthesize(const Partials& partials, std::size_t n);

// Success when no two groups share an MT ("the {} sets share {}; MT 3 would
// double count them" otherwise).
kova::Result<void> groups_are_disjoint();

}  // namespace pelm_nuclide::synthesis
