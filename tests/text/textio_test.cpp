#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "test_support.h"

namespace tamrel {
namespace {

std::vector<std::string> read_lines(const std::string& input, std::size_t piece, std::size_t chunk) {
    StringSource src(input, piece);
    TextReader reader(src, chunk);
    std::vector<std::string> lines;
    Span line;
    while (reader.next_line(line)) lines.push_back(string_of(line));
    EXPECT_FALSE(reader.failed());
    return lines;
}

struct ReadCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
};

const std::string kLong(300000, 'x');

const std::vector<ReadCase> kReadCases = {
    {"empty", "", {}},
    {"crlf_lines", "a\r\nb\r\n", {"a\n", "b\n"}},
    {"bare_lf_and_last_line_without_end", "a\nb", {"a\n", "b"}},
    {"lone_cr_stays", "a\rb\r\n", {"a\rb\n"}},
    {"cr_at_end_of_file_stays", "a\r", {"a\r"}},
    {"cr_before_ctrl_z_stays", "a\r\x1a\r\nb", {"a\r"}},
    {"ctrl_z_ends_the_file",
     "a\r\nb\x1a"
     "c\r\n",
     {"a\n", "b"}},
    {"ctrl_z_first",
     "\x1a"
     "abc",
     {}},
    {"cr_cr_lf", "\r\r\n", {"\r\n"}},
    {"empty_lines", "\r\n\r\n\n", {"\n", "\n", "\n"}},
    {"zero_bytes_are_data", std::string("a\0b\r\n\0", 6), {std::string("a\0b\n", 4), std::string("\0", 1)}},
    {"high_bytes_untouched", "\xA0\xAC\xFF\r\n", {"\xA0\xAC\xFF\n"}},
    {"long_line_whole", kLong + "\r\n" + kLong, {kLong + "\n", kLong}},
    // A CR held back at a read's end, with buffers too small to hold it and
    // the next read: once the rest of the file was lost.
    {"cr_held_back_in_tiny_buffers", "a\rb\r\r\nc\r\n\r", {"a\rb\r\n", "c\n", "\r"}},
    {"tag_line_in_tiny_buffers",
     "@HEAD = Title\r\n\r\nBody <B>text<D>\r\n",
     {"@HEAD = Title\n", "\n", "Body <B>text<D>\n"}},
    {"crs_then_ctrl_z_in_tiny_buffers", "x\r\ry\r\x1az", {"x\r\ry\r"}},
    {"crs_only_in_tiny_buffers", "\r\r\r\n\r", {"\r\r\n", "\r"}},
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public ::testing::TestWithParam<ReadCase> {};

// Every split of the input into reads and every buffer size give the
// same lines: CR LF pairs and Ctrl-Z are found across read boundaries.
TEST_P(ReaderTest, SameLinesForEveryReadSize) {
    const ReadCase& c = GetParam();
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{7},
                              std::size_t{4096}, std::size_t{1} << 20, kLendWhole}) {
        for (std::size_t chunk : {2u, 3u, 4u, 5u, 64u, 128u * 1024u}) {
            EXPECT_EQ(read_lines(c.input, piece, chunk), c.lines) << "piece " << piece << " chunk " << chunk;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return i.param.name; });

TEST(Reader, ReadErrorEndsTheLinesAndIsReported) {
    StringSource src("a\r\nb\r\nc\r\n", 3, 4);
    TextReader reader(src, 64);
    Span line;
    ASSERT_TRUE(reader.next_line(line));
    EXPECT_EQ(string_of(line), "a\n");
    EXPECT_FALSE(reader.next_line(line));
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.next_line(line));
}

// The whole input read elsewhere: offered only while nothing has been read
// here; taken, the reader is at its end, failed as it was told; declined,
// it reads on as before.
struct ElsewhereCase {
    const char* name;
    std::size_t lines_first;  // read here before the offer
    ReadElsewhere answer;
    bool offered;
    bool failed;
    std::vector<std::string> rest;  // the lines read here after it
};

