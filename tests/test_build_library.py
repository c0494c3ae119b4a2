"""The README's recipe for a library of one's own, run as written: examples/build_library.py on a small
set of evaluations (the hydrogen to beryllium decay files and the Li-7 neutron evaluation, one NJOY
run of about two seconds), then the README's settings and a transmutation on the result.  The script
finds NJOY2016 inside the `njoy` package by itself and prints the settings the README shows."""
import importlib.util
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

from test_conversion import NJOY

ROOT = pathlib.Path(__file__).resolve().parents[1]
README = (ROOT / "README.md").read_text()
SCRIPT = ROOT / "examples" / "build_library.py"
NEUTRON = "neutron/endf-b8.1/n-003_Li_007.endf"
DECAY_GLOBS = ("dec-001_H_*.endf", "dec-002_He_*.endf", "dec-003_Li_*.endf", "dec-004_Be_*.endf")


def readme_command():
    """The README's command line that runs the library builder."""
    (line,) = {l.strip() for l in README.splitlines() if l.strip().startswith(".venv/bin/python examples/build_library")}
    return line


def readme_settings():
    """The README's Python block that points Kova at the built library."""
    section = README[README.index("## Build your own library"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def load_script():
    spec = importlib.util.spec_from_file_location("build_library", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def my_endf_tree(endf, tmp_path):
    """The README's my-endf/ folder under tmp_path: the Li-7 evaluation in neutron/ and the light decay files in
    decay/, as links into the shared data; skips when they are absent."""
    evaluation = endf / NEUTRON
    decay = sorted(p for g in DECAY_GLOBS for p in (endf / "decay").glob(g))
    if not evaluation.is_file() or not decay:
        pytest.skip("the Li-7 evaluation or the light decay files are absent")
    (tmp_path / "my-endf" / "decay").mkdir(parents=True)
    (tmp_path / "my-endf" / "neutron").mkdir()
    for p in decay:
        (tmp_path / "my-endf" / "decay" / p.name).symlink_to(p)
    (tmp_path / "my-endf" / "neutron" / evaluation.name).symlink_to(evaluation)


@pytest.mark.skipif(NJOY is None, reason="no NJOY2016 program found")
def test_the_readmes_recipe_builds_a_library_that_transmutes(endf, tmp_path):
    my_endf_tree(endf, tmp_path)

    # The builder finds NJOY by itself: no KOVA_NJOY unless the `njoy` package is not installed.
    env = {k: v for k, v in os.environ.items() if k != "KOVA_NJOY"}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    if importlib.util.find_spec("njoy") is None:
        env["KOVA_NJOY"] = NJOY
    command = readme_command().replace(".venv/bin/python examples/", f"{sys.executable} {ROOT}/examples/")
    built = subprocess.run(["bash", "-c", command], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    assert (tmp_path / "my-lib" / "xs" / "Li7.arrow").is_dir()
    # Beside the chain, its isomeric branching (Li-7 lists no isomers: a subsection without rows), and the
    # call that sets it among the settings.
    chain = tmp_path / "my-lib" / "chain"
    assert (chain / "branching" / "branching.arrow").is_file()
    assert set(json.loads((chain / "manifest.json").read_text())["subsections"]) == {"decay", "reactions",
                                                                                      "branching"}
    assert 'kova.set_transmutation_branch_ratios("my-lib/chain")' in built.stdout.splitlines()
    # The script ends with the very settings the README shows.
    assert readme_settings() in built.stdout

    check = readme_settings() + (
        "m = kova.Material({'Li7': 1.0}, 0.534, id=1, volume=1.0)\n"
        "field = kova.NeutronSource(energy=kova.sources.Histogram([1e-5, 1.0, 1e3, 1e6, 1.4e7], [0.25] * 4))\n"
        "r = m.transmute(kova.PulseSchedule([kova.Pulse(1e12, 3600.0, field)]))\n"
        "print(sorted(r.get_reaction_rates(1, 0)['Li7']))\n"
        "print(r.get_nuclide_density(1, 'Li8', 1) is not None)\n")
    ran = subprocess.run([sys.executable, "-c", check], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    kinds, li8 = ran.stdout.splitlines()[-2:]
    assert "(n,gamma)" in kinds and li8 == "True"
    assert "isomer production" not in ran.stderr


def test_the_printed_settings_follow_what_was_written():
    script = load_script()
    assert script.settings_text("my-lib", fission_yields=False) == readme_settings()
    with_yields = script.settings_text("my-lib", fission_yields=True)
    assert 'kova.set_transmutation_fission_yields("my-lib/chain")' in with_yields
    assert "False" not in with_yields
    # The docstring shows the same calls.
    for line in readme_settings().splitlines()[1:]:
        call = line.split("  #")[0].replace("my-lib", "LIB")
        assert call in script.__doc__, call


def test_the_builder_finds_njoy_inside_the_njoy_package(monkeypatch):
    monkeypatch.delenv("KOVA_NJOY", raising=False)
    if importlib.util.find_spec("njoy") is None:
        pytest.skip("the njoy package is not installed")
    program = load_script().njoy_program()
    assert program is not None and pathlib.Path(program).parent.name == "bin"
    monkeypatch.setenv("KOVA_NJOY", "/opt/njoy2016/bin/njoy")
    assert load_script().njoy_program() == "/opt/njoy2016/bin/njoy"
