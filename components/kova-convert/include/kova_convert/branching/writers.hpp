#pragma once
// The two files of the branching subsection: branching/branching.arrow (one
// row per branching curve, with the facts of the final states behind it) and
// branching/branching_covariance.arrow (one row per MF=40 covariance block).
#include <filesystem>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_convert/branching/types.hpp"

namespace kova_convert::branching {

// Creates `dir` with its parents and writes `dir`/branching.arrow; an empty
// list writes a file without rows.  An LFS or LMF beyond the 32-bit range
// fails the write before anything is written.
kova::Result<void> write_branching(const std::vector<BranchingRow>& rows, const std::filesystem::path& dir);

// Writes `dir`/branching_covariance.arrow and answers true; with no rows,
// removes a file left by an earlier conversion and answers false.
kova::Result<bool> write_branching_covariance(const std::vector<BranchingCovarianceRow>& rows,
                                              const std::filesystem::path& dir);

}  // namespace kova_convert::branching