const std::vector<ElsewhereCase> kElsewhereCases = {
    {"read", 0, ReadElsewhere::read, true, false, {}},
    {"failed", 0, ReadElsewhere::failed, true, true, {}},
    {"declined", 0, ReadElsewhere::declined, true, false, {"a\n", "b\n"}},
    {"after_a_line", 1, ReadElsewhere::read, false, false, {"b\n"}},
};

TEST(Reader, WholeInputReadElsewhereOnlyUntouched) {
    for (const ElsewhereCase& c : kElsewhereCases) {
        StringSource src("a\r\nb\r\n");
        TextReader reader(src, 64);
        Span line;
        for (std::size_t i = 0; i < c.lines_first; ++i) ASSERT_TRUE(reader.next_line(line)) << c.name;
        bool offered = false;
        const bool taken = reader.read_elsewhere([&](ByteSource& given) {
            offered = &given == &src;
            return c.answer;
        });
        EXPECT_EQ(offered, c.offered) << c.name;
        EXPECT_EQ(taken, c.offered && c.answer != ReadElsewhere::declined) << c.name;
        std::vector<std::string> rest;
        while (reader.next_line(line)) rest.push_back(string_of(line));
        EXPECT_EQ(rest, c.rest) << c.name;
        EXPECT_EQ(reader.failed(), c.failed) << c.name;
    }
}

// A lent input that loses its tail while it is read: the lines stop at the
// next look at it, and the loss is reported, also when it came after the
// last bytes had been looked through.
TEST(Reader, LentInputLostWhileReadEndsTheLinesAndIsReported) {
    struct Row {
        const char* what;
        std::string text;
        std::size_t lost_from;
        std::size_t chunk;
        std::vector<std::string> lines;  // before the loss shows
    };
    const Row rows[] = {
        {"lost past the next chunk", "a\r\nb\r\nc\r\n", 5, 4, {"a\n"}},
        {"lost inside the line read", "a\r\n" + std::string(100, 'b') + "\r\n", 50, 16, {"a\n"}},
        {"lost after all was looked through", "a\r\nb\r\n", 5, 64, {"a\n", "b\n"}},
    };
    for (const Row& row : rows) {
        StringSource src(row.text, kLendWhole, row.lost_from);
        TextReader reader(src, row.chunk);
        std::vector<std::string> lines;
        Span line;
        while (reader.next_line(line)) lines.push_back(string_of(line));
        EXPECT_EQ(lines, row.lines) << row.what;
        EXPECT_TRUE(reader.failed()) << row.what;
        EXPECT_FALSE(reader.next_line(line)) << row.what;
    }
}

// The DOS form of the line of `raw` that starts at `pos`, and its length there.
std::string dos_line_at(const std::string& raw, std::size_t pos, std::size_t& raw_len) {
    std::size_t lf = raw.find('\n', pos);
    raw_len = (lf == std::string::npos ? raw.size() : lf + 1) - pos;
    std::string line = raw.substr(pos, raw_len);
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
    return line;
}

// Lines taken in turns, whole as read and one by one, some given back:
// each piece given is the input's next bytes, and whole lines as read stop
// at a line end.
TEST(Reader, LinesAsReadAndNextLineTakeTheInputInTurns) {
    const std::string kInputs[] = {
        "a\r\nb\r\nc\r\nd\r\ne",
        "x\r\n" + std::string(300, 'y') + "\r\n" + "z\r\n\r\n" + std::string(70, 'q') + "\r\nr\r\ns",
        "\r\n\r\n\r\r\n\n\n\ra\r\n",
    };
    for (const std::string& raw : kInputs) {
        for (std::size_t piece : {1u, 3u, 64u, 1u << 20}) {
            for (std::size_t chunk : {2u, 5u, 64u, 128u * 1024u}) {
                SCOPED_TRACE("piece " + std::to_string(piece) + " chunk " + std::to_string(chunk));
                StringSource src(raw, piece);
                TextReader reader(src, chunk);
                std::size_t pos = 0;
                Span line;
                for (int turn = 0;; ++turn) {
                    Span text;
                    if (!reader.next_lines(text)) break;
                    std::string whole = string_of(text);
                    ASSERT_EQ(whole, raw.substr(pos, whole.size())) << "at " << pos;
                    ASSERT_TRUE(whole.back() == '\n' || pos + whole.size() == raw.size()) << "at " << pos;
                    if (turn == 1 && piece == 1u << 20 && chunk == 128u * 1024u) {
                        // All of it was read at once: every whole line comes.
                        EXPECT_EQ(pos + whole.size(), raw.rfind('\n') + 1);
                    }
                    // Take them all, the first one only, or none.
                    std::size_t take = turn % 3 == 0   ? whole.size()
                                       : turn % 3 == 1 ? whole.find('\n') + 1
                                                       : 0;
                    reader.unread(whole.size() - take);
                    pos += take;
                    if (!reader.next_line(line)) break;
                    std::size_t raw_len = 0;
                    ASSERT_EQ(string_of(line), dos_line_at(raw, pos, raw_len)) << "at " << pos;
                    pos += raw_len;
                }
                EXPECT_EQ(pos, raw.size());
                EXPECT_FALSE(reader.failed());
            }
        }
    }
}

