// Reads the public evaluations of the shared data folder: whole decay
// sublibraries, a multi-material decay tape and fission-yield files.  Every
// test skips when the folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "endf/material.hpp"
#include "endf_fixture.hpp"
#include "kova/common/parallel.hpp"

namespace fs = std::filesystem;
using endf::material::Material;
using endf::mf::mf8::Mf8Mt454;
using endf::mf::mf8::Mf8Mt457;

namespace {

// Declares a path variable with the given name and skips the test when shared_data() returns an
// empty path. GTEST_SKIP returns from the test body, so the macro must come before any use of the
// data.
#define REQUIRE_DATA(dir)                                                          \
  const fs::path dir = endf_test::shared_data();                                   \
  if (dir.empty()) GTEST_SKIP() << "shared data folder absent (KOVA_SHARED_DATA_DIR)"

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  // Returns an empty list for a missing folder rather than letting directory_iterator throw.
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".endf") out.push_back(e.path());
  // Sorting gives every run the same file order.
  std::sort(out.begin(), out.end());
  return out;
}

Material first_material(const fs::path& path) {
  auto m = endf::material::get_materials(path);
  // Uses EXPECT and ADD_FAILURE because ASSERT macros work only in functions returning void. On
  // failure an empty Material is returned, so the caller's own checks fail next.
  EXPECT_TRUE(m) << path << ": " << (m ? "" : m.error().message());
  if (!m || m->empty()) {
    ADD_FAILURE() << path << ": no material";
    return {};
  }
  // Moves the first material out of the returned list.
  return std::move(m->front());
}

// Every file of a decay folder splits and parses, with MF1 MT451 and MF8
// MT457 parsed into their kinds.
void parse_decay_folder(const fs::path& dir, std::size_t at_least) {
  const auto files = files_in(dir);
  // The minimum count stops a missing or nearly empty folder from passing with no failures.
  ASSERT_GE(files.size(), at_least) << dir;
  std::mutex mutex;
  std::vector<std::string> failures;
  // Files are parsed in parallel; only the failures vector is shared, so it is guarded by the
  // mutex.
  kova::parallel::for_each_index(files.size(), [&](std::size_t i) {
    auto m = endf::material::get_materials(files[i]);
    std::string why;
    // The checks run in order and the first failing one sets the reason. The exception is the two
    // MT457 checks: both can apply, and the NDK one then overwrites the half-life one.
    if (!m) {
      why = m.error().message();
    } else if (m->size() != 1) {
      why = "expected one material";
    } else if (!m->front().mf1_mt451()) {
      why = "no MF1 MT451";
    } else if (!m->front().get<Mf8Mt457>(8, 457)) {
      why = "no MF8 MT457";
    } else {
      const auto& d = *m->front().get<Mf8Mt457>(8, 457);
      // nst 1 marks a stable nuclide, as StableNuclide checks, so only other nuclides need a
      // half-life and ndk decay modes.
      if (d.nst != 1 && !d.half_life) why = "radioactive without half-life";
      if (d.nst != 1 && d.modes.size() != static_cast<std::size_t>(d.ndk)) why = "NDK";
    }
    if (!why.empty()) {
      std::lock_guard lock(mutex);
      failures.push_back(files[i].filename().string() + ": " + why);
    }
  });
  // Sorting makes the reported first failure independent of thread scheduling.
  std::sort(failures.begin(), failures.end());
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

}  // namespace

TEST(RealData, WholeDecaySublibraryVII1) {
  REQUIRE_DATA(root);
  // The older sublibrary must hold at least 3800 files.
  parse_decay_folder(root / "decay", 3800);
}

TEST(RealData, DecayFilesVIII0) {
  REQUIRE_DATA(root);
  parse_decay_folder(root / "decay-viii0", 10);
}

