"""The batch example (examples/batch.py): materials and schedule pickled to worker processes give the
same numbers, bit for bit, as the same chunks transmuted in this process."""

import importlib
import os
import pathlib
import sys

import pytest

import kova._core as core

ROOT = pathlib.Path(__file__).resolve().parents[1]
SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions", "set_transmutation_fission_yields",
           "set_transmutation_branch_ratios")


@pytest.fixture
def batch(monkeypatch, tmp_path):
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    # The spawned workers import kova and the example (by its module name) the way this process does.
    monkeypatch.syspath_prepend(str(ROOT / "examples"))
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(p for p in sys.path if p))
    yield importlib.import_module("batch")
    for name in SETTERS:
        getattr(core, name)(None)
    core.set_cross_section_data(None)


def test_batch_over_worker_processes_equals_the_run_here(batch):
    materials, steps = batch.materials(6), batch.schedule()
    remote = batch.run_batch(materials, steps, engine="processes", workers=2, chunk_size=2)
    here = {}
    for chunk in batch.chunks(materials, 2):
        here.update(batch.activate_chunk(str(batch.LIBRARY), chunk, steps))
    assert sorted(remote) == [1, 2, 3, 4, 5, 6]
    assert remote == here
    # More cobalt, more activity a year on.
    assert [remote[i][0] for i in range(1, 7)] == sorted(remote[i][0] for i in range(1, 7))
