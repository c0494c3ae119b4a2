"""Isomeric branching on the documented path.  A chain converted from evaluations whose production lists
(MF=8/9/10) name isomers records those reactions; a run without the branching subsection set warns once per
call, naming the channels it leaves out and the call that sets the branching, and is silent with it set.
With the branching set, 14 MeV neutrons on Nb-93 make Nb-93m through (n,n') at the rate the evaluation's
partial cross section gives, which a run without it misses altogether."""
import json
import math
import warnings

import pyarrow as pa
import pytest

import kova._core as core
from kova._core import Cooldown, Material, NeutronSource, Pulse, PulseSchedule
from kova.sources import Histogram

from _fixtures import clear_transmutation_settings, reaction, write_nuclide_dir

YEAR = 365.25 * 86400.0
FIELD_14_MEV = NeutronSource(energy=Histogram([1.40e7, 1.42e7], [1.0]))  # the 14.0-14.2 MeV bin of the issue


def isomer_warnings(call):
    """The result of `call` and the texts of the warnings it gives about unused isomer production lists (every
    one, even if an equal one was given before)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if "isomer production lists" in str(w.message)]


@pytest.fixture
def aluminium_library(endf, tmp_path, monkeypatch):
    """A chain converted from the ENDF/B-VIII.1 Al-27 evaluation (its MF=9 (n,2n) list names Al-26m) and the
    Na, Mg and Al decay files, no branching subsection, and made-up Al-27 cross sections: (chain folder, Al-27
    evaluation, decay files).  Every setting is cleared afterwards."""
    neutron = endf / "neutron" / "endf-b8.1" / "n-013_Al_027.endf"
    decay = sorted(str(p) for element in ("011_Na", "012_Mg", "013_Al")
                   for p in (endf / "decay").glob(f"dec-{element}_*.endf"))
    if not neutron.is_file() or not decay:
        pytest.skip("the ENDF/B-VIII.1 Al-27 evaluation or the Na, Mg and Al decay files are absent")
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    lib = tmp_path / "lib"
    core.convert_transmutation(decay, [], [str(neutron)], str(lib), subsections=["decay", "reactions"])
    xs = write_nuclide_dir(tmp_path / "xs" / "Al27.arrow", name="Al27", z=13, a=27, awr=26.75,
                           reactions=[reaction(16, {"294": [0.03] * 6}), reaction(102, {"294": [0.001] * 6})])
    for setter in (core.set_transmutation_decay_data, core.set_transmutation_reactions):
        setter(str(lib))
    core.set_transmutation_fission_yields(False)
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({"Al27": str(xs)})
    yield lib, str(neutron), decay
    clear_transmutation_settings()


def aluminium(k):
    return Material({"Al27": 1.0}, density=2.70, id=k, volume=1.0)


IRRADIATION = PulseSchedule([Pulse(1e14, 3600.0, FIELD_14_MEV), Cooldown(60.0), Pulse(1e14, 3600.0, FIELD_14_MEV)])


def test_a_run_without_branching_names_the_isomer_lists_it_leaves_unused(aluminium_library):
    lib, neutron, decay = aluminium_library
    # The conversion records the reactions whose lists name an isomer beside the reactions.
    record = json.loads((lib / "reactions" / "provenance.json").read_text())["isomer_production"]
    assert record["Al27"]["(n,2n)"] == ["Al26_m1"]

    # Two materials, three steps: one warning for the call, naming the channel and how to set the branching
    # (the library has no branching subsection yet: write it first).
    results, said = isomer_warnings(lambda: core.transmute([aluminium(1), aluminium(2)], IRRADIATION))
    assert said == [
        "no isomeric branching is set, so the isomer production lists (MF=8/9/10) of the evaluations go unused for "
        f"{channels(record)}: these reactions make only their ground-state products. Set the branching with "
        f'kova.convert_branching(neutron_files, decay_files, "{lib}") (it writes the branching subsection there), '
        f'then kova.set_transmutation_branch_ratios("{lib}")']
    assert results.get_nuclide_density(1, "Al26_m1", 3) is None
    assert results.get_branching_report(1, 0)["channels"] == []
    # A material's own run warns the same way; a run that irradiates nothing has nothing to say.
    assert len(isomer_warnings(lambda: aluminium(1).transmute(IRRADIATION))[1]) == 1
    assert isomer_warnings(lambda: aluminium(1).transmute(PulseSchedule([Cooldown(60.0)])))[1] == []

    # With the subsection written but not set, the warning gives the one call that sets it.
    core.convert_branching([neutron], decay, str(lib))
    _, said = isomer_warnings(lambda: aluminium(1).transmute(IRRADIATION))
    assert len(said) == 1
    assert said[0].endswith(f'Set the branching with kova.set_transmutation_branch_ratios("{lib}")')

    # Set, the run is silent and splits Al-27 (n,2n) between Al-26 and Al-26m (6.3 s).
    core.set_transmutation_branch_ratios(str(lib))
    results, said = isomer_warnings(lambda: aluminium(1).transmute(IRRADIATION))
    assert said == []
    assert results.get_nuclide_density(1, "Al26_m1", 3) > 0.0
    (channel,) = [c for c in results.get_branching_report(1, 0)["channels"] if c["reaction"] == "(n,2n)"]
    shares = {s["target"]: s["share"] for s in channel["states"]}
    assert 0.0 < shares["Al26_m1"] < 0.05  # about 0.5 % at 14 MeV


def channels(record):
    """The warning's channel list for a run of Al-27 alone: 'Al27 (n,2n) Al26_m1', ... in byte order."""
    named = [f"Al27 {reaction} {'/'.join(isomers)}" for reaction, isomers in sorted(record["Al27"].items())]
    shown = named[:5] + ([f"{len(named) - 5} more"] if len(named) > 5 else [])
    return shown[0] if len(shown) == 1 else ", ".join(shown[:-1]) + " and " + shown[-1]


