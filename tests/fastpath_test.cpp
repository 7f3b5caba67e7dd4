// The fast paths (lines taken in place in the read buffer, runs copied 16
// bytes at a time into the output buffer, lines converted as read, the
// prefix hash of the table) against plain byte-by-byte models of the same
// rules, on tables of cases and on a deterministic random sweep.
#include "fastpath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_binary.h"
#include "test_support.h"

namespace tamrel {
namespace {

// ---- Models ---------------------------------------------------------------

std::vector<std::string> model_lines(const std::string& raw) {
    // Works in two steps: the bytes are first reduced to what a DOS text reader sees, up to the
    // first Ctrl-Z, and that text is then cut into lines. Each line keeps its LF, the last may
    // have none, and empty input gives no lines at all.
    std::string text;
    for (std::size_t i = 0; i < raw.size() && raw[i] != '\x1A'; ++i) {
        // A CR goes only when the very next byte is LF. So "a\r\r\nb" becomes "a\r\n" and "b", and
        // a CR before Ctrl-Z or at the end of the input stays.
        bool pairs = raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
        if (!pairs) text += raw[i];
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t lf = text.find('\n', from);
        std::size_t stop = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(from, stop - from));
        from = stop;
    }
    return lines;
}

struct ModelPair {
    std::string key;
    std::string replacement;
};

// The table as load_codevals stores it: keys with their LF, replacements
// without LF characters.
std::vector<ModelPair> model_table(const std::vector<std::string>& lines) {
    std::vector<ModelPair> pairs;
    // The index counts lines, not pairs, so kMaxEntries bounds keys and replacements together. A
    // last key with no line after it is left out.
    for (std::size_t i = 0; i + 1 < lines.size() && i + 1 < kMaxEntries; i += 2) {
        std::string rep;
        for (char c : lines[i + 1])
            if (c != '\n') rep += c;
        pairs.push_back({lines[i], rep});
    }
    return pairs;
}

// The code has to be a prefix of the key, and every key that fits adds its replacement, in table
// order. With kTableLines, "B" fits "B", "BOLD", "B^" and the second "B", and gives "" + "*" + "^"
// + "+", that is "*^+". An empty code fits every key.
bool model_lookup(const std::vector<ModelPair>& table, const std::string& code, std::string& out) {
    bool matched = false;
    for (const ModelPair& p : table) {
        if (p.key.compare(0, code.size(), code) == 0 && p.key.size() >= code.size()) {
            out += p.replacement;
            matched = true;
        }
    }
    return matched;
}

// model_convert builds its text with bare LFs and widens them here once, at the end. A line end
// from the input, one inside a code and those set around a code therefore all come out as CR LF.
std::string dos(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The line rules, one byte at a time; the result as written (CR LF).
std::string model_convert(const std::string& line, const std::vector<ModelPair>& table,
                          const std::string& drop, bool& tilde) {
    // A tag line is walked from behind its "=" and one more character, whatever that is. "@T =\n"
    // has its "=" at 3, so the walk starts at 5, the end, and even the LF is skipped. For "@T="
    // with no LF, 4 is cut back to the size, 3. An "=" after the first LF does not count.
    std::size_t i = 0;
    if (!line.empty() && line[0] == '@') {
        std::size_t lf = line.find('\n');
        std::size_t eq = line.find('=', 1);
        if (eq != std::string::npos && (lf == std::string::npos || eq < lf))
            i = std::min(eq + 2, line.size());
    }
    std::string out;
    for (; i < line.size(); ++i) {
        // Unsigned, since a plain char may be signed and would then never equal 0xA0 or 0xAC.
        unsigned char c = static_cast<unsigned char>(line[i]);
        // The search runs to the end of the piece, past line ends, so a code may hold an LF. A "<"
        // with no ">" left falls through to the last branch and is copied as text.
        std::size_t gt = c == '<' ? line.find('>', i + 1) : std::string::npos;
        if (c == '<' && gt != std::string::npos) {
            std::string code = line.substr(i + 1, gt - i - 1);
            i = gt;
            // The list goes by the first byte of the code; with a list that isn't empty, "<>" is
            // dropped too. This comes before the other rules, so a dropped F code isn't set off
            // and a dropped code that no key fits makes no tilde.
            bool dropped = !drop.empty() && (code.empty() || drop.find(code[0]) != std::string::npos);
            if (dropped) continue;
            if (code.empty() || std::string("JF$P").find(code[0]) != std::string::npos) {
                // The empty code and those that begin with J, F, $ or P never reach the table:
                // what stands between the brackets is set off by two line ends on each side. "<>"
                // therefore gives four line ends in a row.
                out += "\n\n" + code + "\n\n";
            } else if (!model_lookup(table, code, out)) {
                // The flag is set here and never cleared, so model_run and model_read_lines can
                // pass one flag through many calls.
                out += '~';
                tilde = true;
            }
        } else if (c == '_' || c == 0xA0 || c == 0xAC) {
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return dos(out);
}

// The same start as in model_convert. model_open_code needs it because a "<" inside the skipped
// tag is never walked and must not count as an open code.
std::size_t model_walk_start(const std::string& line) {
    if (line.empty() || line[0] != '@') return 0;
    std::size_t lf = line.find('\n');
    std::size_t eq = line.find('=', 1);
    if (eq == std::string::npos || (lf != std::string::npos && eq > lf)) return 0;
    return std::min(eq + 2, line.size());
}

// The first "<" the walk meets with no ">" after it, or npos.
std::size_t model_open_code(const std::string& text) {
    for (std::size_t i = model_walk_start(text); i < text.size(); ++i) {
        if (text[i] != '<') continue;
        std::size_t gt = text.find('>', i + 1);
        if (gt == std::string::npos) return i;
        // Going on behind the ">" keeps a "<" inside a code from counting: in "<a<b>c<" the first
        // code ends at 4, and the open one is at 6.
        i = gt;
    }
    return std::string::npos;
}

// A whole run: lines read, a code left open joined with the lines that go
// on with its paragraph until it closes, each piece converted.
std::string model_run(const std::string& raw, const std::vector<ModelPair>& table, bool& tilde) {
    std::vector<std::string> lines = model_lines(raw);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string piece = lines[i];
        // A piece may take in several lines. Joining ends at a blank line, at a line that begins
        // with "@" and at the end of the input; a "<" still open by then comes out as text. Lines
        // from model_lines are never empty strings, so [0] can be read.
        while (model_open_code(piece) != std::string::npos && i + 1 < lines.size() && lines[i + 1] != "\n" &&
               lines[i + 1][0] != '@')
            piece += lines[++i];
        out += model_convert(piece, table, "", tilde);
    }
    return out;
}

// ---- Running the real code --------------------------------------------------

std::vector<std::string> real_lines(const std::string& raw, std::size_t piece, std::size_t chunk) {
    StringSource src(raw, piece);
    TextReader reader(src, chunk);
    std::vector<std::string> lines;
    // The reader hands out lines in place in its buffer, so each one is copied into a string
    // before the next call.
    Span line;
    while (reader.next_line(line)) lines.push_back(string_of(line));
    return lines;
}

std::string codevals_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l;
    return text;
}

// The table goes through the real reader and loader. The tests build the model's table from the
// same text with model_lines, so both sides start from the same bytes.
void load(const std::vector<std::string>& lines, CodevalTable& table) {
    StringSource src(codevals_text(lines));
    TextReader reader(src);
    load_codevals(reader, table);
}

using ConvertFn = void (*)(Span, TextWriter&, Conversion&);

std::string real_convert(ConvertFn fn, const std::string& line, const CodevalTable& table,
                         const std::string& drop, std::size_t cap, bool& tilde) {
    StringSink sink;
    TextWriter out(sink, cap);
    Conversion conv{table, DropList(span_of(drop))};
    fn(span_of(line), out, conv);
    // The writer holds text back in its buffer, so the sink is complete only after the flush.
    out.flush();
    tilde = conv.tilde_used;
    return sink.text;
}

const ConvertFn kConverters[] = {convert_line, convert_line_portable};
// The small sizes make the output buffer fill up in the middle of runs, replacements and line
// ends; 17 is one more than a block of 16 bytes.
const std::size_t kWriterCaps[] = {2, 3, 17, 64, kWriteBuffer};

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

// A xorshift generator: its state must not be zero, or it would stay zero. Each sweep starts from
// a fixed seed, so a round that fails comes back on the next run.
std::uint64_t next_random(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

std::string random_text(std::uint64_t& state, std::size_t len, bool with_zero) {
    std::string s;
    for (std::size_t i = 0; i < len; ++i) {
        // sizeof counts the closing zero of the literal, hence the - 1. with_zero adds two more
        // picks: the first gives a zero byte, the second a byte of any value.
        std::size_t pick = next_random(state) % (sizeof kAlphabet - 1 + (with_zero ? 2 : 0));
        if (pick >= sizeof kAlphabet - 1)
            s += pick == sizeof kAlphabet - 1 ? '\0' : static_cast<char>(next_random(state) & 0xFF);
        else
            s += kAlphabet[pick];
    }
    return s;
}

// ---- Reader -----------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string raw;
};

// The case with zero bytes passes its length, 8, since the string would otherwise end at the first
// zero. The long line has 5,000 bytes before its line end, more than the largest chunk of 4,096.
const std::vector<ReadCase> kReadCases = {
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

TEST(FastReader, MatchesModelAtEveryPieceAndChunkSize) {
    for (const ReadCase& c : kReadCases) {
        // The lines must not depend on how the input is cut up, so each case is read at 6 piece
        // sizes and 5 chunk sizes, 30 ways in all. The largest piece, 1 MiB, is longer than any of
        // the cases.
        for (std::size_t piece : {1u, 2u, 3u, 7u, 64u, 1u << 20}) {
            for (std::size_t chunk : {2u, 3u, 5u, 16u, 4096u}) {
                EXPECT_EQ(real_lines(c.raw, piece, chunk), model_lines(c.raw))
                    << c.name << " piece " << piece << " chunk " << chunk;
            }
        }
    }
}

TEST(FastReader, RandomSweepMatchesModel) {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int round = 0; round < 3000; ++round) {
        std::string raw = random_text(state, next_random(state) % 200, true);
        // Texts have 0 to 199 bytes, pieces 1 to 40 and chunks 2 to 71, so a text may fit in one
        // chunk or run over many.
        std::size_t piece = 1 + next_random(state) % 40;
        std::size_t chunk = 2 + next_random(state) % 70;
        ASSERT_EQ(real_lines(raw, piece, chunk), model_lines(raw))
            << "round " << round << " piece " << piece << " chunk " << chunk;
    }
}

// ---- Line converter ---------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string line;
    std::string drop;
};

// In the block edge case fifteen plain bytes and one event fill sixteen. Literals are split after
// \xA0 because a hex escape takes in every hex digit behind it. The 19-letter code is a prefix of
// the 21-letter key and gives "L"; the 22-letter one is longer than the key and gives "~".
// "B\nOLD" fits no key, while "N\n" fits a whole key with its LF.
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
    {"drop_list", "<B>a<F5>b<>c<N>\n", "BF"},
    {"all_byte_values",
     [] {
         // With ">" left in, the bytes "<", "=" and ">" would follow each other and make a code.
         // With "x" in its place both "<" stay open and have to come out as text.
         std::string s;
         for (int rep = 0; rep < 2; ++rep)
             for (int b = 0; b < 256; ++b) s += static_cast<char>(b == '>' ? 'x' : b);
         return s;
     }(),
     ""},
};

