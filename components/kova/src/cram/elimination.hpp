#pragma once
// The sparse LU elimination behind the CRAM48 solver (kova/cram.hpp): the
// order in which a coupled block's nuclides are eliminated, the elimination
// compiled for that order, the kernels that run it for up to four poles side
// by side, and the triangular solve with one pole's factors.  These are the
// solver's internals; its tests include this header by its path.
//
// A coupled block of m nuclides has a pattern in column-compressed form
// (column starts, then the rows of each column in ascending order without
// repeats, the diagonal included).  Its shifted matrix A dt - theta I is
// factorised with pivots on the diagonal in a symmetric order:
// P (A dt - theta I) P' = L U with L unit lower triangular.
#include <atomic>
#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <kova/common/error.hpp>

namespace kova::cram::elimination {

using Complex = std::complex<double>;

// A block's pattern (not owned).
struct Pattern {
  int m = 0;
  std::span<const int> column_start;  // m + 1
  std::span<const int> row_index;     // one per position
};

// The elimination of a block compiled once for its pattern and pivot
// order: where every entry of the shifted matrix lands and the pattern of
// L and U.  A factorisation then runs through these lists with no search,
// no sorting and no allocation.
struct Plan {
  int m = 0;
  std::vector<int> column_of;        // block column (and row) eliminated k-th
  std::vector<int> scatter_start;    // m + 1, per eliminated column:
  std::vector<int> scatter_source;   //   off-diagonal position in the values
  std::vector<int> scatter_row;      //   and the pivot row it lands on
  std::vector<int> diagonal_source;  // position in the values of its diagonal, on pivot row k
  std::vector<int> l_start, l_row;   // strictly lower part of L, by columns
  std::vector<int> u_start, u_row;   // strictly upper part of U, by columns, rows ascending
  std::vector<int> u_row_back;       // u_row from its end to its start
  std::size_t multiply_adds = 0;     // complex multiply-adds of one factorisation

