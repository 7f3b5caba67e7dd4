#include "guess/guess.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "guess/choose.h"
#include "guess/evidence.h"
#include "guess/languages.h"
#include "guess/one_language.h"
#include "guess/running_text.h"
#include "guess/sets.h"
#include "guess/two_languages.h"

namespace tamrel {
namespace guessing {
namespace {

// A runner-up closer than this (in bits) leaves the guess unsure.
constexpr Cost kSureBits = 24;

// `feed_again` feeds the same text to another Evidence, which keeps its
// pairs by stretches: needed only when one language may not do.
template <typename FeedAgain>
CharsetGuess weigh(Evidence& ev, const FeedAgain& feed_again) {
    CharsetGuess g;
    if (!ev.any_high()) return g;
    g.guessed = true;
    if (ev.utf8()) {
        g.set = g.runner_up = Charset::utf8;
        return g;
    }
    ev.finish();
    // In the order of preference, each the first of those giving its text.
    const std::vector<Reading> sets = distinct_sets(ev.present());
    std::vector<std::pair<Cost, std::size_t>> by_glance;
    // The clashes are the same whichever way the text is read, so counted once.
    std::vector<Cost> clash;
    at_a_glance(sets, ev, clash, by_glance);
    const std::vector<Cost> ascii = ascii_costs(ev);
    std::vector<std::size_t> order(ascii.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return ascii[x] < ascii[y]; });
    // The best and the runner-up, by cost and then by preference, read in
    // one language; and, unless one language reads the best whole, without
    // a clash, and surely, in two: a clash may be a wrong set's
    // letters standing in for another language's.
    Choice choice = choose(sets, by_glance, clash, ev, ascii, order, nullptr);
    const Charset first = sets[choice.best.second].set;
    if (!(reads_whole(languages()[choice.language], first, ev) && clash[choice.best.second] == 0 &&
          choice.second.first - choice.best.first >= kSureBits * gm::kUnitsPerBit)) {
        Evidence by_stretches(true);
        feed_again(by_stretches);
        by_stretches.finish();
        StretchCosts stretch(by_stretches);
        choice = choose(sets, by_glance, clash, by_stretches, ascii, order, &stretch);
    }
    const auto& [best, second, _] = choice;
    g.set = sets[best.second].set;
    g.runner_up = second.first == kNone ? g.set : sets[second.second].set;
    if (second.first != kNone) {
        g.margin_bits = static_cast<std::uint32_t>(
            std::min<Cost>((second.first - best.first) / gm::kUnitsPerBit, UINT32_MAX));
        g.unsure = g.margin_bits < kSureBits;
    }
    return g;
}

}  // namespace
}  // namespace guessing

CharsetGuess guess_charset(Span running_text) {
    const auto feed = [&](guessing::Evidence& ev) { ev.feed(running_text.ptr, running_text.len); };
    guessing::Evidence ev;
    feed(ev);
    return guessing::weigh(ev, feed);
}

CharsetGuess guess_document_charset(Span document) {
    // The input ends at a Ctrl-Z, as the reader reads it.
    std::size_t len = std::min(document.len, kGuessFrom);
    if (const Byte* z = guessing::find_in(document.ptr, document.ptr + len, kCtrlZ))
        len = static_cast<std::size_t>(z - document.ptr);
    const auto feed = [&](guessing::Evidence& ev) { guessing::feed_document(Span(document.ptr, len), ev); };
    guessing::Evidence ev;
    feed(ev);
    return guessing::weigh(ev, feed);
}

}  // namespace tamrel
