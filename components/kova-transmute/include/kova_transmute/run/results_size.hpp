#pragma once
// What a transmutation call's results will hold, estimated before any work
// from the materials, the steps, the nuclides each material can reach and
// the replicas, and where they go: in memory, in temporary files on disk
// (the stepped compositions only), or nowhere, when the call is refused
// with an error marked out_of_memory that names the estimate in bytes, its
// factors, what the process may use, and how to make the call fit.
#include <cstdint>
#include <optional>
#include <span>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova/common/float_block.hpp"
#include "kova/common/machine.hpp"
#include "kova_transmute/solve/request.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"

namespace kova_transmute::results_size {

using request::Material;
using request::TransmuteStep;

// What a call is made of, as far as its size goes.
struct Factors {
  std::uint64_t materials = 0;
  std::uint64_t steps = 0;
  std::uint64_t nuclides = 0;  // reachable nuclides, summed over the materials
  std::uint64_t widest = 0;    // the most nuclides one material reaches
  std::uint64_t replicas = 0;  // kept per material; 0 without uncertainty
  bool replicas_at_least = false;  // samples=None: the least a run keeps
  std::uint64_t sources = 0;       // per-source variances kept (attribution)
  bool steps_to_copy = false;      // each material's copy of the schedule is yet to be made
  std::uint64_t threads = 1;       // materials (and replicas) stepped at once
};

// The bytes of a call, by where they live.
struct Bytes {
  std::uint64_t blocks = 0;   // the stepped compositions: in memory or on disk
  std::uint64_t kept = 0;     // everything else the results keep, in memory
  std::uint64_t working = 0;  // what the call holds only while it runs, in memory
  std::uint64_t writing = 0;  // blocks being filled at once: resident while written, even on disk
  std::uint64_t total() const noexcept { return blocks + kept + working; }
};

// The estimate: every byte count per entry is in this one function.
Bytes bytes(const Factors& f);

// The factors of a call of `materials` over `steps` (the first material's:
// every material shares one timeline).  The nuclides a material reaches are
// those the chain leads to from its composition (and its loaded data): by
// reactions and decays when a step irradiates, by decays alone otherwise.
Factors factors(std::span<const Material* const> materials, std::span<const TransmuteStep> steps,
                const kova::chain::ChainMap& chain, const std::optional<uncertainty::UncertaintyRequest>& request,
                bool steps_to_copy);

// Memory when the results fit within the resident budget, temporary files in
// the room's temporary directory when they do not (only the stepped
// compositions go there), memory again when they fit in memory only beyond
// the budget and the disk cannot take them; otherwise the refusal.  A budget
// set to a text that is not a size is an error.
kova::Result<kova::float_block::Storage> place(const Factors& f, const kova::machine::Room& room);

// The resident budget of results: the room's setting (KOVA_MEMORY_BUDGET)
// when given, else an eighth of the physical memory available or of the
// memory cgroup's room, whichever is less (no bound when neither is known).
kova::Result<std::uint64_t> budget(const kova::machine::Room& room);

// Where results read back from `bytes` of state keep their stepped
// compositions: temporary files when that exceeds the budget now.
kova::float_block::Storage storage_for(std::uint64_t bytes);

// place() for the call with the room now.
kova::Result<kova::float_block::Storage> plan(std::span<const Material* const> materials,
                                        std::span<const TransmuteStep> steps, const kova::chain::ChainMap& chain,
                                        const std::optional<uncertainty::UncertaintyRequest>& request,
                                        bool steps_to_copy);

}  // namespace kova_transmute::results_size
