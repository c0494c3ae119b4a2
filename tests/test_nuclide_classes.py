"""Nuclide, Reaction, ReactionProduct and AngleDistribution, the data.clear_nuclide_cache
function and the Arrow reader functions, on small library directories written here."""
import inspect
import math

import pytest

import kova._core as core
from _fixtures import GRID, declared, reaction, section_schema, write_nuclide_dir, write_table

# ---- fixture library directories -------------------------------------------------------

def angle_columns():
    # Two incident energies, each an isotropic two-point cosine table
    # (values, pdf, cdf concatenated by part).
    return {
        "angle_energies": [1.0, 2.0e7],
        "angle_mu_data": [-1.0, 1.0, -1.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 1.0, 0.0, 1.0],
        "angle_mu_offsets": [0, 2],
        "angle_mu_interpolation": [2, 2],
    }


def level_distribution(mt, product_idx, dist_idx, mass_ratio, probability=None, angle=True):
    row = {
        "reaction_mt": mt,
        "product_idx": product_idx,
        "dist_idx": dist_idx,
        "type": "uncorrelated",
        "energy_dist_type": "level",
        "energy_threshold": 0.0,
        "energy_mass_ratio": mass_ratio,
    }
    if angle:
        row.update(angle_columns())
    if probability is not None:
        row["applicability_data"] = [1.0e-5, 2.0e7, probability, probability]
        row["applicability_shape"] = [2, 2]
    return row


def product(mt, idx, particle, n_distribution, mode="prompt", decay_rate=0.0):
    return {
        "reaction_mt": mt,
        "product_idx": idx,
        "particle": particle,
        "emission_mode": mode,
        "decay_rate": decay_rate,
        "n_distribution": n_distribution,
        "yield_type": "Polynomial",
        "yield_data": [1.0],
        "yield_shape": [1],
        "yield_breakpoints": [],
        "yield_interpolation": [],
    }


# Li6 at 294 and 600: total, elastic, inelastic (MT 4 with a threshold),
# (n,gamma) ending in zeros, (n,t) all zero at 600, and MT 16 at 294 only.
TOTAL = [10.0, 10.0, 10.0, 10.0, 10.0, 10.0]
ELASTIC = [6.0, 6.0, 6.0, 6.0, 6.0, 6.0]
INELASTIC = [4.0, 4.0]
CAPTURE = [2.0, 1.0, 0.5, 0.0, 0.0, 0.0]


def li6_reactions():
    return [
        reaction(1, {"294": TOTAL, "600": TOTAL}),
        reaction(2, {"294": ELASTIC, "600": ELASTIC}),
        reaction(4, {"294": INELASTIC, "600": INELASTIC}, threshold=4, q=-1.5e6),
        reaction(102, {"294": CAPTURE, "600": CAPTURE}, q=6.8e6),
        reaction(105, {"294": [0.0] * 6, "600": [0.0] * 6}, q=4.78e6),
    ]


@pytest.fixture(scope="module")
def li6_dir(tmp_path_factory):
    """A full transport directory: products and distributions present."""
    root = tmp_path_factory.mktemp("lib")
    reactions = li6_reactions() + [reaction(16, {"294": [3.0, 4.0]}, threshold=4, q=-5.0e6)]
    products = [
        product(2, 0, "neutron", 1),
        product(4, 0, "neutron", 2, mode="delayed", decay_rate=0.1),
        product(102, 0, "photon", 0),
    ]
    distributions = [
        level_distribution(2, 0, 0, 1.0),
        level_distribution(4, 0, 0, 0.5, probability=0.0),
        level_distribution(4, 0, 1, 0.25, probability=1.0, angle=False),
    ]
    return write_nuclide_dir(root / "Li6.arrow", temperatures=("294", "600"), reactions=reactions,
                             products=products, distributions=distributions)


@pytest.fixture(scope="module")
def xs_only_dir(tmp_path_factory):
    """Cross sections only: no products.arrow, no distributions.arrow."""
    root = tmp_path_factory.mktemp("xs")
    return write_nuclide_dir(root / "Li6.arrow", temperatures=("294", "600"), reactions=li6_reactions())


def loaded(path, temperatures=None, name=None):
    n = core.Nuclide(name)
    n.read_nuclear_data(str(path), temperatures)
    return n


@pytest.fixture()
def li6(li6_dir):
    return loaded(li6_dir)


def product_type(li6):
    return type(li6.reactions["294"][102].products[0])


# ---- Reaction, ReactionProduct, AngleDistribution ----------------------------------------


