#pragma once
// Order-48 Chebyshev rational approximation (CRAM48) of N(dt) = exp(A dt) N0
// for a sparse burn-up matrix A.
//
// The approximation is used in its incomplete partial-fraction form
//
//   y_0 = N0,
//   y_i = y_{i-1} + 2 Re( alpha_i (A dt - theta_i I)^{-1} y_{i-1} ),  i = 1..24,
//   N(dt) ~= alpha_0 y_24,
//
// with the 24 poles theta_i of the upper half plane (their conjugates are
// folded in by taking twice the real part), residues alpha_i and the constant
// alpha_0 (M. Pusa, "Higher-Order Chebyshev Rational Approximation Method and
// Application to Burnup Equations", Nucl. Sci. Eng. 182 (2016)).  The error is
// about 1e-47 relative to the largest density on the whole negative real
// axis, so stiff matrices with decay constants spanning many decades are
// handled in one step.
//
// Each shifted system is cheap because the matrix is split once per call into
// strongly connected blocks in topological order: a nuclide that is not part
// of a cycle is a block of its own and costs one complex division per pole;
// only nuclides that feed each other (capture one way, (n,2n) back, ...) are
// solved together, by a sparse complex LU whose symbolic analysis is made once
// and reused for all 24 poles.
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <kova/common/error.hpp>
#include <kova/triplet.hpp>

namespace kova::cram {

using Complex = std::complex<double>;

// The constant of the incomplete partial-fraction form.
inline constexpr double ALPHA_0 = 2.258038182743983e-47;

// The 24 residues alpha_i and poles theta_i, in the order they are applied.
std::span<const Complex, 24> residues();
std::span<const Complex, 24> poles();

// N(dt) = exp(A dt) N0 with CRAM48.  A is given by triplets (summed where they
// share a position) of dimension n; N0 must hold n densities and every index
// must be below n.  dt == 0 returns N0 unchanged.  The result is not clamped:
// densities may come out slightly negative or tiny where the exact value is 0.
// Errors: a failure of the sparse LU, or inputs that do not fit together.
Result<std::vector<double>> cram48_sparse(std::span<const Triplet> triplets, std::size_t n,
                                          std::span<const double> n0, double dt);

// The kernel behind `cram48_sparse`, with the residues and poles given.
Result<std::vector<double>> cram_solve_sparse(std::span<const Triplet> triplets, std::size_t n,
                                              std::span<const double> n0,
                                              std::span<const Complex> residues,
                                              std::span<const Complex> poles, double dt);

// A strongly connected block of at least two nuclides, with its sparse LU.
// Built once per call; the symbolic analysis, the factor storage and the
// buffers are reused for every pole.
class CoupledBlock {
 public:
  // `members`: global indices in ascending order.  `entries`: the in-block
  // (local row, local column, A dt value) triplets; `diagonal[j]`: the summed
  // A dt diagonal of member j.
  static Result<std::unique_ptr<CoupledBlock>> create(std::vector<std::size_t> members,
                                                      std::span<const Triplet> entries,
                                                      std::span<const double> diagonal);
  ~CoupledBlock();
  CoupledBlock(const CoupledBlock&) = delete;
  CoupledBlock& operator=(const CoupledBlock&) = delete;

  const std::vector<std::size_t>& members() const { return members_; }
  std::size_t size() const { return members_.size(); }
  std::size_t nonzeros() const { return row_index_.size(); }

  // The right-hand side, one entry per member; `solve` overwrites it with x.
  std::span<Complex> rhs() { return rhs_; }

  // Factorises (A_block dt - theta I) and solves for `rhs()` in place.
  Result<void> solve(Complex theta);

 private:
  CoupledBlock() = default;
  struct Lu;

  std::vector<std::size_t> members_;
  std::vector<int> column_start_;      // m + 1
  std::vector<int> row_index_;         // one per pattern position
  std::vector<double> values_;         // A dt, one per pattern position
  std::vector<std::size_t> diagonal_;  // pattern position of (j, j)
  std::vector<double> work_values_;    // interleaved complex values for the LU
  std::vector<Complex> rhs_;
  std::unique_ptr<Lu> lu_;
};

// One block of the topological split.
struct SingleNuclide {
  std::size_t index = 0;
  double diagonal = 0.0;  // A_ii dt
};
using Block = std::variant<SingleNuclide, std::unique_ptr<CoupledBlock>>;

// The strongly connected components of the coupling graph of A (an edge c -> r
// for every off-diagonal triplet (r, c, v) with v != 0), in topological
// order: each component comes before every component it feeds.  Members are
// in ascending order.  Indices must be below n.
std::vector<std::vector<std::size_t>> strongly_connected_blocks(std::span<const Triplet> triplets,
                                                                std::size_t n);

}  // namespace kova::cram
