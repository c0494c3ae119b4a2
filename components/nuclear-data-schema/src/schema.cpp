// The declared schema of every library section and the column check readers
// run.  Schemas are built afresh on each call and owned by the caller; nothing
// here keeps state, so every function may run on any thread.
#include "nuclear_data_schema/schema.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "kova/common/text.hpp"

namespace nuclear_data_schema {

namespace {

using arrow::field;
using FieldVec = arrow::FieldVector;

// Every list helper goes through list_of, so each list column declared here has a nullable item
// field named "item". check_batch compares that item field too, so a file whose lists use another
// item name or a non-nullable item fails the check.
std::shared_ptr<arrow::DataType> utf8() { return arrow::utf8(); }
std::shared_ptr<arrow::DataType> i32() { return arrow::int32(); }
std::shared_ptr<arrow::DataType> f64() { return arrow::float64(); }
std::shared_ptr<arrow::DataType> boolean() { return arrow::boolean(); }
std::shared_ptr<arrow::DataType> list_f64() { return list_of(arrow::float64()); }
std::shared_ptr<arrow::DataType> list_i32() { return list_of(arrow::int32()); }
std::shared_ptr<arrow::DataType> list_utf8() { return list_of(arrow::utf8()); }

// A nullable column, as every column of the flat sections is.
std::shared_ptr<arrow::Field> col(std::string name, std::shared_ptr<arrow::DataType> type) {
  return field(std::move(name), std::move(type), true);
}
// A non-nullable identity column.
std::shared_ptr<arrow::Field> req(std::string name, std::shared_ptr<arrow::DataType> type) {
  return field(std::move(name), std::move(type), false);
}

// plain_schema attaches no schema-level metadata, while tagged_schema adds filetype and version
// through meta. check_batch compares only column names and column types, so these tags take no
// part in that check.
SchemaPtr plain_schema(FieldVec fields) { return arrow::schema(std::move(fields)); }
SchemaPtr tagged_schema(FieldVec fields, std::string_view filetype, std::string_view version) {
  // meta sorts the pairs by key, so the stored metadata lists "filetype" before "version" whatever
  // order the pairs are given in.
  return arrow::schema(std::move(fields), meta({{"filetype", filetype}, {"version", version}}));
}

// The item field of a list type as "name: Type[ not null]".
std::string field_debug(const arrow::Field& f) {
  // field_debug and type_debug call each other to print nested lists. For example,
  // list_of(list_f64()) prints as "List(item: List(item: Float64))". Field metadata is appended
  // only when present and non-empty, in arrow's own ToString form.
  std::string out = fmt::format("{}: {}", f.name(), type_debug(*f.type()));
  if (!f.nullable()) out += " not null";
  if (f.metadata() && f.metadata()->size() > 0) out += " " + f.metadata()->ToString();
  return out;
}

}  // namespace

// ---- building blocks ---------------------------------------------------------

std::shared_ptr<arrow::DataType> list_of(std::shared_ptr<arrow::DataType> item) {
  // The item field is always named "item" and is nullable. The declared types of the sections
  // depend on this, so the field's name and nullability must match what writers produce.
  return arrow::list(field("item", std::move(item), true));
}

std::shared_ptr<const arrow::KeyValueMetadata> meta(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  // The std::map sorts the keys in byte order and keeps one entry per key. If the same key is
  // given twice, the later pair in the list overwrites the earlier one before the keys and values
  // are split into two parallel vectors.
  std::map<std::string, std::string> ordered;
  for (const auto& [k, v] : pairs) ordered[std::string(k)] = std::string(v);
  std::vector<std::string> keys, values;
  for (auto& [k, v] : ordered) {
    keys.push_back(k);
    values.push_back(v);
  }
  return arrow::key_value_metadata(std::move(keys), std::move(values));
}

// type_debug gives each type id a fixed display name for check_batch's messages. List-like types
// recurse through field_debug on their single child field. A dictionary shows its index type and
// its value type. Any id not listed falls back to arrow's ToString.
std::string type_debug(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::NA: return "Null";
    case Type::BOOL: return "Boolean";
    case Type::INT8: return "Int8";
    case Type::INT16: return "Int16";
    case Type::INT32: return "Int32";
    case Type::INT64: return "Int64";
    case Type::UINT8: return "UInt8";
    case Type::UINT16: return "UInt16";
    case Type::UINT32: return "UInt32";
    case Type::UINT64: return "UInt64";
    case Type::HALF_FLOAT: return "Float16";
    case Type::FLOAT: return "Float32";
    case Type::DOUBLE: return "Float64";
    case Type::STRING: return "Utf8";
    case Type::LARGE_STRING: return "LargeUtf8";
    case Type::STRING_VIEW: return "Utf8View";
    case Type::BINARY: return "Binary";
    case Type::LARGE_BINARY: return "LargeBinary";
    case Type::LIST:
      return fmt::format("List({})", field_debug(*type.field(0)));
    case Type::LARGE_LIST:
      return fmt::format("LargeList({})", field_debug(*type.field(0)));
    case Type::LIST_VIEW:
      return fmt::format("ListView({})", field_debug(*type.field(0)));
    case Type::FIXED_SIZE_LIST:
      // A fixed-size list also prints its length, for example "FixedSizeList(item: Float64, 3)"
      // for three doubles per slot.
      return fmt::format("FixedSizeList({}, {})", field_debug(*type.field(0)),
                         static_cast<const arrow::FixedSizeListType&>(type).list_size());
    case Type::DICTIONARY: {
      const auto& d = static_cast<const arrow::DictionaryType&>(type);
      return fmt::format("Dictionary({}, {})", type_debug(*d.index_type()), type_debug(*d.value_type()));
    }
    default: return type.ToString();
  }
}

