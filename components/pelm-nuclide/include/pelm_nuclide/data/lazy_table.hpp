#pragma once
// A process-wide table that is built on first use, once, even when several
// threads reach it together, and is read-only afterwards.  `Get` returns the
// table (a function-local static, whose initialisation C++ serialises).
//
//   inline constexpr LazyTable<Map, &build_map_once> TABLE{};
//   TABLE->find(key);  for (auto& [k, v] : *TABLE) ...
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pelm_nuclide::data {

template <typename T, const T& (*Get)()>
struct LazyTable {
  const T& get() const { return Get(); }
  const T& operator*() const { return Get(); }
  const T* operator->() const { return &Get(); }
};

// Hash that lets maps keyed by std::string be searched with a string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

}  // namespace pelm_nuclide::data
