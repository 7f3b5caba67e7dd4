/*
 * Weighs a text's gathered counts against the languages: what its ASCII pairs cost in each, and
 * whether one language owns all its bytes from 128 on.
 */
#include "guess/one_language.h"

#include <algorithm>

namespace tamrel::guessing {

std::vector<Cost> ascii_costs(const Evidence& ev) {
    std::vector<Cost> costs;
    for (const LanguageTable& lang : languages()) {
        // All of them, which the compiler turns into a few vector steps.
        std::int32_t bits = 0;
        // The sum fits: at most 4096 pairs of at most 15 bits each make 61440.
        for (std::size_t k = 0; k < lang.ascii.size(); ++k)
            bits += std::int32_t{ev.ascii()[k]} * std::int32_t{lang.ascii[k]};
        costs.push_back(static_cast<Cost>(bits) * gm::kUnitsPerBit);
    }
    return costs;
}

// `ev` has to be finished first: until then present() is empty and the answer is true.
bool reads_whole(const LanguageTable& lang, Charset set, const Evidence& ev) {
    const std::uint16_t* symbols = gm::kSetSymbols[static_cast<std::size_t>(set)];
    return std::none_of(ev.present().begin(), ev.present().end(),
                        [&](std::uint8_t b) { return (lang.local[symbols[b]] & kNotOwn) != 0; });
}

}  // namespace tamrel::guessing
