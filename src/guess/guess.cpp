#include "guess/guess.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "convert/open_code.h"
#include "guess/guess_model.h"
#include "text/fnv1a.h"

namespace tamrel {
namespace {

namespace gm = guess_model;

// Pairs of ASCII symbols.
constexpr std::size_t kAsciiPairs = std::size_t{gm::kAsciiSymbols} * gm::kAsciiSymbols;

// ---- The model, unpacked once ----------------------------------------------------

// A symbol's place in a language: its index there, or kNotOwn with what
// it costs (src/guess/guess_model.h).
constexpr std::uint16_t kNotOwn = 0x8000;

std::uint16_t foreign_cost(std::size_t symbol) {
    return static_cast<std::uint16_t>(kNotOwn | gm::kForeign[symbol - gm::kAsciiSymbols]);
}

struct LanguageTable {
    std::size_t size = 0;                                 // its own symbols
    std::array<std::uint16_t, gm::kSymbolCount> local{};  // symbol -> its place here
    std::vector<std::uint8_t> cost;                       // size x size: cost of b after a
    std::uint64_t sets = 0;
    // In bits; signed, as the text's counts are, for a product the
    // processor makes sixteen bits at a time.
    std::array<std::int16_t, kAsciiPairs> ascii{};
};

LanguageTable unpack(const gm::Language& lang) {
    LanguageTable t;
    const std::size_t own = gm::kAsciiSymbols + lang.letters;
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
    for (std::size_t k = 0; k < t.ascii.size(); ++k)
        t.ascii[k] = static_cast<std::int16_t>((packed[k / 2] >> (k % 2 * 4)) & 0x0F);
    const std::uint8_t* pair = gm::kPairs + std::size_t{3} * lang.first_pair;
    for (std::size_t k = 0; k < lang.pairs; ++k, pair += 3) t.cost[pair[0] * own + pair[1]] = pair[2];
    return t;
}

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

// A pair of ASCII symbols' key is kPairFirst of its first byte plus
// kPairSecond of its second; a byte from 128 on is a boundary before the
// next and, as the second, puts the key past the pairs.
constexpr std::array<std::uint16_t, 256> make_pair_keys(bool first) {
    std::array<std::uint16_t, 256> k{};
    for (std::size_t b = 0; b < 256; ++b) {
        if (b >= kFirstDecoded)
            k[b] = first ? 0 : static_cast<std::uint16_t>(kAsciiPairs);
        else
            k[b] = static_cast<std::uint16_t>(kByteClass[b] * (first ? gm::kAsciiSymbols : 1));
    }
    return k;
}
constexpr std::array<std::uint16_t, 256> kPairFirst = make_pair_keys(true);
constexpr std::array<std::uint16_t, 256> kPairSecond = make_pair_keys(false);

// Pairs counted at the most: enough to tell any of the sets apart.
constexpr std::size_t kMostPairs = 4096;
constexpr std::uint32_t kRareSeen = 8;
// A document's first bytes, whose running text is all looked at.
constexpr std::size_t kExactFrom = 4096;
// Bytes of running text whose ASCII pairs tell the language.
constexpr std::size_t kAsciiEvidence = 4096;

struct Pair {
    std::uint8_t a, b;
    std::uint32_t count;
};

// The first byte from 128 on in [p, end), or `end`.
const Byte* next_high(const Byte* p, const Byte* end) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    while (end - p >= static_cast<std::ptrdiff_t>(sizeof(std::uint64_t))) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, sizeof w);
        if ((w & kHighBits) != 0) break;
        p += sizeof w;
    }
    while (p < end && *p < kFirstDecoded) ++p;
    return p;
}