TEST(FastConvert, MatchesModelWithBothKernelsAndEveryWriterSize) {
    CodevalTable table;
    load(kTableLines, table);
    std::vector<ModelPair> model = model_table(model_lines(codevals_text(kTableLines)));
    for (const LineCase& c : kLineCases) {
        bool model_tilde = false;
        // One expected text for each case: neither the kernel nor the size of the writer may
        // change it.
        std::string expected = model_convert(c.line, model, c.drop, model_tilde);
        for (ConvertFn fn : kConverters) {
            for (std::size_t cap : kWriterCaps) {
                bool tilde = false;
                EXPECT_EQ(real_convert(fn, c.line, table, c.drop, cap, tilde), expected)
                    << c.name << " cap " << cap << (fn == convert_line ? " fast" : " portable");
                EXPECT_EQ(tilde, model_tilde) << c.name;
            }
        }
    }
}

TEST(FastConvert, RandomSweepMatchesModel) {
    CodevalTable table;
    load(kTableLines, table);
    std::vector<ModelPair> model = model_table(model_lines(codevals_text(kTableLines)));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int round = 0; round < 4000; ++round) {
        std::string line = random_text(state, next_random(state) % 90, true);
        // One round in four drops the codes that begin with "B" or "_", and with them the empty
        // code.
        std::string drop = next_random(state) % 4 == 0 ? "B_" : "";
        std::size_t cap = kWriterCaps[next_random(state) % (sizeof kWriterCaps / sizeof kWriterCaps[0])];
        bool model_tilde = false;
        std::string expected = model_convert(line, model, drop, model_tilde);
        for (ConvertFn fn : kConverters) {
            bool tilde = false;
            ASSERT_EQ(real_convert(fn, line, table, drop, cap, tilde), expected)
                << "round " << round << " line " << ::testing::PrintToString(line) << " drop " << drop
                << " cap " << cap << (fn == convert_line ? " fast" : " portable");
            ASSERT_EQ(tilde, model_tilde) << "round " << round;
        }
    }
}

