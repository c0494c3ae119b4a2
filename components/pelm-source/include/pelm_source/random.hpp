#pragma once
// The random generators the samplers of this component draw from: those of
// the nuclear-data component, so a Monte Carlo caller hands one per-thread
// generator to every sampler.  A uniform double is the top 53 bits of one
// 64-bit output scaled by 2^-53, in [0, 1).
#include "pelm_nuclide/random.hpp"

namespace pelm_source::random {

using pelm_nuclide::random::Generator;
using pelm_nuclide::random::ScriptedGenerator;
using pelm_nuclide::random::SeededGenerator;
using pelm_nuclide::random::thread_generator;

}  // namespace pelm_source::random