TEST(RealData, DecayValuesAsPrinted) {
  REQUIRE_DATA(root);
  // Both folders must give the same values, and SCOPED_TRACE tags each failure with its folder.
  for (const char* folder : {"decay", "decay-viii0"}) {
    SCOPED_TRACE(folder);
    // Co-60: MAT 558, T1/2 = 1.663442E+8 s; beta-minus to Ni-60; gamma lines
    // at 1173.228 and 1332.492 keV with their conversion coefficients.
    const Material co = first_material(root / folder / "dec-027_Co_060.endf");
    EXPECT_EQ(co.mat, 558);
    const auto* d = co.get<Mf8Mt457>(8, 457);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->za, 27060);
    EXPECT_DOUBLE_EQ(d->awr, 59.41896);
    ASSERT_TRUE(d->half_life);
    EXPECT_DOUBLE_EQ(d->half_life->first, 1.663442e8);
    EXPECT_DOUBLE_EQ(d->half_life->second, 1.2096e4);
    EXPECT_EQ(d->nc, 3);
    EXPECT_DOUBLE_EQ(d->mean_energies[0].first, 9.67691e4);
    EXPECT_DOUBLE_EQ(d->spi, 5.0);
    EXPECT_DOUBLE_EQ(d->par, 1.0);
    ASSERT_EQ(d->modes.size(), 1u);
    EXPECT_EQ(d->modes[0].rtyp, 1.0);
    EXPECT_DOUBLE_EQ(d->modes[0].q, 2.8239e6);
    EXPECT_EQ(d->modes[0].br, 1.0);
    // STYP 0 selects the gamma spectrum.
    const auto gamma = std::find_if(d->spectra.begin(), d->spectra.end(),
                                    [](const auto& s) { return s.styp == 0.0; });
    ASSERT_NE(gamma, d->spectra.end());
    // Exact comparison needs the parsed er to equal this literal's double.
    auto line = std::find_if(gamma->lines.begin(), gamma->lines.end(),
                             [](const auto& l) { return l.er == 1.173228e6; });
    ASSERT_NE(line, gamma->lines.end());
    EXPECT_DOUBLE_EQ(line->ri, 0.9985);
    // All three conversion-coefficient pairs must be present before they are dereferenced.
    ASSERT_TRUE(line->ricc && line->rick && line->ricl);
    EXPECT_DOUBLE_EQ(line->ricc->first, 1.667988e-4);
    EXPECT_DOUBLE_EQ(line->ricl->first, 1.465e-5);
    line = std::find_if(gamma->lines.begin(), gamma->lines.end(),
                        [](const auto& l) { return l.er == 1.332492e6; });
    ASSERT_NE(line, gamma->lines.end());
    EXPECT_DOUBLE_EQ(line->ri, 0.999826);

    // Cs-137: beta-minus to Ba-137m (RFS 1, 94.7 %) and to Ba-137 (5.3 %).
    const Material cs = first_material(root / folder / "dec-055_Cs_137.endf");
    const auto* c = cs.get<Mf8Mt457>(8, 457);
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->half_life->first, 9.492526e8);
    ASSERT_EQ(c->modes.size(), 2u);
    // Modes keep file order, so the 5.3 % branch with RFS 0 comes first.
    EXPECT_EQ(c->modes[0].rfs, 0.0);
    EXPECT_DOUBLE_EQ(c->modes[0].br, 5.300549e-2);
    EXPECT_EQ(c->modes[1].rfs, 1.0);
    EXPECT_DOUBLE_EQ(c->modes[1].br, 9.469945e-1);

    // Am-241: alpha decay.
    const Material am = first_material(root / folder / "dec-095_Am_241.endf");
    const auto* a = am.get<Mf8Mt457>(8, 457);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(am.mat, 3578);
    // RTYP 4 identifies the alpha mode, and some STYP 4 spectrum must carry lines.
    const auto alpha = std::find_if(a->modes.begin(), a->modes.end(),
                                    [](const auto& mode) { return mode.rtyp == 4.0; });
    ASSERT_NE(alpha, a->modes.end());
    EXPECT_GT(alpha->br, 0.99);
    EXPECT_TRUE(std::any_of(a->spectra.begin(), a->spectra.end(),
                            [](const auto& s) { return s.styp == 4.0 && !s.lines.empty(); }));
    ASSERT_NE(am.mf1_mt451(), nullptr);
    ASSERT_TRUE(am.mf1_mt451()->zsymam);
    // Only the first nine characters of zsymam are compared.
    EXPECT_EQ(am.mf1_mt451()->zsymam->substr(0, 9), " 95-Am-24");
  }
}

TEST(RealData, StableNuclide) {
  REQUIRE_DATA(root);
  const Material h1 = first_material(root / "decay" / "dec-001_H_001.endf");
  const auto* d = h1.get<Mf8Mt457>(8, 457);
  ASSERT_NE(d, nullptr);
  // A stable nuclide has nst 1 and no half-life, modes or spectra.
  EXPECT_EQ(d->nst, 1);
  EXPECT_FALSE(d->half_life);
  EXPECT_TRUE(d->modes.empty());
  EXPECT_TRUE(d->spectra.empty());
  EXPECT_DOUBLE_EQ(d->spi, 0.5);
}

TEST(RealData, MultiMaterialDecayTape) {
  REQUIRE_DATA(root);
  auto m = endf::material::get_materials(root / "decay-decks" / "decay-ENDF8.0.endf");
  ASSERT_TRUE(m) << m.error().message();
  std::vector<int> mats;
  for (const auto& mat : *m) mats.push_back(mat.mat);
  // Materials keep tape order, which here is not ascending MAT.
  EXPECT_EQ(mats, (std::vector<int>{2, 42, 528, 3559, 3560, 878, 1541, 1040, 1360}));
  int stable = 0;
  // Seven of the nine materials have nst 1.
  for (const auto& mat : *m) stable += mat.get<Mf8Mt457>(8, 457)->nst == 1;
  EXPECT_EQ(stable, 7);
}