def test_reaction_constructor_properties_and_repr():
    r = core.Reaction([], [1.0, 2.0], 3, 102, 6.8e6, [10.0], True)
    assert (r.products, r.cross_section, r.energy_grid) == ([], [1.0, 2.0], [10.0])
    assert (r.threshold_idx, r.mt_number, r.q_value, r.scatter_in_cm) == (3, 102, 6.8e6, True)
    assert repr(r) == "Reaction(mt=102, q_value=6.8000e6 eV, products=0, energy_points=1)"
    assert core.Reaction.__text_signature__ == (
        "(products, cross_section, threshold_idx, mt_number, q_value, energy_grid, scatter_in_cm)")
    assert core.Reaction.__module__ == "kova._core"
    with pytest.raises(AttributeError):
        r.mt_number = 2


@pytest.mark.parametrize("q, text", [(-2.2246e6, "-2.2246e6"), (0.0, "0.0000e0"), (1.2e6, "1.2000e6"),
                                     (5e-3, "5.0000e-3")])
def test_reaction_repr_q_value_forms(q, text):
    assert repr(core.Reaction([], [], 0, 2, q, [], False)) == (
        f"Reaction(mt=2, q_value={text} eV, products=0, energy_points=0)")


@pytest.mark.parametrize("kwargs, error, name", [
    ({"products": "ab"}, TypeError, "products"),
    ({"products": [1]}, TypeError, "products"),
    ({"cross_section": [1.0, "x"]}, TypeError, "cross_section"),
    ({"threshold_idx": -1}, OverflowError, "threshold_idx"),
    ({"threshold_idx": 2**64}, OverflowError, "threshold_idx"),
    ({"mt_number": 2**31}, OverflowError, "mt_number"),
    ({"q_value": "1"}, TypeError, "q_value"),
    ({"scatter_in_cm": 1}, TypeError, "scatter_in_cm"),
])
def test_reaction_constructor_refuses(kwargs, error, name):
    args = {"products": [], "cross_section": [1.0], "threshold_idx": 0, "mt_number": 2, "q_value": 0.0,
            "energy_grid": [], "scatter_in_cm": False}
    args.update(kwargs)
    with pytest.raises(error) as info:
        core.Reaction(**args)
    assert f"while processing '{name}'" in getattr(info.value, "__notes__", [])


def test_reaction_products_are_new_copies(li6):
    r = li6.reactions["294"][4]
    first, second = r.products, r.products
    assert len(first) == 1 and first[0] is not second[0]
    assert repr(first[0]) == "ReactionProduct(particle='neutron', emission_mode='delayed', distributions=2)"
    # A Reaction built by hand copies its products.
    made = core.Reaction(first + first, [1.0] * 500, 0, 102, 6.8e6, [1.0] * 500, False)
    assert repr(made) == "Reaction(mt=102, q_value=6.8000e6 eV, products=2, energy_points=500)"
    assert made.products[0] is not first[0]


def test_product_classes_live_in_no_module(li6):
    ReactionProduct = product_type(li6)
    assert not hasattr(core, "ReactionProduct") and not hasattr(core, "AngleDistribution")
    assert "ReactionProduct" not in core.__all__ and "AngleDistribution" not in core.__all__
    assert ReactionProduct.__text_signature__ == "(particle, emission_mode, decay_rate)"


def test_hand_made_photon_product(li6):
    p = product_type(li6)("photon", "prompt", 0.0)
    assert (p.particle, p.emission_mode, p.num_distributions) == ("photon", "prompt", 0)
    assert p.is_prompt() and not p.is_delayed()
    assert p.distribution_types == [] and p.angle_distribution is None
    assert p.sample_multiple(1e6) == []
    for _ in range(50):
        e, mu = p.sample(2e6)
        assert e == 2e6 and -1.0 <= mu < 1.0
    assert repr(p) == "ReactionProduct(particle='photon', emission_mode='prompt', distributions=0)"


def test_hand_made_product_particle_is_exact_text(li6):
    p = product_type(li6)("Photon", "delayed", 0.1)
    assert p.particle == "neutron"
    assert p.is_particle_type("neutron") and not p.is_particle_type("photon")
    assert not p.is_particle_type("Photon") and not p.is_particle_type("Neutron")
    assert p.is_delayed() and not p.is_prompt()
    assert p.get_decay_rate() == 0.1


