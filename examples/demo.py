"""Activation of a cobalt sample with Kova.

Builds a small nuclear-data library from public ENDF-6 evaluations (the decay
sublibrary and a few neutron evaluations, with Co-59 processed by NJOY),
irradiates one cubic centimetre of cobalt for 30 days in a fusion-like neutron
field, lets it cool for a day and a year, and prints what it then emits and
weighs: activity, decay heat, contact dose rate, the leading nuclides and the
clearance index.

The evaluations are read from ../shared/data/endf beside this checkout (or
$KOVA_SHARED_DATA_DIR/endf).  Without them, the script shows the reference data
that ship inside Kova instead.
"""

import glob
import importlib.util
import os
import pathlib
import shutil
import sys
import tempfile
import time

import kova
from kova import _core as core
from kova.sources import Histogram

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = pathlib.Path(os.environ.get("KOVA_SHARED_DATA_DIR", ROOT.parent / "shared" / "data")) / "endf"
COBALT_DENSITY = 8.9 * 0.6022140857 / 58.933194  # atoms per barn-cm of solid cobalt


def njoy_program():
    """NJOY2016 reading its deck on standard input: $KOVA_NJOY, else the binary
    of the `njoy` Python package, else an `njoy` on PATH."""
    if os.environ.get("KOVA_NJOY"):
        return os.environ["KOVA_NJOY"]
    spec = importlib.util.find_spec("njoy")
    if spec is not None and spec.submodule_search_locations:
        for location in spec.submodule_search_locations:
            candidate = os.path.join(location, "bin", "njoy")
            if os.access(candidate, os.X_OK):
                return candidate
    return shutil.which("njoy")


def reference_data():
    print("kova._core offers:", ", ".join(core.__all__))
    fe = kova.Element("Fe")
    abundance = kova.data.natural_abundance()
    print("Natural iron:", ", ".join(f"{n} {abundance[n]:.4%}" for n in fe.get_nuclides()))
    bounds = kova.group_structure("CCFE-709")
    print(f"CCFE-709 group structure: {len(bounds) - 1} groups from {bounds[0]:g} eV to {bounds[-1]:g} eV")


def build_library(work, njoy):
    started = time.perf_counter()
    decay = sorted(glob.glob(str(DATA / "decay" / "*.endf")))
    neutron = sorted(glob.glob(str(DATA / "neutron" / "endf-b8.1" / "*.endf")))
    chain = work / "chain"
    core.convert_transmutation(decay, [], neutron, str(chain), library="ENDF/B-VIII.1 (subset)",
                               subsections=["decay", "reactions"])
    print(f"Transmutation chain from {len(decay)} decay and {len(neutron)} neutron evaluations "
          f"({time.perf_counter() - started:.1f} s)")
    started = time.perf_counter()
    xs = core.convert_neutron_xs(str(DATA / "neutron" / "endf-b8.1" / "n-027_Co_059.endf"), str(work / "xs"),
                                 njoy_exec=njoy, temperatures=[293.6])
    print(f"Co-59 cross sections processed by NJOY at 293.6 K ({time.perf_counter() - started:.1f} s)")
    core.set_transmutation_decay_data(str(chain))
    core.set_transmutation_reactions(str(chain))
    core.set_transmutation_fission_yields(str(chain))
    core.set_transmutation_branch_ratios(None)
    core.set_cross_section_data({"Co59": xs})


def activate():
    cobalt = core.Material.from_atom_densities({"Co59": COBALT_DENSITY}, id=1, volume=1.0)
    # A fusion-like field: a thermal and epithermal tail below a 14 MeV peak.
    field = core.NeutronSource(energy=Histogram([1e-5, 1.0, 1e5, 1.2e7, 1.5e7], [0.1, 0.3, 0.3, 0.3]))
    schedule = core.PulseSchedule([core.Pulse(1e12, (30, "d"), field), core.Cooldown((1, "d")),
                                   core.Cooldown((1, "y"))])
    results = cobalt.transmute(schedule)
    labels = ["before irradiation", "after 30 d at 1e12 n/cm2/s", "after 1 d cooling", "after 1 y cooling"]
    print(f"\n1 cm3 of cobalt ({COBALT_DENSITY:.4f} atoms/b-cm)")
    print(f"{'':28}{'activity (Bq)':>15}{'decay heat (W)':>16}{'contact (Gy/h)':>16}  leading nuclides")
    for step, label in enumerate(labels):
        m = results.get_material(1, step)
        by_nuclide = m.activity(by_nuclide=True)
        leading = sorted(by_nuclide.items(), key=lambda kv: -kv[1])[:3]
        names = ", ".join(f"{n} {a / max(sum(by_nuclide.values()), 1e-300):.1%}" for n, a in leading)
        print(f"{label:28}{m.activity():15.4g}{m.decay_heat():16.4g}{m.contact_dose():16.4g}  {names}")
    final = results.get_material(1, len(labels) - 1)
    clearance = final.clearance_index("IAEA_GSR3_clearance")
    print(f"\nIAEA GSR Part 3 clearance index after a year of cooling: {clearance.index:.4g}"
          f" (dominated by {clearance.dominant(1)[0][0]}; {'clears' if clearance.clearable else 'does not clear'})")


def main():
    njoy = njoy_program()
    if not (DATA / "decay").is_dir() or njoy is None:
        print(f"No ENDF-6 data at {DATA} or no NJOY program: showing Kova's reference data instead.\n")
        reference_data()
        return 0
    with tempfile.TemporaryDirectory(prefix="kova-demo-") as tmp:
        build_library(pathlib.Path(tmp), njoy)
        activate()
    return 0


if __name__ == "__main__":
    sys.exit(main())
