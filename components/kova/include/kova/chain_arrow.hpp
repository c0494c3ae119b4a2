#pragma once
// Reading and writing a transmutation chain as the subsections of a
// transmutation library: `decay/` (required), `reactions/`, `fission_yields/`
// and `branching/` (optional), each a directory of Arrow IPC files.
//
// Reading gathers the files of the given directories into memory, checks
// every file against its declared section and turns the rows into the chain
// map and the branching table.  Writing produces the decay, reactions and
// fission-yields subsections and a `manifest.json` that the reader reads back.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"

namespace kova::chain_arrow {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
using SchemaPtr = std::shared_ptr<arrow::Schema>;

// File name inside one subsection directory -> the file's complete bytes.
using FileMap = std::map<std::string, std::string>;

// The raw contents of one chain; the map of an omitted directory is empty.
struct ChainSections {
  FileMap decay;
  FileMap reactions;
  FileMap fission_yields;
  FileMap branching;
};

// The result of a read.  The two flags say whether reaction and fission-yield
// rows were actually read: a reactions or fission-yields directory that is
// given but holds no file reads as omitted and leaves its flag false.
struct ChainParts {
  chain::ChainMap nuclides;
  chain::BranchTable branching;
  // The "isomer_production" record of reactions/provenance.json (read from
  // directories only; a record that is absent or malformed gives nothing).
  chain::ListedIsomers listed_isomers;
  bool has_reactions = false;
  bool has_fission_yields = false;
};

// ---- reading -----------------------------------------------------------------

// Reads the chain stored in the given subsection directories.  Each file is
// read through one descriptor within what its subsection's provenance.json
// records for it: its size, or where none is recorded the ceiling of a
// library file, and its digest, compared with the bytes read; a file that
// breaks its bound is refused by name before it is read.
Result<ChainParts> parse_chain_parts(const std::filesystem::path& decay,
                                     const std::optional<std::filesystem::path>& reactions,
                                     const std::optional<std::filesystem::path>& fission_yields,
                                     const std::optional<std::filesystem::path>& branching);

// The same from files already in memory.
Result<ChainParts> parse_chain_parts_from_bytes(const ChainSections& sections);

// Every record batch of an Arrow IPC file held in memory, in file order, each
// fully validated.  The batches hold their own copy of the bytes.
Result<std::vector<BatchPtr>> read_arrow_bytes(std::string_view bytes);

// As `read_arrow_bytes`, after checking the file's schema against the
// declared section `section_path`; a failed check reads "{label}: {reason}".
Result<std::vector<BatchPtr>> read_section_bytes(std::string_view bytes,
                                                 std::string_view section_path,
                                                 std::string_view label);

// The declared schema of a transmutation-library section.  An undeclared
// path is a programming error (throws kova::Panic).
SchemaPtr section_schema(std::string_view section_path);

// ---- column helpers ------------------------------------------------------------

namespace detail {
Error column_not_found(std::string_view name);
Error column_type(std::string_view name, const arrow::DataType& type);
template <typename A>
constexpr arrow::Type::type type_id_of() {
  if constexpr (std::is_same_v<A, arrow::StringArray>) return arrow::Type::STRING;
  else if constexpr (std::is_same_v<A, arrow::DoubleArray>) return arrow::Type::DOUBLE;
  else if constexpr (std::is_same_v<A, arrow::Int32Array>) return arrow::Type::INT32;
  else if constexpr (std::is_same_v<A, arrow::ListArray>) return arrow::Type::LIST;
  else static_assert(sizeof(A) == 0, "unsupported column type");
}
}  // namespace detail

// A column by exact name, of array type A (StringArray, DoubleArray,
// Int32Array or ListArray): "column '{}' not found" when missing, "column
// '{}' has unexpected array type {}" when of another type.
template <typename A>
Result<std::shared_ptr<A>> col(const arrow::RecordBatch& batch, std::string_view name) {
  auto array = batch.GetColumnByName(std::string(name));
  if (!array) return std::unexpected(detail::column_not_found(name));
  if (array->type_id() != detail::type_id_of<A>()) {
    return std::unexpected(detail::column_type(name, *array->type()));
  }
  return std::static_pointer_cast<A>(array);
}

// Null when the column is missing; otherwise exactly `col`.
template <typename A>
Result<std::shared_ptr<A>> optional_col(const arrow::RecordBatch& batch, std::string_view name) {
  if (batch.schema()->GetFieldIndex(std::string(name)) < 0) return std::shared_ptr<A>();
  return col<A>(batch, name);
}

// Null when the column is missing or is not Float64; never an error.
std::shared_ptr<arrow::DoubleArray> lenient_f64(const arrow::RecordBatch& batch,
                                                std::string_view name);

// The items of one row of a list column ("list<f64> inner type mismatch" /
// "list<str> inner type mismatch" for other item types).  Nulls are not
// looked at, except by `list_opt_f64`, which maps a null item to nothing.
Result<std::vector<double>> list_f64(const arrow::ListArray& column, std::int64_t row);
Result<std::vector<std::string>> list_str(const arrow::ListArray& column, std::int64_t row);
Result<std::vector<std::optional<double>>> list_opt_f64(const arrow::ListArray& column,
                                                        std::int64_t row);
// Nothing when the column is absent (null pointer) or the row is null.
Result<std::optional<std::vector<double>>> optional_list(const arrow::ListArray* column,
                                                         std::int64_t row);

// ---- building records ----------------------------------------------------------

// The record stored under `name`, created with every default when missing.
chain::ChainNuclide& ensure_nuclide(chain::ChainMap& chain, const std::string& name);

// The product of a decay mode as the chain models it: none for a mode that
// includes spontaneous fission ("sf"), for a row without target and for a
// target equal to its parent.
std::optional<std::string> modelled_decay_target(std::string_view parent, std::string_view type,
                                                 const std::optional<std::string>& target);

// The decay sources of one batch of "decay/sources.arrow" in row order.
Result<std::vector<std::pair<std::string, chain::DecaySource>>> read_sources(
    const arrow::RecordBatch& batch);

// The spectrum of one sources row ("discrete" or "tabular").
Result<chain::DecaySourceDistribution> source_distribution(
    std::string_view nuclide, std::string_view type, std::optional<std::int32_t> interpolation,
    std::vector<double> energies, std::vector<double> intensities);

// Fills the independent and cumulative slots of the yield entries from the
// bytes of "evaluated_yields.arrow".
Result<void> attach_evaluated_yields(std::map<std::string, std::vector<chain::FissionYield>>& yields,
                                     std::string_view bytes);

// The branching subsection (curves and covariance) onto the chain.
Result<void> read_branching(const FileMap& branching, chain::ChainMap& chain,
                            chain::BranchTable& table);

// ---- writing -------------------------------------------------------------------

// Writes the chain as a transmutation library in `out_dir`: decay/,
// reactions/ and fission_yields/ subsections and manifest.json (last).  Every
// file is first written under a temporary name beside its target; only when
// all are written are they moved into place, so a failure before that point
// leaves a previous library in the folder untouched.  `library` defaults to
// "unknown" in the manifest.
Result<void> export_chain_parts(const chain::ChainMap& nuclides, const std::filesystem::path& out_dir,
                                const std::optional<std::string>& library);

// One Arrow IPC file (V5, uncompressed, 64-byte alignment, one record batch),
// written beside `path` and moved into place.
Result<void> write_arrow_file(const std::filesystem::path& path, const SchemaPtr& schema,
                              const arrow::RecordBatch& batch);

// Removes a file this export does not produce; success when it is gone or
// never existed, else "removing stale {}: {}".
Result<void> remove_stale(const std::filesystem::path& path);

// The one-line manifest naming the three exported subsections.
std::string manifest_text(const std::optional<std::string>& library);

}  // namespace kova::chain_arrow
