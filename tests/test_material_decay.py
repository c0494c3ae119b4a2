"""Material decay quantities: activity, decay heat, decay photon lines and
continua, contact dose, from the configured transmutation chain."""
import inspect
import math
import warnings

import pytest

import kova._core as core
from kova._core import Material

import _decay_chain as chain
from _decay_chain import EV, LN2

N_CO = 1.0e-6   # atoms/barn-cm
N_FE = 0.08
VOLUME = 250.0  # cm3


@pytest.fixture(scope="module")
def template(build_dir, tmp_path_factory):
    return chain.build_chain(build_dir, tmp_path_factory.mktemp("decay") / "lib")


@pytest.fixture
def configured(template, tmp_path, monkeypatch):
    lib = chain.configure(template, tmp_path, monkeypatch)
    yield lib
    chain.reset()


def mat(densities, volume=VOLUME, **kw):
    return Material.from_atom_densities(densities, volume=volume, **kw)


def co_activity_per_cm3(n=N_CO):
    return LN2 / 1.0e8 * n * 1e24


@pytest.mark.parametrize("method, signature", [
    ("activity", "($self, *, by_nuclide=False, per=None)"),
    ("decay_heat", "($self, *, by_nuclide=False, per=None, component=None)"),
    ("decay_photon_spectrum", "($self, *, per=None)"),
    ("decay_photon_continua", "($self, *, per=None)"),
    ("contact_dose", '($self, *, dose_quantity="absorbed-air", build_up=2.0, by_nuclide=False)'),
])
def test_signatures(method, signature):
    fn = getattr(Material, method)
    assert fn.__text_signature__ == signature
    bound = getattr(Material.from_atom_densities({"Fe56": 1.0}), method)
    assert str(inspect.signature(bound)) == "(" + signature[len("($self, "):].replace('"', "'")


def test_activity_is_lambda_n(configured):
    m = mat({"Co60": N_CO, "Fe56": N_FE})
    per_cm3 = co_activity_per_cm3()
    assert m.activity(per="cm3") == pytest.approx(per_cm3, rel=1e-14)
    assert m.activity() == pytest.approx(per_cm3 * VOLUME, rel=1e-14)
    assert m.activity(per="g") == pytest.approx(per_cm3 / m.get_mass_density(), rel=1e-14)
    assert m.activity(by_nuclide=True, per="cm3") == {"Co60": pytest.approx(per_cm3, rel=1e-14)}


CO58M_HALF_LIFE = 32760.0  # s, 9.10 h


@pytest.mark.parametrize("key", ["Co58m", "Co58_m1", "Co58m1"])
def test_every_spelling_of_a_metastable_key_decays_as_that_state(configured, key):
    chain._rewrite(configured / "decay/nuclides.arrow", lambda rows: rows + [
        {"name": "Co58_m1", "half_life": CO58M_HALF_LIFE, "decay_energy": 2.489e4}])
    expected = LN2 / CO58M_HALF_LIFE * N_CO * 1e24  # 2.116e13 Bq/cm3
    for m in (Material({key: 1.0}, N_CO, units="atom/barn-cm", volume=VOLUME), mat({key: N_CO})):
        assert m.activity(per="cm3") == pytest.approx(expected, rel=1e-14)
        assert m.activity(by_nuclide=True, per="cm3") == {"Co58_m1": pytest.approx(expected, rel=1e-14)}
    assert expected == pytest.approx(2.116e13, rel=1e-3)


@pytest.mark.filterwarnings("ignore:Cs137 is not in the configured transmutation chain:UserWarning")
def test_stable_and_unknown_nuclides_have_no_activity(configured):
    # Fe56 stable, Fe60 a non-positive half-life (stable), Cs137 not in the chain (taken as stable).
    m = mat({"Fe56": N_FE, "Fe60": 1e-3, "Cs137": 1e-3})
    assert m.activity() == 0.0 and math.copysign(1.0, m.activity()) == 1.0
    assert m.activity(by_nuclide=True) == {}
    assert m.decay_heat(per="g") == 0.0
    assert m.decay_photon_spectrum() == ([], [])
    assert m.decay_photon_continua() == []
    assert m.contact_dose() == 0.0
    assert m.contact_dose(by_nuclide=True) == {}


UNKNOWN = ("{} not in the configured transmutation chain, so {} taken as stable for the {}: none of {} decay "
           "counts. Configure a chain that holds {} (kova.set_transmutation_decay_data) to count {}")


def unknown_warning(quantity, *names):
    one = len(names) == 1
    listed = names[0] if one else ", ".join(names[:-1]) + " and " + names[-1]
    return UNKNOWN.format(listed + (" is" if one else " are"), "it is" if one else "they are", quantity,
                          "its" if one else "their", "it" if one else "them", "it" if one else "them")


