// The Markdown as real readers take it: cmark-gfm (with GitHub's
// extensions), markdown-it (with its footnote plugin) and pandoc's gfm
// reader render the cases that readers once read apart and seeded random
// documents to HTML, which must hold the blocks, emphasis, footnotes and
// tables the documents have, each block with the text that the plain
// conversion gives for its paragraph. cmark-gfm renders the bundled example
// as it is expected.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codes/tags.h"
#include "markdown/markdown.h"
#include "markdown/markdown_inline.h"
#include "run_binary.h"
#include "test_support.h"
#include "text/charset.h"

namespace tamrel {
namespace {

using tamrel_test::TempDir;

bool have_cmark() { return std::system("cmark-gfm --version >/dev/null 2>&1") == 0; }

// A reader: how to tell that it is there, and how it renders every FILE.md
// of a folder to FILE.md.html.
struct Reader {
    const char* name;
    std::string probe;  // a command that succeeds where the reader is installed
    const char* needs;  // the skip message where it is not
    std::string render_all;
    // A footnote reference in the body: where it begins and what ends it.
    const char* reference;
    const char* reference_end;
};

const std::string kMarkdownIt = "node '" + std::string(TAMREL_TESTS) + "/markdown-readers/render.js'";

void PrintTo(const Reader& reader, std::ostream* os) { *os << reader.name; }

const std::vector<Reader> kReaders = {
    {"cmark_gfm", "cmark-gfm --version", "needs cmark-gfm (apt-get install cmark-gfm)",
     "for f in *.md; do cmark-gfm -e table -e footnotes -e strikethrough -e tasklist \"$f\" >\"$f.html\" || "
     "exit 1; done",
     "<sup class=\"footnote-ref\"", "</sup>"},
    {"markdown_it", kMarkdownIt,
     "needs node and markdown-it (apt-get install nodejs npm; cd tests/markdown-readers && npm ci)",
     kMarkdownIt + " *.md", "<sup class=\"footnote-ref\"", "</sup>"},
    {"pandoc", "pandoc --version", "needs pandoc (apt-get install pandoc)",
     "for f in *.md; do pandoc -f gfm -t html --wrap=none -o \"$f.html\" \"$f\" || exit 1; done",
     "<a href=\"#fn", "</a>"},
};

bool have(const Reader& reader) { return std::system((reader.probe + " >/dev/null 2>&1").c_str()) == 0; }

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The HTML that `reader` makes of each of `markdowns`, in one run.
std::vector<std::string> render_all(const Reader& reader, const std::vector<std::string>& markdowns) {
    TempDir dir;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < markdowns.size(); ++i) {
        names.push_back(std::to_string(100000 + i) + ".md");
        dir.write(names.back(), markdowns[i]);
    }
    const std::string command = "cd '" + dir.path() + "' && " + reader.render_all;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> html;
    for (const std::string& name : names) html.push_back(read_file(dir.file(name + ".html")));
    return html;
}

// The HTML cmark-gfm makes of `markdown`, with tables and footnotes.
std::string render(const TempDir& dir, const std::string& markdown) {
    dir.write("in.md", markdown);
    const std::string command = "cmark-gfm -e table -e footnotes '" + dir.file("in.md") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string html;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) html.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0);
    return html;
}

TEST(MarkdownRender, ExampleAsExpected) {
    if (!have_cmark()) GTEST_SKIP() << "needs cmark-gfm (apt-get install cmark-gfm)";
    TempDir dir;
    const std::string html = render(dir, read_file(std::string(TAMREL_EXAMPLES) + "/report.md"));
    EXPECT_EQ(html, read_file(std::string(TAMREL_TESTS) + "/markdown/report.html"));
}

// ---- Random documents ---------------------------------------------------------------

constexpr std::uint8_t kNoStyle = 0;

// One block of a generated document as it should come back: its element,
// its text, and the emphasis of each byte of that text.
struct Expected {
    std::string element;  // "h1", "li", "p", "th", "td", ...
    std::string text;
    std::string styles;  // one byte per byte of text: kBold, kItalic bits
};

