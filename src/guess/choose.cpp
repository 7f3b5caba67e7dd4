#include "guess/choose.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tamrel::guessing {
namespace {

// The cost of `set`: that of the language it reads best in, of those
// written in it (of all, when none is), or of that one and another taking
// turns; at least `limit` when that is more. `order` has the languages by
// their ASCII cost, the likeliest first.
Cost cost_of(const Reading& reading, const Evidence& ev, const std::vector<Cost>& ascii,
             const std::vector<std::size_t>& order, StretchCosts* stretch, Cost limit,
             std::size_t& language) {
    const Charset set = reading.set;
    const std::uint64_t bit = reading.sets;
    const auto& langs = languages();
    const bool any =
        std::any_of(langs.begin(), langs.end(), [&](const LanguageTable& l) { return (l.sets & bit) != 0; });
    const auto written = [&](std::size_t k) { return !any || (langs[k].sets & bit) != 0; };
    Cost best = limit;
    std::size_t first = order.size();
    for (const std::size_t k : order) {
        if (!written(k) || ascii[k] >= best) continue;
        const Cost c = ascii[k] + cost_in(langs[k], set, ev, best - ascii[k]);
        if (c < best) {
            best = c;
            first = k;
        }
    }
    // None under the bound: the likeliest by its ASCII pairs may still be
    // with another.
    if (first == order.size()) {
        const auto likeliest = std::find_if(order.begin(), order.end(), written);
        if (likeliest == order.end()) return best;
        first = *likeliest;
    }
    language = first;
    if (stretch == nullptr) return best;
    // Two languages: the one that reads the text best with each of its
    // partners, and the likeliest by the ASCII pairs, where that is another,
    // with each of its own (their pair is among the first's): of two near
    // languages (Danish and Norwegian), the one that reads best alone need
    // not be the one in the text.
    // What each stretch costs in each language weighed, worked out as far
    // as needed, once.
    std::vector<std::unique_ptr<CostByStretch>> by_stretch(langs.size());
    const auto costs_in = [&](std::size_t k) -> CostByStretch& {
        if (!by_stretch[k]) by_stretch[k] = std::make_unique<CostByStretch>(k, set, ev, *stretch);
        return *by_stretch[k];
    };
    const auto with_partners = [&](std::size_t one) {
        for (const std::size_t k : partners(set, ev, order, written, one)) {
            if (kTwoLanguages >= best) break;
            if (one == first || k != first)
                best = std::min(
                    best, kTwoLanguages + cost_in_both(costs_in(one), costs_in(k), best - kTwoLanguages));
        }
    };
    with_partners(first);
    const std::size_t likeliest = *std::find_if(order.begin(), order.end(), written);
    if (likeliest != first) with_partners(likeliest);
    return best;
}

bool has(const std::uint64_t (&mask)[2], std::size_t b) { return ((mask[b / 64] >> (b % 64)) & 1) != 0; }

// What the text's letters side by side that running text hardly has cost
// read in `set`, where one of the two is a byte from 128 on: a small letter
// followed by a capital, a Latin letter beside one of another script; and
// a letter straight after a digit, where a sign is likelier.
Cost clashes(Charset set, const Evidence& ev) {
    const auto& small = gm::kSmall[static_cast<std::size_t>(set)];
    const auto& capital = gm::kCapital[static_cast<std::size_t>(set)];
    const auto& not_latin = gm::kNotLatin[static_cast<std::size_t>(set)];
    Cost of_case = 0;
    Cost of_script = 0;
    Cost after_digit = 0;
    const auto letter = [&](std::size_t k) { return has(small, k) || has(capital, k) || has(not_latin, k); };
    for (const std::uint8_t k : ev.present()) {
        if (has(capital, k)) of_case += ev.small_before(k);
        if (has(small, k)) of_case += ev.capital_after(k);
        if (has(not_latin, k)) of_script += ev.letter_beside(k);
        if (letter(k)) after_digit += ev.digit_before(k);
    }
    for (const Pair& p : ev.high_pairs()) {
        const std::size_t a = p.a - gm::kAsciiSymbols;
        const std::size_t b = p.b - gm::kAsciiSymbols;
        if (has(small, a) && has(capital, b)) of_case += p.count;
        if (letter(a) && letter(b) && has(not_latin, a) != has(not_latin, b)) of_script += p.count;
    }
    return of_case * gm::kCaseClash + of_script * gm::kScriptClash + after_digit * gm::kLetterAfterDigit;
}

// How bad a set's reading looks at a glance: what its controls, undefined
// bytes and signs cost.
Cost glance(Charset set, const Evidence& ev) {
    const std::uint16_t* symbols = gm::kSetSymbols[static_cast<std::size_t>(set)];
    Cost c = 0;
    for (const std::uint8_t k : ev.present()) {
        const std::uint16_t s = symbols[k];
        if (s >= gm::kOther) c += Cost{ev.high()[k]} * gm::kForeign[s - gm::kAsciiSymbols];
    }
    return c;
}

}  // namespace

void at_a_glance(const std::vector<Reading>& sets, const Evidence& ev, std::vector<Cost>& clash,
                 std::vector<std::pair<Cost, std::size_t>>& by_glance) {
    for (std::size_t k = 0; k < sets.size(); ++k) {
        clash.push_back(clashes(sets[k].set, ev));
        by_glance.emplace_back(glance(sets[k].set, ev) + clash[k], k);
    }
    std::sort(by_glance.begin(), by_glance.end());
}

Choice choose(const std::vector<Reading>& sets, const std::vector<std::pair<Cost, std::size_t>>& by_glance,
              const std::vector<Cost>& clash, const Evidence& ev, const std::vector<Cost>& ascii,
              const std::vector<std::size_t>& order, StretchCosts* stretch) {
    Choice choice;
    for (const auto& [_, k] : by_glance) {
        std::size_t language = 0;
        const Cost limit = choice.second.first == kNone ? kNone : choice.second.first + 1;
        const Cost clashing = clash[k];
        if (clashing >= limit) continue;
        const Cost cost = clashing + cost_of(sets[k], ev, ascii, order, stretch, limit - clashing, language);
        const std::pair<Cost, std::size_t> c{cost, k};
        if (c < choice.best) {
            choice.second = choice.best;
            choice.best = c;
            choice.language = language;
        } else if (c < choice.second) {
            choice.second = c;
        }
    }
    return choice;
}

}  // namespace tamrel::guessing
