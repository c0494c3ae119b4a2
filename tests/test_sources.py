"""kova.sources: distribution classes, fusion spectrum, tokamak functions, NeutronSource and Particle."""

import math

import pytest

import kova._core as core
import kova.sources as s

TWO_PI = 6.283185307179586

EXAMPLE = dict(
    major_radius=906.0, minor_radius=292.258, elongation=1.557, triangularity=0.270, mode="H",
    ion_density_centre=1.09e20, ion_density_peaking_factor=1, ion_density_pedestal=1.09e20,
    ion_density_separatrix=3e19, ion_temperature_centre=45.9e3, ion_temperature_peaking_factor=8.06,
    ion_temperature_beta=6.0, ion_temperature_pedestal=6.09e3, ion_temperature_separatrix=0.1e3,
    pedestal_radius=0.8 * 292.258, shafranov_factor=0.44789,
)
SMALL = dict(EXAMPLE, mesh_resolution=(8, 8), grid_density=30)


def notes(exc):
    return getattr(exc, "__notes__", [])


@pytest.fixture(scope="module")
def NeutronSource():
    cls = getattr(core, "NeutronSource", None)
    return cls or type(s.tokamak_source(**dict(SMALL, mesh_resolution=(1, 1), grid_density=2))[0])


# ---- module -------------------------------------------------------------------------------


def test_sources_module_lists_classes_then_functions():
    assert s.__all__ == [
        "Isotropic", "Monodirectional", "Discrete", "Histogram", "Uniform", "Normal", "CylindricalRing",
        "fusion_neutron_spectrum", "tokamak_source", "tokamak_ion_density", "tokamak_ion_temperature",
        "tokamak_convert_a_alpha_to_r_z", "tokamak_neutron_source_density",
    ]
    for name in s.__all__[:7]:
        cls = getattr(s, name)
        assert cls.__module__ == "kova._core"
        assert name not in vars(core)
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert s.Histogram.__text_signature__ == "(boundaries, probabilities)"
    assert s.CylindricalRing.__text_signature__ == "(*, radius, phi, z, origin=None)"
    assert s.fusion_neutron_spectrum.__text_signature__ == '(ion_temp, reactants="DT")'


# ---- energy distributions -------------------------------------------------------------------


def test_discrete():
    d = s.Discrete([14.06e6], [1.0])
    assert repr(d) == "Discrete(energies=[14060000.0], probabilities=[1.0])"
    assert all(d.sample() == 14060000.0 for _ in range(20))
    d2 = s.Discrete((1, 2), [2, 6])
    assert d2.probabilities == [2.0, 6.0] and d2.energies == [1.0, 2.0]
    assert repr(d2) == "Discrete(energies=[1.0, 2.0], probabilities=[2.0, 6.0])"
    n = 20000
    assert abs(sum(d2.sample() == 2.0 for _ in range(n)) / n - 0.75) < 0.02
    assert all(s.Discrete([1, 2, 3], [0, 5, 0]).sample() == 2.0 for _ in range(200))
    assert repr(s.Discrete([1e-5, 1.5e16], [0.3, 2.5e-7])) == "Discrete(energies=[1e-5, 1.5e16], probabilities=[0.3, 2.5e-7])"