// convert_closed_part writes the text before the first open code; that
// with the rest of the line and more text converted after it gives what
// the whole converts to, as the driver relies on when it joins lines.
TEST(FastConvert, ClosedPartThenRestEqualsWhole) {
    using ClosedFn = std::size_t (*)(Span, TextWriter&, Conversion&);
    const ClosedFn closed_fns[] = {convert_closed_part, convert_closed_part_portable};
    CodevalTable table;
    load(kTableLines, table);
    std::vector<ModelPair> model = model_table(model_lines(codevals_text(kTableLines)));
    std::uint64_t state = 0xD1B54A32D192ED03ull;
    for (int round = 0; round < 3000; ++round) {
        std::string line = random_text(state, next_random(state) % 60, true) + "\n";
        std::string more = random_text(state, next_random(state) % 30, true);
        for (ClosedFn fn : closed_fns) {
            StringSink sink;
            TextWriter out(sink, 17);
            Conversion conv{table, DropList()};
            // The call returns where the first open "<" stands, or the size of the line when every
            // code in it closes.
            std::size_t open = fn(span_of(line), out, conv);
            std::string whole = line;
            if (open < line.size()) {
                ASSERT_EQ(line[open], '<') << "round " << round;
                ASSERT_EQ(line.find('>', open), std::string::npos) << "round " << round;
                // The rest begins with "<", so it can't be taken for a tag line. It goes through
                // the same writer and conversion, so its text follows what the first call wrote.
                convert_line(span_of(line.substr(open) + more), out, conv);
                whole += more;
            } else {
                ASSERT_EQ(open, line.size()) << "round " << round;
            }
            out.flush();
            bool tilde = false;
            ASSERT_EQ(sink.text, model_convert(whole, model, "", tilde)) << "round " << round;
        }
    }
}

