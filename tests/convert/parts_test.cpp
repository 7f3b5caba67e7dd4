// A large input converted in parts on several threads writes what one
// thread writes: the same bytes, the same tilde flag, the same read and
// write failures, wherever the parts begin and end. Documents laid out
// around the places parts are meant to begin, and random ones, in bytes
// and with character sets, read from a source that can fail or come up
// short anywhere; then the real binary on documents of some MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "codes/codevals.h"
#include "convert/convert.h"
#include "messages.h"
#include "model.h"
#include "platform/platform.h"
#include "run_binary.h"
#include "test_support.h"
#include "text/charset.h"
#include "text/textio.h"

namespace tamrel {
namespace {

namespace model = tamrel_model;

// Codes replaced by text, by nothing and by a longer code's text.
const std::vector<std::string> kTableLines = {"B\n",   "\n",   "D\n", "-\n",  "169\n",
                                              "(c)\n", "F5\n", "\n",  "MI\n", "m\n"};

struct Fixture {
    CodevalTable table;
    std::vector<model::Pair> pairs = model::table_of_file(codevals_text(kTableLines));
    Fixture() {
        StringSource src(codevals_text(kTableLines));
        TextReader reader(src);
        load_codevals(reader, table);
    }
};

// How a document is read: its bytes as they are, or decoded from a set into
// UTF-8; each document begins with `start`.
struct Mode {
    const char* name;
    bool decoded;
    Charset set;
    const char* start;
};
const Mode kModes[] = {
    {"bytes", false, Charset::ventura, ""},
    {"cp850", true, Charset::cp850, ""},
    {"UTF-8 with a byte-order mark", true, Charset::utf8, "\xEF\xBB\xBF"},
};

// A document, and where reading it or writing its output fails.
struct Doc {
    std::string raw;
    std::size_t lost_at = std::string::npos;  // the first byte that can't be read
    Loss loss = Loss::error;
    // How many bytes of the output `full` can be written, when not all.
    std::function<std::size_t(std::size_t full)> room;
    std::size_t piece = 1000;  // the most a read gives
};

struct Result {
    std::string out;
    bool tilde = false;
    bool read_failed = false;
    bool write_failed = false;
    std::size_t reads_at = 0;
    std::string unmatched;  // each listed code, its count and line
};

// Read anywhere, with the read of the input's first byte held back until
// the other reads have stopped for a while: the parts after the first are
// then converted before it, as many as there is room for, and wait for its
// turn.
class FirstPartLast : public StringSource {
public:
    using StringSource::StringSource;
    long read_at(std::uint64_t offset, Byte* buf, std::size_t cap) override {
        if (offset == 0) {
            hold();
        } else {
            note_read();
        }
        return StringSource::read_at(offset, buf, cap);
    }

private:
    static constexpr std::chrono::milliseconds kQuiet{10};
    void note_read() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++reads_;
        }
        read_.notify_all();
    }
    void hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const std::size_t seen = reads_;
            if (!read_.wait_for(lock, kQuiet, [&] { return reads_ != seen; })) return;
        }
    }
    std::mutex mutex_;
    std::condition_variable read_;
    std::size_t reads_ = 0;
};

// How the parts are read: as they come, or the first one last.
enum class Order { as_they_come, first_part_last };

Result convert(const Fixture& f, const Doc& doc, const Mode& mode, unsigned threads, std::size_t part,
               std::size_t full_size, bool list = false, Order order = Order::as_they_come) {
    ConvertOptions options;
    if (mode.decoded) options.decoding = &decoding_of(mode.set);
    options.threads = threads;
    options.part_bytes = part;
    options.list_unmatched = list;
    std::unique_ptr<StringSource> source =
        order == Order::first_part_last
            ? std::make_unique<FirstPartLast>(doc.raw, doc.piece, doc.lost_at, doc.loss)
            : std::make_unique<StringSource>(doc.raw, doc.piece, doc.lost_at, doc.loss);
    StringSource& src = *source;
    TextReader reader(src);
    FillingSink sink(doc.room ? doc.room(full_size) : std::string::npos);
    TextWriter out(sink);
    Conversion conv{f.table, DropList(), options};
    convert_stream(reader, out, conv);
    Result r;
    r.write_failed = !out.flush();
    r.out = sink.text;
    r.tilde = conv.record.tilde_used;
    r.read_failed = reader.failed();
    r.reads_at = src.reads_at();
    for (const UnmatchedCode& u : conv.unmatched())
        r.unmatched += string_of(Span(u.code)) + " " + std::to_string(u.count) + " " +
                       std::to_string(u.first_line) + "\n";
    return r;
}

