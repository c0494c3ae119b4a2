// Decay records, decay-mode names and daughters, placeholder judgement,
// inconsistencies, radiation sources and fission-yield records.
#include "endf/decay.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "endf/testing/decay_fixtures.hpp"
#include "endf/material.hpp"
#include "endf_text.hpp"

using endf::decay::Decay;
using endf::decay::DecayMode;
using endf::decay::FissionProductYields;
using endf::decay::Finding;
using endf_test::DecaySpec;
using endf_test::decay_material;

TEST(DecayModes, RtypDigitsGiveSteps) {
  struct Case {
    double rtyp;
    std::vector<std::string> modes;
  } cases[] = {
      {1.0, {"beta-"}},          {1.5, {"beta-", "n"}}, {1.55, {"beta-", "n", "n"}},
      {3.0, {"IT"}},             {0.0, {}},             {2.6, {"ec/beta+", "sf"}},
      {10.0, {"unknown"}},       {6.0, {"sf"}},         {7.0, {"p"}},
  };
  for (const auto& c : cases) EXPECT_EQ(endf::decay::decay_modes(c.rtyp), c.modes) << c.rtyp;
}

TEST(DecayModes, Daughters) {
  struct Case {
    std::string parent;
    double rtyp;
    std::int64_t rfs;
    std::optional<std::string> daughter;
  } cases[] = {
      {"Ge85", 1.5, 0, "As84"},          {"U238", 4.0, 0, "Th234"},
      {"Co58", 2.0, 1, "Fe58_m1"},       {"Am242_m1", 3.0, 0, "Am242"},
      {"Cf252", 6.0, 0, "Cf252"},        {"Am242", 2.6, 0, "Pu242"},
      {"Co60", 10.0, 0, std::nullopt},   // unknown decay: no daughter
      {"Xx60", 1.0, 0, std::nullopt},    // unknown symbol
      {"Co", 1.0, 0, std::nullopt},      // no mass number
      {"H1", 2.0, 0, "n1"},              // Z = 0 is still a symbol
      {"n1", 2.0, 0, std::nullopt},      // Z would be -1
      {"Og294", 1.0, 0, std::nullopt},   // Z would be 119
  };
  // The daughter follows the steps from the parent. Ge85 through beta- and n goes to Z 33 and A
  // 84, which is As84. A final_state of 1 appends _m1, an IT drops the parent's _m1, and sf keeps
  // the parent. An unknown step, an unknown symbol, no mass number, or a resulting Z of −1 or 119
  // gives no daughter.
  for (const auto& c : cases) {
    DecayMode m;
    m.parent = c.parent;
    m.modes = endf::decay::decay_modes(c.rtyp);
    m.final_state = c.rfs;
    EXPECT_EQ(m.daughter(), c.daughter) << c.parent << " " << c.rtyp;
  }
}

TEST(DecayRecord, HeadFieldsSpinStabilityAndEnergies) {
  DecaySpec spec;
  // ZA 95242 with LISO 1 gives the name Am242_m1, with Z 95 and A 242.
  spec.za = 95242;
  spec.liso = 1;
  // This spin value leaves spin empty, while the whole value −77.0 used below is kept as given.
  spec.spi = -77.777;
  // Eighteen (energy, uncertainty) pairs at 100, 101, … 117; only 17 are kept, and the 17th, at
  // 100 + 16 = 116, is named neutrino.
  for (int k = 0; k < 18; ++k) spec.energies.push_back({100.0 + k, 1.0});
  auto d = Decay::from_material(decay_material(spec));
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->name, "Am242_m1");
  EXPECT_EQ(d->z, 95);
  EXPECT_EQ(d->a, 242);
  EXPECT_FALSE(d->spin);
  EXPECT_EQ(d->mean_energies.size(), 17u);  // the 18th pair is ignored
  EXPECT_EQ(d->mean_energies.at("neutrino").first, 116.0);

  spec.spi = -77.0;
  spec.energies.resize(3);
  // With no half-life the record is stable and half_life is empty; the three energy pairs give
  // three named entries, heavy among them.
  spec.half_life.reset();  // NST = 1
  auto stable = Decay::from_material(decay_material(spec));
  ASSERT_TRUE(stable);
  EXPECT_EQ(stable->spin, -77.0);
  EXPECT_TRUE(stable->stable);
  EXPECT_FALSE(stable->half_life);
  EXPECT_EQ(stable->mean_energies.size(), 3u);
  EXPECT_TRUE(stable->mean_energies.contains("heavy"));

  // Z = 300 has no element symbol, so the name starts with ? and still carries A 200 and the _m1
  // from LISO 1.
  spec.za = 300200;  // Z = 300
  EXPECT_EQ(Decay::from_material(decay_material(spec))->name, "?200_m1");
}

