// The reader with the smallest buffers, where a CR held back at a chunk's
// end once left no room for the next read and the rest of the file was lost.
#include <gtest/gtest.h>

#include "test_support.h"

namespace tamrel {
namespace {

struct Row {
    const char* text;
    const char* lines;  // every line read, joined
};

const Row kRows[] = {
    {"a\rb\r\r\nc\r\n\r", "a\rb\r\nc\n\r"},
    {"@HEAD = Title\r\n\r\nBody <B>text<D>\r\n", "@HEAD = Title\n\nBody <B>text<D>\n"},
    {"x\r\ry\r\x1az", "x\r\ry\r"},
    {"\r\r\r\n\r", "\r\r\n\r"},
};

TEST(ReaderBuffer, TinyBuffersLoseNothing) {
    for (const Row& row : kRows) {
        for (std::size_t buffer = 2; buffer <= 5; ++buffer) {
            for (std::size_t piece = 1; piece <= 4; ++piece) {
                StringSource src(row.text, piece);
                TextReader reader(src, buffer);
                std::string joined;
                Span line;
                while (reader.next_line(line)) joined += string_of(line);
                EXPECT_FALSE(reader.failed());
                EXPECT_EQ(joined, row.lines) << "buffer " << buffer << ", pieces of " << piece;
            }
        }
    }
}

}  // namespace
}  // namespace tamrel