def test_histogram():
    h = s.Histogram("CCFE-709", [1.0] * 709)
    assert len(h.boundaries) == 710 and h.boundaries == sorted(h.boundaries)
    h2 = s.Histogram([0.0, 1e6, 20e6], [0.3, 0.7])
    assert repr(h2) == "Histogram(boundaries=[0.0, 1000000.0, 20000000.0], probabilities=[0.3, 0.7])"
    assert h2.probabilities == [0.3, 0.7]
    for _ in range(500):
        assert 0.0 <= h2.sample() < 20e6


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: s.Discrete([], []), ValueError, "Energies vector cannot be empty"),
        (lambda: s.Discrete([1], [1, 2]), ValueError, "Energies and probabilities must have same length (got 1 and 2)"),
        (lambda: s.Discrete([1, 2], [1, -1]), ValueError, "Probabilities cannot be negative"),
        (lambda: s.Discrete([1, 2], [0, 0]), ValueError, "At least one probability must be non-zero"),
        (lambda: s.Histogram("CCFE-709", [1.0] * 708), ValueError,
         "Histogram needs one more boundary than probabilities (got 710 boundaries and 708 probabilities)"),
        (lambda: s.Histogram([0, 1, 1], [1, 1]), ValueError, "Histogram boundaries must be strictly ascending"),
        (lambda: s.Histogram([0, 1], []), ValueError, "Histogram must have at least one bin"),
        (lambda: s.Histogram([0, math.inf], [1]), ValueError, "Histogram boundary 1 is inf, not a finite energy"),
        # An energy below 0 is refused as a non-finite one is, naming the boundary.
        (lambda: s.Histogram([-1, 1, 1e5, 2e7], [.3, .3, .4]), ValueError,
         "Histogram boundary 0 is -1, below 0: boundaries are energies in eV, never negative"),
        (lambda: s.Histogram([-1e5, 1, 1e5, 2e7], [.3, .3, .4]), ValueError,
         "Histogram boundary 0 is -100000, below 0: boundaries are energies in eV, never negative"),
        (lambda: s.Histogram([e - 1e7 for e in s.Histogram("VITAMIN-J-175", [1.0] * 175).boundaries],
                             [1.0] * 175), ValueError, "Histogram boundary 0 is -9999999.99999, below 0: boundaries "
                                                       "are energies in eV, never negative"),
        # Finite values whose total overflows: said so, not read as a zero total.
        (lambda: s.Histogram([0, 1, 1e5, 2e7], [1e308] * 3), ValueError,
         "Histogram probabilities add up to more than the largest double, so their total overflows; scale them "
         "down: only their ratios matter"),
        (lambda: s.Discrete([1e6, 2e6], [1e308, 1e308]), ValueError,
         "Discrete probabilities add up to more than the largest double, so their total overflows; scale them "
         "down: only their ratios matter"),
        (lambda: s.Histogram(42, [1.0]), TypeError,
         "boundaries must be a list of energy edges (eV, ascending) or the name of a built-in group structure "
         "(e.g. 'CCFE-709', 'VITAMIN-J-175')"),
        (lambda: s.Uniform(1, 1), ValueError, "Lower bound must be less than upper bound (got a=1, b=1)"),
        (lambda: s.Normal(14.06e6, 0), ValueError, "Standard deviation must be positive (got 0)"),
        (lambda: s.Monodirectional([0, 0, 0]), ValueError, "Direction vector cannot be zero"),
        (lambda: s.Monodirectional([1, 2]), ValueError, "expected a sequence of length 3 (got 2)"),
        (lambda: s.fusion_neutron_spectrum(20000.0, "dt"), ValueError, "Invalid reactants. Must be 'DD' or 'DT'."),
        (lambda: s.fusion_neutron_spectrum(0.0), ValueError, "Ion temperature must be positive"),
        (lambda: s.fusion_neutron_spectrum(-1, "DD"), ValueError,
         "Ion temperature must be between 0 and 100 keV (got -1 eV)"),
    ],
)
def test_refusals(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert str(e.value) == message


NAN, INF = math.nan, math.inf


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: s.Uniform(1, NAN), "Uniform bounds must be finite (got a=1, b=NaN)"),
        (lambda: s.Uniform(-INF, 1), "Uniform bounds must be finite (got a=-inf, b=1)"),
        (lambda: s.Normal(0, NAN), "Standard deviation must be finite (got NaN)"),
        (lambda: s.Normal(0, INF), "Standard deviation must be finite (got inf)"),
        (lambda: s.Normal(INF, 1), "Mean must be finite (got inf)"),
        (lambda: s.Discrete([1, 2], [NAN, 1]), "Discrete probability 0 is NaN, not a finite value"),
        (lambda: s.Discrete([NAN], [1]), "Discrete energy 0 is NaN, not a finite value"),
        (lambda: s.Monodirectional([INF, 0, 0]), "Direction vector must be finite (got [inf, 0, 0])"),
        (lambda: s.Monodirectional([0, NAN, 1]), "Direction vector must be finite (got [0, NaN, 1])"),
        (lambda: s.CylindricalRing(radius=NAN, phi=0.0, z=0.0),
         "Invalid radius value: Discrete energy 0 is NaN, not a finite value"),
        (lambda: s.CylindricalRing(radius=1.0, phi=s.Uniform(0, INF), z=0.0),
         "Uniform bounds must be finite (got a=0, b=inf)"),
        (lambda: s.CylindricalRing(radius=1.0, phi=0.0, z=0.0, origin=[0, INF, 0]),
         "origin must be finite (got [0, inf, 0])"),
    ],
)
def test_non_finite_numbers_are_refused(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(energy=NAN), "Energy must be a finite number of eV (got NaN)"),
        (dict(energy=INF), "Energy must be a finite number of eV (got inf)"),
        (dict(strength=NAN), "strength must be a finite number (got NaN)"),
        (dict(strength=-INF), "strength must be a finite number (got -inf)"),
        (dict(position=[NAN, 0, 0]), "position must be finite (got [NaN, 0, 0])"),
    ],
)
def test_neutron_source_refuses_non_finite_numbers(NeutronSource, kwargs, message):
    with pytest.raises(ValueError) as e:
        NeutronSource(**kwargs)
    assert str(e.value) == message
    # Assignment refuses the same values and keeps the old one.
    src = NeutronSource(energy=2e6, strength=3, position=[1, 2, 3])
    name, value = next(iter(kwargs.items()))
    with pytest.raises(ValueError) as e:
        setattr(src, name, value)
    assert str(e.value) == message
    assert (src.energy.energies, src.strength, src.position) == ([2e6], 3, [1, 2, 3])