// ---- per-nuclide directory ----------------------------------------------------

SchemaPtr nuclide() {
  // Each column is nullable, and the schema is tagged as filetype "data_neutron", version "5.0".
  // temperatures holds lists of strings and kTs holds lists of Float64.
  return tagged_schema({col("name", utf8()), col("Z", i32()), col("A", i32()),
                        col("atomic_weight_ratio", f64()), col("temperatures", list_utf8()),
                        col("kTs", list_f64())},
                       "data_neutron", "5.0");
}

SchemaPtr energy() {
  return tagged_schema({col("temperature", utf8()), col("energy_values", list_f64())},
                       "data_neutron_energy", "1.0");
}

SchemaPtr reactions() {
  // xs_values is a list whose items are themselves lists of Float64. Its declared type, and so the
  // type a file must carry, is nested two levels deep.
  return plain_schema({col("mt", i32()), col("label", utf8()), col("Q_value", f64()),
                       col("center_of_mass", boolean()), col("redundant", boolean()),
                       col("xs_temperatures", list_utf8()), col("xs_values", list_of(list_f64())),
                       col("xs_threshold_idx", list_i32())});
}

SchemaPtr urr() {
  return plain_schema({col("temperature", utf8()), col("energy", list_f64()), col("table_data", list_f64()),
                       col("table_shape", list_i32()), col("interpolation", i32()), col("inelastic", i32()),
                       col("absorption", i32()), col("multiply_smooth", boolean())});
}

namespace {
// The columns a reaction product shares with the total fission-neutron yield.
FieldVec yield_columns() {
  // The five yield fields are built fresh on each call. products and total_nu both append them
  // after their own columns, so the two sections end with the same five columns in the same order.
  return {col("yield_type", utf8()), col("yield_data", list_f64()), col("yield_shape", list_i32()),
          col("yield_breakpoints", list_i32()), col("yield_interpolation", list_i32())};
}
}  // namespace

SchemaPtr products() {
  FieldVec f = {col("reaction_mt", i32()),   col("product_idx", i32()), col("particle", utf8()),
                col("emission_mode", utf8()), col("decay_rate", f64()),  col("n_distribution", i32())};
  // The result has six leading columns plus the five yield columns, eleven in all. total_nu below
  // has three plus five, eight in all.
  for (auto& y : yield_columns()) f.push_back(y);
  return plain_schema(std::move(f));
}

SchemaPtr total_nu() {
  FieldVec f = {col("particle", utf8()), col("emission_mode", utf8()), col("decay_rate", f64())};
  for (auto& y : yield_columns()) f.push_back(y);
  return plain_schema(std::move(f));
}

