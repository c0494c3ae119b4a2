// The board of user notices: one key set and one queue under a mutex, an
// atomic flag so the Python boundary can look without locking.  The board is
// never destroyed, since readers may post while the process exits.
#include "kova/common/notices.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace kova::notices {

namespace {

struct Board {
  std::mutex lock;
  std::set<std::string> keys;
  std::vector<std::string> waiting;
  std::atomic<bool> any{false};
};

Board& board() {
  static auto* b = new Board;  // never destroyed: readers may post during exit
  return *b;
}

}  // namespace

bool post_once(const std::string& key, std::string message) {
  auto& b = board();
  const std::lock_guard hold(b.lock);
  if (!b.keys.insert(key).second) return false;
  b.waiting.push_back(std::move(message));
  b.any.store(true, std::memory_order_release);
  return true;
}

bool waiting() noexcept { return board().any.load(std::memory_order_acquire); }

std::vector<std::string> take() {
  auto& b = board();
  const std::lock_guard hold(b.lock);
  std::vector<std::string> out;
  out.swap(b.waiting);
  b.any.store(false, std::memory_order_release);
  return out;
}

}  // namespace kova::notices