def test_long_direction_vectors_are_normalised_without_overflow():
    assert s.Monodirectional([1e200, 0, 0]).direction == [1.0, 0.0, 0.0]
    assert s.Monodirectional([0, 0, -1e308]).direction == [0.0, 0.0, -1.0]
    u, v, w = s.Monodirectional([3e300, 4e300, 0]).direction
    assert (u, v, w) == (pytest.approx(0.6, rel=1e-15), pytest.approx(0.8, rel=1e-15), 0.0)
    m = s.Monodirectional([0, 0, 1])
    with pytest.raises(ValueError, match=r"^Direction vector must be finite \(got \[inf, 0, 0\]\)$"):
        m.direction = [INF, 0, 0]
    assert m.direction == [0.0, 0.0, 1.0]


def test_histogram_group_name_and_conversion_order():
    with pytest.raises(ValueError) as e:
        s.Histogram("ccfe-709", [1.0])
    assert str(e.value).startswith("Unknown group structure: 'ccfe-709'. Available structures: XMAS-172, ")
    # Both wrong: probabilities are converted first.
    with pytest.raises(TypeError) as e:
        s.Histogram(42, "abc")
    assert "while processing 'probabilities'" in notes(e.value)
    with pytest.raises(TypeError) as e:
        s.Discrete([1.0], "x")
    assert "while processing 'probabilities'" in notes(e.value)


def test_uniform_and_normal():
    u = s.Uniform(1e6, 2e7)
    assert repr(u) == "Uniform(low=1000000, high=20000000)" and (u.low, u.high) == (1e6, 2e7)
    assert all(1e6 <= u.sample() < 2e7 for _ in range(200))
    n = s.Normal(14.06e6, 1e5)
    assert repr(n) == "Normal(mean=14060000, std_dev=100000)" and (n.mean, n.std_dev) == (14.06e6, 1e5)
    draws = [s.Normal(0, 1).sample() for _ in range(20000)]
    assert abs(sum(x < 0 for x in draws) / len(draws) - 0.5) < 0.02
    assert abs(sum(draws) / len(draws)) < 0.05