// The plain text of a paragraph as the plain converter writes it, with a
// table that makes every style code nothing and a drop list for the "$"
// codes (the footnotes are compared apart).
std::string plain_text(const std::string& paragraph) {
    CodevalTable table;
    StringSource table_source(
        "B\r\n\r\nBI\r\n\r\nI\r\n\r\nI*\r\n\r\nD\r\n\r\nR\r\n \r\nMI\r\n\r\nB*\r\n\r\n");
    TextReader table_reader(table_source);
    load_codevals(table_reader, table);
    ConvertOptions options;
    options.decoding = &decoding_of(Charset::ventura);
    Conversion conv(table, DropList(span_of("$")), options);
    StringSource source(paragraph);
    TextReader in(source);
    StringSink sink;
    TextWriter out(sink);
    convert_stream(in, out, conv);
    out.flush();
    return sink.text;
}

// Blanks in a row one blank, none at the ends; the styles follow.
void squeeze(std::string& text, std::string& styles) {
    std::string t;
    std::string s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool white = text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
        if (white) {
            if (!t.empty() && t.back() != ' ') {
                t += ' ';
                s += static_cast<char>(kNoStyle);
            }
            continue;
        }
        t += text[i];
        s += styles.empty() ? static_cast<char>(kNoStyle) : styles[i];
    }
    if (!t.empty() && t.back() == ' ') {
        t.pop_back();
        s.pop_back();
    }
    text = t;
    styles = s;
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : state_((seed * 0x9E3779B97F4A7C15u) | 1) {}

    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next_random(state_) % n); }

    // A paragraph's text with codes, from the emphasis `style` on; its
    // plain text and styles in `e`.
    std::string text(Expected& e, bool in_table, std::uint8_t& style) {
        e_ = &e;
        std::string doc;
        const std::size_t words = 1 + below(12);
        for (std::size_t w = 0; w < words; ++w) {
            if (w > 0) add(doc, e, below(8) == 0 && !in_table ? " \r\n" : " ", kNoStyle);
            style_code(doc, style);
            std::string reads;
            const std::string piece = word(in_table, reads);
            // Now and then the emphasis changes inside the word (of ASCII).
            const std::size_t split = below(5) == 0 && piece == reads ? below(piece.size()) : 0;
            add(doc, e, piece.substr(0, split), style);
            if (split > 0) style_code(doc, style);
            add(doc, e, piece.substr(split), reads.substr(split), style);
            if (below(9) == 0) {
                doc += "<$Ientry>";
            }
        }
        return doc;
    }

    void style_code(std::string& doc, std::uint8_t& style) {
        switch (below(10)) {
        case 0:
            doc += "<B>";
            style |= kBold;
            break;
        case 1:
            doc += "<I>";
            style |= kItalic;
            break;
        case 2:
            doc += "<D>";
            style = kNoStyle;
            break;
        case 3:
            doc += "<BI>";
            style = kBold | kItalic;
            break;
        case 4:
            doc += "<I*>";
            style &= static_cast<std::uint8_t>(~kItalic);
            break;
        case 5:
            doc += "<B*>";
            style &= static_cast<std::uint8_t>(~kBold);
            break;
        case 6:
            // A hard break, or two: the table makes each a blank, and a <br> reads back as one.
            if (below(3) == 0) {
                doc += below(3) == 0 ? "<R><R>" : "<R>";
                e_->text += ' ';
                e_->styles += static_cast<char>(kNoStyle);
            }
            break;
        case 7:
            // A code that no pair matches: "~" in both conversions.
            if (below(3) == 0) add(doc, *e_, "<ZZ>", "~", style);
            break;
        default:
            break;
        }
    }

    // A word in the format's own set; its text in UTF-8 in `utf8`.
    std::string word(bool in_table, std::string& utf8) {
        // Symbols too: 0xC6 is a degree sign, 0xBF a trademark sign.
        static const char* const kWords[] = {"field",
                                             "rain",
                                             "a",
                                             "Ventura",
                                             "page",
                                             "x",
                                             "1988",
                                             "data",
                                             "\xC6"
                                             "C",
                                             "\xBF",
                                             "#"};
        static const char* const kMarks[] = {"*",  "_", "[",  "]",     "(",  ")",    "<", ">",  "&",
                                             "#",  "-", "+",  "=",     "!",  "`",    "~", "\\", ".",
                                             "\"", "|", "1.", "&amp;", "**", "[^1]", "2)"};
        std::string w;
        if (below(4) == 0) w += kMarks[below(sizeof kMarks / sizeof *kMarks)];
        w += kWords[below(sizeof kWords / sizeof *kWords)];
        if (below(4) == 0) w += kMarks[below(sizeof kMarks / sizeof *kMarks)];
        // "<" and ">" would be codes; "_" a blank; commas split cells.
        std::string out;
        utf8.clear();
        for (char c : w) {
            if (c == '<' || c == '>' || c == '_' || (in_table && (c == ',' || c == '|'))) c = '+';
            out += c;
            if (c == '\xC6')
                utf8 += "\xC2\xB0";
            else if (c == '\xBF')
                utf8 += "\xE2\x84\xA2";
            else
                utf8 += c;
        }
        return out;
    }

    // `text` put into `doc` and, as it reads, into `e`.
    static void add(std::string& doc, Expected& e, const std::string& text, const std::string& reads,
                    std::uint8_t style) {
        doc += text;
        e.text += reads;
        e.styles.append(reads.size(), static_cast<char>(style));
    }

    static void add(std::string& doc, Expected& e, const std::string& text, std::uint8_t style) {
        add(doc, e, text, text, style);
    }

