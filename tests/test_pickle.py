"""Pickling of the value classes: every field survives a round trip, and a transmutation run on
unpickled inputs equals one on the originals bit for bit."""

import math
import pathlib
import pickle
import re
import struct
import warnings

import pytest

import kova
import kova._core as core
from kova import sources
from kova._core import Cooldown, DataUncertainty, Material, Pulse, PulseSchedule
from kova.sources import Histogram

from _fixtures import reaction, write_nuclide_dir
from test_transmute import chain, chain_template, reset_settings  # noqa: F401  (fixtures)


def fields(obj, names):
    return {n: getattr(obj, n) for n in names}


def same(a, b):
    """Equal, with NaN equal to NaN and -0.0 told apart from 0.0 (a bit-exact comparison)."""
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if type(a).__module__.startswith("kova") and type(a) is type(b):
        return repr(a) == repr(b)
    return type(a) is type(b) and a == b


MATERIAL_FIELDS = ["name", "id", "volume", "temperature", "density", "density_units", "fraction_type",
                   "transmutable", "nuclides"]


def iron():
    m = Material({"Fe": 0.7, "Cr": 0.2, "Ni": 0.1}, density=7.93, fraction_type="mass", name="steel", id=3,
                 volume=12.5, temperature=600.0)
    return m


def ring():
    return sources.CylindricalRing(origin=[1.0, 2.0, 3.0], radius=sources.Uniform(0.5, 1.5),
                                   phi=sources.Discrete([0.0, 1.0], [0.25, 0.75]), z=sources.Normal(0.0, 0.1))


CASES = [
    # (label, make, field names)
    ("Material by mass", iron, MATERIAL_FIELDS),
    ("Material by atom density", lambda: Material.from_atom_densities({"Co59": 0.0909, "Co60": 1e-9}, id=1,
                                                                       volume=1.0 / 3.0), MATERIAL_FIELDS),
    ("Discrete", lambda: sources.Discrete([1.0e6, 14.1e6], [0.1, 0.9]), ["energies", "probabilities"]),
    ("Histogram", lambda: Histogram([1e-5, 0.1, 2e7], [1.0 / 3.0, 2.0 / 3.0]), ["boundaries", "probabilities"]),
    ("Uniform", lambda: sources.Uniform(1.0, 2.0e6), ["low", "high"]),
    ("Normal", lambda: kova.fusion_neutron_spectrum(1.0e4) if hasattr(kova, "fusion_neutron_spectrum")
     else sources.fusion_neutron_spectrum(1.0e4), ["mean", "std_dev"]),
    ("Isotropic", sources.Isotropic, []),
    ("Monodirectional", lambda: sources.Monodirectional([0.0, 0.6, 0.8]), []),
    ("CylindricalRing", ring, ["origin"]),
    ("NeutronSource", lambda: core.NeutronSource(position=ring(), energy=Histogram([1.0, 2.0, 3.0], [0.3, 0.7]),
                                                 direction=sources.Monodirectional([1.0, 0.0, 0.0]),
                                                 strength=0.1 + 0.2), ["position", "energy", "direction", "strength"]),
    ("Pulse", lambda: Pulse(1.0e14 / 3.0, (7, "d"), core.NeutronSource(energy=Histogram([1.0, 2.0, 3.0], [1.0, 2.0])),
                            flux_std_dev=[0.1, 0.2]), ["rate", "duration", "source", "flux_std_dev",
                                                       "flux_covariance"]),
    ("Pulse with covariance", lambda: Pulse(2.0, 3.0, core.NeutronSource(energy=Histogram([1.0, 2.0], [1.0])),
                                            flux_covariance=[[0.25]]), ["flux_std_dev", "flux_covariance"]),
    ("sourceless Pulse", lambda: Pulse(0.0, 1.5), ["rate", "duration", "source"]),
    ("Cooldown", lambda: Cooldown((1, "a")), ["duration"]),
    ("DataUncertainty", lambda: DataUncertainty(seed=2**63 + 5, samples=17, sources=["half_life", "cross_sections"],
                                                attribution=True), ["seed", "samples", "sources", "attribution"]),
    ("DataUncertainty defaults", DataUncertainty, ["seed", "samples", "sources", "attribution"]),
]


@pytest.mark.parametrize("label, make, names", CASES, ids=[c[0] for c in CASES])
def test_round_trip_keeps_every_field(label, make, names):
    original = make()
    for protocol in (2, pickle.HIGHEST_PROTOCOL):
        copy = pickle.loads(pickle.dumps(original, protocol=protocol))
        assert type(copy) is type(original)
        assert copy is not original
        assert repr(copy) == repr(original)
        for name in names:
            assert same(getattr(copy, name), getattr(original, name)), name


def test_schedule_round_trip_keeps_steps_and_shared_sources():
    shared = core.NeutronSource(energy=Histogram([1e6, 1e7, 2e7], [0.25, 0.75]))
    other = core.NeutronSource(energy=14.1e6)
    schedule = PulseSchedule([Pulse(1e12, (1, "d"), shared, flux_std_dev=[0.01, 0.02]), Cooldown(3600.0),
                              Pulse(3e12, 60.0, shared), Pulse(5.0, 1.0, other), Pulse(0.0, 2.0), Cooldown((1, "y"))])
    copy = pickle.loads(pickle.dumps(schedule))
    assert len(copy) == len(schedule) == 6
    assert repr(copy) == repr(schedule)
    steps, copied = core._schedule_steps(schedule), core._schedule_steps(copy)
    for a, b in zip(steps, copied):
        assert type(a) is type(b)
        names = ["rate", "duration", "flux_std_dev", "flux_covariance"] if isinstance(a, Pulse) else ["duration"]
        assert fields(a, names) == fields(b, names)
    # Two pulses sharing one source still share one (unpickled) source; the distinct other stays apart.
    assert len(copy.sources) == 2
    assert copied[0].source is copied[2].source is copy.sources[0]
    assert repr(copy.sources[1]) == repr(other)