def test_fusion_neutron_spectrum():
    dt = s.fusion_neutron_spectrum(10000.0)
    assert type(dt) is s.Normal
    assert dt.mean == pytest.approx(14083781.2, abs=0.1) and dt.std_dev == pytest.approx(238635.7, abs=0.1)
    dd = s.fusion_neutron_spectrum(10000, reactants="DD")
    assert dd.mean == pytest.approx(2482612.8, abs=0.1) and dd.std_dev == pytest.approx(112301.2, abs=0.1)
    assert s.fusion_neutron_spectrum(20000.0).mean > 14e6


# ---- angular and spatial -------------------------------------------------------------------


def test_isotropic_and_monodirectional():
    iso = s.Isotropic()
    assert repr(iso) == "Isotropic()"
    for _ in range(200):
        u, v, w = iso.sample()
        assert abs(u * u + v * v + w * w - 1) < 1e-12
    m = s.Monodirectional([0, 0, 2])
    assert repr(m) == "Monodirectional(direction=[0.0, 0.0, 1.0])"
    assert m.sample() == [0.0, 0.0, 1.0] and m.direction == [0.0, 0.0, 1.0]
    m.direction = (3, 0, 4)
    assert m.direction == [0.6, 0.0, 0.8]
    with pytest.raises(ValueError, match="Direction vector cannot be zero"):
        m.direction = [0, 0, 0]
    assert m.direction == [0.6, 0.0, 0.8]
    with pytest.raises(AttributeError, match="property has no deleter"):
        del m.direction


def test_cylindrical_ring():
    ring = s.CylindricalRing(radius=300.0, phi=s.Uniform(0, TWO_PI), z=0.0)
    assert repr(ring) == (
        "CylindricalRing(radius=Discrete([300.0], [1.0]), phi=Uniform(0, 6.283185307179586), "
        "z=Discrete([0.0], [1.0]), origin=[0, 0, 0])"
    )
    radius = ring.radius
    assert type(radius) is s.Discrete and radius.energies == [300.0]
    assert type(ring.phi) is s.Uniform and ring.origin == [0.0, 0.0, 0.0]
    for _ in range(200):
        x, y, z = ring.sample()
        assert z == 0.0 and math.hypot(x, y) == pytest.approx(300.0, rel=1e-12)
    shifted = s.CylindricalRing(radius=s.Uniform(10, 20), phi=s.Normal(0, 1), z=s.Discrete([1, 2], [1, 1]),
                                origin=(0, 0, 100))
    assert repr(shifted).endswith("z=Discrete([1.0, 2.0], [1.0, 1.0]), origin=[0, 0, 100])")
    for _ in range(200):
        x, y, z = shifted.sample()
        assert 10 - 1e-9 <= math.hypot(x, y) < 20 + 1e-9 and z in (101.0, 102.0)

    with pytest.raises(TypeError) as e:
        s.CylindricalRing(radius=s.Histogram([0, 1], [1]), phi=0.0, z=0.0)
    assert str(e.value) == "radius must be a Discrete, Uniform, or Normal distribution, or a float"
    with pytest.raises(TypeError):
        s.CylindricalRing(1.0, 0.0, 0.0)
    with pytest.raises(ValueError) as e:
        s.CylindricalRing(radius="x", phi=0.0, z=0.0, origin=[1, 2])
    assert "while processing 'origin'" in notes(e.value)


# ---- HTML cards -------------------------------------------------------------------------------

