// What a text costs read in a set in one language: the pairs of its
// symbols by the model's costs, and its ASCII pairs alone.
#ifndef TAMREL_GUESS_ONE_LANGUAGE_H
#define TAMREL_GUESS_ONE_LANGUAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "guess/evidence.h"
#include "guess/languages.h"
#include "text/charset.h"

namespace tamrel::guessing {

using Cost = std::uint64_t;

// Where each class of the text is in `lang` read in `set`.
using Places = std::array<std::uint16_t, kClasses>;

inline void place_in(const LanguageTable& lang, Charset set, const Evidence& ev, Places& local) {
    for (std::size_t s = 0; s < gm::kAsciiSymbols; ++s) local[s] = static_cast<std::uint16_t>(s);
    const std::uint16_t* symbols = gm::kSetSymbols[static_cast<std::size_t>(set)];
    for (const std::uint8_t k : ev.present()) local[gm::kAsciiSymbols + k] = lang.local[symbols[k]];
}

// What the pair (a, b) of places costs in `lang`. A symbol not the
// language's own costs what it costs alone, and the one after it as after a
// boundary; a byte read as a boundary (a no-break space) next to an ASCII
// one what the pair of ASCII symbols does.
inline unsigned pair_cost(const LanguageTable& lang, std::uint16_t a, std::uint16_t b) {
    if (a < gm::kAsciiSymbols && b < gm::kAsciiSymbols)
        return static_cast<unsigned>(lang.ascii[a * gm::kAsciiSymbols + b]) * gm::kUnitsPerBit;
    if ((b & kNotOwn) != 0) return b & ~kNotOwn;
    if ((a & kNotOwn) != 0) return lang.cost[b];
    return lang.cost[a * lang.size + b];
}

// What the pairs cost read in `set` in language `lang`, or at least
// `limit` when that is more.
inline Cost cost_in(const LanguageTable& lang, Charset set, const Evidence& ev, Cost limit) {
    Places local;
    place_in(lang, set, ev, local);
    Cost total = 0;
    for (const Pair& p : ev.pairs()) {
        total += Cost{p.count} * pair_cost(lang, local[p.a], local[p.b]);
        if (total >= limit) break;
    }
    return total;
}

// What the ASCII pairs cost in each language.
std::vector<Cost> ascii_costs(const Evidence& ev);

// Whether `lang` reads every byte from 128 on of the text in `set` as a
// letter or sign of its own.
bool reads_whole(const LanguageTable& lang, Charset set, const Evidence& ev);

}  // namespace tamrel::guessing

#endif
