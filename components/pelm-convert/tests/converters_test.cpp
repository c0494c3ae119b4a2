// The conversion entry points: ACE and ENDF (NJOY) routes, version.json, the
// refusals, and reading a converted directory back into a Nuclide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "arrow_read.hpp"
#include "endf/ace.hpp"
#include "endf/fission_energy.hpp"
#include "endf/incident_neutron.hpp"
#include "kova/common/sha256.hpp"
#include "endf/material.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_convert/distributions.hpp"
#include "pelm_convert/converters.hpp"
#include "pelm_convert/fission_nu.hpp"
#include "pelm_convert/heating.hpp"
#include "pelm_convert/products.hpp"
#include "pelm_nuclide/arrow/nuclide_arrow.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"
#include "pelm_nuclide/storage/url_cache_layout.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelm_convert::converters;

fs::path data_dir() {
  const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
  return fs::path(env ? env : KOVA_SHARED_DATA_DIR) / "endf";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every section file of the directory passes the schema check, batch by batch.
void expect_sections_valid(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".arrow") continue;
    SCOPED_TRACE(name);
    auto content = pconv_test::read_back(entry.path());
    ASSERT_TRUE(content.schema);
    auto ok = nuclear_data_schema::check_batch(name, *content.schema);
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
    for (const auto& b : content.batches) EXPECT_TRUE(b->ValidateFull().ok());
  }
}

TEST(VersionFile, KeysOrderAndEmptyCreationTime) {
  pconv_test::TempDir dir;
  ASSERT_TRUE(write_version(dir.path(), Provenance{"lib", "1.0", ""}));
  const std::string text = slurp(dir.path() / "version.json");
  EXPECT_EQ(text,
            fmt::format("{{\n  \"converter_revision\": {},\n", pelm_convert::converters::CONVERTER_REVISION) +
            "  \"converter_version\": \"pelm-convert 0.1.0\",\n  \"created_utc\": \"\",\n"
            "  \"data_version\": \"1.0\",\n  \"files\": {},\n  \"format_version\": 2,\n  \"library\": \"lib\",\n"
            "  \"sizes\": {}\n}");
  EXPECT_FALSE(fs::exists(dir.path() / "version.json.tmp"));
  // A reactions.arrow that cannot be indexed: a warning and no key.
  { std::ofstream(dir.path() / "reactions.arrow") << "nonsense"; }
  ASSERT_TRUE(write_version(dir.path(), Provenance{}));
  EXPECT_FALSE(nlohmann::json::parse(slurp(dir.path() / "version.json")).contains("reaction_ranges"));
}

TEST(AceRoute, RefusalsAndMissingInput) {
  pconv_test::TempDir dir;
  auto t = convert_neutron_transport(AceInput{dir.path() / "x.ace"}, dir.path() / "out", {}, false);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message().rfind("transport data must be converted from an ENDF evaluation", 0), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));

  auto missing = convert_neutron_xs(AceInput{dir.path() / "x.ace"}, dir.path() / "out", {}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (dir.path() / "x.ace").string() + ": No such file or directory");

  { std::ofstream(dir.path() / "empty.ace") << "\n"; }
  auto empty = convert_neutron_xs(AceInput{dir.path() / "empty.ace"}, dir.path() / "out", {}, false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), (dir.path() / "empty.ace").string() + ": no ACE tables in the file");
}