// Every kernel of the whole-lines converter; on a processor without AVX2
// the last is the SSE2 one again.
using ReadLinesFn = std::size_t (*)(Span, TextWriter&, Conversion&);
const ReadLinesFn kReadLinesFns[] = {convert_read_lines, convert_read_lines_portable, convert_read_lines_sse2,
                                     convert_read_lines_avx2};

// What the model makes of lines as read, in one piece: the text up to the
// first line with an open code, where the converter stops.
struct ModelRead {
    std::string expected;
    // An offset into the raw bytes, with the CRs that model_lines takes out still counted.
    std::size_t stop = 0;
    bool tilde = false;
};

ModelRead model_read_lines(const std::string& raw, const std::vector<ModelPair>& model,
                           const std::string& drop) {
    ModelRead read;
    read.stop = raw.size();
    // Where the current line begins in raw. It can't be summed up from the lengths of the model's
    // lines, which have lost the CR of each CR LF.
    std::size_t raw_begin = 0;
    for (const std::string& line : model_lines(raw)) {
        // Each line is looked at alone, so a code that closes on a later line counts as open here.
        // Joining such lines is left to the caller.
        std::size_t open = model_open_code(line);
        if (open != std::string::npos) {
            read.expected += model_convert(line.substr(0, open), model, drop, read.tilde);
            // Within a line the offsets agree, as the one CR taken out stands right before the LF.
            // In "ab\r\nc<19\r\n" the second line begins at 4 and its "<" is at 1, so the stop is
            // 5.
            read.stop = raw_begin + open;
            break;
        }
        read.expected += model_convert(line, model, drop, read.tilde);
        // The callers end raw with an LF and put no Ctrl-Z in it, so there is an LF to find for
        // each of the model's lines.
        raw_begin = raw.find('\n', raw_begin) + 1;
    }
    return read;
}

