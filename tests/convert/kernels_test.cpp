// Every kernel of the converter against the plain model of the rules in
// model.h, on tables of cases and on deterministic random sweeps: lines
// converted one by one and in one piece, through writers from small to
// roomy, with drop lists, and the real binary on large documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "model.h"
#include "run_binary.h"
#include "test_support.h"
#include "text/charset.h"

namespace tamrel {
namespace {

namespace model = tamrel_model;

// ---- Running the real code --------------------------------------------------

void load(const std::vector<std::string>& lines, CodevalTable& table) {
    StringSource src(codevals_text(lines));
    TextReader reader(src);
    load_codevals(reader, table);
}

const char* kernel_name(Kernel kernel) {
    switch (kernel) {
    case Kernel::reference:
        return "reference";
    case Kernel::portable:
        return "portable";
    case Kernel::sse2:
        return "sse2";
    case Kernel::avx2:
        return "avx2";
    case Kernel::avx512:
        return "avx512";
    case Kernel::fastest:
        return "fastest";
    }
    return "?";
}

// The kernels this build and processor can run; each of the others is
// left out and said so once.
std::vector<Kernel> kernels() {
    constexpr Kernel kAll[] = {Kernel::reference, Kernel::portable, Kernel::sse2, Kernel::avx2,
                               Kernel::avx512};
    static bool said[std::size(kAll)] = {};
    std::vector<Kernel> out;
    for (std::size_t i = 0; i < std::size(kAll); ++i) {
        if (kernel_available(kAll[i])) {
            out.push_back(kAll[i]);
        } else if (!said[i]) {
            std::printf("kernel %s is not available here\n", kernel_name(kAll[i]));
            said[i] = true;
        }
    }
    return out;
}

struct Converted {
    std::string out;
    std::size_t stop = 0;
    bool tilde = false;
};

Converted lines_with(Kernel kernel, const std::string& raw, const CodevalTable& table,
                     const std::string& drop, std::size_t cap, ConvertOptions options = {}) {
    StringSink sink;
    TextWriter out(sink, cap);
    Conversion conv{table, DropList(span_of(drop)), options};
    Converted c;
    c.stop = convert_lines(kernel, span_of(raw), out, conv);
    out.flush();
    c.out = sink.text;
    c.tilde = conv.record.tilde_used;
    return c;
}

std::string line_converted(const std::string& text, const CodevalTable& table, const std::string& drop,
                           std::size_t cap, bool& tilde, ConvertOptions options = {}) {
    StringSink sink;
    TextWriter out(sink, cap);
    Conversion conv{table, DropList(span_of(drop)), options};
    convert_joined(span_of(text), out, conv);
    out.flush();
    tilde = conv.record.tilde_used;
    return sink.text;
}

const std::size_t kWriterCaps[] = {2, 3, 17, 64, 300, kWriteBuffer};

// Keys that share prefixes, a key with a blank line after it, one longer
// than the hashed prefixes, and one key twice.
const std::vector<std::string> kTableLines = {
    "B\n",
    "\n",
    "BOLD\n",
    "*\n",
    "B^\n",
    "^\n",
    "196\n",
    "-\n",
    "19\n",
    "#\n",
    "N\n",
    " \n",
    "abcdefghijklmnopqrstu\n",
    "L\n",
    "B\n",
    "+\n",
    "\n",
    "blank key\n",
    "MI\n",
    "m\n",
    "LONG\n",
    "a replacement of more than thirty-two bytes",
};

// Every byte value the converter treats specially, and some it does not.
const char kAlphabet[] = "abB_<>@=\n\r\x1A\xA0\xAC\xFF JF$P19602NI^MLOD";

std::string random_text(std::uint64_t& state, std::size_t len, bool with_zero) {
    std::string s;
    for (std::size_t i = 0; i < len; ++i) {
        std::size_t pick = next_random(state) % (sizeof kAlphabet - 1 + (with_zero ? 2 : 0));
        if (pick >= sizeof kAlphabet - 1)
            s += pick == sizeof kAlphabet - 1 ? '\0' : static_cast<char>(next_random(state) & 0xFF);
        else
            s += kAlphabet[pick];
    }
    return s;
}

// ---- Line converter ---------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string line;
    std::string drop;
};

const std::vector<LineCase> kLineCases = {
    {"plain_run_over_many_blocks", std::string(100, 'w') + "\n", ""},
    {"events_at_every_block_edge",
     "0123456789abcde_0123456789abcde\xA0"
     "0123456789abcde<B>0123456789abcd\n",
     ""},
    {"code_straddles_block_edge", "0123456789abcd<BOLD>0123456789<196><19>\n", ""},
    {"code_longer_than_hashed_prefix", "x<abcdefghijklmnopqrs>y<abcdefghijklmnopqrstuv>\n", ""},
    {"code_with_line_end", "a<B\nOLD>b<N\n>\n", ""},
    {"long_line_with_every_kind",
     [] {
         std::string s = "@BODY TEXT = ";
         for (int i = 0; i < 200; ++i) s += "word_<B>x<D>\xA0<F5><$Ia;b><169>\xAC<>y";
         return s + "\n";
     }(),
     ""},
    {"unclosed_code_after_codes", "<B>a<N>b<cd\n", ""},
    // More run ends in one window than a kernel lists without a branch,
    // and than fit half a register of their places: a block whose first
    // window has 33, the last a code, after one whose first window listed
    // other places there.
    {"window_of_33_run_ends_the_last_a_code",
     "yy" + std::string(62, '@') + std::string(960, 'y') + "x" + std::string(32, '@') + "<B>" +
         std::string(28, 'y') + "<D>" + std::string(100, 'z') + "\n",
     ""},
    {"windows_full_of_run_ends", "x" + std::string(130, '@') + "<><B><><>" + std::string(100, 'z') + "\n",
     ""},
    {"window_full_of_codes",
     [] {
         std::string s = "a";
         for (int i = 0; i < 60; ++i) s += "<>";
         return s + "\n";
     }(),
     ""},
    {"drop_list", "<B>a<F5>b<>c<N>\n", "BF"},
    {"all_byte_values",
     [] {
         std::string s;
         for (int rep = 0; rep < 2; ++rep)
             for (int b = 0; b < 256; ++b) s += static_cast<char>(b == '>' ? 'x' : b);
         return s;
     }(),
     ""},
};

// Up to `most` pieces drawn at random; the last piece is kept only one time
// in `rare`.
template <std::size_t N>
std::string text_of_pieces(std::uint64_t& state, const char* const (&pieces)[N], std::size_t most,
                           std::uint64_t rare) {
    std::string raw;
    std::size_t count = next_random(state) % most;
    for (std::size_t j = 0; j < count; ++j) {
        std::size_t k = next_random(state) % N;
        if (k + 1 == N && next_random(state) % rare != 0) continue;
        raw += pieces[k];
    }
    return raw;
}

struct Fixture {
    CodevalTable table;
    std::vector<model::Pair> pairs = model::table_of_file(codevals_text(kTableLines));
    Fixture() { load(kTableLines, table); }
    model::Setup setup(const std::string& drop) const { return {pairs, drop}; }
};

// Every kernel here converts `raw` as the model does: where it stops, what
// it writes and the tilde flag; `next_cap` gives each kernel its writer's
// size.
template <class NextCap>
::testing::AssertionResult kernels_match_model(const Fixture& f, const std::string& raw,
                                               const model::LinesResult& want, const std::string& drop,
                                               NextCap next_cap, ConvertOptions options = {}) {
    for (Kernel k : kernels()) {
        const std::size_t cap = next_cap();
        Converted got = lines_with(k, raw, f.table, drop, cap, options);
        if (got.stop != want.stop || got.out != want.out || got.tilde != want.tilde)
            return ::testing::AssertionFailure()
                   << kernel_name(k) << " cap " << cap << ": stop " << got.stop << " (model " << want.stop
                   << "), tilde " << got.tilde << " (model " << want.tilde << "), out "
                   << ::testing::PrintToString(got.out) << " (model " << ::testing::PrintToString(want.out)
                   << ") for " << ::testing::PrintToString(raw);
    }
    return ::testing::AssertionSuccess();
}

// convert_joined, the rules for a piece of text (codes may run over its line
// ends), and convert_lines with every kernel over the same lines.
TEST(KernelsConvert, CasesMatchModelWithEveryKernelAndWriterSize) {
    Fixture f;
    for (const LineCase& c : kLineCases) {
        bool model_tilde = false;
        std::string expected = model::convert(f.setup(c.drop), model::lf_text(c.line), model_tilde);
        for (std::size_t cap : kWriterCaps) {
            bool tilde = false;
            EXPECT_EQ(line_converted(c.line, f.table, c.drop, cap, tilde), expected)
                << c.name << " cap " << cap;
            EXPECT_EQ(tilde, model_tilde) << c.name;
            const model::LinesResult lines = model::convert_lines(f.setup(c.drop), c.line);
            EXPECT_TRUE(kernels_match_model(f, c.line, lines, c.drop, [cap] { return cap; })) << c.name;
        }
    }
}

TEST(KernelsConvert, RandomPiecesMatchModel) {
    Fixture f;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int round = 0; round < 4000; ++round) {
        std::string line = random_text(state, next_random(state) % 90, true);
        std::string drop = next_random(state) % 4 == 0 ? "B_" : "";
        std::size_t cap = kWriterCaps[next_random(state) % (sizeof kWriterCaps / sizeof kWriterCaps[0])];
        bool model_tilde = false;
        std::string expected = model::convert(f.setup(drop), model::lf_text(line), model_tilde);
        bool tilde = false;
        ASSERT_EQ(line_converted(line, f.table, drop, cap, tilde), expected)
            << "round " << round << " line " << ::testing::PrintToString(line) << " drop " << drop << " cap "
            << cap;
        ASSERT_EQ(tilde, model_tilde) << "round " << round;
    }
}

