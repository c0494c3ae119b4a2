// Extraction of branching rows, counters and diagnostic lines from neutron
// evaluations, and placement of their MF=40 covariances.
#include <gtest/gtest.h>

#include "branching_fixtures.hpp"
#include "kova_convert/branching/extractor.hpp"
#include "kova_convert/branching/reaction_types.hpp"

namespace b = kova_convert::branching;
using namespace branching_test;

namespace {

// Builds an extractor over the mt_to_type reaction map and the given isomer table; with the
// default 3000.0 the LevelRoutes cases show a 2000 eV gap between QM - QI and an isomer energy
// matched as Energy, and a 4000 eV gap not matched that way.
b::BranchingExtractor extractor(rp::IsomerTable table, double tol = 3000.0) {
  return b::BranchingExtractor(b::mt_to_type(), std::move(table), tol, 1e-3);
}

// Nb93 with Nb93_m1 at 30.77 keV (level index 1).
rp::IsomerTable nb93_isomers() {
  rp::IsomerTable t;
  // Z = 41, A = 93 with isomer m = 1 at 30770 eV and level index 1; add_isomers adds the ground
  // state itself.
  add_isomers(t, 41, 93, {{1, 30770.0, 1}});
  return t;
}

bool ends_with(const std::string& s, std::string_view tail) { return s.ends_with(tail); }

}  // namespace

TEST(BranchingExtract, IsomerOnlyListThenCompleteList) {
  auto m = neutron(41093);
  add_mf3(m, 4, flat(1.0));
  // Fields run IZAP, LFS, QM, QI, curve, so QM - QI = 0 - (-30770) = 30770 eV, equal to the isomer
  // energy: the Energy route with a difference of 0.
  add_production(m, 9, 4, {{41093, 1, 0.0, -30770.0, flat(0.4)}});
  auto ex = extractor(nb93_isomers());
  auto p = ex.extract_one(m);
  ASSERT_EQ(p.rows.size(), 1u);
  const auto& r = p.rows[0];
  EXPECT_EQ(r.nuclide, "Nb93");
  EXPECT_EQ(r.reaction, "(n,n')");
  EXPECT_EQ(r.target, "Nb93_m1");
  EXPECT_EQ(r.quantity, "yield");
  ASSERT_EQ(r.states.size(), 1u);
  // MF=9 lists only the isomer, so the list counts as isomers only and the state is not
  // list_complete.
  EXPECT_FALSE(r.states[0].list_complete);
  EXPECT_EQ(r.states[0].level_route, b::LevelRoute::Energy);
  EXPECT_EQ(r.states[0].level_energy, 30770.0);
  EXPECT_EQ(r.states[0].level_energy_difference, 0.0);
  // True because MT=4 has an MF=3 section, added above.
  EXPECT_TRUE(r.states[0].mf3_cross_section);
  EXPECT_EQ(p.stats.list_counts.at("MF=9 isomers only"), 1u);
  ASSERT_EQ(p.stats.list_facts.size(), 1u);
  EXPECT_EQ(p.stats.list_facts[0],
            "Nb93 MT4 (n,n') MF=9: isomers only, MF=3 section for MT=4; LFS 1 -> Nb93_m1 (LMF none, energy, +0.000 keV)");
  EXPECT_EQ(p.stats.level_routes.at("energy"), 1u);
  EXPECT_EQ(p.metastable_targets, (std::set<std::string>{"Nb93_m1"}));
  EXPECT_EQ(p.stats.parents, 1u);
  EXPECT_EQ(p.stats.parents_with_data, 1u);

  // With the ground state listed both states are complete, and the partial
  // sum (0.6 + 0.4 = 1) is checked and passes.
  add_mf3(m, 3, flat(2.0));
  // MT=3 (2 b) is the nonelastic reference that defects are measured against; adding MF=9 MT=4
  // again replaces the earlier section under the same key, so ground and isomer are now both
  // listed.
  add_production(m, 9, 4, {{41093, 0, 0.0, 0.0, flat(0.6)}, {41093, 1, 0.0, -30770.0, flat(0.4)}});
  p = ex.extract_one(m);
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_TRUE(p.rows[0].states[0].list_complete);
  EXPECT_TRUE(p.rows[1].states[0].list_complete);
  // Rows follow the listed order, ground first, and the ground state takes the Ground route.
  EXPECT_EQ(p.rows[0].states[0].level_route, b::LevelRoute::Ground);
  EXPECT_EQ(p.stats.list_counts.at("MF=9 complete"), 1u);
  EXPECT_NE(p.stats.list_facts[0].find("ground listed"), std::string::npos);
  EXPECT_TRUE(p.stats.partial_sum_mismatches.empty());

  // Yields summing to 0.9: sigma(MT) x (S - 1) = -0.1 b against the 2 b
  // nonelastic reference, a 5% defect.
  add_production(m, 9, 4, {{41093, 0, 0.0, 0.0, flat(0.5)}, {41093, 1, 0.0, -30770.0, flat(0.4)}});
  // The third MF=9 MT=4 section again replaces the one before, with yields 0.5 and 0.4.
  p = ex.extract_one(m);
  ASSERT_EQ(p.stats.partial_sum_mismatches.size(), 1u);
  // The energy named, 1.0000e6 eV, is the lower end of flat's default grid.
  EXPECT_EQ(p.stats.partial_sum_mismatches[0],
            "Nb93 MT4: MF=9 yields sum to 0.900 of one at 1.0000e6 eV, a defect of 5.0% of the nonelastic cross section");
}

