// The decay, reactions and fission-yields subsection writers.
#include "kova_convert/writers.hpp"

#include <numbers>

#include <gtest/gtest.h>

#include "endf/testing/decay_fixtures.hpp"
#include "kova/common/stop.hpp"
#include "convert_fixtures.hpp"

using convert_test::f64_at;
using convert_test::null_at;
using convert_test::read_batch;
using convert_test::Scratch;
using convert_test::str_at;
using endf::chain::Nuclide;
using endf_test::DecaySpec;

// Of the three materials, only the one with a half-life yields an entry: the stable Fe56 and the
// default-constructed material are dropped, not refused. Its rows come out alpha before gamma even
// though the spectra are given gamma first.
TEST(DecaySources, RowsInRadiationOrderAndSkips) {
  DecaySpec spec;
  spec.half_life = 10.0;
  auto gamma = endf_test::line_spectrum(0, 0.5, {{1.0e5, 0.8}});
  auto alpha = endf_test::line_spectrum(4, 1.0, {{5.0e6, 1.0}});
  spec.spectra = {gamma, alpha};
  DecaySpec stable;
  stable.za = 26056;
  stable.half_life.reset();
  stable.spectra = {gamma};
  auto sources = kova_convert::decay_sources(
      {endf_test::decay_material(spec), endf_test::decay_material(stable), endf::material::Material{}});
  ASSERT_TRUE(sources) << sources.error().message();
  ASSERT_EQ(sources->size(), 1u);
  const auto& rows = sources->at("Co60");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].radiation, "alpha");
  EXPECT_EQ(rows[1].type, "discrete");
  EXPECT_EQ(rows[1].particle, "photon");
  // Worked number: ln2 / 10 ≈ 0.0693 per second, times the spectrum factor 0.5 and the line
  // intensity 0.8, gives ≈ 0.0277 photons per second per atom. EXPECT_EQ compares bit for bit, so
  // the product is written in the order the writer multiplies.
  EXPECT_EQ(rows[1].intensities[0], std::numbers::ln2 / 10.0 * 0.5 * 0.8);
  // A discrete line row carries no interpolation law.
  EXPECT_FALSE(rows[1].interpolation);

  // This is a copy, so the spectrum given a false continuum flag leaves `spec` unchanged for the
  // later tests.
  auto broken = spec;
  broken.spectra[0].lcon = 1;  // claims a continuum, gives none
  auto failed = kova_convert::decay_sources({endf_test::decay_material(broken)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "this reader does not implement a spectrum that claims a continuum and gives none");
}

// The decay sources of a whole sublibrary take a while: a conversion asked to
// stop stops between evaluations.
TEST(DecaySources, StopBetweenEvaluationsWhenAsked) {
  DecaySpec spec;
  spec.half_life = 10.0;
  spec.spectra = {endf_test::line_spectrum(0, 0.5, {{1.0e5, 0.8}})};
  // Three identical evaluations give boundaries between evaluations where a stop can be noticed.
  const std::vector<endf::material::Material> materials(3, endf_test::decay_material(spec));
  kova::stop::Token token;
  const kova::stop::Scope scope(&token);
  // While the token in scope is not raised, the call runs to the end. Once it is raised, the same
  // call throws Stopped instead of returning an error result.
  ASSERT_TRUE(kova_convert::decay_sources(materials));
  token.raise();
  EXPECT_THROW((void)kova_convert::decay_sources(materials), kova::stop::Stopped);
}

