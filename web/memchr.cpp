// memchr for the module, 16 bytes a step with WebAssembly SIMD: the C
// library's compares a word at a time, and the converter looks for line
// ends and codes with it all through a document. Linked before the
// library's, so every caller in the module gets this one.
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

extern "C" void* memchr(const void* s, int c, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(s);
    const auto b = static_cast<unsigned char>(c);
    const v128_t want = wasm_i8x16_splat(static_cast<std::int8_t>(b));
    // Whole steps only: no load reaches past the last byte.
    for (; n >= 16; p += 16, n -= 16) {
        const std::uint32_t hits = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(p), want));
        if (hits != 0) return const_cast<unsigned char*>(p + __builtin_ctz(hits));
    }
    for (; n > 0; ++p, --n)
        if (*p == b) return const_cast<unsigned char*>(p);
    return nullptr;
}