TEST(BranchingExtract, PartialCrossSectionSums) {
  // MF=10 partials against MF=3 = reference = 50 b.
  auto make = [](double g, double m1) {
    // Co59 with MF=3 MT=102 and MT=1 both 50 b, and MF=10 partials g for the Co60 ground and m1
    // for its isomer.
    auto m = neutron(27059);
    add_mf3(m, 102, flat(50.0));
    add_mf3(m, 1, flat(50.0));
    // The ground has QM = QI and no excitation; the isomer's 7.5e6 - 7.44e6 = 60000 eV lies 1410
    // eV from the 58590 eV isomer, inside the 3000 eV tolerance.
    add_production(m, 10, 102, {{27060, 0, 7.5e6, 7.5e6, flat(g)}, {27060, 1, 7.5e6, 7.44e6, flat(m1)}});
    return m;
  };
  rp::IsomerTable t;
  add_isomers(t, 27, 60, {{1, 58590.0, 1}});
  auto ex = extractor(t);
  auto p = ex.extract_one(make(25.0, 22.5));  // 0.95
  ASSERT_EQ(p.stats.partial_sum_mismatches.size(), 1u);
  EXPECT_EQ(p.stats.partial_sum_mismatches[0],
            "Co59 MT102: MF=10 partial cross sections sum to 0.950 of the MF=3 cross section at 1.0000e6 eV, a "
            "defect of 5.0% of the nonelastic cross section");
  // 25 + 24 = 49 b is 0.98 of 50 b: a defect of exactly 2% is not reported, so the bound is
  // inclusive.
  EXPECT_TRUE(ex.extract_one(make(25.0, 24.0)).stats.partial_sum_mismatches.empty());  // exactly 2%
  // 25 + 26.5 = 51.5 b, 1.03 of 50 b, is reported: an excess counts as well as a shortfall.
  EXPECT_EQ(ex.extract_one(make(25.0, 26.5)).stats.partial_sum_mismatches.size(), 1u);  // 6% above
}