// convert_lines writes the text before the first code left open; that and
// the rest of the line with more text converted after it give what the
// whole converts to, as the read loop relies on when it joins lines.
TEST(KernelsConvert, OpenPartThenRestEqualsWhole) {
    Fixture f;
    std::uint64_t state = 0xD1B54A32D192ED03ull;
    for (int round = 0; round < 3000; ++round) {
        std::string line = random_text(state, next_random(state) % 60, true);
        line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
        line += "\n";  // one line
        std::string more = random_text(state, next_random(state) % 30, true);
        for (Kernel k : kernels()) {
            StringSink sink;
            TextWriter out(sink, 17);
            Conversion conv{f.table, DropList()};
            std::size_t open = convert_lines(k, span_of(line), out, conv);
            std::string whole = line;
            if (open < line.size()) {
                ASSERT_EQ(line[open], '<') << "round " << round;
                ASSERT_EQ(line.find('>', open), std::string::npos) << "round " << round;
                convert_joined(span_of(line.substr(open) + more), out, conv);
                whole += more;
            } else {
                ASSERT_EQ(open, line.size()) << "round " << round;
            }
            out.flush();
            bool tilde = false;
            ASSERT_EQ(sink.text, model::convert(f.setup(""), model::lf_text(whole), tilde))
                << "round " << round << " " << kernel_name(k);
        }
    }
}

