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
    """Regulation spelling (Co-60, Ag-108m, Hf-177n) -> canonical name (Co60, Ag108_m1)."""
    m = re.fullmatch(r"\s*([A-Za-z]{1,2})-?(\d{1,3})\s*([mn]?)\s*", name)
    if not m:
        raise ValueError(f"cannot read nuclide {name!r}")
    sym = SYMBOLS[Z_OF[m.group(1).lower()] - 1]
    state = {"": "", "m": "_m1", "n": "_m2"}[m.group(3)]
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


def nubase(path):
    """Ground states and isomers of NUBASE2020: name -> (mass excess keV, decay-mode text)."""
    ground = {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if line.startswith("#") or len(line) < 40:
                continue
            a = int(line[0:3])
            zi = line[4:8]
            z, i = int(zi[0:3]), int(zi[3])
            if z == 0 or i != 0:
                continue
            me = line[18:31].strip().replace("#", ".")
            if not me:
                continue
            modes = line[119:] if len(line) > 119 else ""
            ground[f"{SYMBOLS[z - 1]}{a}"] = (a, float(me), modes)
    return ground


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
    nb = nubase(os.path.join(shared, "reference", "nubase2020", "nubase_3.mas20.txt"))
    masses = {}
    for name, (a, me, _) in nb.items():
        masses[name] = float(f"{a + me / U_KEV:.12g}")
    for name in hl:
        if "_m" in name:
            g = name.split("_m")[0]
            if g in masses:
                masses[name] = masses[g]
    alpha = {}
    for name, (_, _, modes) in nb.items():
        v = alpha_of(modes)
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
                  "Only ground states are published by this endpoint; metastable states decay by isomeric transition "
                  "or beta and are therefore treated as beta or gamma."),
        "values": dict(sorted(alpha.items())),
    })


# ---------------------------------------------------------------- limit sets

def limit_set(name, label, jurisdiction, units, limits, *, default_limit=None, unlimited=None,
              secular_equilibrium=None, secular_equilibrium_sec=None, limits_secular_equilibrium=None,
              metal_overrides=None, limits_per_gram=None, limits_upper=None, dynamic_rule=None,
              min_half_life_scope=None, source="", url="", retrieved="", notes=""):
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
        notes=("Annex VII Table A Part 1 takes its artificial-radionuclide values from IAEA RS-G-1.7 Table 2; "
               "they are carried from that table. Natural radionuclides of Table A Part 2 are not included."))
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
        url=url, retrieved="2026-09-18",
        notes=("Table 2 rows from H-3 to Eu-152 transcribed; U-238, U-238sec, Th-232 and Th-232sec added. "
               "Nuclides without a row take the catch-all 0.01 Bq/g. Materials whose radionuclides all have "
               "half-lives of 100 s or less are outside the regulation."))
    norm = limit_set(
        "UK_EPR16_norm", "UK out of scope concentration, NORM industrial activities in solids", "UK", "Bq/g",
        table1, secular_equilibrium=se, secular_equilibrium_sec=UK_SEC,
        source="Environmental Permitting Regulations 2016, Schedule 23, Part 3, Table 1, solid column",
        url=url, retrieved="2026-09-18",
        notes="Table 1 as made (2017); 'sec' rows are whole-chain limits, '+' rows include the listed progeny.")
    exempt_vals = dict(iaea_values())
    exempt = limit_set(
        "UK_EPR16_exempt_material", "UK exemption concentration for keeping and using radioactive material", "UK",
        "Bq/g", dict(sorted(exempt_vals.items())), secular_equilibrium=daughters_of(plus_parents()),
        secular_equilibrium_sec=UK_SEC_EXEMPT, limits_secular_equilibrium={"U240": 10.0},
        source="Environmental Permitting Regulations 2016, Schedule 23, Part 4 (exempt concentration values)",
        url=url, retrieved="2026-09-18",
        notes=("The Part 4 table is not yet transcribed; its artificial-radionuclide values are carried from "
               "IAEA RS-G-1.7 Table 2, from which the UK table derives. The Th-232sec row is not yet transcribed."))
    return [out_of_scope, norm, exempt]


