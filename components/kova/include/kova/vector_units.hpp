#pragma once
// Which vector units the hand-vectorised kernels may use.
//
// Each kernel written for AVX2 has a plain twin that performs the same IEEE
// operations in the same order (products and sums are never fused), so the
// two give the same bits.  The AVX2 form is chosen once per process when the
// processor has AVX2.  Setting the environment variable KOVA_PLAIN_KERNELS
// (to anything but "" or "0") before the process starts forces the plain
// twins everywhere, so that they can be tested on machines with AVX2.
//
// A kernel's twins are written once, as a template or inline body, and
// instantiated twice: the plain one as it is, the AVX2 one marked
// KOVA_AVX2_TWIN; `choose` then picks the one this process runs.

// Compiles the function it marks for AVX2 where the compiler can target it;
// elsewhere the function is a second plain copy (and `avx2()` is false).
#if defined(__x86_64__) && defined(__GNUC__)
#define KOVA_AVX2_TWIN [[gnu::target("avx2")]]
#else
#define KOVA_AVX2_TWIN
#endif

namespace kova::vector_units {

// Whether KOVA_AVX2_TWIN compiles for AVX2 in this build.
#if defined(__x86_64__) && defined(__GNUC__)
inline constexpr bool AVX2_BUILT = true;
#else
inline constexpr bool AVX2_BUILT = false;
#endif

// Whether a value of KOVA_PLAIN_KERNELS (nullptr: unset) asks for the plain
// kernels.
bool plain_requested(const char* value);

// Whether the AVX2 kernels run in this process: the processor has AVX2 and
// the plain kernels were not asked for.  Decided on the first call.
bool avx2();

// The twin of a kernel this process runs: `avx2_twin` where `avx2()`,
// `plain` otherwise.
template <class Kernel>
Kernel choose(Kernel plain, Kernel avx2_twin) {
  return avx2() ? avx2_twin : plain;
}

}  // namespace kova::vector_units