TEST(DecayRecord, MissingSectionAndBadStyp) {
  endf::material::Material empty;
  auto none = Decay::from_material(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "this reader does not implement an evaluation with no MF=8 MT=457 decay section");
  // STYP 0, 1 and 2 are read in other tests. 3, a negative value, 12 and NaN are refused while the
  // record is built, not later.
  for (double styp : {3.0, -1.0, 12.0, std::nan("")}) {
    DecaySpec spec;
    spec.spectra = {endf_test::line_spectrum(styp, 1.0, {})};
    auto d = Decay::from_material(decay_material(spec));
    ASSERT_FALSE(d) << styp;
    EXPECT_EQ(d.error().message(),
              "this reader does not implement a decay radiation type the format does not define");
  }
}

// Both spectra are gamma (STYP 0) and spectra is keyed by radiation name, so the second replaces
// the first with its two lines and normalization 0.5.
TEST(DecayRecord, LaterSpectrumOfSameTypeWins) {
  DecaySpec spec;
  spec.spectra = {endf_test::line_spectrum(0, 1.0, {{1.0e5, 1.0}}),
                  endf_test::line_spectrum(0, 0.5, {{2.0e5, 1.0}, {3.0e5, 0.5}})};
  auto d = Decay::from_material(decay_material(spec));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->spectra.size(), 1u);
  EXPECT_EQ(d->spectra.at("gamma").lines.size(), 2u);
  EXPECT_EQ(d->spectra.at("gamma").discrete_normalization, 0.5);
}

TEST(DecayRecord, PlaceholderJudgement) {
  struct Case {
    double light, em;
    bool spectra;
    double q;
    bool expected;
  } cases[] = {
      {100.0, 100.0, true, 300.0, true},     // a third of Q each
      {100.0, 100.0, false, 0.0, true},      // no spectra at all
      {0.0, 0.0, false, 0.0, false},         // L = 0
      {100.0, 100.2, true, 300.0, false},    // L and E_em differ
      {100.0, 100.0, true, 400.0, false},    // 3L far from Q
  };
  // The cases show the energies judged placeholders when the light and electromagnetic means are
  // equal and nonzero and either there are no spectra or 3L matches Q. With 100, 100 and Q 300,
  // 3·100 = 300 passes, while Q 400, a zero mean, or 100 against 100.2 fail.
  for (const auto& c : cases) {
    DecaySpec spec;
    // The third energy is zero; the one mode has RTYP 1, ratio 1 and the case's Q.
    spec.energies = {{c.light, 0.0}, {c.em, 0.0}, {0.0, 0.0}};
    spec.modes = {{1.0, 1.0, c.q}};
    if (c.spectra) spec.spectra = {endf_test::line_spectrum(0, 1.0, {{1.0e5, 1.0}})};
    auto d = Decay::from_material(decay_material(spec));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->placeholder_energies, c.expected) << c.light << " " << c.em << " " << c.q;
  }
}