@pytest.mark.parametrize("quantity, call", [
    ("activity", lambda m: m.activity()),
    ("activity", lambda m: m.activity(by_nuclide=True, per="g")),
    ("decay heat", lambda m: m.decay_heat()),
    ("decay heat", lambda m: m.decay_heat(component="gamma", per="cm3")),
    ("decay photon spectrum", lambda m: m.decay_photon_spectrum()),
    ("decay photon continua", lambda m: m.decay_photon_continua()),
    ("contact dose", lambda m: m.contact_dose()),
    ("contact dose", lambda m: m.contact_dose(by_nuclide=True)),
    ("clearance index", lambda m: m.clearance_index("EU_BSS_clearance")),
    ("clearance indices", lambda m: m.clearance_indices()),
])
def test_a_nuclide_the_chain_does_not_know_is_taken_as_stable_and_named(configured, quantity, call):
    # Cs137 and Sr89 are not in the chain: as before they count as stable, but no longer silently.
    def warned(m):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            value = call(m)
        return value, [str(w.message) for w in caught if "configured transmutation chain" in str(w.message)]

    known = {"Co60": N_CO, "Fe56": N_FE}
    _, found = warned(mat({**known, "Cs137": 1e-8}))
    assert found == [unknown_warning(quantity, "Cs137")]
    # Every one present named once, in name order; one without atoms is not present.
    _, found = warned(mat({**known, "Sr89": 1e-9, "Cs137": 1e-8, "Xe135": 0.0}))
    assert found == [unknown_warning(quantity, "Cs137", "Sr89")]
    # Nuclides the chain knows, radioactive or stable, say nothing.
    _, found = warned(mat({**known, "Fe57": 1e-8}))
    assert found == []


def test_without_volume(configured):
    m = mat({"Co60": N_CO, "Fe56": N_FE}, volume=None)
    for name, call in [("activity", m.activity), ("decay_heat", m.decay_heat),
                       ("decay_photon_spectrum", m.decay_photon_spectrum),
                       ("decay_photon_continua", m.decay_photon_continua)]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == (
            f"{name} requires material.volume in cm^3 for a total; pass per='cm3' or per='g' for a "
            "specific quantity, which needs no volume")
    assert m.activity(per="cm3") > 0
    assert m.contact_dose() > 0
    # The volume check comes before the component check.
    with pytest.raises(ValueError, match="^decay_heat requires material.volume"):
        m.decay_heat(component="Beta")


@pytest.mark.parametrize("per, shown", [("G", '"G"'), ("CM3", '"CM3"'), ("", '""'), ('a"b', r'"a\"b"')])
def test_unknown_per(configured, per, shown):
    m = mat({"Co60": N_CO})
    with pytest.raises(ValueError) as info:
        m.activity(per=per)
    assert str(info.value) == (
        f"unknown per={shown} for activity; expected None for a total, 'cm3' for a per-volume quantity, "
        "or 'g' for a per-mass one")


@pytest.mark.parametrize("method, kwargs", [
    (method, kwargs)
    for method in ("activity", "decay_heat", "decay_photon_spectrum", "decay_photon_continua")
    for kwargs in ({"per": 3}, {"per": b"cm3"})
] + [
    ("activity", {"by_nuclide": None}), ("decay_heat", {"by_nuclide": 1}), ("decay_heat", {"component": 0}),
    ("contact_dose", {"build_up": None}), ("contact_dose", {"build_up": "2"}), ("contact_dose", {"dose_quantity": None}),
    ("contact_dose", {"by_nuclide": None}), ("activity", {"volume": 1.0}),
])
def test_wrong_kinds_raise_type_error(configured, method, kwargs):
    with pytest.raises(TypeError):
        getattr(mat({"Co60": N_CO}), method)(**kwargs)


def test_decay_heat(configured):
    m = mat({"Co60": N_CO, "Fe56": N_FE})
    a = co_activity_per_cm3()
    assert m.decay_heat(per="cm3") == pytest.approx(a * 2.6e6 * EV, rel=1e-14)
    assert m.decay_heat(per="cm3", component="beta") == pytest.approx(a * 9.6e4 * EV, rel=1e-14)
    assert m.decay_heat(per="cm3", component="gamma", by_nuclide=True) == {
        "Co60": pytest.approx(a * 2.5e6 * EV, rel=1e-14)}
    # A zero component makes no heat.
    assert m.decay_heat(per="cm3", component="alpha") == 0.0


@pytest.mark.parametrize("component", ["Beta", "GAMMA", "", "neutrino"])
def test_unknown_component(configured, component):
    with pytest.raises(ValueError) as info:
        mat({"Co60": N_CO}).decay_heat(component=component)
    assert str(info.value) == f'component must be one of ["beta", "gamma", "alpha"] or None, got "{component}"'


def test_missing_split_names_first_eight(configured):
    densities = {name: 1e-6 for name in chain.NO_SPLIT}
    densities["Co60"] = 1e-6
    m = mat(densities)
    assert m.decay_heat() > 0  # the total needs no split
    with pytest.raises(ValueError) as info:
        m.decay_heat(component="gamma")
    first = ", ".join(sorted(chain.NO_SPLIT)[:8])
    assert str(info.value) == (
        f"no decay-energy split for 9 nuclide(s) that make decay heat ({first}, ...); the transmutation data "
        "was converted before the split was carried, so their gamma heat is unknown")
    one = mat({"Sc46": 1e-6})
    with pytest.raises(ValueError, match=r"^no decay-energy split for 1 nuclide\(s\) that make decay heat \(Sc46\); "):
        one.decay_heat(component="beta")


