// Every way of finding a byte against the plain answer: the byte at every
// place of buffers that end short of, at, and past the wide way's steps,
// from every start within a register, among bytes next to it in value.
#include "text/find_byte.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tamrel {
namespace {

const char* way_name(ByteSearch way) { return way == ByteSearch::library ? "library" : "wide"; }

std::vector<ByteSearch> ways() {
    std::vector<ByteSearch> out;
    for (ByteSearch way : {ByteSearch::library, ByteSearch::wide}) {
        if (byte_search_available(way)) {
            out.push_back(way);
        } else {
            std::printf("byte search %s is not available here\n", way_name(way));
        }
    }
    return out;
}

// Where the plain answer finds b in text[from, from + len), or -1.
long plain_find(const std::vector<Byte>& text, std::size_t from, std::size_t len, Byte b) {
    for (std::size_t i = 0; i < len; ++i)
        if (text[from + i] == b) return static_cast<long>(i);
    return -1;
}

long found_at(ByteSearch way, const std::vector<Byte>& text, std::size_t from, std::size_t len, Byte b) {
    const Byte* at = find_byte_with(way, Span(text.data() + from, len), b);
    return at == nullptr ? -1 : static_cast<long>(at - (text.data() + from));
}

// Bytes that differ from b in one bit or by one, around the place looked
// for, so that a compare of the wrong width or value shows.
std::vector<Byte> neighbours_of(Byte b, std::size_t n) {
    const Byte near[] = {static_cast<Byte>(b ^ 1), static_cast<Byte>(b + 1), static_cast<Byte>(b - 1),
                         static_cast<Byte>(b ^ 0x80), static_cast<Byte>(b ^ 0x20)};
    std::vector<Byte> text(n);
    for (std::size_t i = 0; i < n; ++i) text[i] = near[i % (sizeof near)];
    return text;
}

TEST(FindByte, FindsTheFirstAtEveryPlace) {
    const std::size_t kLengths[] = {0, 1, 2, 63, 64, 65, 255, 256, 257, 511, 512, 513, 700};
    const std::size_t kStarts[] = {0, 1, 31, 63};
    for (ByteSearch way : ways()) {
        for (Byte b : {Byte{0x1A}, Byte{0x00}, Byte{0xFF}, Byte{'<'}}) {
            for (std::size_t len : kLengths) {
                for (std::size_t from : kStarts) {
                    std::vector<Byte> text = neighbours_of(b, from + len + 64);
                    SCOPED_TRACE(std::string(way_name(way)) + " byte " + std::to_string(b) + " length " +
                                 std::to_string(len) + " from " + std::to_string(from));
                    ASSERT_EQ(found_at(way, text, from, len, b), -1);
                    // Past the end, where a look that overruns would find it.
                    text[from + len] = b;
                    ASSERT_EQ(found_at(way, text, from, len, b), -1);
                    for (std::size_t at = 0; at < len; ++at) {
                        text[from + at] = b;
                        ASSERT_EQ(found_at(way, text, from, len, b), plain_find(text, from, len, b))
                            << "at " << at;
                        // A second one after it is not the one found.
                        if (at + 1 < len) {
                            const Byte after = text[from + len - 1];
                            text[from + len - 1] = b;
                            ASSERT_EQ(found_at(way, text, from, len, b), static_cast<long>(at));
                            text[from + len - 1] = after;
                        }
                        text[from + at] = neighbours_of(b, from + at + 1)[from + at];
                    }
                }
            }
        }
    }
}

TEST(FindByte, FastestFindsAsTheLibraryDoes) {
    std::vector<Byte> text = neighbours_of(0x1A, 1000);
    text[777] = 0x1A;
    EXPECT_EQ(find_byte(Span(text.data(), text.size()), 0x1A), text.data() + 777);
    EXPECT_EQ(find_byte(Span(text.data(), 777), 0x1A), nullptr);
    EXPECT_EQ(find_byte(Span(), 0x1A), nullptr);
}

}  // namespace
}  // namespace tamrel
