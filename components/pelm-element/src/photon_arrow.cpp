// Reading an element's photoatomic directory: element.arrow required, the
// other sections optional.  Cross sections below e^-499 are taken as zero
// (logarithm LN_ZERO), integers from the file are truncated and saturated
// into 32 bits (NaN as 0), and subshells are named by their ENDF-6 designators.
#include "pelm_element/photon_arrow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kova/common/files.hpp"
#include "nuclear_data_schema/converter_revision.hpp"
#include "nuclear_data_schema/library_record.hpp"
#include "pelm_nuclide/arrow/arrow_helpers.hpp"

namespace pelm_element::photon_arrow {

namespace fs = std::filesystem;
namespace ah = pelm_nuclide::arrow::arrow_helpers;

namespace {

// e^-499: below it a cross section is taken as zero.
constexpr double LN_THRESHOLD = 1.9366606581912876e-217;
// The logarithm given to every cross section at or below LN_THRESHOLD; it lies below -499, the
// logarithm of the threshold, so it is smaller than the logarithm of any accepted value.
constexpr double LN_ZERO = -900.0;

// The 39 subshell designators in ENDF-6 subshell-number order (K = 1).
constexpr std::array<std::string_view, 39> DESIGNATORS = {
    "K",  "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5", "N1", "N2", "N3", "N4",
    "N5", "N6", "N7", "O1", "O2", "O3", "O4", "O5", "O6", "O7", "O8", "O9", "P1",
    "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10", "P11", "Q1", "Q2", "Q3"};

// One-based position in DESIGNATORS by linear search, e.g. "L2" gives 3; text not in the list
// gives 0.
std::int32_t designator_code(std::string_view text) {
  for (std::size_t i = 0; i < DESIGNATORS.size(); ++i)
    if (DESIGNATORS[i] == text) return static_cast<std::int32_t>(i + 1);
  return 0;
}

// A float read from a file as a 32-bit integer, truncating toward zero and
// saturating at the ends of the range (NaN reads as 0), so no value of the
// file leads to an undefined conversion.
std::int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  // In range, the cast truncates toward zero: -2.7 gives -2 and 3.9 gives 3.
  return static_cast<std::int32_t>(v);
}

// A section file counts as present when its metadata can be queried.
bool present(const fs::path& path) {
  // An error while querying the status counts as absent, so the optional section is skipped rather
  // than reported.
  std::error_code ec;
  const auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

// Same length as xs, each entry passed through ln_or_floor.
std::vector<double> ln_all(const std::vector<double>& xs) {
  std::vector<double> out;
  out.reserve(xs.size());
  for (double x : xs) out.push_back(ln_or_floor(x));
  return out;
}

// A list column that may be missing: missing reads as empty.
kova::Result<std::vector<double>> optional_f64_list(const ::arrow::RecordBatch& batch, std::string_view column,
                                                    std::size_t row) {
  // Only an absent column reads as empty; a present one goes through the helper and its errors
  // propagate.
  if (batch.schema()->GetFieldByName(std::string(column)) == nullptr) return std::vector<double>{};
  return ah::get_f64_list(batch, column, row);
}
kova::Result<std::vector<std::int32_t>> optional_i32_list(const ::arrow::RecordBatch& batch, std::string_view column,
                                                          std::size_t row) {
  if (batch.schema()->GetFieldByName(std::string(column)) == nullptr) return std::vector<std::int32_t>{};
  return ah::get_i32_list(batch, column, row);
}

// Splits a row-major matrix stored as data + [rows, columns] (shape has at
// least two entries).  A negative extent or a data list too short for the
// shape is refused, naming the file and the column.  Rows of no columns hold
// no data, so their number is bounded by `paired`, the length of the list the
// rows belong to (one row per electron energy, per Compton shell ...).
kova::Result<std::vector<std::vector<double>>> split_rows(const std::vector<double>& data,
                                                          const std::vector<std::int32_t>& shape,
                                                          const fs::path& file, std::string_view column,
                                                          std::size_t paired) {
  // Widened to 64 bits before the product below; the caller guarantees that shape holds at least
  // two entries.
  const std::int64_t rows = shape[0];
  const std::int64_t cols = shape[1];
  if (rows < 0 || cols < 0)
    return kova::fail("{}: column {} has the shape [{}, {}]; a matrix extent cannot be negative", file.string(),
                      column, rows, cols);
  // Example: with paired 3 and no data, [3, 0] gives three empty rows and [5, 0] is refused.
  if (cols == 0 && static_cast<std::uint64_t>(rows) > std::max(data.size(), paired))
    return kova::fail("{}: column {} has the shape [{}, 0], more empty rows than the {} entries they belong to",
                      file.string(), column, rows, paired);
  // rows * cols fits in 64 bits (both below 2^31).
  if (static_cast<std::uint64_t>(rows * cols) > data.size())
    return kova::fail("{}: column {} holds {} values, fewer than its shape [{}, {}] needs", file.string(), column,
                      data.size(), rows, cols);
  std::vector<std::vector<double>> out;
  out.reserve(static_cast<std::size_t>(rows));
  const auto c = static_cast<std::size_t>(cols);
  // Row k is data[k·cols, (k+1)·cols), and values past rows × cols are ignored: 7 values with
  // shape [2, 3] give two rows of three and the last value is dropped.
  for (std::size_t k = 0; k < static_cast<std::size_t>(rows); ++k)
    out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(k * c),
                     data.begin() + static_cast<std::ptrdiff_t>((k + 1) * c));
  return out;
}

}  // namespace

