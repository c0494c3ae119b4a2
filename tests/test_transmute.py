"""Transmutation entry points (Material.transmute, transmute), DataUncertainty,
and an end-to-end activation checked against the analytic answer; the tally
time correction over a configured chain."""
import inspect
import math
import shutil
import subprocess
import warnings

import pytest

import kova._core as core
from kova import shapes
from kova._core import Cooldown, DataUncertainty, Material, Pulse, PulseSchedule
from kova.sources import Histogram

from _fixtures import reaction, write_nuclide_dir
from _fixtures import rewrite_arrow as _rewrite

LN2 = 0.6931471805599453
NA24_HALF_LIFE = 5.4e4
NA24_HALF_LIFE_SD = 2.0e3
CO60_HALF_LIFE = 1.0e8
SIGMA_BARN = 2.0
SOURCE_NAMES = ["cross_sections", "flux_spectrum", "half_life", "decay_branching", "statistical", "decay_energy"]
SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
           "set_transmutation_branch_ratios")


def notes(exc):
    return getattr(exc, "__notes__", [])


def source(values=(1.0,), boundaries=(1.0e6, 2.0e7)):
    return core.NeutronSource(energy=Histogram(list(boundaries), list(values)))


# ---- DataUncertainty -------------------------------------------------------------------------


def test_data_uncertainty_defaults_and_signature():
    d = DataUncertainty()
    assert (d.seed, d.samples, d.sources, d.attribution) == (1, None, SOURCE_NAMES, False)
    assert DataUncertainty.available_sources() == SOURCE_NAMES
    assert str(inspect.signature(DataUncertainty)) == "(seed=1, samples=None, sources=None, attribution=False)"
    assert DataUncertainty.__text_signature__ == "(seed=1, samples=None, sources=None, attribution=False)"
    assert DataUncertainty.attribution.__doc__ == "Whether the run also says where the uncertainty comes from."
    assert repr(d) == ("DataUncertainty(seed=1, samples=None, sources=[" + ", ".join(f'"{n}"' for n in SOURCE_NAMES)
                       + "])")


@pytest.mark.parametrize("kwargs, fields, text", [
    (dict(seed=42, samples=200, sources=["cross_sections"]), (42, 200, ["cross_sections"], False),
     'DataUncertainty(seed=42, samples=200, sources=["cross_sections"])'),
    (dict(sources=("half_life", "half_life"), attribution=True), (1, None, ["half_life", "half_life"], True),
     'DataUncertainty(seed=1, samples=None, sources=["half_life", "half_life"])'),
    (dict(seed=2**64 - 1, samples=1), (2**64 - 1, 1, SOURCE_NAMES, False), None),
])
def test_data_uncertainty_values(kwargs, fields, text):
    d = DataUncertainty(**kwargs)
    assert (d.seed, d.samples, d.sources, d.attribution) == fields
    if text:
        assert repr(d) == text


UNKNOWN = ('unknown uncertainty source {}; this build can perturb ["cross_sections", "flux_spectrum", "half_life", '
           '"decay_branching", "statistical", "decay_energy"]. Fission yields carry published uncertainties that are '
           'not read yet, and reaction branching has none in ENDF-6 to read.')


@pytest.mark.parametrize("kwargs, exc, message, note", [
    (dict(samples=0, sources=["nope"]), ValueError,
     "samples must be at least 1; pass samples=None to let the solver choose when the standard deviations have "
     "settled", None),
    (dict(sources=[]), ValueError,
     "sources must name at least one source; pass sources=None for every source this build implements", None),
    (dict(sources=["Half_Life"]), ValueError, UNKNOWN.format('"Half_Life"'), None),
    (dict(sources=["half_life", "fission_yields"]), ValueError, UNKNOWN.format('"fission_yields"'), None),
    # A negative or too large whole number names the argument and its range.
    (dict(seed=-1), ValueError, "seed must be a whole number from 0 to 18446744073709551615, got -1", "seed"),
    (dict(seed=-2**70), ValueError, f"seed must be a whole number from 0 to 18446744073709551615, got {-2**70}",
     "seed"),
    (dict(seed=2**64), ValueError, "seed must be a whole number from 0 to 18446744073709551615, got "
     "18446744073709551616", "seed"),
    (dict(samples=-1), ValueError, "samples must be a whole number from 1 to 18446744073709551615, got -1",
     "samples"),
    (dict(samples=-3, sources=["nope"]), ValueError,
     "samples must be a whole number from 1 to 18446744073709551615, got -3", "samples"),
    (dict(seed=1.5), TypeError, None, "seed"),
    (dict(sources="half_life"), TypeError, None, "sources"),
    (dict(sources=[1]), TypeError, None, "sources"),
    (dict(attribution=1), TypeError, None, "attribution"),
    (dict(attribution=None), TypeError, None, "attribution"),
])
def test_data_uncertainty_refusals(kwargs, exc, message, note):
    with pytest.raises(exc) as e:
        DataUncertainty(**kwargs)
    if message:
        assert str(e.value) == message
    if note:
        assert f"while processing '{note}'" in notes(e.value)


def test_data_uncertainty_is_immutable():
    d = DataUncertainty()
    with pytest.raises(AttributeError):
        d.seed = 3


# ---- entry-point arguments (refused before the chain is read) --------------------------------


