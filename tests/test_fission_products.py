"""Fission products on chains converted from real evaluations: a fissile
nuclide that borrows its yields from another evaluation (Pu-241 from U-235)
produces them, and a fission rate with no yields at all is refused."""

import math
import os
import re

import pyarrow as pa
import pyarrow.ipc
import pytest

import kova._core as core
from kova._core import Material, Pulse, PulseSchedule
from kova.sources import Histogram

from _decay_chain import use_chain
from test_conversion import NJOY

N0 = 1e-3  # Pu-241, atoms/b-cm
FLUX = 1e14  # n/cm2/s
DAYS = 30


@pytest.fixture(scope="module")
def endf(shared_data):
    d = shared_data / "endf"
    for sub in ("decay", "nfy", "neutron"):
        if not (d / sub).is_dir():
            pytest.skip(f"{d / sub} is absent")
    return d


def decay_files(endf):
    """Every ENDF/B-VII.1 decay evaluation except the light nuclides that
    alpha decay and delayed protons release, so that decay never changes the
    number of atoms the chain carries."""
    return [str(p) for p in sorted((endf / "decay").glob("dec-*.endf"))
            if not re.match(r"dec-00[0-2]_", p.name)]


def irradiate(boundaries=(1e5, 1e6, 2e7), values=(1.0, 3.0)):
    source = core.NeutronSource(energy=Histogram(list(boundaries), list(values)))
    return Material.from_atom_densities({"Pu241": N0}, id=1).transmute(
        PulseSchedule([Pulse(FLUX, (DAYS, "d"), source)]))


def mass_number(name):
    return int(re.match(r"[A-Z][a-z]?(\d+)", name).group(1))


def fixture_cross_sections(tmp_path):
    """A one-group Pu-241 library (fission only, 1000 b at every energy)."""
    from _fixtures import reaction, write_nuclide_dir

    return str(write_nuclide_dir(tmp_path / "xs" / "Pu241.arrow", name="Pu241", z=94, a=241, awr=238.9,
                                 reactions=[reaction(18, {"294": [1000.0] * 6}, q=2.0e8)]))


def check_fission_products(tmp_path, endf, xs):
    """Irradiates Pu-241 on a chain from every decay evaluation, u235.nfy and
    the Pu-241 neutron evaluation, which has no yields of its own."""
    core.set_cross_section_data({"Pu241": xs})
    chain_dir = tmp_path / "chain"
    # Fission is the only reaction, so every Pu-241 atom lost is fissioned or decays.
    core.convert_transmutation(decay_files(endf), [str(endf / "nfy" / "u235.nfy")],
                               [str(endf / "neutron" / "n-094_Pu_241-ENDF8.0.endf")], str(chain_dir), reactions=[])
    aliases = pa.ipc.open_file(chain_dir / "fission_yields" / "aliases.arrow").read_all().to_pylist()
    assert {"nuclide": "Pu241", "fission_yield_parent": "U235"} in aliases
    yields = pa.ipc.open_file(chain_dir / "fission_yields" / "fission_yields.arrow").read_all().to_pylist()
    sums = [sum(r["yields"]) for r in yields if r["nuclide"] == "U235"]
    assert len(sums) == 3

    use_chain(chain_dir)
    res = irradiate((1e-5, 0.5), (1.0,))  # thermal: a sizeable share of Pu-241 fissions
    chain = core.TransmutationChain(str(chain_dir))
    after = {n: d for n in chain.nuclide_names if (d := res.get_nuclide_density(1, n, 1))}
    left = after["Pu241"]
    t = DAYS * 86400.0
    lam = math.log(2) / chain.half_lives["Pu241"]
    k = math.log(N0 / left) / t
    fissions = (N0 - left) * (k - lam) / k
    assert fissions > 0.01 * N0

    actinides = sum(d for n, d in after.items() if mass_number(n) > 200)
    products = sum(d for n, d in after.items() if mass_number(n) <= 200)
    assert after.get("Cs137", 0.0) > 0.0
    # Each fission removes one actinide atom ...
    assert N0 - actinides == pytest.approx(fissions, rel=1e-9)
    # ... and leaves as many product atoms as the yields sum to (two), so the
    # atoms rise by one per fission.
    per_fission = products / fissions
    assert min(sums) * (1 - 1e-9) <= per_fission <= max(sums) * (1 + 1e-9)
    assert per_fission == pytest.approx(2.0, abs=2e-3)
    assert actinides + products - N0 == pytest.approx(fissions * (per_fission - 1.0), rel=1e-9)


def test_borrowed_yields_give_fission_products(tmp_path, endf, transmutation_settings):
    check_fission_products(tmp_path, endf, fixture_cross_sections(tmp_path))


@pytest.mark.skipif(not os.environ.get("KOVA_SLOW_TESTS"), reason="set KOVA_SLOW_TESTS=1 to run (NJOY takes minutes)")
@pytest.mark.skipif(NJOY is None, reason="no NJOY2016 program found")
def test_borrowed_yields_give_fission_products_with_njoy_data(tmp_path, endf, transmutation_settings):
    pu241 = endf / "neutron" / "n-094_Pu_241-ENDF8.0.endf"
    xs = core.convert_neutron_xs(str(pu241), str(tmp_path / "njoy-xs"), njoy_exec=NJOY, temperatures=(293.6,))
    check_fission_products(tmp_path, endf, xs)


def test_fission_without_any_yields_is_refused(tmp_path, endf, transmutation_settings):
    """Pu-241 borrows its yields from U-235, which has no decay data in this
    chain, so the chain carries no yields at all; the fission rates come from
    a small Pu-241 cross-section library the test writes."""
    core.set_cross_section_data({"Pu241": fixture_cross_sections(tmp_path)})
    names = ["094_Pu_241", "095_Am_241", "092_U_237", "093_Np_237"]
    chain_dir = tmp_path / "chain"
    core.convert_transmutation([str(endf / "decay" / f"dec-{n}.endf") for n in names], [str(endf / "nfy" / "u235.nfy")],
                               [str(endf / "neutron" / "n-094_Pu_241-ENDF8.0.endf")], str(chain_dir), reactions=[])
    assert pa.ipc.open_file(chain_dir / "fission_yields" / "fission_yields.arrow").read_all().num_rows == 0
    use_chain(chain_dir)
    with pytest.raises(ValueError) as e:
        irradiate()
    assert str(e.value).endswith(
        "Pu241 has a non-zero fission rate but no fission-product yields, neither its own nor borrowed (its yield "
        "parent U235 has none), so its fissions would remove atoms without producing fission products. Give the "
        "fission-yields subsection yields for U235")