def test_product_distributions_and_sampling(li6):
    (elastic,) = li6.reactions["294"][2].products
    assert elastic.distribution_types == ["UncorrelatedAngleEnergy"]
    angle = elastic.angle_distribution
    assert angle.energy == [1.0, 2.0e7] and angle.num_energy_points == 2
    assert repr(angle) == "AngleDistribution(energy_points=2)"
    assert angle.sample.__text_signature__ == "($self, incoming_energy)"
    assert angle.sample.__doc__.endswith("Sample scattering cosine (mu) for a given incoming energy")
    for _ in range(50):
        assert -1.0 <= angle.sample(1e6) <= 1.0
        e, mu = elastic.sample(1e6)
        assert e == 1e6 and -1.0 <= mu <= 1.0  # level law with mass ratio 1 and no threshold

    (inelastic,) = li6.reactions["294"][4].products
    assert inelastic.distribution_types == ["UncorrelatedAngleEnergy"] * 2
    # Applicability 0 for the first, 1 for the second: the second always serves.
    for _ in range(50):
        e, mu = inelastic.sample(1e6)
        assert e == 0.25e6 and -1.0 <= mu < 1.0
    pairs = inelastic.sample_multiple(1e6)
    assert [e for e, _ in pairs] == [0.5e6, 0.25e6]
    assert inelastic.angle_distribution is not None


def test_angle_distribution_absent_without_angular_data(li6):
    (capture,) = li6.reactions["294"][102].products
    assert capture.particle == "photon" and capture.angle_distribution is None


@pytest.mark.parametrize("call", [
    lambda p: p.sample("x"),
    lambda p: p.sample_multiple(None),
    lambda p: p.is_particle_type(1),
    lambda p: type(p)(1, "prompt", 0.0),
    lambda p: type(p)("neutron", "prompt", "fast"),
])
def test_product_argument_kinds(li6, call):
    with pytest.raises(TypeError):
        call(li6.reactions["294"][2].products[0])


# ---- Nuclide -----------------------------------------------------------------------------


def test_empty_nuclide():
    n = core.Nuclide()
    assert n.name is None
    assert repr(n) == "Nuclide(name=unnamed, loaded_temperatures=0)"
    assert (n.element, n.atomic_number, n.mass_number, n.atomic_symbol) == (None, None, None, None)
    assert n.available_temperatures == [] and n.loaded_temperatures == []
    assert n.reaction_mts is None and n.energy is None and n.reactions == {}
    assert n.fissionable is False
    assert n.energy_grid("294") is None and n.get_reaction_energy_grid("294", 2) is None
    with pytest.raises(ValueError, match="^No data loaded and no nuclide name available for automatic loading$"):
        n.microscopic_cross_section(2)
    assert n.sample_reaction(1e6, "294") is None


def test_text_signatures():
    N = core.Nuclide
    assert N.__text_signature__ == "(name=None)"
    expected = {
        N.read_nuclear_data: "(self, path=None, temperatures=None)",
        N.energy_grid: "($self, temperature)",
        N.get_reaction_energy_grid: "($self, temperature, mt)",
        N.microscopic_cross_section: "($self, reaction, temperature=None)",
        N.sample_reaction: "(self, energy, temperature, seed=None)",
        core.data.clear_nuclide_cache: "()",
        core.read_nuclide_from_arrow: '(path, scope="full")',
    }
    for f, text in expected.items():
        assert f.__text_signature__ == text
    assert str(inspect.signature(core.read_nuclide_from_arrow)) == "(path, scope='full')"


def test_named_nuclide_without_source(capsys):
    n = core.Nuclide("Be9")
    assert n.element is None and n.mass_number is None and n.available_temperatures == []
    with pytest.raises(ValueError, match="^No path provided and nuclide 'Be9' not found in Config"):
        n.read_nuclear_data()
    capsys.readouterr()
    assert n.sample_reaction(1e6, "294") is None
    assert capsys.readouterr().out == "[sample_reaction] Failed to auto-load data for nuclide 'Be9'\n"
    with pytest.raises(ValueError, match="No configuration found for nuclide 'Be9'"):
        n.microscopic_cross_section(2)
    assert repr(n) == "Nuclide(name=Be9, loaded_temperatures=0)"


def test_read_nuclear_data_fills_every_field(li6_dir):
    n = loaded(li6_dir)
    assert (n.name, n.atomic_number, n.mass_number, n.atomic_weight_ratio) == ("Li6", 3, 6, 5.9634)
    assert n.available_temperatures == ["294", "600"] and n.loaded_temperatures == ["294", "600"]
    assert n.data_path is not None and n.data_path.endswith("Li6.arrow")
    assert n.fissionable is False
    assert n.energy == {"294": GRID, "600": GRID}
    assert n.reaction_mts == [1, 2, 4, 16, 102, 105]
    assert repr(n) == "Nuclide(name=Li6, loaded_temperatures=2)"
    assert sorted(n.reactions) == ["294", "600"]
    assert sorted(n.reactions["294"]) == [1, 2, 4, 16, 102, 105] and sorted(n.reactions["600"]) == [1, 2, 4, 102, 105]
    r = n.reactions["294"][4]
    assert isinstance(r, core.Reaction)
    assert (r.mt_number, r.threshold_idx, r.q_value, r.cross_section, r.energy_grid) == (
        4, 4, -1.5e6, INELASTIC, GRID[4:])
    assert n.reactions["294"][2].scatter_in_cm is True