// A NaN fails the comparison and, like zero and negative values, gets LN_ZERO.
double ln_or_floor(double x) noexcept { return x > LN_THRESHOLD ? std::log(x) : LN_ZERO; }

kova::Result<std::pair<std::vector<ElectronSubshell>, bool>> read_subshells(const fs::path& directory) {
  const fs::path file = directory / "subshells.arrow";
  std::pair<std::vector<ElectronSubshell>, bool> out{{}, false};
  // A missing file is not an error: the result has no subshells and no relaxation.
  if (!present(file)) return out;
  KOVA_TRY(auto batch, ah::read_arrow_file(file));
  const auto rows = static_cast<std::size_t>(batch->num_rows());

  // Designator code -> row.  Code 0 starts as "no subshell" (-1); a row whose
  // designator is not one of the 39 takes code 0 over.
  std::map<std::int32_t, std::int32_t> row_of{{0, -1}};
  std::vector<std::int32_t> codes;
  codes.reserve(rows);
  // A later row with the same designator code replaces the earlier one in row_of, so transitions
  // naming that code resolve to the last such row.
  for (std::size_t r = 0; r < rows; ++r) {
    KOVA_TRY(auto designator, ah::get_str(*batch, "designator", r));
    codes.push_back(designator_code(designator));
    row_of[codes.back()] = static_cast<std::int32_t>(r);
  }
  // Maps a code stored as a float in the transition matrix to a row index: 3.0 finds the L2 row if
  // there is one, and a code with no row gives -1.
  auto resolve = [&](double code) {
    auto it = row_of.find(saturating_i32(code));
    return it == row_of.end() ? -1 : it->second;
  };

  auto& subshells = out.first;
  subshells.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    ElectronSubshell s;
    s.designator = codes[r];
    KOVA_TRY(s.binding_energy, ah::get_f64(*batch, "binding_energy", r));
    KOVA_TRY(s.num_electrons, ah::get_f64(*batch, "num_electrons", r));
    // Only the lower bound is checked here; a threshold past the energy grid is handled where the
    // element's matrix is assembled.
    KOVA_TRY(const std::int32_t threshold, ah::get_i32(*batch, "threshold_idx", r));
    if (threshold < 0)
      return kova::fail("{}: row {} has threshold_idx {}; a grid index cannot be negative", file.string(), r,
                        threshold);
    s.threshold_idx = static_cast<std::size_t>(threshold);
    KOVA_TRY(s.ln_xs, ah::get_f64_list(*batch, "ln_xs", r));
    KOVA_TRY(auto data, optional_f64_list(*batch, "transitions_data", r));
    // Transitions are read only when the row has data and its shape has four columns: secondary
    // code, tertiary code, energy, probability. Any other shape leaves the shell with no
    // transitions and raises no error.
    if (!data.empty()) {
      KOVA_TRY(auto shape, ah::get_i32_list(*batch, "transitions_shape", r));
      if (shape.size() >= 2 && shape[1] == 4) {
        // paired is the data length; with four columns the empty-row check cannot apply.
        KOVA_TRY(auto matrix, split_rows(data, shape, file, "transitions_data", data.size()));
        double total = 0.0;
        for (const auto& t : matrix) total += t[3];
        double running = 0.0;
        s.transitions.reserve(matrix.size());
        for (const auto& t : matrix) {
          // Probabilities become a running cumulative sum over the total, e.g. 2, 1, 1 give 0.5,
          // 0.75, 1.0; a total of zero or less keeps the raw running sum.
          running += total <= 0.0 ? t[3] : t[3] / total;
          s.transitions.push_back({t[2], running, resolve(t[0]), resolve(t[1])});
        }
      }
    }
    if (!s.transitions.empty()) out.second = true;
    subshells.push_back(std::move(s));
  }
  return out;
}

