// Writing the small nuclide directories of the reader tests: the declared
// section schemas, one record batch a row in reactions.arrow and energy.arrow
// as the converter writes them.  Any Arrow failure throws, so a broken fixture
// stops its test at once.
#include "pelm_nuclide/testing/nuclide_dir_fixture.hpp"

#include <stdexcept>

#include <arrow/api.h>

#include "kova/common/arrow.hpp"
#include "kova/common/files.hpp"
#include "nuclear_data_schema/schema.hpp"

namespace nuclide_model_test {

namespace {

using BatchPtr = std::shared_ptr<::arrow::RecordBatch>;

// Turns a failed Arrow status into std::runtime_error carrying the status text, so any builder
// error aborts the fixture.
void check(const ::arrow::Status& st) {
  if (!st.ok()) throw std::runtime_error(st.ToString());
}

// Writes all batches under one schema as a single IPC file through the project writer, with the
// same write_options(false) that write_file_format passes when lz4 is off; a failed write throws
// with the writer's message.
void write(const std::filesystem::path& path, const std::shared_ptr<::arrow::Schema>& schema,
           const std::vector<BatchPtr>& batches) {
  auto r = kova::arrow_util::write_ipc_file(path, schema, batches, kova::arrow_util::write_options(false));
  if (!r) throw std::runtime_error(r.error().message());
}

// Built with hand-made builders because the xs column is a list of lists, which
// section_rows::append does not accept (it takes only flat double, int32 and string lists). The
// result always has exactly one row.
BatchPtr reaction_batch(const ReactionRowData& layout) {
  auto schema = nuclear_data_schema::section("reactions.arrow");
  ::arrow::Int32Builder mt;
  ::arrow::StringBuilder label;
  ::arrow::DoubleBuilder q;
  ::arrow::BooleanBuilder com, redundant;
  auto list_utf8 = [] { return std::make_shared<::arrow::ListBuilder>(::arrow::default_memory_pool(), std::make_shared<::arrow::StringBuilder>()); };
  auto temps = list_utf8();
  auto inner = std::make_shared<::arrow::ListBuilder>(::arrow::default_memory_pool(), std::make_shared<::arrow::DoubleBuilder>());
  ::arrow::ListBuilder values(::arrow::default_memory_pool(), inner);
  ::arrow::ListBuilder thresholds(::arrow::default_memory_pool(), std::make_shared<::arrow::Int32Builder>());

  // The label is derived from the MT number: mt 102 gives "MT102". com is always written false.
  check(mt.Append(layout.mt));
  check(label.Append("MT" + std::to_string(layout.mt)));
  check(q.Append(layout.q_value));
  check(com.Append(false));
  check(redundant.Append(layout.redundant));
  // Append opens this row's list slot; the strings appended to the value builder before the next
  // Append belong to it.
  check(temps->Append());
  for (const auto& t : layout.temperatures) check(static_cast<::arrow::StringBuilder*>(temps->value_builder())->Append(t));
  check(values.Append());
  // One inner list per grid: xs {{5, 2, 1, 0.5}} gives the cell [[5, 2, 1, 0.5]].
  for (const auto& xs : layout.xs) {
    check(inner->Append());
    check(static_cast<::arrow::DoubleBuilder*>(inner->value_builder())->AppendValues(xs));
  }
  check(thresholds.Append());
  check(static_cast<::arrow::Int32Builder*>(thresholds.value_builder())->AppendValues(layout.thresholds));

  // This order must follow the declared field order of reactions.arrow, because the loop below
  // views cols[i] as field i, and ValueOrDie aborts if a view does not fit.
  std::vector<std::shared_ptr<::arrow::Array>> cols = {
      mt.Finish().ValueOrDie(),        label.Finish().ValueOrDie(),  q.Finish().ValueOrDie(),
      com.Finish().ValueOrDie(),       redundant.Finish().ValueOrDie(), temps->Finish().ValueOrDie(),
      values.Finish().ValueOrDie(),    thresholds.Finish().ValueOrDie()};
  // Match the declared field types exactly (field names of list items).
  for (std::size_t i = 0; i < cols.size(); ++i)
    cols[i] = cols[i]->View(schema->field(static_cast<int>(i))->type()).ValueOrDie();
  return ::arrow::RecordBatch::Make(schema, 1, cols);
}

}  // namespace

void NuclideDirLayout::write(const std::filesystem::path& dir) const {
  std::filesystem::create_directories(dir);
  using section_rows::Row;
  section_rows::write_section(dir, "nuclide.arrow",
                section_rows::make_batch(nuclear_data_schema::section("nuclide.arrow"),
                                         {Row{{"name", name},
                                              {"Z", z},
                                              {"A", a},
                                              {"atomic_weight_ratio", awr},
                                              {"temperatures", temperatures}}}));
  // Each label gets its own batch, paired with grids[i], so grids must have at least as many
  // entries as energy_labels.
  if (write_energy) {
    auto schema = nuclear_data_schema::section("energy.arrow");
    std::vector<BatchPtr> batches;
    for (std::size_t i = 0; i < energy_labels.size(); ++i)
      batches.push_back(section_rows::make_batch(schema, {Row{{"temperature", energy_labels[i]}, {"energy_values", grids[i]}}}));
    // With no labels, one empty batch is still written, because read_arrow_file rejects a file
    // holding no record batches.
    if (batches.empty()) batches.push_back(section_rows::make_batch(schema, {}));
    nuclide_model_test::write(dir / "energy.arrow", schema, batches);
  }
  {
    auto schema = nuclear_data_schema::section("reactions.arrow");
    std::vector<BatchPtr> batches;
    for (const auto& r : reactions) batches.push_back(reaction_batch(r));
    // Same reason as for energy: an empty reactions list still gives the file one zero-row batch.
    if (batches.empty()) batches.push_back(section_rows::make_batch(schema, {}));
    nuclide_model_test::write(dir / "reactions.arrow", schema, batches);
  }
  // All product rows go into one batch; a cell that does not fit its column throws from
  // make_batch.
  if (products)
    section_rows::write_section(dir, "products.arrow", section_rows::make_batch(nuclear_data_schema::section("products.arrow"), *products));
  if (distributions)
    section_rows::write_section(dir, "distributions.arrow",
                  section_rows::make_batch(nuclear_data_schema::section("distributions.arrow"), *distributions));
  if (version_json) {
    // A failed write throws with the writer's message, like the Arrow writes above.
    auto r = kova::files::write_atomic(dir / "version.json", *version_json);
    if (!r) throw std::runtime_error(r.error().message());
  }
}

// Fixes emission mode "prompt", decay rate 0 and a "Polynomial" yield with no coefficients;
// callers vary only the reaction, particle, product index and distribution count.
section_rows::Row product_row(std::int32_t mt, const std::string& particle, std::int32_t product_idx,
                              std::int32_t n_distribution) {
  return section_rows::Row{{"reaction_mt", mt},
                           {"product_idx", product_idx},
                           {"particle", particle},
                           {"emission_mode", std::string("prompt")},
                           {"decay_rate", 0.0},
                           {"n_distribution", n_distribution},
                           {"yield_type", std::string("Polynomial")},
                           {"yield_data", std::vector<double>{}}};
}

// Three reactions at temperature "294", each with one product row. Only the MT 2 product declares
// a distribution (n_distribution 1), matching the single distributions row keyed by reaction_mt 2
// and product_idx 0.
NuclideDirLayout simple_layout() {
  NuclideDirLayout s;
  s.reactions = {
      {2, {"294"}, {{10, 10, 10, 10}}, {0}},
      {102, {"294"}, {{5, 2, 1, 0.5}}, {0}},
      {16, {"294"}, {{3, 4}}, {2}},
  };
  s.products = std::vector<section_rows::Row>{product_row(2, "neutron", 0, 1), product_row(16, "neutron"),
                                              product_row(102, "photon")};
  s.distributions = std::vector<section_rows::Row>{
      {{"reaction_mt", 2}, {"product_idx", 0}, {"dist_idx", 0}, {"type", std::string("uncorrelated")}}};
  return s;
}

// Sets only name, Z, A, AWR and a single energy grid; each (mt, xs) pair becomes one reaction at
// "294" with threshold 0 and that one cross-section list. All other fields keep their defaults.
NuclideDirLayout cross_section_layout(const std::string& name, std::int32_t z, std::int32_t a, double awr,
                                      const std::vector<double>& grid,
                                      const std::vector<std::pair<std::int32_t, std::vector<double>>>& reactions) {
  NuclideDirLayout layout;
  layout.name = name;
  layout.z = z;
  layout.a = a;
  layout.awr = awr;
  layout.grids = {grid};
  for (const auto& [mt, xs] : reactions) {
    ReactionRowData r;
    r.mt = mt;
    r.temperatures = {"294"};
    r.xs = {xs};
    r.thresholds = {0};
    layout.reactions.push_back(r);
  }
  return layout;
}

}  // namespace nuclide_model_test
