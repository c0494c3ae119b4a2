#pragma once
// F64Buffer: an immutable view of consecutive doubles inside a shared,
// reference-counted block.  Energy grids and cross sections are the bulk of a
// nuclide's data, so the readers hand out views that borrow the value buffer
// of the Arrow column they were read from instead of copying it; a view keeps
// the whole block alive until its last copy is released.  Copying a view
// copies the pointer and adds one reference; values are never written.
#include <cstddef>
#include <memory>
#include <span>

namespace pelm_nuclide::buffer {

class F64Buffer {
 public:
  // An empty buffer with a block of its own.
  F64Buffer();

  // A new buffer owning a copy of `values` in a block of its own.
  static F64Buffer from_slice(std::span<const double> values);

  // A view of `count` doubles at `data` inside a block kept alive by `owner`.
  // `data` must be 8-byte aligned and the range must lie inside the block.
  static F64Buffer borrow(std::shared_ptr<const void> owner, const double* data,
                          std::size_t count);

  // The values from `start` to the end; an empty buffer with a block of its
  // own when `start` is at or beyond the end.
  F64Buffer tail(std::size_t start) const;

  // The view of `count` values from `start`, sharing the block.  A range that
  // reaches past the end of this view is cut at the end (never read outside).
  F64Buffer slice(std::size_t start, std::size_t count) const;

  std::span<const double> values() const noexcept { return {start_, bytes_ / 8}; }
  const double* data() const noexcept { return start_; }
  std::size_t size() const noexcept { return bytes_ / 8; }
  std::size_t byte_length() const noexcept { return bytes_; }
  bool empty() const noexcept { return bytes_ == 0; }
  double operator[](std::size_t i) const noexcept { return start_[i]; }
  const double* begin() const noexcept { return start_; }
  const double* end() const noexcept { return start_ + bytes_ / 8; }

  // The shared block (for callers that need to know whether two views share
  // their bytes).
  const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

 private:
  F64Buffer(std::shared_ptr<const void> owner, const double* start, std::size_t bytes)
      : owner_(std::move(owner)), start_(start), bytes_(bytes) {}

  std::shared_ptr<const void> owner_;
  const double* start_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace pelm_nuclide::buffer