CARD_HEAD = (
    "<div style=\"font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Helvetica,Arial,sans-serif;"
    "display:inline-block;border:1px solid #d0d7de;border-radius:6px;overflow:hidden;margin:2px 0;font-size:13px;"
    "color:#1f2328;background:#ffffff;vertical-align:top;\">"
    "<div style=\"background:#f6f8fa;border-bottom:1px solid #d0d7de;padding:5px 10px;font-weight:600;\">"
)
KV_LABEL = '<td style="padding:2px 12px 2px 0;color:#656d76;white-space:nowrap;">'
KV_VALUE = '<td style="padding:2px 0;font-variant-numeric:tabular-nums;">'


def test_isotropic_and_uniform_cards_exactly():
    assert s.Isotropic()._repr_html_() == (
        CARD_HEAD + "Isotropic<span style=\"color:#656d76;font-weight:400;font-size:12px;\"> &middot; "
        "uniform over 4\u03c0 sr</span></div><div style=\"padding:8px 10px;\">"
        "<em style=\"color:#656d76;\">no parameters</em></div></div>"
    )
    assert s.Uniform(1e6, 2e7)._repr_html_() == (
        CARD_HEAD + "Uniform</div><div style=\"padding:8px 10px;\"><table style=\"border-collapse:collapse;\"><tbody>"
        f"<tr>{KV_LABEL}low</td>{KV_VALUE}1000000</td></tr><tr>{KV_LABEL}high</td>{KV_VALUE}2.0000e7</td></tr>"
        "</tbody></table></div></div>"
    )


@pytest.mark.parametrize(
    "x, text",
    [
        (1.5, "1.5"), (2.0, "2"), (1e6, "1000000"), (1234567.0, "1234567"), (0.001, "0.001"),
        (0.0012345, "0.001234"), (123.4567891, "123.456789"), (9999999.9999999, "10000000"), (1e7, "1.0000e7"),
        (-1.406e7, "-1.4060e7"), (0.00099, "9.9000e-4"), (1.23456e-5, "1.2346e-5"), (0.0009999999, "1.0000e-3"),
        (0.0, "0"), (-0.0, "0"), (-2.5, "-2.5"), (100.0, "100"),
    ],
)
def test_card_numbers(x, text):
    assert f"{KV_LABEL}mean</td>{KV_VALUE}{text}</td>" in s.Normal(x, 1.0)._repr_html_()


def test_table_cards_show_six_rows():
    d = s.Discrete(list(range(1, 11)), [1.0] * 10)
    html = d._repr_html_()
    assert "&middot; 10 point(s)</span>" in html
    assert html.count("<tr>") == 1 + 6
    assert html.endswith('</table><div style="color:#656d76;font-size:11px;margin-top:4px;">\u2026 4 more</div></div></div>')
    h = s.Histogram([0.0, 1e6, 2e7], [0.3, 0.7])._repr_html_()
    assert "&middot; 2 bin(s)" in h and ">1000000 - 2.0000e7</td>" in h and "more" not in h
    assert 'text-align:left' not in h
    m = s.Monodirectional([0, 0, 1])._repr_html_()
    assert f"{KV_LABEL}direction</td>{KV_VALUE}[0, 0, 1]</td>" in m and "&middot;" not in m
    ring = s.CylindricalRing(radius=300.0, phi=s.Uniform(0, 1), z=s.Normal(0, 2))._repr_html_()
    assert f"{KV_LABEL}radius</td>{KV_VALUE}Discrete([300.0], [1.0])</td>" in ring
    assert f"{KV_VALUE}Normal(0, 2)</td>" in ring and f"{KV_VALUE}[0, 0, 0]</td>" in ring


# ---- tokamak functions ------------------------------------------------------------------------


def test_tokamak_source_example_defaults():
    sources = s.tokamak_source(**EXAMPLE)
    assert sum(x.strength for x in sources) == pytest.approx(1.0, abs=1e-12)
    means = [x.energy.mean for x in sources]
    first_dd = next(i for i, m in enumerate(means) if m < 5e6)
    assert first_dd > 0 and all(m < 5e6 for m in means[first_dd:])
    src = sources[0]
    assert type(src.direction) is s.Isotropic and type(src.position) is s.CylindricalRing
    assert type(src.position.radius) is s.Uniform
    phi = src.position.phi
    assert (phi.low, phi.high) == (0.0, TWO_PI)