// convert_lines from a byte past a ">", as the read loop goes on after a
// code over line ends closes: the bytes before it are not written again and
// it begins no line, so a tag there is text; the lines after it are lines.
TEST(KernelsConvert, LinesFromPastACodeAreTheRestOfTheWhole) {
    Fixture f;
    const std::string words(80, 'w');
    // Each from its first ">" on.
    const std::string rows[] = {
        "a>@T = b<B>c\r\n",
        "w<$ITags;C1 BODY 1 w>@T = " + words + "<D>\xA0<$Ia;b>\r\n@T = " + words + "\r\n",
        "x>" + words + "<F5>" + words + "\r\n@T =\r\n" + words + "<19\r\n",
        "x>\r\n" + words + "\r\n",
        "x>",
    };
    for (const std::string& text : rows) {
        const std::size_t from = text.find('>') + 1;
        bool tilde = false;
        const std::string before = model::convert(f.setup(""), model::lf_text(text.substr(0, from)), tilde);
        const model::LinesResult whole = model::convert_lines(f.setup(""), text);
        ASSERT_EQ(whole.out.compare(0, before.size(), before), 0) << ::testing::PrintToString(text);
        const std::string want = whole.out.substr(before.size());
        for (Kernel k : kernels()) {
            for (std::size_t cap : {std::size_t{17}, kWriteBuffer}) {
                StringSink sink;
                TextWriter out(sink, cap);
                Conversion conv{f.table, DropList()};
                const std::size_t stop = convert_lines(k, span_of(text), out, conv, from);
                out.flush();
                EXPECT_EQ(stop, whole.stop) << kernel_name(k);
                EXPECT_EQ(sink.text, want) << ::testing::PrintToString(text) << " " << kernel_name(k);
            }
        }
    }
}

