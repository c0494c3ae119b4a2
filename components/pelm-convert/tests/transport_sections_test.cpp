// Flattening and raveling of tables, products.arrow, distributions.arrow,
// total_nu.arrow, fission_photon.arrow, the fission energy release and
// covariance.arrow.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include <fmt/format.h>

#include "arrow_read.hpp"
#include "endf/fission_energy.hpp"
#include "endf/material.hpp"
#include "endf/mf/mf1.hpp"
#include "endf/mf/photon.hpp"
#include "neutron_fixture.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_convert/covariance.hpp"
#include "pelm_convert/distributions.hpp"
#include "pelm_convert/fission_nu.hpp"
#include "pelm_convert/heating.hpp"
#include "pelm_convert/products.hpp"
#include "pelm_convert/univariate_flat.hpp"

namespace {

using namespace pelm_convert;
using endf::univariate::Discrete;
using endf::univariate::Mixture;
using endf::univariate::Tabular;
using univariate_flat::flatten;

// Each case traces the cumulative sum on x = {0, 1, 2}. The linear rule adds the trapezoid (p[i] +
// p[i+1]) / 2 * dx, so pdf {2, 0, 0} gives {0, 1, 1}. The histogram rule adds p[i] * dx, so the
// same pdf gives {0, 2, 2}. A flat pdf {1, 1, 1} gives {0, 1, 2} under both rules.
TEST(Flatten, CumulativeLists) {
  struct Case {
    std::vector<double> pdf;
    bool linear;
    std::vector<double> cdf;
  };
  for (const Case& c : std::vector<Case>{{{1, 1, 1}, true, {0, 1, 2}},
                                         {{1, 1, 1}, false, {0, 1, 2}},
                                         {{2, 0, 0}, true, {0, 1, 1}},
                                         {{2, 0, 0}, false, {0, 2, 2}}})
    EXPECT_EQ(univariate_flat::cdf(nullptr, {0, 1, 2}, c.pdf, c.linear), c.cdf);
  // A stored cumulative list is used only when its length matches the grid. Here two stored values
  // against three points are dropped, and the list is rebuilt from the pdf.
  const std::vector<double> stored{0.0, 0.5};  // wrong length: recomputed
  EXPECT_EQ(univariate_flat::cdf(&stored, {0, 1, 2}, {1, 1, 1}, true), (std::vector<double>{0, 1, 2}));
  // A single point has no interval to integrate, so the list is just the starting zero.
  EXPECT_EQ(univariate_flat::cdf(nullptr, {5}, {1}, true), (std::vector<double>{0.0}));
}

// The mixture's points are concatenated: 2 discrete lines plus 5 tabular points give 7 values and
// 7 cumulative entries. n_discrete counts the leading discrete lines. With the tabular component
// flagged non-linear the result carries interpolation 1, while an empty mixture falls back to 2.
TEST(Flatten, FormsAndMixtures) {
  Mixture mix;
  mix.weights = {0.3, 0.7};
  mix.components.emplace_back(Discrete{{1, 2}, {0.1, 0.2}, {0.1, 0.3}});
  mix.components.emplace_back(Tabular{{3, 4, 5, 6, 7}, {1, 1, 1, 1, 1}, {0.3, 0.4, 0.6, 0.8, 1.0}, false});
  const auto f = flatten(mix);
  EXPECT_EQ(f.values.size(), 7u);
  EXPECT_EQ(f.cdf.size(), 7u);
  EXPECT_EQ(f.n_discrete, 2u);
  EXPECT_EQ(f.interpolation, 1);
  EXPECT_EQ(flatten(Mixture{}).interpolation, 2);
  // A uniform law on [a, b] becomes two points with density 1 / (b - a), here 1 / 2. Its
  // cumulative list runs from 0 to 1 and it uses interpolation 1.
  const auto iso = univariate_flat::flatten_uniform(-1.0, 1.0);
  EXPECT_EQ(iso.values, (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(iso.pdf, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(iso.cdf, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(iso.interpolation, 1);
  // A zero-width interval yields zero densities rather than a division by zero.
  EXPECT_EQ(univariate_flat::flatten_uniform(1.0, 1.0).pdf, (std::vector<double>{0.0, 0.0}));
}

TEST(Ravel, BlocksAndOffsets) {
  // The fields are values, pdf, cdf, n_discrete and interpolation, in that order.
  univariate_flat::Flat a{{1, 2}, {10, 20}, {100, 200}, 0, 2};
  univariate_flat::Flat b{{3, 4, 5}, {30, 40, 50}, {300, 400, 500}, 1, 1};
  // ravel3 lays out all blocks' values, then all pdfs, then all cdfs, in one array. Each offset is
  // a block's start within each third: a has 2 points, so b starts at 2. The per-block integers
  // are kept in block order.
  const auto r = distributions::ravel3({a, b});
  EXPECT_EQ(r.data, (std::vector<double>{1, 2, 3, 4, 5, 10, 20, 30, 40, 50, 100, 200, 300, 400, 500}));
  EXPECT_EQ(r.offsets, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(r.interpolation, (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(r.n_discrete, (std::vector<std::int32_t>{0, 1}));
}

// A Kalbach-Mann row stores one flattened outgoing-energy table per incident energy. km_data holds
// its values, pdf and cdf, then the precompound r values, then the slope a values, one pair per
// outgoing point.
TEST(DistributionRows, KalbachMannAndCorrelatedLayouts) {
  endf::angle_energy::KalbachMann km;
  km.energy = {1e6};
  km.breakpoints = {1};
  km.interpolation = {2};
  km.energy_out.emplace_back(Tabular{{1, 2}, {0.5, 0.5}, {0, 1}, true});
  // With one r value for two outgoing points, the missing r is written as 0.0 (see km_data below).
  km.precompound.push_back(endf::function::Tabulated1D::new_({1, 2}, {0.3}));  // one r value short
  km.slope.push_back(endf::function::Tabulated1D::new_({1, 2}, {1.5, 1.6}));
  auto row = distributions::build_row(5, 0, 0, endf::angle_energy::AngleEnergy{km}, nullptr);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->type, "kalbach-mann");
  // Traced: values {1, 2}, pdf {0.5, 0.5}, cdf {0, 1}, r {0.3, 0.0 padded}, a {1.5, 1.6}.
  EXPECT_EQ(row->float_lists.at("km_data"), (std::vector<double>{1, 2, 0.5, 0.5, 0, 1, 0.3, 0.0, 1.5, 1.6}));
  EXPECT_EQ(row->int_lists.at("km_offsets"), (std::vector<std::int32_t>{0}));

  // A correlated row adds a cosine table per outgoing energy point. Here the first point gets a
  // 3-point linear table and the second a 2-point histogram table.
  endf::angle_energy::CorrelatedAngleEnergy c;
  c.energy = {1e6};
  c.energy_out.emplace_back(Tabular{{1, 2}, {0.5, 0.5}, {0, 1}, true});
  c.mu.push_back({Tabular{{-1, 0, 1}, {0.5, 0.5, 0.5}, {0, 0.5, 1}, true},
                  Tabular{{-1, 1}, {0.5, 0.5}, {0, 1}, false}});
  auto corr = distributions::build_row(5, 0, 1, endf::angle_energy::AngleEnergy{c}, nullptr);
  ASSERT_TRUE(corr);
  // After values, pdf and cdf come two doubles per outgoing point. 2.0 and 1.0 match
  // corr_mu_interp, and 0.0 and 3.0 match corr_mu_offsets, since the first cosine table has 3
  // points.
  EXPECT_EQ(corr->float_lists.at("corr_eout_data"),
            (std::vector<double>{1, 2, 0.5, 0.5, 0, 1, 2.0, 1.0, 0.0, 3.0}));
  EXPECT_EQ(corr->int_lists.at("corr_mu_offsets"), (std::vector<std::int32_t>{0, 3}));
  EXPECT_EQ(corr->int_lists.at("corr_mu_interp"), (std::vector<std::int32_t>{2, 1}));
  // The raveled cosine tables hold 5 points, times three arrays (values, pdf, cdf), giving 15.
  EXPECT_EQ(corr->float_lists.at("corr_mu_data").size(), 15u);
  // No breakpoints were set on c, so the row must not carry a non-empty breakpoint list.
  EXPECT_FALSE(corr->int_lists.contains("corr_breakpoints") && !corr->int_lists.at("corr_breakpoints").empty());

  // The trailing doubles become interpolation 2, 2 and offsets 0, 2. This is consistent with a
  // two-point isotropic table per outgoing point.
  c.mu.clear();  // no cosine tables: isotropic, law 2
  auto bare = distributions::build_row(5, 0, 1, endf::angle_energy::AngleEnergy{c}, nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->float_lists.at("corr_eout_data"),
            (std::vector<double>{1, 2, 0.5, 0.5, 0, 1, 2.0, 2.0, 0.0, 2.0}));
}

// Each incident energy's uniform angle law is flattened like flatten_uniform(-1, 1) and raveled.
// Both tables' cosines come first, then both pdfs (0.5 each), then both cdfs {0, 1}.
TEST(DistributionRows, UncorrelatedAnglesLawsAndRefusals) {
  endf::angle_energy::Uncorrelated u;
  u.angle = endf::mf::mf4::AngleDistribution{{1.0, 2e7},
                                             {endf::mf::mf4::AngleUniform{-1, 1},
                                              endf::mf::mf4::AngleUniform{-1, 1}}};
  auto row = distributions::build_row(2, 0, 0, endf::angle_energy::AngleEnergy{u}, nullptr);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->float_lists.at("angle_mu_data"),
            (std::vector<double>{-1, 1, -1, 1, 0.5, 0.5, 0.5, 0.5, 0, 1, 0, 1}));
  EXPECT_EQ(row->int_lists.at("angle_mu_interpolation"), (std::vector<std::int32_t>{1, 1}));
  // Without an energy law the row has no energy distribution type.
  EXPECT_FALSE(row->energy_dist_type);

  // A Legendre angle law at any incident energy makes the whole row fail. The error message starts
  // with the MT number.
  u.angle->distributions[1] = endf::mf::mf4::AngleLegendre{{0.1}};
  auto legendre = distributions::build_row(51, 0, 0, endf::angle_energy::AngleEnergy{u}, nullptr);
  ASSERT_FALSE(legendre);
  EXPECT_EQ(legendre.error().message().rfind("MT 51 gives its angular distribution as Legendre coefficients", 0), 0u);

  endf::angle_energy::Uncorrelated law;
  // The energy law LF=1 (arbitrary tabulated) is refused, and the error names it.
  law.energy = endf::mf::mf5::EnergyDistribution{endf::mf::mf5::ArbitraryTabulated{}};
  auto lf1 = distributions::build_row(18, 0, 0, endf::angle_energy::AngleEnergy{law}, nullptr);
  ASSERT_FALSE(lf1);
  EXPECT_NE(lf1.error().message().find("(LF=1, arbitrary tabulated)"), std::string::npos);
  // A level-inelastic law yields type "level". Its first field becomes the energy_threshold float.
  law.energy = endf::mf::mf5::EnergyDistribution{endf::mf::mf5::LevelInelastic{1e6, 0.9}};
  auto level = distributions::build_row(51, 0, 0, endf::angle_energy::AngleEnergy{law}, nullptr);
  ASSERT_TRUE(level);
  EXPECT_EQ(*level->energy_dist_type, "level");
  EXPECT_EQ(level->floats.at("energy_threshold"), 1e6);
}

// A model with no products still writes both files, each with zero rows.
TEST(ProductSections, RowsApplicabilityAndRefusal) {
  pconv_test::TempDir dir;
  auto m = pconv_test::small_model();
  ASSERT_TRUE(products::write_products(m, dir.path()));
  ASSERT_TRUE(distributions::write_distributions(m, dir.path()));
  EXPECT_EQ(pconv_test::read_back(dir.path() / "products.arrow").batches[0]->num_rows(), 0);
  EXPECT_EQ(pconv_test::read_back(dir.path() / "distributions.arrow").batches[0]->num_rows(), 0);

  endf::product::Product n;
  // A polynomial yield is stored as its coefficients unchanged in yield_data. A tabulated yield of
  // 3 points stores x and y, giving 6 values.
  n.yield = endf::product::Polynomial{{1.0, 0.5}};
  for (int k = 0; k < 3; ++k)
    n.distributions.push_back(endf::angle_energy::AngleEnergy{endf::angle_energy::NBody{3, 2.0, 1.0, -1.0}});
  // Only one applicability table is given for three distributions, so only the first distribution
  // row gets non-null applicability_data.
  n.applicability.push_back(endf::function::Tabulated1D::new_({1, 2}, {1, 1}));
  endf::product::Product g;
  g.particle = "photon";
  g.yield = endf::function::Tabulated1D::new_({1, 2, 3}, {4, 5, 6});
  m.reactions.at(16).products = {n, g};
  ASSERT_TRUE(products::write_products(m, dir.path()));
  ASSERT_TRUE(distributions::write_distributions(m, dir.path()));
  auto p = pconv_test::read_back(dir.path() / "products.arrow").batches[0];
  ASSERT_EQ(p->num_rows(), 2);
  EXPECT_EQ(pconv_test::list_doubles(p->GetColumnByName("yield_data"), 0), (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(pconv_test::list_doubles(p->GetColumnByName("yield_data"), 1).size(), 6u);
  // yield_breakpoints has no nulls even for the polynomial yield.
  EXPECT_EQ(p->GetColumnByName("yield_breakpoints")->null_count(), 0);
  EXPECT_TRUE(nuclear_data_schema::check_batch("products.arrow", *p->schema()));
  auto d = pconv_test::read_back(dir.path() / "distributions.arrow").batches[0];
  // Three rows come from the neutron's three N-body distributions; the photon product has none.
  ASSERT_EQ(d->num_rows(), 3);
  const auto app = d->GetColumnByName("applicability_data");
  EXPECT_FALSE(app->IsNull(0));
  EXPECT_TRUE(app->IsNull(1));
  EXPECT_TRUE(app->IsNull(2));
  // An N-body distribution has no energy_dist_type, so the column is null.
  EXPECT_TRUE(d->GetColumnByName("energy_dist_type")->IsNull(0));
  EXPECT_TRUE(nuclear_data_schema::check_batch("distributions.arrow", *d->schema()));
  EXPECT_EQ(d->num_columns(), 50);

  // Only neutrons and photons are accepted as products. Any other particle fails the write, and
  // the error gives the MT and the product index.
  m.reactions.at(16).products[1].particle = "alpha";
  auto bad = products::write_products(m, dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "MT 16 product 1 is a \"alpha\", which the neutron format has no column for; it holds "
            "neutrons and photons only");
}

// write_total_nu returns a success flag wrapped in a result. It is false when no reaction supplies
// a total-emission derived product, and then no failure is reported.
TEST(FissionSections, TotalNuFromTheFirstFissionReactionWithOne) {
  pconv_test::TempDir dir;
  auto m = pconv_test::small_model();
  auto none = fission_nu::write_total_nu(m, dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  endf::reaction::Reaction first_chance;
  first_chance.mt = 19;
  endf::product::Product total;
  // The nu product is taken from derived_products with emission mode Total. It is written as one
  // row whose yield_data holds 3 x plus 3 y values.
  total.emission_mode = endf::product::EmissionMode::Total;
  total.yield = endf::function::Tabulated1D::new_({1, 2, 3}, {2.4, 2.5, 2.6});
  first_chance.derived_products.push_back(total);
  m.reactions.emplace(19, first_chance);
  ASSERT_TRUE(*fission_nu::write_total_nu(m, dir.path()));
  auto b = pconv_test::read_back(dir.path() / "total_nu.arrow").batches[0];
  EXPECT_EQ(pconv_test::strings_of(b->GetColumnByName("emission_mode")), (std::vector<std::string>{"total"}));
  EXPECT_EQ(pconv_test::list_doubles(b->GetColumnByName("yield_data"), 0).size(), 6u);
  EXPECT_TRUE(nuclear_data_schema::check_batch("total_nu.arrow", *b->schema()));
}

// The helper builds a fissile material, MAT 9443 with lfi = 1. Every component of the energy
// release gets the same polynomial, made from the given values with zero uncertainties. A nu-bar
// polynomial {2.4, 1e-7} is added only when asked for.
endf::material::Material fissile(std::int64_t nply, std::vector<double> values, bool nubar) {
  endf::material::Material m;
  m.mat = 9443;
  endf::mf::mf1::Mf1Mt451 info;
  info.lfi = 1;
  m.parsed.emplace(endf::material::Key{1, 451}, info);
  endf::mf::mf1::Mf1Mt458 release;
  release.nply = nply;
  for (auto& c : release.components) {
    endf::mf::mf1::EnergyReleasePolynomial p;
    for (double v : values) p.terms.emplace_back(v, 0.0);
    c = p;
  }
  m.parsed.emplace(endf::material::Key{1, 458}, release);
  if (nubar) {
    endf::mf::mf1::Mf1Mt452 nu;
    nu.nu = endf::mf::mf1::NuPolynomial{{2.4, 1e-7}};
    m.parsed.emplace(endf::material::Key{1, 452}, nu);
  }
  return m;
}

TEST(FissionEnergy, SherBeckQuadraticAndRefusals) {
  using endf::fission_energy::Polynomial;
  // nply = 0 takes the Sher-Beck path, which builds energy-dependent terms from the nu-bar.
  // Fragments keep only the constant.
  auto thermal = heating::fission_energy_release(fissile(0, {6.5e6}, true));
  ASSERT_TRUE(thermal && *thermal) << (thermal ? "" : thermal.error().message());
  const auto& r = **thermal;
  EXPECT_EQ(std::get<Polynomial>(r.betas).coefficients, (std::vector<double>{6.5e6, -0.075}));
  EXPECT_EQ(std::get<Polynomial>(r.neutrinos).coefficients, (std::vector<double>{6.5e6, -0.105}));
  EXPECT_EQ(std::get<Polynomial>(r.fragments).coefficients, (std::vector<double>{6.5e6}));
  // The prompt-neutron slope works out as 1.307 - 8.07e6 * 1e-7 = 1.307 - 0.807 = 0.5, which ties
  // it to the nu-bar slope 1e-7.
  EXPECT_EQ(std::get<Polynomial>(r.prompt_neutrons).coefficients,
            (std::vector<double>{6.5e6, 1.307 - 8.07e6 * 1e-7}));

  // Without a nu-bar the Sher-Beck release cannot be built. The error opens with the MF=1 MT=458
  // notice and carries the reason in parentheses.
  auto no_nubar = heating::fission_energy_release(fissile(0, {6.5e6}, false));
  ASSERT_FALSE(no_nubar);
  EXPECT_NE(no_nubar.error().message().find(
                "(this reader does not implement the Sher-Beck fission energy release without a nu-bar "
                "to build it from)"),
            std::string::npos);
  EXPECT_EQ(no_nubar.error().message().rfind("the evaluation has a fission energy release (MF=1 MT=458)", 0), 0u);

  // With nply = 2, a quadratic term of 1e-3 comes out as 1e-9, while 1e-7 is kept as given.
  auto quadratic = heating::fission_energy_release(fissile(2, {1.0, 2.0, 1e-3}, true));
  ASSERT_TRUE(quadratic);
  EXPECT_EQ(std::get<Polynomial>((*quadratic)->fragments).coefficients[2], 1e-9);
  auto small = heating::fission_energy_release(fissile(2, {1.0, 2.0, 1e-7}, true));
  EXPECT_EQ(std::get<Polynomial>((*small)->fragments).coefficients[2], 1e-7);
  // evaluate sums c[k] E^k: 1 + 2*2 + 3*4 = 17.
  EXPECT_EQ(endf::fission_energy::evaluate(Polynomial{{1.0, 2.0, 3.0}}, 2.0), 17.0);

  // A material without MT=458 gives success with no release, not an error.
  endf::material::Material plain;
  auto nothing = heating::fission_energy_release(plain);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  pconv_test::TempDir dir;
  // An empty delayed_photons polynomial makes the photon section fail before anything is written,
  // so no file exists afterwards.
  auto empty = **thermal;
  empty.delayed_photons = Polynomial{};
  auto refused = fission_nu::write_fission_photon(empty, dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("the delayed_photons term of the fission energy release", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fission_photon.arrow"));
  // The photon section has two rows, prompt_photons then delayed_photons.
  ASSERT_TRUE(fission_nu::write_fission_photon(**thermal, dir.path()));
  auto b = pconv_test::read_back(dir.path() / "fission_photon.arrow").batches[0];
  EXPECT_EQ(pconv_test::strings_of(b->GetColumnByName("role")),
            (std::vector<std::string>{"prompt_photons", "delayed_photons"}));
  EXPECT_TRUE(nuclear_data_schema::check_batch("fission_photon.arrow", *b->schema()));
}

// file3_xs interpolates linearly: 1.5 gives 15. Points within 1e-10 outside the grid take the end
// values, and points further out (3.0, 0.5) give 0. An MT missing from the material gives zeros.
TEST(HeatingTapes, File3ValuesAtEnergies) {
  endf::material::Material m;
  endf::material::Mf3 mf3;
  mf3.table = endf::function::Tabulated1D::new_({1.0, 2.0}, {10.0, 20.0});
  m.parsed.emplace(endf::material::Key{3, 301}, mf3);
  EXPECT_EQ(heating::file3_xs(m, 301, {1.0 - 1e-10, 1.5, 2.0 + 1e-10, 3.0, 0.5}),
            (std::vector<double>{10.0, 15.0, 20.0, 0.0, 0.0}));
  EXPECT_EQ(heating::file3_xs(m, 318, {1.0}), (std::vector<double>{0.0}));
}

// The helper makes a subsection with nc empty NC blocks and ni identical NI blocks. Each NI block
// has LB=5, LS=1 and a two-point energy grid {1, 2}.
endf::mf::covariance::Mf33Subsection subsection(std::int64_t mt1, int nc, int ni) {
  endf::mf::covariance::Mf33Subsection s;
  s.mt1 = mt1;
  for (int k = 0; k < nc; ++k) s.nc.push_back({});
  for (int k = 0; k < ni; ++k) {
    endf::mf::covariance::NiSubsection n;
    n.lb = 5;
    n.ls = 1;
    n.nt = 4;
    n.ne = 2;
    n.ek = {1.0, 2.0};
    n.matrix5 = {0.1};
    s.ni.push_back(n);
  }
  return s;
}

// Rows follow key order, so MT 16's lumped row comes before MT 102. MT 102's first subsection
// gives one NC and two NI rows, and its second gives one NI row, making 5. The raw MF=3 entry adds
// no row.
TEST(CovarianceSection, RowsOrderLumpedAndSaturation) {
  pconv_test::TempDir dir;
  endf::material::Material m;
  m.mat = 2631;
  endf::mf::covariance::Mf33 capture;
  capture.subsections = {subsection(102, 1, 2), subsection(3'000'000'000LL, 0, 1)};
  endf::mf::covariance::Mf33 lumped;
  lumped.mtl = 851;
  m.parsed.emplace(endf::material::Key{33, 102}, capture);
  m.parsed.emplace(endf::material::Key{33, 16}, lumped);
  m.raw.emplace(endf::material::Key{33, 102}, "");
  m.raw.emplace(endf::material::Key{33, 16}, "");
  m.raw.emplace(endf::material::Key{3, 1}, "");
  ASSERT_TRUE(covariance::write_covariance(m, dir.path()));
  auto b = pconv_test::read_back(dir.path() / "covariance.arrow").batches[0];
  ASSERT_EQ(b->num_rows(), 5);
  EXPECT_TRUE(nuclear_data_schema::check_batch("covariance.arrow", *b->schema()));
  EXPECT_EQ(pconv_test::strings_of(b->GetColumnByName("kind")),
            (std::vector<std::string>{"lumped", "nc", "ni", "ni", "ni"}));
  // The helper views a column as 32-bit integers; the test indexes rows without checking the type.
  auto ints = [&](const char* name) {
    return std::static_pointer_cast<arrow::Int32Array>(b->GetColumnByName(name));
  };
  EXPECT_EQ(ints("mtl")->Value(0), 851);
  EXPECT_TRUE(ints("mat1")->IsNull(0));
  EXPECT_TRUE(ints("lb")->IsNull(0));
  EXPECT_EQ(ints("mtl")->Value(1), 0);
  // block_idx counts a subsection's NC blocks first, then its NI blocks (0, 1, 2). It restarts at
  // 0 in the next subsection, and subsection_idx advances.
  EXPECT_EQ(ints("block_idx")->Value(3), 2);
  EXPECT_EQ(ints("block_idx")->Value(4), 0);
  EXPECT_EQ(ints("subsection_idx")->Value(4), 1);
  // An mt1 of 3e9 does not fit 32 bits and is stored saturated at INT32_MAX.
  EXPECT_EQ(ints("mt1")->Value(4), 2147483647);
  EXPECT_EQ(ints("lb")->Value(2), 5);
  // NI rows carry lb and lt values, fkk but no fk, and a null lty.
  EXPECT_EQ(ints("lt")->Value(2), 0);
  EXPECT_TRUE(b->GetColumnByName("fk")->IsNull(2));
  EXPECT_FALSE(b->GetColumnByName("fkk")->IsNull(2));
  EXPECT_TRUE(ints("lty")->IsNull(2));
  // NC rows store their integers as zeros, not nulls; their NI-only columns such as ei are null.
  EXPECT_EQ(ints("mats")->Value(1), 0);  // NC LTY 0: present zeros
  EXPECT_TRUE(b->GetColumnByName("ei")->IsNull(1));
  EXPECT_EQ(ints("mat")->Value(3), 2631);

  // A component of a lumped reaction with subsections (here 2) is refused with a message giving
  // the MAT, the MT and the lumped MT.
  lumped.subsections = {subsection(1, 0, 1), subsection(1, 0, 1)};
  m.parsed.insert_or_assign(endf::material::Key{33, 16}, lumped);
  auto bad = covariance::write_covariance(m, dir.path() / "nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "MAT 2631 MF=33 MT=16 is a component of lumped reaction MT=851 but has 2 subsections; "
            "ENDF-102 33.2.3 requires NL=0 for a lumped reaction's component");

  // A material with no MF=33 succeeds and writes no covariance file.
  endf::material::Material without;
  ASSERT_TRUE(covariance::write_covariance(without, dir.path() / "none"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none" / "covariance.arrow"));
}

}  // namespace

namespace {

// The tapes here hold no material, while the model has 2 temperatures. The counts must match
// because materials are paired with temperatures by position. On mismatch the model is left
// unchanged: MT 301 keeps its values and MT 901 is not added.
TEST(HeatingTapes, PositionalMismatchLeavesTheModelAlone) {
  pconv_test::TempDir dir;
  // Tapes with a identification line and no material.
  for (const char* name : {"heatr", "heatr_local"})
    std::ofstream(dir.path() / name) << " empty HEATR tape                                                   1 0  0    0\n";
  auto m = pconv_test::small_model();
  const auto before = m.reactions.at(301);
  endf::material::Material evaluation;
  auto r = heating::add_heating_local(m, evaluation, dir.path() / "heatr", dir.path() / "heatr_local");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "the HEATR tapes hold 0 and 0 materials for 2 temperatures; they are matched "
            "positionally, so a mismatch would silently pair a KERMA with the wrong temperature");
  EXPECT_EQ(m.reactions.at(301), before);
  EXPECT_FALSE(m.reactions.contains(901));
}

}  // namespace

namespace {

// An ENDF-6 line of a HEATR tape: six fields, then MAT, MF and MT.
std::string tape_line(const std::vector<std::string>& fields, int mat, int mf, int mt) {
  // Each field is right-aligned in 11 columns and padded to 66 columns. Then come MAT in 4
  // columns, MF in 2 and MT in 3.
  std::string out;
  for (const auto& f : fields) out += fmt::format("{:>11}", f);
  out += std::string(66 - out.size(), ' ');
  return out + fmt::format("{:>4}{:>2}{:>3}\n", mat, mf, mt);
}

// One material holding MF=3 MT 301 and MT 318 on the given energies.
std::string heatr_material(const std::vector<double>& e, const std::vector<double>& k301,
                           const std::vector<double>& k318) {
  // For each of MT 301 and 318 the helper writes a header, a TAB1 control line with one range of
  // e.size() points, a line giving interpolation 2, and the data. A section-end line follows (MT
  // 0). After both MTs come a file-end line (MF 0) and a material-end line (MAT 0).
  const int mat = 9443;
  std::string out;
  for (const auto& [mt, y] : std::vector<std::pair<int, std::vector<double>>>{{301, k301}, {318, k318}}) {
    out += tape_line({"9.424100E+4", "2.389780E+2", "0", "0", "0", "0"}, mat, 3, mt);
    out += tape_line({"0.0", "0.0", "0", "0", "1", std::to_string(e.size())}, mat, 3, mt);
    out += tape_line({std::to_string(e.size()), "2"}, mat, 3, mt);
    std::vector<std::string> row;
    for (std::size_t j = 0; j < e.size(); ++j) {
      row.push_back(fmt::format("{:.5E}", e[j]));
      row.push_back(fmt::format("{:.5E}", y[j]));
      // Three (E, y) pairs fill the six fields of a line, and a shorter last line flushes any
      // remainder.
      if (row.size() == 6 || j + 1 == e.size()) {
        out += tape_line(row, mat, 3, mt);
        row.clear();
      }
    }
    out += tape_line({}, mat, 3, 0);
  }
  out += tape_line({}, mat, 0, 0);
  out += tape_line({}, 0, 0, 0);
  return out;
}

// Where the evaluation gives its fission photons in MF=12/13 MT=18, non-local
// HEATR takes their energy out of the fission KERMA (MT 318 below its local
// value); where it lumps them into MF=13 MT=3, HEATR takes it out of the total
// and both MT 318 agree.  The corrected total heating replaces HEATR's
// fission KERMA by the fragments' and betas' energy in both cases, taking the
// prompt photon energy of MF=1 MT=458 as what left with the lumped photons;
// without lumped photons MT 318 is taken as HEATR gives it.
TEST(HeatingTapes, FissionPhotonsLumpedIntoMt3) {
  // Traced at 2e7 eV with the lumped photons, the corrected value is 175.5 - 183 + 170 + 6 + 8 =
  // 176.5. Without them it is 175.5 - 183 + 170 + 6 = 168.5. Below 1 MeV both cases give 176.5 -
  // 176 + 176 = 176.5.
  const std::vector<double> e{1e-5, 1.0, 1e6, 2e7};
  // Per fission (sigma_f = 1 b), in MeV: local fission KERMA 183; non-local
  // 176 where the 7 of fission photons come out of MT 318, 183 where they are
  // lumped.
  const std::vector<double> local_318(4, 183e6);
  const std::vector<double> nonlocal_318{176e6, 176e6, 183e6, 183e6};
  struct Case {
    const char* name;
    bool lumped;
    std::vector<double> corrected;
  };
  for (const Case& c : {Case{"lumped from 1 MeV", true, {176.5e6, 176.5e6, 176.5e6, 176.5e6}},
                        Case{"no lumped photons", false, {176.5e6, 176.5e6, 168.5e6, 168.5e6}}}) {
    SCOPED_TRACE(c.name);
    pconv_test::TempDir dir;
    // Each tape opens with a MAT 1 identification line and ends with MAT -1. It holds one material
    // per model temperature, paired positionally with 294K and 600K.
    std::ofstream(dir.path() / "heatr") << tape_line({}, 1, 0, 0) << heatr_material(e, {0, 0, 0, 0}, nonlocal_318)
                                        << heatr_material(e, {0, 0, 0, 0}, nonlocal_318) << tape_line({}, -1, 0, 0);
    std::ofstream(dir.path() / "heatr_local")
        << tape_line({}, 1, 0, 0) << heatr_material(e, std::vector<double>(4, 184e6), local_318)
        << heatr_material(e, std::vector<double>(4, 184e6), local_318) << tape_line({}, -1, 0, 0);

    endf::material::Material evaluation;
    evaluation.mat = 9443;
    endf::mf::mf1::Mf1Mt451 info;
    info.lfi = 1;
    evaluation.parsed.emplace(endf::material::Key{1, 451}, info);
    evaluation.raw.emplace(endf::material::Key{1, 451}, "");
    // EFR 170, EGP 8, EB 6 MeV, no energy dependence.
    endf::mf::mf1::Mf1Mt458 release;
    release.nply = 1;
    const std::array<double, 9> values{170e6, 0, 0, 8e6, 0, 6e6, 0, 0, 0};
    for (std::size_t k = 0; k < 9; ++k)
      release.components[k] = endf::mf::mf1::EnergyReleasePolynomial{{{values[k], 0.0}, {0.0, 0.0}}};
    evaluation.parsed.emplace(endf::material::Key{1, 458}, release);
    evaluation.raw.emplace(endf::material::Key{1, 458}, "");
    if (c.lumped) {
      endf::mf::photon::Mf13 lumped;
      // The lumped photon yield is tabulated only from 1 MeV to 2e7 eV, so only the upper two
      // energies lose the 8 MeV of lumped photons.
      lumped.total = endf::function::Tabulated1D::new_({1e6, 2e7}, {1.0, 1.0});
      evaluation.parsed.emplace(endf::material::Key{13, 3}, lumped);
      evaluation.raw.emplace(endf::material::Key{13, 3}, "");
    }

    auto m = pconv_test::small_model();
    // Non-local total: 0.5 of other heating plus the fission KERMA, less the
    // 8 of lumped photons (7 of them fission's) from 1 MeV on.
    for (auto& entry : m.reactions.at(301).xs) entry.second.y = {176.5e6, 176.5e6, 175.5e6, 175.5e6};
    auto r = heating::add_heating_local(m, evaluation, dir.path() / "heatr", dir.path() / "heatr_local");
    ASSERT_TRUE(r) << r.error().message();
    for (const char* label : {"294K", "600K"}) EXPECT_EQ(m.reactions.at(301).xs.at(label).y, c.corrected) << label;
  }
}

}  // namespace