TEST(DecayRecord, Inconsistencies) {
  DecaySpec sum_ok;
  // Branching ratios 0.509 + 0.5 = 1.009 raise no finding, while 0.52 + 0.5 = 1.02 below is
  // reported with that sum.
  sum_ok.modes = {{1.0, 0.509}, {2.0, 0.5}};
  EXPECT_TRUE(Decay::from_material(decay_material(sum_ok))->inconsistencies().empty());

  DecaySpec sum_bad;
  sum_bad.modes = {{1.0, 0.52}, {2.0, 0.5}};
  auto f = Decay::from_material(decay_material(sum_bad))->inconsistencies();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].kind, Finding::Kind::BranchingRatioSum);
  EXPECT_DOUBLE_EQ(f[0].sum, 1.02);

  DecaySpec it;
  // An IT mode (RTYP 3) with Q 100e3. The recorded energy is the sum of the first two means: 10e3
  // + 80e3 = 90e3 is reported as a mismatch, while 16e3 + 80e3 = 96e3 below passes.
  it.modes = {{3.0, 1.0, 100e3}};
  it.energies = {{10e3, 0.0}, {80e3, 0.0}};
  f = Decay::from_material(decay_material(it))->inconsistencies();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].kind, Finding::Kind::IsomericTransitionEnergy);
  EXPECT_EQ(f[0].expected, 100e3);
  EXPECT_EQ(f[0].recorded, 90e3);
  it.energies = {{16e3, 0.0}, {80e3, 0.0}};
  EXPECT_TRUE(Decay::from_material(decay_material(it))->inconsistencies().empty());

  DecaySpec zero;
  // A zero half-life with a decay mode is reported, whereas a stable record with no half-life
  // gives no finding even for a ratio sum of 0.3.
  zero.half_life = 0.0;
  zero.modes = {{1.0, 1.0}};
  f = Decay::from_material(decay_material(zero))->inconsistencies();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].kind, Finding::Kind::ZeroHalfLife);

  DecaySpec stable;
  stable.half_life.reset();
  stable.modes = {{1.0, 0.3}};
  EXPECT_TRUE(Decay::from_material(decay_material(stable))->inconsistencies().empty());
}

// Gamma lines with normalization 0.5, and a beta spectrum with LCON 2, holding lines and a
// continuum, whose continuum normalization fc is 2. Every intensity is scaled by the decay
// constant λ = ln 2 / T, with T = 10.
TEST(SpectrumSources, LinesAndContinuum) {
  DecaySpec spec;
  spec.half_life = 10.0;
  auto gamma = endf_test::line_spectrum(0, 0.5, {{1.0e5, 0.8}});
  auto beta = endf_test::line_spectrum(1, 1.0, {{2.0e5, 0.25}});
  beta.lcon = 2;
  beta.fc = 2.0;
  beta.continuum = endf::mf::mf8::ContinuousSpectrum{
      endf::function::Tabulated1D::new_({0.0, 1.0e6}, {1.0e-6, 0.0}), 1.0};
  spec.spectra = {gamma, beta};
  auto d = Decay::from_material(decay_material(spec));
  ASSERT_TRUE(d);
  auto sources = d->spectrum_sources();
  ASSERT_TRUE(sources) << sources.error().message();
  ASSERT_EQ(sources->size(), 3u);
  const double lambda = std::numbers::ln2 / 10.0;
  // radiation-name order: "beta-" before "gamma"
  EXPECT_EQ((*sources)[0].radiation, "beta-");
  // The beta lines come first as a discrete, non-tabular source of electrons.
  EXPECT_FALSE((*sources)[0].tabular);
  EXPECT_EQ((*sources)[0].particle, "electron");
  // The beta continuum follows as a tabular source. Its first intensity is λ · fc · y(0) = λ · 2 ·
  // 1e−6, and it carries no uncertainties.
  EXPECT_TRUE((*sources)[1].tabular);
  EXPECT_EQ((*sources)[1].interpolation, 2);
  EXPECT_EQ((*sources)[1].intensities[0], lambda * 2.0 * 1.0e-6);
  EXPECT_FALSE((*sources)[1].intensity_uncertainties);
  EXPECT_EQ((*sources)[2].particle, "photon");
  // A line's intensity is λ times the spectrum normalization times its RI, here λ · 0.5 · 0.8; its
  // uncertainty is scaled by the same λ · 0.5.
  EXPECT_EQ((*sources)[2].intensities[0], lambda * 0.5 * 0.8);
  EXPECT_EQ((*sources)[2].intensity_uncertainties->at(0), lambda * 0.5 * 0.01);
}

