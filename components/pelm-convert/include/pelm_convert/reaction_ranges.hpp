#pragma once
// Byte-range indexes of the row-per-batch sections, measured from the file's
// Arrow footer: where the schema message and each record batch lie.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/api.h>

#include "kova/common/error.hpp"
#include "nuclear_data_schema/ranges.hpp"

namespace pelm_convert::reaction_ranges {

// The (offset, length) of every record-batch block of an Arrow IPC file's
// footer, in footer order.  `file` names the file in the short-file message.
kova::Result<std::vector<nuclear_data_schema::Span>> footer_blocks(std::string_view bytes,
                                                                    std::string_view file);

// The bytes of an Arrow IPC file and its record batches, paired with the
// blocks of its footer.
struct Opened {
  std::string bytes;
  std::vector<nuclear_data_schema::Span> blocks;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
};

// Reads the file at `path` whole and decodes its record batches; fails when
// the reader finds another number of batches than the footer lists.  `file`
// names the file in the short-file message.
kova::Result<Opened> open(const std::filesystem::path& path, std::string_view file);

// The length of the encapsulated message at `offset`: prefix and padded
// metadata (a schema message has no body).
kova::Result<std::uint64_t> message_len(std::string_view bytes, std::uint64_t offset);

// The span of the schema message: the first non-zero 8-byte word from offset
// 8 on, and its message length.
kova::Result<nuclear_data_schema::Span> schema_span(std::string_view bytes, std::string_view file);

// The reactions index of the file at `path`, every span with its digest.
kova::Result<nuclear_data_schema::reaction_ranges::ReactionRanges> index_reactions(
    const std::filesystem::path& path);

}  // namespace pelm_convert::reaction_ranges
