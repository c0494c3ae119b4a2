#pragma once
// One value per schedule step, stored as the few distinct values a material's
// steps take and, per step, the number of its value.  A schedule of tens of
// thousands of pulses and cooldowns has a handful of distinct source rates,
// rate tables and branching reports, so a step costs four bytes instead of
// its value; and materials on one schedule number their values alike (in
// order of first appearance), so they share one list of numbers.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include "kova/common/panic.hpp"

namespace kova_transmute::step_list {

// Per step, the number of its value among the distinct ones (numbered in
// order of first appearance).
using StepIndex = std::vector<std::uint32_t>;
using StepIndexPtr = std::shared_ptr<const StepIndex>;

namespace detail {
// Values equal for storage: doubles by their bits (-0.0 and NaN payloads
// kept), pointers by address, the rest by ==.
template <typename T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else {
    return a == b;
  }
}
// Distinct values searched when a step is appended: beyond them a value is
// stored again (still right, only less compact).
inline constexpr std::size_t SEARCHED = 64;
}  // namespace detail

template <typename T>
class StepList {
 public:
  using value_type = T;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    const_iterator(const StepList* list, std::size_t at) : list_(list), at_(at) {}
    reference operator*() const { return (*list_)[at_]; }
    pointer operator->() const { return &(*list_)[at_]; }
    reference operator[](difference_type n) const { return (*list_)[at_ + n]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { auto old = *this; ++at_; return old; }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { auto old = *this; --at_; return old; }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    const StepList* list_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;

  StepList() = default;
  StepList(std::initializer_list<T> values) {
    for (const auto& v : values) push_back(v);
  }
  explicit StepList(const std::vector<T>& values) {
    for (const auto& v : values) push_back(v);
  }
  // `distinct` values and the number of each step's value; every number is
  // below distinct.size() (the caller checks).
  StepList(std::vector<T> distinct, StepIndexPtr steps)
      : distinct_(std::move(distinct)), steps_(std::const_pointer_cast<StepIndex>(std::move(steps))) {}

  std::size_t size() const noexcept { return steps_ ? steps_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T& operator[](std::size_t k) const { return distinct_[(*steps_)[k]]; }
  // A step beyond the list is a broken invariant of its caller.
  const T& at(std::size_t k) const {
    if (k >= size()) kova::panic("step list index {} is out of range: the list holds {} steps", k, size());
    return (*this)[k];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void reserve(std::size_t) {}
  void push_back(T value) {
    std::size_t i = distinct_.size();
    const std::size_t from = distinct_.size() > detail::SEARCHED ? distinct_.size() - detail::SEARCHED : 0;
    for (std::size_t j = distinct_.size(); j > from; --j) {
      if (detail::same(distinct_[j - 1], value)) {
        i = j - 1;
        break;
      }
    }
    if (i == distinct_.size()) distinct_.push_back(std::move(value));
    // Numbers shared with another list are copied before they change.
    if (!steps_) {
      steps_ = std::make_shared<StepIndex>();
    } else if (steps_.use_count() > 1) {
      steps_ = std::make_shared<StepIndex>(*steps_);
    }
    steps_->push_back(static_cast<std::uint32_t>(i));
  }

  std::vector<T> to_vector() const { return {begin(), end()}; }
  // The distinct values and the steps' numbers.
  const std::vector<T>& distinct() const noexcept { return distinct_; }
  StepIndexPtr steps() const noexcept { return steps_; }
  // Replaces the numbers by an equal list (to share it).
  void share_steps(const StepIndexPtr& steps) {
    if (steps && steps_ && *steps == *steps_) steps_ = std::const_pointer_cast<StepIndex>(steps);
  }

  friend bool operator==(const StepList& a, const StepList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!(a[k] == b[k])) return false;
    return true;
  }
  friend bool operator==(const StepList& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!(a[k] == b[k])) return false;
    return true;
  }

 private:
  std::vector<T> distinct_;
  // Shared between lists of equal steps; never changed while shared.
  std::shared_ptr<StepIndex> steps_;
};

// The list of `count` steps whose values `value_of(k)` gives, numbered in
// order of first appearance (equal values by `same`).
template <typename T, typename F>
StepList<T> step_list_of(std::size_t count, F&& value_of) {
  std::vector<T> distinct;
  auto steps = std::make_shared<StepIndex>();
  steps->reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    T value = value_of(k);
    std::size_t i = distinct.size();
    for (std::size_t j = distinct.size(); j > 0; --j) {
      if (detail::same(distinct[j - 1], value)) {
        i = j - 1;
        break;
      }
      if (distinct.size() - j + 1 >= detail::SEARCHED) break;
    }
    if (i == distinct.size()) distinct.push_back(std::move(value));
    steps->push_back(static_cast<std::uint32_t>(i));
  }
  return StepList<T>(std::move(distinct), std::move(steps));
}

// Equal numberings made one by one, kept once: a list handed to `share`
// takes the numbering an earlier list with the same steps has.
class StepIndexPool {
 public:
  template <typename T>
  void share(StepList<T>& list) {
    auto steps = list.steps();
    if (!steps) return;
    const auto [it, inserted] = seen_.insert(std::move(steps));
    if (!inserted) list.share_steps(*it);
  }

 private:
  struct ByContent {
    bool operator()(const StepIndexPtr& a, const StepIndexPtr& b) const { return a != b && *a < *b; }
  };
  std::set<StepIndexPtr, ByContent> seen_;
};

}  // namespace kova_transmute::step_list