TEST(AceRouteReal, ConvertedDirectoryReadsBack) {
  if (!fs::exists(data_dir() / "ace")) GTEST_SKIP() << "no shared data at " << data_dir();
  pconv_test::TempDir out;
  const fs::path input = data_dir() / "ace" / "28063.10c.ace";
  auto dir = convert_neutron_xs(AceInput{input}, out.path(), Provenance{"test-lib", "v1", "2026-01-01"}, false);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(dir->filename(), "Ni63.arrow");
  for (const char* f : {"nuclide.arrow", "energy.arrow", "reactions.arrow", "urr.arrow", "version.json"})
    EXPECT_TRUE(fs::exists(*dir / f)) << f;
  EXPECT_FALSE(fs::exists(*dir / "products.arrow"));
  expect_sections_valid(*dir);

  const auto version = nlohmann::json::parse(slurp(*dir / "version.json"));
  EXPECT_EQ(version["library"], "test-lib");
  EXPECT_EQ(version["format_version"], 2);
  EXPECT_EQ(version["converter_revision"], pelm_convert::converters::CONVERTER_REVISION);
  ASSERT_TRUE(version.contains("reaction_ranges"));
  ASSERT_TRUE(version.contains("energy_ranges"));
  EXPECT_TRUE(version["energy_ranges"]["temperatures"].contains("294K"));
  EXPECT_TRUE(version["reaction_ranges"]["mts"].contains("102"));

  // Read back with the library's reader and compare with the ACE values.
  auto tables = endf::ace::tables_from_str(slurp(input));
  ASSERT_TRUE(tables);
  auto model = endf::incident_neutron::IncidentNeutron::from_ace(tables->front(), true);
  ASSERT_TRUE(model);
  auto nuclide = pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(*dir, {});
  ASSERT_TRUE(nuclide) << nuclide.error().message();
  EXPECT_EQ(nuclide->name, "Ni63");
  ASSERT_FALSE(nuclide->reactions.empty());
  const auto& reactions = nuclide->reactions.front();
  for (const std::int32_t mt : {1, 2, 102}) {
    SCOPED_TRACE(mt);
    ASSERT_TRUE(reactions.contains(mt));
    const auto& expected = model->reactions.at(mt).xs.at("294K");
    const auto got = reactions.at(mt)->cross_section.values();
    ASSERT_EQ(got.size(), expected.y.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected.y[k]) << k;
    const auto energies = reactions.at(mt)->energy.values();
    ASSERT_EQ(energies.size(), expected.x.size());
    EXPECT_EQ(energies.front(), expected.x.front());
    EXPECT_EQ(energies.back(), expected.x.back());
  }
}

// The transport sections written from ACE tables (laws 4, 44, 61, fission
// with delayed neutrons) read back through the library's reader.
TEST(AceRouteReal, TransportSectionsOfAceDataReadBack) {
  if (!fs::exists(data_dir() / "ace")) GTEST_SKIP() << "no shared data at " << data_dir();
  for (const char* file : {"4009.10c.ace", "92235.00c.ace", "27058.01c.ace"}) {
    SCOPED_TRACE(file);
    pconv_test::TempDir out;
    auto eval = read(AceInput{data_dir() / "ace" / file});
    ASSERT_TRUE(eval) << eval.error().message();
    auto dir = convert_neutron_xs(AceInput{data_dir() / "ace" / file}, out.path(), {}, false);
    ASSERT_TRUE(dir) << dir.error().message();
    ASSERT_TRUE(pelm_convert::products::write_products(eval->neutron, *dir));
    auto d = pelm_convert::distributions::write_distributions(eval->neutron, *dir);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(pelm_convert::fission_nu::write_total_nu(eval->neutron, *dir));
    ASSERT_TRUE(write_version(*dir, {}));
    expect_sections_valid(*dir);
    auto nuclide = pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(*dir, {});
    ASSERT_TRUE(nuclide) << nuclide.error().message();
  }
}

TEST(AceRouteReal, CovarianceFromAceFailsAfterTheSections) {
  if (!fs::exists(data_dir() / "ace")) GTEST_SKIP() << "no shared data at " << data_dir();
  pconv_test::TempDir out;
  // A stale section of an earlier conversion is removed by a new one.
  fs::create_directories(out.path() / "Be9.arrow");
  { std::ofstream(out.path() / "Be9.arrow" / "products.arrow") << "old"; }
  auto dir = convert_neutron_xs(AceInput{data_dir() / "ace" / "4009.10c.ace"}, out.path(), {}, true);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(),
            "covariance must be converted from an ENDF evaluation: MF=33 is not carried through "
            "ACER, so an ACE table has none");
  // The failed run leaves the directory as it was: nothing of the new
  // conversion beside the old file, and nothing staged beside the directory.
  const fs::path be9 = out.path() / "Be9.arrow";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(be9)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"products.arrow"});
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(out.path())) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Be9.arrow"});

  auto again = convert_neutron_xs(AceInput{data_dir() / "ace" / "4009.10c.ace"}, out.path(), {}, false);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(fs::exists(be9 / "products.arrow"));
  ASSERT_TRUE(fs::exists(be9 / "version.json"));
  // version.json records the SHA-256 and the size of every other file of
  // the directory.
  const auto version = nlohmann::json::parse(slurp(be9 / "version.json"));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(be9)) {
    const std::string name = e.path().filename();
    if (name == "version.json") continue;
    ++files;
    EXPECT_EQ(version["files"][name], kova::sha256::hex(slurp(e.path()))) << name;
    EXPECT_EQ(version["sizes"][name], slurp(e.path()).size()) << name;
  }
  EXPECT_EQ(version["files"].size(), files);
  EXPECT_EQ(version["sizes"].size(), files);
}