def test_photon_lines_merge_bit_equal_energies(configured):
    m = mat({"Co60": N_CO, "Mn54": 2 * N_CO})
    energies, rates = m.decay_photon_spectrum(per="cm3")
    atoms_co, atoms_mn = N_CO * 1e24, 2 * N_CO * 1e24
    assert energies == [8.34848e5, 1.173228e6, 1.332492e6]
    assert rates == pytest.approx([atoms_mn * 0.99976, atoms_co * 0.9985 + atoms_mn * 0.25, atoms_co * 0.999826],
                                  rel=1e-14)
    totals = m.decay_photon_spectrum()
    assert totals[0] == energies
    assert totals[1] == pytest.approx([r * VOLUME for r in rates], rel=1e-14)


def test_photon_continua(configured):
    m = mat({"Na24": 1e-6, "Co60": N_CO})
    continua = m.decay_photon_continua(per="cm3")
    assert [type(c).__name__ for c in continua] == ["PhotonContinuum", "PhotonContinuum"]
    first, second = continua
    atoms = 1e-6 * 1e24
    assert first.nuclide == "Na24" and second.nuclide == "Na24"
    assert first.energies == [0.0, 1.0e4, 5.0e4, 1.0e5]
    assert first.rates == pytest.approx([2.0e-6 * atoms, 1.0e-6 * atoms, 5.0e-7 * atoms, 0.0], rel=1e-14)
    assert first.interpolation == "linear-linear"
    assert first.emission_rate == pytest.approx(
        atoms * (1e4 * 1.5e-6 + 4e4 * 0.75e-6 + 5e4 * 0.25e-6), rel=1e-12)
    # A continuum without a law is returned and complains only when integrated.
    assert second.interpolation is None
    with pytest.raises(ValueError):
        second.emission_rate


def test_contact_dose(configured):
    m = mat({"Co60": N_CO, "Fe56": N_FE})
    absorbed = m.contact_dose()
    assert absorbed > 0
    assert m.contact_dose(by_nuclide=True) == {"Co60": pytest.approx(absorbed, rel=1e-14)}
    assert m.contact_dose(build_up=4.0) == pytest.approx(2 * absorbed, rel=1e-12)
    effective = m.contact_dose(dose_quantity="effective")
    assert effective > 0 and effective != absorbed
    # No volume enters: the same material at another volume reads the same.
    assert mat({"Co60": N_CO, "Fe56": N_FE}, volume=1.0).contact_dose() == absorbed


@pytest.mark.parametrize("build_up, shown", [(0.0, "0"), (-1.0, "-1"), (float("nan"), "NaN")])
def test_contact_dose_build_up_must_be_positive(configured, build_up, shown):
    with pytest.raises(ValueError, match="^build_up must be positive, got "):
        mat({"Co60": N_CO, "Fe56": N_FE}).contact_dose(build_up=build_up)


def test_contact_dose_refuses_unreadable_continuum(configured):
    with pytest.raises(ValueError, match="^The decay photon continuum of Na24 "):
        mat({"Na24": 1e-6, "Fe56": N_FE}).contact_dose()


@pytest.mark.parametrize("quantity", ["ambient", "Effective", "absorbed_air", ""])
def test_dose_quantity_checked_before_chain(configured, quantity):
    (configured / "decay/nuclides.arrow").write_bytes(b"broken")
    with pytest.raises(ValueError) as info:
        mat({"Co60": N_CO}).contact_dose(dose_quantity=quantity)
    assert str(info.value) == f"dose_quantity must be 'absorbed-air' or 'effective', got '{quantity}'"


@pytest.mark.parametrize("call", [
    lambda m: m.activity(),
    lambda m: m.decay_heat(component="nonsense"),  # the chain fails before the component check
    lambda m: m.decay_photon_spectrum(per="g"),
    lambda m: m.decay_photon_continua(per="cm3"),
    lambda m: m.contact_dose(build_up=0.0),
])
def test_unloadable_chain_is_os_error(configured, call):
    (configured / "decay/nuclides.arrow").write_bytes(b"broken")
    with pytest.raises(OSError, match="^Failed to load transmutation chain: "):
        call(mat({"Co60": N_CO, "Fe56": N_FE}))


def test_per_g_needs_positive_mass_density(configured):
    # A material without nuclides at a positive density has no usable mass density.
    m = Material.from_atom_densities({"Fe56": 0.0}, volume=1.0)
    with pytest.raises(ValueError) as info:
        m.activity(per="g")
    assert str(info.value) == "activity with per='g' needs a positive mass density, got 0"


def test_material_is_not_changed(configured):
    m = mat({"Co60": N_CO, "Fe56": N_FE})
    before = (dict(m.nuclides), m.volume)
    m.activity(by_nuclide=True)
    m.decay_photon_continua(per="g")
    with pytest.raises(ValueError):
        m.activity(per="kg")
    assert (dict(m.nuclides), m.volume) == before