// The whole document's output as the model writes it.
std::string model_output(const Fixture& f, const Doc& doc, const Mode& mode, bool& tilde) {
    model::Charset charset;
    if (mode.decoded) charset = model::charset_of(mode.set, Charset::ventura);
    return model::run({f.pairs, "", mode.decoded ? &charset : nullptr}, doc.raw, tilde);
}

std::string in_parts(unsigned threads, std::size_t part, Order order) {
    return " on " + std::to_string(threads) + " threads in parts of " + std::to_string(part) +
           (order == Order::first_part_last ? ", the first part read last" : "");
}

// One thread as the model says: a read fails when the text has not ended
// at a Ctrl-Z before the lost byte; a write fails when the output does not
// fit, after the bytes that do.
::testing::AssertionResult one_thread_as_model(const Doc& doc, const std::string& full, bool tilde,
                                               const Result& one) {
    const bool read_fails = doc.lost_at < doc.raw.size() && doc.raw.find('\x1A') >= doc.lost_at;
    if (one.read_failed != read_fails) return ::testing::AssertionFailure() << "one thread's read failure";
    if (read_fails) return ::testing::AssertionSuccess();
    const std::size_t room = doc.room ? doc.room(full.size()) : std::string::npos;
    if (one.write_failed != (room < full.size()))
        return ::testing::AssertionFailure() << "one thread's write failure";
    if (one.out != full.substr(0, room))
        return ::testing::AssertionFailure()
               << "one thread's output: " << tamrel_test::first_difference(one.out, full.substr(0, room));
    if (!one.write_failed && one.tilde != tilde)
        return ::testing::AssertionFailure() << "one thread's tilde flag";
    return ::testing::AssertionSuccess();
}

// On 2, 3 and 4 threads in parts of `part` bytes, read in each of `orders`,
// the document gives what it gives on one.
// Before a failed read, what was written is not the document's output
// (convert_document keeps an old one), but no byte of it is wrong: it is the start of
// the whole output.
::testing::AssertionResult parts_match_one_thread(const Fixture& f, const Doc& doc, const Mode& mode,
                                                  std::size_t part, std::initializer_list<Order> orders) {
    bool tilde = false;
    const std::string full = model_output(f, doc, mode, tilde);
    const Result one = convert(f, doc, mode, 1, part, full.size());
    ::testing::AssertionResult modelled = one_thread_as_model(doc, full, tilde, one);
    if (!modelled) return modelled;
    for (unsigned threads = 2; threads <= 4; ++threads) {
        for (Order order : orders) {
            const Result many = convert(f, doc, mode, threads, part, full.size(), false, order);
            const std::string where = in_parts(threads, part, order);
            if (many.reads_at == 0) return ::testing::AssertionFailure() << "not read in parts" << where;
            if (many.read_failed != one.read_failed)
                return ::testing::AssertionFailure() << "read failure " << many.read_failed << where;
            if (many.write_failed != one.write_failed)
                return ::testing::AssertionFailure() << "write failure " << many.write_failed << where;
            if (one.read_failed) {
                if (full.compare(0, many.out.size(), many.out) != 0)
                    return ::testing::AssertionFailure() << "wrong bytes before a failed read" << where;
                continue;
            }
            if (many.out != one.out)
                return ::testing::AssertionFailure()
                       << tamrel_test::first_difference(many.out, one.out) << where;
            if (!one.write_failed && many.tilde != one.tilde)
                return ::testing::AssertionFailure() << "tilde flag " << many.tilde << where;
        }
    }
    return ::testing::AssertionSuccess();
}