TEST(RealData, FissionYields) {
  REQUIRE_DATA(root);
  const Material u = first_material(root / "nfy" / "u235.nfy");
  EXPECT_EQ(u.mat, 9228);
  // MT 454 and 459 both parse into Mf8Mt454. Each has three incident energies starting at 0.0253,
  // and every energy's nfp equals its product count.
  for (int mt : {454, 459}) {
    const auto* y = u.get<Mf8Mt454>(8, mt);
    ASSERT_NE(y, nullptr) << mt;
    EXPECT_EQ(y->za, 92235);
    EXPECT_EQ(y->le, 2);
    ASSERT_EQ(y->yields.size(), 3u);
    EXPECT_DOUBLE_EQ(y->yields[0].e, 0.0253);
    for (const auto& at : y->yields) {
      EXPECT_EQ(at.products.size(), static_cast<std::size_t>(at.nfp));
      double sum = 0.0;
      for (const auto& p : at.products) sum += p.y;
      if (mt == 454) {  // two fragments per fission
        EXPECT_NEAR(sum, 2.0, 0.05);
      }
    }
  }
  const auto& first = u.get<Mf8Mt454>(8, 454)->yields[0];
  // The first energy lists 983 products, starting with zafp 1001.
  EXPECT_EQ(first.nfp, 983);
  EXPECT_EQ(first.products[0].zafp, 1001.0);
  EXPECT_DOUBLE_EQ(first.products[0].y, 1.711e-5);
}

TEST(RealData, NeutronEvaluationsSplit) {
  REQUIRE_DATA(root);
  // MF1 nubar and fission energy release; MF8/MF9/MF10 production data.
  const Material pu = first_material(root / "neutron" / "n-094_Pu_241-ENDF8.0.endf");
  // Pu-241 must have a present nu and an MT458 whose first component is a polynomial with a
  // leading term above 1e8. It also needs MT455 and an MF3 MT18 section.
  const auto* nu = pu.get<endf::mf::mf1::Mf1Mt452>(1, 452);
  ASSERT_NE(nu, nullptr);
  EXPECT_FALSE(std::holds_alternative<endf::mf::mf1::NuAbsent>(nu->nu));
  const auto* q = pu.get<endf::mf::mf1::Mf1Mt458>(1, 458);
  ASSERT_NE(q, nullptr);
  const auto* efr = std::get_if<endf::mf::mf1::EnergyReleasePolynomial>(&q->components[0]);
  ASSERT_NE(efr, nullptr);
  ASSERT_FALSE(efr->terms.empty());
  EXPECT_GT(efr->terms[0].first, 1e8);  // fragments carry about 170 MeV
  ASSERT_NE(pu.get<endf::mf::mf1::Mf1Mt455>(1, 455), nullptr);
  ASSERT_NE(pu.mf3(18), nullptr);

  const Material al = first_material(root / "neutron" / "n-013_Al_027-ENDF8.0.endf");
  const auto* mf8 = al.get<endf::mf::mf8::Mf8>(8, 16);
  ASSERT_NE(mf8, nullptr);
  ASSERT_FALSE(mf8->subsections.empty());
  EXPECT_EQ(mf8->subsections[0].zap, 13026.0);
  const auto* mf9 = al.get<endf::mf::mf8::Mf9Mf10>(9, 16);
  ASSERT_NE(mf9, nullptr);
  EXPECT_EQ(mf9->mf, 9);
  // For Al-27 the MF=9 MT=16 section must hold one level per MF=8 subsection.
  EXPECT_EQ(mf9->levels.size(), mf8->subsections.size());

  auto fe = endf::material::get_materials(root / "neutron" / "n-026_Fe_000-IRDFF-II.endf");
  ASSERT_TRUE(fe) << fe.error().message();
  ASSERT_EQ(fe->size(), 1u);
  bool any_mf10 = false;
  // The parsed map is keyed by (MF, MT), so any MF=10 section is found by scanning the keys.
  for (const auto& [key, section] : fe->front().parsed)
    any_mf10 |= key.first == 10 && std::holds_alternative<endf::mf::mf8::Mf9Mf10>(section);
  EXPECT_TRUE(any_mf10);
}

TEST(RealData, TapeWithoutTpidLine) {
  REQUIRE_DATA(root);
  // The first line is the MF1 MT451 HEAD record itself.
  const Material al = first_material(root / "malformed" / "jeff33_13-Al-27g_mf4_mt2.endf");
  // Without the tape header line the material still splits, with MAT 1325 and ZA 13027 in both MF1
  // and MF3.
  EXPECT_EQ(al.mat, 1325);
  ASSERT_NE(al.mf1_mt451(), nullptr);
  EXPECT_EQ(al.mf1_mt451()->za, 13027);
  ASSERT_NE(al.mf3(2), nullptr);
  EXPECT_EQ(al.mf3(2)->za, 13027);
}
