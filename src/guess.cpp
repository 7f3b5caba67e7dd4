#include "guess.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "convert/open_code.h"
#include "guess_model.h"

namespace tamrel {
namespace {

namespace gm = guess_model;

// ---- The model, unpacked once ----------------------------------------------------

// A language's symbols beyond its own: a letter of another language, any
// other character, a control or undefined byte. Each costs a fixed amount.
enum Special : std::uint8_t { kForeign, kOtherSign, kBadByte, kSpecials };
constexpr std::array<unsigned, kSpecials> kSpecialBits = {18, 22, 30};

struct LanguageTable {
    std::size_t size = 0;                                // symbols it knows, specials included
    std::array<std::uint8_t, gm::kSymbolCount> local{};  // symbol -> its index here
    std::vector<std::uint8_t> cost;                      // size x size: cost of b after a
    std::uint64_t sets = 0;
};

LanguageTable unpack(const gm::Language& lang) {
    LanguageTable t;
    const std::size_t own = gm::kAsciiSymbols + lang.letters;
    t.size = own + kSpecials;
    t.sets = lang.sets;
    t.local.fill(static_cast<std::uint8_t>(own + kForeign));
    t.local[gm::kOther] = static_cast<std::uint8_t>(own + kOtherSign);
    t.local[gm::kBad] = static_cast<std::uint8_t>(own + kBadByte);
    for (std::size_t s = 0; s < gm::kAsciiSymbols; ++s) t.local[s] = static_cast<std::uint8_t>(s);
    for (std::size_t k = 0; k < lang.letters; ++k)
        t.local[gm::kLetters[lang.first_letter + k]] = static_cast<std::uint8_t>(gm::kAsciiSymbols + k);
    // The language's costs are after the ASCII ones of the languages before it.
    const std::size_t first_cost =
        static_cast<std::size_t>(&lang - gm::kLanguages) * gm::kAsciiSymbols + lang.first_letter;
    const std::uint8_t* within = gm::kWithinKind + first_cost;
    const std::uint8_t* back = gm::kBackoff + first_cost;
    const std::uint8_t* kinds =
        gm::kKindAfter + static_cast<std::size_t>(&lang - gm::kLanguages) * gm::kKinds * gm::kKinds;
    // The kind of each symbol here; the specials count as signs.
    std::vector<std::uint8_t> kind(own);
    for (std::size_t s = 0; s < gm::kAsciiSymbols; ++s) kind[s] = gm::kSymbolKind[s];
    for (std::size_t k = 0; k < lang.letters; ++k)
        kind[gm::kAsciiSymbols + k] = gm::kSymbolKind[gm::kLetters[lang.first_letter + k]];
    t.cost.assign(t.size * t.size, 0);
    for (std::size_t a = 0; a < t.size; ++a) {
        for (std::size_t b = 0; b < t.size; ++b) {
            unsigned c = 0;
            if (b >= own)
                c = kSpecialBits[b - own] * gm::kUnitsPerBit;
            else if (a >= own)  // as after a boundary
                c = kinds[kind[b]] + within[b];
            else
                c = back[a] + kinds[kind[a] * gm::kKinds + kind[b]] + within[b];
            t.cost[a * t.size + b] = static_cast<std::uint8_t>(std::min(255u, c));
        }
    }
    const std::uint8_t* pair = gm::kPairs + std::size_t{3} * lang.first_pair;
    for (std::size_t k = 0; k < lang.pairs; ++k, pair += 3) t.cost[pair[0] * t.size + pair[1]] = pair[2];
    return t;
}

constexpr std::size_t kLanguageCount = sizeof gm::kLanguages / sizeof gm::kLanguages[0];

const std::vector<LanguageTable>& languages() {
    static const std::vector<LanguageTable> tables = [] {
        std::vector<LanguageTable> all;
        for (const gm::Language& lang : gm::kLanguages) all.push_back(unpack(lang));
        return all;
    }();
    return tables;
}

// ---- What the text shows -----------------------------------------------------------

// A byte of the text as the pairs count it: the ASCII symbols, then each
// byte from 128 on for itself.
constexpr std::size_t kClasses = gm::kAsciiSymbols + 128;

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> c{};
    for (std::size_t b = 0; b < 256; ++b) {
        if (b >= kFirstDecoded)
            c[b] = static_cast<std::uint8_t>(gm::kAsciiSymbols + b - kFirstDecoded);
        else if (b >= 'a' && b <= 'z')
            c[b] = static_cast<std::uint8_t>(1 + b - 'a');
        else if (b >= 'A' && b <= 'Z')
            c[b] = static_cast<std::uint8_t>(1 + b - 'A');
    }
    return c;
}
constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

// Pairs counted at the most: enough to tell any of the sets apart.
constexpr std::size_t kMostPairs = 4096;
constexpr std::uint32_t kRareSeen = 8;

struct Pair {
    std::uint8_t a, b;
    std::uint32_t count;
};

class Evidence {
public:
    Evidence() : counts_(kClasses * kClasses, 0) {}