kova::Result<ComptonFields> read_compton(const fs::path& directory) {
  const fs::path file = directory / "compton.arrow";
  ComptonFields out;
  if (!present(file)) return out;
  KOVA_TRY(auto batch, ah::read_arrow_file(file));
  // Only row 0 is read. A non-empty momentum grid is published before the rest of the file is
  // checked, and only the first grid published in the process is kept; the finalisation below
  // still uses this element's own pz.
  KOVA_TRY(auto pz, ah::get_f64_list(*batch, "pz", 0));
  if (!pz.empty()) photon::set_compton_profile_pz(pz);
  KOVA_TRY(auto electrons, ah::get_f64_list(*batch, "num_electrons", 0));
  KOVA_TRY(out.binding_energy, ah::get_f64_list(*batch, "binding_energy", 0));

  KOVA_TRY(auto offsets, optional_i32_list(*batch, "subshell_map_offsets", 0));
  KOVA_TRY(auto indices, optional_i32_list(*batch, "subshell_map_indices", 0));
  KOVA_TRY(auto weights, optional_f64_list(*batch, "subshell_map_weights", 0));
  // Offsets delimit each shell's entries in the flat index and weight lists: offsets {0, 2, 3}
  // give shell 0 entries 0 and 1, and shell 1 entry 2. An end not past its begin gives an empty
  // list, and fewer than two offsets give no map.
  if (offsets.size() >= 2) {
    out.subshell_map.reserve(offsets.size() - 1);
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
      const std::int64_t begin = offsets[i];
      const std::int64_t end = offsets[i + 1];
      std::vector<ComptonRelaxTarget> targets;
      if (begin < 0 || end < 0)
        return kova::fail("{}: subshell_map_offsets holds the negative offset {}", file.string(),
                          begin < 0 ? begin : end);
      if (end > begin) {
        // Both lists must reach end, so the loop below indexes within range.
        if (static_cast<std::size_t>(end) > indices.size() || static_cast<std::size_t>(end) > weights.size())
          return kova::fail(
              "{}: subshell_map_offsets reaches entry {} but subshell_map_indices has {} and subshell_map_weights {} "
              "entries",
              file.string(), end, indices.size(), weights.size());
        for (auto j = static_cast<std::size_t>(begin); j < static_cast<std::size_t>(end); ++j) {
          if (indices[j] < 0)
            return kova::fail("{}: subshell_map_indices holds the negative subshell index {}", file.string(),
                              indices[j]);
          targets.push_back({static_cast<std::size_t>(indices[j]), weights[j]});
        }
      }
      out.subshell_map.push_back(std::move(targets));
    }
  }

  // Electron counts become fractions summing to one, e.g. 2 and 6 give 0.25 and 0.75; a total of
  // zero or less keeps the raw counts.
  double sum = 0.0;
  for (double n : electrons) sum += n;
  out.electron_fraction = std::move(electrons);
  if (sum > 0.0)
    for (double& n : out.electron_fraction) n /= sum;

  KOVA_TRY(auto j_data, ah::get_f64_list(*batch, "J_data", 0));
  KOVA_TRY(auto j_shape, ah::get_i32_list(*batch, "J_shape", 0));
  // Without a shape the profiles stay empty, but the fractions, binding energies and map are still
  // returned.
  if (j_shape.size() < 2) return out;
  // There is one profile row per shell, so the shell count bounds the number of empty rows.
  KOVA_TRY(out.profile, split_rows(j_data, j_shape, file, "J_data", out.electron_fraction.size()));
  KOVA_TRY(auto cdf_data, ah::get_f64_list(*batch, "J_cdf_data", 0));
  KOVA_TRY(auto cdf_shape, ah::get_i32_list(*batch, "J_cdf_shape", 0));
  if (!cdf_data.empty() && cdf_shape.size() >= 2) {
    KOVA_TRY(out.profile_cdf, split_rows(cdf_data, cdf_shape, file, "J_cdf_data", out.profile.size()));
  }
  // Tail slopes and caps exist only when cumulative rows were read; without them the profiles stay
  // unnormalised.
  if (!out.profile_cdf.empty()) {
    auto finalised = photon::finalize_compton_profiles(out.profile, out.profile_cdf, pz);
    // The error is prefixed with the file path.
    if (!finalised) return std::unexpected(finalised.error().wrap("{}: {}", file.string()));
    out.tail_slope = std::move(finalised->first);
    out.cdf_at_max = std::move(finalised->second);
  }
  return out;
}