TEST(SpectrumSources, PositronLinesCarryTheBetaPlusIntensityOnly) {
  // An EC/beta+ spectrum: RI is the whole feeding of each level, RIS the
  // positron part (absent: pure electron capture, no positron).
  DecaySpec spec;
  spec.half_life = 10.0;
  auto ec = endf_test::line_spectrum(2, 0.5, {{1.5e6, 0.85}, {4.7e5, 0.15}});
  ec.lines[0].ris = endf::mf::mf8::Pair{0.149, 0.002};
  spec.spectra = {ec};
  auto d = Decay::from_material(decay_material(spec));
  ASSERT_TRUE(d);
  auto sources = d->spectrum_sources();
  ASSERT_TRUE(sources) << sources.error().message();
  ASSERT_EQ(sources->size(), 1u);
  const auto& src = sources->front();
  const double lambda = std::numbers::ln2 / 10.0;
  EXPECT_EQ(src.particle, "positron");
  EXPECT_EQ(src.energies, (std::vector<double>{1.5e6, 4.7e5}));
  // Only the first line has RIS, giving λ · 0.5 · 0.149; the second keeps its energy but gets
  // intensity 0, even though its RI is 0.15.
  EXPECT_EQ(src.intensities, (std::vector<double>{lambda * 0.5 * 0.149, 0.0}));
  EXPECT_EQ(*src.intensity_uncertainties, (std::vector<double>{lambda * 0.5 * 0.002, 0.0}));
}

TEST(SpectrumSources, NoSourcesWithoutDecay) {
  // Both an absent and a zero half-life give an empty list of sources even with a gamma line
  // present, and this counts as success, not an error.
  for (std::optional<double> t : {std::optional<double>(), std::optional<double>(0.0)}) {
    DecaySpec spec;
    spec.half_life = t;
    spec.spectra = {endf_test::line_spectrum(0, 1.0, {{1.0e5, 1.0}})};
    auto sources = Decay::from_material(decay_material(spec))->spectrum_sources();
    ASSERT_TRUE(sources);
    EXPECT_TRUE(sources->empty());
  }
}

