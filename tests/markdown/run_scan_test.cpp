// The marks of the bytes that may end or mark a run of a paragraph's text,
// each way of marking against the plain test of every byte.
#include "markdown/run_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tamrel {
namespace {

const char* way_name(StopSearch way) {
    switch (way) {
    case StopSearch::exact:
        return "exact";
    case StopSearch::non_word:
        return "non_word";
    case StopSearch::nibbles:
        return "nibbles";
    }
    return "?";
}

std::vector<StopSearch> ways() {
    std::vector<StopSearch> out;
    for (StopSearch way : {StopSearch::exact, StopSearch::non_word, StopSearch::nibbles}) {
        if (StopMarks::available(way)) {
            out.push_back(way);
        } else {
            std::printf("stop search %s is not available here\n", way_name(way));
        }
    }
    return out;
}

bool is_word(Byte b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ' ';
}

struct StopSet {
    const char* name;
    std::string ascii;       // the stops below 0x80
    std::vector<Byte> high;  // and from it on
    bool exact;              // marked exactly by their nibbles
};

std::array<bool, 256> set_of(const StopSet& s) {
    std::array<bool, 256> stops{};
    for (char c : s.ascii) stops[static_cast<Byte>(c)] = true;
    for (Byte b : s.high) stops[b] = true;
    return stops;
}

std::vector<Byte> every_high() {
    std::vector<Byte> out;
    for (int b = 0x80; b < 0x100; ++b) out.push_back(static_cast<Byte>(b));
    return out;
}

// The sets the writer uses, one with high stops in four columns of the
// nibble tables, and one with stops of nine high nibbles, too many for the
// tables: then every byte from 0x80 on is marked.
const StopSet kSets[] = {
    {"markup and blanks", std::string("\\*_`~[]<&|#\r\n", 13) + std::string(1, '\0'), {0xA0, 0xAC}, true},
    {"decoded, with commas", std::string("\\*_`~[]<&|#,\r\n", 14) + std::string(1, '\0'), every_high(), true},
    {"four high stops", "<\n\x7F", {0x80, 0x9F, 0xE0, 0xFF}, true},
    {"nine high nibbles", "\n*<[`|", {0x80, 0x9F, 0xA5}, false},
    {"none", "", {}, true},
};

// Bytes near the stops, and some word bytes between them.
std::vector<Byte> random_text(std::mt19937& rng, std::size_t n) {
    const std::string near = "\\*_`~[]<&|#,\r\n\x7F\x1F!/^{}aZ09 ";
    std::vector<Byte> text(n);
    for (Byte& b : text) {
        const unsigned pick = rng() % 4;
        b = pick == 0 ? static_cast<Byte>(rng() % 256) : static_cast<Byte>(near[rng() % near.size()]);
    }
    return text;
}

TEST(StopMarks, EachWayFindsEveryStopAndOnlyBytesOutsideWords) {
    std::mt19937 rng(28);
    for (StopSearch way : ways()) {
        for (const StopSet& set : kSets) {
            const std::array<bool, 256> stops = set_of(set);
            StopMarks marks(stops, way);
            for (std::size_t n : {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 1000}) {
                std::vector<Byte> buffer = random_text(rng, n + 70);
                // Stop bytes right after the text must not be marked.
                for (std::size_t k = n; k < buffer.size(); ++k) buffer[k] = '<';
                marks.mark(Span(buffer.data(), n));
                SCOPED_TRACE(std::string(way_name(way)) + ", " + set.name + ", length " + std::to_string(n));
                std::size_t expected = n;  // the next stop from i on
                for (std::size_t i = n + 1; i-- > 0;) {
                    if (i < n && stops[buffer[i]]) expected = i;
                    const std::size_t at = marks.next(i);
                    ASSERT_LE(at, expected) << "from " << i;
                    if (at < expected) {
                        ASSERT_NE(way, StopSearch::exact) << "from " << i;
                        if (set.exact || buffer[at] < 0x80) {
                            ASSERT_NE(way, StopSearch::nibbles) << "from " << i;
                        }
                        ASSERT_FALSE(is_word(buffer[at])) << "from " << i << ", at " << at;
                    }
                }
            }
        }
    }
}

TEST(StopMarks, ALongerTextAfterAShortOneLeavesNoOldMarks) {
    for (StopSearch way : ways()) {
        SCOPED_TRACE(way_name(way));
        std::array<bool, 256> stops{};
        stops['<'] = true;
        StopMarks marks(stops, way);
        const std::vector<Byte> many(300, '<');
        marks.mark(Span(many.data(), many.size()));
        const std::vector<Byte> short_text = {'a', '<', 'b'};
        marks.mark(Span(short_text.data(), short_text.size()));
        EXPECT_EQ(marks.next(0), 1u);
        EXPECT_EQ(marks.next(2), 3u);
        EXPECT_EQ(marks.next(3), 3u);
        EXPECT_EQ(marks.next(200), 3u);
    }
}

}  // namespace
}  // namespace tamrel
