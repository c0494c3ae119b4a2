"""docs/guide.md, run as written: every Python block of the page after the setup block, each in a fresh
interpreter from the checkout's root, with the printed lines compared to the page's output block (the
words exactly, every number to the digits the page prints: the page is the reference, and a run that
prints 0.92 where the page says 0.91 fails, showing both texts and the whole of what the run printed)
and a few checks of what the calls return.  Every section with an example has its entry here, so a new
example cannot go untested."""

import importlib.util
import math
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from _fixtures import HANG_GUARD

ROOT = Path(__file__).resolve().parents[1]
GUIDE = ROOT / "docs" / "guide.md"

NUMBER = re.compile(r"(?<![\w.])[-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?(?![\w])")


def sections(text=None):
    """Title -> list of (language, code) of the fenced blocks of each "## " section, in page order."""
    text = GUIDE.read_text(encoding="utf-8") if text is None else text
    out = {}
    for part in re.split(r"^## ", text, flags=re.M)[1:]:
        title, _, body = part.partition("\n")
        out[title.strip()] = re.findall(r"^```(\w*)\n(.*?)^```", body, flags=re.M | re.S)
    return out


def section_text(title):
    """The text of a "## " section, whitespace folded to single spaces."""
    for part in re.split(r"^## ", GUIDE.read_text(encoding="utf-8"), flags=re.M)[1:]:
        if part.partition("\n")[0].strip() == title:
            return " ".join(part.split())
    raise AssertionError(f"no section {title!r}")


def setup_code():
    (title,) = [t for t in sections() if t.startswith("Setup")]
    (code,) = [c for lang, c in sections()[title] if lang == "python"]
    return code


def example(title):
    """The Python block of a section and the output block that follows it (None when there is none)."""
    blocks = sections()[title]
    for k, (lang, code) in enumerate(blocks):
        if lang == "python":
            following = blocks[k + 1] if k + 1 < len(blocks) else None
            return code, (following[1] if following and following[0] == "text" else None)
    raise AssertionError(f"no Python block in {title!r}")


def run(code, cwd=ROOT):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=HANG_GUARD)


def quantum(number):
    """The unit of the last digit a printed number shows: 0.01 for "0.91", 1e3 for "2.85e+05", 1 for "16"."""
    mantissa, _, exponent = number.lower().partition("e")
    decimals = len(mantissa.partition(".")[2])
    return 10.0 ** (int(exponent or 0) - decimals)


def same_output(printed, expected):
    """None when the printed lines match the page's: the same words and layout, and each number the
    page's to the digits the page prints (within half a unit of its last digit); else what differs,
    the page's line beside the run's, and the whole of what the run printed, ready to paste."""
    got, want = printed.rstrip("\n").splitlines(), expected.rstrip("\n").splitlines()
    problems = []
    if len(got) != len(want):
        problems.append(f"the run printed {len(got)} lines, the page shows {len(want)}")
    for g, w in zip(got, want):
        if NUMBER.sub("#", g).split() != NUMBER.sub("#", w).split():
            problems.append(f"page: {w!r}\n  run:  {g!r}")
            continue
        for a, b in zip(NUMBER.findall(g), NUMBER.findall(w)):
            if not abs(float(a) - float(b)) <= 0.5 * quantum(b) * (1.0 + 1e-9):
                problems.append(f"page: {w!r}\n  run:  {g!r}  ({a} is not {b} to the page's digits)")
                break
    if not problems:
        return None
    return ("the page's output block and the run's differ:\n  " + "\n  ".join(problems) +
            "\nthe run printed:\n```text\n" + printed.rstrip("\n") + "\n```")


