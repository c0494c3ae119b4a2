"""Inputs the neutron and photon converters refuse before any work starts:
NJOY temperatures, evaluations of the wrong kind."""

import os
import tempfile

import pytest

import kova._core as core


def _work_dirs():
    """The NJOY work directories of this process in the temporary folder."""
    prefix = f"pelm-convert-njoy-{os.getpid()}-"
    return {name for name in os.listdir(tempfile.gettempdir()) if name.startswith(prefix)}


NAN = float("nan")
INF = float("inf")


@pytest.mark.parametrize(
    "temperatures, message",
    [
        ([NAN], "temperatures must be finite and not negative kelvin values; got NaN K"),
        ([293.6, -1.0, INF], "temperatures must be finite and not negative kelvin values; got -1 K, inf K"),
        ([0.0, 293.6], "temperature 0 K rounds to the label 0K, which the 0 K energy grid of the PENDF tape already "
                       "holds; give temperatures of at least 0.5 K"),
        ([293.6, 0.2], "temperature 0.2 K rounds to the label 0K, which the 0 K energy grid of the PENDF tape "
                       "already holds; give temperatures of at least 0.5 K"),
        ([293.6, 293.9], "temperatures 293.6 K and 293.9 K both round to the label 294K, so one would silently "
                         "replace the other; give temperatures that differ by at least one kelvin"),
        ([600.0, 293.46, 293.54], "temperatures 293.46 K and 293.54 K share the NJOY file name ace_293.5, so one "
                                 "would silently replace the other; give temperatures that differ by at least one "
                                 "kelvin"),
    ],
)
@pytest.mark.parametrize("fn", [core.convert_neutron_xs, core.convert_neutron_transport])
def test_njoy_temperatures_are_checked_first(tmp_path, endf, fn, temperatures, message):
    """Refused as a ValueError naming the values, before NJOY or any work
    directory: the stand-in program would fail loudly if it ever ran."""
    program = tmp_path / "fake-njoy"
    ran = tmp_path / "ran"
    program.write_text(f"#!/bin/sh\ntouch '{ran}'\nexit 3\n")
    program.chmod(0o755)
    before = _work_dirs()
    with pytest.raises(ValueError) as e:
        fn(str(endf / "neutron" / "n-004_Be_009-ENDF8.0.endf"), str(tmp_path / "out"), njoy_exec=str(program),
           temperatures=temperatures)
    assert e.value.args == (message,)
    assert not ran.exists()
    assert not (tmp_path / "out").exists()
    assert _work_dirs() == before


@pytest.mark.parametrize(
    "folder, name, kind",
    [
        ("decay-viii0", "dec-027_Co_060.endf", "sublibrary NSUB = 4 (radioactive decay)"),
        ("photoat", "photoat-001_H_000-ENDF8.0.endf", "sublibrary NSUB = 3 (photoatomic)"),
        ("nfy", "u235.nfy", "sublibrary NSUB = 11 (neutron-induced fission yields)"),
    ],
)
def test_neutron_conversion_refuses_other_evaluations(tmp_path, endf, folder, name, kind):
    """Named with the file and what was expected, not as NJOY's exit status;
    NJOY never runs."""
    path = endf / folder / name
    program = tmp_path / "fake-njoy"
    ran = tmp_path / "ran"
    program.write_text(f"#!/bin/sh\ntouch '{ran}'\nexit 1\n")
    program.chmod(0o755)
    for fn in (core.convert_neutron_xs, core.convert_neutron_transport):
        with pytest.raises(RuntimeError) as e:
            fn(str(path), str(tmp_path / "out"), njoy_exec=str(program))
        assert e.value.args == (
            f"{path}: expected an incident-neutron evaluation (sublibrary NSUB = 10), but this one is {kind}",)
        assert not ran.exists()
