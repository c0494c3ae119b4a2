/*
 * Builds the three-row record batch that the round-trip test expects back, and writes that batch
 * through the library's IPC writer. Each call builds the batch afresh from the same fixed values,
 * so the written file and the expected batch agree only while these builders stay deterministic.
 */
#include "arrow_fixture.hpp"

#include <arrow/util/key_value_metadata.h>

#include "kova/common/arrow.hpp"

namespace kova::testing {

namespace {
// Turns an Arrow failure into a thrown std::runtime_error carrying the status text, so a fixture
// that cannot be built stops at once instead of yielding a half-made batch.
template <typename T>
T ok(arrow::Result<T> r) {
  if (!r.ok()) throw std::runtime_error(r.status().ToString());
  return std::move(r).ValueUnsafe();
}
void ok(const arrow::Status& s) {
  if (!s.ok()) throw std::runtime_error(s.ToString());
}
}  // namespace

std::shared_ptr<arrow::RecordBatch> arrow_fixture_batch() {
  auto pool = arrow::default_memory_pool();
  arrow::BooleanBuilder flags(pool);
  ok(flags.Append(true));
  ok(flags.AppendNull());
  ok(flags.Append(false));

  arrow::Int32Builder mt(pool);
  ok(mt.Append(102));
  ok(mt.Append(-7));
  ok(mt.AppendNull());

  arrow::DoubleBuilder q(pool);
  ok(q.Append(6.8e6));
  ok(q.AppendNull());
  ok(q.Append(-0.5));

  arrow::StringBuilder name(pool);
  ok(name.Append("Fe56"));
  ok(name.Append("Ta180_m1"));
  ok(name.AppendNull());

  // A list builder records only offsets and validity; the elements go into its child builder, so
  // each Append() opens a row that holds the child values added after it, up to the next Append or
  // AppendNull. Here the rows are [1.0, 2.5, 1e-7], null, and an empty list.
  auto xs_values = std::make_shared<arrow::DoubleBuilder>(pool);
  arrow::ListBuilder xs(pool, xs_values);
  ok(xs.Append());
  ok(xs_values->AppendValues({1.0, 2.5, 1e-7}));
  ok(xs.AppendNull());
  ok(xs.Append());  // empty list

  // Two levels of lists. Row 0 of blocks holds three inner lists, [1, 2], null and [3]. Row 1 is
  // an empty outer list, because nothing is appended to the inner builder after it opens. Row 2 is
  // null.
  auto inner_values = std::make_shared<arrow::DoubleBuilder>(pool);
  auto inner = std::make_shared<arrow::ListBuilder>(pool, inner_values);
  arrow::ListBuilder nested(pool, inner);
  ok(nested.Append());
  ok(inner->Append());
  ok(inner_values->AppendValues({1.0, 2.0}));
  ok(inner->AppendNull());
  ok(inner->Append());
  ok(inner_values->Append(3.0));
  ok(nested.Append());
  ok(nested.AppendNull());

  auto meta = arrow::key_value_metadata({"file_type", "format_version"}, {"kova-test", "2"});
  auto schema = arrow::schema(
      {arrow::field("flag", arrow::boolean(), true), arrow::field("mt", arrow::int32(), true),
       arrow::field("q_value", arrow::float64(), true), arrow::field("name", arrow::utf8(), true),
       arrow::field("xs", arrow::list(arrow::float64()), true),
       arrow::field("blocks", arrow::list(arrow::list(arrow::float64())), true)},
      meta);
  std::vector<std::shared_ptr<arrow::Array>> cols = {ok(flags.Finish()), ok(mt.Finish()), ok(q.Finish()),
                                                     ok(name.Finish()), ok(xs.Finish()), ok(nested.Finish())};
  // The row count 3 is given by hand and must match the length of every column; each builder above
  // appends exactly three entries.
  return arrow::RecordBatch::Make(schema, 3, cols);
}

Result<void> write_arrow_fixture(const std::filesystem::path& path) {
  auto batch = arrow_fixture_batch();
  // The batch's own schema, including the file_type and format_version metadata, goes into the
  // file header.
  return arrow_util::write_ipc_file(path, batch->schema(), {batch}, arrow_util::write_options(true));
}

}  // namespace kova::testing
