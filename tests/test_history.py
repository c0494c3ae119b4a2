"""A nuclide's history over a long schedule answers as the compositions it is read from, value for
value, however the results keep it (in memory or in a temporary file)."""
import math
import struct

import pytest

import kova._core as core
from kova._core import Cooldown, Material, Pulse, PulseSchedule
from kova.sources import Histogram

from test_transmute import chain, chain_template, reset_settings  # noqa: F401  (fixtures)


def bits(values):
    return [struct.pack("<d", v) for v in values]


@pytest.mark.parametrize("budget", ["1GB", "1kB"], ids=["in memory", "in a temporary file"])
@pytest.mark.parametrize("steps", [3, 255, 256, 2000])
def test_a_long_history_is_every_composition_s_density(chain, monkeypatch, tmp_path, budget, steps):
    monkeypatch.setenv("KOVA_MEMORY_BUDGET", budget)
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    field = core.NeutronSource(energy=Histogram([1.0, 100.0, 1e3, 2e7], [0.2, 0.3, 0.5]))
    schedule = PulseSchedule([Pulse(1e14, (1, "h"), field)] + [Cooldown(600.0)] * (steps - 1))
    r = Material.from_atom_densities({"Na23": 0.02}, id=3).transmute(schedule)
    for name in ("Na23", "Na24", "Mg24", "Co60"):
        evolution = r.get_nuclide_evolution(3, name)
        assert type(evolution) is list and all(type(v) is float for v in evolution)
        expected = [r.get_nuclide_density(3, name, k) for k in range(steps + 1)]
        assert bits(evolution) == bits([0.0 if v is None else v for v in expected]), name
    assert not math.isclose(r.get_nuclide_evolution(3, "Na24")[1], 0.0)
    assert r.get_nuclide_evolution(4, "Na24") is None