def test_tokamak_source_options_and_refusals():
    dd = s.tokamak_source(**dict(SMALL, fuel={"D": 1.0}))
    assert all(x.energy.mean < 5e6 for x in dd) and sum(x.strength for x in dd) == pytest.approx(1.0)
    neg = s.tokamak_source(**dict(SMALL, rotation_angle=-math.pi / 2))
    assert (neg[0].position.phi.low, neg[0].position.phi.high) == (-math.pi / 2, 0.0)
    one = s.tokamak_source(**dict(SMALL, mesh_resolution=(1, 1)))
    assert len(one) == 2

    def refusal(exc, **changes):
        with pytest.raises(exc) as e:
            s.tokamak_source(**dict(SMALL, **changes))
        return e.value

    assert str(refusal(ValueError, fuel={"T": 1.0})) == (
        "fuel must contain deuterium: T-T fusion is not supported (Kova has no T(t,2n) neutron spectrum model)")
    assert str(refusal(ValueError, fuel={})) == "fuel must contain at least one species"
    assert str(refusal(ValueError, fuel={"d": 1.0})) == 'fuel species must be "D" or "T" (got "d")'
    assert str(refusal(ValueError, mode="h")) == 'mode must be one of "L", "H" or "A" (got "h")'
    assert str(refusal(ValueError, mode="HH", fuel={"x": 1})) == 'mode must be one of "L", "H" or "A" (got "HH")'
    assert str(refusal(ValueError, mesh_resolution=(0, 100))).endswith("(got (0, 100))")
    assert "while processing 'mesh_resolution'" in notes(refusal(TypeError, mesh_resolution=[100, 100]))
    assert isinstance(refusal(OverflowError, grid_density=-1), OverflowError)
    assert str(refusal(ValueError, major_radius=300.0, minor_radius=300.0)).endswith("(got 300 >= 300)")
    assert str(refusal(ValueError, ion_temperature_centre=0.0, ion_temperature_pedestal=0.0,
                       ion_temperature_separatrix=0.0)).startswith("total neutron source density is zero")
    with pytest.raises(TypeError):
        s.tokamak_source(906.0)


PROFILE = dict(ion_density_centre=1e20, ion_density_peaking_factor=1, ion_density_pedestal=8e19,
               minor_radius=100.0, pedestal_radius=80.0, ion_density_separatrix=3e19)
TEMPERATURE = dict(pedestal_radius=80.0, ion_temperature_pedestal=5e3, ion_temperature_centre=20e3,
                   ion_temperature_beta=6.0, ion_temperature_peaking_factor=2.0, ion_temperature_separatrix=100.0,
                   minor_radius=100.0)


def test_profiles():
    assert s.tokamak_ion_density(mode="L", r=0.0, **PROFILE) == 1e20
    assert s.tokamak_ion_density(mode="L", r=[0.0], **PROFILE) == [1e20]
    assert s.tokamak_ion_density(mode="L", r=[], **PROFILE) == []
    assert s.tokamak_ion_density(mode="H", r=(0.0, 100.0), **PROFILE) == [1e20, 3e19]
    with pytest.raises(ValueError) as e:
        s.tokamak_ion_density(mode="L", r=[0.0, -1.0], **PROFILE)
    assert str(e.value) == "minor radius position must be between 0 and the plasma minor radius 100 cm (got -1 cm)"
    with pytest.raises(TypeError) as e:
        s.tokamak_ion_density(mode="L", r="1.0", **PROFILE)
    assert str(e.value) == "r must be a float or a sequence of floats"
    with pytest.raises(ValueError, match="mode must be one of"):
        s.tokamak_ion_density(mode="x", r="bad", **PROFILE)
    assert s.tokamak_ion_temperature(mode="H", r=80.0, **TEMPERATURE) == pytest.approx(5e3)
    assert s.tokamak_ion_temperature(mode="H", r=100.0, **TEMPERATURE) == 100.0
    assert s.tokamak_ion_temperature(mode="A", r=0, **TEMPERATURE) == 20e3