TEST(SpectrumSources, MalformedContinuaAndCovariances) {
  using endf::function::Tabulated1D;
  // A continuous beta spectrum (LCON 1) over three points, whose breakpoints and laws are set by
  // hand so that each case below is malformed.
  auto continuum = [](std::vector<std::int32_t> nbt, std::vector<std::int32_t> law) {
    endf::mf::mf8::Spectrum s;
    s.styp = 1;
    s.lcon = 1;
    auto t = Tabulated1D::new_({0.0, 1.0, 2.0}, {1.0, 1.0, 0.0});
    t.breakpoints = std::move(nbt);
    t.interpolation = std::move(law);
    s.continuum = endf::mf::mf8::ContinuousSpectrum{t, 1.0};
    return s;
  };
  struct Case {
    endf::mf::mf8::Spectrum spectrum;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({continuum({1, 3}, {2, 2}),
                   "this reader does not implement a continuous decay spectrum with more than one "
                   "interpolation region"});
  cases.push_back({continuum({}, {}),
                   "this reader does not implement a continuous decay spectrum with no "
                   "interpolation region"});
  cases.push_back({continuum({3}, {6}), "\"6\" is not an interpolation scheme this reader knows"});
  auto claims = continuum({3}, {2});
  claims.continuum.reset();
  cases.push_back({claims, "this reader does not implement a spectrum that claims a continuum and gives none"});
  auto cov_no_lines = endf_test::line_spectrum(0, 1.0, {});
  cov_no_lines.discrete_covariance = endf::mf::mf8::DiscreteCovariance{{1.0}, {0.1}, 0};
  cases.push_back({cov_no_lines,
                   "this reader does not implement a lines covariance on a decay spectrum that has "
                   "no lines"});
  auto ccov = continuum({3}, {2});
  ccov.continuum_covariance = endf::mf::mf8::ContinuousCovariance{{1.0, 2.0}, {0.1}, 5, 2};
  cases.push_back({ccov,
                   "this reader does not implement a decay continuum covariance whose LIST header "
                   "does not match its values"});
  // Each record still builds; the fault is reported only when spectrum_sources reads the spectrum.
  for (const auto& c : cases) {
    DecaySpec spec;
    spec.spectra = {c.spectrum};
    auto d = Decay::from_material(decay_material(spec));
    ASSERT_TRUE(d);
    auto sources = d->spectrum_sources();
    ASSERT_FALSE(sources) << c.message;
    EXPECT_EQ(sources.error().message(), c.message);
  }
}

// The lines covariance's LB and declared count come from its LIST header.
TEST(SpectrumSources, LinesCovarianceHeaderFromText) {
  using endf_test::Text;
  // A decay section with one STYP 0 spectrum holding one line and LCOV 2. The last LIST is the
  // lines covariance, with LS 1 in L1, the given LB in L2 and NE in N2, over five values.
  auto section = [](std::int64_t ne, std::int64_t lb) {
    Text t(8, 457);
    t.cont(27060, 59.4, 0, 0, 0, 1);
    t.list(1.0e3, 1.0, 0, 0, 3, {1.0, 0.0, 2.0, 0.0, 0.0, 0.0});
    t.list(5.0, 1.0, 0, 0, 1, {1.0, 0.0, 1.0e6, 0.0, 1.0, 0.0});
    t.list(0.0, 0.0, 0, 2, 1, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0});  // STYP 0, LCOV 2, one line
    t.list(1.0e5, 1.0, 0, 0, 0, {0.0, 0.0, 1.0, 0.01, 0.0, 0.0});
    t.list(0.0, 0.0, 1, lb, ne, {1.0e5, 2.0e5, 0.01, 0.02, 0.03});
    return t.text;
  };
  // The header travels in the parsed record: a material that keeps only the
  // parsed section reads the same as one that also keeps its text.
  for (const bool keep_text : {true, false}) {
    SCOPED_TRACE(keep_text ? "with the section text" : "parsed record only");
    auto read = [keep_text](const std::string& text) {
      endf::material::Material m;
      // Without the raw text, the covariance's LS, LB and NE must come from the parsed record
      // alone.
      if (keep_text) m.raw[{8, 457}] = text;
      auto parsed = endf::material::parse_section(8, 457, text);
      EXPECT_TRUE(parsed);
      m.parsed[{8, 457}] = *parsed;
      return Decay::from_material(m);
    };
    // NE = 2 with five values gives two energies and three covariance values.
    auto good = read(section(2, 5));
    ASSERT_TRUE(good) << good.error().message();
    auto sources = good->spectrum_sources();
    ASSERT_TRUE(sources) << sources.error().message();
    ASSERT_TRUE((*sources)[0].covariance);
    EXPECT_EQ((*sources)[0].covariance->ls, 1);
    EXPECT_EQ((*sources)[0].covariance->lb, 5);
    EXPECT_EQ((*sources)[0].covariance->energies.size(), 2u);
    EXPECT_EQ((*sources)[0].covariance->values.size(), 3u);

    auto bad = read(section(6, 5));  // declares six energies, five values in all
    ASSERT_TRUE(bad);
    auto failed = bad->spectrum_sources();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "this reader does not implement a decay lines covariance whose LIST header does not "
              "match its values");
  }
}

TEST(FissionYields, ReadNamesAndMismatch) {
  using endf_test::YieldSpec;
  namespace mf8 = endf::mf::mf8;
  // The independent yields have two energies, the first with two Cs137 products; the cumulative
  // yields share those energies. Each energy carries its own interpolation code: 0 then 2, and 0
  // then 3.
  auto mat = endf_test::yield_material(
      92235,
      {YieldSpec{0.0253, 0, {mf8::FissionProduct{55137, 1, 0.06, 0.001}, {55137, 0.5, 0.01, 0.0}}},
       YieldSpec{5e5, 2, {}}},
      {YieldSpec{0.0253, 0, {}}, YieldSpec{5e5, 3, {}}});
  auto y = FissionProductYields::from_material(mat);
  ASSERT_TRUE(y) << y.error().message();
  EXPECT_EQ(y->name, "U235");
  EXPECT_EQ(y->energies, (std::vector<double>{0.0253, 5e5}));
  // The product with state 1 is named Cs137_m1 and the one with 0.5 plain Cs137; interpolation
  // code 0 reads as an empty optional.
  EXPECT_EQ(y->independent[0][0].product, "Cs137_m1");
  EXPECT_EQ(y->independent[0][1].product, "Cs137");
  EXPECT_FALSE(y->independent_interpolation[0]);
  EXPECT_EQ(y->cumulative_interpolation[1], 3);

  // Three independent energies against two cumulative ones are refused.
  auto bad = endf_test::yield_material(92235, {YieldSpec{1}, YieldSpec{2}, YieldSpec{3}},
                                       {YieldSpec{1}, YieldSpec{2}});
  auto failed = FissionProductYields::from_material(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "the incident energies of the independent and cumulative yields must match");

  auto nan_zafp = endf_test::yield_material(92235, {YieldSpec{1, 0, {{std::nan(""), 0, 0.1, 0.0}}}});
  auto refused = FissionProductYields::from_material(nan_zafp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "this reader does not implement a fission product whose ZAFP or FPS is not a number");

  // With cumulative yields only, the energies come from them and independent stays empty.
  auto only459 = endf_test::yield_material(92235, {}, {YieldSpec{1}, YieldSpec{2}});
  auto c = FissionProductYields::from_material(only459);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->energies.size(), 2u);
  EXPECT_TRUE(c->independent.empty());
}

