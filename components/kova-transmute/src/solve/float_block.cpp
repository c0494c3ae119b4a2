// The bytes of the results' blocks: zero-filled memory, or page-aligned
// slices of temporary files (unnamed, or unlinked at once) mapped shared.
//
// A slice's disk space is reserved when it is taken and given back when it is
// released; no file outlives its last block; failures throw OutOfMemory.
#include "kova_transmute/solve/float_block.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "kova/common/out_of_memory.hpp"

namespace kova_transmute::float_block {

namespace {

// Files are made this large (a block larger than this gets a file of its
// own), so that many blocks share few mappings.
constexpr std::size_t CHUNK_BYTES = std::size_t{256} << 20;


std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

std::string reason(int error) { return std::strerror(error); }

// The test hook: blocks refused as when memory runs out.
kova::InjectedFailures injected;

}  // namespace

namespace detail {

// One unnamed temporary file and its shared mapping.
struct Chunk {
  int fd = -1;
  std::byte* base = nullptr;
  std::size_t size = 0;
  ~Chunk() {
    if (base) ::munmap(base, size);
    if (fd >= 0) ::close(fd);
  }
};

class FileArena {
 public:
  explicit FileArena(std::filesystem::path directory) : directory_(std::move(directory)) {}
  const std::filesystem::path& directory() const { return directory_; }

  // A slice of `size` bytes (whole pages), its disk space reserved.
  std::pair<std::shared_ptr<Chunk>, std::byte*> take(std::size_t size) {
    const std::lock_guard lock(mutex_);
    if (!current_ || current_->size - used_ < size) {
      current_ = make_chunk(std::max(size, CHUNK_BYTES));
      used_ = 0;
    }
    const std::size_t offset = used_;
    // Reserved now, so that the kernel writing the pages back later cannot
    // meet a full disk (which would kill the process with SIGBUS).
    const int failed = injected.refuse() ? ENOSPC
                                          : ::posix_fallocate(current_->fd, static_cast<off_t>(offset),
                                                              static_cast<off_t>(size));
    if (failed != 0) {
      kova::out_of_memory("could not reserve {} bytes on disk for the results in {}: {}", size, directory_.string(),
                          reason(failed));
    }
    used_ += size;
    return {current_, current_->base + offset};
  }

 private:
  std::shared_ptr<Chunk> make_chunk(std::size_t size) {
    auto chunk = std::make_shared<Chunk>();
    const std::string dir = directory_.string();
    chunk->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (chunk->fd < 0) {
      // A file system without unnamed files: a named one, unlinked at once.
      std::string name = (directory_ / "kova-results-XXXXXX").string();
      chunk->fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (chunk->fd < 0) {
        kova::out_of_memory("could not make a temporary file for the results in {}: {}", dir, reason(errno));
      }
      ::unlink(name.c_str());
    }
    if (::ftruncate(chunk->fd, static_cast<off_t>(size)) != 0) {
      kova::out_of_memory("could not size a temporary file of {} bytes for the results in {}: {}", size, dir,
                          reason(errno));
    }
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, chunk->fd, 0);
    if (base == MAP_FAILED) {
      kova::out_of_memory("could not map {} bytes of the results' temporary file in {}: {}", size, dir,
                          reason(errno));
    }
    chunk->base = static_cast<std::byte*>(base);
    chunk->size = size;
    return chunk;
  }

  std::mutex mutex_;
  std::filesystem::path directory_;
  std::shared_ptr<Chunk> current_;
  std::size_t used_ = 0;
};

Bytes::Bytes(std::size_t size, const std::shared_ptr<FileArena>& files) {
  if (size == 0) return;
  if (files) {
    const std::size_t slice = round_up(size, page_size());
    auto [chunk, data] = files->take(slice);
    chunk_ = std::move(chunk);
    data_ = data;
    size_ = size;
    return;
  }
  void* p = injected.refuse() ? nullptr : std::calloc(size, 1);
  if (!p) kova::out_of_memory("could not allocate {} bytes of memory for the results: {}", size, reason(ENOMEM));
  data_ = static_cast<std::byte*>(p);
  size_ = size;
}

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      chunk_(std::move(other.chunk_)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    chunk_ = std::move(other.chunk_);
  }
  return *this;
}

Bytes::Bytes(const Bytes& other) : Bytes(other.size_, nullptr) {
  if (size_ > 0) std::memcpy(data_, other.data_, size_);
}

Bytes& Bytes::operator=(const Bytes& other) {
  if (this != &other) *this = Bytes(other);
  return *this;
}

Bytes::~Bytes() { release(); }

void Bytes::release() noexcept {
  if (!data_) return;
  if (chunk_) {
    // The slice's disk space goes back at once; the file goes when its last
    // block does.
    const std::size_t slice = round_up(size_, page_size());
    const auto offset = static_cast<off_t>(data_ - chunk_->base);
    ::madvise(data_, slice, MADV_DONTNEED);
    ::fallocate(chunk_->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(slice));
    chunk_.reset();
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
}

void Bytes::written() const noexcept {
  if (!chunk_ || !data_) return;
  const std::size_t slice = round_up(size_, page_size());
  // Out of the resident set first (the pages stay dirty in the page cache),
  // then their writing back starts without waiting for it.
  ::madvise(data_, slice, MADV_DONTNEED);
  ::sync_file_range(chunk_->fd, data_ - chunk_->base, static_cast<off_t>(slice), SYNC_FILE_RANGE_WRITE);
}

void Bytes::drop_resident(std::size_t offset, std::size_t length) const noexcept {
  if (!chunk_ || !data_ || length == 0 || offset >= size_) return;
  // Whole pages around the range: the slice's pages are its own.
  const std::size_t page = page_size();
  const std::size_t from = offset / page * page;
  const std::size_t to = std::min(round_up(offset + length, page), round_up(size_, page));
  ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

}  // namespace detail

Storage Storage::in_files(std::filesystem::path directory) {
  Storage s;
  s.files_ = std::make_shared<detail::FileArena>(std::move(directory));
  return s;
}

std::filesystem::path Storage::directory() const { return files_ ? files_->directory() : std::filesystem::path(); }

std::size_t page_size() {
  static const std::size_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return size;
}

void too_many(std::size_t count, std::size_t size) {
  kova::out_of_memory("could not allocate {} values of {} bytes for the results: the size overflows", count, size);
}

namespace testing {
void fail_after(std::size_t successes) { injected.after(successes); }
void fail_never() { injected.never(); }
}  // namespace testing

}  // namespace kova_transmute::float_block
