// Whole lines (the block loop, then the rules where it stops) and joined
// pieces: each kernel's whole loop built in one piece, and the entries that
// pick one.
#include <cstddef>

#include "convert/block_loop.h"
#include "convert/convert.h"
#include "convert/kernels.h"
#include "convert/line_rules.h"
#include "convert/state.h"

namespace tamrel {
namespace detail {
namespace {

// Converts `text` from `from` on, as far as `reach` says: over whole lines
// the block loop while it can go on, the rest of a line by the rules where
// it stops; over all of the text by the rules alone. Returns where it
// stopped, as convert_from does.
template <class Kernel, Mode M>
std::size_t text_in(Span text, std::size_t from, Reach reach, TextWriter& out, Conversion& conv) {
    std::size_t i = from;
    bool open = false;
    if (reach == Reach::text) return convert_from<Kernel, M>(text, i, reach, out, conv, open);
    while (i < text.len) {
        if constexpr (Kernel::kWindows) {
            i = block_loop<Kernel, M>(text, i, out, conv, open);
            if (open || i == text.len) break;
        }
        i = convert_from<Kernel, M>(text, i, Reach::line, out, conv, open);
        if (open) break;
    }
    return i;
}

// text_in in the conversion's mode, the piece of text given marked for the
// line count.
template <class Kernel>
std::size_t text_with(Span text, std::size_t from, Reach reach, TextWriter& out, Conversion& conv) {
    conv.record.lines_go_on(text.ptr);
    if (conv.codes.decoding() != nullptr) return text_in<Kernel, Mode::decoded>(text, from, reach, out, conv);
    return text_in<Kernel, Mode::bytes>(text, from, reach, out, conv);
}

#if TAMREL_HAVE_SSE2
using FastKernel = Sse2Kernel;
#else
using FastKernel = PortableKernel;
#endif

// The portable loop in one piece, as the others are below.
__attribute__((flatten)) std::size_t lines_portable(Span text, std::size_t from, TextWriter& out,
                                                    Conversion& conv) {
    return text_with<PortableKernel>(text, from, Reach::line, out, conv);
}

#if TAMREL_HAVE_SSE2
// The whole loop in one piece: the compiler would otherwise leave the block
// loop's helpers, and its fixed-size copies, as calls.
__attribute__((flatten)) std::size_t lines_sse2(Span text, std::size_t from, TextWriter& out,
                                                Conversion& conv) {
    return text_with<Sse2Kernel>(text, from, Reach::line, out, conv);
}
#endif

#if TAMREL_HAVE_AVX2
// The whole loop built for AVX2, so that its copies take 32 bytes at a time
// as well.
TAMREL_TARGET_AVX2 __attribute__((flatten)) std::size_t lines_avx2(Span text, std::size_t from,
                                                                   TextWriter& out, Conversion& conv) {
    return text_with<Avx2Kernel>(text, from, Reach::line, out, conv);
}

// The loop again with 64-byte blocks, staged in one register a window.
TAMREL_TARGET_AVX512 __attribute__((flatten)) std::size_t lines_avx512(Span text, std::size_t from,
                                                                       TextWriter& out, Conversion& conv) {
    return text_with<Avx512Kernel>(text, from, Reach::line, out, conv);
}
#endif

bool have_avx2() {
    static const bool avx2 = processor_has_avx2();
    return avx2;
}

bool have_avx512() {
    static const bool avx512 = processor_has_avx512();
    return avx512;
}

// The fastest kernel here.
Kernel fastest_kernel() {
    if (have_avx512()) return Kernel::avx512;
    if (have_avx2()) return Kernel::avx2;
    return TAMREL_HAVE_SSE2 ? Kernel::sse2 : Kernel::portable;
}

}  // namespace
}  // namespace detail

void convert_joined(Span text, TextWriter& out, Conversion& conv) {
    detail::text_with<detail::FastKernel>(text, 0, detail::Reach::text, out, conv);
    conv.record.count_lines(text.end());
}

bool kernel_available(Kernel kernel) {
    switch (kernel) {
    case Kernel::reference:
    case Kernel::portable:
    case Kernel::fastest:
        return true;
    case Kernel::sse2:
        return TAMREL_HAVE_SSE2 != 0;
    case Kernel::avx2:
        return detail::have_avx2();
    case Kernel::avx512:
        return detail::have_avx512();
    }
    return false;
}

// The one place that picks a kernel.
std::size_t convert_lines(Kernel kernel, Span text, TextWriter& out, Conversion& conv, std::size_t from) {
    using namespace detail;
    static const Kernel fastest = fastest_kernel();
    if (kernel == Kernel::fastest) kernel = fastest;
    switch (kernel) {
    case Kernel::reference:
        return text_with<ReferenceKernel>(text, from, Reach::line, out, conv);
    case Kernel::portable:
        return lines_portable(text, from, out, conv);
    case Kernel::sse2:
#if TAMREL_HAVE_SSE2
        return lines_sse2(text, from, out, conv);
#else
        break;
#endif
    case Kernel::avx2:
#if TAMREL_HAVE_AVX2
        if (have_avx2()) return lines_avx2(text, from, out, conv);
#endif
        break;
    case Kernel::avx512:
#if TAMREL_HAVE_AVX2
        if (have_avx512()) return lines_avx512(text, from, out, conv);
#endif
        break;
    case Kernel::fastest:
        break;
    }
#if TAMREL_HAVE_SSE2
    return lines_sse2(text, from, out, conv);
#else
    return lines_portable(text, from, out, conv);
#endif
}

}  // namespace tamrel