def test_entry_signatures():
    assert str(inspect.signature(Material.transmute)) == (
        "(self, /, schedule, data_uncertainty=None, self_shielding_chord=None, self_shielding_shape=None)")
    assert Material.transmute.__text_signature__ == (
        "($self, schedule, data_uncertainty=None, self_shielding_chord=None, self_shielding_shape=None)")
    assert str(inspect.signature(core.transmute)) == (
        "(materials, schedules, data_uncertainty=None, self_shielding_chord=None, self_shielding_shape=None)")
    i = core.__all__.index("transmute")
    assert core.__all__[i + 1:i + 2] in (["Estimate"], ["DataUncertainty"])


@pytest.fixture
def fe():
    return Material({"Fe56": 1.0}, 7.8)


@pytest.fixture
def cooling():
    return PulseSchedule([Cooldown(10)])


def test_method_argument_errors(fe, cooling):
    with pytest.raises(TypeError, match="^schedule must be a PulseSchedule$"):
        fe.transmute([cooling])
    with pytest.raises(TypeError) as e:
        fe.transmute(cooling, data_uncertainty=5)
    assert "while processing 'data_uncertainty'" in notes(e.value)
    with pytest.raises(TypeError) as e:
        fe.transmute(cooling, self_shielding_chord="x")
    assert "while processing 'self_shielding_chord'" in notes(e.value)
    # The data_uncertainty and chord conversions come before the schedule check.
    with pytest.raises(TypeError) as e:
        fe.transmute(5, data_uncertainty=5)
    assert "while processing 'data_uncertainty'" in notes(e.value)


@pytest.mark.parametrize("call, exc, message", [
    (lambda m, s: core.transmute([], 5), ValueError, "materials is empty: nothing to transmute"),
    (lambda m, s: core.transmute([m, Material({"Fe56": 1.0}, 1.0)], [s]), ValueError,
     "1 schedules for 2 materials: give one schedule for all of them, or one per material"),
    (lambda m, s: core.transmute([m, Material({"Fe56": 1.0}, 1.0)], [s, 5]), TypeError,
     "schedules[1] is not a PulseSchedule"),
    (lambda m, s: core.transmute([m], "abc"), TypeError, "schedules must be a PulseSchedule or a list of them"),
    (lambda m, s: core.transmute([m], 5), TypeError, "schedules must be a PulseSchedule or a list of them"),
])
def test_function_argument_errors(fe, cooling, call, exc, message):
    with pytest.raises(exc) as e:
        call(fe, cooling)
    assert str(e.value) == message


@pytest.mark.parametrize("materials", ["abc", 5, [5]])
def test_function_materials_conversion(cooling, materials):
    with pytest.raises(TypeError) as e:
        core.transmute(materials, cooling)
    assert "while processing 'materials'" in notes(e.value)


def fake_chain_settings(tmp_path, monkeypatch):
    """Points the chain at a directory that holds no chain: every load fails."""
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    missing = tmp_path / "no-chain"
    missing.mkdir()
    core.set_transmutation_decay_data(str(missing))
    core.set_transmutation_reactions(str(missing))
    core.set_transmutation_fission_yields(str(missing))
    core.set_transmutation_branch_ratios(None)


@pytest.fixture
def reset_settings():
    yield
    for name in SETTERS:
        getattr(core, name)(None)
    core.set_cross_section_data(None)


def test_unloadable_chain_is_oserror(fe, cooling, tmp_path, monkeypatch, reset_settings):
    fake_chain_settings(tmp_path, monkeypatch)
    with pytest.raises(OSError, match="^Failed to load transmutation chain: "):
        fe.transmute(cooling)
    with pytest.raises(OSError, match="^Failed to load transmutation chain: "):
        core.transmute([fe], cooling)


# ---- a small chain: Na23 (n,gamma) Na24 -> Mg24, and Co60 -> Ni60 ----------------------------


@pytest.fixture(scope="module")
def chain_template(build_dir, tmp_path_factory):
    root = tmp_path_factory.mktemp("chain") / "lib"
    subprocess.run([str(build_dir / "components/kova/kova-chain-fixture"), str(root)], check=True)
    ours = {"Na23": None, "Na24": NA24_HALF_LIFE, "Mg24": None}
    _rewrite(root / "decay/nuclides.arrow", lambda rows: [r for r in rows if r["name"] not in ours] + [
        {"name": n, "half_life": h, "decay_energy": 0.0 if h is None else 5.5e6,
         "half_life_uncertainty": None if h is None else NA24_HALF_LIFE_SD} for n, h in ours.items()])
    _rewrite(root / "decay/decay_modes.arrow", lambda rows: [r for r in rows if r["nuclide"] not in ours] + [
        {"nuclide": "Na24", "type": "beta-", "target": "Mg24", "branching_ratio": 1.0}])
    _rewrite(root / "decay/sources.arrow", lambda rows: [r for r in rows if r["nuclide"] not in ours] + [
        {"nuclide": "Na24", "particle": "photon", "type": "discrete", "energies": [1.368626e6, 2.754007e6],
         "intensities": [1.0, 0.99855]}])
    _rewrite(root / "reactions/reactions.arrow", lambda rows: [r for r in rows if r["nuclide"] not in ours] + [
        {"nuclide": "Na23", "type": "(n,gamma)", "target": "Na24", "Q": 6.96e6, "branching_ratio": 1.0}])
    return root


