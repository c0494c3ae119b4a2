"""Clearance from Python: Material.clearance_index / clearance_indices and the
ClearanceResult class."""
import inspect
import json
import warnings
from pathlib import Path

import pytest

import kova._core as core
from kova._core import ClearanceResult, Material

import _decay_chain as chain
from _decay_chain import LN2

AVOGADRO = 6.02214076e23
MASSES = json.loads((Path(__file__).resolve().parents[1] / "components/brelic/data/atomic_mass.json").read_text())["values"]
N_CO = 1.0e-17  # clearable against the per-gram sets
N_FE = 0.08
EU = "EU_BSS_clearance"           # Bq/g, Co60 limit 0.1, no catch-all
BQ_SET = "StrlSchV_exemption_activity"  # Bq, Co60 limit 1e5
# Sets with no table of their own in this build, and sets whose table is only
# partly embedded (entries embedded, entries of the regulation's table).
UNAVAILABLE = ["UK_EPR16_exempt_material", "UK_IRR17_notification", "UK_IRR17_registration"]
INCOMPLETE = {EU: (257, 291), "Quarda": (72, 81), "UK_EPR16_out_of_scope": (160, 282)}
# The tests below that are not about the warnings assess incomplete sets, and sets that give Co60 no limit.
pytestmark = [pytest.mark.filterwarnings("ignore:limit sets? (is|are) incomplete:UserWarning"),
              pytest.mark.filterwarnings("ignore:the clearance ind.*cleared by other means:UserWarning")]


@pytest.fixture(scope="module")
def template(build_dir, tmp_path_factory):
    return chain.build_chain(build_dir, tmp_path_factory.mktemp("clearance") / "lib")


@pytest.fixture
def configured(template, tmp_path, monkeypatch):
    lib = chain.configure(template, tmp_path, monkeypatch)
    yield lib
    chain.reset()


def mat(densities, volume=None, name=None):
    return Material.from_atom_densities(densities, volume=volume, name=name)


def co_in_iron(volume=None, name=None):
    return mat({"Co60": N_CO, "Fe56": N_FE}, volume=volume, name=name)


def co_bq_per_g():
    """Co60 (chain half-life 1e8 s) in iron, per gram of the mixture."""
    rho = (N_CO * 1e24 * MASSES["Co60"] + N_FE * 1e24 * MASSES["Fe56"]) / AVOGADRO
    return LN2 / 1.0e8 * N_CO * 1e24 / rho


def registered_sets():
    with pytest.raises(KeyError) as info:
        mat({"Fe56": N_FE}).clearance_index("no such set")
    text = info.value.args[0]
    return text.split("Available: ", 1)[1].split(", ")


def assessable_sets():
    return [n for n in registered_sets() if n not in UNAVAILABLE]