SchemaPtr fission_photon() {
  return plain_schema({col("role", utf8()), col("kind", utf8()), col("coefficients", list_f64()),
                       col("x", list_f64()), col("y", list_f64()), col("interpolation", list_i32()),
                       col("breakpoints", list_i32())});
}

SchemaPtr distributions() {
  // The comments only group related columns. Every column is nullable through col, and check_batch
  // never requires a declared column to be present in a batch.
  return plain_schema({
      // identity
      col("reaction_mt", i32()), col("product_idx", i32()), col("dist_idx", i32()), col("type", utf8()),
      // applicability
      col("applicability_data", list_f64()), col("applicability_shape", list_i32()),
      col("applicability_breakpoints", list_i32()), col("applicability_interpolation", list_i32()),
      // angle
      col("angle_energies", list_f64()), col("angle_mu_data", list_f64()), col("angle_mu_offsets", list_i32()),
      col("angle_mu_interpolation", list_i32()),
      // energy law
      col("energy_dist_type", utf8()), col("energy_dist_energies", list_f64()),
      col("energy_dist_interpolation", list_i32()), col("energy_dist_data", list_f64()),
      col("energy_dist_offsets", list_i32()), col("energy_dist_out_interp", list_i32()),
      col("energy_dist_n_discrete", list_i32()), col("energy_param_x", list_f64()),
      col("energy_param_y", list_f64()), col("energy_param2_x", list_f64()), col("energy_param2_y", list_f64()),
      col("energy_restriction_u", f64()), col("energy_threshold", f64()), col("energy_mass_ratio", f64()),
      col("energy_primary_flag", i32()), col("energy_atomic_weight_ratio", f64()),
      col("energy_discrete_energy", f64()),
      // correlated angle-energy
      col("corr_energies", list_f64()), col("corr_breakpoints", list_i32()), col("corr_interpolation", list_i32()),
      col("corr_eout_data", list_f64()), col("corr_eout_offsets", list_i32()), col("corr_eout_interp", list_i32()),
      col("corr_eout_n_discrete", list_i32()), col("corr_mu_data", list_f64()), col("corr_mu_offsets", list_i32()),
      col("corr_mu_interp", list_i32()),
      // Kalbach-Mann
      col("km_energies", list_f64()), col("km_breakpoints", list_i32()), col("km_interpolation", list_i32()),
      col("km_data", list_f64()), col("km_offsets", list_i32()), col("km_interp", list_i32()),
      col("km_n_discrete", list_i32()),
      // N-body phase space
      col("nbody_n", i32()), col("nbody_total_mass", f64()), col("nbody_atomic_weight_ratio", f64()),
      col("nbody_q_value", f64()),
  });
}

SchemaPtr covariance() {
  // Only the four leading identity columns are non-nullable; every other column is nullable.
  // branching_branching_covariance copies all 39 of these columns except mat, so the four required
  // ones stay required there too.
  return plain_schema({
      req("mt", i32()), req("subsection_idx", i32()), req("block_idx", i32()), req("kind", utf8()),
      // section / subsection header (MAT1, MT1, XMF1, XLFS1, MTL)
      col("mat1", i32()), col("mt1", i32()), col("xmf1", f64()), col("xlfs1", f64()), col("mtl", i32()),
      // NI sub-subsection
      col("lb", i32()), col("ls", i32()), col("lt", i32()), col("nt", i32()), col("np", i32()), col("ne", i32()),
      col("ner", i32()), col("nec", i32()), col("ek", list_f64()), col("fk", list_f64()), col("el", list_f64()),
      col("fl", list_f64()), col("fkk", list_f64()), col("er", list_f64()), col("ec", list_f64()),
      col("fkl", list_f64()),
      // NC sub-subsection
      col("lty", i32()), col("e1", f64()), col("e2", f64()), col("nci", i32()), col("ci", list_f64()),
      col("xmti", list_f64()), col("mats", i32()), col("mts", i32()), col("nei", i32()), col("xmfs", f64()),
      col("xlfss", f64()), col("ei", list_f64()), col("wei", list_f64()),
      // evaluation
      col("mat", i32()),
  });
}

// ---- per-element photoatomic directory ----------------------------------------