# Section title -> the checks run after its example, in the same interpreter.
CHECKS = {
    "One material through a schedule": """
assert isinstance(results, kova.TransmutationResults) and isinstance(final, kova.Material)
assert results.num_steps == 9 and len(results.times) == results.num_steps + 1
assert results.get_material(1, results.num_steps).get_atoms_per_barn_cm() == final.get_atoms_per_barn_cm()
""",
    "Two kinds of step index": """
assert rates == [1e14, 0.0, 1e14, 0.0, 1e14, 0.0, 0.0, 0.0, 0.0]
# The setup sets the example library's isomeric branching: the burns split Al-27 (n,2n) and (n,a).
split = {(c["parent"], c["reaction"]) for c in results.get_branching_report(1, last_burn)["channels"]}
assert {("Al27", "(n,2n)"), ("Al27", "(n,a)")} <= split
assert results.get_material(1, last_burn + 1).get_atoms_per_barn_cm()["Al26_m1"] > 0.0
assert results.get_reaction_rates(1, last_burn)["Co59"]["(n,gamma)"]
steps = results.step_materials(1)
assert steps[last_burn].get_atoms_per_barn_cm() == results.get_material(1, last_burn + 1).get_atoms_per_barn_cm()
""",
    "Many materials in one call": """
assert sorted(results.material_ids) == [1, 2, 3]
one = kova.transmute(batch, [schedule] * 3)
assert sorted(one.material_ids) == [1, 2, 3]
""",
    "One nuclide over time": """
assert density[0] == 0.0 and all(d >= 0.0 for d in density)
assert all(isinstance(d, float) for d in dose)
assert results.get_nuclide_density(1, "Co60", 0) is None
""",
    "Dominant nuclides": """
assert isinstance(by, dict) and all(isinstance(v, float) for v in by.values())
assert results.times[6] - results.times[5] == 86400.0
""",
    "Routes that made a nuclide during a step": """
routes = results.get_production_routes(1, "H3", 0, reaction_depth=2)
assert list(routes[0]) == ["route", "steps", "share", "production"]
assert routes[0]["steps"] == [("Al27", "(n,t)", "H3")]
assert routes == sorted(routes, key=lambda r: -r["share"])
assert results.get_production_routes(1, "H3", 0) == results.get_production_routes(1, "H3", 0, 1, 3)
""",
    "Contact dose": """
assert isinstance(final.contact_dose(), float)
plain = kova.Material.from_atom_densities(final.get_atoms_per_barn_cm())  # no volume: still a dose
assert plain.contact_dose() > 0.0
""",
    "Clearance against several limit sets": """
sets = final.clearance_indices(["IAEA_GSR3_clearance", "StrlSchV_metal_recycling"])
assert all(isinstance(c, kova.ClearanceResult) for c in sets.values())
assert isinstance(final.clearance_index("IAEA_GSR3_clearance"), kova.ClearanceResult)
""",
    "Nuclear-data uncertainty, and what it covers": """
assert isinstance(e, kova.Estimate) and e.std_dev is not None and e.relative_std_dev >= 0.0
assert isinstance(info, dict) and "no_covariance_data" in info and "not_perturbed" in info
assert results.get_decay_heat_uncertainty(1, 6) is not None
assert alloy.transmute(schedule).get_activity_uncertainty(1, 6) is None
""",
    "Self-shielding": """
assert set(info) >= {"method", "chord_cm", "shielded", "not_shielded", "strongest_factor"}
assert dilute.get_self_shielding_info(1)["chord_cm"] is None
assert info["would_shield"] == {} and "Co59" in dilute.get_self_shielding_info(1)["would_shield"]
""",
    "More than one process or machine": """
assert isinstance(copy, kova.TransmutationResults)
""",
}

NEEDS = {"More than one process or machine": "dask", "Building a library": "njoy"}


def test_every_example_has_its_checks():
    titled = {t for t, blocks in sections().items() if not t.startswith("Setup") and any(l == "python" for l, _ in blocks)}
    assert titled == set(CHECKS) | {"Building a library"}


@pytest.mark.parametrize("title", sorted(CHECKS))
def test_example(title):
    code, expected = example(title)
    ran = run(setup_code() + "\n" + code + "\n" + CHECKS[title])
    assert ran.returncode == 0, ran.stderr
    assert expected is not None, f"{title!r} shows no output"
    problem = same_output(ran.stdout, expected)
    assert problem is None, f"{title}: {problem}"


def test_dask_example():
    title = "More than one process or machine"
    if importlib.util.find_spec("dask") is None or importlib.util.find_spec("distributed") is None:
        pytest.skip("dask[distributed] is not installed (an optional extra of the examples)")
    blocks = [c for lang, c in sections()[title] if lang in ("python", "text")]
    code, expected = blocks[2], blocks[3]
    ran = run(setup_code() + "\n" + code)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.splitlines()[-1] == expected.strip()


