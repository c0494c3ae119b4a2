#pragma once
// MF=32 MT=151: covariances of resonance parameters.
//
// The parser keeps the covariance data in the layouts of the ENDF-6 formats
// it accepts and checks every LIST length against the counts that define it.
// Two kinds of suspicious content are collected as findings (`Defect`)
// instead of failing the section: correlation indices out of range and
// negative variances.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "endf/error.hpp"
#include "endf/records.hpp"

namespace endf::mf::mf32 {

using Rows = std::vector<std::vector<double>>;

// LCOMP = 0 (compatible format): one LIST per l-value, 18 values per
// resonance (the parameters and their variances and covariances).
struct CompatibleSection {
  double awri = 0.0;
  std::int64_t l = 0;
  std::int64_t nrs = 0;
  Rows rows;  // rows of 18
  friend bool operator==(const CompatibleSection&, const CompatibleSection&) = default;
};
struct Compatible {
  double spi = 0.0;
  double ap = 0.0;
  std::int64_t nls = 0;
  std::vector<CompatibleSection> sections;
  friend bool operator==(const Compatible&, const Compatible&) = default;
};

// LCOMP = 1 block: NRB resonances (ER, AJ, GT, GN, GG, GF) and the packed
// upper triangle of their covariance matrix of dimension MPAR x NRB.
struct CovarianceBlock {
  Rows resonances;  // rows of 6
  std::vector<double> covariance;
  std::int64_t mpar = 0;
  std::int64_t nrb = 0;
  std::size_t dimension = 0;
  friend bool operator==(const CovarianceBlock&, const CovarianceBlock&) = default;
};
struct General {
  double spi = 0.0;
  double ap = 0.0;
  std::int64_t l1 = 0;
  std::int64_t isr = 0;
  std::optional<std::vector<double>> dap;  // scattering-radius uncertainty
  double awri = 0.0;
  std::int64_t nsrs = 0;
  std::vector<CovarianceBlock> blocks;
  friend bool operator==(const General&, const General&) = default;
};

struct RMatrixBlockSpinGroup {
  std::vector<double> resonances;  // as stored
  std::int64_t nch = 0;
  std::int64_t nrb = 0;
  std::int64_t nx = 0;
  friend bool operator==(const RMatrixBlockSpinGroup&, const RMatrixBlockSpinGroup&) = default;
};
struct RMatrixBlock {
  std::vector<RMatrixBlockSpinGroup> spin_groups;
  std::vector<double> covariance;
  std::int64_t nparb = 0;
  friend bool operator==(const RMatrixBlock&, const RMatrixBlock&) = default;
};
struct GeneralRMatrix {
  std::int64_t ifg = 0;
  std::int64_t njs = 0;
  std::int64_t isr = 0;
  std::optional<std::vector<double>> dap;
  double c1 = 0.0;  // C1 of the block-count CONT
  std::int64_t nsrs = 0;
  std::vector<RMatrixBlock> blocks;
  friend bool operator==(const GeneralRMatrix&, const GeneralRMatrix&) = default;
};

struct CompactResonance {
  std::array<double, 6> parameters{};     // ER, AJ, GT, GN, GG, GF
  std::array<double, 6> uncertainties{};  // as stored
  friend bool operator==(const CompactResonance&, const CompactResonance&) = default;
};
// The correlations of the compact format, as INTG lines.
struct CompactCorrelation {
  std::int64_t ndigit = 0;
  std::int64_t nnn = 0;
  std::vector<records::IntgLine> lines;
  friend bool operator==(const CompactCorrelation&, const CompactCorrelation&);
};
struct Compact {
  double spi = 0.0;
  double ap = 0.0;
  std::int64_t l1 = 0;
  std::int64_t isr = 0;
  std::optional<std::vector<double>> dap;
  double awri = 0.0;
  double qx = 0.0;
  std::int64_t lrx = 0;
  std::int64_t nrsa = 0;
  std::vector<CompactResonance> resonances;
  CompactCorrelation correlation;
  friend bool operator==(const Compact&, const Compact&) = default;
};

struct CompactSpinGroup {
  Rows channels;                   // rows of 6
  std::vector<double> resonances;  // parameters and uncertainties as stored
  double aj = 0.0;
  double pj = 0.0;
  std::int64_t nch = 0;
  std::int64_t nrsa = 0;
  std::int64_t nx = 0;
  friend bool operator==(const CompactSpinGroup&, const CompactSpinGroup&) = default;
};
struct CompactRMatrix {
  std::int64_t ifg = 0;
  std::int64_t njs = 0;
  std::int64_t isr = 0;
  std::optional<std::vector<double>> dap;
  std::int64_t npp = 0;
  std::int64_t l2 = 0;  // L2 of the particle-pair LIST
  Rows particle_pairs;  // rows of 12
  std::vector<CompactSpinGroup> spin_groups;
  CompactCorrelation correlation;
  friend bool operator==(const CompactRMatrix&, const CompactRMatrix&) = default;
};

struct UnresolvedL {
  double awri = 0.0;
  std::int64_t l = 0;
  std::int64_t njs = 0;
  Rows rows;  // D, AJ, GNO, GG, GF, GX
  friend bool operator==(const UnresolvedL&, const UnresolvedL&) = default;
};
struct Unresolved {
  double spi = 0.0;
  double ap = 0.0;
  std::int64_t l1 = 0;
  std::int64_t nls = 0;
  std::vector<UnresolvedL> l_values;
  std::int64_t mpar = 0;
  std::int64_t npar = 0;
  std::vector<double> covariance;  // packed, dimension NPAR
  friend bool operator==(const Unresolved&, const Unresolved&) = default;
};

using RangeCovariance =
    std::variant<Compatible, General, GeneralRMatrix, Compact, CompactRMatrix, Unresolved>;

struct Range {
  double el = 0.0;
  double eh = 0.0;
  std::int64_t lru = 0;
  std::int64_t lrf = 0;
  std::int64_t nro = 0;
  std::int64_t naps = 0;
  RangeCovariance covariance;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Isotope {
  double zai = 0.0;
  double abn = 0.0;
  std::int64_t lfw = 0;
  std::int64_t ner = 0;
  std::vector<Range> ranges;
  friend bool operator==(const Isotope&, const Isotope&) = default;
};

// An INTG line whose II is not in 1..NNN or whose JJ is not positive.
struct CorrelationIndex {
  std::size_t isotope = 0;
  std::size_t range = 0;
  std::size_t line = 0;
  std::int64_t ii = 0;
  std::int64_t jj = 0;
  std::int64_t nnn = 0;
  friend bool operator==(const CorrelationIndex&, const CorrelationIndex&) = default;
};
// A negative diagonal element of a covariance matrix.
struct NegativeVariance {
  std::size_t isotope = 0;
  std::size_t range = 0;
  std::size_t block = 0;
  std::size_t parameter = 0;
  double value = 0.0;
  friend bool operator==(const NegativeVariance&, const NegativeVariance&) = default;
};
using Defect = std::variant<CorrelationIndex, NegativeVariance>;

struct Mf32 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t nis = 0;
  std::vector<Isotope> isotopes;
  std::vector<Defect> defects;  // in the order met
  friend bool operator==(const Mf32&, const Mf32&) = default;
};

Result<Mf32> parse_mf32(records::Reader& reader);

// Reads one INTG correlation block (a CONT with NDIGIT, NNN and NM, then NM
// INTG lines) and records out-of-range indices.
Result<CompactCorrelation> parse_correlation(records::Reader& reader, std::size_t isotope,
                                             std::size_t range, std::vector<Defect>& defects);

// Records a NegativeVariance for each negative diagonal element of a packed
// covariance of the given dimension (elements beyond the list are skipped).
void flag_negative_variances(const std::vector<double>& packed, std::size_t dimension,
                             std::size_t isotope, std::size_t range, std::size_t block,
                             std::vector<Defect>& defects);

// `values` cut into consecutive rows of `width`; a shorter remainder is
// dropped.
Rows rows(const std::vector<double>& values, std::size_t width);

}  // namespace endf::mf::mf32
