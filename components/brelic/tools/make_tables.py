#!/usr/bin/env python3
"""Build the embedded clearance tables of brelic from public sources.

Writes, into components/brelic/data/:
  half_life.json, atomic_mass.json, alpha_fraction.json   (decay tables)
  de_strlschv.json, eu_bss.json, iaea.json,
  uk_epr16.json, uk_irr17.json, us.json                    (limit sets)

Inputs:
  * components/brelic/data/regulation/*.csv: transcriptions of the regulation
    tables (StrlSchV 2018 Anlage 4, IAEA RS-G-1.7, UK EPR 2016, UK IRR 2017,
    US 10 CFR 61.55), kept unchanged beside the generated files;
  * the ENDF/B-VIII.1 decay sublibrary (half-lives, MF8/MT457);
  * NUBASE2020 (mass excesses and alpha branchings).

Usage: make_tables.py SHARED_DATA_DIR
"""

import csv
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "data"))
REG = os.path.join(DATA, "regulation")
SCRIPT = "components/brelic/tools/make_tables.py"

SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn "
           "Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce "
           "Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn "
           "Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl "
           "Mc Lv Ts Og").split()
Z_OF = {s.lower(): i + 1 for i, s in enumerate(SYMBOLS)}

# keV per atomic mass unit (CODATA 2018, the value AME2020 uses)
U_KEV = 931494.10242


def canon(name):
    """Regulation spelling (Co-60, Ag-108m, Hf-177n, Hf-178m2) -> canonical name (Co60, Ag108_m1)."""
    m = re.fullmatch(r"\s*([A-Za-z]{1,2})-?(\d{1,3})\s*(m[12]|[mn]?)\s*", name)
    if not m:
        raise ValueError(f"cannot read nuclide {name!r}")
    sym = SYMBOLS[Z_OF[m.group(1).lower()] - 1]
    state = {"": "", "m": "_m1", "m1": "_m1", "n": "_m2", "m2": "_m2"}[m.group(3)]
    return f"{sym}{int(m.group(2))}{state}"


def number(text):
    return float(text.replace(" ", ""))


def dump(path, obj):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(obj, f, indent=1, ensure_ascii=False)
        f.write("\n")


