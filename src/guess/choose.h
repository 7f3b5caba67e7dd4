// Choosing among the sets: what each costs at a glance and by its clashes,
// and the best and the runner-up by what they cost read in one language or
// in two.
#ifndef TAMREL_GUESS_CHOOSE_H
#define TAMREL_GUESS_CHOOSE_H

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "guess/evidence.h"
#include "guess/one_language.h"
#include "guess/sets.h"
#include "guess/two_languages.h"
#include "text/charset.h"

namespace tamrel::guessing {

// What each set's clashes cost (`clash`), and the sets in the order they
// are weighed (`by_glance`): by how bad each reading looks at a glance, its
// clashes added, so that the likely ones bound the rest early.
void at_a_glance(const std::vector<Reading>& sets, const Evidence& ev, std::vector<Cost>& clash,
                 std::vector<std::pair<Cost, std::size_t>>& by_glance);

inline constexpr Cost kNone = std::numeric_limits<Cost>::max();

struct Choice {
    std::pair<Cost, std::size_t> best{kNone, 0};
    std::pair<Cost, std::size_t> second{kNone, 0};
    std::size_t language = 0;  // the one the best reads best in
};

// The best of the sets and the runner-up, by cost and then by preference;
// read in two languages too where `stretch` is there. `by_glance` has the
// sets in the order they are weighed, `clash` what each set's clashes
// cost, `order` the languages by their ASCII cost, the likeliest first.
Choice choose(const std::vector<Reading>& sets, const std::vector<std::pair<Cost, std::size_t>>& by_glance,
              const std::vector<Cost>& clash, const Evidence& ev, const std::vector<Cost>& ascii,
              const std::vector<std::size_t>& order, StretchCosts* stretch);

}  // namespace tamrel::guessing

#endif
