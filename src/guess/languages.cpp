/*
 * Turns the packed model into tables that are looked up by plain index. For each language, symbols
 * are first mapped to places in it, then a square of pair costs is filled with estimates from the
 * kinds of the two symbols, and last the pairs the model lists one by one replace their estimates.
 * The tables keep the model's order, so a language's index is the same in both.
 */
#include "guess/languages.h"

#include <algorithm>
#include <iterator>

namespace tamrel::guessing {
namespace {

// `symbol` has to be past the ASCII ones. The top bit tells this cost from a place in the
// language.
std::uint16_t foreign_cost(std::size_t symbol) {
    return static_cast<std::uint16_t>(kNotOwn | gm::kForeign[symbol - gm::kAsciiSymbols]);
}

LanguageTable unpack(const gm::Language& lang) {
    LanguageTable t;
    const std::size_t own = gm::kAsciiSymbols + lang.letters;
    // `lang` has to be the element of kLanguages itself: a copy's address would give no index.
    const auto index = static_cast<std::size_t>(&lang - gm::kLanguages);
    t.size = own;
    t.sets = lang.sets;
    for (std::size_t s = 0; s < t.local.size(); ++s)
        t.local[s] = s < gm::kAsciiSymbols ? static_cast<std::uint16_t>(s) : foreign_cost(s);
    std::vector<std::uint8_t> kind(own);
    for (std::size_t s = 0; s < gm::kAsciiSymbols; ++s) kind[s] = gm::kSymbolKind[s];
    for (std::size_t k = 0; k < lang.letters; ++k) {
        const std::uint16_t symbol = gm::kLetters[lang.first_letter + k];
        t.local[symbol] = static_cast<std::uint16_t>(gm::kAsciiSymbols + k);
        kind[gm::kAsciiSymbols + k] = gm::kSymbolKind[symbol];
    }
    // The language's costs are after the ASCII ones of the languages before it.
    const std::size_t first_cost = index * gm::kAsciiSymbols + lang.first_letter;
    const std::uint8_t* within = gm::kWithinKind + first_cost;
    const std::uint8_t* back = gm::kBackoff + first_cost;
    const std::uint8_t* kinds = gm::kKindAfter + index * gm::kKinds * gm::kKinds;
    t.cost.assign(own * own, 0);
    for (std::size_t a = 0; a < own; ++a)
        for (std::size_t b = 0; b < own; ++b)
            t.cost[a * own + b] = static_cast<std::uint8_t>(
                std::min(255u, 0u + back[a] + kinds[kind[a] * gm::kKinds + kind[b]] + within[b]));
    const std::uint8_t* packed = gm::kAsciiPairs + index * gm::kAsciiPairBytes;
    // Two costs to a byte, the low half first: k = 5 takes the high half of packed[2].
    for (std::size_t k = 0; k < t.ascii.size(); ++k)
        t.ascii[k] = static_cast<std::int16_t>((packed[k / 2] >> (k % 2 * 4)) & 0x0F);
    const std::uint8_t* pair = gm::kPairs + std::size_t{3} * lang.first_pair;
    // Three bytes a pair: the two places, then the cost. This has to follow the filling above,
    // which would overwrite it.
    for (std::size_t k = 0; k < lang.pairs; ++k, pair += 3) t.cost[pair[0] * own + pair[1]] = pair[2];
    return t;
}

}  // namespace

std::vector<LanguageTable> unpack_languages() {
    std::vector<LanguageTable> all;
    all.reserve(std::size(gm::kLanguages));
    for (const gm::Language& lang : gm::kLanguages) all.push_back(unpack(lang));
    return all;
}

}  // namespace tamrel::guessing