def test_mapping_and_source_density():
    geometry = dict(shafranov_factor=5.0, minor_radius=100.0, major_radius=500.0, triangularity=0.3, elongation=1.7)
    r, z = s.tokamak_convert_a_alpha_to_r_z(a=0.0, alpha=[0.0, 1.0, 2.0], **geometry)
    assert r == [505.0] * 3 and z == [0.0] * 3
    r, z = s.tokamak_convert_a_alpha_to_r_z(a=100.0, alpha=0.0, **geometry)
    assert (r, z) == (600.0, 0.0)
    with pytest.raises(ValueError) as e:
        s.tokamak_convert_a_alpha_to_r_z(a=[1.0, 2.0], alpha=[0.0, 1.0, 2.0], **geometry)
    assert str(e.value) == "a and alpha must be the same length (got 2 and 3)"
    with pytest.raises(ValueError) as e:
        s.tokamak_convert_a_alpha_to_r_z(a=[], alpha=1.0, **geometry)
    assert str(e.value) == "a and alpha must be the same length (got 0 and 1)"
    with pytest.raises(ValueError, match=r"a must not be negative \(got -1\)"):
        s.tokamak_convert_a_alpha_to_r_z(a=-1.0, alpha=1.0, **geometry)

    assert s.tokamak_neutron_source_density(ion_density=1e40, ion_temperature=1e4) == pytest.approx(1.136e18, rel=1e-3)
    assert s.tokamak_neutron_source_density(ion_density=1e40, ion_temperature=1e4, reaction="DD") == pytest.approx(
        6.02e15, rel=2e-3)
    assert s.tokamak_neutron_source_density(ion_density=[1e40, 2e40], ion_temperature=0.0) == [0.0, 0.0]
    for bad in ("TT", "dt"):
        with pytest.raises(ValueError) as e:
            s.tokamak_neutron_source_density(ion_density="not read", ion_temperature=1e4, reaction=bad)
        assert str(e.value) == (f'reaction must be "DD" or "DT" (got "{bad}"). T-T fusion is not supported: Kova has '
                                "no T(t,2n) neutron spectrum model")


# ---- NeutronSource and Particle -------------------------------------------------------------------


def test_neutron_source_defaults_and_repr(NeutronSource):
    src = NeutronSource()
    assert repr(src) == "NeutronSource(position=(0, 0, 0), energy=Discrete(energies=[14060000.0], probabilities=[1.0]))"
    p = src.sample()
    assert p.position == [0.0, 0.0, 0.0] and p.energy == 14060000.0
    assert p.alive is True and p.id == 0 and p.particle_type == "neutron"
    assert repr(NeutronSource(energy=2.45e6, strength=2)) == (
        "NeutronSource(position=(0, 0, 0), energy=Discrete(energies=[2450000.0], probabilities=[1.0]), strength=2)")
    assert NeutronSource(energy=None).energy.energies == [14060000.0]
    ring = NeutronSource(position=s.CylindricalRing(radius=1.0, phi=0.0, z=0.0, origin=[1, 2, 3]),
                         energy=s.Uniform(1, 2))
    assert repr(ring) == "NeutronSource(position=CylindricalRing(origin=[1, 2, 3]), energy=Uniform(low=1, high=2))"
    assert type(ring.position) is s.CylindricalRing and ring.position.origin == [1.0, 2.0, 3.0]


