// The model's languages, unpacked once from src/guess/guess_model.h into
// tables the weighing looks up directly.
#ifndef TAMREL_GUESS_LANGUAGES_H
#define TAMREL_GUESS_LANGUAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "guess/guess_model.h"

namespace tamrel::guessing {

namespace gm = guess_model;

// Pairs of ASCII symbols.
inline constexpr std::size_t kAsciiPairs = std::size_t{gm::kAsciiSymbols} * gm::kAsciiSymbols;

// A symbol's place in a language: its index there, or kNotOwn with what
// it costs (src/guess/guess_model.h).
inline constexpr std::uint16_t kNotOwn = 0x8000;

struct LanguageTable {
    std::size_t size = 0;                                 // its own symbols
    std::array<std::uint16_t, gm::kSymbolCount> local{};  // symbol -> its place here
    std::vector<std::uint8_t> cost;                       // size x size: cost of b after a
    std::uint64_t sets = 0;
    // In bits; signed, as the text's counts are, for a product the
    // processor makes sixteen bits at a time.
    std::array<std::int16_t, kAsciiPairs> ascii{};
};

// Every language of the model, in its order.
std::vector<LanguageTable> unpack_languages();

inline const std::vector<LanguageTable>& languages() {
    static const std::vector<LanguageTable> tables = unpack_languages();
    return tables;
}

}  // namespace tamrel::guessing

#endif
