#pragma once
// Interpolating cubic splines with not-a-knot end conditions.
#include <array>
#include <vector>

#include "endf/error.hpp"

namespace endf::spline {

struct CubicSpline {
  std::vector<double> knots;  // strictly increasing abscissae
  // Row i holds [a, b, c, d]: on interval i the spline is
  // a t^3 + b t^2 + c t + d with t = x - knots[i].
  std::vector<std::array<double, 4>> coefficients;

  // Through (x[i], y[i]): the straight line for two points, the parabola for
  // three, the not-a-knot cubic spline for four or more.
  static Result<CubicSpline> new_(const std::vector<double>& x, const std::vector<double>& y);

  // The spline's value at `at` (the end intervals extend beyond the knots).
  double eval(double at) const;
};

}  // namespace endf::spline