@pytest.fixture
def chain(chain_template, tmp_path, monkeypatch, reset_settings):
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    lib = shutil.copytree(chain_template, tmp_path / "lib")
    core.set_transmutation_decay_data(str(lib))
    core.set_transmutation_reactions(str(lib))
    core.set_transmutation_fission_yields(str(lib))
    core.set_transmutation_branch_ratios(None)
    xs = write_nuclide_dir(tmp_path / "xs" / "Na23.arrow", name="Na23", z=11, a=23, awr=22.7920,
                           reactions=[reaction(102, {"294": [SIGMA_BARN] * 6})])
    core.set_cross_section_data({"Na23": str(xs)})
    return lib


def sodium(id=None, volume=None):
    return Material.from_atom_densities({"Na23": 0.02}, id=id, volume=volume)


def results_ready():
    if not hasattr(core, "TransmutationResults"):
        pytest.skip("the TransmutationResults class is not registered in this build yet")


def activation(n0, rate, t_irr, t_cool):
    """Na24 atoms after t_irr of capture at `rate` (1/s per Na23 atom) and t_cool of decay."""
    lam = LN2 / NA24_HALF_LIFE
    grown = n0 * rate / (lam - rate) * (math.exp(-rate * t_irr) - math.exp(-lam * t_irr))
    return grown * math.exp(-lam * t_cool)


def test_end_to_end_activation_matches_analytic(chain):
    results_ready()
    s = source((1.0, 3.0), (1.0e5, 1.0e6, 2.0e7))
    flux = 1.0e14
    schedule = PulseSchedule([Pulse(flux, (1, "d"), s), Cooldown((6, "h"))])
    m = sodium(id=7, volume=2.0)
    res = m.transmute(schedule)
    assert isinstance(res, core.TransmutationResults)
    rate = SIGMA_BARN * 1e-24 * flux
    n0 = 0.02
    assert res.get_nuclide_density(7, "Na24", 0) is None
    assert res.get_nuclide_density(7, "Na24", 1) == pytest.approx(activation(n0, rate, 86400.0, 0.0), rel=1e-8)
    assert res.get_nuclide_density(7, "Na24", 2) == pytest.approx(activation(n0, rate, 86400.0, 21600.0), rel=1e-8)
    assert res.get_nuclide_density(7, "Na23", 2) == pytest.approx(n0 * math.exp(-rate * 86400.0), rel=1e-10)
    assert res.get_source_rates(7) == [flux, 0.0]
    assert res.timesteps == [86400.0, 21600.0]
    # The material's composition is untouched.
    assert m.get_atoms_per_barn_cm() == pytest.approx({"Na23": 0.02})


@pytest.mark.parametrize("kelvin, label", [(3 * 0.2 * 1000, "600"), (600.0000005, "600"), (293.6, "294")])
def test_temperature_that_resolves_to_a_label_irradiates_with_its_data(chain, tmp_path, kelvin, label):
    # Capture data at 294, 600 and 900 K; a material at a temperature that names
    # one of them is irradiated exactly as at that label, never without data.
    results_ready()
    sigma = {"294": 2.0, "600": 3.0, "900": 5.0}
    xs = write_nuclide_dir(tmp_path / "xs3" / "Na23.arrow", name="Na23", z=11, a=23, awr=22.7920,
                           temperatures=tuple(sigma), reactions=[reaction(102, {t: [v] * 6 for t, v in sigma.items()})])
    core.set_cross_section_data({"Na23": str(xs)})
    flux = 1.0e14
    schedule = PulseSchedule([Pulse(flux, (1, "d"), source())])

    def na24(t):
        m = Material.from_atom_densities({"Na23": 0.02}, id=1, temperature=t)
        return m.transmute(schedule).get_nuclide_density(1, "Na24", 1)

    at_label = na24(float(label))
    rate = sigma[label] * 1e-24 * flux
    assert at_label == pytest.approx(activation(0.02, rate, 86400.0, 0.0), rel=1e-8)
    assert na24(kelvin) == pytest.approx(at_label, rel=1e-12)


def test_function_shares_one_schedule_and_refuses_duplicates(chain):
    results_ready()
    schedule = PulseSchedule([Pulse(1e13, 3600, source()), Cooldown(60)])
    ms = [sodium(id=i) for i in (1, 2, 3)]
    res = core.transmute(ms, schedule)
    assert sorted(res.material_ids) == [1, 2, 3]
    one = [res.get_nuclide_density(i, "Na24", 1) for i in (1, 2, 3)]
    assert one[0] > 0 and one[0] == one[1] == one[2]
    m = sodium(id=4)
    with pytest.raises(TypeError, match=r"^materials\[1\] appears more than once; give each material once$"):
        core.transmute([m, m], schedule)
    # The hold is released after the failure.
    assert core.transmute([m], [schedule]).material_ids == [4]


def test_plan_shares_spectra_and_driver_errors(chain):
    results_ready()
    s = source()
    with pytest.raises(ValueError) as e:
        core.transmute([sodium(id=1), sodium(id=1)], PulseSchedule([Pulse(1e12, 10, s)]))
    assert "both have id 1" in str(e.value)
    # A non-finite rate is refused by the driver rather than solved.
    with pytest.raises(ValueError):
        sodium().transmute(PulseSchedule([Pulse(math.nan, 10, s)]))