TEST(BranchingExtract, LevelRoutesAndFlags) {
  struct Case {
    std::vector<IsomerSpec> isomers;
    std::int64_t lfs;
    double excitation;  // QM - QI
    b::LevelRoute route;
    std::string target;
    std::string flag_tail;  // empty: no flagged line
  };
  // Traces at the 3000 eV tolerance: 52000 against 50000 is 2000 eV, Energy; 54000 is 4000 eV off
  // but within a tenth of 50000 (5000 eV), so NearEnergy and flagged; with isomers at 50000 and
  // 50500 neither is within 3000 eV, so level index 1 picks m2, or nothing when no isomer has
  // level 1; 50000 between 48000 and 52000 ties at 2000 eV, m1 is taken in both orders, and it is
  // flagged when its level index disagrees.
  const std::vector<Case> cases = {
      {{{1, 50000.0, 1}}, 1, 52000.0, b::LevelRoute::Energy, "Zr89_m1", ""},
      {{{1, 50000.0, 1}}, 1, 54000.0, b::LevelRoute::NearEnergy, "Zr89_m1", "matched by energy only within a tenth"},
      {{{1, 50000.0, 2}, {2, 50500.0, 1}}, 1, 54000.0, b::LevelRoute::LevelIndex, "Zr89_m2", ""},
      {{{1, 50000.0, 2}, {2, 50500.0, 3}}, 1, 54000.0, b::LevelRoute::Unresolved, "Zr89",
       "unresolved, taken as ground"},
      {{{1, 48000.0, 1}, {2, 52000.0, 2}}, 1, 50000.0, b::LevelRoute::Energy, "Zr89_m1", ""},
      {{{1, 48000.0, 2}, {2, 52000.0, 1}}, 1, 50000.0, b::LevelRoute::Energy, "Zr89_m1",
       "level index points at Zr89_m2"},
      {{}, 1, 50000.0, b::LevelRoute::NoIsomers, "Zr89", "no isomer in the decay data, taken as ground"},
  };
  for (const auto& c : cases) {
    rp::IsomerTable t;
    // With no isomers Zr89 gets no entry at all, which gives the NoIsomers route.
    if (!c.isomers.empty()) add_isomers(t, 40, 89, c.isomers);
    auto m = neutron(40090);
    // Parent Zr90 in MT 16 gives product 40089; QI = QM - excitation makes QM - QI exactly
    // c.excitation.
    add_production(m, 10, 16, {{40089, c.lfs, -1.2e7, -1.2e7 - c.excitation, flat(0.1)}});
    auto p = extractor(t).extract_one(m);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0].states[0].level_route, c.route) << c.target;
    EXPECT_EQ(p.rows[0].target, c.target);
    EXPECT_EQ(p.stats.level_routes.at(std::string(b::route_name(c.route))), 1u);
    if (c.flag_tail.empty()) {
      // The streamed message is evaluated only on failure, when the vector is non-empty, so
      // element 0 exists then.
      EXPECT_TRUE(p.stats.flagged_levels.empty()) << p.stats.flagged_levels[0];
    } else {
      ASSERT_EQ(p.stats.flagged_levels.size(), 1u);
      EXPECT_TRUE(ends_with(p.stats.flagged_levels[0], c.flag_tail)) << p.stats.flagged_levels[0];
      // Flag lines begin with the parent, the MT, the resolved target and the LFS.
      EXPECT_TRUE(p.stats.flagged_levels[0].starts_with("Zr90 MT16 -> " + c.target + ": level 1 at ")) << p.stats.flagged_levels[0];
    }
  }

  // A ground state of a nuclide without isomers: "no_isomers", not counted.
  auto m = neutron(40090);
  add_production(m, 10, 16, {{40089, 0, -1.2e7, -1.2e7, flat(0.1)}});
  auto p = extractor({}).extract_one(m);
  EXPECT_EQ(p.rows[0].states[0].level_route, b::LevelRoute::NoIsomers);
  // This LFS 0 state takes the NoIsomers route yet adds no level_routes entry and no flag, unlike
  // the LFS 1 case above.
  EXPECT_TRUE(p.stats.level_routes.empty());
  EXPECT_TRUE(p.stats.flagged_levels.empty());
}