private:
    std::uint64_t state_;
    Expected* e_ = nullptr;  // the block being made
};

// A document of headings, list items, paragraphs, footnotes and a table,
// and what each of its blocks should come back as.
struct Document {
    std::string text;
    std::vector<Expected> blocks;
    std::vector<std::string> footnotes;
};

Document generate(std::uint64_t seed) {
    Generator g(seed);
    Document d;
    static const char* const kTags[] = {"CHAPTER", "HEAD 1", "SUBHEAD", "BULLET",
                                        "NUMBER",  "BODY",   "",        "QUOTE"};
    static const char* const kElements[] = {"h1", "h2", "h3", "li", "li", "p", "p", "p"};
    const std::size_t paragraphs = 3 + g.below(12);
    for (std::size_t k = 0; k < paragraphs; ++k) {
        if (g.below(8) == 0) {
            d.text += "@Z_TBL_BEG = COLUMNS(2)\r\n\r\n";
            const std::size_t rows = 1 + g.below(4);
            for (std::size_t r = 0; r < rows; ++r) {
                std::uint8_t style = kNoStyle;  // a row is one paragraph
                for (std::size_t c = 0; c < 2; ++c) {
                    Expected cell;
                    cell.element = r == 0 ? "th" : "td";
                    d.text += (c > 0 ? ", " : "") + g.text(cell, true, style);
                    squeeze(cell.text, cell.styles);
                    d.blocks.push_back(cell);
                }
                d.text += "\r\n\r\n";
            }
            d.text += "@Z_TBL_END = \r\n\r\n";
            continue;
        }
        const std::size_t t = g.below(sizeof kTags / sizeof *kTags);
        Expected e;
        e.element = kElements[t];
        std::string paragraph = *kTags[t] != '\0' ? std::string("@") + kTags[t] + " = " : "";
        std::uint8_t style = kNoStyle;
        std::string reads;
        const auto footnote = [&]() {
            const std::string note = "note " + std::to_string(k) + " *" + g.word(false, reads);
            paragraph += "<$F" + note + ">";
            d.footnotes.push_back("note " + std::to_string(k) + " *" + reads);
        };
        const std::size_t start = g.below(8);
        if (start == 0) {  // a footnote, then a colon: no footnote's text
            footnote();
            Generator::add(paragraph, e, ": ", kNoStyle);
        } else if (start == 1 && e.element == "li") {  // what a task list would take for its box
            Generator::add(paragraph, e, g.below(2) == 0 ? "[ ] " : "[x] ", kNoStyle);
        }
        paragraph += g.text(e, false, style);
        if (start != 0 && g.below(4) == 0) {
            footnote();
            // What follows a reference must not make it a link.
            if (g.below(2) == 0) Generator::add(paragraph, e, "(1988)", style);
        }
        paragraph += "\r\n";
        // The plain converter's text of the paragraph is the text expected.
        std::string plain = plain_text(paragraph);
        std::string no_styles;
        squeeze(plain, no_styles);
        squeeze(e.text, e.styles);
        EXPECT_EQ(plain, e.text) << "the generator's own idea of the text, seed " << seed;
        d.text += paragraph + "\r\n";
        d.blocks.push_back(e);
    }
    return d;
}

