// Finding one byte value in a buffer (the reader's look for the byte that
// ends a text, the converter's for a code's end): 256 bytes a step with
// AVX-512 where the processor has it (chosen once), the C library's memchr
// otherwise.
#ifndef TAMREL_FIND_BYTE_H
#define TAMREL_FIND_BYTE_H

#include "text/format.h"

namespace tamrel {

// The ways of looking: `library` is memchr; `wide` compares 256 bytes at
// a time, in four masks of 64.
enum class ByteSearch { library, wide };

// Whether this build and this processor can look the `way` given.
bool byte_search_available(ByteSearch way);

// The first `b` in `text`, or null, looked for the `way` given, which
// must be available.
const Byte* find_byte_with(ByteSearch way, Span text, Byte b);

// The same, the fastest way here.
const Byte* find_byte(Span text, Byte b);

// The first `b` in [from, end), or null.
inline const Byte* find_byte(const Byte* from, const Byte* end, Byte b) {
    return from < end ? find_byte(Span(from, static_cast<std::size_t>(end - from)), b) : nullptr;
}

}  // namespace tamrel

#endif
