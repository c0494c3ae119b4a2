#pragma once
// Byte-range indexes of the row-per-batch sections `reactions.arrow` and
// `energy.arrow`, stored in a nuclide directory's `version.json` under
// "reaction_ranges" and "energy_ranges".  They let a client fetch the schema
// message and just the record batches it needs with HTTP range requests, then
// splice them into one Arrow IPC stream.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuclear_data_schema {

// A byte range of a section file: `length` bytes starting at `offset`.  A span
// covers whole encapsulated IPC messages.
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const Span&, const Span&) = default;
  friend auto operator<=>(const Span&, const Span&) = default;
};

namespace energy_ranges {

struct EnergyRanges {
  Span schema;
  // temperature label -> span of that temperature's record batch
  std::map<std::string, Span> temperatures;

  // {"schema": [off, len], "temperatures": {label: [off, len], ...}}
  nlohmann::json to_json() const;

  friend bool operator==(const EnergyRanges&, const EnergyRanges&) = default;
};

}  // namespace energy_ranges

namespace reaction_ranges {

struct ReactionRanges {
  Span schema;
  // MT -> temperature label -> span of the batch carrying that MT there
  std::map<std::int32_t, std::map<std::string, Span>> mts;
  // Span -> SHA-256 (64 lower-case hex digits) of its bytes, for the schema
  // span and the batch spans.  A client checks every fetched span against it
  // before it splices the spans into a file, so a damaged range is never
  // kept.
  std::map<Span, std::string> digests;

  // {"mts": {"<mt>": {label: [off, len]}}, "schema": [off, len]}; every key in
  // ascending byte order of its text ("102" before "16").  A span with a
  // digest is written [off, len, "<sha256>"].
  nlohmann::json to_json() const;

  // The index stored under "reaction_ranges", or nothing when `value` does
  // not have that form (nothing is partly accepted).  A third element of a
  // span array is its digest when it is 64 lower-case hex digits and is
  // ignored otherwise; one span given two different digests is refused.
  static std::optional<ReactionRanges> from_json(const nlohmann::json& value);

  friend bool operator==(const ReactionRanges&, const ReactionRanges&) = default;
};

// The spans to request for `spans`: the schema span first, then the wanted
// spans sorted and de-duplicated, each merged into the previous one when it
// starts exactly where that one ends.
std::vector<Span> coalesce(Span schema, std::vector<Span> spans);

// Records the digest of every span of `index` (schema and batches) over
// `file`, the bytes of the file it indexes.  False, with nothing recorded,
// when a span does not lie inside the file.
bool record_digests(ReactionRanges& index, std::string_view file);

// The spans whose bytes make up a subset of the file holding the batches of
// `mts` (MTs the index lacks are skipped): the schema span, then the batch
// spans of those MTs at every label, sorted and de-duplicated as `coalesce`
// orders them.  Requesting coalesce(parts[0], rest) and splicing the answers
// gives exactly these spans, in this order, followed by the end-of-stream
// marker.
std::vector<Span> subset_parts(const ReactionRanges& index, const std::set<std::int32_t>& mts);

// What is wrong with `spliced`, the bytes of a subset file made of `parts`
// (from subset_parts) and the end-of-stream marker: a length that is not the
// parts' total, a missing marker, a part without a digest in the index or a
// part whose bytes do not have its digest.  Empty when nothing is.
std::string spliced_fault(const ReactionRanges& index, const std::vector<Span>& parts, std::string_view spliced);

// The fetched parts in request order, concatenated, followed by the IPC
// end-of-stream marker FF FF FF FF 00 00 00 00.
std::vector<std::uint8_t> splice_spans(const std::vector<std::vector<std::uint8_t>>& parts);
std::string splice_spans(const std::vector<std::string>& parts);

}  // namespace reaction_ranges

}  // namespace nuclear_data_schema
