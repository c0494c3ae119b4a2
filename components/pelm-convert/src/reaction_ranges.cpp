// Measuring where the messages of an Arrow IPC file lie.
//
// The file ends with the footer flatbuffer, its length (little-endian
// uint32) and the magic "ARROW1".  The footer is the table
//   Footer { version: short; schema: Schema; dictionaries: [Block];
//            recordBatches: [Block]; custom_metadata: [KeyValue] }
// with Block a 24-byte struct { offset: long; metaDataLength: int; (pad);
// bodyLength: long }.  Only the record-batch list is read here, with every
// offset checked against the footer's bytes.
#include "pelm_convert/reaction_ranges.hpp"

#include <cstring>
#include <set>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <fmt/format.h>

#include "kova/common/arrow.hpp"
#include "kova/common/files.hpp"

namespace pelm_convert::reaction_ranges {
namespace {

using nuclear_data_schema::Span;

// The bounds test runs in two steps so that at + sizeof(T) cannot overflow: an offset past the end
// fails first, then fewer than sizeof(T) remaining bytes fails.
template <typename T>
bool read_le(std::string_view bytes, std::uint64_t at, T& out) {
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + at, sizeof(T));  // the files are little-endian, as is x86-64
  return true;
}

kova::Error footer_error(std::string_view what) {
  return kova::Error(fmt::format("unreadable Arrow footer: {}", what));
}

// The record-batch blocks of a footer flatbuffer.
kova::Result<std::vector<Span>> parse_footer(std::string_view fb) {
  // A flatbuffer opens with the uint32 offset of its root table, which here is the Footer.
  std::uint32_t root = 0;
  if (!read_le(fb, 0, root)) return std::unexpected(footer_error("no root offset"));
  const std::uint64_t table = root;
  // The table's first word is a signed offset back to its vtable, which lies at the table's
  // position minus that value.
  std::int32_t vt_rel = 0;
  if (!read_le(fb, table, vt_rel)) return std::unexpected(footer_error("root table out of bounds"));
  const std::int64_t vtable = static_cast<std::int64_t>(table) - vt_rel;
  if (vtable < 0) return std::unexpected(footer_error("vtable out of bounds"));
  std::uint16_t vt_size = 0, table_size = 0;
  // The vtable starts with its own byte size and the table's byte size. It must hold at least
  // those two words and be a whole number of uint16 slots, and both it and the table must fit
  // inside the footer.
  if (!read_le(fb, static_cast<std::uint64_t>(vtable), vt_size) ||
      !read_le(fb, static_cast<std::uint64_t>(vtable) + 2, table_size) || vt_size < 4 ||
      vt_size % 2 != 0 || static_cast<std::uint64_t>(vtable) + vt_size > fb.size() ||
      table + table_size > fb.size())
    return std::unexpected(footer_error("vtable out of bounds"));
  // After the 4-byte header each field has a 2-byte slot; recordBatches is field index 3 of
  // Footer, so its slot is at byte 10.
  constexpr std::uint16_t RECORD_BATCHES_SLOT = 4 + 2 * 3;
  std::uint16_t field = 0;
  // A vtable too short to reach the slot, or a slot holding 0, means the field is absent.
  if (vt_size > RECORD_BATCHES_SLOT)
    read_le(fb, static_cast<std::uint64_t>(vtable) + RECORD_BATCHES_SLOT, field);
  if (field == 0) return kova::fail("Arrow footer names no record batches");
  // The field is a 4-byte offset, so it must end within the table; since the table lies inside the
  // footer, the read below stays in bounds.
  if (field + 4u > table_size) return std::unexpected(footer_error("field out of its table"));
  std::uint32_t rel = 0;
  read_le(fb, table + field, rel);
  // The stored offset is relative to the field's own position, and the vector it leads to begins
  // with its uint32 element count.
  const std::uint64_t vec = table + field + rel;
  std::uint32_t n = 0;
  if (!read_le(fb, vec, n)) return std::unexpected(footer_error("block list out of bounds"));
  // The read of n succeeded, so vec + 4 lies within the footer and the subtraction cannot wrap; n
  // times 24 cannot overflow 64 bits.
  if (static_cast<std::uint64_t>(n) * 24 > fb.size() - vec - 4)
    return std::unexpected(footer_error("block list runs past the footer"));
  std::vector<Span> blocks;
  blocks.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t at = vec + 4 + 24ull * i;
    std::int64_t offset = 0, body = 0;
    std::int32_t meta = 0;
    read_le(fb, at, offset);
    read_le(fb, at + 8, meta);
    read_le(fb, at + 16, body);
    if (offset < 0 || meta < 0 || body < 0)
      return kova::fail("out of range integral type conversion attempted");
    // A span covers the message's metadata and body: offset 4096, metadata 200 and body 800 give
    // Span{4096, 1000}.
    blocks.push_back(Span{static_cast<std::uint64_t>(offset),
                          static_cast<std::uint64_t>(meta) + static_cast<std::uint64_t>(body)});
  }
  return blocks;
}

}  // namespace

