// Every section of the shared evaluations parses into its kind through the
// material reader, and a few values per file match the text.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "endf/material.hpp"
#include "endf_text.hpp"

namespace {

namespace fs = std::filesystem;
namespace mf = endf::mf;
using endf::material::Key;
using endf::material::Section;

fs::path endf_dir() { return endf_test::data_dir() / "endf"; }

// The kinds parsed by the MF 2, 4-7, 12-15, 26-28, 32-34 and 40 readers.
bool distribution_kind(const Key& key) {
  // MF 1, 3, 8, 9, 10 and 23 are never counted, even when a parser exists. Any other MF counts
  // only when has_parser accepts the exact (MF, MT). So {6, 102} counts if it has a parser, and
  // {3, 102} never counts.
  switch (key.first) {
    case 1:
    case 3:
    case 8:
    case 9:
    case 10:
    case 23:
      return false;
    default:
      return endf::material::has_parser(key.first, key.second);
  }
}

// Only the first material's sections are kept, and the count covers that material alone, so the
// totals in EverySharedEvaluationParses add one material per file.
struct Parsed {
  std::map<Key, Section> first;           // the sections of the first material
  std::size_t distribution_sections = 0;  // how many of them `distribution_kind` covers
};

// Reads every material of `path`: all must parse, every section with a kind
// holds that kind and every other one is `Other`.
Parsed parse_all(const fs::path& path) {
  Parsed out;
  auto materials = endf::material::get_materials(path);
  // gtest evaluates the streamed message only when the expectation fails, so error() is called
  // only on a failed result.
  EXPECT_TRUE(materials) << path << ": " << materials.error().message();
  // On failure an empty Parsed is returned. A later get() on it then throws from map::at, and the
  // test stops with that exception.
  if (!materials) return out;
  EXPECT_FALSE(materials->empty()) << path;
  for (const auto& m : *materials) {
    // Sizes are compared only to show that no raw section is missing from parsed.
    EXPECT_EQ(m.parsed.size(), m.raw.size()) << path.filename();
    for (const auto& [key, section] : m.parsed) {
      // A section is Other exactly when has_parser rejects its (MF, MT). A mismatch either way is
      // reported with the file name, MF and MT.
      EXPECT_EQ(std::holds_alternative<endf::material::Other>(section),
                !endf::material::has_parser(key.first, key.second))
          << path.filename() << " MF" << key.first << " MT" << key.second;
    }
  }
  // EXPECT_FALSE above records an empty list but carries on, so front() must be guarded
  // separately.
  if (materials->empty()) return out;
  out.first = std::move(materials->front().parsed);
  // Each bool from distribution_kind adds 0 or 1.
  for (const auto& [key, section] : out.first) out.distribution_sections += distribution_kind(key);
  return out;
}

// Fetches a section of the first material by MF and MT as kind T. A missing key makes map::at
// throw std::out_of_range, and another kind makes std::get throw std::bad_variant_access. Either
// one fails the calling test.
template <typename T>
const T& get(const Parsed& s, int mf_, int mt) {
  return std::get<T>(s.first.at({mf_, mt}));
}

TEST(RealSections, EverySharedEvaluationParses) {
  ENDF_TEST_REQUIRE_DATA(endf_dir());
  std::size_t files = 0, sections = 0;
  // directory_iterator does not descend, so the nested endf-b8.1 directory is listed on its own. A
  // subdirectory that does not exist is skipped.
  for (const char* sub : {"neutron", "neutron/endf-b8.1", "photoat", "atom", "tsl"}) {
    const fs::path dir = endf_dir() / sub;
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".endf") continue;
      sections += parse_all(entry.path()).distribution_sections;
      ++files;
    }
  }
  // The file under malformed goes through every parse_all check but is not added to files.
  sections += parse_all(endf_dir() / "malformed" / "tsl_Al.endf").distribution_sections;
  // These are lower bounds: at least 27 evaluation files, and more than 1000 distribution-kind
  // sections summed over their first materials.
  EXPECT_GE(files, 27u);
  EXPECT_GT(sections, 1000u);
}