std::string write_with(std::size_t cap, void (*fill)(TextWriter&)) {
    StringSink sink;
    TextWriter w(sink, cap);
    fill(w);
    EXPECT_TRUE(w.flush());
    return sink.text;
}

TEST(Writer, LineEndsBecomeCrLfAndNothingElseChanges) {
    auto fill = [](TextWriter& w) {
        w.text(span_of(std::string("a\nb\r\0\n", 6)).ptr, 6);
        w.put('x');
        w.newline();
        w.raw(reinterpret_cast<const Byte*>("\xA0yz"), 3);
        w.text("\n\n");
    };
    const char kExpected[] = "a\r\nb\r\0\r\nx\r\n\xA0yz\r\n\r\n";
    const std::string expected(kExpected, sizeof kExpected - 1);
    for (std::size_t cap : {2u, 3u, 5u, 64u}) EXPECT_EQ(write_with(cap, fill), expected) << "cap " << cap;
}

// Messages: an LF stays an LF, and a CR of the text stays as it is.
TEST(Writer, LfLineEndsWriteEachLfAlone) {
    for (std::size_t cap : {2u, 3u, 64u}) {
        StringSink sink;
        TextWriter w(sink, cap, LineEnd::lf);
        w.text("a\nb\r\n");
        w.newline();
        ASSERT_TRUE(w.flush());
        EXPECT_EQ(sink.text, "a\nb\r\n\n") << "cap " << cap;
    }
}

TEST(Writer, LargeWritesPassThroughWhole) {
    const std::string big(100000, 'q');
    StringSink sink;
    TextWriter w(sink, 16);
    w.put('a');
    w.raw(span_of(big).ptr, big.size());
    w.text(span_of(big + "\n").ptr, big.size() + 1);
    ASSERT_TRUE(w.flush());
    EXPECT_EQ(sink.text, "a" + big + big + "\r\n");
}

TEST(Writer, FailedWriteIsRememberedAndLaterOutputDropped) {
    StringSink sink(7);
    TextWriter w(sink, 4);
    w.text("abc\n");
    EXPECT_TRUE(w.flush());  // "abc\r\n" fits the sink; the rest does not
    w.text("more\n");
    EXPECT_FALSE(w.flush());
    EXPECT_FALSE(w.ok());
    w.text("x\n");
    EXPECT_FALSE(w.flush());
    EXPECT_EQ(sink.text, "abc\r\n");
}

const char kAlphabet[] = "ab\n\r\x1A";

std::string random_text(std::uint64_t& state, std::size_t len) {
    std::string s;
    for (std::size_t i = 0; i < len; ++i) {
        std::size_t pick = next_random(state) % (sizeof kAlphabet + 1);
        s += pick == sizeof kAlphabet ? '\0' : pick == sizeof kAlphabet - 1 ? 'z' : kAlphabet[pick];
    }
    return s;
}

struct ModelReadCase {
    const char* name;
    std::string raw;
};