// Every decay evaluation of ENDF/B-VIII.1 reads (or fails with a reader
// message) and yields well-formed sources.
TEST(DecayRecordReal, WholeSublibraryReads) {
  // The test is skipped when the folder is absent. For every file the first material must read and
  // its sources must pair each energy with an intensity, and Cs137 must have a mode leading to
  // Ba137_m1.
  const auto dir = endf_test::data_dir() / "endf" / "decay-viii0";
  ENDF_TEST_REQUIRE_DATA(dir);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto mats = endf::material::get_materials(entry.path());
    ASSERT_TRUE(mats) << entry.path();
    ASSERT_FALSE(mats->empty());
    auto d = Decay::from_material(mats->front());
    ASSERT_TRUE(d) << entry.path() << ": " << d.error().message();
    auto sources = d->spectrum_sources();
    ASSERT_TRUE(sources) << entry.path() << ": " << sources.error().message();
    for (const auto& s : *sources) EXPECT_EQ(s.energies.size(), s.intensities.size());
    if (d->name == "Cs137") {
      bool to_isomer = false;
      for (const auto& m : d->modes) to_isomer |= m.daughter() == std::optional<std::string>("Ba137_m1");
      EXPECT_TRUE(to_isomer);
    }
  }
}

// The whole ENDF/B-VIII.1 decay sublibrary: every evaluation that the reader
// parses gives a decay record, and every record gives its sources.
TEST(DecayRecordReal, FullSublibrarySources) {
  const auto dir = endf_test::data_dir() / "endf" / "decay-viii1-full";
  ENDF_TEST_REQUIRE_DATA(dir);
  // Counts the evaluations read and those with at least one source. Source failures are gathered
  // and reported after the loop, so one bad file does not hide the others.
  std::size_t read = 0, with_sources = 0;
  std::vector<std::string> failures;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto mats = endf::material::get_materials(entry.path());
    const auto file = entry.path().filename().string();
    // The release's Li-8 and Li-9 decay sections are mis-formatted; they must
    // be refused, not misread.
    const bool malformed = file == "dec-003_Li_008.endf" || file == "dec-003_Li_009.endf";
    // A file that yields no material is accepted only when it is one of the two malformed files.
    if (!mats || mats->empty()) {
      EXPECT_TRUE(malformed) << file;
      continue;
    }
    auto d = Decay::from_material(mats->front());
    if (malformed) {
      EXPECT_FALSE(d) << file;
      continue;
    }
    ASSERT_TRUE(d) << entry.path() << ": " << d.error().message();
    ++read;
    auto sources = d->spectrum_sources();
    if (!sources) {
      failures.push_back(entry.path().filename().string() + ": " + sources.error().message());
      continue;
    }
    if (!sources->empty()) ++with_sources;
  }
  // Lower bounds on how many evaluations read and how many give at least one source.
  EXPECT_GT(read, 3800u);
  EXPECT_GT(with_sources, 1900u);
  for (const auto& f : failures) ADD_FAILURE() << f;
}