def test_neutron_source_arguments(NeutronSource):
    src = NeutronSource(position=[1, 2, 3], direction=s.Monodirectional([0, 0, 1]), energy=1e6)
    assert src.position == [1.0, 2.0, 3.0]
    first = src.sample()
    assert all(repr(src.sample()) == repr(first) for _ in range(5))
    assert first.direction == [0.0, 0.0, 1.0] and first.position == [1.0, 2.0, 3.0]

    position_msg = "position must be a tuple/list of 3 floats (x, y, z), or a CylindricalRing distribution"
    energy_msg = ("Energy must be a Discrete, Histogram, Uniform, or Normal distribution or a float (e.g., "
                  "kova.sources.Histogram([0.0, 1e6, 20e6], [0.3, 0.7]) or kova.sources.Discrete([14.06e6], [1.0]) or 14.06e6)")
    for kwargs, message in [
        (dict(position=(1, 2)), position_msg), (dict(position="abc"), position_msg),
        (dict(energy="x"), energy_msg), (dict(direction=[0, 0, 1]), "Expected Isotropic or Monodirectional"),
        # The first bad argument in conversion order is the one reported.
        (dict(position="abc", energy="x"), position_msg),
    ]:
        with pytest.raises(TypeError) as e:
            NeutronSource(**kwargs)
        assert str(e.value) == message
    with pytest.raises(TypeError) as e:
        NeutronSource(strength="x", position="abc")
    assert "while processing 'strength'" in notes(e.value)
    with pytest.raises(TypeError):
        NeutronSource([0, 0, 0])

    with pytest.raises(TypeError) as e:
        src.energy = None
    assert str(e.value) == energy_msg
    assert src.energy.energies == [1e6]
    with pytest.raises(TypeError) as e:
        src.strength = "x"
    assert "while processing 'value'" in notes(e.value)
    src.direction = s.Isotropic()
    assert type(src.direction) is s.Isotropic

    h = NeutronSource(energy=s.Histogram([0.0, 1.0, 2.0], [1, 3]))
    a, b = h.energy, h.energy
    assert a is not b and type(a) is s.Histogram and a.boundaries == b.boundaries and a.probabilities == [1.0, 3.0]
    mono = NeutronSource(direction=s.Monodirectional([1, 0, 0]))
    d = mono.direction
    d.direction = [0, 1, 0]
    assert mono.direction.direction == [1.0, 0.0, 0.0]


def test_sample_n(NeutronSource):
    src = NeutronSource(position=s.CylindricalRing(radius=s.Uniform(1, 2), phi=s.Uniform(0, TWO_PI), z=0.0),
                        energy=s.Uniform(5, 6))
    positions, energies = src.sample_n(1000)
    assert len(positions) == len(energies) == 1000
    assert all(1 - 1e-9 <= math.hypot(x, y) < 2 + 1e-9 and z == 0.0 for x, y, z in positions)
    assert all(5 <= e < 6 for e in energies)
    assert src.sample_n(0) == ([], [])
    with pytest.raises(OverflowError):
        src.sample_n(-1)
    with pytest.raises(TypeError):
        src.sample_n(1.5)


def test_particle_class():
    Particle = type(type(s.tokamak_source(**dict(SMALL, mesh_resolution=(1, 1), grid_density=2))[0])().sample())
    p = Particle((0, 0, 0), (0, 0, 1), 14.1e6, None, None)
    assert (p.alive, p.id, p.particle_type, p.position) == (True, 0, "neutron", [0.0, 0.0, 0.0])
    assert repr(p) == "Particle(type=neutron, energy=1.410000e7, position=[0.0, 0.0, 0.0])"
    assert repr(Particle([1e-5, 2, 3], [1, 0, 0], 0.0025, False, 7)) == (
        "Particle(type=neutron, energy=2.500000e-3, position=[1e-5, 2.0, 3.0])")
    with pytest.raises(ValueError, match=r"expected a sequence of length 3 \(got 2\)"):
        Particle([0, 0], [0, 0, 1], 1.0, None, None)
    with pytest.raises(TypeError):
        Particle([0, 0, 0], [0, 0, 1], 1.0, 1, None)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        Particle([0, 0, 0], [0, 0, 1], 1.0, None, -1)
