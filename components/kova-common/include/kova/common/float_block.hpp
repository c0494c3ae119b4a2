#pragma once
// The large arrays of a call's results (in kova-transmute, a material's
// stepped densities and the bits saying which nuclides each step holds, and
// the inventories of a replica ensemble): zero-filled blocks of float64 or
// 64-bit words, kept either in ordinary memory or in an unnamed temporary
// file mapped shared (the caller chooses, from what kova::machine::room
// says is left).  Both give the same API and the same bits; a file-backed
// block lets the kernel write its pages to disk and drop them, so results
// larger than memory live on disk and only the pages in use stay resident.
//
// File-backed blocks are slices of a few large files made by one `Storage`
// in its directory (the temporary directory).  Each file is unnamed from the
// start (or unlinked at once), so nothing is left behind: its disk space is
// freed when the last block in it is released.  A block's disk space is
// reserved when the block is made, so writing its pages later cannot fail
// for a full disk; a block that cannot be had throws kova::OutOfMemory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <type_traits>

namespace kova::float_block {

class Storage;

namespace detail {

struct Chunk;
class FileArena;

// The bytes of one block: owned memory, or a page-aligned slice of a mapped
// file.  Zero-filled when made.
class Bytes {
 public:
  Bytes() = default;
  // Throws kova::OutOfMemory when the bytes cannot be had.
  Bytes(std::size_t size, const std::shared_ptr<FileArena>& files);
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  // A copy is made in memory, wherever the original lives.
  Bytes(const Bytes& other);
  Bytes& operator=(const Bytes& other);
  ~Bytes();

  std::byte* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool in_file() const noexcept { return chunk_ != nullptr; }
  void written() const noexcept;
  void drop_resident(std::size_t offset, std::size_t length) const noexcept;
  void copy_out(std::size_t offset, std::size_t length, void* out) const noexcept;

 private:
  void release() noexcept;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<Chunk> chunk_;  // null in memory
};

}  // namespace detail

// Where blocks are made: ordinary memory (the default) or temporary files in
// a directory.  Copies share the same files.
class Storage {
 public:
  Storage() = default;
  // Blocks in unnamed files made in `directory` as blocks are asked for.
  static Storage in_files(std::filesystem::path directory);
  bool in_files() const noexcept { return files_ != nullptr; }
  // The directory of the files; empty in memory.
  std::filesystem::path directory() const;

 private:
  template <typename T>
  friend class Block;
  std::shared_ptr<detail::FileArena> files_;
};

// `count` zero values of T in memory or in a file, per the storage.  A copy
// of a block is made in memory.
template <typename T>
class Block {
  static_assert(std::is_trivially_copyable_v<T> && std::is_arithmetic_v<T>, "a block holds plain numbers");

 public:
  Block() = default;
  // Throws kova::OutOfMemory when neither the memory nor the disk asked for
  // has room.
  Block(std::size_t count, const Storage& storage = {}) : bytes_(checked_bytes(count), storage.files_) {}

  std::size_t size() const noexcept { return bytes_.size() / sizeof(T); }
  bool empty() const noexcept { return bytes_.size() == 0; }
  T* data() noexcept { return reinterpret_cast<T*>(bytes_.data()); }
  const T* data() const noexcept { return reinterpret_cast<const T*>(bytes_.data()); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  std::span<T> span() noexcept { return {data(), size()}; }
  std::span<const T> span() const noexcept { return {data(), size()}; }
  bool in_file() const noexcept { return bytes_.in_file(); }

  // Writing is done: a file-backed block has its pages written back to disk
  // and leaves the resident set (read again, they come back from the page
  // cache or the disk).  Nothing for a block in memory.
  void written() const noexcept { bytes_.written(); }
  // Reading values [from, from + count) is done: a file-backed block lets
  // their pages leave the resident set.  Nothing for a block in memory.
  void read(std::size_t from, std::size_t count) const noexcept {
    bytes_.drop_resident(from * sizeof(T), count * sizeof(T));
  }
  // Values [from, from + count) copied to `out`, the same bits as reading
  // them through data().  A file-backed block reads them from the file
  // rather than through its mapping: no page enters the resident set, and
  // a long run is not read a page fault at a time.
  void copy_to(std::size_t from, std::size_t count, T* out) const noexcept {
    bytes_.copy_out(from * sizeof(T), count * sizeof(T), out);
  }

 private:
  static std::size_t checked_bytes(std::size_t count);
  detail::Bytes bytes_;
};

// The size of a memory page: a block on disk takes whole pages.
std::size_t page_size();

// Throws kova::OutOfMemory for a count whose bytes overflow.
[[noreturn]] void too_many(std::size_t count, std::size_t size);

template <typename T>
std::size_t Block<T>::checked_bytes(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) too_many(count, sizeof(T));
  return count * sizeof(T);
}

// A test hook: the next `successes` blocks (of at least one byte) are made,
// and every one after them fails as an allocation the system refused.
// fail_never() ends it.  Process-wide.
namespace testing {
void fail_after(std::size_t successes);
void fail_never();
// How many slices and files of stopped calls were left to the background
// to give back, and a wait until all of them are.
std::size_t given_back_later();
void settle();
// How many of this process's memory mappings are of files in `directory`
// (none where /proc/self/maps cannot be read): the file-backed blocks made
// there and not yet given back.
std::size_t mappings_in(const std::filesystem::path& directory);
}  // namespace testing

}  // namespace kova::float_block