def test_estimates_round_trip(chain):
    res = Material.from_atom_densities({"Na23": 0.02}, id=4, volume=2.0).transmute(
        PulseSchedule([Pulse(1e14, (1, "d"), core.NeutronSource(energy=Histogram([1e6, 2e7], [1.0]))),
                       Cooldown(60.0)]),
        data_uncertainty=DataUncertainty(samples=5, sources=["half_life"]))
    total = res.get_activity_uncertainty(4, 2)
    by_nuclide = res.get_activity_uncertainty(4, 2, by_nuclide=True)
    lines = res.get_decay_photon_spectrum_uncertainty(4, 2)
    assert lines
    for e in [total, *by_nuclide.values(), *lines]:
        copy = pickle.loads(pickle.dumps(e))
        assert type(copy) is type(e)
        names = list(ESTIMATE_FIELDS)
        if isinstance(e, core.LineEstimate):
            names += ["energy", "emitting"]
        for name in names:
            assert same(getattr(copy, name), getattr(e, name)), name
        assert repr(copy) == repr(e)
    assert total.std_dev_error is not None and total.covered == 0.0


def test_estimates_pickled_before_their_coverage_still_load():
    """States pickled before an Estimate kept the sampling error of its spread and its covered share: the
    four (six for a line) fields they hold, the others absent."""
    e = core._estimate_from_state((2.0, 2.1, 0.5, 16))
    assert (e.nominal, e.mean, e.std_dev, e.replicas, e.std_dev_error, e.covered) == (2.0, 2.1, 0.5, 16, None, None)
    assert repr(e) == "Estimate(nominal=2.0000e0, std_dev=5.0000e-1, replicas=16)"
    line = core._line_estimate_from_state((1.0e6, 2.0, 2.1, 0.5, 16, 9))
    assert (line.energy, line.emitting, line.std_dev_error, line.covered) == (1.0e6, 9, None, None)
    now = core._estimate_from_state((2.0, 2.1, 0.5, 16, 0.1, 0.25))
    assert (now.std_dev_error, now.covered) == (0.1, 0.25)
    assert core._estimate_state(now) == (2.0, 2.1, 0.5, 16, 0.1, 0.25)
    with pytest.raises(ValueError):
        core._estimate_from_state((2.0, 2.1, 0.5))


def test_transmutation_on_unpickled_inputs_is_bit_identical(chain):
    field = core.NeutronSource(energy=Histogram([1e5, 1e6, 2e7], [0.3, 0.7]))
    schedule = PulseSchedule([Pulse(1e14 / 3.0, (1, "d"), field), Cooldown((6, "h")), Pulse(2e13, 600.0, field),
                              Cooldown((1, "d"))])
    material = Material.from_atom_densities({"Na23": 0.02 / 3.0}, id=9, volume=2.0)
    copy_material, copy_schedule = pickle.loads(pickle.dumps((material, schedule)))
    a = material.transmute(schedule)
    b = copy_material.transmute(copy_schedule)
    for step in range(a.num_steps + 1):
        assert same(a.get_material_nuclides(9, step), b.get_material_nuclides(9, step))
    assert same(a.get_source_rates(9), b.get_source_rates(9))
    for step in range(a.num_steps):
        assert same(a.get_reaction_rates(9, step), b.get_reaction_rates(9, step))
    assert same(a.times, b.times)


def test_dose_result_round_trip():
    info = {"replicas": 8, "sources": ["half_life"], "converged": True}
    made = core._dose_result_from_state([[1.5, 2.5e-3]], [[0.1, 0.0]], [[0.2, -0.0]], [[0.25, 0.0]], info,
                                        {"Co60": [[1.0, 2.0e-3]], "Na24": [[0.5, 5.0e-4]]}, [3600.0, 86400.0])
    copy = pickle.loads(pickle.dumps(made))
    assert type(copy) is core.DoseResult
    names = ["mean", "std_dev", "data_std_dev", "total_std_dev", "data_uncertainty_info", "by_nuclide", "times"]
    for name in names:
        assert same(getattr(copy, name), getattr(made, name)), name


CLEARANCE_FIELDS = ["activities", "by_nuclide", "clearable", "credited", "defaulted", "excluded",
                    "index", "limit_set", "limits_used", "material_name", "out_of_scope", "threshold", "uncovered",
                    "uncovered_activity", "uncovered_fraction", "units", "unlimited"]


@pytest.fixture
def example_library(reset_settings, monkeypatch, tmp_path):  # noqa: F811
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    root = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "library"
    for name in ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields"):
        getattr(core, name)(str(root / "chain"))
    core.set_transmutation_branch_ratios(None)
    return root