def test_nb93_at_14_mev_makes_nb93m_only_with_branching(niobium_library, tmp_path, monkeypatch):
    """The issue's case: 1 cm3 of niobium for a year at 1e14 n/cm2/s in the 14.0-14.2 MeV bin."""
    lib, xs = niobium_library
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    try:
        core.set_transmutation_decay_data(str(lib))
        core.set_transmutation_reactions(str(lib))
        core.set_transmutation_fission_yields(False)
        core.set_cross_section_data({"Nb93": str(xs)})
        niobium = Material({"Nb93": 1.0}, density=8.57, id=1, volume=1.0)
        schedule = PulseSchedule([Pulse(1e14, YEAR, FIELD_14_MEV), Cooldown((1, "a")), Cooldown((99, "a"))])

        core.set_transmutation_branch_ratios(None)
        plain, said = isomer_warnings(lambda: niobium.transmute(schedule))
        assert len(said) == 1 and "Nb93 (n,n') Nb93_m1" in said[0]
        assert "an (n,n') that leaves the nuclide in its own isomer makes nothing at all" in said[0]

        core.set_transmutation_branch_ratios(str(lib))
        split, said = isomer_warnings(lambda: niobium.transmute(schedule))
        assert said == []
        report = split.get_branching_report(1, 0)
        assert ("Nb93", "(n,n')") in {(c["parent"], c["reaction"]) for c in report["channels"]}

        # The evaluation's one isomer production list is this one (no Nb-92m from (n,2n)).
        assert {(c["reaction"], s["target"]) for c in report["channels"] for s in c["states"]
                if s["target"].endswith("_m1")} == {("(n,n')", "Nb93_m1")}

        # Nb-93m made by (n,n') at the evaluation's partial cross section (MF=10, absolute) from the Nb-93
        # left as it burns up, and decaying with its 16.1-year half-life: with P the production per atom of
        # Nb-93, L the Nb-93 removal rate and lam Nb-93m's decay constant,
        #   N_m(T) = P N0 (exp(-L T) - exp(-lam T)) / (lam - L).
        # The removal (0.46 % over the year) is the sum of Nb-93's reaction rates; the decay of the Zr-93
        # made by (n,p) adds under 1e-6 of it.  The curve has no node inside the field's bin, so its value
        # at the middle is the bin's mean.
        sigma = partial_cross_section(lib / "branching" / "branching.arrow", "Nb93", "(n,n')", "Nb93_m1", 1.41e7)
        production = sigma * 1e-24 * 1e14
        rates = split.get_reaction_rates(1, 0)["Nb93"]
        assert dict(rates["(n,n')"])["Nb93_m1"] == pytest.approx(production, rel=1e-12)
        removal = sum(rate for products in rates.values() for _, rate in products)
        assert 4e-3 < 1.0 - math.exp(-removal * YEAR) < 5e-3
        lam = math.log(2.0) / core.TransmutationChain(str(lib)).half_lives["Nb93_m1"]
        n93 = niobium.get_atoms_per_barn_cm()["Nb93"] * 1e24
        atoms = production * n93 * (math.exp(-removal * YEAR) - math.exp(-lam * YEAR)) / (lam - removal)
        made = split.get_material(1, 1).activity(by_nuclide=True)["Nb93_m1"]
        assert made == pytest.approx(lam * atoms, rel=1e-4)
        # Without the branching, only the decay of the Zr-93 that (n,p) makes gives any.
        assert plain.get_material(1, 1).activity(by_nuclide=True).get("Nb93_m1", 0.0) < 1e-3 * made
        # Without it the total activity is hundreds of times too low, a year and a hundred years on, even
        # with the tritium of (n,t) and (n,nt) counted.
        assert plain.get_material(1, 2).activity(by_nuclide=True)["H3"] > 1e7
        for index in (2, 3):
            assert split.get_material(1, index).activity() > 50 * plain.get_material(1, index).activity()
    finally:
        clear_transmutation_settings()


def partial_cross_section(path, parent, kind, target, energy):
    """The branching subsection's MF=10 curve of one channel at `energy` (eV), barns (lin-lin: the converter
    linearises every curve)."""
    with pa.memory_map(str(path)) as source:
        rows = pa.ipc.open_file(source).read_all().to_pylist()
    (row,) = [r for r in rows if (r["nuclide"], r["reaction"], r["target"], r["quantity"]) ==
              (parent, kind, target, "cross_section")]
    e, v = row["energy"], row["values"]
    k = next(i for i in range(len(e) - 1) if e[i] <= energy <= e[i + 1])
    return v[k] + (v[k + 1] - v[k]) * (energy - e[k]) / (e[k + 1] - e[k])
