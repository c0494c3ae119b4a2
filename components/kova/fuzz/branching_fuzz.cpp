// Fuzz target of the branching reader and of what reads its curves: the
// input is the bytes of a "branching.arrow" file, read onto a small chain;
// every curve list it yields then goes through the branching bounds and the
// population screening.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kova/chain_arrow.hpp"
#include "kova/chain_screening.hpp"
#include "kova/chain_traversal.hpp"

namespace {

kova::chain::ChainMap small_chain() {
  using kova::chain::ChainNuclide;
  using kova::chain::ChainReaction;
  kova::chain::ChainMap chain;
  for (const char* name : {"Am241", "Am242", "Am242_m1", "Nb93", "Nb93_m1", "He4"}) {
    chain.emplace(name, ChainNuclide(name));
  }
  ChainReaction capture;
  capture.type = "(n,gamma)";
  capture.target = "Am242";
  capture.branching_ratio = 1.0;
  chain.at("Am241").reactions.push_back(capture);
  chain.at("Am242").half_life = 5.8e4;
  return chain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kova::chain::ChainMap base = small_chain();
  auto chain = base;
  kova::chain::BranchTable table;
  const kova::chain_arrow::FileMap files{
      {"branching.arrow", std::string(reinterpret_cast<const char*>(data), size)}};
  if (!kova::chain_arrow::read_branching(files, chain, table)) return 0;

  for (const auto& [parent, reactions] : table.curves) {
    for (const auto& [reaction, curves] : reactions) {
      (void)kova::chain::overlay_branching_bounds(parent, chain.at(parent), reaction, curves);
    }
  }
  const auto rate = [](std::string_view, std::string_view, double) { return 1e-3; };
  (void)kova::chain::populated_nuclides(chain, table, {{"Am241", 1.0}, {"Nb93", 1.0}}, rate, 10.0, 10.0);
  return 0;
}
