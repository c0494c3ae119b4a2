#pragma once
// The byte keys by which the many-material driver tells its inputs apart:
// materials that plan their data alike, spectra with the same bytes, and
// cases that share a collapse.  A key is the exact bytes its owner depends
// on (numbers as their bit patterns, texts with their lengths, records by
// address), so two keys are equal exactly when the work they stand for is
// the same; hashes only sort keys into buckets.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kova_transmute/run/material_transmute.hpp"

namespace kova_transmute::byte_keys {

using request::MultigroupSpectrum;

// Writes a key: numbers as their bytes, texts and lists after their lengths.
struct KeyWriter {
  std::string bytes;
  void u64(std::uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void text(const std::string& s) {
    u64(s.size());
    bytes += s;
  }
  void f64s(const std::vector<double>& v) {
    u64(v.size());
    for (const double x : v) f64(x);
  }
};

// The bytes of a spectrum its collapse depends on, piece by piece.
struct SpectrumBytes {
  std::array<std::uint64_t, 2> tags{};       // flux-error kind, covariance bins
  std::array<std::string_view, 3> pieces{};  // boundaries, masses, flux-error values
  explicit SpectrumBytes(const MultigroupSpectrum& sp) {
    pieces[0] = bytes_of(sp.boundaries);
    pieces[1] = bytes_of(sp.masses);
    if (!sp.flux_error) return;
    if (const auto* sd = std::get_if<flux_error::FluxError::StdDev>(&sp.flux_error->kind)) {
      tags[0] = 1;
      pieces[2] = bytes_of(sd->values);
    } else {
      const auto& cov = std::get<flux_error::FluxError::Covariance>(sp.flux_error->kind).covariance;
      tags = {2, cov.bins};
      pieces[2] = bytes_of(cov.factor);
    }
  }
  static std::string_view bytes_of(const std::vector<double>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double)};
  }
  bool operator==(const SpectrumBytes&) const = default;
  std::size_t digest() const {
    std::size_t h = tags[0] * 31 + tags[1];
    for (const auto piece : pieces) h = h * 0x9E3779B97F4A7C15ull ^ std::hash<std::string_view>{}(piece);
    return h;
  }
};

// A collapse key with its hash.  Keys are long (the loaded records, and for
// the report the composition), so each is hashed where it is written, in
// parallel, and compared by hash first.
struct HashedKey {
  std::string text;
  std::size_t hash = 0;
  explicit HashedKey(std::string t) : text(std::move(t)), hash(std::hash<std::string>{}(text)) {}
  bool operator==(const HashedKey& other) const { return hash == other.hash && text == other.text; }
};

// Numbers the classes `kova::parallel::classes_by_content` found, in the
// order they first appear: `firsts` receives the first item of each, and the
// result holds each item's number.
inline std::vector<std::size_t> number_classes(const std::vector<std::size_t>& classes, std::vector<std::size_t>& firsts) {
  std::vector<std::size_t> number(classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (classes[i] == i) {
      number[i] = firsts.size();
      firsts.push_back(i);
    } else {
      number[i] = number[classes[i]];
    }
  }
  return number;
}

}  // namespace kova_transmute::byte_keys