def uk_irr17():
    rows = read_csv("uk_irr17_sch7_pt2.csv")
    natural = {}
    for r in rows:
        key = canon(r["nuclide"]) + ("_sec" if r["marker"] == "sec" else "")
        natural[key] = number(r["c2_notification_and_registration_over_1000kg_Bq_per_g"])
    progeny = {canon(r["parent"]): [canon(d) for d in r["progeny"].split()]
               for r in read_csv("uk_irr17_sch7_pt2_progeny.csv")}
    iaea = dict(sorted(iaea_values().items()))
    se = daughters_of(plus_parents())
    url = "https://www.legislation.gov.uk/uksi/2017/1075/schedule/7"
    common_notes = ("Schedule 7 Part 1 is not yet transcribed; its artificial-radionuclide concentrations are "
                    "carried from IAEA RS-G-1.7 Table 2, from which they derive. ")
    notification = limit_set(
        "UK_IRR17_notification", "UK exemption from notification, artificial radionuclides", "UK", "Bq/g", iaea,
        default_limit=0.01, secular_equilibrium=se, limits_secular_equilibrium={"U240": 100.0},
        source="Ionising Radiations Regulations 2017, Schedule 7, Part 1, column 2", url=url,
        retrieved="2026-09-10", notes=common_notes + "Unlisted nuclides take 0.01 Bq/g.")
    registration = limit_set(
        "UK_IRR17_registration", "UK exemption from registration, amounts up to 1000 kg", "UK", "Bq/g", iaea,
        default_limit=0.1, secular_equilibrium=se, limits_secular_equilibrium={"U240": 10.0},
        source="Ionising Radiations Regulations 2017, Schedule 7, Part 1, column 4", url=url,
        retrieved="2026-09-10", notes=common_notes + "Unlisted nuclides take 0.1 Bq/g.")
    nat = limit_set(
        "UK_IRR17_natural", "UK exemption from notification, unprocessed natural radionuclides", "UK", "Bq/g",
        natural, secular_equilibrium=progeny,
        source="Ionising Radiations Regulations 2017, Schedule 7, Part 2, column 2, with its progeny table",
        url=url, retrieved="2026-09-10",
        notes="'sec' rows are whole-chain limits; the plain U-238 and Th-232 limits follow from them.")
    return [notification, registration, nat]


QUARDA_LOWER = {
    "Ac227": 500000.0, "C14": 600.0, "Ca41": 10000.0, "Cl36": 10.0, "Cm244": 500000.0, "Cm246": 800.0,
    "Cm248": 800.0, "Co60": 300000000.0, "Gd148": 200000.0, "I129": 2.0, "Ni63": 700000.0, "Pb210": 30000000.0, "Pu238": 70000.0,
    "Pu239": 1000.0, "Pu240": 1000.0, "Pu242": 1000.0, "Ra226": 0.1, "Se79": 50.0, "Si32": 600.0,
    "Sr90": 800000.0, "Tc97": 0.4, "Tc98": 0.01, "Tc99": 0.06,
}
QUARDA_UPPER = {
    "Ac227": 2000000.0, "C14": 6000.0, "Ca41": 30000.0, "Cl36": 100.0, "Cm244": 4000000.0, "Cm246": 8000.0,
    "Cm248": 8000.0, "Gd148": 2000000.0, "I129": 10.0, "Ni63": 7000000.0, "Pb210": 300000000.0,
    "Pu238": 500000.0, "Pu239": 5000.0, "Pu240": 10000.0, "Pu242": 10000.0, "Ra226": 0.2, "Se79": 500.0,
    "Si32": 4000.0, "Sr90": 7000000.0, "Tc97": 4.0, "Tc98": 0.08, "Tc99": 0.6,
}
QUARDA_UNLIMITED = ["Cd113_m1", "Cs135", "H3", "Kr85", "La138", "Lu176", "Mn53", "Nb93_m1", "Os194", "Pb205",
                    "Pm145", "Pm146", "Pt190", "Rb87", "Re187", "Sm146", "Sm147", "U236", "U238", "Zr93"]


def us():
    t1 = read_csv("us_10cfr61_55_table1.csv")
    t2 = read_csv("us_10cfr61_55_table2.csv")
    limits, metal, per_gram = {}, {}, {}
    transuranics = ["Np237", "Pu238", "Pu239", "Pu240", "Pu242", "Pu244", "Am241", "Am243", "Cm243", "Cm244",
                    "Cm245", "Cm246", "Cm247", "Cm248", "Bk247", "Cf249", "Cf250", "Cf251"]
    for r in t1:
        what, v, unit = r["radionuclide"], number(r["concentration"]), r["unit"]
        if what.startswith("Alpha emitting transuranic"):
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
    sets.append(limit_set(
        "Quarda", "Quarda class C disposal limits", "US", "Ci/m3", {},  # filled below
        unlimited=QUARDA_UNLIMITED, limits_upper=dict(sorted(QUARDA_UPPER.items())),
        source="Published waste-classification paper, class C limits of long-lived radionuclides",
        url="", retrieved="2026-09-10",
        notes=("Only the ranges and unlimited nuclides stated in full are carried; limits holds the lower end "
               "of each range.")))
    sets[0]["limits"] = dict(sorted(QUARDA_LOWER.items()))
    sets.append(limit_set(
        "NRC_long", "10 CFR 61.55 Table 1, long lived radionuclides", "US", "Ci/m3", dict(sorted(limits.items())),
        metal_overrides=dict(sorted(metal.items())), limits_per_gram=dict(sorted(per_gram.items())),
        source=src + ", Table 1", url=url, retrieved="2026-09-10",
        notes=("Alpha-emitting transuranic nuclides with half-life above 5 years, Pu-241 and Cm-242 are limited "
               "in nCi/g (limits_per_gram).")))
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
            dynamic_rule="nrc_short_lived_class_a" if cls == "A" else None,
            source=src + f", Table 2, column {col + 1}", url=url, retrieved="2026-09-10",
            notes=("Column 1 also limits the total of all nuclides with less than 5 years half-life to 700 Ci/m3."
                   if cls == "A" else "H-3, Co-60 and the short-lived total have no Class B or C limit.")))
    # Quarda values are stated in full in the paper; the 59 other long-lived rows are not yet transcribed.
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