const std::vector<ModelReadCase> kModelReadCases = {
    {"crlf_lines", "one\r\ntwo\r\n"},
    {"lone_cr_kept", "a\rb\r\n\rc\r"},
    {"cr_cr_lf", "a\r\r\nb"},
    {"ctrl_z_ends_input", "a\r\nb\x1A\r\nc\r\n"},
    {"cr_before_ctrl_z", "a\r\x1A\n"},
    {"lf_after_ctrl_z_not_paired", "a\r\x1A"},
    {"zero_bytes", std::string("a\0b\r\n\0\r\n", 8)},
    {"long_line_across_chunks", std::string(5000, 'x') + "\r\n" + std::string(3, 'y')},
    {"only_crs", "\r\r\r"},
};

TEST(ReaderModel, MatchesModelAtEveryPieceAndChunkSize) {
    for (const ModelReadCase& c : kModelReadCases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{64}, std::size_t{1} << 20, kLendWhole}) {
            for (std::size_t chunk : {2u, 3u, 5u, 16u, 4096u}) {
                EXPECT_EQ(read_lines(c.raw, piece, chunk), tamrel_model::read_lines(c.raw))
                    << c.name << " piece " << piece << " chunk " << chunk;
            }
        }
    }
}

TEST(ReaderModel, RandomSweepMatchesModel) {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int round = 0; round < 3000; ++round) {
        std::string raw = random_text(state, next_random(state) % 200);
        std::size_t piece = 1 + next_random(state) % 40;
        if (round % 4 == 0) piece = kLendWhole;
        std::size_t chunk = 2 + next_random(state) % 70;
        ASSERT_EQ(read_lines(raw, piece, chunk), tamrel_model::read_lines(raw))
            << "round " << round << " piece " << piece << " chunk " << chunk;
    }
}

// next_lines hands out every whole line read so far, as read, and
// given-back bytes come again: together they are the text up to a Ctrl-Z,
// whatever the piece and chunk sizes.
TEST(ReaderModel, LinesAsReadWithGivenBackBytes) {
    std::uint64_t state = 0x1F83D9ABFB41BD6Bull;
    for (int round = 0; round < 3000; ++round) {
        std::string raw = random_text(state, next_random(state) % 200);
        std::size_t piece = 1 + next_random(state) % 40;
        StringSource src(raw, round % 4 == 0 ? kLendWhole : piece);
        TextReader reader(src, 2 + next_random(state) % 70);
        std::string got;
        Span text;
        while (reader.next_lines(text)) {
            std::string piece = string_of(text);
            ASSERT_FALSE(piece.empty()) << "round " << round;
            std::size_t lf = piece.find('\n');
            ASSERT_TRUE(lf == std::string::npos ? true : piece.back() == '\n') << "round " << round;
            std::size_t back = next_random(state) % 3 == 0 ? next_random(state) % piece.size() : 0;
            if (back > 0) reader.unread(back);
            got += piece.substr(0, piece.size() - back);
        }
        ASSERT_FALSE(reader.failed());
        std::size_t z = raw.find('\x1A');
        ASSERT_EQ(got, raw.substr(0, z)) << "round " << round << " " << ::testing::PrintToString(raw);
    }
}

// --lf: each CR right before an LF goes, wherever the writes are split.
TEST(LfOnly, DropsTheCrOfEachCrLfAcrossEverySplit) {
    struct Row {
        std::string in;
        std::string want;
    };
    const Row rows[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"\r\n\r\n", "\n\n"},
        {"lone\rcr\r", "lone\rcr\r"},
        {"x\r\r\n", "x\r\n"},
        {"\r\r\r", "\r\r\r"},
        {"bare\nlf", "bare\nlf"},
        {std::string("z\0\r\n\0", 5), std::string("z\0\n\0", 4)},
        {"", ""},
    };
    for (const Row& row : rows) {
        for (std::size_t split = 0; split <= row.in.size(); ++split) {
            StringSink sink;
            LfOnlySink lf(sink);
            ASSERT_TRUE(lf.write_all(span_of(row.in).ptr, split));
            ASSERT_TRUE(lf.write_all(span_of(row.in).ptr + split, row.in.size() - split));
            ASSERT_TRUE(lf.finish());
            EXPECT_EQ(sink.text, row.want) << "split at " << split << " of \"" << row.in << "\"";
        }
    }
}

