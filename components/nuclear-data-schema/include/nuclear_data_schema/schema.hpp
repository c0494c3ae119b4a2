#pragma once
// The declared Arrow schema of every file ("section") of the nuclear data
// library, the lookup of a section by its relative path, and the column check
// that every reader runs on the record batches it reads.
//
// A section is named by its path relative to the directory holding it: a bare
// file name for the flat sections of a nuclide or element directory
// ("reactions.arrow"), the subsection folder, a slash and the file name for a
// transmutation library ("decay/nuclides.arrow").
//
// Nothing here keeps state: every schema is built afresh on each call and is
// owned by the caller.  All functions may be called from any thread.
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "kova/common/error.hpp"

namespace nuclear_data_schema {

using SchemaPtr = std::shared_ptr<arrow::Schema>;

// ---- building blocks ---------------------------------------------------------

// The List type over `item`: item field named "item", nullable, no metadata.
std::shared_ptr<arrow::DataType> list_of(std::shared_ptr<arrow::DataType> item);

// Schema metadata holding `pairs` ordered by key; a repeated key keeps its
// last value.
std::shared_ptr<const arrow::KeyValueMetadata> meta(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// Debug rendering of an Arrow type as used in Kova's messages: "Int32",
// "Float64", "Utf8", "Boolean", "List(item: Float64)", "List(item: Float64
// not null)", "List(element: List(item: Float64))".  Types outside the
// catalogue's vocabulary fall back to Arrow's own text.
std::string type_debug(const arrow::DataType& type);

// ---- section schemas ---------------------------------------------------------
// Per-nuclide directory.
SchemaPtr nuclide();
SchemaPtr energy();
SchemaPtr reactions();
SchemaPtr urr();
SchemaPtr products();
SchemaPtr total_nu();
SchemaPtr fission_photon();
SchemaPtr distributions();
SchemaPtr covariance();
// Per-element photoatomic directory.
SchemaPtr element();
SchemaPtr subshells();
SchemaPtr compton();
SchemaPtr bremsstrahlung();
// Transmutation library.
SchemaPtr decay_nuclides();
SchemaPtr decay_decay_modes();
SchemaPtr decay_sources();
SchemaPtr reactions_reactions();
SchemaPtr fission_yields_fission_yields();
SchemaPtr fission_yields_evaluated_yields();
SchemaPtr fission_yields_aliases();
SchemaPtr branching_branching();
SchemaPtr branching_branching_covariance();

// ---- catalogue ---------------------------------------------------------------

// The 22 sections (path, declared schema) in ascending byte order of path.
std::vector<std::pair<std::string, SchemaPtr>> all_sections();

// The declared schema of the section whose path equals `path` byte for byte,
// or null when no section has that path.  No normalisation is applied.
SchemaPtr section(std::string_view path);

// The file name of `path` when it names a flat section of a nuclide or element
// directory (its parent is a normal directory that is not one of the
// transmutation subsections "reactions", "branching", "decay",
// "fission_yields"); nothing otherwise.
std::optional<std::string> flat_section_for_path(const std::filesystem::path& path);

// Tests the schema of a batch read from section `path` against the declared
// one: undeclared columns first (all of them, sorted), then the type of each
// column in batch order.  An undeclared section passes untested.  Nullability,
// metadata, column order and missing columns are not tested.
kova::Result<void> check_batch(std::string_view path, const arrow::Schema& schema);

}  // namespace nuclear_data_schema