kova::Result<BremsstrahlungFields> read_bremsstrahlung(const fs::path& directory, std::uint32_t atomic_number) {
  const fs::path file = directory / "bremsstrahlung.arrow";
  BremsstrahlungFields out;
  if (!present(file)) return out;
  KOVA_TRY(auto batch, ah::read_arrow_file(file));
  KOVA_TRY(out.i, ah::get_f64(*batch, "I", 0));
  KOVA_TRY(out.electron_energy, ah::get_f64_list(*batch, "electron_energy", 0));
  KOVA_TRY(out.photon_energy, ah::get_f64_list(*batch, "photon_energy", 0));
  KOVA_TRY(out.ionization_energy, ah::get_f64_list(*batch, "ionization_energy", 0));
  KOVA_TRY(out.num_electrons, ah::get_f64_list(*batch, "num_electrons", 0));
  // Both grids are published as soon as they are read, before the cross-section matrix is checked;
  // only the first published grid of each kind is kept.
  if (!out.photon_energy.empty()) photon::set_ttb_k_grid(out.photon_energy);
  if (!out.electron_energy.empty()) photon::set_ttb_e_grid(out.electron_energy);
  KOVA_TRY(auto data, ah::get_f64_list(*batch, "dcs_data", 0));
  KOVA_TRY(auto shape, ah::get_i32_list(*batch, "dcs_shape", 0));
  if (shape.size() >= 2) {
    KOVA_TRY(out.dcs, split_rows(data, shape, file, "dcs_data", out.electron_energy.size()));
    // Below, rows are indexed by electron energy and columns by photon energy. All rows from
    // split_rows have the same width, so checking the first row bounds every column.
    if (out.dcs.size() > out.electron_energy.size())
      return kova::fail("{}: dcs_data has {} rows but electron_energy only {} energies", file.string(),
                        out.dcs.size(), out.electron_energy.size());
    if (!out.dcs.empty() && out.dcs[0].size() > out.photon_energy.size())
      return kova::fail("{}: dcs_data has {} columns but photon_energy only {} energies", file.string(),
                        out.dcs[0].size(), out.photon_energy.size());
  }

  // Radiative stopping: E (Z^2 / beta^2) times the integral of the scaled
  // cross section over the reduced photon energy.
  constexpr double TWO_ELECTRON_MASSES = 1021997.9;  // 2 m_e c^2, eV
  constexpr double ELECTRON_MASS = 510998.95;       // m_e c^2, eV
  const double z = static_cast<double>(atomic_number);
  out.radiative_loss.reserve(out.dcs.size());
  for (std::size_t i = 0; i < out.dcs.size(); ++i) {
    const double e = out.electron_energy[i];
    // β² = E (E + 2mc²) / (E + mc²)²; at E = mc² this is 3/4.
    const double beta2 = e * (e + TWO_ELECTRON_MASSES) / ((e + ELECTRON_MASS) * (e + ELECTRON_MASS));
    const auto& row = out.dcs[i];
    double integral = 0.0;
    // Trapezoidal integral over the row's own columns on the photon grid; a row with fewer than
    // two columns integrates to 0.
    for (std::size_t j = 1; j < row.size(); ++j)
      integral += 0.5 * (row[j] + row[j - 1]) * (out.photon_energy[j] - out.photon_energy[j - 1]);
    // There is one loss per dcs row, so radiative_loss may be shorter than electron_energy.
    out.radiative_loss.push_back(e * (z * z / beta2) * integral);
  }
  return out;
}