@pytest.mark.parametrize("chord, shape, message", [
    (1.0, "foil", "give self_shielding_chord or self_shielding_shape, not both: a shape already determines the chord"),
    (0.0, None, "chord must be a positive length in cm, got 0. It is the mean chord 4V/S: twice the thickness for a "
                "thin slab, 4R/3 for a sphere. Omit it entirely to run unshielded."),
    (-2.0, None, "chord must be a positive length in cm, got -2. It is the mean chord 4V/S: twice the thickness for a "
                 "thin slab, 4R/3 for a sphere. Omit it entirely to run unshielded."),
    (math.inf, None, "chord must be a positive length in cm, got inf. It is the mean chord 4V/S: twice the thickness "
                     "for a thin slab, 4R/3 for a sphere. Omit it entirely to run unshielded."),
    (math.nan, None, "chord must be a positive length in cm, got NaN. It is the mean chord 4V/S: twice the thickness "
                     "for a thin slab, 4R/3 for a sphere. Omit it entirely to run unshielded."),
    (None, "sphere", "self-shielding with this shape needs the material's volume in cm^3, which sets its size. Give "
                     "Material(..., volume=...), or use a shape that carries its own dimension (a foil's thickness or "
                     "a wire's radius)."),
])
def test_shielding_refusals(chain, chord, shape, message):
    shape = {"foil": shapes.FoilLump(thickness=0.1), "sphere": shapes.SphereLump(), None: None}[shape]
    schedule = PulseSchedule([Cooldown(10)])
    with pytest.raises(ValueError) as e:
        sodium().transmute(schedule, self_shielding_chord=chord, self_shielding_shape=shape)
    assert str(e.value) == message


def test_shape_type_refused(chain):
    with pytest.raises(TypeError, match="^self_shielding_shape must be one of shapes.SphereLump()"):
        sodium().transmute(PulseSchedule([Cooldown(10)]), self_shielding_shape=5)


# ---- tally time correction over the chain -----------------------------------------------------


class Tally:
    def __init__(self, parents, scores=("dose",)):
        self.parent_nuclides = parents
        self.scores = list(scores)


class Result:
    def __init__(self, parents, mean, sd, scores=("dose",)):
        self.tally = Tally(parents, scores)
        self.mean = list(mean)
        self.standard_deviation = list(sd)


def na24_factor(rate, t_irr, t_cool):
    """The activity of Na24 produced at `rate` per second: its time-correction factor."""
    lam = LN2 / NA24_HALF_LIFE
    return rate * (1.0 - math.exp(-lam * t_irr)) * math.exp(-lam * t_cool)


def test_time_correct_tally_single_step(chain):
    s = source()
    schedule = PulseSchedule([Pulse(1e12, (1, "d"), s), Cooldown((1, "h"))])
    r = Result(["Na24"], [2.0, 4.0], [0.2, 0.4])
    out = schedule.time_correct_tally(r, steps=-1)
    f = na24_factor(1e12, 86400.0, 3600.0)
    assert out.mean == pytest.approx([2.0 * f, 4.0 * f], rel=1e-6)
    assert out.std_dev == pytest.approx([0.2 * f, 0.4 * f], rel=1e-6)
    assert out.times == 90000.0
    assert list(out.by_nuclide) == ["Na24"] and out.by_nuclide["Na24"] == pytest.approx(out.mean)
    assert out.data_std_dev is None and out.total_std_dev is None and out.data_uncertainty_info is None
    assert repr(out) == "DoseResult(mean=..., std_dev=..., by_nuclide=..., times=...)"
    rows = schedule.time_correct_tally({s: r}, steps=[-1])
    assert rows.mean == [out.mean] and rows.times == [90000.0]
    every = schedule.time_correct_tally(r)
    assert every.times == [86400.0, 90000.0] and len(every.mean) == 2
    empty = schedule.time_correct_tally(r, steps=[])
    assert (empty.mean, empty.std_dev, empty.times, empty.by_nuclide) == ([], [], [], {})


def test_time_correct_tally_two_sources_and_parents(chain):
    a, b = source(), source()
    schedule = PulseSchedule([Pulse(1e12, 3600, a), Pulse(3e12, 3600, b), Cooldown(600)])
    ra = Result(["Na24"], [1.0], [0.1])
    rb = Result(["Na24"], [2.0], [0.2])
    out = schedule.time_correct_tally({b: rb, a: ra, "other": None}, steps=2)
    lam = LN2 / NA24_HALF_LIFE
    fa = 1e12 * (1 - math.exp(-lam * 3600)) * math.exp(-lam * 4200)
    fb = na24_factor(3e12, 3600.0, 600.0)
    assert out.mean == pytest.approx([fa * 1.0 + fb * 2.0], rel=1e-6)
    assert out.std_dev == pytest.approx([math.hypot(fa * 0.1, fb * 0.2)], rel=1e-6)
    with pytest.raises(ValueError, match="^tally has no parent_nuclides"):
        schedule.time_correct_tally({a: Result(None, [1.0], [0.1]), b: rb})
    none = PulseSchedule([Pulse(1e12, 3600, a)]).time_correct_tally(Result([], [1.0, 2.0], [0.1, 0.1]), steps=0)
    assert none.mean == [0.0, 0.0] and none.by_nuclide == {}
    with pytest.raises(ValueError, match="not found in chain file or is stable"):
        PulseSchedule([Pulse(1, 1, a)]).time_correct_tally(Result(["Na23"], [1.0], [0.1]))


