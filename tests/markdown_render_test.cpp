// The Markdown as a real reader takes it: cmark-gfm renders the bundled
// example and seeded random documents to HTML, which must hold the blocks,
// emphasis, footnotes and tables the documents have, each block with the
// text that the plain conversion gives for its paragraph.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "charset.h"
#include "markdown.h"
#include "markdown_inline.h"
#include "run_binary.h"
#include "tags.h"
#include "test_support.h"

namespace tamrel {
namespace {

using tamrel_test::TempDir;

bool have_cmark() { return std::system("cmark-gfm --version >/dev/null 2>&1") == 0; }

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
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
            const std::string piece = word(in_table);
            // Now and then the emphasis changes inside the word.
            const std::size_t split = below(5) == 0 ? below(piece.size()) : 0;
            add(doc, e, piece.substr(0, split), style);
            if (split > 0) style_code(doc, style);
            add(doc, e, piece.substr(split), style);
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
            // A hard break: the table makes it a blank, and a <br> reads back as one.
            if (below(3) == 0) {
                doc += "<R>";
                e_->text += ' ';
                e_->styles += static_cast<char>(kNoStyle);
            }
            break;
        default:
            break;
        }
    }

    std::string word(bool in_table) {
        static const char* const kWords[] = {"field", "rain", "a", "Ventura", "page", "x", "1988", "data"};
        static const char* const kMarks[] = {"*",  "_", "[",  "]",     "(",  ")",    "<", ">",  "&",
                                             "#",  "-", "+",  "=",     "!",  "`",    "~", "\\", ".",
                                             "\"", "|", "1.", "&amp;", "**", "[^1]", "2)"};
        std::string w;
        if (below(4) == 0) w += kMarks[below(sizeof kMarks / sizeof *kMarks)];
        w += kWords[below(sizeof kWords / sizeof *kWords)];
        if (below(4) == 0) w += kMarks[below(sizeof kMarks / sizeof *kMarks)];
        // "<" and ">" would be codes; "_" a blank; commas split cells.
        std::string out;
        for (char c : w) {
            if (c == '<' || c == '>' || c == '_' || (in_table && (c == ',' || c == '|'))) c = '+';
            out += c;
        }
        return out;
    }

private:
    static void add(std::string& doc, Expected& e, const std::string& text, std::uint8_t style) {
        doc += text;
        e.text += text;
        e.styles.append(text.size(), static_cast<char>(style));
    }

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
        paragraph += g.text(e, false, style);
        if (g.below(4) == 0) {
            const std::string note = "note " + std::to_string(k) + " *" + g.word(false);
            paragraph += "<$F" + note + ">";
            d.footnotes.push_back(note);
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
};

Rendered read_back(const std::string& html) {
    Rendered r;
    const std::size_t notes = html.find("<section class=\"footnotes\"");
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
        if (tag.rfind("sup class=\"footnote-ref\"", 0) == 0) {
            i = body.find("</sup>", i) + 6;
            continue;
        }
        const bool ending = tag[0] == '/';
        const std::string name =
            tag.substr(ending ? 1 : 0, tag.find_first_of(" /", ending ? 1 : 0) - (ending ? 1 : 0));
        if (name == "strong") style = static_cast<std::uint8_t>(ending ? style & ~kBold : style | kBold);
        if (name == "em") style = static_cast<std::uint8_t>(ending ? style & ~kItalic : style | kItalic);
        if (name == "br" && open != nullptr) {
            open->text += ' ';
            open->styles += static_cast<char>(kNoStyle);
        }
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
    for (std::size_t at = html.find("<li id=\"fn-", notes);
         notes != std::string::npos && at != std::string::npos; at = html.find("<li id=\"fn-", at + 1)) {
        const std::size_t p = html.find("<p>", at) + 3;
        const std::size_t back = html.find(" <a href=\"#fnref", p);
        r.footnotes.push_back(unescaped(html.substr(p, back - p)));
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

TEST(MarkdownRender, RandomDocumentsReadBack) {
    if (!have_cmark()) GTEST_SKIP() << "needs cmark-gfm (apt-get install cmark-gfm)";
    TempDir dir;
    constexpr int kDocuments = 300;
    std::size_t letters = 0;
    std::size_t lost = 0;
    for (int seed = 1; seed <= kDocuments; ++seed) {
        const Document d = generate(static_cast<std::uint64_t>(seed));
        const std::string md = markdown_of(d.text);
        const Rendered r = read_back(render(dir, md));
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
    std::printf("%zu of %zu emphasised letters lost their emphasis\n", lost, letters);
}

}  // namespace
}  // namespace tamrel