kova::Result<PhotonInteraction> read_photon_interaction_from_arrow(const fs::path& directory) {
  PhotonInteraction p;
  // A directory of an older converter revision, or one without digests, is
  // read as it is; the user is told once per library.
  if (auto record = nuclear_data_schema::library_record::read(directory / "version.json")) {
    nuclear_data_schema::converter_revision::report_directory(
        *record, nuclear_data_schema::converter_revision::Library::element, directory);
  }
  {
    // The only required file; the block ends the batch's lifetime before the optional sections are
    // read.
    KOVA_TRY(auto batch, ah::read_arrow_file(directory / "element.arrow"));
    const auto& b = *batch;
    KOVA_TRY(p.name, ah::get_str(b, "name", 0));
    KOVA_TRY(const std::int32_t z, ah::get_i32(b, "Z", 0));
    // Z enters the bremsstrahlung loss squared and names the element: only
    // the atomic numbers of the element table are accepted.
    if (z < 1 || z > 118)
      return kova::fail("{}: Z = {} is not an atomic number; elements run from Z = 1 to 118",
                        (directory / "element.arrow").string(), z);
    p.atomic_number = static_cast<std::uint32_t>(z);
    KOVA_TRY(p.ln_energy, ah::get_f64_list(b, "ln_energy", 0));
    KOVA_TRY(auto coherent, ah::get_f64_list(b, "coherent_xs", 0));
    KOVA_TRY(auto incoherent, ah::get_f64_list(b, "incoherent_xs", 0));
    KOVA_TRY(auto photoelectric, ah::get_f64_list(b, "photoelectric_xs", 0));
    p.ln_coherent_xs = ln_all(coherent);
    p.ln_incoherent_xs = ln_all(incoherent);
    p.ln_photoelectric_xs = ln_all(photoelectric);

    // n comes from the energy grid and sizes the default pair-production lists below.
    const std::size_t n = p.ln_energy.size();
    KOVA_TRY(auto nuclear, optional_f64_list(b, "pair_production_nuclear_xs", 0));
    KOVA_TRY(auto electron, optional_f64_list(b, "pair_production_electron_xs", 0));
    // Absent pair-production columns become n zeros, which ln_all turns into LN_ZERO; the total
    // covers the shorter of the two lists.
    if (nuclear.empty()) nuclear.assign(n, 0.0);
    if (electron.empty()) electron.assign(n, 0.0);
    std::vector<double> total(std::min(nuclear.size(), electron.size()));
    for (std::size_t i = 0; i < total.size(); ++i) total[i] = nuclear[i] + electron[i];
    p.ln_pair_production_xs = ln_all(total);
    p.ln_pair_production_nuclear_xs = ln_all(nuclear);
    p.ln_pair_production_electron_xs = ln_all(electron);

    KOVA_TRY(p.coherent_int_ff.x, ah::get_f64_list(b, "coherent_int_ff_x", 0));
    KOVA_TRY(p.coherent_int_ff.y, ah::get_f64_list(b, "coherent_int_ff_y", 0));
    KOVA_TRY(p.incoherent_ff.x, ah::get_f64_list(b, "incoherent_ff_x", 0));
    KOVA_TRY(p.incoherent_ff.y, ah::get_f64_list(b, "incoherent_ff_y", 0));
  }

  KOVA_TRY(auto subshells, read_subshells(directory));
  p.subshells = std::move(subshells.first);
  p.has_atomic_relaxation = subshells.second;

  const std::size_t n = p.ln_energy.size();
  const std::size_t count = p.subshells.size();
  // An energy × subshell matrix, holding 0.0 wherever a shell has no entry.
  p.subshell_ln_xs.assign(n, std::vector<double>(count, 0.0));
  for (std::size_t s = 0; s < count; ++s) {
    const auto& shell = p.subshells[s];
    // A shell's values start at its threshold index. With n = 10, threshold 7 and five values,
    // only the first three land, at energies 7, 8 and 9; a threshold at or past n places none.
    for (std::size_t j = 0; j < shell.ln_xs.size() && shell.threshold_idx < n && j < n - shell.threshold_idx; ++j)
      p.subshell_ln_xs[shell.threshold_idx + j][s] = shell.ln_xs[j];
  }
  // Without any transition, the radiative energies are all zero and the walk is skipped.
  p.subshell_radiative_energy = p.has_atomic_relaxation ? photon::compute_subshell_radiative_energy(p.subshells)
                                                        : std::vector<double>(count, 0.0);

  KOVA_TRY(auto compton, read_compton(directory));
  // Map indices are checked here against the subshell count, which read_compton does not know;
  // this keeps the lookup in the relaxation sum below in range.
  for (const auto& targets : compton.subshell_map)
    for (const auto& t : targets)
      if (t.subshell >= count)
        return kova::fail("{}: subshell_map_indices names subshell {} but the element has {} subshells",
                          (directory / "compton.arrow").string(), t.subshell, count);
  p.compton_electron_fraction = std::move(compton.electron_fraction);
  p.compton_binding_energy = std::move(compton.binding_energy);
  p.compton_profile = std::move(compton.profile);
  p.compton_profile_cdf = std::move(compton.profile_cdf);
  p.compton_tail_slope = std::move(compton.tail_slope);
  p.compton_cdf_at_max = std::move(compton.cdf_at_max);
  p.compton_subshell_map = std::move(compton.subshell_map);
  // Mean radiative energy after a Compton event: each shell's fraction times the weighted
  // radiative energies of its mapped subshells. Fractions 0.25 and 0.75 with shell energies 4 and
  // 8 eV give 1 + 6 = 7 eV. Shells beyond the shorter of the two lists are left out.
  const std::size_t shells = std::min(p.compton_electron_fraction.size(), p.compton_subshell_map.size());
  double relaxation = 0.0;
  for (std::size_t i = 0; i < shells; ++i) {
    double shell_energy = 0.0;
    for (const auto& t : p.compton_subshell_map[i]) shell_energy += t.weight * p.subshell_radiative_energy[t.subshell];
    relaxation += p.compton_electron_fraction[i] * shell_energy;
  }
  p.compton_relaxation_energy = relaxation;

  KOVA_TRY(auto brems, read_bremsstrahlung(directory, p.atomic_number));
  p.bremsstrahlung_dcs = std::move(brems.dcs);
  p.bremsstrahlung_radiative_loss = std::move(brems.radiative_loss);
  p.bremsstrahlung_ionization_energy = std::move(brems.ionization_energy);
  p.bremsstrahlung_num_electrons = std::move(brems.num_electrons);
  p.bremsstrahlung_electron_energy = std::move(brems.electron_energy);
  p.bremsstrahlung_photon_energy = std::move(brems.photon_energy);
  p.bremsstrahlung_i = brems.i;

  // Flushed so the summary appears at once even when standard output is buffered.
  fmt::print(stdout, "   Loaded photon data (Arrow): Z={}, {} energy points, {} subshells, {} Compton shells\n",
             p.atomic_number, n, count, p.compton_profile.size());
  std::fflush(stdout);
  return p;
}

}  // namespace pelm_element::photon_arrow