TEST(BranchingExtract, SkippedStatesAndProductionStates) {
  auto m = neutron(94241);
  // IZAP -1, 0 and 5 are each skipped with a line of their own, in input order; only 94240 gives a
  // row.
  add_production(m, 10, 16, {{-1, 0, 0, 0, flat(1.0)}, {0, 0, 0, 0, flat(1.0)}, {5, 0, 0, 0, flat(1.0)},
                             {94240, 0, 0, 0, flat(1.0)}});
  add_mf40(m, 16, 94241, {{0, 0, 94240, 0, {block(0, 16, 10, 0, 1, {})}}});
  auto p = extractor({}).extract_one(m);
  ASSERT_EQ(p.stats.skipped_states.size(), 3u);
  EXPECT_EQ(p.stats.skipped_states[0], "Pu241 MT16 level 0: fission, which leaves no single product");
  EXPECT_TRUE(p.stats.skipped_states[1].starts_with("Pu241 MT16 level 0: no product named: IZAP = 0"));
  EXPECT_EQ(p.stats.skipped_states[2], "Pu241 MT16 level 0: ZAP 5 names no single nuclide");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].target, "Pu240");

  // Both MF=9 and MF=10 for one state: two rows, yield first, with equal
  // facts; the covariance is placed on the cross-section curve.
  auto both = neutron(94241);
  // MF=9 with yield 1.0 and MF=10 with 0.3 b both give Pu240 at LFS 0.
  add_production(both, 9, 16, {{94240, 0, 0, 0, flat(1.0)}});
  add_production(both, 10, 16, {{94240, 0, 0, 0, flat(0.3)}});
  // One sub-subsection for this state, with no NC block and one NI block of LB 1.
  add_mf40(both, 16, 94241, {{0, 0, 94240, 0, {block(0, 16, 10, 0, 0, {1})}}});
  p = extractor({}).extract_one(both);
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].quantity, "yield");
  EXPECT_EQ(p.rows[1].quantity, "cross_section");
  EXPECT_EQ(p.rows[0].states[0].lfs, p.rows[1].states[0].lfs);
  EXPECT_EQ(p.rows[0].states[0].level_route, p.rows[1].states[0].level_route);
  ASSERT_EQ(p.covariance_rows.size(), 1u);
  EXPECT_EQ(p.covariance_rows[0].quantity, "cross_section");
  // Values of 0.3 come from the MF=10 curve, not the 1.0 yield, so the block sits on the
  // cross-section row and none counts against a yield channel.
  EXPECT_EQ(p.covariance_rows[0].values, (std::vector<double>{0.3, 0.3}));
  EXPECT_EQ(p.stats.mf40_on_yield_channels, 0u);

  // No curve at all (an MF=9 record with no data is impossible, so an MT
  // without a reaction type stands in): no row, and the file still counts.
  auto none = neutron(94241);
  add_production(none, 10, 18, {{94240, 0, 0, 0, flat(1.0)}});
  p = extractor({}).extract_one(none);
  EXPECT_TRUE(p.rows.empty());
  EXPECT_EQ(p.stats.parents, 1u);
  // The parent counts, but has no data because no row came out.
  EXPECT_EQ(p.stats.parents_with_data, 0u);
}

TEST(BranchingExtract, NoDescriptionGivesEmptyPartial) {
  // Without MF=1 MT=451 the material names no parent: no rows, and parents stays 0.
  endf::material::Material m;
  add_production(m, 10, 16, {{94240, 0, 0, 0, flat(1.0)}});
  auto p = extractor({}).extract_one(m);
  EXPECT_TRUE(p.rows.empty());
  EXPECT_EQ(p.stats.parents, 0u);
}

TEST(BranchingExtract, NormalisationBlockAndFacts) {
  auto m = neutron(41093);
  // A reference into the parsed variant, so later edits to description change what
  // normalisation_block reads from m.
  auto& head = std::get<endf::mf::mf1::Mf1Mt451>(m.parsed[{1, 451}]);
  // The header matches after its spaces are trimmed; blank lines after it are skipped, trailing
  // spaces go but leading ones stay (" mt=5 only"), and the empty line after the third note ends
  // the block.
  head.description = {" some text", "  Normalization to other libraries   ", "", "   ",
                      "library irdff-ii  ", " mt=5 only", "norm mt=4 to irdff ", "", "* next block", "tail"};
  EXPECT_EQ(b::normalisation_block(m), std::optional<std::string>("library irdff-ii\n mt=5 only\nnorm mt=4 to irdff"));

  add_mf3(m, 4, flat(1.0));
  add_production(m, 10, 4, {{41093, 1, 0.0, -30770.0, flat(0.4)}});
  auto p = extractor(nb93_isomers()).extract_one(m);
  EXPECT_EQ(p.stats.list_counts.at("normalised"), 1u);
  ASSERT_EQ(p.stats.list_facts.size(), 1u);
  // The fact joins its lines with " | " and omits " mt=5 only", the line naming MT 5 rather than
  // this row's MT 4.
  EXPECT_TRUE(p.stats.list_facts[0].ends_with("; normalised: library irdff-ii | norm mt=4 to irdff"))
      << p.stats.list_facts[0];
  // The row carries the whole block, all three lines, not the shortened fact.
  EXPECT_EQ(p.rows[0].normalisation, b::normalisation_block(m));

  // A header followed by a colon is not the header.
  head.description = {"Normalization to other libraries:", "note"};
  EXPECT_FALSE(b::normalisation_block(m));
  // Two blank lines, two notes and a star line.
  head.description = {"Normalization to other libraries", "", "", "note one", "note two", "*****"};
  // A star line ends the block just as an empty line after the notes does.
  EXPECT_EQ(b::normalisation_block(m), std::optional<std::string>("note one\nnote two"));
}

