// The calling thread's stop token: one thread-local pointer, set and restored
// by Scope, so nested scopes on one thread unwind in order.
#include "kova/common/stop.hpp"

namespace kova::stop {

namespace {
constinit thread_local const Token* g_current = nullptr;
}  // namespace

const Token* current() noexcept { return g_current; }

Scope::Scope(const Token* token) noexcept : previous_(g_current) { g_current = token; }

Scope::~Scope() { g_current = previous_; }

}  // namespace kova::stop