// The last 10 bytes are the uint32 footer length and the 6-byte magic, so the footer sits just
// before them; the magic itself is not compared here.
kova::Result<std::vector<Span>> footer_blocks(std::string_view bytes, std::string_view file) {
  const std::uint64_t n = bytes.size();
  if (n < 10) return kova::fail("{} is too short to hold an Arrow footer", file);
  std::uint32_t f = 0;
  read_le(bytes, n - 10, f);
  if (f > n - 10) return kova::fail("Arrow footer length runs past the start of the file");
  return parse_footer(bytes.substr(n - 10 - f, f));
}

// The footer's blocks are parsed by hand, and the batches are read with Arrow's own reader from
// the same bytes; the two counts must match so that batch i lies in block i.
kova::Result<Opened> open(const std::filesystem::path& path, std::string_view file) {
  Opened o;
  KOVA_TRY(o.bytes, kova::files::read_all(path));
  KOVA_TRY(o.blocks, footer_blocks(o.bytes, file));
  auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(o.bytes.data()),
                                                static_cast<std::int64_t>(o.bytes.size()));
  auto input = std::make_shared<arrow::io::BufferReader>(buffer);
  KOVA_TRY(auto reader, arrow::ipc::RecordBatchFileReader::Open(input));
  const int n = reader->num_record_batches();
  if (static_cast<std::size_t>(n) != o.blocks.size())
    return kova::fail("the Arrow footer lists {} record batches but the reader found {}",
                      o.blocks.size(), n);
  for (int i = 0; i < n; ++i) {
    KOVA_TRY(auto batch, reader->ReadRecordBatch(i));
    o.batches.push_back(std::move(batch));
  }
  return o;
}

// An IPC message begins either with the marker 0xFFFFFFFF and a uint32 metadata length (an 8-byte
// prefix) or with the length alone (a 4-byte prefix). The result is that prefix plus the metadata,
// with no body.
kova::Result<std::uint64_t> message_len(std::string_view bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 8)
    return kova::fail("reactions.arrow is truncated before its first message");
  std::uint32_t w = 0;
  read_le(bytes, offset, w);
  if (w == 0xFFFFFFFFu) {
    std::uint32_t len = 0;
    read_le(bytes, offset + 4, len);
    return static_cast<std::uint64_t>(len) + 8;
  }
  return static_cast<std::uint64_t>(w) + 4;
}

kova::Result<Span> schema_span(std::string_view bytes, std::string_view file) {
  // The file opens with its magic padded to 8 bytes; zero words after it are skipped as padding
  // until the first message, the schema, begins.
  std::uint64_t s = 8;
  for (;; s += 8) {
    if (s + 8 > bytes.size()) return kova::fail("{} is truncated before its schema", file);
    std::uint64_t word = 0;
    read_le(bytes, s, word);
    if (word != 0) break;
  }
  if (bytes.size() - s < 8) return kova::fail("{} is truncated before its first message", file);
  KOVA_TRY(const std::uint64_t len, message_len(bytes, s));
  return Span{s, len};
}

// Maps each MT and temperature label to the byte span of the batch holding it, which relies on
// reactions.arrow being written one row per batch.
kova::Result<nuclear_data_schema::reaction_ranges::ReactionRanges> index_reactions(
    const std::filesystem::path& path) {
  KOVA_TRY(Opened o, open(path, "reactions.arrow"));
  nuclear_data_schema::reaction_ranges::ReactionRanges out;
  for (std::size_t i = 0; i < o.batches.size(); ++i) {
    const auto& b = *o.batches[i];
    const auto mt_col = b.GetColumnByName("mt");
    if (!mt_col) return kova::fail("a reactions batch has no `mt` column");
    if (mt_col->type_id() != arrow::Type::INT32) return kova::fail("`mt` is not an Int32Array");
    if (b.num_rows() != 1)
      return kova::fail("a reactions batch carries {} rows; the index needs one row per batch",
                        b.num_rows());
    const auto temps = b.GetColumnByName("xs_temperatures");
    if (!temps) return kova::fail("a reactions batch has no `xs_temperatures` column");
    if (temps->type_id() != arrow::Type::LIST)
      return kova::fail("`xs_temperatures` is not a ListArray");
    const auto& list = static_cast<const arrow::ListArray&>(*temps);
    if (list.value_type()->id() != arrow::Type::STRING)
      return kova::fail("`xs_temperatures` items are not strings");
    const std::int32_t mt = static_cast<const arrow::Int32Array&>(*mt_col).Value(0);
    const auto items = std::static_pointer_cast<arrow::StringArray>(list.value_slice(0));
    std::vector<std::string> labels;
    for (std::int64_t k = 0; k < items->length(); ++k)
      if (!items->IsNull(k)) labels.push_back(items->GetString(k));
    if (labels.empty()) return kova::fail("MT {} carries no temperature", mt);
    // A label repeated for the same MT, whether within one batch or across two, fails here.
    auto& entry = out.mts[mt];
    for (const auto& label : labels)
      if (!entry.emplace(label, o.blocks[i]).second)
        return kova::fail("MT {} at {} appears in more than one batch", mt, label);
  }
  KOVA_TRY(out.schema, schema_span(o.bytes, "reactions.arrow"));
  // Each span carries the digest of its bytes, so that a client fetching it
  // by range can tell a damaged answer from the bytes written here.
  if (!nuclear_data_schema::reaction_ranges::record_digests(out, o.bytes))
    return kova::fail("a span of the reactions index runs past the end of reactions.arrow");
  return out;
}

}  // namespace pelm_convert::reaction_ranges