TEST(BranchingExtract, AbsorbAndFinishKeepInputOrderAndMerge) {
  // Two materials for the same parent Zr90: 0.125 b in MT 16, then 0.25 b in MT 16 and 0.5 b in MT
  // 875.
  auto first = neutron(40090);
  add_production(first, 10, 16, {{40089, 0, 0, 0, flat(0.125)}});
  auto second = neutron(40090);
  add_production(second, 10, 16, {{40089, 0, 0, 0, flat(0.25)}});
  add_production(second, 10, 875, {{40089, 0, 0, 0, flat(0.5)}});
  rp::IsomerTable t;
  // All three states are ground states at LFS 0, so the isomer at 587820 eV is never chosen.
  add_isomers(t, 40, 89, {{1, 587820.0, 1}});
  auto ex = extractor(t);
  auto p1 = ex.extract_one(first);
  auto p2 = ex.extract_one(second);
  // absorb takes partials in the order given; finish consumes the extractor, hence std::move.
  ex.absorb(std::move(p1));
  ex.absorb(std::move(p2));
  auto res = std::move(ex).finish();
  // The three ground rows merge into one group: 0.125 + 0.25 + 0.5 = 0.875 at both grid points,
  // and all three states are kept.
  ASSERT_EQ(res.rows.size(), 1u);
  EXPECT_EQ(res.stats.merged_duplicate_groups, 1u);
  EXPECT_EQ(res.rows[0].values, (std::vector<double>{0.875, 0.875}));
  EXPECT_EQ(res.rows[0].states.size(), 3u);
  EXPECT_EQ(res.stats.parents, 2u);
  // List counts add up over both partials, one per state, three in all.
  EXPECT_EQ(res.stats.list_counts.at("MF=10 complete"), 3u);
  EXPECT_EQ(res.stats.list_counts.at("no MF=3 section for the MT"), 3u);
}