def test_clearance_results_round_trip(example_library):
    m = Material.from_atom_densities({"Co60": 1e-9, "Co58": 2e-10, "H3": 1e-8, "Al27": 0.06, "Na22": 1e-12}, id=1,
                                     volume=2.0, name="sample")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        results = list(m.clearance_indices().values())
        results.append(m.clearance_index("IAEA_GSR3_clearance", metal=True, exclude_daughters=True))
    assert len(results) > 5
    for r in results:
        copy = pickle.loads(pickle.dumps(r))
        assert type(copy) is core.ClearanceResult
        for name in CLEARANCE_FIELDS:
            a, b = getattr(r, name), getattr(copy, name)
            if callable(a):
                a, b = a(), b()
            assert same(b, a), (r.limit_set, name)
        assert same(copy.to_dict(), r.to_dict())
        for nuclide in r.activities:
            assert same(copy.assessed_activity(nuclide), r.assessed_activity(nuclide))
        assert str(copy) == str(r)


def material_state(**changes):
    state = list(core._material_state(Material.from_atom_densities({"Co59": 0.09}, id=1)))
    for index, value in changes.items():
        state[int(index[1:])] = value
    return tuple(state)


@pytest.mark.parametrize("call, exc, message", [
    (lambda: core._material_from_state(material_state(i5="volume")), ValueError, "unknown fraction type"),
    (lambda: core._material_from_state(material_state(i7="furlongs")), ValueError, "furlongs"),
    (lambda: core._material_from_state(material_state(i1=2**32)), ValueError, "out of range"),
    (lambda: core._material_from_state((1, 2)), ValueError, "length 12"),
    (lambda: core._material_state(Cooldown(1.0)), TypeError, "expected a Material"),
    (lambda: core._schedule_steps([Cooldown(1.0)]), TypeError, "expected a PulseSchedule"),
    (lambda: core._estimate_state(1.0), TypeError, "expected an Estimate or a LineEstimate"),
    (lambda: core._clearance_from_state(("IAEA", 1.0, 1.0, "furlongs", False, [], [], [], [], [], [], [], [], "")),
     ValueError, "furlongs"),
], ids=["fraction type", "density units", "id", "short state", "not a material", "not a schedule",
        "not an estimate", "activity unit"])
