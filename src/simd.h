// Whether this build has SSE2 for its inner loops: where the compiler
// offers it with GCC's or clang's builtins, unless the portable loops alone
// are asked for (TAMREL_PORTABLE).
#ifndef TAMREL_SIMD_H
#define TAMREL_SIMD_H

#if defined(__SSE2__) && !defined(TAMREL_PORTABLE) && (defined(__GNUC__) || defined(__clang__))
#define TAMREL_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define TAMREL_HAVE_SSE2 0
#endif

#endif