TEST(RealSections, NeutronResonancesAndDistributions) {
  ENDF_TEST_REQUIRE_DATA(endf_dir());
  const fs::path n = endf_dir() / "neutron";

  auto h1 = parse_all(n / "n-001_H_001-ENDF8.0-Beta6.endf");
  const auto& h1r = get<mf::mf2::Mf2>(h1, 2, 151).isotopes.at(0).ranges.at(0);
  EXPECT_EQ(std::get<mf::mf2::ScatteringRadius>(h1r.parameters).ap, 1.275246);
  const auto& h1g = get<mf::mf6::Mf6>(h1, 6, 102);
  // ASSERT stops the test before products[0] is indexed if the count is wrong.
  ASSERT_EQ(h1g.products.size(), 2u);
  EXPECT_EQ(h1g.products[0].zap, 0);
  EXPECT_EQ(h1g.products[0].law, 2);
  EXPECT_EQ(h1g.products[0].awp, 2.2233e6);
  EXPECT_FALSE(get<mf::covariance::Mf33>(h1, 33, 1).subsections.empty());

  auto be9 = parse_all(n / "n-004_Be_009-ENDF8.0.endf");
  const auto& n2n = get<mf::mf6::Mf6>(be9, 6, 16);
  EXPECT_EQ(n2n.products.at(0).zap, 1);
  EXPECT_EQ(n2n.products.at(0).law, 7);
  EXPECT_FALSE(
      std::get<mf::mf6::LaboratoryAngleEnergy>(n2n.products[0].law_data).subsections.empty());

  auto b10 = parse_all(n / "n-005_B_010-ENDF8.0.endf");
  EXPECT_EQ(std::get<mf::mf2::ScatteringRadius>(
                get<mf::mf2::Mf2>(b10, 2, 151).isotopes[0].ranges[0].parameters)
                .ap,
            0.4097297);
  EXPECT_FALSE(get<mf::photon::Mf13>(b10, 13, 103).subsections.empty());

  auto al = parse_all(n / "n-013_Al_027-ENDF8.0.endf");
  const auto& rm = std::get<mf::mf2::ReichMoore>(
      get<mf::mf2::Mf2>(al, 2, 151).isotopes.at(0).ranges.at(0).parameters);
  EXPECT_EQ(rm.spi, 2.5);
  EXPECT_EQ(rm.nlsc, 4);
  EXPECT_EQ(rm.sections.at(0).nrs, 24);
  EXPECT_EQ(rm.sections[0].er.size(), 24u);
  EXPECT_EQ(rm.sections[0].er[0], -4.5856e6);
  EXPECT_EQ(rm.sections[0].gn[0], 3.2912e6);
  EXPECT_EQ(rm.sections[0].gg[0], 9.9675e-1);
  const auto& al12 = get<mf::photon::Mf12>(al, 12, 102);
  EXPECT_EQ(al12.multiplicities.size(), 291u);
  EXPECT_TRUE(al12.total);
  EXPECT_EQ(get<mf::photon::Mf15>(al, 15, 102).subsections.at(0).lf, 1);

  auto zr = parse_all(n / "n-040_Zr_090-ENDF8.0.endf");
  const auto& bw = std::get<mf::mf2::BreitWigner>(
      get<mf::mf2::Mf2>(zr, 2, 151).isotopes.at(0).ranges.at(0).parameters);
  EXPECT_EQ(bw.ap, 0.716);
  EXPECT_EQ(bw.nls, 3);
  EXPECT_EQ(bw.sections[0].awri, 89.22686);
  EXPECT_EQ(bw.sections[0].er.at(0), 3861.2);
  EXPECT_EQ(bw.sections[0].gn.at(0), 10.8);

  auto pu = parse_all(n / "n-094_Pu_241-ENDF8.0.endf");
  // get<T>() on the distribution returns a null pointer when the subsection holds another form, so
  // this checks the form before the value below is read.
  EXPECT_NE(get<mf::mf5::Mf5>(pu, 5, 18).subsections.at(0).distribution.get<mf::mf5::MaxwellFission>(),
            nullptr);
  EXPECT_EQ(get<mf::mf5::Mf5>(pu, 5, 18).subsections[0].distribution.get<mf::mf5::MaxwellFission>()->u,
            -3e7);
}