def test_time_correct_tally_data_uncertainty_without_half_life(chain):
    s = source()
    schedule = PulseSchedule([Pulse(1e12, 3600, s), Cooldown(60)])
    r = Result(["Na24"], [1.0, 2.0], [0.1, 0.2])
    out = schedule.time_correct_tally(r, steps=1, data_uncertainty=DataUncertainty(sources=["cross_sections"]))
    assert out.data_std_dev == [0.0, 0.0]
    assert out.total_std_dev == pytest.approx(out.std_dev)
    info = out.data_uncertainty_info
    assert list(info) == ["half_lives_perturbed", "no_half_life_uncertainty", "half_life_uncertainty_not_carried",
                          "samples", "converged", "sources", "not_perturbed"]
    assert info["samples"] == 0 and info["sources"] == []


@pytest.mark.parametrize("co60_first", [True, False])
def test_time_correct_tally_data_uncertainty_perturbs_every_sources_parents(chain, co60_first):
    """Each source's tally names its own parents; the ensemble must perturb them all, whichever source comes
    first. Spreading the same tallies over the union of parents (zero where a source has no share) is the same
    calculation, so both give the same spread."""
    a, b = source(), source()
    schedule = PulseSchedule([Pulse(1e12, 3600, a), Pulse(3e12, 3600, b), Cooldown(600)])
    du = DataUncertainty(seed=11, samples=8, sources=["half_life"])
    own = {"Co60": Result(["Co60"], [1.0], [0.1]), "Na24": Result(["Na24"], [2.0], [0.2])}
    union = {"Co60": Result(["Co60", "Na24"], [1.0, 0.0], [0.1, 0.0]),
             "Na24": Result(["Co60", "Na24"], [0.0, 2.0], [0.0, 0.2])}
    order = ("Co60", "Na24") if co60_first else ("Na24", "Co60")
    split = schedule.time_correct_tally({a: own[order[0]], b: own[order[1]]}, steps=2, data_uncertainty=du)
    joined = schedule.time_correct_tally({a: union[order[0]], b: union[order[1]]}, steps=2, data_uncertainty=du)
    assert split.data_uncertainty_info["half_lives_perturbed"] == ["Na24"]
    assert split.data_std_dev[0] > 0
    assert split.mean == pytest.approx(joined.mean, rel=1e-12)
    assert split.data_std_dev == pytest.approx(joined.data_std_dev, rel=1e-12)


@pytest.mark.parametrize("second, requested", [
    ("same", 1),          # one source object, no flux error: one spectrum
    ("twin", 2),          # an equal but separate source: its own spectrum
    ("with_error", 2),    # the same source with a flux error: its own spectrum
    ("equal_error", 2),   # same source, equal per-bin errors given separately: shares the spectrum of pulse 3
])
def test_plan_spectra_per_source_and_flux_error(chain, second, requested):
    results_ready()
    s = source()
    pulses = {
        "same": [Pulse(1e12, 3600, s), Cooldown(86400), Pulse(1e12, 3600, s)],
        "twin": [Pulse(1e12, 3600, s), Cooldown(86400), Pulse(1e12, 3600, source())],
        "with_error": [Pulse(1e12, 3600, s), Pulse(1e12, 3600, s, flux_std_dev=[0.1])],
        "equal_error": [Pulse(1e12, 3600, s), Pulse(1e12, 3600, s, flux_std_dev=[0.1]),
                        Pulse(1e12, 3600, s, flux_std_dev=(0.1,))],
    }[second]
    res = sodium().transmute(PulseSchedule(pulses))
    assert res.collapse_reuse["requested"] == requested


def test_flux_error_forms_agree(chain):
    """A per-bin standard deviation and the equivalent diagonal covariance are the same relative flux
    error (0.5 and 0.1 on values 1 and 3), so the same seed gives the same spread."""
    results_ready()
    du = DataUncertainty(seed=3, samples=16, sources=["flux_spectrum"])
    spread = []
    for kw in (dict(flux_std_dev=[0.5, 0.3]), dict(flux_covariance=[[0.25, 0.0], [0.0, 0.09]])):
        s = source((1.0, 3.0), (1e5, 1e6, 2e7))
        res = sodium().transmute(PulseSchedule([Pulse(1e12, 3600, s, **kw)]), data_uncertainty=du)
        spread.append(res.get_nuclide_uncertainty(0, "Na24", 1))
    assert spread[0] > 0 and spread[0] == pytest.approx(spread[1], rel=1e-12)
    with pytest.raises(ValueError, match="^the flux covariance is not symmetric"):
        sodium().transmute(PulseSchedule([Pulse(1e12, 3600, source((1.0, 3.0), (1e5, 1e6, 2e7)),
                                                flux_covariance=[[0.25, 0.1], [0.0, 0.09]])]))


def _na24_ratios(res, material_id, step):
    nominal = res.get_nuclide_density(material_id, "Na24", step)
    return [inv["Na24"] / nominal for inv in res.get_uncertainty_inventories(material_id, step)]