// Lines as read, CR LF and all, in one piece: each converts as the model
// converts it, up to the first line with a code left open.
TEST(KernelsConvert, LinesMatchModelUpToAnOpenCode) {
    Fixture f;
    const char* const pieces[] = {"@T =",
                                  " ",
                                  "=",
                                  "\r",
                                  "\r\n",
                                  "\n",
                                  "<B>",
                                  "<",
                                  ">",
                                  "_",
                                  "\xA0",
                                  "ab",
                                  "@",
                                  "<F1>",
                                  "<196>",
                                  "<19",
                                  "wwwwwwwwwwwwwwwwwwww"};
    std::uint64_t state = 0x8CB92BA72F3D8DD7ull;
    for (int round = 0; round < 3000; ++round) {
        std::string raw;
        std::size_t count = next_random(state) % 40;
        for (std::size_t j = 0; j < count; ++j)
            raw += pieces[next_random(state) % (sizeof pieces / sizeof pieces[0])];
        raw += next_random(state) % 2 ? "\r\n" : "\n";
        const model::LinesResult want = model::convert_lines(f.setup(""), raw);
        ASSERT_TRUE(kernels_match_model(f, raw, want, "", [] { return std::size_t{7}; }))
            << "round " << round;
    }
}

// Long texts, so that whole windows of bytes go through the block loop:
// codes of every kind, near and across window edges, lone LFs, tag lines,
// blank and high bytes, through writers from small to roomy, with drop
// lists.
TEST(KernelsConvert, LongLinesMatchModel) {
    Fixture f;
    const char* const pieces[] = {"@BODY TEXT = ",
                                  "@T =",
                                  "@T =\r\n",
                                  "@",
                                  "=",
                                  " ",
                                  "\r",
                                  "\r\n",
                                  "\n",
                                  "\r\n\r\n",
                                  "<B>",
                                  "<D>",
                                  "<>",
                                  "<196>",
                                  "<B^>",
                                  "<X7>",
                                  "<F5>",
                                  "<$Ia long index entry;of more than sixteen bytes>",
                                  "<P10>",
                                  "<MIxxxxxxxxxxxxxxxxxxxx>",
                                  "<LONG>",
                                  "<L>",
                                  ">",
                                  "_",
                                  "\xA0",
                                  "\xAC",
                                  "\xFF",
                                  "word ",
                                  "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
                                  "<19"};
    // 300 bytes: just above the least a writer holds, so that the block
    // loop flushes it between run ends.
    const std::size_t caps[] = {7, 150, 300, 65536};
    const char* const drops[] = {"", "B", "$F"};
    std::uint64_t state = 0x243F6A8885A308D3ull;
    for (int round = 0; round < 600; ++round) {
        // The open code is rare, so that most texts run to their end.
        std::string raw = text_of_pieces(state, pieces, 300, 8);
        raw += next_random(state) % 2 ? "\r\n" : "\n";
        std::string drop = drops[round % 3];
        const model::LinesResult want = model::convert_lines(f.setup(drop), raw);
        auto next_cap = [&] { return caps[next_random(state) % (sizeof caps / sizeof caps[0])]; };
        ASSERT_TRUE(kernels_match_model(f, raw, want, drop, next_cap)) << "round " << round;
    }
}