// The sizes of parts the documents are laid out for: every byte a part's
// meant beginning, parts of a few bytes, and parts larger than a read.
const std::size_t kPartSizes[] = {1, 2, 3, 5, 16, 64, 4096};
// Parts in a document: parts go in parts only from 8 on.
constexpr std::size_t kUnitsInADocument = 12;

// ---- Documents laid out around the parts' meant beginnings ---------------------

// Paragraphs and tag lines whose codes all close and are known or set off:
// no "~", no Ctrl-Z. Bytes from 0x80 on, some of them UTF-8 and some not.
const std::vector<std::string> kQuietPieces = {"@BODY TEXT = ",
                                               "@H = ",
                                               "word ",
                                               "<B>",
                                               "<D>",
                                               "<169>",
                                               "_",
                                               "\xA0",
                                               "\xC3\xA9",
                                               "\r\n",
                                               "\r\n\r\n",
                                               "\n",
                                               "<D\r\n>",
                                               "<F5>",
                                               "\r",
                                               "@",
                                               "<MI>",
                                               "<$Ia;b>",
                                               "<P>",
                                               "<>",
                                               "@X = \r\n",
                                               "\xE2\x82\r\n",
                                               "\xF0\x9F\x98\x80"};
// And codes written as "~", and "<" and ">" on their own.
const std::vector<std::string> kNoisyPieces = [] {
    std::vector<std::string> pieces = kQuietPieces;
    for (const char* p : {"<ZZ>", "<", ">", "x<y", "<B\r\nQ>", "<Q\r\n\r\n"}) pieces.push_back(p);
    return pieces;
}();

// A document built for parts of `part` bytes, in `unit`s of a few parts
// (of one, when parts are large) so that a small part size still gives a
// document of some length.
struct Layout {
    Layout(std::size_t part_bytes, const Mode& mode)
        : part(part_bytes), unit(std::max<std::size_t>(part_bytes, 40)), state(0x243F6A8885A308D3ull + part) {
        doc.raw = mode.start;
    }
    std::string& raw() { return doc.raw; }
    std::size_t size() const { return doc.raw.size(); }
    // Pieces drawn from `pieces` up to at least `n` bytes in all.
    void pieces_to(std::size_t n, const std::vector<std::string>& pieces = kQuietPieces) {
        while (size() < n) raw() += pieces[next_random(state) % pieces.size()];
    }
    // An ordinary line, or just its line end, that ends at `n`, so that a
    // line starts there; nothing when at or past it.
    void line_to(std::size_t n) {
        if (size() + 2 <= n) {
            raw().append(n - size() - 2, 'w');
            raw() += "\r\n";
        } else if (size() + 1 == n) {
            raw() += "\n";
        }
    }
    // The first place from `n` on where a part is meant to begin.
    std::size_t part_at_or_after(std::size_t n) const { return (n + part - 1) / part * part; }
    // Lines of `line` up to `n` bytes.
    void lines_to(std::size_t n, const std::string& line) {
        while (size() < n) raw() += line;
    }
    std::size_t end() const { return kUnitsInADocument * unit; }
    // `bytes` where a part is meant to begin, a few parts in, at a line
    // start; any pieces before and after.
    void at_a_part_meant_beginning(const std::string& bytes) {
        pieces_to(3 * unit);
        line_to(part_at_or_after(size() + 2));
        raw() += bytes;
        pieces_to(end(), kNoisyPieces);
    }

    std::size_t part;
    std::size_t unit;
    std::uint64_t state;
    Doc doc;
};