def test_state_functions_refuse_bad_input(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


# ---- transmutation results ------------------------------------------------------------------------


def shielding_sodium(tmp_path):
    """Na23 data with a total and an elastic cross section beside the capture, so that a run with a
    chord can shield it (a capture resonance in the 100 eV to 1 keV group)."""
    capture = [2.0, 1.0, 300.0, 0.5, 0.1, 0.01]
    elastic = [3.0] * 6
    xs = write_nuclide_dir(tmp_path / "xs-shielded" / "Na23.arrow", name="Na23", z=11, a=23, awr=22.7920,
                           reactions=[reaction(1, {"294": [c + e for c, e in zip(capture, elastic)]}),
                                      reaction(2, {"294": elastic}), reaction(102, {"294": capture})])
    core.set_cross_section_data({"Na23": str(xs)})


def results_schedule():
    field = core.NeutronSource(energy=Histogram([1.0, 100.0, 1e3, 2e7], [0.2, 0.3, 0.5]))
    other = core.NeutronSource(energy=Histogram([1e6, 2e7], [1.0]))
    return PulseSchedule([Pulse(1e14 / 3.0, (1, "d"), field), Cooldown((6, "h")), Pulse(2e13, 600.0, other),
                          Cooldown((1, "d"))])


def sodium_run(tmp_path, **kwargs):
    return Material.from_atom_densities({"Na23": 0.02 / 3.0, "Mg24": 1e-3}, id=9, volume=2.0,
                                        name="salt").transmute(results_schedule(), **kwargs)


def two_materials(tmp_path):
    materials = [Material.from_atom_densities({"Na23": 0.02}, id=1, volume=1.0 / 3.0),
                 Material({"Na": 1.0}, density=0.97, id=2, temperature=294.0)]
    return core.transmute(materials, results_schedule())


def gone_and_back(tmp_path):
    """Na24 made, decayed away over decades (dropped from the composition), made again."""
    field = core.NeutronSource(energy=Histogram([1.0, 100.0, 1e3, 2e7], [0.2, 0.3, 0.5]))
    schedule = PulseSchedule([Pulse(1e14, (1, "d"), field), Cooldown((60, "y")), Pulse(1e14, (1, "h"), field)])
    return Material.from_atom_densities({"Na23": 0.02}, id=4, volume=1.5).transmute(schedule)


RESULTS_CASES = [
    # (label, run)
    ("a nuclide gone and back", gone_and_back),
    ("plain run", lambda tmp_path: sodium_run(tmp_path)),
    ("two materials", two_materials),
    ("data uncertainty", lambda tmp_path: sodium_run(
        tmp_path, data_uncertainty=DataUncertainty(seed=11, samples=6, sources=["half_life", "decay_energy"],
                                                   attribution=True))),
    ("self-shielding", lambda tmp_path: (shielding_sodium(tmp_path),
                                         sodium_run(tmp_path, self_shielding_chord=0.5))[1]),
]

NUCLIDES = ["Na23", "Na24", "Mg24", "Co60"]


ESTIMATE_FIELDS = ["nominal", "mean", "std_dev", "replicas", "relative_std_dev", "std_dev_error", "covered"]


def as_values(value):
    """Getter answers with the value objects among them replaced by their fields (a test module's own
    copies of the classes included)."""
    if isinstance(value, Material):
        return ("Material", core._material_state(value), repr(value))
    kind = type(value).__name__
    if kind == "Material":
        return (kind, [getattr(value, n) for n in MATERIAL_FIELDS], repr(value))
    if kind in ("Estimate", "LineEstimate"):
        names = ESTIMATE_FIELDS + (["energy", "emitting"] if kind == "LineEstimate" else [])
        return (kind, [getattr(value, n) for n in names])
    if isinstance(value, dict):
        return {k: as_values(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(as_values(v) for v in value)
    return value


def every_answer(r, nuclides=NUCLIDES, channel=("Na23", "(n,gamma)")):
    """What every getter of a results object answers, for every material, step and nuclide."""
    out = {name: getattr(r, name) for name in ("times", "timesteps", "num_steps", "material_ids", "collapse_reuse")}
    out["repr"] = repr(r)
    calls = []
    for mid in sorted(r.material_ids) + [12345]:
        calls += [("step_materials", mid), ("get_final_material", mid), ("get_source_rates", mid),
                  ("get_self_shielding_info", mid), ("get_data_uncertainty_info", mid)]
        for step in range(-r.num_steps - 1, r.num_steps + 1):
            calls.append(("get_material", mid, step))
        for step in range(r.num_steps + 1):
            calls += [("get_material_nuclides", mid, step), ("get_reaction_rates", mid, step),
                      ("get_isomeric_branching", mid, step), ("get_branching_report", mid, step),
                      ("get_reaction_rate_uncertainty", mid, step), ("get_uncertainty_inventories", mid, step),
                      ("get_decay_photon_spectrum_uncertainty", mid, step)]
            for by_nuclide in (False, True):
                for getter in ("get_activity_uncertainty", "get_decay_heat_uncertainty"):
                    calls.append((getter, mid, step, {"by_nuclide": by_nuclide}))
                calls.append(("get_contact_dose_uncertainty", mid, step,
                              {"by_nuclide": by_nuclide, "dose_quantity": "effective", "build_up": 1.5}))
            calls.append(("get_reaction_rate_spectrum", mid, *channel, step))
            for nuclide in nuclides:
                calls += [("get_nuclide_density", mid, nuclide, step), ("get_nuclide_uncertainty", mid, nuclide, step),
                          ("get_uncertainty_breakdown", mid, nuclide, step),
                          ("get_production_routes", mid, nuclide, step, {"reaction_depth": 2, "decay_depth": 3})]
        for nuclide in nuclides:
            calls += [("get_nuclide_evolution", mid, nuclide), ("get_nuclide_uncertainty_evolution", mid, nuclide)]
    for name, *args in calls:
        kwargs = args.pop() if args and isinstance(args[-1], dict) else {}
        try:
            answer = as_values(getattr(r, name)(*args, **kwargs))
        except (ValueError, IndexError) as e:  # a refusal is an answer too
            answer = (type(e).__name__, str(e))
        out[(name, *args, *sorted(kwargs.items()))] = answer
    return out


@pytest.mark.parametrize("label, run", RESULTS_CASES, ids=[c[0] for c in RESULTS_CASES])
def test_results_round_trip_answers_every_getter_bit_for_bit(chain, tmp_path, label, run):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        original = run(tmp_path)
    expected = every_answer(original)
    for protocol in (2, pickle.HIGHEST_PROTOCOL):
        copy = pickle.loads(pickle.dumps(original, protocol=protocol))
        assert type(copy) is core.TransmutationResults and copy is not original
        assert core._results_state(copy) == core._results_state(original)
        got = every_answer(copy)
        assert list(got) == list(expected)
        for key in expected:
            assert same(got[key], expected[key]), key
    # The case exercises what it names.
    mid = sorted(original.material_ids)[0]
    if label == "data uncertainty":
        assert expected[("get_activity_uncertainty", mid, 1, ("by_nuclide", False))] is not None
        assert expected[("get_uncertainty_breakdown", mid, "Na24", 1)] is not None
    if label == "a nuclide gone and back":
        assert [("Na24" in original.get_material_nuclides(mid, k)) for k in range(4)] == [False, True, False, True]
    if label == "self-shielding":
        assert expected[("get_self_shielding_info", mid)]["shielded"] == ["Na23"]
    assert expected[("get_reaction_rate_spectrum", mid, "Na23", "(n,gamma)", 0)] is not None
    assert expected[("get_production_routes", mid, "Na24", 0, ("decay_depth", 3), ("reaction_depth", 2))]


def test_results_in_a_container_pickle_once_per_object(chain):
    r = Material.from_atom_densities({"Na23": 0.02}, id=5).transmute(results_schedule())
    a, b, c = pickle.loads(pickle.dumps([r, r, {"again": r}]))
    assert a is b is c["again"]
    assert same(a.get_nuclide_evolution(5, "Na24"), r.get_nuclide_evolution(5, "Na24"))


def results_state():
    return core._results_state(Material.from_atom_densities({"Na23": 0.02}, id=5).transmute(
        PulseSchedule([Pulse(1e14, 60.0, core.NeutronSource(energy=Histogram([1e6, 2e7], [1.0]))), Cooldown(60.0)])))


def flipped(state, at, value):
    return state[:at] + bytes([value]) + state[at + 1:]


def _crc32c_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 & -(crc & 1))
        table.append(crc)
    return table


CRC32C_TABLE = _crc32c_table()


def crc32c(data):
    """CRC-32C (Castagnoli), a byte at a time."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc = (crc >> 8) ^ CRC32C_TABLE[(crc ^ byte) & 0xFF]
    return crc ^ 0xFFFFFFFF


def body(state):
    """A state without its closing checksum."""
    return state[:-4]


def sealed(spoilt_body):
    """A spoilt body with its checksum made again, so that the reader's other checks see it."""
    return spoilt_body + crc32c(spoilt_body).to_bytes(4, "little")


def with_boundaries(state, boundaries):
    """The state with its one collapse spectrum's boundaries (1e6, 2e7 eV) replaced."""
    stored = struct.pack("<Q2d", 2, 1e6, 2e7)
    assert state.count(stored) == 1
    return state.replace(stored, struct.pack(f"<Q{len(boundaries)}d", len(boundaries), *boundaries))


def with_times_count(state, n):
    at = 17 + (16 if state[16] == 1 else 0)
    assert int.from_bytes(state[at:at + 8], "little") == 3
    return state[:at] + n.to_bytes(8, "little") + state[at + 8:]


@pytest.mark.parametrize("make, message", [
    (lambda s: b"", "does not start with its marker"),
    (lambda s: b"not a results state at all", "does not start with its marker"),
    (lambda s: s[:8] + (4).to_bytes(8, "little") + s[16:], "format version 4; this Kova reads versions 1 to 3"),
    (lambda s: s[:8] + (0).to_bytes(8, "little") + s[16:], "format version 0"),
    (lambda s: s[:-1], "malformed: the state ends inside a (flag|number) at byte"),
    (lambda s: s[:len(s) // 2], "malformed"),
    (lambda s: s + b"\0", "malformed: 1 unread byte"),
    # The record opens with the presence flag of collapse_reuse (a pair of 8-byte counts), then the
    # element count of `times`.
    (lambda s: flipped(s, 16, 7), "a flag is 7, not 0 or 1"),
    (lambda s: with_times_count(s, 2**62), "malformed: a count of 4611686018427387904 exceeds"),
    (lambda s: with_boundaries(s, [1e6]), "malformed: material 5 has a spectrum of 1 group.s. with 1 boundaries"),
    (lambda s: with_boundaries(s, [2e7, 1e6]), "malformed: material 5 has a spectrum whose boundaries do not ascend"),
], ids=["empty", "foreign bytes", "newer version", "older than any", "cut short by a byte", "cut in half",
        "trailing byte", "bad flag", "huge count", "boundary missing", "boundaries descending"])
def test_results_state_refuses_malformed_input(chain, make, message):
    state = results_state()
    assert core._results_from_state(state).times == [0.0, 60.0, 120.0]
    assert core._results_from_state(sealed(body(state))).times == [0.0, 60.0, 120.0]
    # The spoilt body sealed with a fresh checksum, as a writer that wrote it wrong would have.
    spoilt = make(body(state))
    with pytest.raises(ValueError, match=message):
        core._results_from_state(spoilt if len(spoilt) < 16 or spoilt[:8] != state[:8] else sealed(spoilt))


def flip_bit(state, bit):
    return flipped(state, bit // 8, state[bit // 8] ^ (1 << (bit % 8)))


def uncertain_state():
    """A run with a replica ensemble and attribution: every part of the layout is in the state."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return core._results_state(sodium_run(None, data_uncertainty=DataUncertainty(
            seed=11, samples=6, sources=["half_life", "decay_energy"], attribution=True)))


@pytest.mark.parametrize("where", [0.0, 0.05, 0.25, 0.5, 0.51, 0.75, 0.9, 0.99, 1.0],
                         ids=lambda w: f"at {w:.0%}")
def test_a_flipped_bit_anywhere_is_refused(chain, where):
    # Each of the eight bits of the byte at that share of the state (the first half, the second, the
    # checksum itself): the state is refused with a ValueError, never read into other values.
    state = uncertain_state()
    at = min(len(state) - 1, max(16, int(where * len(state))))
    for bit in range(8):
        with pytest.raises(ValueError, match="fails its checksum"):
            core._results_from_state(flip_bit(state, 8 * at + bit))


def test_three_thousand_single_bit_flips_are_all_refused(chain):
    import random
    state = uncertain_state()
    rng = random.Random(80)
    loaded = 0
    for bit in rng.sample(range(8 * len(state)), 3000):
        try:
            core._results_from_state(flip_bit(state, bit))
            loaded += 1
        except ValueError:
            pass
    assert loaded == 0


DATA = pathlib.Path(__file__).resolve().parent / "data"


def test_a_state_written_before_the_checksum_still_loads():
    # A state of the layout written before the checksum (a cobalt-aluminium alloy of the example
    # library, two pulses and two cooldowns, four half-life replicas), with what it answered then.
    import json
    state = (DATA / "results_state_v1.bin").read_bytes()
    assert int.from_bytes(state[8:16], "little") == 1
    expected = json.loads((DATA / "results_state_v1.json").read_text())
    r = core._results_from_state(state)
    assert r.times == expected["times"] and r.material_ids == expected["ids"]
    assert r.get_source_rates(7) == expected["source_rates"]
    for name, values in expected["evolution"].items():
        assert same(r.get_nuclide_evolution(7, name), values), name
        assert same(r.get_nuclide_uncertainty_evolution(7, name), expected["uncertainty"][name]), name
    assert [repr(r.get_reaction_rates(7, k)) for k in range(r.num_steps)] == expected["rates"]
    assert repr(r.get_production_routes(7, "Co60", 0, reaction_depth=2)) == expected["routes"]
    assert [r.get_uncertainty_inventories(7, k) for k in range(r.num_steps + 1)] == expected["inventories"]
    # What version 1 did not store is read as absent: no coverage by quantity, no covered share.
    info = r.get_data_uncertainty_info(7)
    assert info["uncovered_quantity_share"] == {}
    # Pickled again, it is a state of today's layout, with its checksum, that answers the same.
    again = core._results_from_state(core._results_state(r))
    assert same(again.get_nuclide_evolution(7, "Co60"), expected["evolution"]["Co60"])


class V1:
    """The byte layout of format version 1, written before the checksum and the compact forms: every
    integer 8 bytes little-endian, a double its 8 bytes, a bool one byte, a string or container its count
    first, an optional a one-byte flag first, an unordered map its bucket count and element count first,
    a shared pointer an 8-byte tag (0 for none)."""
    u64 = staticmethod(lambda v: struct.pack("<Q", v))
    f64 = staticmethod(lambda v: struct.pack("<d", v))
    flag = staticmethod(lambda v: bytes([1 if v else 0]))
    text = staticmethod(lambda v: struct.pack("<Q", len(v.encode())) + v.encode())

    @classmethod
    def opt(cls, v, put):
        return cls.flag(False) if v is None else cls.flag(True) + put(v)

    @classmethod
    def vec(cls, items, put):
        return cls.u64(len(items)) + b"".join(put(x) for x in items)

    @classmethod
    def mapping(cls, items, put_key, put_value, buckets=None):
        head = cls.u64(buckets) if buckets is not None else b""
        return head + cls.u64(len(items)) + b"".join(put_key(k) + put_value(v) for k, v in items.items())

    @classmethod
    def umap(cls, items, put_key, put_value):
        return cls.mapping(items, put_key, put_value, buckets=2 * len(items) + 1)

    @classmethod
    def material(cls, m):
        name, mid, transmutable, order, composition, fraction, density, units, label, kelvin, volume, photon = \
            core._material_state(m)
        return (cls.opt(name, cls.text) + cls.opt(mid, cls.u64) + cls.flag(transmutable)
                + cls.opt(order, lambda o: cls.vec(o, cls.text)) + cls.mapping(composition, cls.text, cls.f64)
                + cls.text(fraction) + cls.opt(density, cls.f64) + cls.text(units) + cls.text(label)
                + cls.f64(kelvin) + cls.opt(volume, cls.f64) + cls.mapping(photon, cls.text, cls.text))

    @classmethod
    def rate_table(cls, table):
        edge = lambda e: cls.opt(e[0], cls.text) + cls.f64(e[1])  # noqa: E731
        return cls.umap(table, cls.text, lambda kinds: cls.umap(kinds, cls.text, lambda es: cls.vec(es, edge)))

    @classmethod
    def state(cls, r, mid, chord, spectra, step_spectrum, loaded):
        """What `r` holds of material `mid` (compositions, source and step rates), as version 1 wrote a
        run collapsed on `spectra` ([(boundaries, masses)], `step_spectrum` naming one per step or None)
        with a chord (None: unshielded), its nuclides' data to be read again from `loaded` ({name: dir})."""
        def of_material(value):  # an unordered map holding `mid` alone
            return cls.umap({mid: value}, cls.u64, lambda v: v)
        empty = cls.umap({}, cls.u64, cls.u64)
        compositions = [r.get_material(mid, k) for k in range(r.num_steps + 1)]
        tables = [r.get_reaction_rates(mid, k) for k in range(r.num_steps)]
        inputs = (cls.opt(chord, cls.f64)
                  + cls.vec(spectra, lambda sp: cls.vec(sp[0], cls.f64) + cls.vec(sp[1], cls.f64))
                  + cls.vec(step_spectrum, lambda k: cls.opt(k, cls.u64)))
        # (nuclide, directory, MTs, temperatures, cross sections only, covariance): the whole of it.
        data = [cls.text(name) + cls.text(path) + cls.opt(None, None) * 2 + cls.flag(False) * 2
                for name, path in sorted(loaded.items())]
        return (b"KOVARES\0" + cls.u64(1)
                + cls.opt(None, None) + cls.vec(r.times, cls.f64) + cls.vec(r.timesteps, cls.f64)
                + of_material(cls.vec(compositions, cls.material))
                + of_material(cls.vec(r.get_source_rates(mid), cls.f64))
                + of_material(cls.vec(tables, cls.rate_table))
                + empty * 3  # replica ensembles, uncertainty reports, self-shielding reports
                + of_material(inputs)
                + empty * 2  # rate covariances, branching reports
                + cls.u64(0)  # no chain
                + cls.u64(1) + cls.u64(mid) + cls.vec(data, lambda d: d))


# Sodium (0.02 atoms per barn-cm, 2 cm3) irradiated for a day, then cooled for six hours.
DAY_FIELD = ([1.0, 100.0, 1e3, 2e7], [0.2, 0.3, 0.5])


def sodium_for_a_day(chord=None):
    """The run, shielded with a chord (cm; None: unshielded)."""
    schedule = PulseSchedule([Pulse(1e14 / 3.0, (1, "d"), core.NeutronSource(energy=Histogram(*DAY_FIELD))),
                              Cooldown((6, "h"))])
    options = {"self_shielding_chord": chord} if chord else {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return Material.from_atom_densities({"Na23": 0.02}, id=9, volume=2.0).transmute(schedule, **options)


@pytest.mark.parametrize("chord", [0.5, None], ids=["shielded", "unshielded"])
def test_a_state_written_before_the_rebuilt_self_shielding_answers_what_it_was_made_from(chain, tmp_path, chord):
    # A shielded material's rates in a version-1 state were collapsed with the self-shielding model of
    # then: made again with today's, its groups would neither spread nor sum the stored rates as the run
    # did, so the spectrum is refused, naming why, and the stored rates still answer; pickled again, the
    # results keep refusing it.  An unshielded material's spectrum is made as it was, and sums to them.
    shielding_sodium(tmp_path)
    today = sodium_for_a_day(chord)
    stored = sum(rate for _, rate in today.get_reaction_rates(9, 0)["Na23"]["(n,gamma)"])
    state = V1.state(today, 9, chord, [DAY_FIELD], [0, None], {"Na23": str(tmp_path / "xs-shielded" / "Na23.arrow")})
    old = core._results_from_state(state)
    assert old.get_reaction_rates(9, 0) == today.get_reaction_rates(9, 0)
    assert old.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 1) is None  # a cooldown
    for r in (old, core._results_from_state(core._results_state(old))):
        if chord:
            with pytest.raises(ValueError, match="material 9: the reaction-rate spectrum cannot be made again: these "
                                                 "results were read from a state written before the self-shielding "
                                                 "was rebuilt"):
                r.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 0)
        else:
            spectrum = r.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 0)
            assert spectrum["boundaries"] == DAY_FIELD[0]
            assert sum(spectrum["rates"]) == pytest.approx(stored, rel=1e-12)
    # A state of today's layout made by today's self-shielding answers its spectrum.
    again = core._results_from_state(core._results_state(today))
    assert sum(again.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 0)["rates"]) == pytest.approx(stored,
                                                                                                       rel=1e-12)


def as_second_layout(state, spectrum):
    """Today's state of a one-material run without data uncertainty laid out as format version 2 wrote
    it: the same bytes but for the mark that closes the collapse inputs since version 3 (after the one
    collapse `spectrum` (boundaries, masses) and the per-step list naming it), sealed again."""
    boundaries, masses = spectrum
    stored = (struct.pack(f"<QQ{len(boundaries)}d", 1, len(boundaries), *boundaries)
              + struct.pack(f"<Q{len(masses)}d", len(masses), *masses))
    assert state.count(stored) == 1
    at = state.index(stored) + len(stored)
    distinct, at = int.from_bytes(state[at:at + 8], "little"), at + 8
    for _ in range(distinct):  # each an optional number: a flag, and the number when set
        at += 1 + (8 if state[at] else 0)
    tag, at = int.from_bytes(state[at:at + 8], "little"), at + 8
    at += 8 + 4 * int.from_bytes(state[at:at + 8], "little") if tag == 1 else 8
    assert state[at] in (0, 1)
    return sealed(state[:8] + (2).to_bytes(8, "little") + state[16:at] + state[at + 1:-4])


TEN_LAYERS = ("material 9: the reaction-rate spectrum cannot be made again: these results were read from a "
              "state written before thick lumps were cut into finer depth zones: its rates were collapsed with "
              "the lump cut into at most ten layers by depth, and today's self-shielding cuts this lump into "
              "twenty-three in the field of step 0, so it would neither spread nor sum the rates as the run did")


@pytest.mark.parametrize("chord, thick", [(0.2, False), (0.5, False), (60.0, True)],
                         ids=["0.2 cm", "0.5 cm", "60 cm"])
def test_a_shielded_state_of_the_second_layout_answers_where_its_lump_is_cut_as_it_was(chain, tmp_path, chord,
                                                                                        thick):
    # States of the second layout were written while every lump was cut into ten layers by depth.  A
    # lump that today's self-shielding still cuts into ten (sodium is thin against a mean free path
    # across a chord of a few millimetres) answers its spectrum as a fresh run does, bit for bit; one it
    # cuts into twenty-three (a 60 cm chord) is refused, naming why.  Pickled again, the same.
    shielding_sodium(tmp_path)
    today = sodium_for_a_day(chord)
    old = core._results_from_state(as_second_layout(core._results_state(today), DAY_FIELD))
    assert old.get_reaction_rates(9, 0) == today.get_reaction_rates(9, 0)
    for r in (old, core._results_from_state(core._results_state(old))):
        if thick:
            with pytest.raises(ValueError, match=re.escape(TEN_LAYERS)):
                r.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 0)
        else:
            assert r.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 0) == \
                today.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 0)
        assert r.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 1) is None  # a cooldown