def test_read_nuclear_data_selected_temperature_and_reload(li6_dir):
    n = loaded(li6_dir, ["600"])
    assert n.available_temperatures == ["294", "600"] and n.loaded_temperatures == ["600"]
    assert n.reaction_mts == [1, 2, 4, 102, 105]
    # A later load replaces the loaded set.
    n.read_nuclear_data(str(li6_dir), ["294"])
    assert n.loaded_temperatures == ["294"]


def test_read_nuclear_data_failure_leaves_object_unchanged(li6_dir, tmp_path):
    n = loaded(li6_dir, ["294"])
    with pytest.raises(ValueError):
        n.read_nuclear_data(str(tmp_path / "missing" / "Li6.arrow"))
    bad = write_nuclide_dir(tmp_path / "Li6.arrow", reactions=[reaction(2, {"294": ELASTIC})], version=7)
    with pytest.raises(ValueError, match="Unsupported Arrow format version"):
        n.read_nuclear_data(str(bad))
    assert n.loaded_temperatures == ["294"] and n.reaction_mts == [1, 2, 4, 16, 102, 105]
    with pytest.raises(TypeError):
        n.read_nuclear_data(str(li6_dir), "294")  # a str is not a list of labels


def test_reaction_mts_is_the_union_over_temperatures(tmp_path):
    d = write_nuclide_dir(tmp_path / "Li6.arrow", temperatures=("294", "600"), reactions=[
        reaction(102, {"294": [1.0] * 6}), reaction(2, {"294": [1.0] * 6, "600": [1.0] * 6}),
        reaction(16, {"600": [1.0, 1.0]}, threshold=4)])
    n = loaded(d)
    assert n.reaction_mts == [2, 16, 102]
    assert sorted(n.reactions["294"]) == [2, 102] and sorted(n.reactions["600"]) == [2, 16]


def test_energy_grids(li6):
    assert li6.energy_grid("294") == GRID
    assert li6.energy_grid("294K") is None and li6.energy_grid("1200") is None
    assert li6.get_reaction_energy_grid("294", 16) == GRID[4:]
    assert li6.get_reaction_energy_grid("600", 16) is None
    assert li6.get_reaction_energy_grid("900", 2) is None
    with pytest.raises(OverflowError):
        li6.get_reaction_energy_grid("294", 2**31)


def test_microscopic_cross_section_by_mt_and_name(li6):
    assert li6.microscopic_cross_section(102, "294") == li6.microscopic_cross_section("(n,gamma)", "294")
    assert li6.microscopic_cross_section("(n,elastic)", "600") == (ELASTIC, GRID)
    assert li6.microscopic_cross_section(4, "294") == (INELASTIC, GRID[4:])


@pytest.mark.parametrize("temperature", ["600.0000000000001", "600.0000005", "600 K", "599.7"])
def test_microscopic_cross_section_at_a_temperature_naming_a_loaded_label(li6_dir, temperature):
    n = loaded(li6_dir, [temperature])
    assert n.loaded_temperatures == ["600"]
    assert n.microscopic_cross_section("(n,elastic)", temperature) == (ELASTIC, GRID)


def test_microscopic_cross_section_trims_trailing_zeros(li6):
    assert li6.microscopic_cross_section(102, "294") == ([2.0, 1.0, 0.5], GRID[:3])
    assert li6.microscopic_cross_section(105, "294") == ([0.0] * 6, GRID)


@pytest.mark.parametrize("reaction_arg, error, message", [
    ("n,gamma", ValueError,
     "Unknown reaction name 'n,gamma'. Available reactions can be found in REACTION_MT mapping."),
    ("(n,Elastic)", ValueError,
     "Unknown reaction name '(n,Elastic)'. Available reactions can be found in REACTION_MT mapping."),
    (2.5, TypeError, "reaction must be either an integer (MT number) or string (reaction name)"),
    (2**40, TypeError, "reaction must be either an integer (MT number) or string (reaction name)"),
    (None, TypeError, "reaction must be either an integer (MT number) or string (reaction name)"),
])
def test_microscopic_cross_section_reaction_refused(li6, reaction_arg, error, message):
    with pytest.raises(error) as info:
        li6.microscopic_cross_section(reaction_arg, "294")
    assert info.value.args == (message,)