TEST(AceRouteReal, ThreeTablesAreThreeTemperatures) {
  if (!fs::exists(data_dir() / "ace")) GTEST_SKIP() << "no shared data at " << data_dir();
  pconv_test::TempDir out;
  // The same table at three temperatures (header kT rewritten).
  const std::string text = slurp(data_dir() / "ace" / "4009.10c.ace");
  const std::size_t eol = text.find('\n');
  std::string joined;
  for (const char* kt : {"2.5301E-08", "5.1704E-08", "1.0341E-07"}) {
    std::istringstream head(text.substr(0, eol));
    std::string name, awr, old_kt;
    head >> name >> awr >> old_kt;
    joined += name + " " + awr + " " + kt + text.substr(eol);
  }
  { std::ofstream(out.path() / "be9x3.ace") << joined; }
  auto eval = read(AceInput{out.path() / "be9x3.ace"});
  ASSERT_TRUE(eval) << eval.error().message();
  EXPECT_EQ(eval->neutron.temperatures(), (std::vector<std::string>{"294K", "600K", "1200K"}));
  EXPECT_FALSE(eval->material);
}

// ---- ENDF route through NJOY ------------------------------------------------

// The NJOY2016 program (it reads its deck on standard input): $KOVA_NJOY, or
// the binary of the `njoy` Python package in the project's environment.
std::string njoy_exec() {
  if (const char* env = std::getenv("KOVA_NJOY"); env && *env) return env;
  // components/pelm-convert/tests/ -> the repository root.
  const fs::path venv = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / ".venv" / "lib";
  std::error_code ec;
  if (fs::is_directory(venv, ec))
    for (const auto& python : fs::directory_iterator(venv, ec)) {
      const fs::path candidate = python.path() / "site-packages" / "njoy" / "bin" / "njoy";
      if (fs::exists(candidate, ec)) return candidate.string();
    }
  return "";
}

TEST(EndfRoute, MissingProgramReportsTheExecutable) {
  if (!fs::exists(data_dir() / "neutron")) GTEST_SKIP() << "no shared data at " << data_dir();
  pconv_test::TempDir out;
  EndfInput input{data_dir() / "neutron" / "n-050_Sn_119-ENDF8.0.endf", "no-such-njoy-program", {}};
  auto r = convert_neutron_xs(input, out.path(), {}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("NJOY failed on ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("The executable was \"no-such-njoy-program\""), std::string::npos);
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos);
  // A failed NJOY step leaves its work directory for inspection.
  int left = 0;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(fmt::format("pelm-convert-njoy-{}-", ::getpid()), 0) == 0 &&
        name.ends_with("-n-050_Sn_119-ENDF8.0")) {
      ++left;
      fs::remove_all(e.path());
    }
  }
  EXPECT_EQ(left, 1);
}

