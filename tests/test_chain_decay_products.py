"""Light nuclides released by decay (He-4 from alpha decay, protons from
beta-delayed proton emission) on chains converted from the ENDF/B-VII.1 decay
sublibrary: kept by chain reduction and counted whatever the spelling of the
decay mode."""

import pytest

import kova._core as core
from kova._core import Cooldown, Material, PulseSchedule

from _decay_chain import use_chain

YEAR = 365.25 * 86400.0

# The Th-228 series down to Pb-208, with the light nuclides of its decays.
THORIUM = ["090_Th_228", "088_Ra_224", "086_Rn_220", "084_Po_216", "082_Pb_212", "083_Bi_212", "084_Po_212",
           "081_Tl_208", "082_Pb_208", "002_He_004", "001_H_001"]


@pytest.fixture(scope="module")
def decay_dir(shared_data):
    d = shared_data / "endf" / "decay"
    if not d.is_dir():
        pytest.skip(f"{d} is absent")
    return d


def full_library(decay_files, root):
    """A decay-only conversion, exported with every subsection so that the
    driver can use it as the whole chain."""
    converted = root / "converted"
    core.convert_transmutation([str(f) for f in decay_files], [], [], str(converted), subsections=["decay"])
    full = root / "full"
    core.TransmutationChain(str(converted)).export_to_arrow(str(full))
    return full


def cooled(composition, seconds):
    return Material.from_atom_densities(composition, id=1).transmute(PulseSchedule([Cooldown(seconds)]))


def density(res, name):
    return res.get_nuclide_density(1, name, 1) or 0.0


def test_reduced_chain_keeps_the_helium_of_alpha_decay(tmp_path, decay_dir, transmutation_settings):
    full = full_library([decay_dir / f"dec-{n}.endf" for n in THORIUM], tmp_path)
    reduced_chain = core.TransmutationChain(str(full)).reduce(["Th228"])
    assert "He4" in reduced_chain.nuclide_names
    reduced = tmp_path / "reduced"
    reduced_chain.export_to_arrow(str(reduced))

    helium = {}
    for label, chain_dir in (("full", full), ("reduced", reduced)):
        use_chain(chain_dir)
        res = cooled({"Th228": 1e-3}, 30 * YEAR)
        helium[label] = density(res, "He4")
    # Five alpha decays from Th-228 to Pb-208, whichever way Bi-212 branches.
    assert helium["full"] == pytest.approx(5e-3 * (1 - 2 ** (-30 * YEAR / 6.0359e7)), rel=1e-4)
    assert helium["reduced"] == pytest.approx(helium["full"], rel=1e-12)


def test_mass_number_is_kept_through_beta_delayed_proton_emission(tmp_path, decay_dir, transmutation_settings):
    """Ar-31 decays by EC/beta+ with one, two or three delayed protons
    (written "ec/beta+,p,p" by the converter): after full decay the atoms
    still carry mass number 31 each."""
    files = sorted(f for z in ("013", "014", "015", "016", "017", "018")
                   for f in decay_dir.glob(f"dec-{z}_*.endf"))
    files += [decay_dir / "dec-001_H_001.endf", decay_dir / "dec-002_He_004.endf"]
    full = full_library(files, tmp_path)
    use_chain(full)
    res = cooled({"Ar31": 1e-3}, 30 * 86400.0)
    names = core.TransmutationChain(str(full)).nuclide_names
    mass = 0.0
    for name in names:
        n = density(res, name)
        if n:
            mass += n * int("".join(c for c in name.split("_")[0] if c.isdigit()))
    assert mass == pytest.approx(31e-3, rel=1e-9)
    assert density(res, "H1") > 0.0


def test_replica_chains_carry_the_helium_of_alpha_decay(tmp_path, decay_dir, transmutation_settings):
    """Half-life replicas of a one-year Th-228 cooldown: He-4 grows with the
    Th-228 decays, so its spread follows the Th-228 half-life's."""
    full = full_library([decay_dir / f"dec-{n}.endf" for n in THORIUM], tmp_path)
    use_chain(full)
    res = Material.from_atom_densities({"Th228": 1e-3}, id=1).transmute(
        PulseSchedule([Cooldown(YEAR)]), core.DataUncertainty(samples=8, sources=["half_life"]))
    helium = density(res, "He4")
    assert helium > 1e-3
    spread = res.get_nuclide_uncertainty(1, "He4", 1) or 0.0
    thorium = res.get_nuclide_uncertainty(1, "Th228", 1) or 0.0
    assert spread > 0.0 and thorium > 0.0
    # Each Th-228 atom lost in the year has released five alpha particles
    # (its short-lived daughters follow at once) or is on its way.
    assert spread == pytest.approx(5 * thorium, rel=0.2)