def test_microscopic_cross_section_temperatures(li6_dir):
    both = loaded(li6_dir)
    with pytest.raises(ValueError, match=r"^Multiple temperatures loaded \[294, 600\], must specify which one to use$"):
        both.microscopic_cross_section(2)
    with pytest.raises(ValueError, match=r"^MT 16 not found for temperature '600'"):
        both.microscopic_cross_section(16, "600")
    one = loaded(li6_dir, ["294"])
    assert one.microscopic_cross_section(2) == (ELASTIC, GRID)
    assert one.microscopic_cross_section(2, "294K") == (ELASTIC, GRID)
    assert one.microscopic_cross_section(2, " 294 K") == (ELASTIC, GRID)
    # A temperature the data offer but that is not loaded needs a configured source for
    # the name; a blend or out-of-range label loads nothing.
    with pytest.raises(ValueError, match="^No configuration found for nuclide 'Li6' to load additional temperature$"):
        one.microscopic_cross_section(2, "600")
    for label in ("450", "1200", "warm"):
        with pytest.raises(ValueError, match=f"^Temperature '{label}' not found in loaded data"):
            one.microscopic_cross_section(2, label)
    assert one.loaded_temperatures == ["294"]


def test_sample_reaction_channels(li6_dir):
    n = loaded(li6_dir)
    seen = set()
    for seed in range(200):
        result = n.sample_reaction(1e6, "294", seed)
        seen.add(result["mt_number"])
        assert list(result) == ["mt_number", "cross_section", "threshold_idx", "energy"]
    # Elastic is 6 of 10 barn, the remainder goes to MT 4 (capture is zero at 1 MeV).
    assert seen == {2, 4}
    r = n.sample_reaction(1e6, "294", 7)
    assert r == n.sample_reaction(1e6, "294", 7)
    mt4 = n.sample_reaction(1e6, "294", next(s for s in range(200) if n.sample_reaction(1e6, "294", s)["mt_number"] == 4))
    assert mt4 == {"mt_number": 4, "cross_section": INELASTIC, "threshold_idx": 4, "energy": GRID[4:]}
    low = {n.sample_reaction(1.0, "294", s)["mt_number"] for s in range(100)}
    assert low == {2, 102}  # below its threshold MT 4 is not there: elastic and capture share it


def test_sample_reaction_returns_partial_channels(tmp_path):
    """Sums give way to their parts: inelastic levels instead of MT 4, the (n,p) levels
    instead of MT 103; every partial is drawn in proportion to its cross section."""
    partials = {2: 4.0, 16: 1.0, 51: 1.0, 52: 2.0, 102: 0.5, 600: 0.3, 649: 0.2}
    sums = {1: 9.0, 4: 3.0, 103: 0.5, 101: 1.0}
    n = loaded(write_nuclide_dir(tmp_path / "Fe56.arrow", name="Fe56", z=26, a=56, reactions=[
        reaction(mt, {"294": [xs] * 6}, redundant=mt in sums) for mt, xs in {**partials, **sums}.items()]))
    draws = 3000
    counts = {}
    for seed in range(draws):
        mt = n.sample_reaction(1e6, "294", seed)["mt_number"]
        counts[mt] = counts.get(mt, 0) + 1
    assert set(counts) == set(partials)
    for mt, xs in partials.items():
        share = xs / 9.0
        assert abs(counts[mt] / draws - share) < 5.0 * math.sqrt(share * (1.0 - share) / draws), mt


def test_sample_reaction_reproducible_and_unseeded(li6):
    assert li6.sample_reaction(1e6, "294", seed=42) == li6.sample_reaction(1e6, "294", seed=42)
    assert li6.sample_reaction(1e6, "294")["mt_number"] in (2, 4)
    with pytest.raises(OverflowError):
        li6.sample_reaction(1e6, "294", -1)
    with pytest.raises(OverflowError):
        li6.sample_reaction(1e6, "294", 2**64)
    assert li6.sample_reaction(1e6, "294", 2**64 - 1) is not None


@pytest.mark.parametrize("energy, temperature", [(1e6, "294K"), (1e6, "900"), (float("nan"), "294")])
def test_sample_reaction_returns_none(li6, energy, temperature):
    assert li6.sample_reaction(energy, temperature, 1) is None