def test_flux_errors_are_keyed_by_source_content(chain):
    """Pulses whose sources are equal in content draw the same flux errors, one object or two; materials in one
    call draw independent errors when their sources differ, and the same when their sources are equal."""
    results_ready()
    du = DataUncertainty(seed=7, samples=16, sources=["flux_spectrum"])

    def spread(first, second):
        pulses = [Pulse(1e12, 3600, first, flux_std_dev=[0.3]), Pulse(1e12, 3600, second, flux_std_dev=[0.3])]
        return sodium().transmute(PulseSchedule(pulses), data_uncertainty=du).get_nuclide_uncertainty(0, "Na24", 2)

    shared = source()
    assert spread(shared, shared) > 0
    assert spread(shared, source()) == pytest.approx(spread(shared, shared), rel=1e-12)

    def ratios(second):
        first = source((1.0,), (1e6, 2e7))
        schedules = [PulseSchedule([Pulse(1e12, 3600, s, flux_std_dev=[0.3])]) for s in (first, second)]
        res = core.transmute([sodium(id=1), sodium(id=2)], schedules, data_uncertainty=du)
        return _na24_ratios(res, 1, 1), _na24_ratios(res, 2, 1)

    one, two = ratios(source((1.0,), (1e6, 2e7)))
    assert one == pytest.approx(two, rel=1e-12)
    one, two = ratios(source((1.0,), (1e5, 2e7)))
    assert len(one) == len(two) == 16
    assert sum(a != pytest.approx(b, rel=1e-9) for a, b in zip(one, two)) == 16


def test_equal_sources_are_counted_as_drawn(chain):
    """Thirty equal but separate sources with equal flux errors draw one flux error per replica, and two equal
    ones without an error are one spectrum left at nominal: the report counts spectra as they are drawn."""
    results_ready()
    du = DataUncertainty(seed=5, samples=4, sources=["flux_spectrum"])
    pulses = [Pulse(1e12, 60, source((1.0, 3.0), (1e5, 1e6, 2e7)), flux_std_dev=[0.3, 0.1]) for _ in range(30)]
    pulses += [Pulse(1e12, 60, source((1.0, 3.0), (1e5, 1e6, 2e7))) for _ in range(2)]
    info = sodium().transmute(PulseSchedule(pulses), data_uncertainty=du).get_data_uncertainty_info(0)
    assert info["spectra_with_flux_sigma"] == 1
    assert info["spectra_without_flux_sigma"] == 1
    assert info["flux_bins_sampled"] == 4 * 2
    assert info["not_perturbed"][0] == "flux spectrum (spectra without a sigma only)"


def _user_warnings(record):
    return [str(w.message) for w in record if issubclass(w.category, UserWarning)]


@pytest.mark.parametrize("schedule, warned", [
    ([Pulse(1e12, 3600, source()), Cooldown(60)], True),
    ([Cooldown(60)], False),               # no irradiation: every nuclide only decays anyway
    ([Pulse(0.0, 3600, source())], False),  # a pulse of zero flux drives nothing
])
def test_decay_only_nuclides_are_named_once_per_call(chain, schedule, warned):
    """Mg24 has no reaction data in the chain: an irradiation leaves it alone, and the call says so, with its
    share of the material's atoms (0.005 of 0.025)."""
    results_ready()
    m = Material.from_atom_densities({"Na23": 0.02, "Mg24": 0.005})
    if not warned:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            m.transmute(PulseSchedule(schedule))
        return
    with pytest.warns(UserWarning) as record:
        m.transmute(PulseSchedule(schedule))
    texts = _user_warnings(record)
    assert texts == ["material 0: Mg24 has no reaction data in the transmutation chain, so the irradiation leaves "
                     "it to decay only (20% of the material's atoms)"]
    # One warning for the whole call, naming every material concerned.
    with pytest.warns(UserWarning) as record:
        core.transmute([Material.from_atom_densities({"Na23": 0.02, "Mg24": 0.005}, id=1),
                        Material.from_atom_densities({"Na23": 0.02}, id=2),
                        Material.from_atom_densities({"Na23": 0.01, "Mg24": 0.03}, id=3)], PulseSchedule(schedule))
    assert _user_warnings(record) == [
        "materials 1 and 3: Mg24 has no reaction data in the transmutation chain, so the irradiation leaves it to "
        "decay only (20% to 75% of each material's atoms)"]


IDLE = "no reaction data in the transmutation chain, so the irradiation leaves"


@pytest.mark.parametrize("materials, lines", [
    # 400 materials: one line with the count, the first ids and the span of the shares.
    ([(i, {"Na23": 0.02, "Mg24": 0.005 if i % 2 else 0.02}) for i in range(400, 0, -1)],
     [f"400 materials (1, 2, 3, 4, 5 and 395 more): Mg24 has {IDLE} it to decay only (20% to 50% of each "
      "material's atoms)"]),
    # Two distinct messages: a line each, the one of the smallest id first.
    ([(5, {"Na23": 0.02, "Mg24": 0.005}), (2, {"Na23": 0.02, "Mg24": 0.005, "Ni60": 0.005}),
      (9, {"Na23": 0.02, "Mg24": 0.02}), (4, {"Na23": 0.02})],
     [f"material 2: Mg24, Ni60 have {IDLE} them to decay only (33.3% of the material's atoms)",
      f"materials 5 and 9: Mg24 has {IDLE} it to decay only (20% to 50% of each material's atoms)"]),
    # Equal shares are given once.
    ([(i, {"Na23": 0.03, "Mg24": 0.01}) for i in (7, 3, 11, 5, 13, 2)],
     [f"6 materials (2, 3, 5, 7, 11 and 1 more): Mg24 has {IDLE} it to decay only (25% of each material's atoms)"]),
])
def test_decay_only_warning_is_a_line_per_message(chain, materials, lines):
    """Ruled by the number of distinct messages, not of materials: a call over hundreds of materials that
    share one says so in one short line."""
    results_ready()
    with pytest.warns(UserWarning) as record:
        core.transmute([Material.from_atom_densities(c, id=i) for i, c in materials],
                       PulseSchedule([Pulse(1e12, 60, source())]))
    assert _user_warnings(record) == ["\n".join(lines)]