// Lines as read, CR LF and all, in one piece: each converts as the model
// converts it once read, up to the first line with an open code.
TEST(FastConvert, ReadLinesMatchModelUpToAnOpenCode) {
    CodevalTable table;
    load(kTableLines, table);
    std::vector<ModelPair> model = model_table(model_lines(codevals_text(kTableLines)));
    // "@T =" right before a line end is a case of its own: the tag takes "=" and the next
    // character, which is the LF once read, so the line gives no output. "<19" closes only if a
    // ">" follows on its line.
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
        const ModelRead read = model_read_lines(raw, model, "");
        const std::string& expected = read.expected;
        const std::size_t stop = read.stop;
        for (ReadLinesFn fn : kReadLinesFns) {
            StringSink sink;
            TextWriter out(sink, 7);
            Conversion conv{table, DropList()};
            ASSERT_EQ(fn(span_of(raw), out, conv), stop)
                << "round " << round << " " << ::testing::PrintToString(raw);
            out.flush();
            ASSERT_EQ(sink.text, expected) << "round " << round << " " << ::testing::PrintToString(raw);
        }
    }
}

// Long texts, so that whole windows of bytes go through the fast loop: codes
// of every kind, near and across window edges, lone LFs, tag lines, blank
// and high bytes, through writers from tiny to roomy, with drop lists.
TEST(FastConvert, LongReadLinesMatchModel) {
    CodevalTable table;
    load(kTableLines, table);
    std::vector<ModelPair> model = model_table(model_lines(codevals_text(kTableLines)));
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
    // 200 bytes: just above what the block loop needs, so that it flushes
    // the writer between run ends.
    const std::size_t caps[] = {7, 150, 200, 65536};
    // The list changes the text but not the stop: the model looks for an open code without regard
    // to what is dropped.
    const char* const drops[] = {"", "B", "$F"};
    std::uint64_t state = 0x243F6A8885A308D3ull;
    for (int round = 0; round < 600; ++round) {
        std::string raw;
        std::size_t count = next_random(state) % 300;
        for (std::size_t j = 0; j < count; ++j) {
            std::size_t k = next_random(state) % (sizeof pieces / sizeof pieces[0]);
            // The open code is rare, so that most texts run to their end.
            if (k + 1 == sizeof pieces / sizeof pieces[0] && next_random(state) % 8 != 0) continue;
            raw += pieces[k];
        }
        raw += next_random(state) % 2 ? "\r\n" : "\n";
        std::string drop = drops[round % 3];
        const ModelRead read = model_read_lines(raw, model, drop);
        const std::string& expected = read.expected;
        const std::size_t stop = read.stop;
        const bool tilde = read.tilde;
        for (ReadLinesFn fn : kReadLinesFns) {
            // Each kernel draws its own writer size, since the expected text holds for all sizes.
            std::size_t cap = caps[next_random(state) % (sizeof caps / sizeof caps[0])];
            StringSink sink;
            TextWriter out(sink, cap);
            Conversion conv{table, DropList(span_of(drop))};
            ASSERT_EQ(fn(span_of(raw), out, conv), stop) << "round " << round << " cap " << cap;
            out.flush();
            ASSERT_EQ(sink.text, expected)
                << "round " << round << " cap " << cap << " " << ::testing::PrintToString(raw);
            ASSERT_EQ(conv.tilde_used, tilde) << "round " << round;
        }
    }
}

// More short codes than the converter keeps in mind at once, each met
// several times, so that what it keeps is dropped and found again: every
// code still converts as the model converts it.
TEST(FastConvert, ManyDistinctCodesMatchModel) {
    CodevalTable table;
    load(kTableLines, table);
    std::vector<ModelPair> model = model_table(model_lines(codevals_text(kTableLines)));
    // No bracket and no line end among these bytes, so each code closes on its own line and the
    // converter has to reach the end of raw.
    const char kCodeBytes[] = "BNMIL19^6ONG$F_x";
    std::uint64_t state = 0x13198A2E03707344ull;
    std::string raw;
    for (int line = 0; line < 400; ++line) {
        for (int code = 0; code < 12; ++code) {
            raw += "<";
            // 0 to 16 bytes; a length of 0 gives the empty code.
            std::size_t len = next_random(state) % 17;
            for (std::size_t k = 0; k < len; ++k)
                raw += kCodeBytes[next_random(state) % (sizeof kCodeBytes - 1)];
            raw += "> w";
        }
        // Codes alike in their first eight bytes and their length.
        raw += "<$Ishared";
        // The shared eight bytes are "$Ishared". Four random ones behind them make codes of twelve
        // bytes that differ in their tails alone.
        for (int k = 0; k < 4; ++k) raw += kCodeBytes[next_random(state) % (sizeof kCodeBytes - 1)];
        raw += ">\r\n";
    }
    raw += raw;  // each code again, after the others
    for (const char* drop : {"", "B$"}) {
        const ModelRead read = model_read_lines(raw, model, drop);
        const std::string& expected = read.expected;
        const bool tilde = read.tilde;
        for (ReadLinesFn fn : kReadLinesFns) {
            StringSink sink;
            TextWriter out(sink);
            Conversion conv{table, DropList(span_of(std::string(drop)))};
            ASSERT_EQ(fn(span_of(raw), out, conv), raw.size()) << drop;
            out.flush();
            ASSERT_EQ(sink.text, expected) << "drop \"" << drop << "\"";
            ASSERT_EQ(conv.tilde_used, tilde);
        }
    }
}

