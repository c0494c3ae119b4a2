#pragma once
// Which vector units the hand-vectorised kernels may use.
//
// Each kernel written for AVX2 has a plain twin that performs the same IEEE
// operations in the same order (products and sums are never fused), so the
// two give the same bits.  The AVX2 form is chosen once per process when the
// processor has AVX2.  Setting the environment variable KOVA_PLAIN_KERNELS
// (to anything but "" or "0") before the process starts forces the plain
// twins everywhere, so that they can be tested on machines with AVX2.
namespace kova::vector_units {

// Whether a value of KOVA_PLAIN_KERNELS (nullptr: unset) asks for the plain
// kernels.
bool plain_requested(const char* value);

// Whether the AVX2 kernels run in this process: the processor has AVX2 and
// the plain kernels were not asked for.  Decided on the first call.
bool avx2();

}  // namespace kova::vector_units