TEST(CovariancePlacement, PlacementsAndPartners) {
  rp::IsomerTable t;
  add_isomers(t, 41, 93, {{1, 30770.0, 1}});
  // Material 4125 for Nb93, with MF=10 MT=4 states and MF=40 sections for MT 4, 51 and 18.
  auto m = neutron(41093, 0, 4125);
  add_mf3(m, 4, flat(1.0));
  // MF=10 gives the isomer at LFS 2 (its own numbering), MF=40 at LFS 1.
  add_production(m, 10, 4, {{41093, 0, 0.0, 0.0, flat(0.5)}, {41093, 2, 0.0, -30770.0, flat(0.2)}});
  add_mf40(m, 4, 41093,
           {
               // Ground, IZAP = 0 in MT 4 names the evaluation itself; a self
               // partner and a partner in another material.
               {0.0, 0.0, 0, 0, {block(0, 4, 10, 0, 1, {5}), block(2600, 4, 10, 0, 0, {1, 1})}},
               // Placed by excitation on the LFS 2 state; partner LFS 0.
               {0.0, -30770.0, 41093, 1, {block(4125, 4, 10, 0, 0, {})}},
               // Excited with no excitation.
               {0.0, 0.0, 41093, 3, {block(0, 4, 10, 3, 0, {1})}},
           });
  // MT 51 has an MF=40 section with no state: it gives a without_blocks line and no covariance
  // row.
  add_mf40(m, 51, 41093, {});
  // MT 18 with IZAP -1 and one sub-subsection; mt_to_type gives MT 18 no reaction type.
  add_mf40(m, 18, 41093, {{0, 0, -1, 0, {block(0, 18, 10, 0, 0, {1})}}});
  auto p = extractor(t).extract_one(m);
  const auto& s = p.stats;
  // Three MF=40 sections: MT 4, 51 and 18.
  EXPECT_EQ(s.mf40_sections, 3u);
  // One covariance row per sub-subsection, in section then state order: two for the ground, one
  // each for LFS 1, LFS 3 and MT 18; a sub-subsection with no blocks still gets its row.
  ASSERT_EQ(p.covariance_rows.size(), 5u);
  // Ground: placed directly, self partner resolved.
  EXPECT_EQ(p.covariance_rows[0].target, "Nb93");
  EXPECT_EQ(p.covariance_rows[0].target1, "Nb93");
  EXPECT_EQ(p.covariance_rows[0].quantity, "cross_section");
  EXPECT_EQ(p.covariance_rows[0].izap, 0);
  // Another material: no partner, counted outside MF=10.
  EXPECT_FALSE(p.covariance_rows[1].target1);
  // Both NI blocks of the MAT1 2600 sub-subsection count here.
  EXPECT_EQ(s.mf40_blocks_outside_mf10, 2u);
  EXPECT_EQ(s.mf40_cross_state_blocks, 2u + 0u);
  // The isomer: placed on LFS 2 by excitation; partner MT4 level 0 resolved.
  EXPECT_EQ(p.covariance_rows[2].target, "Nb93_m1");
  EXPECT_EQ(p.covariance_rows[2].target1, "Nb93");
  ASSERT_EQ(s.mf40_states_placed_by_excitation.size(), 1u);
  // 30770 eV prints as 30.8 keV.
  EXPECT_EQ(s.mf40_states_placed_by_excitation[0],
            "Nb93 MT4: IZAP 41093 LFS 1 at 30.8 keV is placed on Nb93_m1 by its excitation, MF=9 and MF=10 "
            "giving that IZAP and LFS no state");
  // The LFS 1 sub-subsection names MAT1 4125, the material's own number.
  EXPECT_EQ(s.mf40_mat1_naming_itself, 1u);
  // Excited without excitation: unplaced, with its line; its partner
  // (level 3 of MT 4) is itself, resolved but without a target.
  EXPECT_FALSE(p.covariance_rows[3].target);
  EXPECT_FALSE(p.covariance_rows[3].energy);
  // MT 18 has no reaction type.
  EXPECT_EQ(s.mf40_states_without_chain_kind, 1u);
  EXPECT_FALSE(p.covariance_rows[4].reaction);
  EXPECT_EQ(p.covariance_rows[4].mt, 18);

  std::vector<std::string> unmatched{
      "Nb93 MT4: IZAP 41093 LFS 3 is excited but QM - QI is 0.0 keV, which states no excitation to confirm an "
      "MF=9 or MF=10 state by, so is not placed"};
  EXPECT_EQ(s.mf40_unmatched_states, unmatched);
  std::vector<std::string> without{
      "Nb93 MT4 state 1 sub-subsection 0: MAT1 4125 MT1 4 XMF1 10 XLFS1 0 has no block",
      "Nb93 MT51: ZA 41093 AWR 92.1 LIS 0 has no product state"};
  EXPECT_EQ(s.mf40_without_blocks, without);
  // NC plus NI blocks per sub-subsection: 1 + 1 on the ground self partner, 2 on MAT1 2600, none
  // on LFS 1, 1 on LFS 3 and 1 on MT 18, six in all.
  EXPECT_EQ(s.mf40_blocks, 1u + 1u + 2u + 1u + 1u);
  EXPECT_EQ(s.mf40_nc_blocks, 1u);
  // Only NI blocks are counted by LB: LB 1 four times (two from MAT1 2600, LFS 3, MT 18) and LB 5
  // once; the NC block is counted apart.
  EXPECT_EQ(s.mf40_blocks_by_lb, (std::map<std::int64_t, std::uint64_t>{{1, 4}, {5, 1}}));
  EXPECT_EQ(s.mf40_on_yield_channels, 0u);
  EXPECT_TRUE(s.mf40_partner_unresolved.empty()) << s.mf40_partner_unresolved[0];
}

