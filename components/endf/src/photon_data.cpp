// Reading the auxiliary photon tabulations: the shared line format of the
// Compton profiles and density-effect data, and the Seltzer-Berger
// bremsstrahlung stream.  Counts and numbers are parsed strictly, and a
// count larger than the tokens that follow is refused, not allocated.
#include "endf/photon_data.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "endf/spline.hpp"

namespace endf::photon_data {

namespace {

// Every parse failure becomes the one unsupported error kind, and the text passed in names the
// field that failed.
Error unsupported(std::string_view what) { return Error::unsupported(what); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The six ASCII whitespace characters, tested directly rather than through a locale-dependent
// classifier.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits on runs of blanks and drops empty pieces, so leading, trailing or repeated blanks never
// give an empty token, and an all-blank text gives an empty vector. The views point into text,
// which must outlive them.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned decimal count with an optional "+".
std::optional<std::size_t> parse_count(std::string_view token) {
  // One leading "+" is dropped, and a second sign or a "-" is refused before from_chars. So "+7"
  // gives 7, while "++7", "-7" and "7x" give nothing, and a value beyond size_t fails as a range
  // error.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty() || token.front() == '+' || token.front() == '-') return std::nullopt;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// A decimal integer with an optional sign.
std::optional<std::int64_t> parse_integer(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  // The sign is taken off by hand and a digit must follow, so "-", "+-5" and " 5" are refused and
  // the magnitude is parsed as positive.
  if (token.empty() || !is_digit(token.front())) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) {
    // The one magnitude that only fits with its minus sign.
    if (negative && token == "9223372036854775808") return std::numeric_limits<std::int64_t>::min();
    return std::nullopt;
  }
  return negative ? -value : value;
}

enum class Section { None, Compton, Density };

}  // namespace

// The whole token is checked against the grammar below before converting, so "1.5x", "e5" or "1e"
// are refused rather than read as a prefix. The sign is stripped and reapplied by hand, since
// from_chars for double does not take a leading "+".
std::optional<double> parse_number(std::string_view token) {
  // [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits]
  std::size_t i = 0;
  const std::size_t n = token.size();
  if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < n && is_digit(token[i])) ++i, ++digits;
  if (i < n && token[i] == '.') {
    ++i;
    while (i < n && is_digit(token[i])) ++i, ++digits;
  }
  // Digits are counted on both sides of the point, so "." and "-." are refused while "5." and ".5"
  // pass.
  if (digits == 0) return std::nullopt;
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < n && is_digit(token[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  double value = 0.0;
  auto [end, ec] = std::from_chars(token.data() + mantissa, token.data() + n, value);
  // Out of range: an overflow would be a silent infinity; an underflow is the
  // nearest representable value, which from_chars also reports as a range
  // error, so read it as zero with its sign.
  if (ec == std::errc::result_out_of_range) {
    // Underflow is recognised by a minus sign right after the exponent mark. So "1e-400" becomes
    // 0.0, "-1e-400" becomes -0.0, and "1e400" is refused.
    const std::string_view rest = token.substr(mantissa);
    const auto e = rest.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && rest.size() > e + 1 && rest[e + 1] == '-';
    if (!tiny) return std::nullopt;
    value = 0.0;
  } else if (ec != std::errc() || end != token.data() + n) {
    return std::nullopt;
  }
  // mantissa is 1 exactly when a sign was skipped, and negating after the range handling keeps the
  // sign on an underflowed zero.
  if (mantissa == 1 && token[0] == '-') value = -value;
  return value;
}

// Reads exactly the first n tokens as numbers and ignores any beyond them. The count is checked
// against the tokens present before reserving, so a huge count fails without allocating. Any token
// that does not parse fails the whole read with the given description.
Result<std::vector<double>> take_floats(std::span<const std::string_view> tokens, std::size_t n,
                                        std::string_view description) {
  if (n > tokens.size()) return error::fail(unsupported(description));
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto v = parse_number(tokens[i]);
    if (!v) return error::fail(unsupported(description));
    out.push_back(*v);
  }
  return out;
}

Result<void> parse_aux_into(PhotonData& data, std::string_view text) {
  Section section = Section::None;
  std::size_t start = 0;
  // The <= lets a final line with no newline be read; when text ends in a newline, the last pass
  // sees an empty line and skips it.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    // Blank lines, comment lines and section headers carry no data, and the current section holds
    // until the next header.
    if (line.empty() || line.front() == '#') continue;
    if (line == "COMPTON") {
      section = Section::Compton;
      continue;
    }
    if (line == "DENSITY") {
      section = Section::Density;
      continue;
    }
    const auto tokens = split_blanks(line);
    const std::span<const std::string_view> all(tokens);
    // A pz line replaces the momentum grid wherever it appears, even before any header, and only
    // Compton records read after it use the new length. Tokens beyond its count are ignored.
    if (tokens[0] == "pz") {
      auto count = tokens.size() > 1 ? parse_count(tokens[1]) : std::nullopt;
      if (!count) return error::fail(unsupported("the pz count in the photon data"));
      auto grid = take_floats(all.subspan(2), *count, "the pz grid in the photon data");
      if (!grid) return std::unexpected(grid.error());
      data.pz = std::move(*grid);
      continue;
    }
    // Every other data line is a Z record, "Z <atomic number> <count> values...", and its form is
    // checked before a section is required.
    if (tokens[0] != "Z") return error::fail(unsupported("an unrecognised line in the photon data"));
    auto z = tokens.size() > 1 ? parse_integer(tokens[1]) : std::nullopt;
    if (!z) return error::fail(unsupported("an atomic number in the photon data"));
    auto count = tokens.size() > 2 ? parse_count(tokens[2]) : std::nullopt;
    if (!count) return error::fail(unsupported("a subshell count in the photon data"));
    if (section == Section::None)
      return error::fail(unsupported("a photon data line before its section header"));
    const std::size_t n = *count;
    auto rest = all.subspan(3);
    // A Compton record holds n electron counts, n binding energies, then n rows of m profile
    // values. For example, with a 3-point pz grid and n = 2, the ten values after the count hold 2
    // + 2 + 6 numbers, and the 6 split into rows [0,3) and [3,6).
    if (section == Section::Compton) {
      auto electrons = take_floats(rest, n, "Compton num_electrons");
      if (!electrons) return std::unexpected(electrons.error());
      rest = rest.subspan(n);
      auto binding = take_floats(rest, n, "Compton binding_energy");
      if (!binding) return std::unexpected(binding.error());
      rest = rest.subspan(n);
      const std::size_t m = data.pz.size();
      // Profiles are cut into rows of the momentum grid's length, so a record
      // of profiles needs a grid first.
      if (n > 0 && m == 0)
        return error::fail(unsupported("a Compton profile record before any pz grid in the photon data"));
      // n * m values must fit on the line; checked before multiplying.
      if (m != 0 && n > rest.size() / m) return error::fail(unsupported("Compton J"));
      auto values = take_floats(rest, n * m, "Compton J");
      if (!values) return std::unexpected(values.error());
      ComptonProfile record;
      record.num_electrons = std::move(*electrons);
      record.binding_energy = std::move(*binding);
      record.j.reserve(n);
      for (std::size_t r = 0; r < n; ++r)
        record.j.emplace_back(values->begin() + static_cast<std::ptrdiff_t>(r * m),
                              values->begin() + static_cast<std::ptrdiff_t>((r + 1) * m));
      // A later record for the same Z replaces the earlier one.
      data.compton[*z] = std::move(record);
    } else {
      // A density record holds the mean excitation energy, then n electron counts and n ionization
      // energies. It is stored in the bremsstrahlung map, creating the entry that
      // add_bremsstrahlung later fills with cross sections.
      auto mean = take_floats(rest, 1, "the mean excitation energy");
      if (!mean) return std::unexpected(mean.error());
      rest = rest.subspan(1);
      auto electrons = take_floats(rest, n, "density num_electrons");
      if (!electrons) return std::unexpected(electrons.error());
      rest = rest.subspan(n);
      auto ionization = take_floats(rest, n, "ionization_energy");
      if (!ionization) return std::unexpected(ionization.error());
      Bremsstrahlung record;
      record.I = (*mean)[0];
      record.num_electrons = std::move(*electrons);
      record.ionization_energy = std::move(*ionization);
      data.bremsstrahlung[*z] = std::move(record);
    }
  }
  return {};
}

// Gives 200 electron energies evenly spaced in log10 from 10^3 to 10^9: i = 0 gives 1e3, i = 199
// gives 1e9, and each step multiplies by 10^(6/199).
std::vector<double> bremsstrahlung_electron_grid() {
  std::vector<double> grid(200);
  for (std::size_t i = 0; i < grid.size(); ++i)
    grid[i] = std::pow(10.0, (6.0 * static_cast<double>(i)) / 199.0 + 3.0);
  return grid;
}

// Needs the density data read first, because each of the 100 elements must already have an entry
// in the bremsstrahlung map. The token stream skips 37 leading tokens, holds the two counts at
// positions 37 and 38, then the electron energies, the photon energies and the cross-section
// values.
Result<void> PhotonData::add_bremsstrahlung(std::string_view text) {
  constexpr std::size_t ELEMENTS = 100;
  const auto tokens = split_blanks(text);

  // A count is read as a float and taken as a whole number; a negative count
  // is none, and a count larger than the remaining input is caught by the
  // reads that follow.
  auto count_at = [&](std::size_t index) -> std::optional<std::size_t> {
    if (index >= tokens.size()) return std::nullopt;
    auto v = parse_number(tokens[index]);
    if (!v) return std::nullopt;
    // A zero, negative or NaN count means none. A fraction is truncated, so "3.7" gives 3.
    // Anything at least the token count is clamped to it, which bounds the later product of the
    // two counts.
    if (!(*v > 0.0)) return std::size_t{0};
    if (*v >= static_cast<double>(tokens.size())) return tokens.size();
    return static_cast<std::size_t>(*v);
  };
  const auto n_e = count_at(37);
  if (!n_e) return error::fail(unsupported("the electron energy count in the bremsstrahlung table"));
  const auto n_k = count_at(38);
  if (!n_k) return error::fail(unsupported("the photon energy count in the bremsstrahlung table"));

  electron_energy = bremsstrahlung_electron_grid();

  std::size_t pos = 39;
  std::vector<double> ln_t;
  ln_t.reserve(std::min(*n_e, tokens.size()));
  for (std::size_t i = 0; i < *n_e; ++i, ++pos) {
    auto v = pos < tokens.size() ? parse_number(tokens[pos]) : std::nullopt;
    if (!v) return error::fail(unsupported("an electron energy in the bremsstrahlung table"));
    // Electron energies are scaled by 1e6 before the logarithm so they share a scale with the
    // logarithms of the fixed grid they are splined onto.
    ln_t.push_back(std::log(*v * 1e6));
  }
  std::vector<double> k;
  k.reserve(std::min(*n_k, tokens.size()));
  for (std::size_t i = 0; i < *n_k; ++i, ++pos) {
    auto v = pos < tokens.size() ? parse_number(tokens[pos]) : std::nullopt;
    if (!v) return error::fail(unsupported("a photon energy in the bremsstrahlung table"));
    k.push_back(*v);
  }
  // electron_energy and photon_energy are assigned before the cross sections are read, so a later
  // failure leaves them set.
  photon_energy = k;

  // All 100 elements' values, element by element, each electron energy by
  // electron energy with n_k values in photon-energy order.  The block size is
  // bounded by the tokens actually present before anything is allocated.
  const std::size_t per_element = *n_e * *n_k;  // both are at most tokens.size()
  const std::size_t remaining = tokens.size() - std::min(pos, tokens.size());
  // Refuses a block of n_e * n_k values larger than the tokens left, tested by division so the
  // product is never formed unchecked. The loop below still fails if fewer than all 100 blocks are
  // present.
  if (*n_k != 0 && *n_e > remaining / *n_k) {
    return error::fail(unsupported("a cross section in the bremsstrahlung table"));
  }
  std::vector<double> values;
  values.reserve(std::min(per_element * ELEMENTS, remaining));
  for (std::size_t i = 0; i < per_element * ELEMENTS; ++i, ++pos) {
    auto v = pos < tokens.size() ? parse_number(tokens[pos]) : std::nullopt;
    if (!v) return error::fail(unsupported("a cross section in the bremsstrahlung table"));
    // Each value is scaled by 0.001 as it is stored.
    values.push_back(*v * 0.001);
  }

  std::vector<double> ln_grid(electron_energy.size());
  for (std::size_t i = 0; i < ln_grid.size(); ++i) ln_grid[i] = std::log(electron_energy[i]);

  // Each element's block is handled one photon energy at a time. The values across the n_e file
  // electron energies are splined in log electron energy and evaluated at the logs of the 200
  // fixed grid points. The resulting dcs rows are indexed by grid energy, and their columns by
  // photon energy.
  for (std::size_t element = 0; element < ELEMENTS; ++element) {
    const auto z = static_cast<std::int64_t>(element + 1);
    std::vector<std::vector<double>> rows(ln_grid.size(), std::vector<double>(*n_k));
    const double* block = values.data() + element * per_element;
    std::vector<double> column(*n_e);
    for (std::size_t col = 0; col < *n_k; ++col) {
      for (std::size_t e = 0; e < *n_e; ++e) column[e] = block[e * *n_k + col];
      auto spline = spline::CubicSpline::new_(ln_t, column);
      if (!spline) return std::unexpected(spline.error());
      for (std::size_t i = 0; i < ln_grid.size(); ++i) rows[i][col] = spline->eval(ln_grid[i]);
    }
    auto it = bremsstrahlung.find(z);
    // Elements are filled in order from Z = 1 to 100, so when an entry is missing, the elements
    // before it already hold their new dcs.
    if (it == bremsstrahlung.end())
      return error::fail(
          unsupported("the Seltzer-Berger bremsstrahlung table covers an element the density data does not"));
    it->second.dcs = std::move(rows);
  }
  return {};
}

}  // namespace endf::photon_data