TEST(WriteDecay, ThreeFiles) {
  Scratch dir;
  Nuclide co;
  co.name = "Co60";
  co.half_life = 1.66e8;
  co.half_life_uncertainty = 1.2e4;
  co.decay_energy = 3.0e5;
  co.decay_energy_uncertainty = 5.0;
  co.decay_energy_beta = {{1.0e5, 3.0}};
  // The second mode has no target, so it is written as a null target in row 1 of decay_modes.
  co.decay_modes = {{"beta-", "Ni60", 1.0, 0.001, 0.99}, {"unknown", std::nullopt, 0.0, 0.0, 0.0}};
  Nuclide ni;
  ni.name = "Ni60";
  kova_convert::SourceMap sources;
  kova_convert::SourceRow row;
  row.particle = "photon";
  row.type = "discrete";
  row.radiation = "gamma";
  row.energies = {1.17e6};
  row.intensities = {4.2e-9};
  row.intensity_uncertainties = std::vector<double>{1e-12};
  row.energy_uncertainties = std::vector<double>{10.0};
  row.covariance = endf::decay::SpectrumCovariance{1, 5, {1.17e6}, {0.1}};
  sources["Co60"].push_back(row);
  ASSERT_TRUE(kova_convert::write_decay({co, ni}, sources, dir / "decay"));

  auto nuc = read_batch(dir / "decay" / "nuclides.arrow");
  ASSERT_TRUE(nuc);
  ASSERT_EQ(nuc->num_rows(), 2);
  EXPECT_EQ(f64_at(*nuc, "decay_energy_beta", 0), 1.0e5);
  // Co60's beta component is taken from the first value of its pair, and the gamma component it
  // never set is written as null.
  EXPECT_TRUE(null_at(*nuc, "decay_energy_gamma", 0));
  // Ni60 keeps its defaults: the missing half-life is written as null, while the decay energy is
  // written as 0.0, not null.
  EXPECT_TRUE(null_at(*nuc, "half_life", 1));
  EXPECT_EQ(f64_at(*nuc, "decay_energy", 1), 0.0);

  auto modes = read_batch(dir / "decay" / "decay_modes.arrow");
  ASSERT_TRUE(modes);
  ASSERT_EQ(modes->num_rows(), 2);  // Ni60 has no modes
  EXPECT_TRUE(null_at(*modes, "target", 1));
  EXPECT_EQ(f64_at(*modes, "evaluated_branching_ratio", 0), 0.99);

  auto src = read_batch(dir / "decay" / "sources.arrow");
  ASSERT_TRUE(src);
  ASSERT_EQ(src->num_rows(), 1);
  // A row whose interpolation is unset gets null; a row that has a covariance gets a non-null
  // covariance_ls.
  EXPECT_TRUE(null_at(*src, "interpolation", 0));
  EXPECT_FALSE(null_at(*src, "covariance_ls", 0));

  // An LB beyond 32 bits is refused with the nuclide named.
  sources["Co60"][0].covariance->lb = 3'000'000'000LL;
  auto r = kova_convert::write_decay({co}, sources, dir / "decay2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Co60: decay covariance LB 3000000000 does not fit in i32");

  // No sources at all still gives sources.arrow.
  ASSERT_TRUE(kova_convert::write_decay({ni}, {}, dir / "decay3"));
  auto empty = read_batch(dir / "decay3" / "sources.arrow");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->num_rows(), 0);
}

TEST(WriteReactions, RowsAndEmptyChain) {
  Scratch dir;
  endf::chain::Chain chain;
  chain.nuclides.resize(2);
  chain.nuclides[0].name = "Co59";
  // The fission reaction has no target, so it lands as row 1 with a null target. Fe56 has no
  // reactions and adds no rows.
  chain.nuclides[0].reactions = {{"(n,gamma)", "Co60", 7.49e6, 0.6}, {"fission", std::nullopt, 0.0, 1.0}};
  chain.nuclides[1].name = "Fe56";
  ASSERT_TRUE(kova_convert::write_reactions(chain, dir / "reactions"));
  auto b = read_batch(dir / "reactions" / "reactions.arrow");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->num_rows(), 2);
  EXPECT_EQ(f64_at(*b, "branching_ratio", 0), 0.6);
  EXPECT_TRUE(null_at(*b, "target", 1));

  endf::chain::Chain none;
  none.nuclides.resize(1);
  // A chain whose only nuclide has no reactions still writes reactions.arrow, with zero rows.
  ASSERT_TRUE(kova_convert::write_reactions(none, dir / "r2"));
  EXPECT_EQ(read_batch(dir / "r2" / "reactions.arrow")->num_rows(), 0);
}