SchemaPtr element() {
  // name and Z come first, followed by the sixteen named Float64 list columns in the order of the
  // list. That gives eighteen columns, tagged "data_photon" version "5.0".
  FieldVec f = {col("name", utf8()), col("Z", i32())};
  for (const char* name :
       {"ln_energy", "coherent_xs", "incoherent_xs", "photoelectric_xs", "pair_production_nuclear_xs",
        "pair_production_electron_xs", "coherent_int_ff_x", "coherent_int_ff_y", "coherent_ff_x", "coherent_ff_y",
        "coherent_anomalous_real_x", "coherent_anomalous_real_y", "coherent_anomalous_imag_x",
        "coherent_anomalous_imag_y", "incoherent_ff_x", "incoherent_ff_y"})
    f.push_back(col(name, list_f64()));
  return tagged_schema(std::move(f), "data_photon", "5.0");
}

SchemaPtr subshells() {
  return plain_schema({col("designator", utf8()), col("binding_energy", f64()), col("num_electrons", f64()),
                       col("xs", list_f64()), col("ln_xs", list_f64()), col("threshold_idx", i32()),
                       col("transitions_data", list_f64()), col("transitions_shape", list_i32())});
}

SchemaPtr compton() {
  return plain_schema({col("num_electrons", list_f64()), col("binding_energy", list_f64()), col("pz", list_f64()),
                       col("J_data", list_f64()), col("J_shape", list_i32()), col("J_cdf_data", list_f64()),
                       col("J_cdf_shape", list_i32()), col("subshell_map_offsets", list_i32()),
                       col("subshell_map_indices", list_i32()), col("subshell_map_weights", list_f64())});
}

SchemaPtr bremsstrahlung() {
  return plain_schema({col("I", f64()), col("electron_energy", list_f64()), col("photon_energy", list_f64()),
                       col("num_electrons", list_f64()), col("ionization_energy", list_f64()),
                       col("dcs_data", list_f64()), col("dcs_shape", list_i32())});
}

// ---- transmutation library ----------------------------------------------------

SchemaPtr decay_nuclides() {
  // Only name and decay_energy are required here. Every half-life field and every uncertainty or
  // partial-energy field may be null.
  return tagged_schema({req("name", utf8()), col("half_life", f64()), req("decay_energy", f64()),
                        col("half_life_uncertainty", f64()), col("decay_energy_uncertainty", f64()),
                        col("decay_energy_beta", f64()), col("decay_energy_beta_uncertainty", f64()),
                        col("decay_energy_gamma", f64()), col("decay_energy_gamma_uncertainty", f64()),
                        col("decay_energy_alpha", f64()), col("decay_energy_alpha_uncertainty", f64())},
                       "transmutation-decay", "2.0");
}

SchemaPtr decay_decay_modes() {
  // nuclide, type and branching_ratio are required. target and both of the other ratio columns may
  // be null.
  return plain_schema({req("nuclide", utf8()), req("type", utf8()), col("target", utf8()),
                       req("branching_ratio", f64()), col("branching_ratio_uncertainty", f64()),
                       col("evaluated_branching_ratio", f64())});
}

SchemaPtr decay_sources() {
  // The first five columns are required, and the interpolation, normalization and covariance
  // columns are optional. energies and intensities are both required lists of Float64.
  return plain_schema({req("nuclide", utf8()), req("particle", utf8()), req("type", utf8()),
                       req("energies", list_f64()), req("intensities", list_f64()), col("interpolation", i32()),
                       col("radiation", utf8()), col("normalization", f64()),
                       col("normalization_uncertainty", f64()), col("intensity_uncertainties", list_f64()),
                       col("energy_uncertainties", list_f64()), col("covariance_ls", i32()),
                       col("covariance_lb", i32()), col("covariance_energies", list_f64()),
                       col("covariance_values", list_f64())});
}

SchemaPtr reactions_reactions() {
  // Every column except target is required. The schema is tagged "transmutation-reactions" version
  // "2.0", so its directory path "reactions/reactions.arrow" differs from the flat
  // reactions.arrow, which has no tag.
  return tagged_schema({req("nuclide", utf8()), req("type", utf8()), col("target", utf8()), req("Q", f64()),
                        req("branching_ratio", f64())},
                       "transmutation-reactions", "2.0");
}