def test_sample_reaction_fission_only_for_fissionable(tmp_path):
    common = [reaction(1, {"294": [10.0] * 6}), reaction(18, {"294": [10.0] * 6}),
              reaction(4, {"294": [1.0] * 6})]
    # MT 18 marks the nuclide fissionable; the same data with the fission channel
    # stored as redundant do not, and then MT 18 is never drawn.
    fissile = loaded(write_nuclide_dir(tmp_path / "a" / "U235.arrow", name="U235", z=92, a=235, reactions=common))
    assert fissile.fissionable is True
    assert {fissile.sample_reaction(1e3, "294", s)["mt_number"] for s in range(50)} == {18}
    plain = loaded(write_nuclide_dir(tmp_path / "b" / "U235.arrow", name="U235", z=92, a=235, reactions=[
        common[0], reaction(18, {"294": [10.0] * 6}, redundant=True), common[2]]))
    assert plain.fissionable is False
    assert {plain.sample_reaction(1e3, "294", s)["mt_number"] for s in range(50)} == {4}


@pytest.mark.parametrize("total", [0.0, -1.0, float("inf")])
def test_sample_reaction_without_drawable_total(tmp_path, total):
    n = loaded(write_nuclide_dir(tmp_path / "Li6.arrow", reactions=[
        reaction(1, {"294": [total] * 6}), reaction(2, {"294": [1.0] * 6}), reaction(4, {"294": [1.0] * 6})]))
    assert n.sample_reaction(1e3, "294", 3) is None


def test_sample_reaction_partials_short_of_the_total(tmp_path):
    # No MT 4 takes what the partials leave: the partials there are share the draw,
    # and with none positive at the energy nothing is drawn.
    n = loaded(write_nuclide_dir(tmp_path / "Li6.arrow", reactions=[
        reaction(1, {"294": [10.0] * 6}), reaction(2, {"294": [1.0] * 6}),
        reaction(102, {"294": [1.0, 1.0, 0.0, 0.0, 0.0, 0.0]})]))
    assert {n.sample_reaction(1e3, "294", s)["mt_number"] for s in range(50)} == {2}
    assert {n.sample_reaction(5.0, "294", s)["mt_number"] for s in range(50)} == {2, 102}
    empty = loaded(write_nuclide_dir(tmp_path / "b" / "Li6.arrow", reactions=[
        reaction(1, {"294": [10.0] * 6}), reaction(2, {"294": [0.0] * 6})]))
    assert empty.sample_reaction(1e3, "294", 3) is None


def test_clear_nuclide_cache(li6):
    assert core.data.clear_nuclide_cache() is None
    assert "clear_nuclide_cache" in core.data.__all__
    # Nuclide objects never use the cache.
    assert li6.reaction_mts == [1, 2, 4, 16, 102, 105]


# ---- loading from the configured source --------------------------------------------------


@pytest.fixture()
def configured_li6(li6_dir):
    if not hasattr(core, "set_cross_section_data_entry"):
        pytest.skip("the data-source settings functions are not in this build")
    core.set_cross_section_data_entry("Li6", str(li6_dir))
    yield li6_dir
    core.set_cross_section_data(None)


def test_loading_properties_use_configured_source(configured_li6):
    n = core.Nuclide("Li6")
    assert n.element is not None or n.atomic_number == 3
    assert n.loaded_temperatures == ["294", "600"]
    assert n.mass_number == 6 and n.available_temperatures == ["294", "600"]


def test_sample_reaction_auto_loads_one_temperature(configured_li6):
    n = core.Nuclide("Li6")
    assert n.sample_reaction(1e6, "600", 5)["mt_number"] in (2, 4)
    assert n.loaded_temperatures == ["600"]


def test_microscopic_cross_section_loads_on_a_copy(configured_li6):
    n = core.Nuclide("Li6")
    assert n.microscopic_cross_section(2, "294") == (ELASTIC, GRID)
    assert n.loaded_temperatures == []
    n.read_nuclear_data(temperatures=["294"])
    with pytest.raises(ValueError, match="MT 16 not found for temperature '600'"):
        n.microscopic_cross_section(16, "600K")
    assert n.microscopic_cross_section(2, "600") == (ELASTIC, GRID)
    assert n.loaded_temperatures == ["294"]


# ---- read_nuclide_from_arrow -------------------------------------------------------------


def test_read_nuclide_from_arrow_description(li6_dir):
    d = core.read_nuclide_from_arrow(str(li6_dir))
    assert list(d) == ["name", "atomic_number", "mass_number", "atomic_weight_ratio", "fissionable", "urr_present",
                       "available_temperatures", "loaded_temperatures", "mts", "energy_points", "scope_loaded"]
    assert d == {
        "name": "Li6", "atomic_number": 3, "mass_number": 6, "atomic_weight_ratio": 5.9634, "fissionable": False,
        "urr_present": False, "available_temperatures": ["294", "600"], "loaded_temperatures": ["294", "600"],
        "mts": [1, 2, 4, 16, 102, 105], "energy_points": {"294": 6, "600": 6}, "scope_loaded": "full",
    }