TEST(RealSections, Covariances) {
  ENDF_TEST_REQUIRE_DATA(endf_dir());
  const fs::path n = endf_dir() / "neutron";

  auto fe = parse_all(n / "n-026_Fe_056-TENDL19.endf");
  const auto& f34 = get<mf::covariance::Mf34>(fe, 34, 2);
  EXPECT_EQ(f34.ltt, 1);
  const auto& s34 = f34.subsections.at(0);
  EXPECT_EQ(s34.mt1, 2);
  EXPECT_EQ(s34.nss, 21);  // NL = 6 within one reaction: 6 * 7 / 2 pairs
  EXPECT_EQ(s34.sub_subsections[0].lb.at(0), 5);
  EXPECT_EQ(s34.sub_subsections[0].values.at(0).at(0), 1e5);
  const auto& f33 = get<mf::covariance::Mf33>(fe, 33, 102);
  EXPECT_EQ(f33.nl, 3);
  const auto& ni = f33.subsections.at(0).ni.at(0);
  EXPECT_EQ(ni.lb, 5);
  EXPECT_EQ(ni.ek.size(), 75u);
  EXPECT_EQ(ni.ek[0], 1e-5);
  // 2850 is 75 * 76 / 2. Taking away the 75 energies leaves 2775 = 74 * 75 / 2, the size of the
  // upper triangle of a 74 x 74 matrix.
  EXPECT_EQ(ni.matrix5.size(), 2850u - 75u);

  auto ni63 = parse_all(n / "n-028_Ni_063-ENDF8.0.endf");
  const auto& m32 = get<mf::mf32::Mf32>(ni63, 32, 151);
  EXPECT_EQ(m32.za, 28063);
  const auto& iso = m32.isotopes.at(0);
  ASSERT_EQ(iso.ranges.size(), 2u);
  const auto& compact = std::get<mf::mf32::Compact>(iso.ranges[0].covariance);
  EXPECT_EQ(compact.dap, std::vector<double>{5.36431e-2});
  EXPECT_EQ(compact.nrsa, 20);
  EXPECT_EQ(compact.resonances.at(0).parameters[0], -2.057415e4);
  EXPECT_EQ(compact.resonances[0].uncertainties[0], 2.05742e-2);
  EXPECT_TRUE(std::holds_alternative<mf::mf32::Unresolved>(iso.ranges[1].covariance));

  // MF=31 (nubar covariances) has the layout of MF=33; the material reader
  // keeps it as text, but the MF=33 reader reads it.
  auto materials = endf::material::get_materials(n / "n-094_Pu_241-ENDF8.0.endf");
  ASSERT_TRUE(materials);
  // MF=31 has no parser of its own, so parsed holds Other while raw keeps the text.
  EXPECT_TRUE(std::holds_alternative<endf::material::Other>(materials->at(0).parsed.at({31, 456})));
  const std::string& text = materials->at(0).raw.at({31, 456});
  // A Reader built over that raw text lets parse_mf33 read the section directly.
  auto reader = endf::records::Reader::from_text(text);
  auto nubar = mf::covariance::parse_mf33(reader);
  ASSERT_TRUE(nubar) << nubar.error().message();
  EXPECT_EQ(nubar->subsections.at(0).mt1, 456);
  EXPECT_EQ(nubar->subsections[0].ni.at(0).ek.size(), 34u);
  EXPECT_EQ(nubar->subsections[0].ni[0].ek[1], 0.1);
}

TEST(RealSections, ThermalAndAtomicData) {
  ENDF_TEST_REQUIRE_DATA(endf_dir());
  auto al = parse_all(endf_dir() / "tsl" / "tsl-013_Al_027-ENDF8.0.endf");
  const auto& el = get<mf::mf7::Mf7Mt2>(al, 7, 2);
  // ASSERT because coherent is dereferenced below. This file is expected to hold only the coherent
  // elastic part.
  ASSERT_TRUE(el.coherent);
  EXPECT_FALSE(el.incoherent);
  EXPECT_EQ(el.coherent->t0, 20.0);
  EXPECT_EQ(el.coherent->temperatures.size(), 5u);
  EXPECT_EQ(el.coherent->table.x.size(), 568u);
  EXPECT_EQ(el.coherent->table.x[0], 3.759018e-3);
  const auto& inel = get<mf::mf7::Mf7Mt4>(al, 7, 4);
  EXPECT_EQ(inel.b.at(0), 1.348);
  EXPECT_EQ(inel.nb, 144);
  // laws has one entry for each of the NB = 144 values.
  EXPECT_EQ(inel.laws.size(), 144u);
  EXPECT_EQ(inel.effective_temperatures.size(), 1u);

  auto h = parse_all(endf_dir() / "tsl" / "tsl-HinZrH-ENDF8.0.endf");
  const auto& inc = get<mf::mf7::Mf7Mt2>(h, 7, 2).incoherent;
  ASSERT_TRUE(inc);
  EXPECT_EQ(inc->sb, 81.98006);
  EXPECT_EQ(inc->debye_waller.y.at(0), 8.486993);

  auto u = parse_all(endf_dir() / "atom" / "atrelax-092_U_000-ENDF8.0.endf");
  const auto& relax = get<mf::atomic::Mf28>(u, 28, 533);
  EXPECT_EQ(relax.nss, 29);
  // ASSERT guards subshells[0]. NSS and the number of subshells read must agree at 29.
  ASSERT_EQ(relax.subshells.size(), 29u);
  const auto& k = relax.subshells[0];
  EXPECT_EQ(k.subi, 1.0);
  EXPECT_EQ(k.ebi, 1.1561e5);
  EXPECT_EQ(k.subj.size(), 194u);
  EXPECT_EQ(k.etr.at(0), 9.5066e4);
  EXPECT_EQ(k.ftr.at(0), 2.89261e-1);

  auto ph = parse_all(endf_dir() / "photoat" / "photoat-001_H_000-ENDF8.0.endf");
  const auto& ff = get<mf::atomic::Mf27>(ph, 27, 502);
  EXPECT_EQ(ff.za, 1000);
  EXPECT_EQ(ff.z, 1.0);
  EXPECT_EQ(ff.table.x.size(), 1253u);
}

}  // namespace
