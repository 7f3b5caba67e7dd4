// The sets a text is weighed in: of those that read its bytes from 128 on
// the same, only the first in the order of preference.
#ifndef TAMREL_GUESS_SETS_H
#define TAMREL_GUESS_SETS_H

#include <cstdint>
#include <vector>

#include "text/charset.h"

namespace tamrel::guessing {

// The sets that give different texts, each the first of those that give
// its text, with a bit for each set that gives it.
struct Reading {
    Charset set;
    std::uint64_t sets;
};

// `present`: the bytes from 128 on that the text has, less 128.
std::vector<Reading> distinct_sets(const std::vector<std::uint8_t>& present);

}  // namespace tamrel::guessing

#endif