@pytest.mark.parametrize("which, scope, loaded_scope", [
    ("full", "full", "full"), ("full", "xs", "xs"), ("xs", "full", "xs"), ("xs", "xs", "xs")])
def test_read_nuclide_from_arrow_scope(li6_dir, xs_only_dir, which, scope, loaded_scope):
    path = li6_dir if which == "full" else xs_only_dir
    assert core.read_nuclide_from_arrow(str(path), scope)["scope_loaded"] == loaded_scope
    assert core.read_nuclide_from_arrow(path=str(path), scope=scope)["mts"][:2] == [1, 2]


@pytest.mark.parametrize("scope, quoted", [("XS", '"XS"'), ("Full", '"Full"'), ("", '""'), ('a"b\\', '"a\\"b\\\\"')])
def test_read_nuclide_from_arrow_unknown_scope(tmp_path, scope, quoted):
    with pytest.raises(ValueError) as info:
        core.read_nuclide_from_arrow(str(tmp_path / "nowhere"), scope)
    assert info.value.args == (f'unknown scope {quoted}; expected "full" or "xs"',)


def test_read_nuclide_from_arrow_failures(tmp_path, li6_dir):
    missing = str(tmp_path / "Nope.arrow")
    with pytest.raises(RuntimeError) as info:
        core.read_nuclide_from_arrow(missing)
    assert info.value.args[0].startswith(missing + ": ")
    for dropped in ("products", "distributions"):
        d = write_nuclide_dir(tmp_path / dropped / "Li6.arrow", reactions=[reaction(2, {"294": ELASTIC})],
                              products=[product(2, 0, "neutron", 1)] if dropped == "distributions" else None,
                              distributions=[level_distribution(2, 0, 0, 1.0)] if dropped == "products" else None)
        with pytest.raises(RuntimeError, match="The directory carries some transport sections and not others"):
            core.read_nuclide_from_arrow(str(d))
        assert core.read_nuclide_from_arrow(str(d), "xs")["scope_loaded"] == "xs"
    old = write_nuclide_dir(tmp_path / "old" / "Li6.arrow", reactions=[reaction(2, {"294": ELASTIC})], version=1)
    with pytest.raises(RuntimeError, match="^.*: Unsupported Arrow format version: 1"):
        core.read_nuclide_from_arrow(str(old))


@pytest.mark.parametrize("args, kwargs", [((), {}), ((None,), {}), ((1,), {}), (("p",), {"scope": None}),
                                          (("p", "full", 1), {}), (("p",), {"mode": "xs"})])
def test_read_nuclide_from_arrow_argument_errors(args, kwargs):
    with pytest.raises(TypeError):
        core.read_nuclide_from_arrow(*args, **kwargs)


def test_read_nuclide_from_arrow_reads_disk_each_time(tmp_path):
    d = write_nuclide_dir(tmp_path / "Li6.arrow", reactions=[reaction(2, {"294": ELASTIC})])
    assert core.read_nuclide_from_arrow(str(d))["mts"] == [2]
    write_nuclide_dir(d, reactions=[reaction(2, {"294": ELASTIC}), reaction(102, {"294": CAPTURE})])
    assert core.read_nuclide_from_arrow(str(d))["mts"] == [2, 102]


def test_read_nuclide_from_arrow_without_reactions(tmp_path):
    d = write_nuclide_dir(tmp_path / "Li6.arrow", reactions=[])
    desc = core.read_nuclide_from_arrow(str(d))
    assert desc["mts"] is None and desc["energy_points"] == {"294": 6}


