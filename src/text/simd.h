// Which vector instructions this build and this processor have for the
// inner loops. SSE2: where the compiler offers it with GCC's or clang's
// builtins, unless the portable loops alone are asked for (TAMREL_PORTABLE).
#ifndef TAMREL_SIMD_H
#define TAMREL_SIMD_H

#if defined(__SSE2__) && !defined(TAMREL_PORTABLE) && (defined(__GNUC__) || defined(__clang__))
#define TAMREL_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define TAMREL_HAVE_SSE2 0
#endif

// AVX2 and AVX-512 are asked of the processor at run time, where the
// compiler can build single functions for them and the 64-bit bit counts
// exist.
#if TAMREL_HAVE_SSE2 && defined(__x86_64__)
#define TAMREL_HAVE_AVX2 1
#include <immintrin.h>
#else
#define TAMREL_HAVE_AVX2 0
#endif

namespace tamrel {

#if TAMREL_HAVE_AVX2

// What the AVX2 loops are built for; processors with AVX2 have the rest.
#define TAMREL_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,sse4.2")))

// What the AVX-512 loops are built for: byte compares into mask registers,
// and compressing bytes by a mask.
#define TAMREL_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,bmi,bmi2,popcnt,sse4.2")))

// Whether this processor can run what TAMREL_TARGET_AVX2 builds for.
inline bool processor_has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("sse4.2");
}

// Whether this processor, and the system for its registers, can run what
// TAMREL_TARGET_AVX512 builds for.
inline bool processor_has_avx512() {
    return processor_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
}

#else

inline bool processor_has_avx2() { return false; }
inline bool processor_has_avx512() { return false; }

#endif

}  // namespace tamrel

#endif