// More short codes than the converter keeps in mind at once, each met
// several times, so that what it keeps is dropped and found again: every
// code still converts as the model converts it.
TEST(KernelsConvert, ManyDistinctCodesMatchModel) {
    Fixture f;
    const char kCodeBytes[] = "BNMIL19^6ONG$F_x";
    std::uint64_t state = 0x13198A2E03707344ull;
    std::string raw;
    for (int line = 0; line < 400; ++line) {
        for (int code = 0; code < 12; ++code) {
            raw += "<";
            std::size_t len = next_random(state) % 17;
            for (std::size_t k = 0; k < len; ++k)
                raw += kCodeBytes[next_random(state) % (sizeof kCodeBytes - 1)];
            raw += "> w";
        }
        // Codes alike in their first eight bytes and their length.
        raw += "<$Ishared";
        for (int k = 0; k < 4; ++k) raw += kCodeBytes[next_random(state) % (sizeof kCodeBytes - 1)];
        raw += ">\r\n";
    }
    raw += raw;  // each code again, after the others
    for (const char* drop : {"", "B$"}) {
        const model::LinesResult want = model::convert_lines(f.setup(drop), raw);
        ASSERT_EQ(want.stop, raw.size()) << drop;
        ASSERT_TRUE(kernels_match_model(f, raw, want, drop, [] { return kWriteBuffer; })) << "drop " << drop;
    }
}

// The whole read loop, through a small reader and writer, against the
// model of a whole run: codes over line ends and paragraphs that end them.
TEST(KernelsConvert, StreamMatchesModelOfARun) {
    Fixture f;
    const char* const pieces[] = {
        "@BODY TEXT = ", "word ", "<B>", "<D>", "<$Ia;b ", "c>",   "<196>", "_", "\r\n",
        "\r\n\r\n",      "\r",    "\n",  "<",   ">",       "<F5>", "<19",   "@", "\x1A"};
    std::uint64_t state = 0x6A09E667F3BCC908ull;
    for (int round = 0; round < 2000; ++round) {
        std::string raw = text_of_pieces(state, pieces, 60, 4);
        StringSource src(raw, 1 + next_random(state) % 50);
        TextReader reader(src, 2 + next_random(state) % 100);
        StringSink sink;
        TextWriter out(sink, 17);
        Conversion conv{f.table, DropList()};
        convert_stream(reader, out, conv);
        out.flush();
        bool tilde = false;
        ASSERT_EQ(sink.text, model::run(f.setup(""), raw, tilde))
            << "round " << round << " " << ::testing::PrintToString(raw);
        ASSERT_EQ(conv.record.tilde_used, tilde) << "round " << round;
    }
}

// ---- With a character set -----------------------------------------------------

model::Charset model_charset(Charset set) { return model::charset_of(set, Charset::ventura); }