def test_read_nuclide_from_arrow_releases_the_interpreter(li6_dir):
    import threading

    results = []
    threads = [threading.Thread(target=lambda: results.append(core.read_nuclide_from_arrow(str(li6_dir))))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 4 and all(r["mts"] == [1, 2, 4, 16, 102, 105] for r in results)


# ---- read_element_from_arrow -------------------------------------------------------------

ELEMENT_LISTS = ["ln_energy", "coherent_xs", "incoherent_xs", "photoelectric_xs", "pair_production_nuclear_xs",
                 "pair_production_electron_xs", "coherent_int_ff_x", "coherent_int_ff_y", "coherent_ff_x",
                 "coherent_ff_y", "coherent_anomalous_real_x", "coherent_anomalous_real_y",
                 "coherent_anomalous_imag_x", "coherent_anomalous_imag_y", "incoherent_ff_x", "incoherent_ff_y"]
SUBSHELL_COLUMNS = ["designator", "binding_energy", "num_electrons", "xs", "ln_xs", "threshold_idx",
                    "transitions_data", "transitions_shape"]


def write_element_dir(path, subshells=()):
    path.mkdir(parents=True, exist_ok=True)
    row = {"name": "Fe", "Z": 26}
    for column in ELEMENT_LISTS:
        row[column] = [1.0, 2.0, 3.0]
    row["ln_energy"] = [math.log(1e3), math.log(1e6), math.log(1e7)]
    write_table(path / "element.arrow", declared("element.arrow", ["name", "Z"] + ELEMENT_LISTS), [row],
                section_schema("element.arrow").metadata)
    if subshells:
        write_table(path / "subshells.arrow", declared("subshells.arrow", SUBSHELL_COLUMNS), [
            {"designator": d, "binding_energy": 7112.0, "num_electrons": 2.0, "xs": [1.0, 1.0, 1.0],
             "ln_xs": [0.0, 0.0, 0.0], "threshold_idx": 0, "transitions_data": [], "transitions_shape": [0, 4]}
            for d in subshells])
    return path


def test_read_element_from_arrow_description(tmp_path, capfd):
    d = write_element_dir(tmp_path / "Fe.arrow", subshells=("K",))
    capfd.readouterr()
    desc = core.read_element_from_arrow(str(d))
    assert desc == {"name": "Fe", "atomic_number": 26, "n_energy_points": 3, "n_subshells": 1,
                    "has_atomic_relaxation": False, "has_compton_profiles": False, "has_bremsstrahlung": False}
    assert list(desc) == ["name", "atomic_number", "n_energy_points", "n_subshells", "has_atomic_relaxation",
                          "has_compton_profiles", "has_bremsstrahlung"]
    assert capfd.readouterr().out == (
        "   Loaded photon data (Arrow): Z=26, 3 energy points, 1 subshells, 0 Compton shells\n")
    assert core.read_element_from_arrow.__text_signature__ == "(path)"
    assert core.__all__.index("read_element_from_arrow") == core.__all__.index("read_nuclide_from_arrow") + 1


def test_read_element_from_arrow_failures(tmp_path):
    missing = str(tmp_path / "Xx.arrow")
    with pytest.raises(RuntimeError) as info:
        core.read_element_from_arrow(missing)
    assert info.value.args[0].startswith(missing + ": ")
    for bad in ((), (None,), (1,), ("a", "b")):
        with pytest.raises(TypeError):
            core.read_element_from_arrow(*bad)


@pytest.fixture(scope="module")
def elastic_angle_only_dir(tmp_path_factory):
    """MT 2 as evaluations give it: an angular distribution and no energy law."""
    root = tmp_path_factory.mktemp("elastic")
    row = dict(reaction_mt=2, product_idx=0, dist_idx=0, type="uncorrelated", **angle_columns())
    return write_nuclide_dir(root / "Li6.arrow", temperatures=("294",), reactions=li6_reactions(),
                             products=[product(2, 0, "neutron", 1)], distributions=[row])


@pytest.mark.parametrize("call", [lambda p: p.sample(1e6), lambda p: p.sample_multiple(1e6)])
def test_elastic_product_is_not_sampled(elastic_angle_only_dir, call):
    (elastic,) = loaded(elastic_angle_only_dir, ["294"]).reactions["294"][2].products
    assert elastic.distribution_types == ["UncorrelatedAngleEnergy"] and elastic.angle_distribution is not None
    with pytest.raises(ValueError) as e:
        call(elastic)
    assert str(e.value) == ("elastic scattering is not sampled here: this product has an angular distribution but no "
                            "outgoing-energy law, because its energy follows from two-body kinematics, which belong to "
                            "the transport code")
    # The angular part alone still samples.
    assert -1.0 <= elastic.angle_distribution.sample(1e6) <= 1.0


@pytest.mark.parametrize("energy, text", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
@pytest.mark.parametrize("call", [
    lambda r, e: r[2].products[0].sample(e),
    lambda r, e: r[4].products[0].sample_multiple(e),
    lambda r, e: r[2].products[0].angle_distribution.sample(e),
])
def test_sampling_refuses_non_finite_incoming_energies(li6, call, energy, text):
    with pytest.raises(ValueError) as e:
        call(li6.reactions["294"], energy)
    assert str(e.value) == f"incoming_energy must be a finite number of eV (got {text})"
