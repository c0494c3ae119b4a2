// F64Buffer's constructors and views.  A view never reaches outside its block:
// slice and tail clamp start and count to the view's own size, and a copy made
// by from_slice owns a block of its own.
#include "pelm_nuclide/buffer.hpp"

#include <algorithm>
#include <vector>

namespace pelm_nuclide::buffer {

F64Buffer::F64Buffer() : owner_(std::make_shared<std::vector<double>>()) {}

F64Buffer F64Buffer::from_slice(std::span<const double> values) {
  auto block = std::make_shared<std::vector<double>>(values.begin(), values.end());
  const double* start = block->data();
  const std::size_t bytes = block->size() * sizeof(double);
  return F64Buffer(std::move(block), start, bytes);
}

F64Buffer F64Buffer::borrow(std::shared_ptr<const void> owner, const double* data, std::size_t count) {
  return F64Buffer(std::move(owner), data, count * sizeof(double));
}

F64Buffer F64Buffer::tail(std::size_t start) const {
  if (start >= size()) return F64Buffer();
  return slice(start, size() - start);
}

F64Buffer F64Buffer::slice(std::size_t start, std::size_t count) const {
  const std::size_t n = size();
  start = std::min(start, n);
  count = std::min(count, n - start);
  return F64Buffer(owner_, start_ + start, count * sizeof(double));
}

}  // namespace pelm_nuclide::buffer