// ---- Reading the HTML back -----------------------------------------------------------

std::string unescaped(const std::string& html) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        bool found = false;
        for (const auto& e : kEntities) {
            const std::string name = e.first;
            if (html.compare(i, name.size(), name) == 0) {
                out += e.second;
                i += name.size();
                found = true;
                break;
            }
        }
        if (!found) out += html[i++];
    }
    return out;
}

// The blocks of the HTML with their text and each byte's emphasis;
// footnote references left out, the footnotes' texts apart.
struct Rendered {
    std::vector<Expected> blocks;
    std::vector<std::string> footnotes;
    std::size_t quotes = 0;
};

// With `breaks`, a hard break is "<br>" in the text; else a blank.
Rendered read_back(const std::string& html, const Reader& reader, bool breaks = false) {
    Rendered r;
    const std::size_t notes = html.find("<section class=\"footnotes");
    const std::string body = html.substr(0, notes);
    static const char* const kBlocks[] = {"h1", "h2", "h3", "h4", "li", "p", "th", "td"};
    Expected* open = nullptr;
    std::uint8_t style = kNoStyle;
    std::string text;  // one element's HTML text, entities still in
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != '<') {
            if (open != nullptr) {
                const std::size_t end = body.find('<', i);
                const std::string piece = unescaped(body.substr(i, end - i));
                open->text += piece;
                open->styles.append(piece.size(), static_cast<char>(style));
                i = end;
            } else {
                ++i;
            }
            continue;
        }
        const std::size_t close = body.find('>', i);
        const std::string tag = body.substr(i + 1, close - i - 1);
        i = close + 1;
        if (tag.rfind(reader.reference + 1, 0) == 0) {
            i = body.find(reader.reference_end, i) + std::strlen(reader.reference_end);
            continue;
        }
        const bool ending = tag[0] == '/';
        const std::string name =
            tag.substr(ending ? 1 : 0, tag.find_first_of(" /", ending ? 1 : 0) - (ending ? 1 : 0));
        if (name == "strong") style = static_cast<std::uint8_t>(ending ? style & ~kBold : style | kBold);
        if (name == "em") style = static_cast<std::uint8_t>(ending ? style & ~kItalic : style | kItalic);
        if (name == "br" && open != nullptr) {
            const std::string blank = breaks ? "<br>" : " ";
            open->text += blank;
            open->styles.append(blank.size(), static_cast<char>(kNoStyle));
        }
        if (name == "blockquote" && !ending) ++r.quotes;
        for (const char* b : kBlocks) {
            if (name != b) continue;
            if (!ending) {
                r.blocks.push_back({name, "", ""});
                open = &r.blocks.back();
            } else if (open != nullptr) {
                squeeze(open->text, open->styles);
                open = nullptr;
            }
        }
    }
    for (std::size_t at = html.find("<li id=\"fn", notes);
         notes != std::string::npos && at != std::string::npos; at = html.find("<li id=\"fn", at + 1)) {
        const std::size_t p = html.find("<p>", at) + 3;
        const std::size_t back = html.find("<a href=\"#fnref", p);
        std::string note = unescaped(html.substr(p, back - p));
        std::string none;
        squeeze(note, none);
        r.footnotes.push_back(note);
    }
    return r;
}

