#pragma once
// One entry of a burn-up matrix in coordinate form.
#include <cstddef>

namespace kova {

// Adds `value` (1/s) to A[row][column] of dN/dt = A N over a nuclide order.
// Production of r from c is (r, c, +rate); the total loss of c is one
// (c, c, -rate) triplet.  Several triplets may share a position: they add.
struct Triplet {
  std::size_t row = 0;
  std::size_t column = 0;
  double value = 0.0;

  friend bool operator==(const Triplet&, const Triplet&) = default;
};

}  // namespace kova