struct Case {
    const char* name;
    std::function<void(Layout&)> build;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"quiet_paragraphs", [](Layout& l) { l.pieces_to(l.end()); }},
    {"any_paragraphs", [](Layout& l) { l.pieces_to(l.end(), kNoisyPieces); }},
    {"code_left_open_across_many_parts",
     [](Layout& l) {
         l.pieces_to(2 * l.unit);
         l.line_to(l.size() + 2);
         l.raw() += "@BODY = a set-off code <$Iopen";
         l.lines_to(8 * l.unit, "\r\nthe code goes on_");
         l.raw() += " and ends> here\r\n";
         l.pieces_to(l.end());
     }},
    {"code_left_open_that_never_closes",
     [](Layout& l) {
         l.pieces_to(l.unit);
         l.line_to(l.size() + 2);
         l.raw() += "@BODY = <B open";
         l.lines_to(6 * l.unit, "\r\nno bracket closes it_<D");
         l.raw() += "\r\n\r\n";
         l.pieces_to(l.end(), kNoisyPieces);
     }},
    {"paragraph_longer_than_many_parts",
     [](Layout& l) {
         l.pieces_to(l.unit);
         l.line_to(l.size() + 2);
         l.raw() += "@BODY = ";
         l.lines_to(9 * l.unit, "word <B>word_<169> \xA0<D\r\n>\r\n");
         l.pieces_to(l.end());
     }},
    {"no_line_end_at_all",
     [](Layout& l) {
         l.pieces_to(l.end(), {"word ", "<B>", "\r", "_<169>", "\xC3\xA9", "<ZZ>", "<", "@", "=", "<$I\r>"});
     }},
    // Parts that begin where they are meant to, each with a paragraph that
    // runs `d` bytes past the next part's meant beginning, where an empty
    // line begins that part: at distances around the sizes of reads, so
    // that a line's first byte comes in one read and the rest in the next.
    {"empty_line_at_distances_around_a_read",
     [](Layout& l) {
         std::vector<std::size_t> distances = {0, 2, 3, 4093, 4094, 4095, 4096, 4097};
         if (l.part >= 64) {
             for (std::size_t d : {kReadChunk - 1, kReadChunk, kReadChunk + 4094, kReadChunk + 4095})
                 distances.push_back(d);
         }
         for (std::size_t d : distances) {
             l.line_to(l.part_at_or_after(l.size() + 2));
             const std::size_t next_meant = l.size() + l.part;
             l.raw() += "\r\n";
             l.line_to(next_meant + d);
             l.raw() += "\r\n";
         }
         l.pieces_to(l.size() + l.end());
     }},
    {"only_line_ends",
     [](Layout& l) {
         l.pieces_to(l.end(), {"\r\n", "\n", "\r\r\n", "\r\n\r\n"});
     }},
    {"lone_carriage_returns_at_line_starts",
     [](Layout& l) {
         l.pieces_to(l.end(), {"\r@BODY = x\r\n", "\r\r\n", "\rword\n", "\r\n", "@A = \r", "\r", "<B\r>\r"});
         l.raw() += "\r";
     }},
    {"tag_lines_at_every_place",
     [](Layout& l) {
         l.pieces_to(l.end(), {"@A = x<B\r\n", "@B = y>\r\n", "@C = \r\n", "@\r\n", "@D = <D\r\n", "\r\n",
                               "@E=\r\n", "@"});
     }},
    {"ctrl_z_in_an_early_part_codes_written_as_tildes_after_it",
     [](Layout& l) {
         l.pieces_to(l.unit + l.unit / 2);
         l.raw() += "\x1A<ZZ>";
         l.pieces_to(l.end(), kNoisyPieces);
     }},
    {"ctrl_z_where_a_part_is_meant_to_begin", [](Layout& l) { l.at_a_part_meant_beginning("\x1A"); }},
    {"ctrl_z_after_an_empty_line_that_begins_a_part",
     [](Layout& l) { l.at_a_part_meant_beginning("\r\n\x1A"); }},
    {"ctrl_z_in_a_tag_line_that_begins_a_part", [](Layout& l) { l.at_a_part_meant_beginning("@\x1A"); }},
    {"ctrl_z_at_the_very_end",
     [](Layout& l) {
         l.pieces_to(l.end());
         l.raw() += "\x1A";
     }},
    {"code_written_as_a_tilde_only_in_the_last_part",
     [](Layout& l) {
         l.pieces_to(l.end());
         l.line_to(l.size() + 2);
         l.raw() += "@BODY = <ZZ>";
     }},
    {"code_written_as_a_tilde_only_after_a_ctrl_z",
     [](Layout& l) {
         l.pieces_to(2 * l.unit);
         l.raw() += "\x1A";
         l.pieces_to(5 * l.unit);
         l.raw() += "<ZZ>\r\n<ZZ>";
         l.pieces_to(l.end());
     }},
    {"code_written_as_a_tilde_first_and_again_in_the_last_part",
     [](Layout& l) {
         l.raw() += "<ZZ>";
         l.pieces_to(l.end());
         l.raw() += "<ZZ>";
     }},
};