class Evidence {
public:
    // `in_stretches`: the pairs kept in order too, by stretches, for reading
    // the text in two languages.
    explicit Evidence(bool in_stretches = false) : counts_(scratch()), in_stretches_(in_stretches) {
        if (in_stretches_) ascii_keys_.reserve(kAsciiEvidence);
    }
    ~Evidence() {
        for (const std::uint16_t key : keys_) counts_[key] = 0;
    }
    Evidence(const Evidence&) = delete;
    Evidence& operator=(const Evidence&) = delete;

    // Each word a stretch of its own: a line may mix two languages.
    void feed(const Byte* p, std::size_t n) {
        if (!in_stretches_) return feed_word(p, n);
        if (next_high(p, p + n) == p + n) {
            if (high_word_) next_stretch();
            return feed_word(p, n);
        }
        while (n != 0) {
            const void* space = std::memchr(p, ' ', n);
            const std::size_t len =
                space == nullptr ? n : static_cast<std::size_t>(static_cast<const Byte*>(space) - p);
            // Words of ASCII alone stay in the stretch of those before; each
            // word is fed with the space after it, as the pairs count it.
            const bool high = next_high(p, p + len) != p + len;
            if (high || high_word_) next_stretch();
            high_word_ = high;
            feed_word(p, len == n ? len : len + 1);
            if (len == n) break;
            p += len + 1;
            n -= len + 1;
        }
    }
    void feed_word(const Byte* p, std::size_t n) {
        constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
        count_ascii(p, n);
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

    // What is fed from here on is another stretch of text (a line), which
    // may be in another language.
    void next_stretch() {
        ++stretch_;
        high_word_ = false;
    }
    std::size_t stretches() const { return std::size_t{stretch_} + 1; }

    bool any_high() const { return high_total_ != 0; }
    // kAsciiPairs counts.
    const std::int16_t* ascii() const { return ascii_.data(); }
    // How often the byte b (from 128 on) came in the text fed so far.
    std::uint32_t seen(Byte b) const { return high_[b - kFirstDecoded]; }
    bool utf8() const { return utf8_; }
    // How often the byte b (from 128 on, less 128) came after a small ASCII
    // letter, before a capital one, beside an ASCII letter and after a digit.
    std::uint32_t small_before(std::size_t b) const { return small_before_[b]; }
    std::uint32_t capital_after(std::size_t b) const { return capital_after_[b]; }
    std::uint32_t letter_beside(std::size_t b) const { return letter_beside_[b]; }
    std::uint32_t digit_before(std::size_t b) const { return digit_before_[b]; }
    const std::array<std::uint32_t, 128>& high() const { return high_; }
    const std::vector<Pair>& pairs() const { return pairs_; }

private:
    // The pairs of ASCII letters and boundaries in the first kAsciiEvidence
    // bytes: which language the text is in.
    void keep_ascii(std::uint16_t key) {
        if (ascii_marks_.empty() || ascii_marks_.back().first != stretch_)
            ascii_marks_.emplace_back(stretch_, static_cast<std::uint32_t>(ascii_keys_.size()));
        ascii_keys_.push_back(key);
    }
    void count_ascii(const Byte* p, std::size_t n) {
        const std::size_t upto = std::min(n, ascii_left_);
        ascii_left_ -= upto;
        if (!in_stretches_) return count_ascii_only(p, upto);
        std::uint8_t before = 0;
        for (std::size_t i = 0; i < upto; ++i) {
            if (p[i] >= kFirstDecoded) {
                before = 0;
                continue;
            }
            const std::uint8_t self = kByteClass[p[i]];
            if ((before | self) != 0) {
                const auto key = static_cast<std::uint16_t>(before * gm::kAsciiSymbols + self);
                ++ascii_[key];
                keep_ascii(key);
            }
            before = self;
        }
    }
    // The same counts without the keys kept, from two tables and no
    // branch: a pair of boundaries counted at 0 and one that ends in a byte
    // from 128 on past the pairs, both let go.
    void count_ascii_only(const Byte* p, std::size_t n) {
        if (n == 0) return;
        ++ascii_[kPairSecond[p[0]]];
        for (std::size_t i = 1; i < n; ++i) ++ascii_[kPairFirst[p[i - 1]] + kPairSecond[p[i]]];
        ascii_[0] = 0;
    }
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
        count_neighbours(p, i, n);
        add(i > 0 ? kByteClass[p[i - 1]] : 0, self);
        // A byte from 128 on after it counts the pair itself.
        if (i + 1 == n)
            add(self, 0);
        else if (p[i + 1] < kFirstDecoded)
            add(self, kByteClass[p[i + 1]]);
    }
    // The ASCII letters beside the byte p[i] that a reading of it as a
    // capital, a small letter or a letter of another script would clash
    // with, and the digits that a reading of it as a letter would.
    void count_neighbours(const Byte* p, std::size_t i, std::size_t n) {
        const std::size_t k = p[i] - kFirstDecoded;
        const Byte before = i > 0 ? p[i - 1] : Byte{' '};
        const Byte after = i + 1 < n ? p[i + 1] : Byte{' '};
        small_before_[k] += before >= 'a' && before <= 'z';
        capital_after_[k] += after >= 'A' && after <= 'Z';
        digit_before_[k] += before >= '0' && before <= '9';
        letter_beside_[k] += std::uint32_t{kByteClass[before] != 0 && before < kFirstDecoded} +
                             std::uint32_t{kByteClass[after] != 0 && after < kFirstDecoded};
    }
    void add(std::uint8_t a, std::uint8_t b) {
        ++events_;
        const std::size_t key = a * kClasses + b;
        if (counts_[key]++ == 0) keys_.push_back(static_cast<std::uint16_t>(key));
        if (!in_stretches_) return;
        if (stretch_ids_.empty() || stretch_ids_.back() != stretch_) {
            stretch_starts_.push_back(static_cast<std::uint32_t>(in_order_.size()));
            stretch_ids_.push_back(stretch_);
        }
        in_order_.emplace_back(a, b);
    }

public:
    // The pairs with their counts, once all is fed.
    void finish() {
        pairs_.clear();
        for (const std::uint16_t key : keys_) {
            pairs_.push_back({static_cast<std::uint8_t>(key / kClasses),
                              static_cast<std::uint8_t>(key % kClasses), counts_[key]});
            counts_[key] = 0;
        }
        // The counts are the thread's again, for another Evidence.
        keys_.clear();
        // The commonest first: a reading that is bound to lose shows it soonest.
        std::stable_sort(pairs_.begin(), pairs_.end(),
                         [](const Pair& x, const Pair& y) { return x.count > y.count; });
        for (std::size_t k = 0; k < high_.size(); ++k)
            if (high_[k] != 0) present_.push_back(static_cast<std::uint8_t>(k));
        std::copy_if(pairs_.begin(), pairs_.end(), std::back_inserter(high_pairs_),
                     [](const Pair& p) { return p.a >= gm::kAsciiSymbols && p.b >= gm::kAsciiSymbols; });
    }
    // The pairs of two bytes from 128 on.
    const std::vector<Pair>& high_pairs() const { return high_pairs_; }
    // The bytes from 128 on that the text has, less 128.
    const std::vector<std::uint8_t>& present() const { return present_; }
    // The pairs with a byte from 128 on as they came, where each stretch of
    // them begins and which stretch it is; the ASCII pairs with their
    // stretch.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& in_order() const { return in_order_; }
    const std::vector<std::uint32_t>& stretch_starts() const { return stretch_starts_; }
    const std::vector<std::uint32_t>& stretch_ids() const { return stretch_ids_; }
    const std::vector<std::uint16_t>& ascii_keys() const { return ascii_keys_; }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ascii_marks() const { return ascii_marks_; }

private:
    std::array<std::uint32_t, 128> high_{};
    std::array<std::uint32_t, 128> small_before_{};
    std::array<std::uint32_t, 128> capital_after_{};
    std::array<std::uint32_t, 128> letter_beside_{};
    std::array<std::uint32_t, 128> digit_before_{};
    std::size_t high_total_ = 0;
    // At most kAsciiEvidence each; past kAsciiPairs, those let go.
    std::array<std::int16_t, 2 * kAsciiPairs> ascii_{};
    std::size_t ascii_left_ = kAsciiEvidence;
    bool utf8_ = true;
    const Byte* utf8_next_ = nullptr;  // where the next UTF-8 sequence begins
    std::size_t events_ = 0;
    // Counts of every pair, kClasses x kClasses, zero between documents:
    // a thread's own, cleared of the keys taken.
    static std::vector<std::uint16_t>& scratch() {
        thread_local std::vector<std::uint16_t> counts(kClasses * kClasses, 0);
        return counts;
    }
    std::vector<std::uint16_t>& counts_;
    std::vector<std::uint16_t> keys_;
    std::vector<std::uint8_t> present_;
    std::vector<Pair> pairs_;
    std::vector<Pair> high_pairs_;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> in_order_;
    std::vector<std::uint32_t> stretch_starts_;
    std::vector<std::uint32_t> stretch_ids_;
    bool in_stretches_;
    std::vector<std::uint16_t> ascii_keys_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ascii_marks_;  // stretch, first key