def test_uncovered_cross_section_uncertainty_warns_with_the_covered_share(chain):
    """Na23 (n,gamma) carries all of the reaction rate and has no covariance data: the sampled spread covers
    none of it, and the call says so."""
    results_ready()
    du = DataUncertainty(seed=1, samples=4, sources=["cross_sections"])
    with pytest.warns(UserWarning) as record:
        res = sodium().transmute(PulseSchedule([Pulse(1e12, 3600, source())]), data_uncertainty=du)
    at = "(1 hour after the start, composition index 1)"
    assert _user_warnings(record) == [
        f"material 0: the sampled cross-section uncertainty covers as little as 0% of the activity {at}, 0% of the "
        f"decay heat {at} and 0% of the contact dose {at}, and 0% of the reaction rate; without covariance data, "
        f"Na23 (n,gamma) makes up to 100% of the activity {at}, so its uncertainty is left out of the spread (an "
        "Estimate's `covered` is the share of its quantity the spread covers)"]
    info = res.get_data_uncertainty_info(0)
    assert info["has_gaps"] is True and info["channels_without_covariance"] == ["Na23 (n,gamma)"]
    # Without cross sections among the sources nothing is said.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        sodium().transmute(PulseSchedule([Pulse(1e12, 3600, source())]),
                           data_uncertainty=DataUncertainty(seed=1, samples=4, sources=["half_life"]))


# Na23's channels in barns (flat in energy), none with covariance data: (n,gamma) is the largest and the
# fourth by name.
NA23_CHANNELS = {"(n,gamma)": (102, "Na24", 2.0), "(n,2n)": (16, "Na22", 0.5), "(n,p)": (103, "Ne23", 0.3),
                 "(n,a)": (107, "F20", 0.2), "(n,d)": (104, "Ne22", 0.1), "(n,t)": (105, "Ne21", 0.05),
                 "(n,np)": (28, "Ne22", 0.01)}


# Short-lived products of two small channels (half-life s, decay energy eV): they carry most of the
# activity right after an hour's irradiation, where Na24 (15 h) has grown to a twentieth of saturation.
SHORT_LIVED = {"Ne23": (37.24, 4.4e6), "F20": (11.07, 5.4e6)}


@pytest.fixture
def many_channels(chain, tmp_path):
    _rewrite(chain / "reactions/reactions.arrow", lambda rows: [r for r in rows if r["nuclide"] != "Na23"] + [
        {"nuclide": "Na23", "type": kind, "target": target, "Q": 0.0, "branching_ratio": 1.0}
        for kind, (_, target, _) in NA23_CHANNELS.items()])
    _rewrite(chain / "decay/nuclides.arrow", lambda rows: [r for r in rows if r["name"] not in SHORT_LIVED] + [
        {"name": n, "half_life": h, "decay_energy": e} for n, (h, e) in SHORT_LIVED.items()])
    _rewrite(chain / "decay/decay_modes.arrow", lambda rows: [r for r in rows if r["nuclide"] not in SHORT_LIVED] + [
        {"nuclide": "Ne23", "type": "beta-", "target": "Na23", "branching_ratio": 1.0},
        {"nuclide": "F20", "type": "beta-", "target": "Ne20", "branching_ratio": 1.0}])
    xs = write_nuclide_dir(tmp_path / "xs-many" / "Na23.arrow", name="Na23", z=11, a=23, awr=22.7920,
                           reactions=[reaction(mt, {"294": [b] * 6}) for mt, _, b in NA23_CHANNELS.values()])
    core.set_cross_section_data({"Na23": str(xs)})