def test_library_example(endf, tmp_path):
    """The page's command and settings, on the Li-7 evaluation and the light decay files (one NJOY run
    of about two seconds); the recipe itself is tested in test_build_library.py."""
    from test_build_library import my_endf_tree
    from test_conversion import NJOY

    if NJOY is None:
        pytest.skip("no NJOY2016 program found")
    my_endf_tree(endf, tmp_path)

    blocks = sections()["Building a library"]
    (command,) = [c.strip() for lang, c in blocks if lang == "sh"]
    (settings,) = [c for lang, c in blocks if lang == "python"]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    if importlib.util.find_spec("njoy") is None:
        env["KOVA_NJOY"] = NJOY
    command = command.replace(".venv/bin/python examples/", f"{sys.executable} {ROOT}/examples/")
    built = subprocess.run(["bash", "-c", command], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    assert settings in built.stdout  # the script prints the page's settings
    check = "import kova\n" + settings + (
        "m = kova.Material({'Li7': 1.0}, 0.534, id=1, volume=1.0)\n"
        "field = kova.NeutronSource(energy=kova.sources.Histogram([1e-5, 1.0, 1e3, 1e6, 1.4e7], [0.25] * 4))\n"
        "r = m.transmute(kova.PulseSchedule([kova.Pulse(1e12, 3600.0, field)]))\n"
        "print(r.get_nuclide_density(1, 'Li8', 1) is not None)\n")
    ran = run(check, cwd=tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.split() == ["True"]


@pytest.mark.parametrize("title, phrases", [
    # The dilute-run indicator read as the factor of the user's lump would be read wrong.
    ("Self-shielding", ("`would_shield`", "dilute-run indicator", "fixed background of 1/cm", "knows no geometry",
                        "as 1 mm3 and as 1 L")),
    # An alloy given by weight without fraction_type="mass" would be read as atom fractions.
    ("Setup: a library, a neutron field, a schedule and a material",
     ("amounts are atom fractions unless `fraction_type=\"mass\"`",)),
])
def test_the_page_says_what_is_easily_misread(title, phrases):
    text = section_text(title)
    assert [p for p in phrases if p not in text] == []


def test_readme_links_the_guide():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert "](docs/guide.md)" in readme


@pytest.mark.parametrize("printed, expected, fine", [
    ("1.42e+11 Bq\n", "1.4e+11 Bq\n", True),            # the page shows fewer digits
    ("2.85e+05 Bq, 1.18e-07 W\n", "2.85e+05 Bq, 1.18e-07 W\n", True),
    ("Co60 0.2349 Gy/h\n", "Co60 0.23 Gy/h\n", True),
    ("Al27(n,t)H3    99.92%\n", "Al27(n,t)H3    99.92%\n", True),
    ("Co60 made: 0.92 of the unshielded\n", "Co60 made: 0.91 of the unshielded\n", False),  # one digit off
    ("2.86e+05 Bq\n", "2.85e+05 Bq\n", False),
    ("Co60 0.235 Gy/h\n", "Co60 0.3 Gy/h\n", False),
    ("Co60 0.235 Gy/h\n", "Co60 2.35 Gy/h\n", False),   # ten times off
    ("Estimate 15 replicas\n", "Estimate 16 replicas\n", False),
    ("Co58 0.2 Gy/h\n", "Co60 0.2 Gy/h\n", False),      # another word
    ("0 d\n", "0.1 d\n", False),                        # zero where the page is not
    ("a\nb\n", "a\n", False),
])
def test_output_comparison(printed, expected, fine):
    assert (same_output(printed, expected) is None) == fine


def test_a_mismatch_shows_the_page_the_run_and_what_to_paste():
    problem = same_output("TransmutationResults(steps=9, materials=1)\nCo60 made: 0.92 of the unshielded\n",
                          "TransmutationResults(steps=9, materials=1)\nCo60 made: 0.91 of the unshielded\n")
    assert "page: 'Co60 made: 0.91 of the unshielded'" in problem
    assert "run:  'Co60 made: 0.92 of the unshielded'" in problem
    assert problem.endswith("```text\nTransmutationResults(steps=9, materials=1)\nCo60 made: 0.92 of the unshielded\n```")
