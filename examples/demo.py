"""A first look at Kova: what the module offers, and some of its reference data."""

import kova

print("kova._core offers:", ", ".join(kova._core.__all__))

fe = kova.Element("Fe")
abundance = kova.data.natural_abundance()
print("Natural iron:", ", ".join(f"{n} {abundance[n]:.4%}" for n in fe.get_nuclides()))

bounds = kova.group_structure("CCFE-709")
print(f"CCFE-709 group structure: {len(bounds) - 1} groups from {bounds[0]:g} eV to {bounds[-1]:g} eV")

print("Photon effective dose per fluence:", kova.data.dose_coefficients("photon"))