@pytest.mark.parametrize("ids, head", [
    ([0], "material 0"),
    (list(range(1, 41)), "40 materials (1, 2, 3, 4, 5 and 35 more)"),
])
def test_uncovered_channels_are_ranked_by_their_share(many_channels, ids, head):
    """Channels are ranked by their largest share in making a reported quantity, not by their share of the
    reaction rate: capture (63% of the rate) makes all of the contact dose (only Na24 emits photons), (n,p)
    (9.5% of the rate) half of the activity through the 37 s Ne23, and (n,a) (6.3%) over a third of the decay
    heat through the 11 s F20; the channels whose products do not decay make none of any quantity and are
    counted.  Materials with the same channels share the line."""
    results_ready()
    du = DataUncertainty(seed=1, samples=2, sources=["cross_sections"])
    with pytest.warns(UserWarning) as record:
        res = core.transmute([sodium(id=i, volume=1.0) for i in ids], PulseSchedule([Pulse(1e12, 3600, source())]),
                             data_uncertainty=du)
    # Activities (per atom of Na23 and per barn of flux-weighted rate) after the hour, to first order in burn-up.
    grown = {n: 1.0 - math.exp(-LN2 / h * 3600) for n, (h, _) in SHORT_LIVED.items()}
    grown["Na24"] = 1.0 - math.exp(-LN2 / NA24_HALF_LIFE * 3600)
    activity = {"Na24": 2.0 * grown["Na24"], "Ne23": 0.3 * grown["Ne23"], "F20": 0.2 * grown["F20"]}
    energy = {"Na24": 5.5e6, "Ne23": 4.4e6, "F20": 5.4e6}
    heat = {n: a * energy[n] for n, a in activity.items()}
    ne23 = activity["Ne23"] / sum(activity.values())
    f20 = heat["F20"] / sum(heat.values())
    at = "(1 hour after the start, composition index 1)"
    assert _user_warnings(record) == [
        f"{head}: the sampled cross-section uncertainty covers as little as 0% of the activity {at}, 0% of the decay "
        f"heat {at} and 0% of the contact dose {at}, and 0% of the reaction rate; without covariance data, "
        f"Na23 (n,gamma) makes up to 100% of the contact dose {at}, Na23 (n,p) {100 * ne23:.3g}% of the activity "
        f"{at}, Na23 (n,a) {100 * f20:.3g}% of the decay heat {at} and 4 more channels make none of the activity, "
        "decay heat or contact dose, so their uncertainty is left out of the spread (an Estimate's `covered` is "
        "the share of its quantity the spread covers)"]
    info = res.get_data_uncertainty_info(ids[0])
    assert info["uncovered_quantity_share"]["Na23 (n,p)"] == ("activity", pytest.approx(ne23, rel=1e-3))
    assert info["uncovered_quantity_share"]["Na23 (n,2n)"] == ("activity", 0.0)
    # Nothing of what the irradiation made is covered.
    estimate = res.get_activity_uncertainty(ids[0], 1)
    assert estimate.covered == 0.0


def test_foil_chord_is_twice_the_thickness(chain):
    results_ready()
    res = sodium().transmute(PulseSchedule([Pulse(1e12, 3600, source())]),
                             self_shielding_shape=shapes.FoilLump(thickness=0.05))
    assert res.get_self_shielding_info(0)["chord_cm"] == pytest.approx(0.1, rel=1e-15)


def test_time_correct_tally_half_life_replicas(chain):
    """Four replicas with Na24's half-life drawn from its uncertainty: a spread of the factors that adds
    in quadrature to the statistical error."""
    s = source()
    schedule = PulseSchedule([Pulse(1e12, 3600, s), Cooldown(60)])
    r = Result(["Na24"], [1.0, 2.0], [0.1, 0.2])
    du = DataUncertainty(seed=5, samples=4, sources=["half_life"])
    out = schedule.time_correct_tally(r, data_uncertainty=du)
    info = out.data_uncertainty_info
    assert info["samples"] == 4 and info["sources"] == ["half_life"] and info["converged"] is True
    assert info["half_lives_perturbed"] == ["Na24"]
    assert info["not_perturbed"][0] == "decay branching ratio"
    assert len(out.data_std_dev) == 2 and all(v > 0 for row in out.data_std_dev for v in row)
    # The factor scales both bins alike, so the relative data spread is the same in each.
    assert out.data_std_dev[0][1] / out.mean[0][1] == pytest.approx(out.data_std_dev[0][0] / out.mean[0][0])
    for tot, sd, data in zip(out.total_std_dev, out.std_dev, out.data_std_dev):
        assert tot == pytest.approx([math.hypot(a, b) for a, b in zip(sd, data)])
    # The same seed gives the same answer; the nominal mean is unchanged.
    again = schedule.time_correct_tally(r, data_uncertainty=du)
    assert again.data_std_dev == out.data_std_dev
    assert out.mean == schedule.time_correct_tally(r).mean
    none = schedule.time_correct_tally(r, steps=0, data_uncertainty=DataUncertainty(sources=["cross_sections"]))
    assert none.data_std_dev == [0.0, 0.0] and none.total_std_dev == pytest.approx(none.std_dev)
    assert none.data_uncertainty_info["samples"] == 0 and none.data_uncertainty_info["sources"] == []


def test_function_one_schedule_per_material(chain):
    results_ready()
    s = source()
    a, b = sodium(id=1), sodium(id=2)
    res = core.transmute([a, b], [PulseSchedule([Pulse(1e12, 60, s)]), PulseSchedule([Pulse(2e12, 60, s)])])
    assert res.get_source_rates(1) == [1e12] and res.get_source_rates(2) == [2e12]
    with pytest.raises(ValueError, match="every material must share one timeline"):
        core.transmute([a, b], [PulseSchedule([Cooldown(60)]), PulseSchedule([Cooldown(61)])])
    # A decay-only run of a sourceless schedule needs no spectrum.
    assert core.transmute([a], PulseSchedule([Cooldown(60)])).timesteps == [60.0]


def test_steps_accepts_index_objects(chain):
    import operator

    class Step:
        def __index__(self):
            return 0

    schedule = PulseSchedule([Pulse(1e12, 3600, source())])
    out = schedule.time_correct_tally(Result(["Na24"], [1.0], [0.1]), steps=Step())
    assert out.times == 3600.0 and operator.index(Step()) == 0