SchemaPtr fission_yields_fission_yields() {
  return tagged_schema({req("nuclide", utf8()), req("energy", f64()), req("products", list_utf8()),
                        req("yields", list_f64())},
                       "transmutation-fission_yields", "2.0");
}

SchemaPtr fission_yields_evaluated_yields() {
  return tagged_schema({req("nuclide", utf8()), req("energy", f64()), req("kind", utf8()),
                        col("interpolation", i32()), req("products", list_utf8()), req("yields", list_f64()),
                        col("yield_uncertainties", list_f64())},
                       "transmutation-fission_yields_evaluated", "2.0");
}

SchemaPtr fission_yields_aliases() {
  return plain_schema({req("nuclide", utf8()), req("fission_yield_parent", utf8())});
}

SchemaPtr branching_branching() {
  // The first six columns are required. The per-point lists that follow, such as list_complete of
  // Boolean items and mf3_cross_section of nested Float64 lists, may be null.
  return tagged_schema({req("nuclide", utf8()), req("reaction", utf8()), req("target", utf8()),
                        req("quantity", utf8()), req("energy", list_f64()), req("values", list_f64()),
                        col("mt", list_i32()), col("lfs", list_i32()), col("lmf", list_i32()),
                        col("list_complete", list_of(boolean())), col("level_route", list_utf8()),
                        col("level_energy", list_f64()), col("level_energy_difference", list_f64()),
                        col("mf3_cross_section", list_of(list_f64())), col("normalisation", utf8())},
                       "transmutation-branching", "2.0");
}

SchemaPtr branching_branching_covariance() {
  FieldVec f = {req("nuclide", utf8()), col("reaction", utf8()), col("target", utf8()), col("target1", utf8()),
                col("energy", list_f64()), col("values", list_f64()), col("quantity", utf8()),
                req("mat", i32()), req("za", i32()), req("awr", f64()), req("lis", i32()),
                req("state_idx", i32()), req("qm", f64()), req("qi", f64()), req("izap", i32()),
                req("lfs", i32())};
  // The covariance block follows the covariance section's declaration, less
  // its evaluation-wide `mat` (the block's MAT is the identity column above).
  const SchemaPtr block = covariance();
  // Dropping covariance's mat leaves this schema with a single mat column, the required identity
  // field. That keeps names unique, which check_batch's lookup depends on. Copy() gives the new
  // schema its own Field objects. The result has 16 columns plus 38 copied ones, 54 in all.
  for (const auto& c : block->fields())
    if (c->name() != "mat") f.push_back(c->Copy());
  return tagged_schema(std::move(f), "transmutation-branching_covariance", "2.0");
}

// ---- catalogue -----------------------------------------------------------------

std::vector<std::pair<std::string, SchemaPtr>> all_sections() {
  // The catalogue is rebuilt with fresh schema objects on every call and holds 22 entries. Keys
  // are relative paths: a flat section is a bare file name, and a nested one includes its
  // directory.
  return {
      {"branching/branching.arrow", branching_branching()},
      {"branching/branching_covariance.arrow", branching_branching_covariance()},
      {"bremsstrahlung.arrow", bremsstrahlung()},
      {"compton.arrow", compton()},
      {"covariance.arrow", covariance()},
      {"decay/decay_modes.arrow", decay_decay_modes()},
      {"decay/nuclides.arrow", decay_nuclides()},
      {"decay/sources.arrow", decay_sources()},
      {"distributions.arrow", distributions()},
      {"element.arrow", element()},
      {"energy.arrow", energy()},
      {"fission_photon.arrow", fission_photon()},
      {"fission_yields/aliases.arrow", fission_yields_aliases()},
      {"fission_yields/evaluated_yields.arrow", fission_yields_evaluated_yields()},
      {"fission_yields/fission_yields.arrow", fission_yields_fission_yields()},
      {"nuclide.arrow", nuclide()},
      {"products.arrow", products()},
      {"reactions.arrow", reactions()},
      {"reactions/reactions.arrow", reactions_reactions()},
      {"subshells.arrow", subshells()},
      {"total_nu.arrow", total_nu()},
      {"urr.arrow", urr()},
  };
}

// The lookup compares whole paths exactly and rebuilds the catalogue on each call. For example,
// "nuclide.arrow" matches, but "dir/nuclide.arrow" returns nullptr, as does any unknown name.
SchemaPtr section(std::string_view path) {
  for (auto& [p, schema] : all_sections())
    if (p == path) return schema;
  return nullptr;
}