def read_csv(name):
    with open(os.path.join(REG, name), encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


# ---------------------------------------------------------------- decay tables

def endf_float(field):
    s = field.strip()
    if not s:
        return 0.0
    m = re.fullmatch(r"([+-]?[0-9.]+)([+-]\d+)", s)
    if m:
        return float(m.group(1) + "e" + m.group(2))
    return float(s.replace("D", "e").replace("d", "e"))


def read_mt457(path):
    with open(path, encoding="ascii", errors="replace") as f:
        lines = [ln.rstrip("\r\n") for ln in f]
    sec = [ln for ln in lines if len(ln) >= 75 and ln[70:72].strip() == "8" and ln[72:75].strip() == "457"]
    if len(sec) < 2:
        raise ValueError(f"{path}: no MF8/MT457")
    return int(sec[0][44:55].strip() or 0), endf_float(sec[1][0:11])


def half_lives(decay_dir):
    out = {}
    for fn in sorted(os.listdir(decay_dir)):
        m = re.fullmatch(r"dec-(\d{3})_([A-Za-z]+)_(\d{3})(m\d)?\.endf", fn)
        if not m:
            continue
        z, a = int(m.group(1)), int(m.group(3))
        if z == 0:
            continue  # the free neutron is not a nuclide of any inventory
        name = f"{SYMBOLS[z - 1]}{a}" + (f"_m{m.group(4)[1:]}" if m.group(4) else "")
        try:
            nst, t12 = read_mt457(os.path.join(decay_dir, fn))
        except ValueError:
            # A few files of the release have a mis-formatted MT457; the previous
            # release carries the same numbers in valid fields.
            nst, t12 = read_mt457(os.path.join(os.path.dirname(decay_dir), "decay", fn))
        if nst == 1 or not (t12 > 0):
            continue
        out[name] = t12
    return out


def nubase(path, isomers=None):
    """Ground states of NUBASE2020: name -> (A, mass excess keV, decay-mode text).

    With a dict `isomers`, the decay-mode text of the first and second isomers
    (i = 1, 2) is collected into it under their _m1 and _m2 names."""
    ground = {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if line.startswith("#") or len(line) < 40:
                continue
            a = int(line[0:3])
            zi = line[4:8]
            z, i = int(zi[0:3]), int(zi[3])
            if z == 0:
                continue
            modes = line[119:] if len(line) > 119 else ""
            if i != 0:
                if isomers is not None and i in (1, 2):
                    isomers[f"{SYMBOLS[z - 1]}{a}_m{i}"] = modes
                continue
            me = line[18:31].strip().replace("#", ".")
            if not me:
                continue
            ground[f"{SYMBOLS[z - 1]}{a}"] = (a, float(me), modes)
    return ground


def alpha_unquantified(modes):
    """NUBASE names an alpha branch without its intensity ("A ?")."""
    return any(re.fullmatch(r"A\s*\?", part.strip()) for part in modes.split(";"))


def endf_alpha_branch(decay_dir, name):
    """Sum of the alpha branchings (RTYP 4) of the MF8/MT457 decay modes, or None."""
    m = re.fullmatch(r"([A-Z][a-z]?)(\d+)(?:_m(\d))?", name)
    z = SYMBOLS.index(m.group(1)) + 1
    fn = f"dec-{z:03d}_{m.group(1)}_{int(m.group(2)):03d}" + (f"m{m.group(3)}" if m.group(3) else "") + ".endf"
    path = os.path.join(decay_dir, fn)
    if not os.path.exists(path):
        return None
    with open(path, encoding="ascii", errors="replace") as f:
        sec = [ln.rstrip("\r\n") for ln in f]
    sec = [ln for ln in sec if len(ln) >= 75 and ln[70:72].strip() == "8" and ln[72:75].strip() == "457"]
    nc2 = int(sec[1][44:55].strip() or 0)
    at = 2 + (nc2 + 5) // 6
    ndk = int(sec[at][55:66].strip() or 0)
    values = []
    for ln in sec[at + 1: at + 1 + ndk]:
        values.append([endf_float(ln[k:k + 11]) for k in range(0, 66, 11)])
    total = sum(v[4] for v in values if int(v[0]) == 4)
    return total if total > 0 else None


def alpha_of(modes):
    for part in modes.split(";"):
        part = part.strip()
        m = re.match(r"A\s*([=~])\s*([0-9.eE+-]+)", part)
        if m:
            v = float(m.group(2)) / 100.0
            if v > 0:
                return min(v, 1.0)
    return None


def decay_tables(shared):
    hl = half_lives(os.path.join(shared, "endf", "decay-viii1-full"))
    isomer_modes = {}
    nb = nubase(os.path.join(shared, "reference", "nubase2020", "nubase_3.mas20.txt"), isomer_modes)
    masses = {}
    for name, (a, me, _) in nb.items():
        masses[name] = float(f"{a + me / U_KEV:.12g}")
    for name in hl:
        if "_m" in name:
            g = name.split("_m")[0]
            if g in masses:
                masses[name] = masses[g]
    alpha = {}
    decay_dir = os.path.join(shared, "endf", "decay-viii1-full")
    modes_of = {name: modes for name, (_, _, modes) in nb.items()}
    # Isomers that the decay sublibrary knows as radioactive states.
    modes_of.update({name: modes for name, modes in isomer_modes.items() if name in hl})
    for name, modes in modes_of.items():
        v = alpha_of(modes)
        if v is None and alpha_unquantified(modes) and name in hl:
            # An alpha branch seen but not quantified: the evaluated branching.
            v = endf_alpha_branch(decay_dir, name)
        if v is not None:
            alpha[name] = v
    dump(os.path.join(DATA, "half_life.json"), {
        "_source": "ENDF/B-VIII.1 radioactive decay sublibrary (NNDC, Brookhaven National Laboratory), public data",
        "_url": "https://www.nndc.bnl.gov/endf-b8.1/",
        "_origin": "MF8/MT457 first LIST record, T1/2 in seconds, of every dec-*.endf file; stable (NST=1) materials omitted",
        "_note": "Half-lives in seconds. Nuclides absent from this table are treated as stable.",
        "values": dict(sorted(hl.items())),
    })
    dump(os.path.join(DATA, "atomic_mass.json"), {
        "_source": "AME2020 atomic mass evaluation, as carried by NUBASE2020 (AMDC, IAEA)",
        "_url": "https://www-nds.iaea.org/amdc/",
        "_origin": "nubase_3.mas20: mass excess of each ground state converted with 931494.10242 keV/u",
        "_reference": "W.J. Huang et al., Chinese Physics C 45, 030002 (2021); F.G. Kondev et al., Chinese Physics C 45, 030001 (2021)",
        "_note": "Relative atomic masses in u. Metastable states take their ground state mass, which is accurate to better than 1e-5.",
        "values": dict(sorted(masses.items())),
    })
    dump(os.path.join(DATA, "alpha_fraction.json"), {
        "_source": "NUBASE2020 ground-state decay modes (AMDC, IAEA nuclear data services)",
        "_url": "https://www-nds.iaea.org/amdc/",
        "_retrieved": "2026-09-18",
        "_note": ("Fraction of decays proceeding by alpha emission, for nuclides with a non-zero alpha branch. "
                  "Any nuclide absent from this table has no alpha branch and is counted as a beta or gamma emitter. "
                  "Ground states, and the first and second isomers the ENDF/B-VIII.1 decay sublibrary lists as "
                  "radioactive states (Am242_m1: 0.0045). Where NUBASE2020 names an alpha branch without its "
                  "intensity (A ?), the ENDF/B-VIII.1 MF8/MT457 alpha branching is taken (Cm250: 0.18)."),
        "values": dict(sorted(alpha.items())),
    })


# ---------------------------------------------------------------- limit sets

def limit_set(name, label, jurisdiction, units, limits, *, default_limit=None, unlimited=None,
              secular_equilibrium=None, secular_equilibrium_sec=None, limits_secular_equilibrium=None,
              metal_overrides=None, limits_per_gram=None, limits_upper=None, dynamic_rule=None,
              min_half_life_scope=None, source="", url="", retrieved="", notes="", entries_in_source=None,
              table_available=True, alpha_transuranic_per_gram=None, unlisted_unlimited=False):
    return {
        "name": name, "label": label, "jurisdiction": jurisdiction, "units": units,
        "default_limit": default_limit, "limits": limits,
        "unlimited": unlimited or [],
        "secular_equilibrium": secular_equilibrium or {},
        "secular_equilibrium_sec": secular_equilibrium_sec or {},
        "limits_secular_equilibrium": limits_secular_equilibrium or {},
        "metal_overrides": metal_overrides or {},
        "limits_per_gram": limits_per_gram or {},
        "limits_upper": limits_upper or {},
        "dynamic_rule": dynamic_rule, "min_half_life_scope": min_half_life_scope,
        "threshold": 1.0, "source": source, "url": url, "retrieved": retrieved, "notes": notes,
        "entries_in_source": entries_in_source, "table_available": table_available,
        "alpha_transuranic_per_gram": alpha_transuranic_per_gram,
        "unlisted_unlimited": unlisted_unlimited,
    }


def strlschv_daughters():
    out = {}
    for row in read_csv("strlschv2018_anlage4_tabelle2.csv"):
        out[canon(row["parent"])] = [canon(d) for d in row["daughters"].split()]
    return dict(sorted(out.items()))


GERMAN_COLUMNS = [
    ("StrlSchV_unrestricted", "Unrestricted clearance of solid and liquid substances",
     "c03_exemption_unrestricted_clearance_Bq_per_g", "Bq/g", 3),
    ("StrlSchV_rubble", "Building rubble, more than 1000 t per year",
     "c06_building_rubble_over_1000_Mg_per_a_Bq_per_g", "Bq/g", 6),
    ("StrlSchV_soil", "Soil surfaces", "c07_soil_surfaces_Bq_per_g", "Bq/g", 7),
    ("StrlSchV_landfill_100", "Landfill, site taking up to 100 t per year",
     "c08_landfill_up_to_100_Mg_per_a_Bq_per_g", "Bq/g", 8),
    ("StrlSchV_incineration_100", "Incineration, plant taking up to 100 t per year",
     "c09_incineration_up_to_100_Mg_per_a_Bq_per_g", "Bq/g", 9),
    ("StrlSchV_landfill_1000", "Landfill, site taking up to 1000 t per year",
     "c10_landfill_up_to_1000_Mg_per_a_Bq_per_g", "Bq/g", 10),
    ("StrlSchV_incineration_1000", "Incineration, plant taking up to 1000 t per year",
     "c11_incineration_up_to_1000_Mg_per_a_Bq_per_g", "Bq/g", 11),
    ("StrlSchV_metal_recycling", "Metal scrap for recycling", "c14_metal_scrap_recycling_Bq_per_g", "Bq/g", 14),
    ("StrlSchV_exemption_activity", "German exemption limit on total activity (Freigrenze in Bq)",
     "c02_exemption_Bq", "Bq", 2),
]


def german():
    rows = read_csv("strlschv2018_anlage4_tabelle1.csv")
    daughters = strlschv_daughters()
    sets = []
    for name, label, col, units, colno in GERMAN_COLUMNS:
        plain, plus = {}, {}
        for row in rows:
            if row["chemical_form"]:
                continue  # gaseous or chemical-form rows do not describe solid material
            v = row[col].strip()
            if not v:
                continue
            (plus if row["marker"] == "+" else plain)[canon(row["nuclide"])] = number(v)
        limits = dict(plain)
        lse = {}
        for nuc, v in plus.items():
            if nuc not in limits:
                limits[nuc] = v
            elif limits[nuc] != v:
                lse[nuc] = v  # the "+" row, applying when the daughters are present
        sets.append(limit_set(
            name, label, "Germany", units, dict(sorted(limits.items())),
            secular_equilibrium=daughters, limits_secular_equilibrium=dict(sorted(lse.items())),
            source=f"Strahlenschutzverordnung 2018, Anlage 4, Tabelle 1, Spalte {colno}; daughters from Tabelle 2",
            url="https://www.gesetze-im-internet.de/strlschv_2018/anlage_4.html",
            retrieved="2026-09-18",
            notes=("Rows with a '+' whose value differs from the plain row are the parent's limit with its daughters "
                   "(limits_secular_equilibrium). Rows for chemical forms (C-11, C-14 monoxide/dioxide, S-35 gas) "
                   "are not solid material and are left out.")))
    return sets


def iaea_values():
    return {canon(r["nuclide"]): number(r["value_Bq_per_g"]) for r in read_csv("iaea_rsg17_table2_artificial.csv")}


def plus_parents():
    """Parents the IAEA table marks '+', as the UK 2018 transcription of the same table prints them."""
    return [canon(r["nuclide"]) for r in read_csv("uk_epr16_sch23_pt3_table2_2018_partial.csv") if r["marker"] == "+"]


def daughters_of(parents):
    de = strlschv_daughters()
    return {p: de[p] for p in sorted(parents) if p in de}


# Entries of the Directive's Annex VII Table A.
EU_BSS_ENTRIES = 291
# Entries of UK EPR 2016 Schedule 23 Part 3 Table 2 (as substituted in 2018).
UK_EPR16_TABLE2_ENTRIES = 282


def eu_and_iaea():
    vals = dict(sorted(iaea_values().items()))
    se = daughters_of(plus_parents())
    iaea = limit_set(
        "IAEA_GSR3_clearance", "IAEA clearance of solid material, artificial radionuclides", "IAEA", "Bq/g", vals,
        secular_equilibrium=se,
        source="IAEA Safety Guide RS-G-1.7 (2004), Table 2; identical to GSR Part 3 (2014), Schedule I, Table I.2",
        url="https://www.iaea.org/publications",
        retrieved="2026-09-10",
        notes=("Daughters of the parents marked '+' in the table, with the progeny lists of the Euratom-derived "
               "German Anlage 4 Tabelle 2."))
    eu = limit_set(
        "EU_BSS_clearance", "EU Basic Safety Standards exemption and clearance concentration", "EU", "Bq/g", vals,
        secular_equilibrium=se,
        source="Council Directive 2013/59/Euratom, Annex VII, Table A Part 1 (values of IAEA RS-G-1.7 Table 2)",
        url="https://eur-lex.europa.eu/eli/dir/2013/59/oj",
        retrieved="2026-09-10",
        entries_in_source=EU_BSS_ENTRIES,
        notes=(f"Incomplete: {len(vals)} of the {EU_BSS_ENTRIES} entries of Annex VII Table A are carried. The "
               "Directive's own table is not transcribed here; its values for the radionuclides IAEA RS-G-1.7 "
               "Table 2 lists are those of that table by definition and are carried from it. The other entries "
               "(among them the natural radionuclides of Table A Part 2) are missing, so a nuclide they name is "
               "reported as uncovered."))
    return [eu], [iaea]


UK_SEC = {
    "Th232": ["Ra228", "Ac228", "Th228", "Ra224", "Rn220", "Po216", "Pb212", "Bi212", "Po212", "Tl208"],
    "U235": ["Th231", "Pa231", "Ac227", "Th227", "Fr223", "Ra223", "Rn219", "Po215", "Pb211", "Bi211", "Tl207",
             "Po211"],
    "U238": ["Th234", "Pa234_m1", "Pa234", "U234", "Th230", "Ra226", "Rn222", "Po218", "Pb214", "Bi214", "Po214",
             "Pb210", "Bi210", "Po210"],
}
UK_SEC_EXEMPT = {
    "Th232": UK_SEC["Th232"],
    "U238": ["Th234", "Pa234_m1", "U234", "Th230", "Ra226", "Rn222", "Po218", "Pb214", "Bi214", "Pb210", "Bi210",
             "Po210", "Po214"],
}


def uk_epr16():
    table2 = {canon(r["nuclide"]): number(r["concentration_Bq_per_g"])
              for r in read_csv("uk_epr16_sch23_pt3_table2_2018_partial.csv")}
    # Rows of Table 2 after Eu-152 that are not in the transcription.
    table2.update({"U238": 1.0, "U238_sec": 0.01, "Th232": 0.01, "Th232_sec": 0.01})
    table1 = {}
    for r in read_csv("uk_epr16_sch23_pt3_table1_2017.csv"):
        key = canon(r["nuclide"]) + ("_sec" if r["marker"] == "sec" else "")
        table1[key] = number(r["solid_or_relevant_liquid_Bq_per_g"])
    norm_plus = [canon(r["nuclide"]) for r in read_csv("uk_epr16_sch23_pt3_table1_2017.csv") if r["marker"] == "+"]
    se = daughters_of(set(plus_parents()) | set(norm_plus) | {"U238"})
    url = "https://www.legislation.gov.uk/uksi/2016/1154/schedule/23/part/3"
    out_of_scope = limit_set(
        "UK_EPR16_out_of_scope", "UK out of scope concentration, artificial radionuclides in solids", "UK", "Bq/g",
        dict(sorted(table2.items())), default_limit=0.01, secular_equilibrium=se,
        secular_equilibrium_sec=UK_SEC, min_half_life_scope=100.0,
        source="Environmental Permitting Regulations 2016, Schedule 23, Part 3, Table 2 (as substituted by SI 2018/428)",
        url=url, retrieved="2026-09-18", entries_in_source=UK_EPR16_TABLE2_ENTRIES,
        notes=(f"Incomplete: {len(table2)} of the {UK_EPR16_TABLE2_ENTRIES} entries of Table 2 are carried, the "
               "rows from H-3 to Eu-152 with U-238, U-238sec, Th-232 and Th-232sec. A nuclide of the missing "
               "rows (Ta-182, W-181, Ir-192, Pu-239, Am-241, ...) takes the catch-all 0.01 Bq/g in place of its "
               "own value. Materials whose radionuclides all have half-lives of 100 s or less are outside the "
               "regulation."))
    norm = limit_set(
        "UK_EPR16_norm", "UK out of scope concentration, NORM industrial activities in solids", "UK", "Bq/g",
        table1, secular_equilibrium=se, secular_equilibrium_sec=UK_SEC,
        source="Environmental Permitting Regulations 2016, Schedule 23, Part 3, Table 1, solid column",
        url=url, retrieved="2026-09-18",
        notes="Table 1 as made (2017); 'sec' rows are whole-chain limits, '+' rows include the listed progeny.")
    exempt = limit_set(
        "UK_EPR16_exempt_material", "UK exemption concentration for keeping and using radioactive material", "UK",
        "Bq/g", {}, secular_equilibrium=daughters_of(plus_parents()),
        secular_equilibrium_sec=UK_SEC_EXEMPT, limits_secular_equilibrium={"U240": 10.0},
        source="Environmental Permitting Regulations 2016, Schedule 23, Part 4 (exempt concentration values)",
        url=url, retrieved="2026-09-18", table_available=False,
        notes=("Table not available in this build: the Part 4 concentration table has not been transcribed, and "
               "another regulation's values are not carried in its place, so materials cannot be assessed "
               "against this set."))
    return [out_of_scope, norm, exempt]


def uk_irr17():
    rows = read_csv("uk_irr17_sch7_pt2.csv")
    natural = {}
    for r in rows:
        key = canon(r["nuclide"]) + ("_sec" if r["marker"] == "sec" else "")
        natural[key] = number(r["c2_notification_and_registration_over_1000kg_Bq_per_g"])
    progeny = {canon(r["parent"]): [canon(d) for d in r["progeny"].split()]
               for r in read_csv("uk_irr17_sch7_pt2_progeny.csv")}
    se = daughters_of(plus_parents())
    url = "https://www.legislation.gov.uk/uksi/2017/1075/schedule/7"
    common_notes = ("Table not available in this build: Schedule 7 Part 1 has not been transcribed, and another "
                    "regulation's values are not carried in its place, so materials cannot be assessed against "
                    "this set. ")
    notification = limit_set(
        "UK_IRR17_notification", "UK exemption from notification, artificial radionuclides", "UK", "Bq/g", {},
        default_limit=0.01, secular_equilibrium=se, limits_secular_equilibrium={"U240": 100.0},
        source="Ionising Radiations Regulations 2017, Schedule 7, Part 1, column 2", url=url,
        retrieved="2026-09-10", table_available=False, notes=common_notes + "Unlisted nuclides take 0.01 Bq/g.")
    registration = limit_set(
        "UK_IRR17_registration", "UK exemption from registration, amounts up to 1000 kg", "UK", "Bq/g", {},
        default_limit=0.1, secular_equilibrium=se, limits_secular_equilibrium={"U240": 10.0},
        source="Ionising Radiations Regulations 2017, Schedule 7, Part 1, column 4", url=url,
        retrieved="2026-09-10", table_available=False, notes=common_notes + "Unlisted nuclides take 0.1 Bq/g.")
    nat = limit_set(
        "UK_IRR17_natural", "UK exemption from notification, unprocessed natural radionuclides", "UK", "Bq/g",
        natural, secular_equilibrium=progeny,
        source="Ionising Radiations Regulations 2017, Schedule 7, Part 2, column 2, with its progeny table",
        url=url, retrieved="2026-09-10",
        notes="'sec' rows are whole-chain limits; the plain U-238 and Th-232 limits follow from them.")
    return [notification, registration, nat]


# The paper's actinide rows (lower / upper estimate, Ci/m3) as the limit set's
# own description states them; the transcribed table does not carry them.
QUARDA_ACTINIDES = {
    "Pu238": (70000.0, 500000.0), "Pu239": (1000.0, 5000.0), "Pu240": (1000.0, 10000.0),
    "Pu242": (1000.0, 10000.0), "Cm244": (500000.0, 4000000.0), "Cm246": (800.0, 8000.0),
    "Cm248": (800.0, 8000.0),
}
# Entries of the paper's table: 81, of which the transcription and the actinide
# rows above give 72.
QUARDA_ENTRIES = 81


def quarda_limits():
    """Lower estimates into limits, upper ones into limits_upper where they differ."""
    lower, upper = {}, {}
    for r in read_csv("fetter1990_class_c_limits.csv"):
        name = canon(r["nuclide"])
        if name in lower:
            raise ValueError(f"fetter1990_class_c_limits.csv: {name} listed twice")
        lower[name] = number(r["limit_ci_m3"])
        if r["upper_limit_ci_m3"].strip():
            hi = number(r["upper_limit_ci_m3"])
            if hi != lower[name]:
                upper[name] = hi
    for name, (lo, hi) in QUARDA_ACTINIDES.items():
        lower[name] = lo
        upper[name] = hi
    return dict(sorted(lower.items())), dict(sorted(upper.items()))


QUARDA_UNLIMITED = ["Cd113_m1", "Cs135", "H3", "Kr85", "La138", "Lu176", "Mn53", "Nb93_m1", "Os194", "Pb205",
                    "Pm145", "Pm146", "Pt190", "Rb87", "Re187", "Sm146", "Sm147", "U236", "U238", "Zr93"]


# 10 CFR 61.55 (a)(6): waste holding none of the nuclides of Tables 1 and 2 is
# Class A, so a nuclide a column gives no limit does not raise the class.
UNLISTED_NOTE = ("A nuclide the table gives no limit does not count towards the class (10 CFR 61.55 (a)(6)): "
                 "it is unlimited here (unlisted_unlimited), not uncovered.")


def us():
    t1 = read_csv("us_10cfr61_55_table1.csv")
    t2 = read_csv("us_10cfr61_55_table2.csv")
    limits, metal, per_gram = {}, {}, {}
    alpha_transuranic = None
    transuranics = ["Np237", "Pu238", "Pu239", "Pu240", "Pu242", "Pu244", "Am241", "Am243", "Cm243", "Cm244",
                    "Cm245", "Cm246", "Cm247", "Cm248", "Bk247", "Cf249", "Cf250", "Cf251"]
    for r in t1:
        what, v, unit = r["radionuclide"], number(r["concentration"]), r["unit"]
        if what.startswith("Alpha emitting transuranic"):
            alpha_transuranic = v
            for n in transuranics:
                per_gram[n] = v
        elif what.endswith(" in activated metal"):
            metal[canon(what[: -len(" in activated metal")])] = v
        elif unit == "nCi/g":
            per_gram[canon(what)] = v
        else:
            limits[canon(what)] = v
    src = "US 10 CFR 61.55 (Waste classification)"
    url = "https://www.ecfr.gov/current/title-10/chapter-I/part-61/subpart-D/section-61.55"
    sets = []
    q_lower, q_upper = quarda_limits()
    sets.append(limit_set(
        "Quarda", "Quarda class C disposal limits", "US", "Ci/m3", q_lower,
        unlimited=QUARDA_UNLIMITED, limits_upper=q_upper, entries_in_source=QUARDA_ENTRIES,
        source=("S. Fetter, E.T. Cheng and F.M. Mann, Long-term radioactive waste from fusion reactors: part II, "
                "Fusion Engineering and Design 13 (1990) 239-246: class C specific-activity limits"),
        url="https://doi.org/10.1016/0920-3796(90)90104-E", retrieved="2026-09-10",
        notes=(f"Incomplete: {len(q_lower)} of the paper's {QUARDA_ENTRIES} limits are carried. limits holds the "
               "lower estimate of each limit and limits_upper the upper one where the paper gives a different "
               "value. Nine actinide rows of the paper have no transcription here; an actinide they name is "
               "reported as uncovered.")))
    sets.append(limit_set(
        "NRC_long", "10 CFR 61.55 Table 1, long lived radionuclides", "US", "Ci/m3", dict(sorted(limits.items())),
        metal_overrides=dict(sorted(metal.items())), limits_per_gram=dict(sorted(per_gram.items())),
        alpha_transuranic_per_gram=alpha_transuranic, unlisted_unlimited=True,
        source=src + ", Table 1", url=url, retrieved="2026-09-10",
        notes=("Alpha-emitting transuranic nuclides with half-life above 5 years, Pu-241 and Cm-242 are limited "
               "in nCi/g (limits_per_gram). The transuranic row covers every nuclide above uranium with an alpha "
               "branch in the decay data and a half-life above 5 years (alpha_transuranic_per_gram), not only "
               "the ones named. " + UNLISTED_NOTE)))
    short = {}
    for r in t2:
        what = r["radionuclide"]
        if what.startswith("Total of all nuclides"):
            continue
        short[what] = [r["column1_Ci_per_m3"], r["column2_Ci_per_m3"], r["column3_Ci_per_m3"]]
    for col, cls in enumerate("ABC"):
        lim, met = {}, {}
        for what, cols in short.items():
            if not cols[col].strip():
                continue
            if what.endswith(" in activated metal"):
                met[canon(what[: -len(" in activated metal")])] = number(cols[col])
            else:
                lim[canon(what)] = number(cols[col])
        sets.append(limit_set(
            f"NRC_short_{cls}", f"10 CFR 61.55 Table 2 column {col + 1}, Class {cls}", "US", "Ci/m3",
            dict(sorted(lim.items())), metal_overrides=dict(sorted(met.items())),
            dynamic_rule="nrc_short_lived_class_a" if cls == "A" else None, unlisted_unlimited=True,
            source=src + f", Table 2, column {col + 1}", url=url, retrieved="2026-09-10",
            notes=("Column 1 also limits the total of all nuclides with less than 5 years half-life to 700 Ci/m3. "
                   if cls == "A" else "H-3, Co-60 and the short-lived total have no Class B or C limit. ")
            + UNLISTED_NOTE))
    return sets


def limit_files():
    eu, iaea = eu_and_iaea()
    files = {
        "de_strlschv.json": ("_url", "https://www.gesetze-im-internet.de/strlschv_2018/anlage_4.html", german()),
        "eu_bss.json": ("_url", "https://eur-lex.europa.eu/eli/dir/2013/59/oj", eu),
        "iaea.json": ("_url", "https://www.iaea.org/publications", iaea),
        "uk_epr16.json": ("_url", "https://www.legislation.gov.uk/uksi/2016/1154/schedule/23", uk_epr16()),
        "uk_irr17.json": ("_url", "https://www.legislation.gov.uk/uksi/2017/1075/schedule/7", uk_irr17()),
        "us.json": ("_extracted_from", "10 CFR 61.55 Tables 1 and 2; Quarda class C limits", us()),
    }
    for fn, (key, val, sets) in files.items():
        dump(os.path.join(DATA, fn), {"_generated_by": SCRIPT, key: val, "sets": sets})


def main():
    shared = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("KOVA_SHARED_DATA_DIR", "")
    if shared:
        decay_tables(shared)
    limit_files()


if __name__ == "__main__":
    main()
