"""How a Histogram's bin values are read by a transmutation: each value is the bin's share of the flux,
with the flux flat in energy inside the bin, so a group's cross section is the plain energy average of
sigma over the bin."""

import math

import numpy as np
import pytest

import kova._core as core
from kova._core import Material, Pulse, PulseSchedule
from kova.sources import Histogram

from _fixtures import reaction, write_nuclide_dir
from test_transmute import chain, chain_template, reset_settings  # noqa: F401  (fixtures)

# Narrow bands below 1 keV are meant here, not spectra written in MeV.
pytestmark = pytest.mark.filterwarnings("ignore:the spectrum of a pulse ends at")

SIGMA0 = 5.0  # b at E0
E0 = 0.0253  # eV


def one_over_v_library(path, grid):
    xs = [SIGMA0 * math.sqrt(E0 / e) for e in grid]
    return write_nuclide_dir(path, name="Na23", z=11, a=23, awr=22.7920, grid=list(grid),
                             reactions=[reaction(102, {"294": xs})]), xs


@pytest.mark.parametrize("lo, hi", [(1.0e-5, 1.0), (1.0e-2, 1.0e2), (1.0, 1.0e5)])
def test_one_wide_group_gives_the_flat_flux_average_of_a_one_over_v_cross_section(chain, tmp_path, lo, hi):
    # 1/v tabulated densely (4000 points a decade) from below to above the group.
    grid = np.geomspace(1.0e-6, 2.0e7, int(13.3 * 4000) + 1)
    grid = np.unique(np.concatenate([grid, [lo, hi]]))
    path, xs = one_over_v_library(tmp_path / "xs" / "Na23.arrow", grid)
    core.set_cross_section_data({"Na23": str(path)})
    flux = 1.0e12
    results = Material.from_atom_densities({"Na23": 0.02}, id=1).transmute(
        PulseSchedule([Pulse(flux, 1.0, core.NeutronSource(energy=Histogram([lo, hi], [1.0])))]))
    ((target, rate),) = results.get_reaction_rates(1, 0)["Na23"]["(n,gamma)"]
    assert target == "Na24"
    sigma_group = rate / flux / 1.0e-24
    # The flux is flat in energy inside the bin: the group value is the energy average of sigma ...
    analytic = 2.0 * SIGMA0 * math.sqrt(E0) * (math.sqrt(hi) - math.sqrt(lo)) / (hi - lo)
    assert sigma_group == pytest.approx(analytic, rel=1e-6)
    # ... of the tabulation read lin-lin, which it matches to rounding.
    inside = (grid >= lo) & (grid <= hi)
    e, s = grid[inside], np.asarray(xs)[inside]
    trapezoid = float(np.sum(np.diff(e) * (s[1:] + s[:-1]) / 2.0)) / (hi - lo)
    assert sigma_group == pytest.approx(trapezoid, rel=1e-12)
    # Not the 1/E-weighted (slowing-down) average, which a wide epithermal bin would need.
    one_over_e = 2.0 * SIGMA0 * math.sqrt(E0) * (1 / math.sqrt(lo) - 1 / math.sqrt(hi)) / math.log(hi / lo)
    assert abs(sigma_group / one_over_e - 1.0) > 0.5


@pytest.mark.parametrize("doc", [lambda: Histogram.__doc__, lambda: core.NeutronSource.__doc__,
                                 lambda: core.transmute.__doc__, lambda: Material.transmute.__doc__],
                         ids=["Histogram", "NeutronSource", "transmute", "Material.transmute"])
def test_docstrings_say_how_bin_values_are_read(doc):
    text = " ".join(doc().split())
    assert "share of the flux" in text
    assert "flat in energy inside" in text or "flat in energy, so" in text or "taken as flat in energy" in text
    assert "resonances and the thermal peak" in text
