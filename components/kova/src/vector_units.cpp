// Whether this process runs the AVX2 twins: decided once, on first use, from
// the processor and KOVA_PLAIN_KERNELS (anything but "" or "0" forces the plain
// twins).
#include <kova/vector_units.hpp>

#include <cstdlib>
#include <cstring>

namespace kova::vector_units {

bool plain_requested(const char* value) {
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool avx2() {
  static const bool use = [] {
    if (plain_requested(std::getenv("KOVA_PLAIN_KERNELS"))) return false;
#if defined(__x86_64__) && defined(__GNUC__)
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
#else
    return false;
#endif
  }();
  return use;
}

}  // namespace kova::vector_units