  // Complex entries of one pole's factors: L's strictly lower part in plan
  // order, then U's strictly upper part and the reciprocals of U's diagonal,
  // both in reverse plan order (so that the backward substitution, too,
  // reads its factors front to back).
  std::size_t entries() const { return l_row.size() + u_row.size() + static_cast<std::size_t>(m); }
  std::size_t bytes() const;
};

// The symmetric order that keeps the work of the factors low, greedily:
// each step eliminates the nuclide whose elimination creates the fewest new
// entries (fill), counted on the pattern as it stands (which is not
// symmetric: a decay feeds one way only, and a light nuclide produced by
// nearly every reaction has a full row but a short column), the fewest
// products of row and column counts among equals, the lowest index among
// those.  On a chart of nuclides this needs about half the multiply-adds of
// the minimum degree order of the symmetrised pattern.  `budget` bounds the
// work, in set operations; nullopt when it would be exceeded.  Blocks below
// BIT_MATRIX_NUCLIDES keep their pattern beside the sets as a bit matrix
// (m^2/8 bytes), which finds the same order, within the same budget, sooner.
inline constexpr int BIT_MATRIX_NUCLIDES = 1 << 12;
std::optional<std::vector<int>> minimum_fill_order(const Pattern& pattern, std::size_t budget);
// The same search on the sets alone, as blocks of BIT_MATRIX_NUCLIDES or
// more make it; for tests.
std::optional<std::vector<int>> minimum_fill_order_by_lists(const Pattern& pattern, std::size_t budget);

// The approximate minimum degree order of the symmetrised pattern (AMD).
Result<std::vector<int>> minimum_degree_order(const Pattern& pattern);

// The pattern of L and U for an order, pivot by pivot: the block rows
// below the k-th pivot that L has, lower[lower_start[k] .. lower_start[k + 1]),
// and the block columns right of it that U has,
// upper[upper_start[k] .. upper_start[k + 1]), in block numbering and any
// order (what the search for least fill finds as it eliminates).
struct Factored {
  std::vector<int> lower_start, lower;
  std::vector<int> upper_start, upper;
};

// Compiles the elimination for diagonal pivots in `order` (order[k]: the
// column and row eliminated k-th).  The rows of each column of L are in
// ascending order.
Result<Plan> compile(const Pattern& pattern, std::span<const int> order);
// The same plan from the pattern of its factors, without a symbolic
// factorisation of its own.
Result<Plan> compile(const Pattern& pattern, std::span<const int> order, const Factored& factored);

// The plan of the minimum-fill order (compile() of minimum_fill_order()),
// made from the pattern of the factors the search finds where it keeps a
// bit matrix; nullopt where the search gives up or the plan cannot be made.
std::optional<Plan> minimum_fill_plan(const Pattern& pattern, std::size_t budget);

// The elimination of a block: the minimum-fill order where its search stays
// within bounds, the minimum degree order where that needs fewer
// multiply-adds or the search gave up.
Result<Plan> plan_elimination(const Pattern& pattern);

// Factorises the shifted matrices of 1 to MOST_LANES poles side by side:
// `values` holds A dt per pattern position, `out` receives each pole's
// entries after the other (Plan::entries() each), `refused[w]` whether pole
// w met a diagonal pivot that is zero, not finite, below 1e-3 of the
// largest modulus under it, or cancelled below 1e-8 of the shifted diagonal
// entry it started from (its factors are then not to be used).  A pole's
// factors depend only on the plan, the values and its own theta: the
// kernels perform the same IEEE operations in the same order whatever the
// other lanes hold and whichever twin runs.
inline constexpr std::size_t MOST_LANES = 4;
using Kernel = void (*)(const Plan& plan, const double* values, std::span<const Complex> thetas,
                        Complex* out, bool* refused);
void factorise_plain(const Plan& plan, const double* values, std::span<const Complex> thetas,
                     Complex* out, bool* refused);
// The AVX2 twin, which also uses the fused multiply-add instructions; only
// where avx2_built() and the processor has AVX2 and FMA.
void factorise_avx2(const Plan& plan, const double* values, std::span<const Complex> thetas,
                    Complex* out, bool* refused);
bool avx2_built();
// Whether this process runs the AVX2 twins: kova::vector_units::avx2() and
// the processor has the fused multiply-add instructions.
bool avx2_fma();
// The twin this process uses.
Kernel kernel();

// The same kernels, giving up where `stop` (if given) is found set: it is
// looked at every STOP_COLUMNS columns, first after that many, and once it
// is set the kernel returns false with `out` and `refused` incomplete.  True when the factors are complete;
// they are then the bits the kernels above give.
inline constexpr int STOP_COLUMNS = 32;
using StoppableKernel = bool (*)(const Plan& plan, const double* values,
                                 std::span<const Complex> thetas, Complex* out, bool* refused,
                                 const std::atomic<bool>* stop);
bool factorise_plain_until(const Plan& plan, const double* values, std::span<const Complex> thetas,
                           Complex* out, bool* refused, const std::atomic<bool>* stop);
bool factorise_avx2_until(const Plan& plan, const double* values, std::span<const Complex> thetas,
                          Complex* out, bool* refused, const std::atomic<bool>* stop);
StoppableKernel stoppable_kernel();

// Solves L U z = P b with one pole's factors (`factors`: that pole's
// entries) and returns x = P' z in `rhs` (block order, in place), with the
// twin this process uses; the twins give the same bits.
void solve(const Plan& plan, const Complex* factors, std::span<Complex> rhs, std::vector<double>& work);
void solve_plain(const Plan& plan, const Complex* factors, std::span<Complex> rhs, std::vector<double>& work);
// Only where avx2_built() and the processor has AVX2 and FMA.
void solve_avx2(const Plan& plan, const Complex* factors, std::span<Complex> rhs, std::vector<double>& work);

}  // namespace kova::cram::elimination