def quietly(call):
    """The call's result and the warnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


def test_signatures():
    assert Material.clearance_index.__text_signature__ == (
        "($self, limit_set, *, metal=False, apply_default_limit=True, exclude_daughters=True)")
    assert Material.clearance_indices.__text_signature__ == (
        "($self, limit_sets=None, *, metal=False, apply_default_limit=True, exclude_daughters=True)")
    assert str(inspect.signature(Material.from_atom_densities({"Fe56": 1.0}).clearance_index)) == (
        "(limit_set, *, metal=False, apply_default_limit=True, exclude_daughters=True)")
    assert ClearanceResult.dominant.__text_signature__ == "($self, count=10)"
    assert ClearanceResult.assessed_activity.__text_signature__ == "($self, nuclide)"
    assert ClearanceResult.to_dict.__text_signature__ == "($self)"
    assert ClearanceResult.__module__ == "kova._core"
    assert core.__all__[:5] == ["DoseCoefficients", "PhotonCoefficients", "Material", "ClearanceResult",
                                "PhotonContinuum"]
    with pytest.raises(TypeError):
        ClearanceResult()


def test_single_nuclide_index_by_hand(configured):
    r = co_in_iron(name="steel").clearance_index(EU)
    expected_activity = co_bq_per_g()
    assert r.limit_set == EU and r.units == "Bq/g" and r.threshold == 1.0
    assert r.material_name == "steel"
    assert r.limits_used["Co60"] == 0.1
    # The chain's half-life (1e8 s) is used, not the embedded one.
    assert r.activities["Co60"] == pytest.approx(expected_activity, rel=1e-12)
    assert r.index == pytest.approx(expected_activity / 0.1, rel=1e-12)
    assert r.by_nuclide == {"Co60": pytest.approx(r.index, rel=1e-15)}
    assert r.clearable is (r.index < 1.0) and not r.out_of_scope
    assert r.assessed_activity("Co60") == r.activities["Co60"]
    assert r.assessed_activity("Cs137") == 0.0
    # Every spelling the clearance tables' name reader takes names the nuclide; a name it
    # cannot read is refused instead of answering 0.0.
    for spelling in ("co60", "Co-60", "Co 60", "CO60"):
        assert r.assessed_activity(spelling) == r.activities["Co60"], spelling
    for bad, message in [("Co", "'Co' is an element, not a nuclide"), ("garbage", "cannot read 'garbage' as a nuclide"),
                         ("Xx60", "unknown element symbol 'Xx'")]:
        with pytest.raises(ValueError, match=message):
            r.assessed_activity(bad)
    assert str(r).startswith(f"steel  {EU}: index ")


def test_total_activity_set_with_volume(configured):
    r = co_in_iron(volume=2.0).clearance_index(BQ_SET)
    assert r.units == "Bq"
    assert r.index == pytest.approx(LN2 / 1.0e8 * N_CO * 1e24 * 2.0 / r.limits_used["Co60"], rel=1e-12)


def test_no_volume(configured):
    m = co_in_iron()
    with pytest.raises(ValueError) as info:
        m.clearance_index(BQ_SET)
    assert str(info.value) == ("total mass is unknown. This material holds relative amounts, so give it a volume, "
                               "or build it from atom counts or masses.")
    results = m.clearance_indices()
    assert BQ_SET not in results
    assert EU in results and "Quarda" in results
    assert all(isinstance(r, ClearanceResult) and key == r.limit_set for key, r in results.items())
    with_volume = co_in_iron(volume=1.0).clearance_indices()
    assert set(with_volume) == set(assessable_sets())


def test_chain_decides_what_is_radioactive(configured):
    # Cs137 is a radionuclide the embedded tables know, but the chain does not;
    # Fe60 has a non-positive half-life in the chain.
    with pytest.warns(UserWarning, match="^Cs137 is not in the configured transmutation chain, so it is taken as "
                                         "stable for the clearance indices"):
        results = mat({"Fe56": N_FE, "Cs137": 1e-6, "Fe60": 1e-6}, volume=1.0).clearance_indices()
    for r in results.values():
        assert r.index == 0.0 and r.by_nuclide == {} and r.clearable, r.limit_set


def test_stable_material_clears_every_set(configured):
    results = mat({"Fe56": N_FE, "Fe57": 0.002}, volume=5.0).clearance_indices()
    assert set(results) == set(assessable_sets())
    assert all(r.index == 0.0 for r in results.values())


def test_unknown_limit_set_is_key_error(configured):
    names = registered_sets()
    assert names == sorted(names) and EU in names and BQ_SET in names
    m = co_in_iron(volume=1.0)
    with pytest.raises(KeyError) as info:
        m.clearance_index("EU_BSS")
    assert info.value.args[0] == f"unknown limit set 'EU_BSS'. Available: {', '.join(names)}"
    with pytest.raises(KeyError) as info:
        m.clearance_indices([EU, "EU_BSS"])
    assert info.value.args[0].startswith("unknown limit set 'EU_BSS'")


@pytest.mark.parametrize("sets, keys", [
    ([], set()),
    ([EU, EU], {EU}),
    (["Quarda", EU], {"Quarda", EU}),
])
def test_clearance_indices_named(configured, sets, keys):
    assert set(co_in_iron().clearance_indices(sets)) == keys


@pytest.mark.parametrize("call", [
    lambda m: m.clearance_index(None),
    lambda m: m.clearance_index(EU, metal=None),
    lambda m: m.clearance_index(EU, exclude_daughters=1),
    lambda m: m.clearance_indices(EU),  # a str is not a list
    lambda m: m.clearance_indices([EU], apply_default_limit=None),
    lambda m: m.clearance_index(EU, True),  # keyword-only
])
def test_wrong_kinds_raise_type_error(configured, call):
    with pytest.raises(TypeError):
        call(co_in_iron())


def test_unloadable_chain_is_os_error(configured):
    (configured / "decay/nuclides.arrow").write_bytes(b"broken")
    m = co_in_iron()
    with pytest.raises(OSError, match="^Failed to load transmutation chain: "):
        m.clearance_index("no such set")  # the chain is read before the set is looked up
    with pytest.raises(OSError, match="^Failed to load transmutation chain: "):
        m.clearance_indices()


def test_dominant(configured):
    r = mat({"Co60": 1e-9, "Mn54": 1e-9, "Na24": 1e-12, "Fe56": N_FE}).clearance_index(EU)
    contributions = list(r.by_nuclide.items())
    assert [v for _, v in contributions] == sorted((v for _, v in contributions), reverse=True)
    assert r.dominant(0) == []
    assert r.dominant(1) == contributions[:1]
    assert r.dominant() == contributions[:10]
    assert r.dominant(1000) == contributions
    assert all(isinstance(t, tuple) for t in r.dominant())
    with pytest.raises(OverflowError):
        r.dominant(-1)
    with pytest.raises(TypeError):
        r.dominant(None)


def test_credited_daughter(configured):
    # Equal atoms of Sr90 and its short-lived daughter Y90: the daughter is far
    # more active than its parent, which accounts for only part of it.
    r = mat({"Sr90": 1e-9, "Y90": 1e-9, "Fe56": N_FE}).clearance_index(EU)
    a_sr, a_y = r.activities["Sr90"], r.activities["Y90"]
    assert a_y > a_sr > 0
    assert r.credited == {"Y90": pytest.approx(a_sr, rel=1e-15)}
    assert r.assessed_activity("Y90") == pytest.approx(a_y - a_sr, rel=1e-12)
    assert r.assessed_activity("Sr90") == a_sr
    no_exclusion = mat({"Sr90": 1e-9, "Y90": 1e-9, "Fe56": N_FE}).clearance_index(EU, exclude_daughters=False)
    assert no_exclusion.credited == {} and no_exclusion.index > r.index


def test_uncovered_activity(configured):
    r, messages = quietly(lambda: co_in_iron().clearance_index("UK_EPR16_norm"))
    assert r.uncovered == {"Co60": pytest.approx(r.activities["Co60"], rel=1e-15)}
    assert r.uncovered_activity == r.uncovered["Co60"]
    assert r.uncovered_fraction == pytest.approx(1.0, rel=1e-15)
    assert "1 nuclide(s) with no limit, 100.00% of total activity" in str(r)
    assert str(r).endswith("\n  the material clears only if Co60 is cleared by other means")
    assert messages == ["the clearance index against UK_EPR16_norm leaves out Co60 (100% of the activity), which has no "
                        "limit in the set: the material clears only if Co60 is cleared by other means"]


def aluminium_with_al26():
    """Aluminium (2.7 g/cm3) whose only activity is 11.4 kBq/g of Al-26."""
    n_al27 = 2.7 * AVOGADRO / MASSES["Al27"] / 1e24
    rho = 2.7
    n_al26 = 11.4e3 * rho / (LN2 / 2.26e13) / 1e24
    return mat({"Al26": n_al26, "Al27": n_al27}, name="plate")


def test_activity_no_limit_covers_is_not_read_as_clearable(configured):
    """Al-26 has no value in the IAEA set: the index is 0 and `clearable` keeps its rule, but the call warns
    once, naming the nuclide and its share of the activity, and the report says the material clears only if
    it is cleared by other means."""
    r, messages = quietly(lambda: aluminium_with_al26().clearance_index("IAEA_GSR3_clearance"))
    assert r.activities["Al26"] == pytest.approx(11.4e3, rel=1e-3)
    assert r.index == 0.0 and r.clearable
    assert list(r.uncovered) == ["Al26"] and r.uncovered_fraction == 1.0
    assert messages == ["the clearance index against IAEA_GSR3_clearance leaves out Al26 (100% of the activity), "
                        "which has no limit in the set: the material clears only if Al26 is cleared by other means"]
    assert str(r) == ("plate  IAEA_GSR3_clearance: index 0 of 1  [CLEARABLE]\n"
                      "  1 nuclide(s) with no limit, 100.00% of total activity\n"
                      "  the material clears only if Al26 is cleared by other means")
    # Several sets at once: one warning, each distinct text once, naming its sets.
    _, messages = quietly(lambda: aluminium_with_al26().clearance_indices(["IAEA_GSR3_clearance", "NRC_long"]))
    assert len(messages) == 1 and messages[0].startswith("the clearance ind")
    assert "IAEA_GSR3_clearance" in messages[0]
    # A warning filter that turns it into an error raises it.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="cleared by other means"):
            aluminium_with_al26().clearance_index("IAEA_GSR3_clearance")


NB94_HALF_LIFE = 6.4e11  # s, 2.03e4 years


def aluminium_with_nb94(configured):
    """An aluminium alloy whose niobium left Nb94 at about 14 Ci/m3 (0.2 Ci/m3 in activated metal)."""
    chain._rewrite(configured / "decay/nuclides.arrow", lambda rows: rows + [
        {"name": "Nb94", "half_life": NB94_HALF_LIFE, "decay_energy": 2.0e6}])
    n_al27 = 2.7 * AVOGADRO / MASSES["Al27"] / 1e24
    return mat({"Al27": n_al27, "Nb94": 4.89e-7}, name="alloy")


METAL = ("the clearance index against NRC_long is without the set's activated-metal limit for Nb94: if the material "
         "is activated metal, pass metal=True")


def test_an_activated_metal_limit_left_out_is_named_with_metal_true(configured):
    """NRC_long limits Nb94 only in activated metal (0.2 Ci/m3): without `metal` the index reads 0 and
    the alloy "clears", with it the index is about 72.  The call says which limit it left out and how to
    apply it."""
    alloy = aluminium_with_nb94(configured)
    r, messages = quietly(lambda: alloy.clearance_index("NRC_long"))
    assert r.index == 0.0 and r.clearable and r.unlimited == ["Nb94"] and r.uncovered == {}
    assert messages == [METAL]
    metal, messages = quietly(lambda: alloy.clearance_index("NRC_long", metal=True))
    assert metal.limits_used == {"Nb94": 0.2} and messages == []
    assert metal.index == pytest.approx(metal.activities["Nb94"] / 0.2, rel=1e-15)
    assert metal.index == pytest.approx(71.6, rel=1e-3) and not metal.clearable
    # Over every set, one warning names it among the others.
    _, messages = quietly(lambda: alloy.clearance_indices())
    assert [m for m in messages if "activated-metal" in m] == [METAL]
    _, messages = quietly(lambda: alloy.clearance_indices(metal=True))
    assert [m for m in messages if "activated-metal" in m] == []


@pytest.mark.parametrize("limit_set, unlimited, limited", [
    ("NRC_short_B", ["Al26", "Co58", "Co60", "Fe59"], []),
    ("NRC_short_C", ["Al26", "Co58", "Co60", "Fe59"], []),
    ("NRC_long", ["Al26", "Co58", "Co60", "Fe59"], []),
    ("NRC_short_A", ["Al26"], ["Co58", "Co60", "Fe59"]),  # Co60 by name, the others as short-lived
])
def test_a_waste_class_leaves_the_nuclides_it_gives_no_limit_unlimited(configured, limit_set, unlimited, limited):
    """In 10 CFR 61.55 a nuclide without a limit in a class does not count towards it (Co60 has none in
    classes B and C): nothing is uncovered, and nothing is left to be cleared by other means."""
    cobalt = mat({"Co60": 1e-6, "Co58": 1e-7, "Fe59": 1e-7, "Al26": 1e-4, "Fe56": N_FE}, volume=1.0)
    r, messages = quietly(lambda: cobalt.clearance_index(limit_set))
    assert r.unlimited == unlimited and sorted(r.limits_used) == limited
    assert r.uncovered == {} and r.uncovered_fraction == 0.0
    assert messages == []
    assert "other means" not in str(r) and "with no limit" not in str(r)
    _, messages = quietly(lambda: cobalt.clearance_indices())
    assert not any(limit_set in m for m in messages if "other means" in m)


def test_out_of_scope_is_clearable(configured):
    r = mat({"N16": 1e-3, "Fe56": N_FE}).clearance_index("UK_EPR16_out_of_scope")
    assert r.out_of_scope and r.clearable
    assert "OUT OF SCOPE" in str(r)


def test_to_dict_and_repr(configured):
    cleared = co_in_iron(name="steel").clearance_index(EU)
    d = cleared.to_dict()
    assert list(d) == ["limit_set", "material", "index", "threshold", "units", "clearable", "out_of_scope",
                       "by_nuclide", "activities", "limits_used", "defaulted", "excluded", "credited", "uncovered",
                       "unlimited", "uncovered_fraction"]
    assert d["material"] == "steel" and d["index"] == cleared.index and d["by_nuclide"] == cleared.by_nuclide
    json.dumps(d)
    assert cleared.clearable
    assert repr(cleared).startswith(f"ClearanceResult('{EU}', index=") and repr(cleared).endswith(", clearable=True)")
    hot = mat({"Co60": 1e-3, "Fe56": N_FE}).clearance_index(EU)
    assert not hot.clearable
    assert repr(hot).startswith(f"ClearanceResult('{EU}', index=") and repr(hot).endswith(", clearable=False)")
    assert "e" not in repr(hot).split("index=")[1].split(",")[0]  # plain decimal form
    assert float(repr(hot).split("index=")[1].split(",")[0]) == hot.index
    assert "NOT CLEARABLE" in str(hot)
    zero = mat({"Fe56": N_FE}).clearance_index(EU)
    assert repr(zero) == f"ClearanceResult('{EU}', index=0, clearable=True)"


def test_results_are_copies(configured):
    r = co_in_iron().clearance_index(EU)
    r.by_nuclide["Co60"] = 99.0
    r.defaulted.append("X")
    assert r.by_nuclide["Co60"] != 99.0 and "X" not in r.defaulted
    with pytest.raises(AttributeError):
        r.index = 0.0


@pytest.mark.parametrize("name", UNAVAILABLE)
def test_set_without_its_own_table_refuses(configured, name):
    m = co_in_iron(volume=1.0)
    with pytest.raises(ValueError) as info:
        m.clearance_index(name)
    message = str(info.value)
    assert message.startswith(f"limit set {name} cannot be assessed: its own table is not available in this build. ")
    with pytest.raises(ValueError):
        m.clearance_indices([EU, name])


@pytest.mark.parametrize("name, counts", INCOMPLETE.items())
def test_incomplete_set_warns_once_with_counts(configured, name, counts):
    r, messages = quietly(lambda: co_in_iron().clearance_index(name))
    assert r.limit_set == name
    assert messages == [f"limit set is incomplete in this build: {name} ({counts[0]} of {counts[1]} entries); "
                        "nuclides of the missing entries are reported as uncovered or take the catch-all limit"]
    with pytest.warns(UserWarning):
        co_in_iron().clearance_index(name)


@pytest.mark.parametrize("name", ["IAEA_GSR3_clearance", "NRC_long", "StrlSchV_unrestricted", "UK_EPR16_norm"])
def test_complete_set_does_not_warn(configured, name):
    # (Co60 has no limit in some of these sets: that is another warning.)
    _, messages = quietly(lambda: co_in_iron().clearance_index(name))
    assert [m for m in messages if "incomplete" in m] == []
    _, messages = quietly(lambda: co_in_iron().clearance_indices([name, name]))
    assert [m for m in messages if "incomplete" in m] == []


def test_default_indices_leave_out_sets_without_a_table(configured):
    results, messages = quietly(lambda: co_in_iron(volume=1.0).clearance_indices())
    assert list(results) == assessable_sets()
    incomplete = ", ".join(f"{n} ({a} of {b} entries)" for n, (a, b) in sorted(INCOMPLETE.items()))
    assert messages[0] == (f"limit sets are incomplete in this build: {incomplete}; nuclides of the missing entries "
                           "are reported as uncovered or take the catch-all limit. Left out, their tables are not "
                           f"available in this build: {', '.join(UNAVAILABLE)}")
    # Co60 has no limit in some sets: a second warning names them.
    assert len(messages) == 2 and messages[1].startswith("the clearance indices against ")
    # A named list warns about what it assesses only.
    _, messages = quietly(lambda: co_in_iron().clearance_indices(["Quarda", "NRC_long", "Quarda"]))
    assert messages[0] == ("limit set is incomplete in this build: Quarda (72 of 81 entries); nuclides of the missing "
                           "entries are reported as uncovered or take the catch-all limit")


def test_warning_as_error_raises(configured):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            co_in_iron().clearance_index("Quarda")