// Every mode and size of parts: the cases below and the failures after.
class Parts : public ::testing::TestWithParam<Case> {};

TEST_P(Parts, AsOnOneThread) {
    Fixture f;
    for (const Mode& mode : kModes) {
        for (std::size_t part : kPartSizes) {
            Layout layout(part, mode);
            GetParam().build(layout);
            ASSERT_TRUE(parts_match_one_thread(f, layout.doc, mode, part,
                                               {Order::as_they_come, Order::first_part_last}))
                << mode.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Parts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// ---- Reads and writes that fail ------------------------------------------------

std::size_t half(std::size_t full) { return full / 2; }

const Case kFailures[] = {
    {"read_fails_in_the_middle",
     [](Layout& l) {
         l.pieces_to(l.end(), kNoisyPieces);
         l.doc.lost_at = l.size() / 2;
     }},
    {"input_comes_up_short_in_the_middle",
     [](Layout& l) {
         l.pieces_to(l.end(), kNoisyPieces);
         l.doc.lost_at = l.size() / 2;
         l.doc.loss = Loss::shrunk;
     }},
    {"read_fails_where_a_part_is_meant_to_begin",
     [](Layout& l) {
         l.pieces_to(l.end());
         l.doc.lost_at = l.part_at_or_after(l.size() / 2);
     }},
    {"input_comes_up_short_at_a_line_that_begins_a_part",
     [](Layout& l) {
         l.pieces_to(5 * l.unit);
         l.line_to(l.part_at_or_after(l.size() + 2));
         l.doc.lost_at = l.size();
         l.raw() += "\r\n";
         l.pieces_to(l.end());
         l.doc.loss = Loss::shrunk;
     }},
    {"read_fails_at_the_last_byte",
     [](Layout& l) {
         l.pieces_to(l.end());
         l.doc.lost_at = l.size() - 1;
     }},
    {"read_fails_at_the_second_byte",
     [](Layout& l) {
         l.pieces_to(l.end());
         l.doc.lost_at = 1;
     }},
    // The text ended at the Ctrl-Z: what can't be read after it is no loss.
    {"read_fails_right_after_a_ctrl_z",
     [](Layout& l) {
         l.pieces_to(6 * l.unit);
         l.raw() += "\x1A";
         l.doc.lost_at = l.size() + 1;
         l.pieces_to(l.end());
     }},
    {"input_comes_up_short_right_after_a_ctrl_z",
     [](Layout& l) {
         l.pieces_to(6 * l.unit);
         l.raw() += "\x1A";
         l.doc.lost_at = l.size();
         l.doc.loss = Loss::shrunk;
         l.pieces_to(l.end());
     }},
    {"input_comes_up_short_after_a_ctrl_z_that_begins_a_part",
     [](Layout& l) {
         l.pieces_to(6 * l.unit);
         l.line_to(l.part_at_or_after(l.size() + 2));
         l.raw() += "\r\n\x1A";
         l.doc.lost_at = l.size() + l.unit / 2;
         l.doc.loss = Loss::shrunk;
         l.pieces_to(l.end());
     }},
    {"write_fails_in_the_middle",
     [](Layout& l) {
         l.pieces_to(l.end(), kNoisyPieces);
         l.doc.room = half;
     }},
    {"write_fails_at_once",
     [](Layout& l) {
         l.pieces_to(l.end(), kNoisyPieces);
         l.doc.room = [](std::size_t) { return std::size_t{0}; };
     }},
    {"write_fails_at_the_last_byte",
     [](Layout& l) {
         l.pieces_to(l.end(), kNoisyPieces);
         l.doc.room = [](std::size_t full) { return full - 1; };
     }},
    {"output_fills_the_room_exactly",
     [](Layout& l) {
         l.pieces_to(l.end(), kNoisyPieces);
         l.doc.room = [](std::size_t full) { return full; };
     }},
};

INSTANTIATE_TEST_SUITE_P(Failures, Parts, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// ---- A part's output that outgrows its writer ----------------------------------

// Read anywhere, with the first read of the first byte held back until
// something has been written, or a while has passed.
class HeldSource : public ByteSource {
public:
    explicit HeldSource(std::string text) : text_(std::move(text)) {}

    long read_some(Byte*, std::size_t) override { return -1; }  // read only anywhere here
    std::uint64_t size_for_read_at() const override { return text_.size(); }
    long read_at(std::uint64_t offset, Byte* buf, std::size_t cap) override {
        if (offset == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            written_.wait_for(lock, std::chrono::milliseconds(300), [this] { return was_written_; });
        }
        if (offset >= text_.size()) return 0;
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t n = std::min(cap, text_.size() - at);
        std::memcpy(buf, text_.data() + at, n);
        return static_cast<long>(n);
    }
    void now_written() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            was_written_ = true;
        }
        written_.notify_all();
    }

private:
    std::string text_;
    std::mutex mutex_;
    std::condition_variable written_;
    bool was_written_ = false;
};

class TellingSink : public ByteSink {
public:
    explicit TellingSink(HeldSource& source) : source_(source) {}
    bool write_all(const Byte* data, std::size_t n) override {
        text.append(reinterpret_cast<const char*>(data), n);
        source_.now_written();
        return true;
    }
    std::string text;

private:
    HeldSource& source_;
};

// The second part writes a set-off code larger than its writer's buffer
// while the first part is still being read: those bytes wait for the first
// part's turn.
TEST(PartsOrder, OutputLargerThanTheWritersBufferWaitsForThePartBefore) {
    Fixture f;
    const std::size_t part = 4096;
    Layout layout(part, kModes[0]);
    layout.pieces_to(part / 2);
    layout.line_to(part);
    layout.raw() += "\r\n@BODY = <$I" + std::string(kWriteBuffer + kWriteBuffer / 4, 'w') + ">\r\n";
    layout.pieces_to(layout.size() + layout.end());
    HeldSource src(layout.doc.raw);
    TextReader reader(src);
    TellingSink sink(src);
    TextWriter out(sink);
    ConvertOptions options;
    options.threads = 2;
    options.part_bytes = part;
    Conversion conv{f.table, DropList(), options};
    convert_stream(reader, out, conv);
    EXPECT_TRUE(out.flush());
    EXPECT_FALSE(reader.failed());
    bool tilde = false;
    EXPECT_EQ(tamrel_test::first_difference(sink.text, model_output(f, layout.doc, kModes[0], tilde)),
              "equal");
}

// ---- Running out of memory ----------------------------------------------------

// Runs out of memory on its `fails_at`-th write (from 1), as a sink that
// grows a buffer for what it is given may; writes what it is given before.
class ShortOfMemorySink : public ByteSink {
public:
    explicit ShortOfMemorySink(std::size_t fails_at) : fails_at_(fails_at) {}
    bool write_all(const Byte* data, std::size_t n) override {
        if (++writes_ == fails_at_) throw std::bad_alloc();
        text.append(reinterpret_cast<const char*>(data), n);
        return true;
    }
    std::string text;

private:
    std::size_t fails_at_;
    std::size_t writes_ = 0;
};

// One run, kept on the heap: a run that hangs is left behind with it.
struct OutOfMemoryRun {
    OutOfMemoryRun(const Doc& doc, std::size_t fails_at)
        : src(doc.raw, doc.piece, doc.lost_at, doc.loss), reader(src), sink(fails_at), out(sink) {}
    FirstPartLast src;
    TextReader reader;
    ShortOfMemorySink sink;
    TextWriter out;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    bool threw = false;
};

// A part's output that can't be written for want of memory ends the run in
// that part's turn, as it ends the read loop: the run ends, saying so, and
// writes nothing after it. So too when the part is one that was done before
// its turn and is written by the thread that wrote the part before it.
TEST(PartsOutOfMemory, AWriteShortOfMemoryEndsTheRun) {
    struct Row {
        unsigned threads;
        std::size_t fails_at;  // the write, from 1, that runs out of memory
    };
    const Row rows[] = {{2, 1}, {2, 2}, {2, 3}, {3, 2}, {4, 2}, {4, 4}};
    constexpr auto kLongest = std::chrono::seconds(10);
    // Left behind with a run that hangs, whose threads still look in it.
    const auto* f = new Fixture;
    const std::size_t part = 64;
    for (const Row& row : rows) {
        Layout layout(part, kModes[0]);
        layout.pieces_to(layout.end());
        bool tilde = false;
        const std::string full = model_output(*f, layout.doc, kModes[0], tilde);
        ConvertOptions options;
        options.threads = row.threads;
        options.part_bytes = part;
        auto* run = new OutOfMemoryRun(layout.doc, row.fails_at);
        auto* conv = new Conversion{f->table, DropList(), options};
        std::thread converting([run, conv] {
            try {
                convert_stream(run->reader, run->out, *conv);
            } catch (const std::bad_alloc&) {
                run->threw = true;
            }
            {
                std::lock_guard<std::mutex> lock(run->mutex);
                run->ended = true;
            }
            run->ended_cv.notify_all();
        });
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(run->mutex);
            ended = run->ended_cv.wait_for(lock, kLongest, [run] { return run->ended; });
        }
        const std::string where = " on " + std::to_string(row.threads) + " threads, write " +
                                  std::to_string(row.fails_at) + " short of memory";
        if (!ended) {
            // Hung: the run and its threads are left as they are.
            converting.detach();
            ADD_FAILURE() << "the run never ended" << where;
            continue;
        }
        converting.join();
        EXPECT_TRUE(run->threw) << where;
        EXPECT_EQ(full.compare(0, run->sink.text.size(), run->sink.text), 0) << where;
        EXPECT_LT(run->sink.text.size(), full.size()) << where;
        delete conv;
        delete run;
    }
    if (!::testing::Test::HasFailure()) delete f;
}

// ---- Random documents -------------------------------------------------------------

// Documents of any pieces with a Ctrl-Z in some, read a few bytes at a time,
// some with a read or a write that fails, in parts of every small size
// they are large enough for.
TEST(PartsRandom, WriteWhatOneThreadWrites) {
    Fixture f;
    std::uint64_t state = 0x13198A2E03707344ull;
    for (const Mode& mode : kModes) {
        for (int round = 0; round < 60; ++round) {
            Doc doc;
            doc.raw = mode.start + random_pieces(state, kNoisyPieces, 400);
            if (round % 4 == 1 && !doc.raw.empty()) doc.raw[next_random(state) % doc.raw.size()] = '\x1A';
            doc.piece = 1 + next_random(state) % 50;
            if (round % 5 == 2 && !doc.raw.empty()) {
                doc.lost_at = next_random(state) % doc.raw.size();
                doc.loss = round % 2 == 0 ? Loss::error : Loss::shrunk;
            }
            if (round % 5 == 4) doc.room = half;
            for (std::size_t part : kPartSizes) {
                if (doc.raw.size() / part < kUnitsInADocument) continue;
                ASSERT_TRUE(parts_match_one_thread(f, doc, mode, part, {Order::as_they_come}))
                    << mode.name << " round " << round;
            }
        }
    }
}

// The codes written as "~" are listed with the input line of each one's
// first "<", counted over the whole input: the same as on one thread.
TEST(PartsRandom, UnmatchedCodesListedAsOnOneThread) {
    Fixture f;
    std::uint64_t state = 0xA4093822299F31D0ull;
    for (int round = 0; round < 40; ++round) {
        Doc doc;
        doc.raw = random_pieces(state, kNoisyPieces, 400);
        const Result one = convert(f, doc, kModes[0], 1, 1, 0, true);
        const Result many = convert(f, doc, kModes[0], 2, 1, 0, true);
        ASSERT_EQ(many.unmatched, one.unmatched) << "round " << round;
        ASSERT_EQ(many.out, one.out) << "round " << round;
        ASSERT_EQ(many.tilde, one.tilde) << "round " << round;
    }
}

// ---- One thread ----------------------------------------------------------------------

// From kPartsFrom on, an input that can be read anywhere goes in parts on
// one thread too (its memory then stays a part's), with the bytes of the
// read loop; below it, or with the unmatched codes listed, it does not.
TEST(PartsOneThread, LargeInputsGoInPartsWithTheSameBytes) {
    struct Row {
        const char* what;
        std::size_t size;
        bool list;
        bool in_parts;
        std::size_t lost_at;
    };
    const auto from = static_cast<std::size_t>(kPartsFrom);
    const Row rows[] = {
        {"a byte short of the size for parts", from - 1, false, false, std::string::npos},
        {"the size for parts", from, false, true, std::string::npos},
        {"larger, a byte lost in the middle", from + kPartBytes * 3 / 2, false, true, from / 2 + 17},
        {"larger, the unmatched codes listed", from + 1000, true, false, std::string::npos},
    };
    Fixture f;
    for (const Row& row : rows) {
        Layout layout(kPartBytes, kModes[0]);
        layout.pieces_to(row.size - 2, kNoisyPieces);
        layout.raw().resize(row.size - 2, 'w');
        layout.raw() += "\r\n";
        layout.doc.lost_at = row.lost_at;
        layout.doc.piece = kPartBytes;
        const Result one = convert(f, layout.doc, kModes[0], 1, kPartBytes, 0, row.list);
        EXPECT_EQ(one.reads_at > 0, row.in_parts) << row.what;
        if (!row.in_parts) continue;  // the read loop, as everywhere else
        bool tilde = false;
        const std::string full = model_output(f, layout.doc, kModes[0], tilde);
        EXPECT_TRUE(one_thread_as_model(layout.doc, full, tilde, one)) << row.what;
    }
}

// ---- The real binary ----------------------------------------------------------------

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Large enough for the binary to take two threads.
constexpr auto kLargeDocument = static_cast<std::size_t>(kPartsFrom + kMiB);

// What --lf makes of the output: each CR LF an LF.
std::string lf_only(const std::string& dos) {
    std::string out;
    for (std::size_t i = 0; i < dos.size(); ++i)
        if (!(dos[i] == '\r' && i + 1 < dos.size() && dos[i + 1] == '\n')) out += dos[i];
    return out;
}

// Documents large enough for the binary to convert in parts, on two threads
// where there are two processors (on one, the same bytes on one thread):
// one with a code left open over a paragraph of a MiB, one with --lf and in
// UTF-8 with a byte-order mark.
TEST(PartsRun, BinaryWritesWhatTheModelSaysOnLargeDocuments) {
    if (processors_available() < 2) std::printf("one processor: the binary runs on one thread\n");
    struct Row {
        const char* what;
        std::vector<std::string> options;
        const Mode& mode;
        bool lf;
        std::function<void(Layout&)> build;
    };
    const Row rows[] = {
        {"a code left open over a MiB",
         {},
         kModes[0],
         false,
         [](Layout& l) {
             l.pieces_to(3 * kMiB, kNoisyPieces);
             l.raw() += "\r\n@BODY = <$Iopen";
             // Long lines: the model looks through the code from its start at each.
             l.lines_to(4 * kMiB, "\r\n" + std::string(4000, 'w') + "_");
             l.raw() += ">\r\n";
             l.pieces_to(kLargeDocument, kNoisyPieces);
         }},
        {"with --lf, in UTF-8 with a byte-order mark",
         {"--lf", "--charset=utf-8"},
         kModes[2],
         true,
         [](Layout& l) { l.pieces_to(kLargeDocument + 7, kNoisyPieces); }},
    };
    Fixture f;
    for (const Row& row : rows) {
        Layout layout(kPartBytes, row.mode);
        row.build(layout);
        tamrel_test::TempDir dir;
        dir.write("codevals", codevals_text(kTableLines));
        dir.write("in.txt", layout.doc.raw);
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"in.txt", "out.txt"});
        const tamrel_test::RunResult r = tamrel_test::run_tamrel(dir.path(), args);
        bool tilde = false;
        std::string want = model_output(f, layout.doc, row.mode, tilde);
        if (row.lf) want = lf_only(want);
        EXPECT_EQ(r, (tamrel_test::RunResult{0, tilde ? tamrel_test::tilde_notice("out.txt") : ""}))
            << row.what << ": " << tamrel_test::visible(r.out);
        EXPECT_EQ(tamrel_test::first_difference(dir.read("out.txt"), want), "equal") << row.what;
    }
}

}  // namespace
}  // namespace tamrel