namespace {
// A normal path component: not empty, ".", ".." or a root, and valid UTF-8.
bool normal_utf8_name(const std::filesystem::path& component, std::string& out) {
  // A root component such as "/" from an absolute POSIX path contains a separator and is rejected
  // here. out is written only when every check passes.
  std::string s = component.string();
  if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos) return false;
  if (!kova::text::valid_utf8(s)) return false;
  out = std::move(s);
  return true;
}
}  // namespace

std::optional<std::string> flat_section_for_path(const std::filesystem::path& path) {
  // Trailing separators ("dir/reactions.arrow/") and "." components
  // ("dir/./reactions.arrow") name the same file: the last two components
  // that remain are the file and its directory.
  std::vector<std::filesystem::path> parts;
  // Iterating "lib/energy.arrow/" yields "lib", "energy.arrow" and an empty component, and the
  // empty one is skipped. For "lib/./energy.arrow" the "." is dropped. Both paths end with parts
  // {lib, energy.arrow}.
  for (const auto& component : path) {
    const auto& text = component.native();
    if (text.empty() || text == ".") continue;
    parts.push_back(component);
  }
  // A bare file name with no directory component gives no section. At least a file and its parent
  // are needed.
  if (parts.size() < 2) return std::nullopt;
  std::string file_name, dir_name;
  if (!normal_utf8_name(parts[parts.size() - 1], file_name)) return std::nullopt;
  if (!normal_utf8_name(parts[parts.size() - 2], dir_name)) return std::nullopt;
  // These four directories hold nested sections whose catalogue keys include the directory. A file
  // under them is never treated as flat, so "x/reactions/reactions.arrow" returns nullopt rather
  // than matching the flat "reactions.arrow".
  if (dir_name == "reactions" || dir_name == "branching" || dir_name == "decay" || dir_name == "fission_yields")
    return std::nullopt;
  // file_name holds no separator, so only flat catalogue entries can match here. Tracing
  // "lib/energy.arrow": the directory is lib, which is allowed, and section("energy.arrow") is
  // found, so the result is "energy.arrow".
  if (!section(file_name)) return std::nullopt;
  return file_name;
}

kova::Result<void> check_batch(std::string_view path, const arrow::Schema& schema) {
  // A path not in the catalogue passes with no check at all. The same holds for a path spelled
  // differently from its catalogue key.
  const SchemaPtr declared = section(path);
  if (!declared) return {};

  // The first declared field of a name (the declared schemas never repeat one).
  auto find_declared = [&](const std::string& name) -> const arrow::Field* {
    for (const auto& d : declared->fields())
      if (d->name() == name) return d.get();
    return nullptr;
  };

  // The undeclared names are sorted so that the message does not depend on the batch's column
  // order. Declared columns that the batch lacks are not reported: a batch may carry any subset of
  // the declared columns.
  std::vector<std::string> undeclared;
  for (const auto& f : schema.fields())
    if (!find_declared(f->name())) undeclared.push_back(f->name());
  if (!undeclared.empty()) {
    std::sort(undeclared.begin(), undeclared.end());
    return kova::fail(
        "{} has columns the schema does not declare: {}. Either this is not the section it claims to be, or it "
        "was written by a build with a different schema.",
        path, kova::text::quoted_list(undeclared));
  }
  // Arrow's type equality: for a list, the item field's name, type,
  // nullability and metadata take part.
  for (const auto& f : schema.fields()) {
    const arrow::Field* d = find_declared(f->name());
    // The first loop ensures every batch column has a declared match, so d is non-null here. Only
    // the type is compared, not the column's own nullability. For example, a list<element: double>
    // column fails against the declared type, and the message reads "List(element: Float64)"
    // versus "List(item: Float64)". Only the first mismatch, in the batch's column order, is
    // returned.
    if (!f->type()->Equals(*d->type(), /*check_metadata=*/true))
      return kova::fail("{} column {} is {}, the schema declares {}", path, kova::text::Quoted{f->name()},
                        type_debug(*f->type()), type_debug(*d->type()));
  }
  return {};
}

}  // namespace nuclear_data_schema
