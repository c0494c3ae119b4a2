"""A small transmutation chain for the decay-quantity and clearance tests.

The exporter's test chain (kova-chain-fixture) is written once, then its decay
subsection is rewritten with the nuclides below, whose half-lives, decay
energies and photon sources the tests compute by hand.  Every value here is
the chain's own; none is meant to be a recommended datum.
"""
import shutil
import subprocess


import kova._core as core
from _fixtures import rewrite_arrow as _rewrite

LN2 = 0.6931471805599453
EV = 1.602176634e-19

# name -> (half-life s | None, decay energy eV, (beta, gamma, alpha) | None)
NUCLIDES = {
    "Co60": (1.0e8, 2.6e6, (9.6e4, 2.5e6, 0.0)),
    "Mn54": (2.7e7, 8.4e5, (4.0e3, 8.36e5, 0.0)),
    "Na24": (5.4e4, 5.5e6, (5.5e5, 4.1e6, 0.0)),
    "N16": (7.13, 4.0e6, (1.0e6, 3.0e6, 0.0)),
    "Sr90": (9.1e8, 1.96e5, (1.96e5, 0.0, 0.0)),
    "Y90": (2.3e5, 9.3e5, (9.3e5, 0.0, 0.0)),
    # Al26 (7.2e5 years): no clearance level in some sets.
    "Al26": (2.26e13, 3.0e6, None),
    "Al27": (None, 0.0, None),
    "Fe56": (None, 0.0, None),
    "Fe57": (None, 0.0, None),
    # A radionuclide whose half-life is not positive: stable for every purpose.
    "Fe60": (0.0, 1.0e5, None),
}
# Radionuclides with a decay energy but no split into components.
NO_SPLIT = ["Sc46", "Sc47", "Sc48", "V48", "Cr51", "Mn52", "Mn56", "Fe59", "Co58"]
for _i, _name in enumerate(NO_SPLIT):
    NUCLIDES[_name] = (1.0e6 * (_i + 1), 1.0e6, None)

# Discrete photon lines: name -> (energies eV, photons per decay-second per atom)
LINES = {
    "Co60": ([1.173228e6, 1.332492e6], [0.9985, 0.999826]),
    # One line at exactly a Co60 energy, to merge with it.
    "Mn54": ([8.34848e5, 1.173228e6], [0.99976, 0.25]),
}
# Tabulated photon continua: name -> [(energies, densities, ENDF law | None)]
CONTINUA = {
    "Na24": [([0.0, 1.0e4, 5.0e4, 1.0e5], [2.0e-6, 1.0e-6, 5.0e-7, 0.0], 2),
             ([1.0e3, 2.0e3], [1.0, 2.0], None)],
}


def build_chain(build_dir, root):
    """Writes the chain directory at `root` and returns it."""
    subprocess.run([str(build_dir / "components/kova/kova-chain-fixture"), str(root)], check=True)
    ours = set(NUCLIDES)

    def nuclides(rows):
        keep = [r for r in rows if r["name"] not in ours]
        for name, (half_life, energy, split) in NUCLIDES.items():
            row = {"name": name, "half_life": half_life, "decay_energy": energy}
            if split is not None:
                for part, value in zip(("beta", "gamma", "alpha"), split):
                    row[f"decay_energy_{part}"] = value
            keep.append(row)
        return keep

    def sources(rows):
        keep = [r for r in rows if r["nuclide"] not in ours]
        for name, (energies, intensities) in LINES.items():
            keep.append({"nuclide": name, "particle": "photon", "type": "discrete",
                         "energies": energies, "intensities": intensities})
        for name, tables in CONTINUA.items():
            for energies, densities, law in tables:
                keep.append({"nuclide": name, "particle": "photon", "type": "tabular",
                             "energies": energies, "intensities": densities, "interpolation": law})
        return keep

    def modes(rows):
        keep = [r for r in rows if r["nuclide"] not in ours]
        keep.append({"nuclide": "Sr90", "type": "beta-", "target": "Y90", "branching_ratio": 1.0})
        keep.append({"nuclide": "Co60", "type": "beta-", "target": "Ni60", "branching_ratio": 1.0})
        return keep

    _rewrite(root / "decay/nuclides.arrow", nuclides)
    _rewrite(root / "decay/sources.arrow", sources)
    _rewrite(root / "decay/decay_modes.arrow", modes)
    return root


SETTERS = ("set_transmutation_decay_data", "set_transmutation_reactions",
           "set_transmutation_fission_yields", "set_transmutation_branch_ratios")


def use_chain(chain_dir):
    """Points the decay, reactions and fission-yields subsections at the
    library folder `chain_dir`, without branching ratios."""
    core.set_transmutation_decay_data(str(chain_dir))
    core.set_transmutation_reactions(str(chain_dir))
    core.set_transmutation_fission_yields(str(chain_dir))
    core.set_transmutation_branch_ratios(None)


def configure(template, tmp_path, monkeypatch):
    """Points every transmutation subsection at a private copy of the chain
    (never at a library keyword: nothing may be downloaded)."""
    monkeypatch.setenv("PELM_CACHE_DIR", str(tmp_path / "cache"))
    lib = shutil.copytree(template, tmp_path / "lib")
    use_chain(lib)
    return lib


def reset():
    for name in SETTERS:
        getattr(core, name)(None)
