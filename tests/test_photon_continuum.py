"""kova.PhotonContinuum: a nuclide's decay photon continuum and its emission rate.

Objects are made by the test-only module kova_continuum_probe, which wraps
given tabulations with the class's own code."""

import math

import pytest

import kova._core as core

probe = pytest.importorskip("kova_continuum_probe")

NO_LAW = ("states no interpolation law, so its integral is not known. The chain's decay/sources.arrow was "
          "written before the interpolation column existed: regenerate it with a current converter, or use a "
          "transmutation data release whose decay/sources.arrow carries that column")


def make(energies, rates, code, nuclide="U235"):
    return probe.make(nuclide, energies, rates, code)


def test_class_has_no_constructor():
    assert core.PhotonContinuum.__module__ == "kova._core"
    with pytest.raises(TypeError):
        core.PhotonContinuum()
    c = make([1.0], [2.0], 0)
    assert type(c).__name__ == "PhotonContinuum"


@pytest.mark.parametrize(
    "energies, rates, code, law, rate, rate_text",
    [
        ([1.0, 2.0, 4.0], [3.0, 5.0, 7.0], 0, "histogram", 13.0, "1.3000e1"),  # the last rate does not count
        ([1.0, 2.0, 4.0], [3.0, 5.0, 7.0], 1, "linear-linear", 16.0, "1.6000e1"),
        ([5.0], [2.0], 1, "linear-linear", 0.0, "0.0000e0"),  # one point
        ([], [], 0, "histogram", 0.0, "0.0000e0"),
        ([1.0, 1.0, 3.0], [4.0, 8.0, 0.0], 1, "linear-linear", 8.0, "8.0000e0"),  # an edge of zero width
        ([0.0, 1e4, 5e4, 1e5], [2e-6, 1e-6, 5e-7, 0.0], 1, "linear-linear", 0.0575, "5.7500e-2"),
    ],
)
def test_emission_rate(energies, rates, code, law, rate, rate_text):
    c = make(energies, rates, code)
    assert c.nuclide == "U235" and c.interpolation == law
    assert c.energies == energies and c.rates == rates
    assert math.isclose(c.emission_rate, rate, rel_tol=1e-15, abs_tol=0.0)
    assert repr(c) == f'PhotonContinuum(nuclide="U235", points={len(energies)}, interpolation="{law}", ' \
                      f"emission_rate={rate_text})"


@pytest.mark.parametrize(
    "energies, rates, code, law, fault",
    [
        ([1.0, 2.0], [1.0, 1.0], 255, None, NO_LAW),
        ([1.0, 2.0], [1.0, 1.0], 4, "log-log", "is tabulated log-log, a law this build does not integrate"),
        ([1.0, 2.0], [1.0, 1.0], 2, "linear-log", "is tabulated linear-log, a law this build does not integrate"),
        ([1.0, 2.0], [1.0, 1.0], 3, "log-linear", "is tabulated log-linear, a law this build does not integrate"),
        ([1.0, 2.0], [1.0], 0, "histogram", "pairs 2 energies with 1 densities, so it has no single reading"),
        ([1.0, 3.0, 2.0], [1.0, 1.0, 1.0], 1, "linear-linear",
         "has energy 2 below the one before it; a continuum is tabulated ascending"),
        ([1.0, math.inf], [1.0, 1.0], 0, "histogram", "has energy 1 that is not a finite number"),
        ([math.nan, 1.0], [1.0, 1.0], 0, "histogram", "has energy 0 that is not a finite number"),
        ([1.0, 2.0, 3.0], [1.0, -1.0, 1.0], 1, "linear-linear",
         "has density 1 negative or not a finite number; an emission rate is finite and not negative"),
        ([1.0, 2.0], [1.0, math.nan], 0, "histogram",
         "has density 1 negative or not a finite number; an emission rate is finite and not negative"),
    ],
)
def test_unreadable_continuum(energies, rates, code, law, fault):
    c = make(energies, rates, code, nuclide="Cf252")
    assert c.interpolation == law
    with pytest.raises(ValueError) as info:
        c.emission_rate
    assert info.value.args == (f"the decay photon continuum of Cf252 {fault}",)
    law_text = "None" if law is None else f'"{law}"'
    assert repr(c) == f'PhotonContinuum(nuclide="Cf252", points={len(energies)}, interpolation={law_text}, ' \
                      "emission_rate=None)"
    # The object is unchanged and its other attributes still read.
    assert c.nuclide == "Cf252" and len(c.rates) == len(rates)


@pytest.mark.parametrize("code", [5, 100, 254])
def test_unknown_codes_have_no_law_name(code):
    c = make([1.0, 2.0], [1.0, 1.0], code)
    assert c.interpolation is None
    with pytest.raises(ValueError, match=f"^the decay photon continuum of U235 is tabulated with interpolation code {code}, "):
        c.emission_rate
    assert repr(c).endswith("interpolation=None, emission_rate=None)")


def test_lists_are_copies_and_object_is_immutable():
    c = make([1.0, 2.0], [3.0, 4.0], 1)
    e1, e2 = c.energies, c.energies
    assert e1 == e2 and e1 is not e2
    e1.append(9.0)
    c.rates[0] = 100.0
    assert c.energies == [1.0, 2.0] and c.rates == [3.0, 4.0]
    for name in ("nuclide", "energies", "rates", "interpolation", "emission_rate"):
        with pytest.raises(AttributeError):
            setattr(c, name, None)


def test_repr_quotes_the_name():
    c = make([1.0, 2.0], [1.0, 1.0], 0, nuclide='Odd"name\\')
    assert repr(c).startswith('PhotonContinuum(nuclide="Odd\\"name\\\\", points=2,')