TEST(WriteFissionYields, RowsAliasesAndStaleFiles) {
  Scratch dir;
  Nuclide u;
  u.name = "U235";
  u.fission_yields["0.0253"] = {{"Cs137", 0.06}};
  u.fission_yields["500000"] = {{"Cs137", 0.05}};
  u.fission_yields["14000000"] = {{"Cs137", 0.04}, {"Ba140", 0.03}};
  Nuclide alias;
  alias.name = "U238";
  alias.fission_yield_parent = "U235";
  alias.fission_yields = u.fission_yields;
  const auto out = dir / "fission_yields";
  std::filesystem::create_directories(out);
  // A stale evaluated_yields.arrow is planted here. No nuclide in this call has
  // fission_product_yields, so the writer is expected to delete it.
  convert_test::spit(out / "evaluated_yields.arrow", "stale");
  // Only U235 gives yield rows. U238 names U235 as its fission_yield_parent, so it appears in
  // aliases.arrow rather than as rows.
  ASSERT_TRUE(kova_convert::write_fission_yields({u, alias}, out));
  auto b = read_batch(out / "fission_yields.arrow");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->num_rows(), 3);
  // byte order of the labels: 0.0253, 14000000, 500000
  EXPECT_EQ(f64_at(*b, "energy", 0), 0.0253);
  EXPECT_EQ(f64_at(*b, "energy", 1), 14e6);
  EXPECT_EQ(f64_at(*b, "energy", 2), 5e5);
  auto yields = std::static_pointer_cast<arrow::ListArray>(b->GetColumnByName("yields"));
  auto values = std::static_pointer_cast<arrow::DoubleArray>(yields->values());
  // products Ba140, Cs137; thermal row lists Ba140 with 0.0
  EXPECT_EQ(values->Value(yields->value_offset(0)), 0.0);
  EXPECT_EQ(values->Value(yields->value_offset(0) + 1), 0.06);
  EXPECT_FALSE(std::filesystem::exists(out / "evaluated_yields.arrow"));
  auto aliases = read_batch(out / "aliases.arrow");
  ASSERT_TRUE(aliases);
  EXPECT_EQ(str_at(*aliases, "nuclide", 0), "U238");

  // Without aliases a stale aliases.arrow goes.
  ASSERT_TRUE(kova_convert::write_fission_yields({u}, out));
  EXPECT_FALSE(std::filesystem::exists(out / "aliases.arrow"));
}

TEST(WriteFissionYields, EvaluatedRowsAndEnergyMismatch) {
  Scratch dir;
  Nuclide u;
  u.name = "U235";
  u.fission_yields["0.0253"] = {{"Cs137", 0.06}};
  endf::decay::FissionProductYields rec;
  rec.name = "U235";
  rec.energies = {0.0253};
  rec.independent = {{{"Cs137", 0.06, 0.001}}};
  rec.independent_interpolation = {std::nullopt};
  rec.cumulative = {{{"Cs137", 0.062, 0.001}}};
  rec.cumulative_interpolation = {std::nullopt};
  u.fission_product_yields = rec;
  ASSERT_TRUE(kova_convert::write_fission_yields({u}, dir / "fy"));
  auto b = read_batch(dir / "fy" / "evaluated_yields.arrow");
  ASSERT_TRUE(b);
  // One independent row and one cumulative row at 0.0253 eV give two rows, with the cumulative row
  // second. The nullopt interpolation is written as null.
  ASSERT_EQ(b->num_rows(), 2);
  EXPECT_EQ(str_at(*b, "kind", 1), "cumulative");
  EXPECT_TRUE(null_at(*b, "interpolation", 0));

  // Cumulative yields only: the chain has no yields to place them on.
  Nuclide c;
  c.name = "U235";
  rec.independent.clear();
  rec.independent_interpolation.clear();
  c.fission_product_yields = rec;
  auto r = kova_convert::write_fission_yields({c}, dir / "fy2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "U235: cumulative yields at 0.0253 eV have no independent yields at that energy for the "
            "chain to be built from. The fission yield tape for U235 gives MT=459 at an energy the "
            "chain has no MT=454 yields for; leave that tape out of the fission yield inputs, or "
            "extend evaluated_yields.arrow so rows need not sit on a nominal one");
  // The refusal happens before anything is written, so no fission_yields.arrow is left in fy2.
  EXPECT_FALSE(std::filesystem::exists(dir / "fy2" / "fission_yields.arrow"));

  rec.cumulative_interpolation = {std::nullopt};
  rec.energies = {0.0253, 1.0};
  rec.cumulative = {{}, {}};
  rec.cumulative_interpolation = {std::nullopt, 5'000'000'000LL};
  // Giving the chain labels for both energies, with empty cumulative lists, lets the failure come
  // from the second interpolation value, 5,000,000,000, which does not fit a 32-bit integer.
  c.fission_yields["0.0253"] = {};
  c.fission_yields["1"] = {};
  c.fission_product_yields = rec;
  r = kova_convert::write_fission_yields({c}, dir / "fy3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "out of range integral type conversion attempted");
}