// The real binary on documents that cross its read buffer's edges, against
// the model of a whole run.
TEST(FastRun, BinaryMatchesModelOnLargeDocuments) {
    // "<$Ia;b " and "c>" are separate pieces, so a code may run over line ends and call for the
    // joining that model_run does.
    const char* const pieces[] = {
        "@BODY TEXT = ", "word ", "<B>", "<D>", "<$Ia;b ", "c>",   "<196>", "_", "\xA0", "\r\n",
        "\r\n\r\n",      "\r",    "\n",  "<",   ">",       "<F5>", "<19",   "@", "<MI>"};
    std::vector<ModelPair> model = model_table(model_lines(codevals_text(kTableLines)));
    std::uint64_t state = 0x3C6EF372FE94F82Bull;
    for (int round = 0; round < 12; ++round) {
        std::string raw;
        // The first four rounds stay below 5,000 bytes; the others have at least 120,000.
        std::size_t size = round < 4 ? next_random(state) % 5000 : 120000 + next_random(state) % 300000;
        while (raw.size() < size) raw += pieces[next_random(state) % (sizeof pieces / sizeof pieces[0])];
        // Every third round ends with Ctrl-Z and more text, none of which may show in the output.
        // The literal is split because the "a" of "after" would be read as part of the hex escape.
        if (round % 3 == 0)
            raw +=
                "\x1A"
                "after the end\r\n";
        tamrel_test::TempDir dir;
        dir.write("codevals", codevals_text(kTableLines));
        dir.write("in.txt", raw);
        tamrel_test::RunResult run = tamrel_test::run_tamrel(dir.path(), {"in.txt", "out.txt"});
        bool tilde = false;
        std::string expected = model_run(raw, model, tilde);
        ASSERT_EQ(run.status, 0) << "round " << round;
        // Compared inside ASSERT_TRUE, so a failure does not print two texts of several hundred
        // thousand bytes.
        ASSERT_TRUE(dir.read("out.txt") == expected) << "round " << round << " size " << raw.size();
    }
}

// ---- Table lookup -------------------------------------------------------------------

TEST(FastLookup, RandomTablesMatchModel) {
    const char alphabet[] = "ab\n1";
    std::uint64_t state = 0x5851F42D4C957F2Dull;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines;
        std::size_t count = next_random(state) % 24;
        for (std::size_t i = 0; i < count; ++i) {
            std::string l;
            std::size_t len = next_random(state) % 20;
            // Keys are made of the first three characters, a, b and LF, which gives many shared
            // prefixes. The codes below may also hold "1", and such a code fits no key.
            for (std::size_t j = 0; j < len; ++j) l += alphabet[next_random(state) % 3];
            lines.push_back(l + (i % 2 == 0 ? "\n" : "r\n"));
        }
        if (count % 2 == 1) lines.pop_back();
        CodevalTable table;
        load(lines, table);
        // Keys may hold an LF of their own: the model reads the file as well.
        std::vector<ModelPair> model = model_table(model_lines(codevals_text(lines)));
        for (int probe = 0; probe < 40; ++probe) {
            std::string code;
            // A length of 0 is among the probes: the empty code is a prefix of every key, so it
            // brings the replacements of the whole table.
            std::size_t len = next_random(state) % 20;
            for (std::size_t j = 0; j < len; ++j) code += alphabet[next_random(state) % 4];
            std::string expected;
            bool expected_match = model_lookup(model, code, expected);
            StringSink sink;
            TextWriter out(sink, 5);
            bool matched = lookup_code(table, span_of(code), out);
            out.flush();
            ASSERT_EQ(matched, expected_match) << "round " << round << " code " << code;
            ASSERT_EQ(sink.text, expected) << "round " << round << " code " << code;
        }
    }
}

}  // namespace
}  // namespace tamrel
