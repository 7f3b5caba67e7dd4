// What a text shows to the guess: how often each byte from 128 on comes,
// the pairs of symbols it makes with its neighbours, the ASCII pairs that
// tell the language, and, for the reading in two languages, the same by
// stretches.
#ifndef TAMREL_GUESS_EVIDENCE_H
#define TAMREL_GUESS_EVIDENCE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "guess/languages.h"
#include "text/charset.h"
#include "text/format.h"

namespace tamrel::guessing {

// A byte of the text as the pairs count it: the ASCII symbols, then each
// byte from 128 on for itself.
inline constexpr std::size_t kClasses = gm::kAsciiSymbols + 128;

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
inline constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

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
inline constexpr std::array<std::uint16_t, 256> kPairFirst = make_pair_keys(true);
inline constexpr std::array<std::uint16_t, 256> kPairSecond = make_pair_keys(false);

// Pairs counted at the most: enough to tell any of the sets apart.
inline constexpr std::size_t kMostPairs = 4096;
inline constexpr std::uint32_t kRareSeen = 8;
// Bytes of running text whose ASCII pairs tell the language.
inline constexpr std::size_t kAsciiEvidence = 4096;

struct Pair {
    std::uint8_t a, b;
    std::uint32_t count;
};

// The first byte from 128 on in [p, end), or `end`.
inline const Byte* next_high(const Byte* p, const Byte* end) {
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

}  // namespace tamrel::guessing

#endif