TEST(EndfRoute, TemperaturesWithOneLabelAreRefused) {
  if (!fs::exists(data_dir() / "neutron")) GTEST_SKIP() << "no shared data at " << data_dir();
  pconv_test::TempDir out;
  EndfInput input{data_dir() / "neutron" / "n-027_Co_058m1-ENDF8.0.endf", "no-such-njoy-program",
                  {293.6, 600.0, 294.2}};
  auto r = convert_neutron_xs(input, out.path(), {}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "temperatures 293.6 K and 294.2 K both round to the label 294K, so one would silently "
            "replace the other; give temperatures that differ by at least one kelvin");
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(EndfRoute, TransportConversionOfAnIsomer) {
  const std::string njoy = njoy_exec();
  if (njoy.empty()) GTEST_SKIP() << "NJOY is not installed";
  if (!fs::exists(data_dir() / "neutron")) GTEST_SKIP() << "no shared data at " << data_dir();
  pconv_test::TempDir out;
  EndfInput input{data_dir() / "neutron" / "n-027_Co_058m1-ENDF8.0.endf", njoy, {293.6, 600.0}};
  auto dir = convert_neutron_transport(input, out.path(), Provenance{"endf", "8.0", ""}, true);
  ASSERT_TRUE(dir) << dir.error().message();
  // LISO = 1 in MF=1 MT=451 names the directory as the isomer.
  EXPECT_EQ(dir->filename(), "Co58_m1.arrow");
  for (const char* f : {"nuclide.arrow", "energy.arrow", "reactions.arrow", "products.arrow",
                        "distributions.arrow", "version.json"})
    EXPECT_TRUE(fs::exists(*dir / f)) << f;
  expect_sections_valid(*dir);
  auto nuclide = pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(*dir, {});
  ASSERT_TRUE(nuclide) << nuclide.error().message();
  EXPECT_EQ(nuclide->available_temperatures.size(), 2u);
  // MT 901 from the HEATR tapes and the 0 K elastic from the PENDF tape.
  auto reactions = pconv_test::read_back(*dir / "reactions.arrow");
  bool has_901 = false, has_0k = false;
  for (const auto& b : reactions.batches) {
    const auto mt = std::static_pointer_cast<arrow::Int32Array>(b->GetColumnByName("mt"))->Value(0);
    auto t = std::static_pointer_cast<arrow::ListArray>(b->GetColumnByName("xs_temperatures"));
    const auto label = pconv_test::strings_of(t->value_slice(0))[0];
    has_901 |= mt == 901;
    has_0k |= mt == 2 && label == "0K";
  }
  EXPECT_TRUE(has_901);
  EXPECT_TRUE(has_0k);
  // The work directory is gone.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.rfind(fmt::format("pelm-convert-njoy-{}-", ::getpid()), 0) == 0 &&
                 name.ends_with("-n-027_Co_058m1-ENDF8.0"))
        << name;
  }
}

}  // namespace

namespace {

// A few minutes of NJOY: run when KOVA_SLOW_TESTS is set.
TEST(EndfRoute, FissileTransportConversion) {
  if (!std::getenv("KOVA_SLOW_TESTS")) GTEST_SKIP() << "set KOVA_SLOW_TESTS=1 to run (NJOY takes minutes)";
  const std::string njoy = njoy_exec();
  if (njoy.empty()) GTEST_SKIP() << "NJOY is not installed";
  if (!fs::exists(data_dir() / "neutron")) GTEST_SKIP() << "no shared data at " << data_dir();
  pconv_test::TempDir out;
  EndfInput input{data_dir() / "neutron" / "n-094_Pu_241-ENDF8.0.endf", njoy, {}};
  auto dir = convert_neutron_transport(input, out.path(), Provenance{}, true);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(dir->filename(), "Pu241.arrow");
  // MF=1 MT=458 gives the fission photons; prompt and total nu give total_nu.
  for (const char* f : {"fission_photon.arrow", "total_nu.arrow", "covariance.arrow", "version.json"})
    EXPECT_TRUE(fs::exists(*dir / f)) << f;
  expect_sections_valid(*dir);
  pelm_nuclide::load_scope::LoadScope scope;
  scope.covariance = true;
  auto nuclide = pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(*dir, scope);
  ASSERT_TRUE(nuclide) << nuclide.error().message();
  EXPECT_TRUE(nuclide->fission_nu);
  EXPECT_TRUE(nuclide->fission_photon);
  ASSERT_TRUE(nuclide->covariance);
  EXPECT_FALSE(nuclide->covariance->empty());
}

}  // namespace