def with_text(state, old, new):
    """The state with one stored string replaced, sealed again."""
    stored = struct.pack("<Q", len(old.encode())) + old.encode()
    assert state.count(stored) == 1
    return sealed(body(state).replace(stored, struct.pack("<Q", len(new.encode())) + new.encode()))


def test_a_shielded_state_written_before_the_finer_depth_zones_answers_its_spectrum(chain, tmp_path):
    # A state written by the second layout's code (checksummed, before thick lumps were cut into finer
    # depth zones): the sodium of sodium_for_a_day shielded with a 0.5 cm chord, a lump thin enough that
    # today's self-shielding cuts it into the ten layers it was made with.  Its stored rates answer as
    # written, and with its data where the state names it, its spectrum as a fresh run's, bit for bit.
    state = (DATA / "results_state_v2_shielded.bin").read_bytes()
    assert int.from_bytes(state[8:16], "little") == 2
    shielding_sodium(tmp_path)
    state = with_text(state, "/tmp/pytest-of-root/pytest-79/test_make0/xs-shielded/Na23.arrow",
                      str(tmp_path / "xs-shielded" / "Na23.arrow"))
    today = sodium_for_a_day(0.5)
    r = core._results_from_state(state)
    assert r.get_reaction_rates(9, 0) == {"Na23": {"(n,gamma)": [("Na24", 1.0411989841798939e-09)]}}
    assert r.get_reaction_rates(9, 0) == today.get_reaction_rates(9, 0)
    for copy in (r, core._results_from_state(core._results_state(r))):
        assert copy.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 0) == \
            today.get_reaction_rate_spectrum(9, "Na23", "(n,gamma)", 0)


