// The files of a chain subsection are read within what its provenance.json
// records for them (their size and digest) or, where it records no size,
// within the ceiling of a library file; each through one descriptor, so that
// the bytes whose size and digest were checked are the bytes parsed, however
// the file is swapped while chains load.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chain_fixture.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/common/files.hpp"
#include "kova/common/library_dir.hpp"
#include "kova/common/sha256.hpp"
#include "nuclear_data_schema/library_record.hpp"

namespace fs = std::filesystem;
using namespace kova;
using namespace kova::fixture;
namespace library_record = nuclear_data_schema::library_record;

namespace {

constexpr std::uint64_t CEILING = library_record::MAX_FILE_BYTES;
const std::string MIXED =
    "The library mixes files of different conversions (an interrupted conversion or copy leaves it so); convert "
    "it again.";

// The decay subsection of the full chain at `dir`/decay, with a
// provenance.json recording the digest of every file and, with `sized`,
// its size.
fs::path write_decay(const fs::path& dir, bool sized) {
  EXPECT_TRUE(chain_arrow::export_chain_parts(full_chain(), dir, std::nullopt));
  const fs::path decay = dir / "decay";
  auto records = library_dir::file_records(decay, {"provenance.json"});
  EXPECT_TRUE(records) << records.error().message();
  nlohmann::json provenance = {{"subsection", "decay"}};
  library_record::put_files(provenance, *records);
  if (!sized) provenance.erase(std::string(library_record::SIZES));
  files::write_atomic(decay / "provenance.json", provenance.dump(2)).value();
  return decay;
}

std::string load_error(const fs::path& decay) {
  auto r = chain_arrow::parse_chain_parts(decay, std::nullopt, std::nullopt, std::nullopt);
  return r ? std::string("<loaded>") : r.error().message();
}

// The decay modes of the chain read from `decay`, as text to compare.
std::string modes_of(const chain_arrow::ChainParts& parts) {
  std::string out;
  for (const auto& [name, nuclide] : parts.nuclides)
    for (const auto& mode : nuclide.decay_modes)
      out += fmt::format("{} {} {} {};", name, mode.type, mode.target.value_or("-"), mode.branching_ratio);
  return out;
}

}  // namespace

TEST(ChainReadBounds, FilesAreReadWithinTheirRecordOrTheFileCeiling) {
  struct Case {
    const char* what;
    bool record;  // a provenance.json is there
    bool sized;   // it records the sizes
    // Changes decay_modes.arrow; the error expected of it ("<loaded>": none).
    std::function<std::string(const fs::path& file)> change;
  };
  const Case cases[] = {
      {"as written, with sizes", true, true, [](const fs::path&) { return std::string("<loaded>"); }},
      {"as written, without sizes", true, false, [](const fs::path&) { return std::string("<loaded>"); }},
      {"as written, without a record", false, false, [](const fs::path&) { return std::string("<loaded>"); }},
      {"no record, a sparse file beyond the ceiling", false, false,
       [](const fs::path& file) {
         fs::resize_file(file, CEILING + 1);
         return fmt::format("{}: {} bytes, more than the {} bytes a library file may hold", file.string(),
                            CEILING + 1, CEILING);
       }},
      {"a record without sizes, a sparse file beyond the ceiling", true, false,
       [](const fs::path& file) {
         fs::resize_file(file, CEILING + 1);
         return fmt::format("{}: {} bytes, more than the {} bytes a library file may hold", file.string(),
                            CEILING + 1, CEILING);
       }},
      {"a record with sizes, a file of another size", true, true,
       [](const fs::path& file) {
         const auto size = fs::file_size(file);
         fs::resize_file(file, size + 8);
         return fmt::format(
             "transmutation subsection 'decay': {}: {} bytes, where the library records {} bytes for it (the file "
             "is damaged or comes from another conversion). {}",
             file.string(), size + 8, size, MIXED);
       }},
      {"a record with digests, a file of the same size with other bytes", true, true,
       [](const fs::path& file) {
         std::string bytes = files::read_all(file).value();
         const std::string recorded = sha256::hex(bytes);
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
         files::write_atomic(file, bytes).value();
         return fmt::format(
             "transmutation subsection 'decay': {}: SHA-256 {} differs from the {} the library records for it (the "
             "file is damaged or comes from another conversion). {}",
             file.string(), sha256::hex(bytes), recorded, MIXED);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path decay = write_decay(dir.path(), c.sized);
    if (!c.record) fs::remove(decay / "provenance.json");
    const std::string expected = c.change(decay / "decay_modes.arrow");
    EXPECT_EQ(load_error(decay), expected);
  }
}

// A thread swaps decay_modes.arrow (a link) between the true file and
// another (a sparse file of other size, or one of the same size with other
// bytes) while chains load: each load reads the true modes or refuses the
// file by name, never parses the other file.
TEST(ChainReadBounds, AFileSwappedWhileChainsLoadIsReadTrueOrRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& other, const std::string& true_bytes)> write_other;
    std::string refusal;  // what every refusal says after the file's path
  };
  const Case cases[] = {
      {"a sparse file of 64 MiB",
       [](const fs::path& other, const std::string&) {
         files::write_atomic(other, "").value();
         fs::resize_file(other, std::uint64_t{64} << 20);
       },
       ": 67108864 bytes, where the library records "},
      {"a file of the same size with other bytes",
       [](const fs::path& other, const std::string& true_bytes) {
         std::string bytes = true_bytes;
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
         files::write_atomic(other, bytes).value();
       },
       ": SHA-256 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path decay = write_decay(dir.path() / "lib", /*sized=*/true);
    const fs::path link = decay / "decay_modes.arrow";
    auto truth = chain_arrow::parse_chain_parts(decay, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(truth) << truth.error().message();
    const std::string true_modes = modes_of(*truth);
    const fs::path true_file = dir.path() / "true.arrow";
    const fs::path other = dir.path() / "other.arrow";
    fs::rename(link, true_file);
    c.write_other(other, files::read_all(true_file).value());
    fs::create_symlink(true_file, link);

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      const fs::path next = decay / ".next-link";
      for (int i = 0; !done.load(); ++i) {
        std::error_code ec;
        fs::remove(next, ec);
        fs::create_symlink(i % 2 == 0 ? other : true_file, next);
        fs::rename(next, link);  // replaces the link in one step
        swaps.fetch_add(1);
        std::this_thread::yield();
      }
    });
    while (swaps.load() == 0) std::this_thread::yield();
    int loaded = 0, refused = 0;
    bool wrong = false;  // the first wrong load ends the case
    for (int i = 0; i < 200 && !wrong; ++i) {
      auto r = chain_arrow::parse_chain_parts(decay, std::nullopt, std::nullopt, std::nullopt);
      if (r) {
        ++loaded;
        wrong = modes_of(*r) != true_modes;
        EXPECT_FALSE(wrong) << "load " << i << " read other modes";
      } else {
        ++refused;
        wrong = r.error().message().find(link.string() + c.refusal) == std::string::npos;
        EXPECT_FALSE(wrong) << "load " << i << ": " << r.error().message();
      }
    }
    done = true;
    swapper.join();
    std::printf("%s: %d loads read the true file, %d refused the other\n", c.what, loaded, refused);
  }
}