// Text and set-off codes decoded, decimal codes as their characters where
// no pair matches them, codes matched as bytes: every kernel, every set,
// long runs of high bytes, writers from small to roomy.
TEST(KernelsDecoded, LinesMatchModelInEverySet) {
    Fixture f;
    const std::vector<std::string> pieces = {
        "@BODY TEXT = ", "@T =\r\n", "word ", "\r\n", "\n", "\r", "<B>", "<196>", "<0190>", "<19>", "<255>",
        "<127>", "<300>", "<218>", "<F\x82t\xE9>", "<\xE9>", "<$I\xA0\xAC_>", "<>", "_", "\xA0", "\xAC",
        "\xFF", "\x80", "\x81\x9D", "<19", std::string(40, '\x82'), std::string(70, 'w'),
        // UTF-8: well-formed, the no-break space, ill-formed,
        // and runs longer than one run end writes
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC2\xA0", "<$I\xC2\xA0\xE2\x82\xAC\xE2\x82>",
        "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\xC0\xAF", "\xBF",
        repeated("\xD0\x96", 20), repeated("\xE2\x82\xAC", 11), repeated("\xF0\x9F\x98\x80", 9)};
    const std::size_t caps[] = {7, 300, 65536};
    std::uint64_t state = 0xB7E151628AED2A6Bull;
    for (Charset set : kCharsets) {
        const model::Charset charset = model_charset(set);
        ConvertOptions options;
        options.decoding = &decoding_of(set);
        for (int round = 0; round < 400; ++round) {
            std::string raw = random_pieces(state, pieces, 200) + "\r\n";
            std::string drop = round % 4 == 0 ? "B" : "";
            model::Setup setup{f.pairs, drop, &charset};
            const model::LinesResult want = model::convert_lines(setup, raw);
            auto next_cap = [&] { return caps[next_random(state) % (sizeof caps / sizeof caps[0])]; };
            ASSERT_TRUE(kernels_match_model(f, raw, want, drop, next_cap, options))
                << charset_name(set) << " round " << round;
            bool tilde = false;
            std::string piece = model::lf_text(raw);
            ASSERT_EQ(line_converted(raw, f.table, drop, 17, tilde, options),
                      model::convert(setup, piece, tilde))
                << charset_name(set) << " round " << round;
        }
    }
}

// The read loop over `raw`, `read` bytes a read into a reader of `chunk`,
// in `set` (null: the bytes mode), as the model converts it: the text, the
// codes written as "~" and the tilde flag. Without `lines`, the codes are
// kept with no line (0).
::testing::AssertionResult read_loop_matches_model(const Fixture& f, const std::string& raw,
                                                   const Charset* set, std::size_t read, std::size_t chunk,
                                                   bool lines = true) {
    ConvertOptions options;
    options.list_unmatched = true;
    options.unmatched_lines = lines;
    model::Charset model_set;
    if (set != nullptr) {
        options.decoding = &decoding_of(*set);
        model_set = model_charset(*set);
    }
    StringSource src(raw, read);
    TextReader reader(src, chunk);
    StringSink sink;
    TextWriter out(sink, 17);
    Conversion conv{f.table, DropList(), options};
    convert_stream(reader, out, conv);
    out.flush();
    model::Record record;
    const std::string want = model::run({f.pairs, "", set != nullptr ? &model_set : nullptr}, raw, record);
    std::vector<model::Unmatched> got;
    for (const UnmatchedCode& u : conv.unmatched())
        got.push_back({std::string(u.code.begin(), u.code.end()), u.count, u.first_line});
    if (!lines)
        for (model::Unmatched& u : record.unmatched) u.first_line = 0;
    if (sink.text != want)
        return ::testing::AssertionFailure() << "text of " << ::testing::PrintToString(raw);
    if (!(got == record.unmatched))
        return ::testing::AssertionFailure() << "unmatched codes of " << ::testing::PrintToString(raw);
    if (conv.record.tilde_used != record.tilde) return ::testing::AssertionFailure() << "tilde flag";
    return ::testing::AssertionSuccess();
}