TEST(LfOnly, OneByteAtATimeAndFailuresPassedOn) {
    const std::string in = "a\r\n\rb\r";
    StringSink sink;
    LfOnlySink lf(sink);
    for (char c : in) ASSERT_TRUE(lf.write_all(reinterpret_cast<const Byte*>(&c), 1));
    ASSERT_TRUE(lf.finish());
    EXPECT_EQ(sink.text, "a\n\rb\r");

    StringSink full(2);
    LfOnlySink failing(full);
    EXPECT_FALSE(failing.write_all(span_of(in).ptr, in.size()));
}

// Long writes go 16 bytes at a time: against a byte-by-byte model, on text
// thick with CR, LF and pairs of them, split anywhere.
TEST(LfOnly, LongWritesMatchAByteModel) {
    std::mt19937 gen(7);
    const char alphabet[] = {'a', '\r', '\n', 'b', '\r'};
    for (int round = 0; round < 50; ++round) {
        std::string in(static_cast<std::size_t>(gen() % 3000), 'x');
        for (char& c : in) c = alphabet[gen() % sizeof alphabet];
        std::string want;
        for (std::size_t i = 0; i < in.size(); ++i)
            if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) want += in[i];
        StringSink sink;
        LfOnlySink lf(sink);
        std::size_t at = 0;
        while (at < in.size()) {
            std::size_t piece = std::min<std::size_t>(in.size() - at, gen() % 700);
            ASSERT_TRUE(lf.write_all(span_of(in).ptr + at, piece));
            at += piece;
        }
        ASSERT_TRUE(lf.finish());
        ASSERT_EQ(sink.text, want) << "round " << round;
    }
}

// A head read ahead, then the whole input read by a reader as if nothing
// had been: from sources that hand out pieces, that lend the whole input,
// and with heads shorter than, as long as and longer than the input.
struct HeadCase {
    const char* name;
    std::size_t size;
    std::size_t piece;  // kLendWhole: lent whole
    std::size_t head;
};

const std::vector<HeadCase> kHeads = {
    {"empty", 0, 7, 16},
    {"head_within_one_piece", 1000, 4096, 10},
    {"head_over_many_pieces", 100000, 777, 65536},
    {"head_the_whole_input", 5000, 333, 5000},
    {"head_longer_than_the_input", 5000, 333, 1 << 20},
    {"lent_whole", 100000, kLendWhole, 65536},
    {"lent_whole_head_longer", 1000, kLendWhole, 1 << 20},
};

TEST(HeadSourceTest, HeadThenEverythingAgain) {
    for (const HeadCase& c : kHeads) {
        std::string text;
        for (std::size_t i = 0; i < c.size; ++i)
            text += i % 61 == 60 ? '\n' : static_cast<char>('a' + i % 26);
        StringSource src(text, c.piece);
        HeadSource head_source(src);
        Span head;
        ASSERT_TRUE(head_source.read_head(c.head, head)) << c.name;
        EXPECT_EQ(string_of(head), text.substr(0, c.head)) << c.name;
        TextReader reader(head_source, 1000);
        std::string again;
        Span line;
        while (reader.next_line(line)) again += string_of(line);
        EXPECT_FALSE(reader.failed()) << c.name;
        EXPECT_EQ(again, text) << c.name;
    }
}

TEST(HeadSourceTest, AFailureInTheHeadOrAfterIt) {
    const std::string text(10000, 'x');
    StringSource early(text, 100, 500);
    HeadSource early_head(early);
    Span head;
    EXPECT_FALSE(early_head.read_head(1000, head));

    StringSource late(text + "\n", 100, 5000);
    HeadSource late_head(late);
    ASSERT_TRUE(late_head.read_head(1000, head));
    EXPECT_EQ(head.len, 1000u);
    TextReader reader(late_head);
    Span line;
    while (reader.next_line(line)) {
    }
    EXPECT_TRUE(reader.failed());
}

}  // namespace
}  // namespace tamrel