    std::uint32_t stretch_ = 0;
    bool high_word_ = false;  // the stretch has a word with a byte from 128 on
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

// What each byte from 128 on reads as in each set, packed into a number.
using Readings = std::array<std::array<std::uint32_t, 128>, kCharsetCount>;

const Readings& readings() {
    static const Readings all = [] {
        Readings r{};
        for (const Charset set : kCharsets) {
            for (std::size_t k = 0; k < 128; ++k) {
                const Utf8& c = character_of(set, static_cast<Byte>(kFirstDecoded + k));
                r[static_cast<std::size_t>(set)][k] = std::uint32_t{c.len} << 24 |
                                                      std::uint32_t{c.bytes[0]} << 16 |
                                                      std::uint32_t{c.bytes[1]} << 8 | c.bytes[2];
            }
        }
        return r;
    }();
    return all;
}

bool same_text(Charset x, Charset y, const std::vector<std::uint8_t>& present) {
    const auto& rx = readings()[static_cast<std::size_t>(x)];
    const auto& ry = readings()[static_cast<std::size_t>(y)];
    return std::all_of(present.begin(), present.end(), [&](std::uint8_t k) { return rx[k] == ry[k]; });
}

std::uint64_t text_hash(Charset set, const std::vector<std::uint8_t>& present) {
    const auto& r = readings()[static_cast<std::size_t>(set)];
    std::uint64_t h = kFnvOffset;
    // FNV-1a's steps over whole readings, not bytes.
    for (const std::uint8_t k : present) h = (h ^ r[k]) * kFnvPrime;
    return h;
}

// The sets that give different texts, each the first of those that give
// its text, with a bit for each set that gives it.
struct Reading {
    Charset set;
    std::uint64_t sets;
};

std::vector<Reading> distinct_sets(const std::vector<std::uint8_t>& present) {
    std::vector<Reading> found;
    std::vector<std::uint64_t> hashes;
    for (const Charset set : kPreference) {
        const std::uint64_t h = text_hash(set, present);
        const std::uint64_t bit = std::uint64_t{1} << static_cast<unsigned>(set);
        std::size_t k = 0;
        while (k < found.size() && !(hashes[k] == h && same_text(found[k].set, set, present))) ++k;
        if (k < found.size()) {
            found[k].sets |= bit;
        } else {
            found.push_back({set, bit});
            hashes.push_back(h);
        }
    }
    return found;
}

using Cost = std::uint64_t;

// Where each class of the text is in `lang` read in `set`.
using Places = std::array<std::uint16_t, kClasses>;

void place_in(const LanguageTable& lang, Charset set, const Evidence& ev, Places& local) {
    for (std::size_t s = 0; s < gm::kAsciiSymbols; ++s) local[s] = static_cast<std::uint16_t>(s);
    const std::uint16_t* symbols = gm::kSetSymbols[static_cast<std::size_t>(set)];
    for (const std::uint8_t k : ev.present()) local[gm::kAsciiSymbols + k] = lang.local[symbols[k]];
}

// What the pair (a, b) of places costs in `lang`. A symbol not the
// language's own costs what it costs alone, and the one after it as after a
// boundary; a byte read as a boundary (a no-break space) next to an ASCII
// one what the pair of ASCII symbols does.
unsigned pair_cost(const LanguageTable& lang, std::uint16_t a, std::uint16_t b) {
    if (a < gm::kAsciiSymbols && b < gm::kAsciiSymbols)
        return static_cast<unsigned>(lang.ascii[a * gm::kAsciiSymbols + b]) * gm::kUnitsPerBit;
    if ((b & kNotOwn) != 0) return b & ~kNotOwn;
    if ((a & kNotOwn) != 0) return lang.cost[b];
    return lang.cost[a * lang.size + b];
}

// What the pairs cost read in `set` in language `lang`, or at least
// `limit` when that is more.
Cost cost_in(const LanguageTable& lang, Charset set, const Evidence& ev, Cost limit) {
    Places local;
    place_in(lang, set, ev, local);
    Cost total = 0;
    for (const Pair& p : ev.pairs()) {
        total += Cost{p.count} * pair_cost(lang, local[p.a], local[p.b]);
        if (total >= limit) break;
    }
    return total;
}

// What a change of language between two stretches costs.
constexpr Cost kChange = Cost{8} * gm::kUnitsPerBit;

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
Cost cost_in_both(CostByStretch& one, CostByStretch& two, Cost limit) {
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

// What the ASCII pairs cost in each language.
std::vector<Cost> ascii_costs(const Evidence& ev) {
    std::vector<Cost> costs;
    for (const LanguageTable& lang : languages()) {
        // All of them, which the compiler turns into a few vector steps.
        std::int32_t bits = 0;
        for (std::size_t k = 0; k < lang.ascii.size(); ++k)
            bits += std::int32_t{ev.ascii()[k]} * std::int32_t{lang.ascii[k]};
        costs.push_back(static_cast<Cost>(bits) * gm::kUnitsPerBit);
    }
    return costs;
}

// What reading a text as two languages costs, beyond the pairs: without
// it, two would explain away the letters of a wrong set.
constexpr Cost kTwoLanguages = Cost{16} * gm::kUnitsPerBit;
// The languages that may share a text with the one it reads best in: the
// likeliest by the ASCII pairs, and of the rest those that read the most of
// what that one does not.
constexpr std::size_t kLikeliestPartners = 6;
constexpr std::size_t kOtherPartners = 1;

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

// Whether `lang` reads every byte from 128 on of the text in `set` as a
// letter or sign of its own.
bool reads_whole(const LanguageTable& lang, Charset set, const Evidence& ev) {
    const std::uint16_t* symbols = gm::kSetSymbols[static_cast<std::size_t>(set)];
    return std::none_of(ev.present().begin(), ev.present().end(),
                        [&](std::uint8_t b) { return (lang.local[symbols[b]] & kNotOwn) != 0; });
}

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
// bytes and signs cost, to which its clashes are added. The sets are
// weighed in this order, so that the likely ones bound the rest early.
Cost glance(Charset set, const Evidence& ev) {
    const std::uint16_t* symbols = gm::kSetSymbols[static_cast<std::size_t>(set)];
    Cost c = 0;
    for (const std::uint8_t k : ev.present()) {
        const std::uint16_t s = symbols[k];
        if (s >= gm::kOther) c += Cost{ev.high()[k]} * gm::kForeign[s - gm::kAsciiSymbols];
    }
    return c;
}

// A runner-up closer than this (in bits) leaves the guess unsure.
constexpr Cost kSureBits = 24;

constexpr Cost kNone = std::numeric_limits<Cost>::max();

struct Choice {
    std::pair<Cost, std::size_t> best{kNone, 0};
    std::pair<Cost, std::size_t> second{kNone, 0};
    std::size_t language = 0;  // the one the best reads best in
};

// The best of the sets and the runner-up, by cost and then by preference;
// read in two languages too where `stretch` is there. `clash` has what each
// set's clashes cost.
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
    for (std::size_t k = 0; k < sets.size(); ++k) {
        clash.push_back(clashes(sets[k].set, ev));
        by_glance.emplace_back(glance(sets[k].set, ev) + clash[k], k);
    }
    std::sort(by_glance.begin(), by_glance.end());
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

// ---- Running text -------------------------------------------------------------------

const Byte* find_in(const Byte* from, const Byte* end, Byte b) {
    return from < end ? static_cast<const Byte*>(std::memchr(from, b, static_cast<std::size_t>(end - from)))
                      : nullptr;
}

const Byte* line_end(const Byte* from, const Byte* end) {
    const Byte* lf = find_in(from, end, kLf);
    return lf == nullptr ? end : lf + 1;
}

// Feeds the running text of `doc` to `ev`, the lines that begin before
// `exact_until` each past its tag prefix and without its codes, a code
// running over the lines of its paragraph up to its ">" and a "<" that none
// closes being text. Past there, only the lines that hold a byte from 128 on
// seen rarely so far, each read alone: enough to tell the sets apart, at a
// fraction of the cost.
void feed_document(Span doc, Evidence& ev, std::size_t exact_until) {
    const Byte* p = doc.ptr;
    const Byte* const end = doc.end();
    const Byte* no_close_before = p;  // no ">" closes a "<" before here
    const Byte* line = p;
    while (line < end && static_cast<std::size_t>(line - p) < exact_until) {
        ev.next_stretch();
        const Byte* eol = line_end(line, end);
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
                const Byte* next_eol = line_end(next, end);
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
    const Byte* const rest = line;
    for (const Byte* q = rest; q < end;) {
        q = next_high(q, end);
        if (q == end) break;
        if (ev.seen(*q) >= kRareSeen) {
            ++q;
            continue;
        }
        const Byte* from = q;
        while (from > rest && from[-1] != kLf) --from;
        line = from;
        ev.next_stretch();
        const Byte* eol = line_end(q, end);
        bool whole_line = false;
        const Byte* at =
            p + past_tag_prefix(doc, static_cast<std::size_t>(line - p), whole_line, find_in_line_bytes);
        while (at < eol) {
            const Byte* lt = find_in(at, eol, kCodeOpen);
            const Byte* gt = lt == nullptr ? nullptr : find_in(lt + 1, eol, kCodeClose);
            if (gt == nullptr) {
                ev.feed(at, static_cast<std::size_t>(eol - at));
                break;
            }
            ev.feed(at, static_cast<std::size_t>(lt - at));
            at = gt + 1;
        }
        q = eol;
    }
}

}  // namespace

CharsetGuess guess_charset(Span running_text) {
    const auto feed = [&](Evidence& ev) { ev.feed(running_text.ptr, running_text.len); };
    Evidence ev;
    feed(ev);
    return weigh(ev, feed);
}

CharsetGuess guess_document_charset(Span document) {
    // The input ends at a Ctrl-Z, as the reader reads it.
    std::size_t len = std::min(document.len, kGuessFrom);
    if (const Byte* z = find_in(document.ptr, document.ptr + len, kCtrlZ))
        len = static_cast<std::size_t>(z - document.ptr);
    const auto feed = [&](Evidence& ev) { feed_document(Span(document.ptr, len), ev, kExactFrom); };
    Evidence ev;
    feed(ev);
    return weigh(ev, feed);
}

}  // namespace tamrel
