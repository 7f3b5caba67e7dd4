// What a text costs read in a set in two languages that take turns, a
// stretch at a time, and which languages may share a text with the one it
// reads best in.
#ifndef TAMREL_GUESS_TWO_LANGUAGES_H
#define TAMREL_GUESS_TWO_LANGUAGES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "guess/evidence.h"
#include "guess/languages.h"
#include "guess/one_language.h"
#include "text/charset.h"

namespace tamrel::guessing {

// What a change of language between two stretches costs.
inline constexpr Cost kChange = Cost{8} * gm::kUnitsPerBit;

// What each stretch's ASCII pairs cost in each language, made when first
// asked for.
class StretchCosts {
public:
    explicit StretchCosts(const Evidence& ev) : ev_(ev), by_language_(languages().size()) {}
    const std::vector<Cost>& of(std::size_t lang) {
        std::vector<Cost>& costs = by_language_[lang];
        if (costs.empty()) {
            costs.assign(ev_.stretches(), 0);
            const LanguageTable& l = languages()[lang];
            const auto& keys = ev_.ascii_keys();
            const auto& marks = ev_.ascii_marks();
            for (std::size_t m = 0; m < marks.size(); ++m) {
                const std::size_t end = m + 1 < marks.size() ? marks[m + 1].second : keys.size();
                std::uint32_t bits = 0;
                for (std::size_t k = marks[m].second; k < end; ++k)
                    bits += static_cast<std::uint32_t>(l.ascii[keys[k]]);
                costs[marks[m].first] += Cost{bits} * gm::kUnitsPerBit;
            }
        }
        return costs;
    }

private:
    const Evidence& ev_;
    std::vector<std::vector<Cost>> by_language_;
};

// What each stretch of the text (a word with a byte from 128 on, the words
// of ASCII between) costs read in a set in one language, worked out as far
// as asked for.
class CostByStretch {
public:
    CostByStretch(std::size_t lang, Charset set, const Evidence& ev, StretchCosts& stretch)
        : lang_(languages()[lang]), ev_(ev), ascii_(stretch.of(lang)), costs_(ascii_.size()) {
        place_in(lang_, set, ev, places_);
    }
    std::size_t size() const { return costs_.size(); }
    Cost operator[](std::size_t s) {
        if (s >= filled_) fill_to(std::min(costs_.size(), s + kAhead));
        return costs_[s];
    }

private:
    // Stretches worked out at a time.
    static constexpr std::size_t kAhead = 64;

    void fill_to(std::size_t upto) {
        const auto& ids = ev_.stretch_ids();
        const auto& pairs = ev_.in_order();
        const auto& starts = ev_.stretch_starts();
        for (; filled_ < upto; ++filled_) {
            Cost c = ascii_[filled_];
            if (next_high_ < ids.size() && ids[next_high_] == filled_) {
                const std::size_t end =
                    next_high_ + 1 < starts.size() ? starts[next_high_ + 1] : pairs.size();
                for (std::size_t k = starts[next_high_]; k < end; ++k)
                    c += pair_cost(lang_, places_[pairs[k].first], places_[pairs[k].second]);
                ++next_high_;
            }
            costs_[filled_] = c;
        }
    }

    const LanguageTable& lang_;
    const Evidence& ev_;
    const std::vector<Cost>& ascii_;
    Places places_;
    std::vector<Cost> costs_;
    std::size_t filled_ = 0;
    std::size_t next_high_ = 0;
};

// What the text costs in two languages at once, each stretch in the one it
// is likelier in: a text of two languages that take turns. At least `limit`
// when that is more.
inline Cost cost_in_both(CostByStretch& one, CostByStretch& two, Cost limit) {
    // The cheapest way through the stretches so far that ends in each
    // language, each change of language costing kChange.
    Cost in1 = 0;
    Cost in2 = kChange;
    for (std::size_t s = 0; s < one.size() && std::min(in1, in2) < limit; ++s) {
        const Cost to1 = std::min(in1, in2 + kChange) + one[s];
        const Cost to2 = std::min(in2, in1 + kChange) + two[s];
        in1 = to1;
        in2 = to2;
    }
    return std::min(in1, in2);
}

// What reading a text as two languages costs, beyond the pairs: without
// it, two would explain away the letters of a wrong set.
inline constexpr Cost kTwoLanguages = Cost{16} * gm::kUnitsPerBit;
// The languages that may share a text with the one it reads best in: the
// likeliest by the ASCII pairs, and of the rest those that read the most of
// what that one does not.
inline constexpr std::size_t kLikeliestPartners = 6;
inline constexpr std::size_t kOtherPartners = 1;

// The languages but `first` that may share a text read in `set` with it:
// those of the likeliest by the ASCII pairs written in the set, and of the
// others the ones that leave the fewest of its bytes from 128 on read as
// neither's letters or signs.
template <typename Written>
std::vector<std::size_t> partners(Charset set, const Evidence& ev, const std::vector<std::size_t>& order,
                                  const Written& written, std::size_t first) {
    const std::uint16_t* symbols = gm::kSetSymbols[static_cast<std::size_t>(set)];
    std::vector<std::pair<std::uint32_t, std::size_t>> ranked;
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const std::size_t k = order[n];
        if (k == first || !written(k)) continue;
        // The likeliest of those written in the set, not of all.
        if (out.size() < kLikeliestPartners) {
            out.push_back(k);
            continue;
        }
        // Beyond the likeliest: those that read the bytes `first` does not.
        std::uint32_t uncovered = 0;
        for (const std::uint8_t b : ev.present())
            if ((languages()[k].local[symbols[b]] & languages()[first].local[symbols[b]] & kNotOwn) != 0)
                uncovered += ev.high()[b];
        ranked.emplace_back(uncovered, n);
    }
    const std::size_t keep = std::min(kOtherPartners, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end());
    for (std::size_t n = 0; n < keep; ++n) out.push_back(order[ranked[n].second]);
    return out;
}

}  // namespace tamrel::guessing

#endif