TEST(CovariancePlacement, UnresolvedPartnersAndUnmatchedStates) {
  rp::IsomerTable t;
  // Mo92 (n,p) to Nb92 with an empty isomer table, so states resolve to the Nb92 ground.
  auto m = neutron(42092, 0, 4225);
  // MF=10 MT 103 lists LFS 0 and LFS 1 at 2.2 keV; MF=40 also has LFS 2 at 900 keV, which MF=10
  // lacks.
  add_production(m, 10, 103, {{41092, 0, 0, 0, flat(0.1)}, {41092, 1, 0, -2.2e3, flat(0.1)}});
  // The LFS 0 state has three partners: MT 103 LFS 1, which exists; MT 104, which has no MF=40
  // section; MT 103 LFS 5, which has no state.
  add_mf40(m, 103, 42092,
           {
               {0, 0, 41092, 0,
                {block(0, 103, 10, 1, 0, {1}), block(0, 104, 10, 0, 0, {1}), block(0, 103, 10, 5, 0, {1})}},
               {0, -2.2e3, 41092, 1, {}},
               {0, -9.0e5, 41092, 2, {block(0, 103, 10, 2, 0, {1}), block(0, 16, 10, 1, 0, {1})}},
           });
  // MT 16: MF=10 puts LFS 1 at 100 keV, MF=40 at 50 keV.
  add_production(m, 10, 16, {{41091, 1, 0, -1.0e5, flat(0.1)}});
  // Putting 50 keV here against 100 keV in MF=10 leaves the MT 16 state unmatched, and also leaves
  // the MT 103 partner that points at it unresolved.
  add_mf40(m, 16, 42092, {{0, -5.0e4, 41091, 1, {block(0, 16, 10, 1, 0, {1})}}});
  auto p = extractor(t).extract_one(m);
  const auto& s = p.stats;
  const std::vector<std::string> partners{
      "Mo92 MT103: IZAP 41092 LFS 0 sub-subsection 1, partner MT104 level 0: that MT has no MF=40 section",
      "Mo92 MT103: IZAP 41092 LFS 0 sub-subsection 2, partner MT103 level 5: that MT's MF=40 section has no "
      "state at that level",
      "Mo92 MT103: IZAP 41092 LFS 2 sub-subsection 1, partner MT16 level 1: MF=9 or MF=10 gives IZAP 41091 that "
      "LFS at 100.0 keV, MF=40 at 50.0 keV"};
  // Sub-subsection numbers count from 0 within each state.
  EXPECT_EQ(s.mf40_partner_unresolved, partners);
  EXPECT_EQ(p.covariance_rows[1].target1, "Nb92");  // partner LFS 1 resolved on the placed state
  const std::vector<std::string> unmatched{"Mo92 MT16: IZAP 41091 LFS 1 at 50.0 keV matches no MF=9 or MF=10 state",
                                           "Mo92 MT103: IZAP 41092 LFS 2 at 900.0 keV matches no MF=9 or MF=10 state"};
  // Unmatched lines come in MT order, MT 16 before MT 103.
  EXPECT_EQ(s.mf40_unmatched_states, unmatched);
  ASSERT_EQ(s.mf40_without_blocks.size(), 1u);
  // The LFS 1 state with no sub-subsections is listed here and gives no covariance row.
  EXPECT_EQ(s.mf40_without_blocks[0], "Mo92 MT103 state 1: QM 0 QI -2200 IZAP 41092 LFS 1 has no sub-subsection");
  // Six rows: one for MT 16, three for LFS 0, none for LFS 1 and two for the unmatched LFS 2, so
  // unmatched states still give rows.
  EXPECT_EQ(p.covariance_rows.size(), 6u);
  EXPECT_EQ(p.covariance_rows[0].mt, 16);  // sections in MT order
}
