// total_nu.arrow (from the neutron product of the first fission channel
// present) and fission_photon.arrow.  Counts saturate into 32-bit columns; a
// nuclide without a fission neutron product writes no file and says so.
#include "pelm_convert/fission_nu.hpp"

#include <limits>

#include "pelm_convert/sections.hpp"

namespace pelm_convert::fission_nu {
namespace {

// Caps a size at INT32_MAX instead of wrapping.
std::int32_t count(std::size_t n) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(n, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

// Returns true after writing a one-row total_nu.arrow. It returns false, writing nothing, when
// none of the listed fission channels has a derived product. A write error is returned instead of
// a flag.
kova::Result<bool> write_total_nu(const endf::incident_neutron::IncidentNeutron& neutron,
                                  const std::filesystem::path& dir) {
  using namespace sections;
  using namespace nuclear_data_schema::columns;
  const endf::product::Product* total = nullptr;
  // Channels are tried in this fixed order, and the first with at least one derived product wins;
  // only that product's first entry is used.
  for (const std::int32_t mt : {18, 19, 20, 21, 38}) {
    const auto it = neutron.reactions.find(mt);
    if (it != neutron.reactions.end() && !it->second.derived_products.empty()) {
      total = &it->second.derived_products.front();
      break;
    }
  }
  if (total == nullptr) return false;
  std::string type;
  std::vector<double> data;
  std::vector<std::int32_t> shape, bps, ints_;
  // A polynomial yield stores its coefficients with shape {n} and empty breakpoint and
  // interpolation lists. Any other yield is read as a table and stored as all x then all y with
  // shape {2, n}, so 3 points give 6 numbers and shape {2, 3}.
  if (const auto* p = std::get_if<endf::product::Polynomial>(&total->yield)) {
    type = "Polynomial";
    data = p->coefficients;
    shape = {count(data.size())};
  } else {
    const auto& t = std::get<endf::function::Tabulated1D>(total->yield);
    type = "Tabulated1D";
    data = t.x;
    data.insert(data.end(), t.y.begin(), t.y.end());
    shape = {2, count(t.x.size())};
    bps = t.breakpoints;
    ints_ = t.interpolation;
  }
  KOVA_TRY_VOID(write_section(dir / "total_nu.arrow", "total_nu.arrow",
                              {strings({total->particle}),
                               strings({endf::product::emission_mode_name(total->emission_mode)}),
                               floats({total->decay_rate}), strings({type}), float_list(data),
                               int_list(shape), int_list(bps), int_list(ints_)}));
  return true;
}

// Writes two rows, prompt photons first and then delayed photons, each either a polynomial or a
// table. The columns of the other kind get an empty list, so every column has exactly two entries.
// A polynomial with no coefficients fails before anything is written.
kova::Result<void> write_fission_photon(const endf::fission_energy::FissionEnergyRelease& release,
                                        const std::filesystem::path& dir) {
  using namespace sections;
  using namespace nuclear_data_schema::columns;
  std::vector<std::string> role, kind;
  std::vector<std::vector<double>> coefficients, x, y;
  std::vector<std::vector<std::int32_t>> interpolation, breakpoints;
  const std::pair<const char*, const endf::fission_energy::Component*> terms[] = {
      {"prompt_photons", &release.prompt_photons}, {"delayed_photons", &release.delayed_photons}};
  for (const auto& [name, component] : terms) {
    role.emplace_back(name);
    if (const auto* p = std::get_if<endf::fission_energy::Polynomial>(component)) {
      if (p->coefficients.empty())
        return kova::fail(
            "the {} term of the fission energy release is a polynomial with no coefficients, which "
            "the reader refuses; writing it would make the section unloadable",
            name);
      kind.emplace_back("polynomial");
      coefficients.push_back(p->coefficients);
      x.emplace_back();
      y.emplace_back();
      interpolation.emplace_back();
      breakpoints.emplace_back();
    } else {
      const auto& t = std::get<endf::function::Tabulated1D>(*component);
      kind.emplace_back("tabulated");
      coefficients.emplace_back();
      x.push_back(t.x);
      y.push_back(t.y);
      interpolation.push_back(t.interpolation);
      breakpoints.push_back(t.breakpoints);
    }
  }
  return write_section(dir / "fission_photon.arrow", "fission_photon.arrow",
                       {strings(role), strings(kind), float_lists(coefficients), float_lists(x),
                        float_lists(y), int_lists(interpolation), int_lists(breakpoints)});
}

}  // namespace pelm_convert::fission_nu