def test_the_state_keeps_of_the_chain_only_what_the_routes_follow(chain):
    # The chain also holds Co60 -> Ni60, which sodium never leads to: the state leaves it out.
    r = Material.from_atom_densities({"Na23": 0.02}, id=5).transmute(results_schedule())
    state = core._results_state(r)
    assert b"Na24" in state and b"Mg24" in state
    assert b"Co60" not in state and b"Ni60" not in state
    copy = core._results_from_state(state)
    assert copy.get_production_routes(5, "Mg24", 0, reaction_depth=1, decay_depth=3) == \
        r.get_production_routes(5, "Mg24", 0, reaction_depth=1, decay_depth=3)


def test_results_state_survives_every_truncation_and_byte_flip(chain):
    # Every prefix, and every byte changed, gives results or a ValueError: never a crash.
    state = results_state()
    for n in range(0, len(state), max(1, len(state) // 300)):
        with pytest.raises(ValueError):
            core._results_from_state(state[:n])
    for at in range(8, len(state), max(1, len(state) // 150)):
        for value in (0x00, 0x02, 0xFF):
            try:
                r = core._results_from_state(flipped(state, at, value))
            except ValueError:
                continue
            every_answer(r)


SEEDS = pathlib.Path(__file__).resolve().parents[1] / "components/kova-transmute/fuzz/seeds/kova-transmute-results-state-fuzz"


@pytest.mark.parametrize("seed", ["two_materials_v2.bin", "two_materials_v3.bin"])
def test_states_cut_short_inside_are_refused_at_load(chain, seed):
    # Sixteen bytes cut out of a checksummed state at every offset, its checksum made right: the state
    # is refused at load with a ValueError, or what loads answers every getter (no crash, no text Python
    # cannot read).  The healthy state answers every getter as its copy pickled again does.
    state = (SEEDS / seed).read_bytes()
    nuclides, channel = ["Co59", "Co60", "Fe56", "Ni60"], ("Co59", "(n,gamma)")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        healthy = core._results_from_state(state)
        expected = every_answer(healthy, nuclides, channel)
        again = every_answer(core._results_from_state(core._results_state(healthy)), nuclides, channel)
        assert list(again) == list(expected)
        for key in expected:
            assert same(again[key], expected[key]), key
        assert expected[("get_reaction_rates", 1000001, 0)]
        whole = body(state)
        loaded = []
        for at in range(16, len(whole) - 16):
            try:
                loaded.append((at, core._results_from_state(sealed(whole[:at] + whole[at + 16:]))))
            except ValueError:
                continue
        assert len(loaded) < len(whole) // 100, [at for at, _ in loaded]
        for at, r in loaded:
            every_answer(r, nuclides, channel)


def first_bytes_made(at_bytes, made):
    """A mutation of a state's body: the first occurrence of the bytes `at_bytes(results)` names in
    the loaded seed replaced by `made(those bytes)`."""
    def mutate(results, spoilt):
        found = at_bytes(results)
        at = spoilt.index(found)
        return spoilt[:at] + made(found) + spoilt[at + len(found):]
    return mutate


def density_bytes(density):
    return lambda r: struct.pack("<d", density(r))


@pytest.mark.parametrize("seed, mutate, message", [
    ("two_materials_v3.bin",
     first_bytes_made(density_bytes(lambda r: r.get_nuclide_density(1000001, "Co59", 1)), lambda b: b[:7] + b"\xff"),
     "material 1000001: composition 1 holds Co59 at a density of -1.348269851146737e308, which is negative"),
    ("sodium_uncertainty_v3.bin", first_bytes_made(lambda r: b"Na24", lambda b: b"Nq24"),
     'material 9: composition 1 holds "Nq24", which is not a nuclide name'),
    ("sodium_uncertainty_v3.bin",
     first_bytes_made(density_bytes(lambda r: r.get_uncertainty_inventories(sorted(r.material_ids)[0], 1)[0]["Na24"]),
                      lambda b: struct.pack("<d", math.nan)),
     "material 9: replica 0 at composition 1 holds Na24 at a density of NaN, which is not finite"),
    ("every_record_v3.bin", first_bytes_made(lambda r: b"U235", lambda b: b"U\0\0\x10"),
     'material 1: the reaction rates of schedule step 0 name "U\\0\\0\\u{10}" as a parent, which is not a nuclide '
     'name'),
], ids=["negative density", "Na24 read as Nq24", "replica density NaN", "fission parent not a name"])
def test_a_state_naming_no_nuclide_or_holding_a_bad_density_is_refused_when_unpickled(seed, mutate, message):
    # A seed state mutated with its checksum made right: a name that is not a nuclide name, or a density
    # negative or not finite, is refused by pickle.loads with a ValueError naming the material, the
    # composition or step and the record, rather than loaded to fail in a getter.
    state = (SEEDS / seed).read_bytes()
    results = core._results_from_state(state)
    pickled = pickle.dumps(results)
    assert pickled.count(state) == 1
    mutated = sealed(mutate(results, body(state)))
    assert len(mutated) == len(state)
    with pytest.raises(ValueError, match=re.escape(message)):
        pickle.loads(pickled.replace(state, mutated))


@pytest.mark.parametrize("call, exc, message", [
    (lambda: core._results_state(Cooldown(1.0)), TypeError, "expected a TransmutationResults"),
    (lambda: core._results_from_state("text"), TypeError, "expected bytes"),
], ids=["not results", "not bytes"])
def test_results_state_functions_refuse_wrong_types(call, exc, message):
    with pytest.raises(exc, match=message):
        call()
