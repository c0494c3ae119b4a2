#pragma once
// A library directory is replaced as a whole: the new content is written into
// a staging directory beside it (".{name}.staging-{pid}-{n}") and swapped in
// with one rename, so a reader (or a run killed at any moment) sees either
// the old library or the new one, never a mix.  Leftovers of killed runs
// (staging directories, swapped-out old copies, temporary files) are removed
// by the next run on the same target.
//
// One writer at a time: a stage holds an advisory lock (flock on the file
// ".{name}.lock" beside the target, removed when released) from `begin`
// until it is committed or dropped, so two processes updating different parts of one library run one
// after the other and the second builds on what the first committed.  The
// kernel releases the lock of a process that dies.
//
// Every file of a library carries a SHA-256 digest in the library's own
// record (version.json of a nuclide, provenance.json of a transmutation
// subsection); `digests` lists them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "kova/common/error.hpp"

namespace kova::library_dir {

// True when no process has the id `pid` (its leftovers can be removed); false
// for this process, an invalid id or a process that is still running.
bool process_gone(long pid);

// Removes what killed runs left beside `target` and inside it: staging and
// swapped-out directories and temporary files whose process is gone.  When
// the target itself is missing and a complete swapped-out copy is found, that
// copy is put back.  Failures to remove are ignored.
void clean_leftovers(const std::filesystem::path& target);

// A staging directory for `target`.  Not committed: removed on destruction.
class Stage {
 public:
  // Waits for the target's lock (looking at the call's stop token while it
  // waits), cleans leftovers, creates the target's parent when missing and a
  // fresh empty staging directory.  Errors name the path.
  static Result<Stage> begin(const std::filesystem::path& target);
  // A stage holding the current content of `target` (hard links, copies
  // where links fail), for a conversion that replaces only part of it.
  static Result<Stage> begin_from_current(const std::filesystem::path& target);

  Stage(Stage&& other) noexcept;
  Stage& operator=(Stage&&) = delete;
  Stage(const Stage&) = delete;
  ~Stage();

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& target() const { return target_; }

  // Puts the staged directory in place of the target in one step and removes
  // the old one, then releases the lock.  Errors name the target.
  Result<void> commit();

 private:
  Stage(std::filesystem::path target, std::filesystem::path dir, int lock)
      : target_(std::move(target)), dir_(std::move(dir)), lock_(lock) {}
  Result<void> swap_in();
  void unlock() noexcept;
  std::filesystem::path target_;
  std::filesystem::path dir_;
  bool done_ = false;
  int lock_ = -1;  // descriptor of the held lock file; -1 when none
};

// What a library record keeps of one of its files: the SHA-256 of its bytes
// and their number.
struct FileRecord {
  std::string sha256;
  std::uint64_t size = 0;
};

// File name (relative to `dir`, '/'-separated) -> the record of every regular
// file under `dir`, except the names in `skip` and hidden temporary files.
Result<std::map<std::string, FileRecord>> file_records(const std::filesystem::path& dir,
                                                       const std::set<std::string>& skip);

// The same, the SHA-256 alone.
Result<std::map<std::string, std::string>> digests(const std::filesystem::path& dir,
                                                   const std::set<std::string>& skip);

// Compares the files under `dir` with a recorded name -> digest map: the
// first listed file that is missing or differs, or an unlisted file among
// `section_files` that is present, gives an error naming the file.  A file
// whose size differs from the one `sizes` records for it is refused before
// it is hashed, so a file swapped for a huge one is named at once; a file
// for which `sizes` records none (a record of an older converter revision)
// is refused alike when it holds more than `ceiling` bytes.  The size is the
// one of the descriptor the file is hashed through, and the bytes hashed are
// that many.  With `contents` Contents::sized the files are not hashed: the
// caller reads them and compares the bytes it uses with their digests
// itself.  The record is data read
// from a file: a recorded name must be one of `section_files` and lie inside
// `dir` (files::check_inside_name), and only a regular file is hashed (a
// link, device or pipe in its place is refused), so a damaged or hostile
// record cannot send the check outside the directory.  Hashing stops when
// the call is asked to stop (stop.hpp).
enum class Contents { hashed, sized };
Result<void> verify_digests(const std::filesystem::path& dir, const std::map<std::string, std::string>& recorded,
                            const std::set<std::string>& section_files,
                            const std::map<std::string, std::uint64_t>& sizes = {},
                            std::uint64_t ceiling = UINT64_MAX, Contents contents = Contents::hashed);

}  // namespace kova::library_dir