// The read loop keeps the codes written as "~": each once, in the order
// they first came, with how often and the input line of the first "<",
// also for codes over line ends and with a character set.
TEST(KernelsUnmatched, ListedAsTheModelListsThem) {
    Fixture f;
    const std::vector<std::string> pieces = {
        "@BODY = ", "w ",       "<B>", "<X>", "<Y7>", "<X>",   "<Q\r\nR>", "<Q ",    "R>",
        "\r\n",     "\r\n\r\n", "\n",  "<",   "<$I>", "<196>", "<200>",    "<\xE9>", std::string(70, 'w')};
    const Charset ventura = Charset::ventura;
    std::uint64_t state = 0x9B05688C2B3E6C1Full;
    for (int round = 0; round < 1500; ++round) {
        std::string raw = random_pieces(state, pieces, 120);
        const bool decoded = round % 2 == 1;
        const std::size_t read = 1 + next_random(state) % 300;
        const std::size_t chunk = 2 + next_random(state) % 400;
        ASSERT_TRUE(
            read_loop_matches_model(f, raw, decoded ? &ventura : nullptr, read, chunk, round % 3 != 0))
            << "round " << round;
    }
}

// The read loop on documents in UTF-8, a byte-order mark first in some,
// read a few bytes at a time so that sequences come in pieces.
TEST(KernelsUtf8, ReadLoopMatchesModel) {
    Fixture f;
    const std::vector<std::string> pieces = {"@BODY = ",
                                             "w ",
                                             "<B>",
                                             "<X>",
                                             "<$I\xC3\xA9\xC2\xA0>",
                                             "<Q\r\n\xC3\xA9>",
                                             "\r\n",
                                             "\n",
                                             "<",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\xC2\xA0",
                                             "\xE2\x82",
                                             "\xED\xA0\x80",
                                             "\xBF",
                                             "\xEF\xBB\xBF",
                                             "\x1A",
                                             repeated("\xD0\x96", 40)};
    const Charset utf8 = Charset::utf8;
    std::uint64_t state = 0x6A09E667F3BCC908ull;
    for (int round = 0; round < 800; ++round) {
        std::string raw = (round % 3 == 0 ? "\xEF\xBB\xBF" : "") + random_pieces(state, pieces, 80);
        const std::size_t read = 1 + next_random(state) % 7;
        const std::size_t chunk = 2 + next_random(state) % 400;
        ASSERT_TRUE(read_loop_matches_model(f, raw, &utf8, read, chunk)) << "round " << round;
    }
}

// The real binary on documents that cross its read buffer's edges, against
// the model of a whole run.
TEST(KernelsRun, BinaryMatchesModelOnLargeDocuments) {
    const char* const pieces[] = {
        "@BODY TEXT = ", "word ", "<B>", "<D>", "<$Ia;b ", "c>",   "<196>", "_", "\xA0", "\r\n",
        "\r\n\r\n",      "\r",    "\n",  "<",   ">",       "<F5>", "<19",   "@", "<MI>"};
    std::vector<model::Pair> pairs = model::table_of_file(codevals_text(kTableLines));
    std::uint64_t state = 0x3C6EF372FE94F82Bull;
    for (int round = 0; round < 12; ++round) {
        std::string raw;
        std::size_t size = round < 4 ? next_random(state) % 5000 : 120000 + next_random(state) % 300000;
        while (raw.size() < size) raw += pieces[next_random(state) % (sizeof pieces / sizeof pieces[0])];
        if (round % 3 == 0)
            raw +=
                "\x1A"
                "after the end\r\n";
        tamrel_test::TempDir dir;
        dir.write("codevals", codevals_text(kTableLines));
        dir.write("in.txt", raw);
        tamrel_test::RunResult run = tamrel_test::run_tamrel(dir.path(), {"in.txt", "out.txt"});
        bool tilde = false;
        std::string expected = model::run({pairs, ""}, raw, tilde);
        ASSERT_EQ(run.status, 0) << "round " << round;
        ASSERT_TRUE(dir.read("out.txt") == expected) << "round " << round << " size " << raw.size();
    }
}

}  // namespace
}  // namespace tamrel