std::string markdown_of(const std::string& doc) {
    CodevalTable table;
    StringSource table_source("");
    TextReader table_reader(table_source);
    load_codevals(table_reader, table);
    const Decoding* decoding = &decoding_of(Charset::ventura);
    CodeRules rules(table, DropList(), decoding);
    TagTable tags(decoding);
    StringSource tags_source("QUOTE\r\n>\r\n");
    TextReader tags_reader(tags_source);
    std::size_t bad_line = 0;
    load_tags(tags_reader, tags, bad_line);
    StringSource source(doc);
    TextReader in(source);
    StringSink sink;
    TextWriter out(sink);
    MarkdownRun run;
    write_markdown(in, out, rules, tags, run);
    out.flush();
    return sink.text;
}

// Whether `got` has emphasis only where `want` has it.
std::string emphasis_gained(const Expected& want, const Expected& got) {
    for (std::size_t i = 0; i < want.text.size() && i < got.text.size(); ++i) {
        if ((got.styles[i] & ~want.styles[i]) != 0) return "emphasis gained at byte " + std::to_string(i);
    }
    return "";
}

class MarkdownReaders : public ::testing::TestWithParam<Reader> {};

TEST_P(MarkdownReaders, RandomDocumentsReadBack) {
    const Reader& reader = GetParam();
    if (!have(reader)) GTEST_SKIP() << reader.needs;
    constexpr int kDocuments = 300;
    std::vector<Document> documents;
    std::vector<std::string> markdowns;
    for (int seed = 1; seed <= kDocuments; ++seed) {
        documents.push_back(generate(static_cast<std::uint64_t>(seed)));
        markdowns.push_back(markdown_of(documents.back().text));
    }
    const std::vector<std::string> html = render_all(reader, markdowns);
    std::size_t letters = 0;
    std::size_t lost = 0;
    for (int seed = 1; seed <= kDocuments; ++seed) {
        const Document& d = documents[static_cast<std::size_t>(seed - 1)];
        const std::string& md = markdowns[static_cast<std::size_t>(seed - 1)];
        const Rendered r = read_back(html[static_cast<std::size_t>(seed - 1)], reader);
        ASSERT_EQ(r.blocks.size(), d.blocks.size()) << "seed " << seed << "\n" << md;
        for (std::size_t k = 0; k < d.blocks.size(); ++k) {
            const Expected& want = d.blocks[k];
            const Expected& got = r.blocks[k];
            EXPECT_EQ(got.element, want.element) << "seed " << seed << " block " << k << "\n" << md;
            ASSERT_EQ(got.text, want.text) << "seed " << seed << " block " << k << "\n" << md;
            EXPECT_EQ(emphasis_gained(want, got), "") << "seed " << seed << " block " << k << "\n" << md;
            for (std::size_t i = 0; i < want.text.size(); ++i) {
                const unsigned char c = static_cast<unsigned char>(want.text[i]);
                if (want.styles[i] == kNoStyle || !std::isalnum(c)) continue;
                ++letters;
                lost += got.styles[i] != want.styles[i];
            }
        }
        std::vector<std::string> notes;
        for (std::string n : d.footnotes) {
            std::string none;
            squeeze(n, none);
            notes.push_back(n);
        }
        EXPECT_EQ(r.footnotes, notes) << "seed " << seed << "\n" << md;
    }
    // Emphasis moves off blanks and punctuation at its edges, and off a
    // letter where one kind ends and another begins inside a word; letters
    // keep it otherwise.
    EXPECT_LT(lost * 20, letters) << lost << " of " << letters << " emphasised letters lost it";
    std::printf("%s: %zu of %zu emphasised letters lost their emphasis\n", reader.name, lost, letters);
}

// ---- Cases that readers once read apart -----------------------------------------------

