// The bytes of the results' blocks: zero-filled memory, or page-aligned
// slices of temporary files (unnamed, or unlinked at once) mapped shared.
//
// A slice's disk space is reserved when it is taken and given back when it is
// released; no file outlives its last block; failures throw OutOfMemory.
#include "kova/common/float_block.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "kova/common/out_of_memory.hpp"
#include "kova/common/stop.hpp"

namespace kova::float_block {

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

namespace {

// Gives a slice's pages and disk space back to the system.
void give_back(Chunk& chunk, std::byte* data, std::size_t slice) noexcept {
  ::madvise(data, slice, MADV_DONTNEED);
  ::fallocate(chunk.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(data - chunk.base),
              static_cast<off_t>(slice));
}

// Where the blocks of a stopped call are given back.  Freeing gigabytes of
// results on disk means dropping their pages from the page cache and the
// file system freeing (and, mounted with online discard, discarding) their
// extents: about a second for a few gigabytes, in the kernel, where nothing
// can stop it.  A call asked to stop hands its slices and files to this one
// thread and is gone at once; they are given back right after.  The thread
// is made on first use and lives as long as the process (its queue is never
// destroyed, so nothing runs on a dead object while the process exits); if
// no thread can be had, slices are given back where they are released.
class Reaper {
 public:
  struct Slice {
    std::shared_ptr<Chunk> chunk;
    std::byte* data = nullptr;  // null: only the file, once its last slice is back
    std::size_t size = 0;
  };

  static Reaper& instance() {
    static const bool once = [] {
      current_.store(new Reaper);  // never destroyed, see above
      // A child made by fork has no thread to give its slices back: it makes
      // its own reaper (the parent's, whose lock may have been held at the
      // fork, is left alone, as are the parent's slices waiting in it).
      ::pthread_atfork(nullptr, nullptr, [] { current_.store(new Reaper); });
      return true;
    }();
    static_cast<void>(once);
    return *current_.load();
  }

  // Whether `slice` was taken: false if there is no thread to give it back.
  bool take(Slice&& slice) noexcept {
    std::unique_lock lock(mutex_);
    if (!started_) {
      started_ = true;
      try {
        std::thread([this] { run(); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
        running_ = false;
      }
    }
    if (!running_) return false;
    try {
      queue_.push_back(std::move(slice));
    } catch (...) {
      return false;
    }
    ++taken_;
    ++pending_;
    work_.notify_one();
    return true;
  }

  std::size_t taken() {
    const std::lock_guard lock(mutex_);
    return taken_;
  }

  void settle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty(); });
      Slice slice = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (slice.data) give_back(*slice.chunk, slice.data, slice.size);
      slice.chunk.reset();  // the file itself goes with its last slice
      lock.lock();
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  static inline std::atomic<Reaper*> current_{nullptr};
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Slice> queue_;
  bool started_ = false;
  bool running_ = false;
  std::size_t taken_ = 0;
  std::size_t pending_ = 0;
};

// Lets go of a reference to `chunk`: a stopped call leaves the last one, and
// with it the file's freeing, to the reaper.
void let_go(std::shared_ptr<Chunk>& chunk) noexcept {
  if (chunk && kova::stop::requested() && chunk.use_count() == 1) {
    if (Reaper::instance().take({std::move(chunk), nullptr, 0})) return;
  }
  chunk.reset();
}

}  // namespace

class FileArena {
 public:
  explicit FileArena(std::filesystem::path directory) : directory_(std::move(directory)) {}
  FileArena(const FileArena&) = delete;
  FileArena& operator=(const FileArena&) = delete;
  ~FileArena() { let_go(current_); }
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
    if (!kova::stop::requested() || !Reaper::instance().take({chunk_, data_, slice})) {
      give_back(*chunk_, data_, slice);
    }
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

void Bytes::copy_out(std::size_t offset, std::size_t length, void* out) const noexcept {
  if (length == 0) return;
  auto* to = static_cast<std::byte*>(out);
  if (chunk_) {
    // The file and its shared mapping are the same pages of the page cache,
    // so what pread gives is what the mapping holds.
    std::size_t done = 0;
    const off_t at = static_cast<off_t>(data_ - chunk_->base + offset);
    while (done < length) {
      const ssize_t n = ::pread(chunk_->fd, to + done, length - done, at + static_cast<off_t>(done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // the rest through the mapping
      }
    }
    if (done < length) std::memcpy(to + done, data_ + offset + done, length - done);
    return;
  }
  std::memcpy(to, data_ + offset, length);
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
std::size_t given_back_later() { return detail::Reaper::instance().taken(); }
void settle() { detail::Reaper::instance().settle(); }
std::size_t mappings_in(const std::filesystem::path& directory) {
  const std::string inside = (directory / "").string();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::size_t n = 0;
  while (std::getline(maps, line)) n += line.find(inside) != std::string::npos;
  return n;
}
}  // namespace testing

}  // namespace kova::float_block