    void feed(const Byte* p, std::size_t n) {
        constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
        std::size_t i = 0;
        while (i < n) {
            if (n - i >= sizeof(std::uint64_t)) {
                std::uint64_t w = 0;
                std::memcpy(&w, p + i, sizeof w);
                if ((w & kHighBits) == 0) {
                    i += sizeof w;
                    continue;
                }
            }
            if (p[i] >= kFirstDecoded) take(p, i, n);
            ++i;
        }
    }

    bool any_high() const { return high_total_ != 0; }
    bool utf8() const { return utf8_; }
    const std::array<std::uint32_t, 128>& high() const { return high_; }
    const std::vector<Pair>& pairs() const { return pairs_; }

private:
    void take(const Byte* p, std::size_t i, std::size_t n) {
        ++high_[p[i] - kFirstDecoded];
        ++high_total_;
        if (utf8_ && p + i >= utf8_next_) {
            std::size_t taken = 0;
            const std::size_t len = utf8_sequence(p + i, p + n, taken);
            if (len == 0) utf8_ = false;
            utf8_next_ = p + i + len;
        }
        // Past the budget, only the pairs of bytes seen rarely yet: a letter
        // that tells two sets apart may come late.
        if (events_ >= kMostPairs && high_[p[i] - kFirstDecoded] > kRareSeen) return;
        const std::uint8_t self = kByteClass[p[i]];
        add(i > 0 ? kByteClass[p[i - 1]] : 0, self);
        // A byte from 128 on after it counts the pair itself.
        if (i + 1 == n)
            add(self, 0);
        else if (p[i + 1] < kFirstDecoded)
            add(self, kByteClass[p[i + 1]]);
    }
    void add(std::uint8_t a, std::uint8_t b) {
        ++events_;
        const std::size_t key = a * kClasses + b;
        if (counts_[key]++ == 0) keys_.push_back(static_cast<std::uint16_t>(key));
    }

public:
    // The pairs with their counts, once all is fed.
    void finish() {
        pairs_.clear();
        for (const std::uint16_t key : keys_)
            pairs_.push_back({static_cast<std::uint8_t>(key / kClasses),
                              static_cast<std::uint8_t>(key % kClasses), counts_[key]});
    }

private:
    std::array<std::uint32_t, 128> high_{};
    std::size_t high_total_ = 0;
    bool utf8_ = true;
    const Byte* utf8_next_ = nullptr;  // where the next UTF-8 sequence begins
    std::size_t events_ = 0;
    std::vector<std::uint16_t> counts_;
    std::vector<std::uint16_t> keys_;
    std::vector<Pair> pairs_;
};

// ---- The sets weighed ---------------------------------------------------------------

// Of sets that give the same text, the first here is taken: the format's
// own, then the more common DOS, Windows and other sets of each script.
constexpr Charset kPreference[] = {
    Charset::ventura,    Charset::cp437,     Charset::cp850,      Charset::cp1252,     Charset::iso8859_1,
    Charset::cp858,      Charset::cp865,     Charset::cp860,      Charset::cp863,      Charset::cp861,
    Charset::iso8859_15, Charset::mac_roman, Charset::cp852,      Charset::cp1250,     Charset::iso8859_2,
    Charset::cp866,      Charset::cp1251,    Charset::koi8_r,     Charset::koi8_u,     Charset::cp855,
    Charset::iso8859_5,  Charset::cp737,     Charset::cp869,      Charset::cp1253,     Charset::iso8859_7,
    Charset::cp857,      Charset::cp1254,    Charset::iso8859_9,  Charset::cp775,      Charset::cp1257,
    Charset::iso8859_13, Charset::iso8859_4, Charset::iso8859_10, Charset::iso8859_16, Charset::iso8859_3,
    Charset::iso8859_14, Charset::cp862,     Charset::cp1255,     Charset::iso8859_8,  Charset::cp864,
    Charset::cp1256,     Charset::iso8859_6, Charset::cp874,      Charset::iso8859_11, Charset::cp1258,
};
static_assert(sizeof kPreference / sizeof kPreference[0] == kCharsetCount - 1, "every 8-bit set is weighed");

// What byte b reads as in `set`, as the converter writes it in a set-off
// code (a no-break space kept) or, where the set leaves it undefined, in
// text (U+FFFD).
const Utf8& character_of(Charset set, Byte b) {
    const Decoding& d = decoding_of(set);
    return d.character[b].len != 0 ? d.character[b] : d.text[b];
}

bool same_text(Charset x, Charset y, const std::array<std::uint32_t, 128>& high) {
    for (std::size_t k = 0; k < high.size(); ++k) {
        if (high[k] == 0) continue;
        const auto b = static_cast<Byte>(kFirstDecoded + k);
        const Utf8& cx = character_of(x, b);
        const Utf8& cy = character_of(y, b);
        if (cx.len != cy.len || cx.bytes != cy.bytes) return false;
    }
    return true;
}

// The sets that give different texts, each the first of those that give
// its text.
std::vector<Charset> distinct_sets(const std::array<std::uint32_t, 128>& high) {
    std::vector<Charset> found;
    for (const Charset set : kPreference) {
        const bool known =
            std::any_of(found.begin(), found.end(), [&](Charset f) { return same_text(f, set, high); });
        if (!known) found.push_back(set);
    }
    return found;
}

using Cost = std::uint64_t;

// What the pairs cost read in `set` in language `lang`.
Cost cost_in(const LanguageTable& lang, Charset set, const std::vector<Pair>& pairs) {
    std::array<std::uint8_t, kClasses> local{};
    for (std::size_t s = 0; s < gm::kAsciiSymbols; ++s) local[s] = static_cast<std::uint8_t>(s);
    const std::uint16_t* symbols = gm::kSetSymbols[static_cast<std::size_t>(set)];
    for (std::size_t k = 0; k < 128; ++k) local[gm::kAsciiSymbols + k] = lang.local[symbols[k]];
    Cost total = 0;
    for (const Pair& p : pairs) total += Cost{p.count} * lang.cost[local[p.a] * lang.size + local[p.b]];
    return total;
}

// The cost of `set`: that of the language it reads best in, of those
// written in it (of all, when none is).
Cost cost_of(Charset set, const std::vector<Pair>& pairs) {
    const std::uint64_t bit = std::uint64_t{1} << static_cast<unsigned>(set);
    const auto& langs = languages();
    const bool any =
        std::any_of(langs.begin(), langs.end(), [&](const LanguageTable& l) { return (l.sets & bit) != 0; });
    Cost best = std::numeric_limits<Cost>::max();
    for (const LanguageTable& lang : langs)
        if (!any || (lang.sets & bit) != 0) best = std::min(best, cost_in(lang, set, pairs));
    return best;
}

// A runner-up closer than this (in bits) leaves the guess unsure.
constexpr Cost kSureBits = 12;

CharsetGuess weigh(Evidence& ev) {
    CharsetGuess g;
    if (!ev.any_high()) return g;
    g.guessed = true;
    if (ev.utf8()) {
        g.set = g.runner_up = Charset::utf8;
        return g;
    }
    ev.finish();
    const std::vector<Charset> sets = distinct_sets(ev.high());
    Cost best = std::numeric_limits<Cost>::max();
    Cost second = best;
    g.set = g.runner_up = sets.front();
    for (const Charset set : sets) {
        const Cost c = cost_of(set, ev.pairs());
        if (c < best) {
            second = best;
            g.runner_up = g.set;
            best = c;
            g.set = set;
        } else if (c < second) {
            second = c;
            g.runner_up = set;
        }
    }
    if (sets.size() > 1) g.unsure = second - best < kSureBits * gm::kUnitsPerBit;
    return g;
}

// ---- Running text -------------------------------------------------------------------

const Byte* find_in(const Byte* from, const Byte* end, Byte b) {
    return from < end ? static_cast<const Byte*>(std::memchr(from, b, static_cast<std::size_t>(end - from)))
                      : nullptr;
}

// Feeds the running text of `doc` to `ev`: each line past its tag prefix,
// without its codes; a code runs over the lines of its paragraph up to its
// ">", and a "<" that none closes is text.
void feed_document(Span doc, Evidence& ev) {
    const Byte* p = doc.ptr;
    const Byte* const end = doc.end();
    const Byte* no_close_before = p;  // no ">" closes a "<" before here
    const Byte* line = p;
    while (line < end) {
        const Byte* eol = find_in(line, end, kLf);
        eol = eol == nullptr ? end : eol + 1;
        bool whole_line = false;
        const Byte* at =
            p + past_tag_prefix(doc, static_cast<std::size_t>(line - p), whole_line, find_in_line_bytes);
        while (at < eol) {
            const Byte* lt = find_in(at, eol, kCodeOpen);
            if (lt == nullptr) {
                ev.feed(at, static_cast<std::size_t>(eol - at));
                break;
            }
            ev.feed(at, static_cast<std::size_t>(lt - at));
            at = lt;
            if (lt < no_close_before) {
                ev.feed(lt, 1);
                ++at;
                continue;
            }
            const Byte* gt = find_in(lt + 1, eol, kCodeClose);
            // A code left open in its line goes on while the paragraph does.
            const Byte* next = eol;
            while (gt == nullptr && next < end) {
                const Byte* next_eol = find_in(next, end, kLf);
                next_eol = next_eol == nullptr ? end : next_eol + 1;
                if (!continues_paragraph(Span(next, static_cast<std::size_t>(next_eol - next)))) break;
                gt = find_in(next, next_eol, kCodeClose);
                if (gt != nullptr) eol = next_eol;
                next = next_eol;
            }
            if (gt == nullptr) {
                no_close_before = next;
                ev.feed(lt, 1);
                ++at;
                continue;
            }
            at = gt + 1;
        }
        line = eol;
    }
}

}  // namespace

CharsetGuess guess_charset(Span running_text) {
    Evidence ev;
    ev.feed(running_text.ptr, running_text.len);
    return weigh(ev);
}

CharsetGuess guess_document_charset(Span document) {
    // The input ends at a Ctrl-Z, as the reader reads it.
    std::size_t len = std::min(document.len, kGuessFrom);
    if (const Byte* z = find_in(document.ptr, document.ptr + len, kCtrlZ))
        len = static_cast<std::size_t>(z - document.ptr);
    Evidence ev;
    feed_document(Span(document.ptr, len), ev);
    return weigh(ev);
}

}  // namespace tamrel