// A block as a case expects it back: its element, then its text with
// <b> and <i> where it has emphasis, hard breaks as <br>.
std::string described(const Expected& block) {
    std::string out = block.element + " ";
    std::uint8_t now = kNoStyle;
    const auto change = [&out, &now](std::uint8_t to) {
        if (to == now) return;
        if ((now & kItalic) != 0) out += "</i>";
        if ((now & kBold) != 0) out += "</b>";
        if ((to & kBold) != 0) out += "<b>";
        if ((to & kItalic) != 0) out += "<i>";
        now = to;
    };
    for (std::size_t i = 0; i < block.text.size(); ++i) {
        // A blank within emphasis is in it.
        const bool within = block.text[i] == ' ' && i + 1 < block.text.size() &&
                            static_cast<std::uint8_t>(block.styles[i + 1]) == now;
        if (!within) change(static_cast<std::uint8_t>(block.styles[i]));
        out += block.text[i];
    }
    change(kNoStyle);
    return out + "\n";
}

// All a rendering holds, one line a block, then one a footnote and the
// number of quotes, if any.
std::string described(const Rendered& r) {
    std::string out;
    for (const Expected& b : r.blocks) out += described(b);
    for (const std::string& n : r.footnotes) out += "note " + n + "\n";
    if (r.quotes > 0) out += "quotes " + std::to_string(r.quotes) + "\n";
    return out;
}

struct ReadCase {
    const char* name;
    std::string document;
    std::string reads;  // as described()
};

const std::vector<ReadCase> kReadCases = {
    {"footnote_then_paren", "The survey<$FSee the appendix.>(1988) ran.\r\n",
     "p The survey(1988) ran.\nnote See the appendix.\n"},
    {"footnote_at_block_start_then_colon", "<$Fa note>: a paragraph\r\n", "p : a paragraph\nnote a note\n"},
    {"footnote_after_break_then_colon", "@BULLET = a<R><$Fb>: c\r\n", "li a<br> : c\nnote b\n"},
    {"heading_hash_after_break", "@HEAD = Part<R>#\r\n", "h2 Part #\n"},
    {"heading_hash_after_emphasis_off", "@HEAD = Issue <B>No. <D>#\r\n", "h2 Issue <b>No.</b> #\n"},
    // 0xC6 is a degree sign, 0xBF a trademark sign.
    {"emphasis_beside_symbol",
     "10<B>\xC6"
     "C<D> and Brand<I>\xBF<D> end\r\n",
     "p 10\xC2\xB0<b>C</b> and Brand\xE2\x84\xA2 end\n"},
    {"lone_tilde_before_closing_marker", "<I>see <ZZ><D> here\r\n", "p <i>see ~</i> here\n"},
    {"lone_tilde_after_opening_marker", "c <I>~ f <B>g<B*> h<D>\r\n",
     "p c <i>~ f</i> <b><i>g</i></b> <i>h</i>\n"},
    {"task_box_at_item_start", "@BULLET = [ ] open\r\n\r\n@NUMBER = [x] done\r\n",
     "li [ ] open\nli [x] done\n"},
    {"two_hard_breaks", "a<R><R>b\r\n", "p a<br> <br> b\n"},
    {"quote_paragraphs_one_quote", "@QUOTE = a\r\n\r\n@QUOTE = b\r\n", "p a\np b\nquotes 1\n"},
    // The README's examples.
    {"readme_kinds_inside_word", "<B>abc<MI>def<D> ghi\r\n", "p <b>abc</b>d<i>ef</i> ghi\n"},
    {"readme_quoted", "word<B>\"quoted\"<D>word\r\n", "p word\"<b>quoted</b>\"word\n"},
};

TEST_P(MarkdownReaders, CasesReadBack) {
    const Reader& reader = GetParam();
    if (!have(reader)) GTEST_SKIP() << reader.needs;
    std::vector<std::string> markdowns;
    for (const ReadCase& c : kReadCases) markdowns.push_back(markdown_of(c.document));
    const std::vector<std::string> html = render_all(reader, markdowns);
    for (std::size_t i = 0; i < kReadCases.size(); ++i)
        EXPECT_EQ(described(read_back(html[i], reader, true)), kReadCases[i].reads)
            << kReadCases[i].name << "\n"
            << markdowns[i];
}

INSTANTIATE_TEST_SUITE_P(Readers, MarkdownReaders, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tamrel
