// The qualified names by which the driver's users reach its parts resolve
// to the declarations that hold them.  Compiling this file is the test.
#include <gtest/gtest.h>

#include <type_traits>

#include "kova_transmute/run/configured_chain.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "kova_transmute/uncertainty/decay_branching_uncertainty.hpp"
#include "kova_transmute/uncertainty/replicas.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"

namespace {

static_assert(std::is_same_v<kova_transmute::uncertainty::Info, kova_transmute::uncertainty_info::Info>);
static_assert(std::is_same_v<kova_transmute::material_transmute::ChainEdits,
                             kova_transmute::decay_branching_uncertainty::ChainEdits>);

using kova_transmute::load_configured_chain;
using kova_transmute::derived::replica_chain;
using kova_transmute::material_transmute::replica_steps;
using kova_transmute::material_transmute::run_replicas;

TEST(PublicNames, FunctionsResolveToTheirDefinitions) {
  EXPECT_EQ(&load_configured_chain, &kova_transmute::configured_chain::load_configured_chain);
}

}  // namespace