// A tree the converter wrote serves as a file:// mirror of the data server:
// a keyword source downloads from it, checking every file against the
// digests version.json records.
TEST(AceRouteReal, AConvertedTreeIsAFileMirror) {
  if (!fs::exists(data_dir() / "ace")) GTEST_SKIP() << "no shared data at " << data_dir();
  namespace uc = pelm_nuclide::storage::url_cache;
  pconv_test::TempDir tmp;
  const fs::path mirror = tmp.path() / "mirror";
  ASSERT_TRUE(convert_neutron_xs(AceInput{data_dir() / "ace" / "4009.10c.ace"}, mirror / "endf-b8.1" / "neutron",
                                 Provenance{"endf-b8.1", "2026-09-18", ""}, false));
  const char* old_cache = std::getenv("PELM_CACHE_DIR");
  const std::string saved_cache = old_cache ? old_cache : "";
  ::setenv("PELM_CACHE_DIR", (tmp.path() / "cache").c_str(), 1);
  const auto saved_root = uc::get_data_server_root_setting();
  uc::set_data_server_root("file://" + mirror.string());
  pelm_nuclide::load_scope::LoadScope xs;
  xs.cross_sections_only = true;
  auto load = [&] {
    pelm_nuclide::nuclide::clear_nuclide_cache();
    ::testing::internal::CaptureStdout();
    auto n = pelm_nuclide::nuclide::get_or_load_nuclide("Be9", {{"Be9", "endf-b8.1"}}, xs);
    ::testing::internal::GetCapturedStdout();
    return n;
  };
  auto loaded = load();
  const fs::path cached = tmp.path() / "cache" / "endf-b8.1-Be9.arrow";
  const bool cached_after_first = fs::exists(cached / "reactions.arrow");
  // A flipped bit in the mirror is caught by the next download.
  fs::remove_all(cached);
  const fs::path section = mirror / "endf-b8.1" / "neutron" / "Be9.arrow" / "energy.arrow";
  std::string bytes = slurp(section);
  bytes[bytes.size() / 2] ^= 0x01;
  std::ofstream(section, std::ios::binary) << bytes;
  auto damaged = load();
  uc::set_data_server_root(saved_root);
  if (saved_cache.empty()) ::unsetenv("PELM_CACHE_DIR");
  else ::setenv("PELM_CACHE_DIR", saved_cache.c_str(), 1);

  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ((*loaded)->mass_number, 9u);
  EXPECT_TRUE(cached_after_first);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message().find("energy.arrow: the download is damaged: "), std::string::npos)
      << damaged.error().message();
  EXPECT_NE(damaged.error().message().find("with SHA-256 "), std::string::npos);
  EXPECT_FALSE(fs::exists(cached));
}
namespace {

// Pu-241's evaluation gives its fission photons in MF=12 MT=18 below 100 keV
// and lumps them with every other channel's into MF=13 MT=3 from 100 keV on.
// Non-local HEATR then takes their energy out of the total instead of out of
// the fission KERMA (MT 318), which jumps by about 7 MeV per fission there.
// The converted total heating replaces HEATR's non-local fission KERMA by the
// energy of the fragments and betas, (EFR + EB) per fission.  Per fission it
// therefore lies EB(E) above HEATR's own total from 100 keV on (about 6.5
// MeV), where HEATR's fission KERMA is EFR; below, HEATR keeps 0.386 MeV of
// the fission photons' energy locally (MT 318 is EFR + 0.386 MeV there), and
// the offset is EB(E) less that, 6.19 MeV.  The converted heating itself has
// no step at 100 keV; HEATR's total steps by those 0.386 MeV.
TEST(EndfRoute, FissionHeatingKeepsItsOffsetFromHeatrWhereFissionPhotonsAreLumped) {
  if (!std::getenv("KOVA_SLOW_TESTS")) GTEST_SKIP() << "set KOVA_SLOW_TESTS=1 to run (NJOY takes minutes)";
  const std::string njoy = njoy_exec();
  if (njoy.empty()) GTEST_SKIP() << "NJOY is not installed";
  const fs::path evaluation = data_dir() / "neutron" / "n-094_Pu_241-ENDF8.0.endf";
  if (!fs::exists(evaluation)) GTEST_SKIP() << "no shared data at " << data_dir();
  pconv_test::TempDir out;
  // NJOY run through a script that keeps HEATR's tapes (23 local, 24
  // non-local in the deck with Doppler broadening).
  const fs::path keep = out.path() / "tapes";
  fs::create_directories(keep);
  const fs::path wrapper = out.path() / "njoy-keeping-heatr";
  std::ofstream(wrapper) << fmt::format("#!/bin/sh\n'{}'\nrc=$?\ncp tape23 '{}'\ncp tape24 '{}'\nexit $rc\n", njoy,
                                        (keep / "heatr_local").string(), (keep / "heatr").string());
  fs::permissions(wrapper, fs::perms::owner_all);
  auto dir = convert_neutron_xs(EndfInput{evaluation, wrapper.string(), {293.6}}, out.path() / "lib", Provenance{},
                                false);
  ASSERT_TRUE(dir) << dir.error().message();
  auto nuclide = pelm_nuclide::arrow::nuclide_arrow::read_nuclide_from_arrow(*dir, {});
  ASSERT_TRUE(nuclide) << nuclide.error().message();
  auto heating = nuclide->get_microscopic_cross_section_data(301, std::nullopt);
  auto fission = nuclide->get_microscopic_cross_section_data(18, std::nullopt);
  ASSERT_TRUE(heating && fission);
  auto at = [](const std::pair<pelm_nuclide::buffer::F64Buffer, pelm_nuclide::buffer::F64Buffer>& xs, double e) {
    const auto y = xs.first.values();
    const auto x = xs.second.values();
    const std::size_t n = std::min(x.size(), y.size());
    const std::size_t k = static_cast<std::size_t>(std::upper_bound(x.begin(), x.begin() + n, e) - x.begin());
    if (k == 0) return y[0];
    if (k >= n) return y[n - 1];
    return y[k - 1] + (y[k] - y[k - 1]) * (e - x[k - 1]) / (x[k] - x[k - 1]);
  };
  auto nonlocal = endf::material::get_materials(keep / "heatr");
  ASSERT_TRUE(nonlocal && nonlocal->size() == 1u);
  const auto& heatr = nonlocal->front();
  ASSERT_TRUE(heatr.mf3(301) && heatr.mf3(318) && heatr.mf3(18));
  auto per_fission = [&](int mt, double e) { return heatr.mf3(mt)->table.eval(e) / heatr.mf3(18)->table.eval(e); };
  // The case this test is about: HEATR's fission KERMA jumps at 100 keV.
  EXPECT_GT(per_fission(318, 1.2e5) - per_fission(318, 5e4), 5e6);

  auto offset = [&](double e) { return at(*heating, e) / at(*fission, e) - per_fission(301, e); };
  auto parsed = endf::material::get_materials(evaluation);
  ASSERT_TRUE(parsed && parsed->size() == 1u);
  auto release = pelm_convert::heating::fission_energy_release(parsed->front());
  ASSERT_TRUE(release && *release);
  auto betas = [&](double e) { return endf::fission_energy::evaluate((*release)->betas, e); };
  // The fission photon energy HEATR keeps locally: EGP less what it took out
  // of MT 318.
  auto local = endf::material::get_materials(keep / "heatr_local");
  ASSERT_TRUE(local && local->size() == 1u && local->front().mf3(318));
  auto kept_locally = [&](double e) {
    return endf::fission_energy::evaluate((*release)->prompt_photons, e) -
           (local->front().mf3(318)->table.eval(e) / heatr.mf3(18)->table.eval(e) - per_fission(318, e));
  };
  // To 1 keV per fission, as an independent HEATR run reproduces both sides;
  // the beta energy falls slowly with the incident energy.
  for (double e : {1e-5, 0.0253, 1e3, 5e4, 99990.0}) {
    EXPECT_NEAR(kept_locally(e), 0.386e6, 1e3) << "at " << e << " eV";
    EXPECT_NEAR(offset(e), betas(e) - kept_locally(e), 1e3) << "at " << e << " eV";
  }
  EXPECT_NEAR(offset(0.0253), 6.19e6, 0.01e6);
  for (double e : {1.0001e5, 1.2e5, 2e5, 1e6, 5e6, 1.4e7})
    EXPECT_NEAR(offset(e), betas(e), 1e3) << "at " << e << " eV; " << at(*heating, e) / at(*fission, e) / 1e6
                                          << " MeV per fission where HEATR gives " << per_fission(301, e) / 1e6;
  EXPECT_NEAR(offset(1.2e5), 6.57e6, 0.01e6);
}

}  // namespace
