// How a message writes a name: as it is, or quoted so that no name can
// make a line of its own; and the one line a failure makes.
#include "archive/message_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test_support.h"

namespace tamrel {
namespace {

// Names go through quoted_name row by row, and whole messages go through say into a string held in
// memory. The rows fix when a name is quoted and how its bytes are escaped; the messages then show
// the quoted name in place, between the opening words and the reason or closing text.
struct QuoteCase {
    const char* name;
    std::string given;
    std::string written;
};

// A control character or a leading quote causes quoting; quotes and backslashes further in, and
// bytes beyond ASCII, do not. Once a name is quoted, its quotes and backslashes are escaped as
// well. Quoting a leading quote keeps a plain name from looking like a quoted one.
const QuoteCase kQuoteCases[] = {
    {"plain", "out/a b.txt", "out/a b.txt"},
    {"quotes_and_backslashes_inside", "a\"b\\c.txt", "a\"b\\c.txt"},
    {"beyond_ascii_as_it_is", "caf\xC3\xA9\xFF.txt", "caf\xC3\xA9\xFF.txt"},
    {"empty", "", ""},
    {"newline", "a\nb.txt", "\"a\\nb.txt\""},
    {"forged_summary", "x\nDocuments: 99 converted, 0 with codes written as ~, 0 skipped, 0 failed\n.txt",
     "\"x\\nDocuments: 99 converted, 0 with codes written as ~, 0 skipped, 0 failed\\n.txt\""},
    {"every_short_escape", "\a\b\t\n\v\f\r", "\"\\a\\b\\t\\n\\v\\f\\r\""},
    {"other_controls_in_hex", std::string("\x01\x1B[2J\x7F", 6) + std::string(1, '\0'),
     "\"\\x01\\x1b[2J\\x7f\\x00\""},
    {"quote_and_backslash_escaped_once_quoted", "\"\\\r", "\"\\\"\\\\\\r\""},
    {"leading_quote_alone_is_quoted", "\"a\".txt", "\"\\\"a\\\".txt\""},
};

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, NameAsAMessageWritesIt) { EXPECT_EQ(quoted_name(GetParam().given), GetParam().written); }

INSTANTIATE_TEST_SUITE_P(Cases, Quoting, ::testing::ValuesIn(kQuoteCases),
                         [](const ::testing::TestParamInfo<QuoteCase>& i) {
                             return std::string(i.param.name);
                         });

std::string said(const char* what, const std::string& name, int error, const std::string& after = "") {
    StringSink sink;
    // The fixed line end keeps the expected texts the same on every platform.
    TextWriter console(sink, kLeastWriteBuffer, LineEnd::lf);
    say(console, what, name, error, after);
    // The writer buffers, so the sink's text is complete only after this flush and must not be
    // read earlier.
    EXPECT_TRUE(console.flush());
    return sink.text;
}

TEST(Say, WordsNameReasonThenTheRestOnOneLine) {
    EXPECT_EQ(said("Could not open ", "in.txt", ENOENT),
              "Could not open in.txt: No such file or directory\n");
    EXPECT_EQ(said("Could not open ", "a\nb", EACCES), "Could not open \"a\\nb\": Permission denied\n");
    EXPECT_EQ(said("Could not read ", "big.txt", kCutShortWhileRead),
              "Could not read big.txt: cut short while it was read\n");
    // With kNoReason the colon and reason are both left out, and the closing text follows the name
    // directly.
    EXPECT_EQ(said("Unknown paragraph kind in ", "t\rtags", kNoReason, ", line 3"),
              "Unknown paragraph kind in \"t\\rtags\", line 3\n");
    EXPECT_EQ(
        said("Could not open the code-value table ", "codevals", ENOENT, "; -t FILE names another"),
        "Could not open the code-value table codevals: No such file or directory; -t FILE names another\n");
}

}  // namespace
}  // namespace tamrel
