#include "markdown/markdown.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codes/paragraphs.h"
#include "codes/tags.h"
#include "markdown/blocks.h"
#include "markdown/code_memo.h"
#include "markdown/markdown_inline.h"
#include "markdown/run_scan.h"
#include "markdown/style_codes.h"
#include "markdown/tables.h"
#include "text/charset.h"
#include "text/textio.h"

namespace tamrel {

namespace {

constexpr Byte kComma = ',';
constexpr Byte kNoBreakSpaceUtf8[] = {0xC2, 0xA0};
constexpr char kFootnoteOpen[] = "[^";
constexpr char kFootnoteClose[] = "]";
constexpr char kFootnoteDefined[] = "]: ";
constexpr char kFootnoteIndent[] = "    ";

void append(Bytes& out, const char* s) {
    for (; *s != '\0'; ++s) out.push_back(static_cast<Byte>(*s));
}

// What a byte outside codes asks of the run of text it stands in.
enum RunByte : std::uint8_t {
    kCopied,   // copied as it is
    kMarkup,   // copied, but the run may need escapes
    kBlanked,  // written as a blank
    kEndsRun   // a code, a line end, a cell's end or a character to decode
};

constexpr std::array<std::uint8_t, 256> make_run_bytes(bool decoded, bool commas) {
    std::array<std::uint8_t, 256> s{};
    for (std::size_t b = 0; b < 256; ++b) {
        if (kClasses<Mode::bytes>[b] == kBecomesBlank)
            s[b] = kBlanked;
        else if (kMarkupBytes[b])
            s[b] = kMarkup;
        if (decoded && b >= kFirstDecoded) s[b] = kEndsRun;
    }
    s[kCodeOpen] = kEndsRun;
    s[kLf] = kEndsRun;
    s[kCr] = kEndsRun;
    if (commas) s[kComma] = kEndsRun;
    return s;
}

// The bytes marked in a paragraph: those more than copied in a run, and
// the ">" that ends a code.
constexpr std::array<bool, 256> make_stops(const std::array<std::uint8_t, 256>& run_bytes) {
    std::array<bool, 256> s{};
    for (std::size_t b = 0; b < 256; ++b) s[b] = run_bytes[b] != kCopied;
    s[kCodeClose] = true;
    return s;
}

static_assert(marks_no_word_byte(make_stops(make_run_bytes(false, false))) &&
                  marks_no_word_byte(make_stops(make_run_bytes(false, true))) &&
                  marks_no_word_byte(make_stops(make_run_bytes(true, false))) &&
                  marks_no_word_byte(make_stops(make_run_bytes(true, true))),
              "find_marked passes over word bytes");

// Appends what a code writes, with no room of its own.
class BytesEmitter final : public CodeEmitter {
public:
    explicit BytesEmitter(Bytes& out) : CodeEmitter(nullptr, nullptr), out_(out) {}

protected:
    void spill(Span bytes) override { out_.insert(out_.end(), bytes.ptr, bytes.end()); }

private:
    Bytes& out_;
};

// A document uses a few tags over and over: the rules of this many are
// kept at hand.
constexpr std::size_t kKnownTags = 16;

class MarkdownWriter {
public:
    MarkdownWriter(TextWriter& out, const CodeRules& rules, const TagTable& tags, MarkdownRun& run)
        : out_(out),
          rules_(rules),
          tags_(tags),
          run_(run),
          run_bytes_(make_run_bytes(rules.decoding() != nullptr, false)),
          cell_run_bytes_(make_run_bytes(rules.decoding() != nullptr, true)),
          marks_(make_stops(run_bytes_)),
          cell_marks_(make_stops(cell_run_bytes_)),
          blocks_(out),
          table_(blocks_) {}

    void read(TextReader& in);

private:
    // ---- Paragraphs
    void paragraph(Span text, std::size_t first_line);
    TagRule rule_for(Span name);
    void block(TagRule rule, Span text, std::size_t from);
    void table_row_paragraph(Span text, std::size_t from);
    void finish();

    // ---- Text and codes
    void convert(Span text, std::size_t from, InlineText& into, bool commas);
    std::size_t add_run(Span text, std::size_t from, InlineText& into, const StopMarks& marks,
                        const std::array<std::uint8_t, 256>& run_bytes) const;
    void add_plain(Span utf8, InlineText& into) const;
    // `code` is a code's text as read, which holds an LF when `line_end`.
    void code(Span code, bool line_end, const Byte* at, InlineText& into);
    void remember(MarkdownMemo::Entry& e, std::uint64_t key, Span code);
    void looked_up(Span code, const Byte* at, InlineText& into);
    void style_code(Style style, InlineText& into);
    void set_off_code(Span code, InlineText& into);
    void footnote(Span text, InlineText& into);
    bool own_text(Span text);

    TextWriter& out_;
    const CodeRules& rules_;
    const TagTable& tags_;
    MarkdownRun& run_;
    std::array<std::uint8_t, 256> run_bytes_;
    std::array<std::uint8_t, 256> cell_run_bytes_;
    StopMarks marks_;       // of the paragraph being converted
    StopMarks cell_marks_;  // the same in a table of the earlier form: a comma ends a cell

    Bytes para_;              // the paragraph being read, as read
    std::uint8_t style_ = 0;  // the emphasis on at this point of the paragraph
    bool in_table_ = false;   // the text goes into a table's cell
    InlineText inline_;
    InlineText other_;  // a footnote's or a set-off code's own text
    Bytes code_text_;   // a code's text with its line ends made LF
    Bytes looked_up_;
    Bytes scratch_;
    MarkdownMemo memo_;
    GrowingBytes rendered_;  // a set-off code's Markdown
    std::vector<Bytes> set_off_;
    GrowingBytes footnotes_;
    std::size_t footnote_count_ = 0;
    // The rules of the tags met most lately, as their names stand.
    struct KnownTag {
        Bytes name;
        TagRule rule;
    };
    std::array<KnownTag, kKnownTags> known_tags_{};
    std::size_t known_count_ = 0;
    std::size_t next_known_ = 0;  // the one to give up next

    BlockOutput blocks_;
    MarkdownTable table_;
};

// ---- Paragraphs ---------------------------------------------------------------------

void MarkdownWriter::read(TextReader& in) {
    const Decoding* decoding = rules_.decoding();
    read_paragraphs(
        in, decoding != nullptr && decoding->utf8, para_, [this] { return out_.ok(); },
        [this](Span text, std::size_t first) { paragraph(text, first); });
    finish();
}

TagRule MarkdownWriter::rule_for(Span name) {
    for (std::size_t k = 0; k < known_count_; ++k) {
        const KnownTag& t = known_tags_[k];
        if (t.name.size() == name.len && std::equal(t.name.begin(), t.name.end(), name.ptr)) return t.rule;
    }
    KnownTag& slot = known_tags_[next_known_];
    next_known_ = (next_known_ + 1) % kKnownTags;
    known_count_ = std::min(known_count_ + 1, kKnownTags);
    slot.name.assign(name.ptr, name.end());
    slot.rule = tags_.rule_of(name);
    return slot.rule;
}

void MarkdownWriter::paragraph(Span text, std::size_t first_line) {
    run_.lines_from(text.ptr, first_line);
    const ParagraphStart start = paragraph_start(text);
    if (!start.tagged) {
        if (table_.open()) return table_row_paragraph(text, 0);
        return block(TagRule{}, text, 0);
    }
    if (start.table)
        return table_.tag_paragraph(start.table_tag, Span(text.ptr + start.from, text.len - start.from));
    const TagRule rule = rule_for(start.name);
    if (rule.kind == BlockKind::drop) return;
    if (table_.open()) return table_row_paragraph(text, start.from);
    block(rule, text, start.from);
}

void MarkdownWriter::block(TagRule rule, Span text, std::size_t from) {
    inline_.clear();
    set_off_.clear();
    convert(text, from, inline_, false);
    if (!inline_.empty()) blocks_.write_text(rule, inline_);
    for (const Bytes& s : set_off_) blocks_.write_paragraph(Span(s));
}

void MarkdownWriter::table_row_paragraph(Span text, std::size_t from) {
    in_table_ = true;
    const bool commas = table_.commas();
    InlineText& cell = table_.begin_paragraph();
    convert(text, from, cell, commas);
    table_.end_paragraph();
    in_table_ = false;
}

void MarkdownWriter::finish() {
    table_.close();
    if (!footnotes_.empty()) blocks_.begin(BlockKind::paragraph);
    blocks_.flush();
    out_.raw(footnotes_.data(), footnotes_.size());
}

// ---- Text and codes ---------------------------------------------------------------

// Adds the text from `from` on up to what ends its run; returns where that is.
std::size_t MarkdownWriter::add_run(Span text, std::size_t from, InlineText& into, const StopMarks& marks,
                                    const std::array<std::uint8_t, 256>& run_bytes) const {
    bool plain = true;
    Blanks blanks;
    std::size_t i = from;
    for (; (i = marks.next(i)) < text.len; ++i) {
        const std::uint8_t kind = run_bytes[text[i]];
        if (kind == kEndsRun) break;
        if (kind == kMarkup) {
            plain = false;
        } else if (kind == kBlanked) {
            if (blanks.count < Blanks::kMost) blanks.at[blanks.count] = i - from;
            ++blanks.count;
        }
    }
    if (i > from)
        into.add_text(Span(text.ptr + from, i - from), style_, plain, blanks.count > 0 ? &blanks : nullptr);
    return i;
}

void MarkdownWriter::convert(Span text, std::size_t from, InlineText& into, bool commas) {
    const Decoding* decoding = rules_.decoding();
    const Byte* p = text.ptr;
    const std::size_t n = text.len;
    style_ = 0;
    bool closes = true;  // false once no ">" is left in the text
    StopMarks& marks = commas ? cell_marks_ : marks_;
    const std::array<std::uint8_t, 256>& run_bytes = commas ? cell_run_bytes_ : run_bytes_;
    marks.mark(text);
    std::size_t i = from;
    while (i < n) {
        i = add_run(text, i, into, marks, run_bytes);
        if (i == n) break;
        const Byte b = p[i];
        if (b == kCodeOpen) {
            // The code goes up to the next ">" of the paragraph; without one
            // the "<" is an ordinary byte, as is every one after it.
            bool line_end = false;
            std::size_t close = closes ? marks.next(i + 1) : n;
            for (; close < n && p[close] != kCodeClose; close = marks.next(close + 1))
                line_end |= p[close] == kLf;
            if (close == n) {
                closes = false;
                into.add_text(Span(p + i, 1), style_);  // never closed: a "<" as it stands
                ++i;
                continue;
            }
            code(Span(p + i + 1, close - i - 1), line_end, p + i, into);
            i = close + 1;
        } else if (b == kLf) {
            into.join_lines(style_);
            ++i;
        } else if (b == kCr) {
            // A lone CR would end a line in Markdown: a blank instead.
            if (pairs_with_lf(text, i)) {
                into.join_lines(style_);
                i += 2;
                continue;
            }
            into.add_text(Span(&kBlank, 1), style_, true);
            ++i;
        } else if (b == kComma) {
            if (i + 1 < n && p[i + 1] == kComma) {
                into.add_text(Span(p + i, 1), style_);  // a doubled comma is a comma
                i += 2;
            } else {
                table_.next_cell();
                ++i;
            }
        } else {  // a character to decode
            std::array<Byte, kMostDecodedBytes> character{};
            Byte* end = character.data();
            i += decoding->write(p + i, p + n, end, Place::text);
            into.add_text(Span(character.data(), static_cast<std::size_t>(end - character.data())), style_,
                          true);
        }
    }
}

// Text from a code (a replacement, a footnote, a set-off code): its line
// ends joined with a blank, a lone CR a blank.
void MarkdownWriter::add_plain(Span utf8, InlineText& into) const {
    const bool plain = find_marked(kMarkupBytes, utf8.ptr, 0, utf8.len) == utf8.len;
    std::size_t from = 0;
    for (std::size_t i = 0; i < utf8.len; ++i) {
        const Byte b = utf8[i];
        if (b != kCr && b != kLf) continue;
        into.add_text(Span(utf8.ptr + from, i - from), style_, plain);
        if (b == kLf)
            into.join_lines(style_);
        else if (!pairs_with_lf(utf8, i))
            into.add_text(Span(&kBlank, 1), style_, true);
        from = i + 1;
    }
    into.add_text(Span(utf8.ptr + from, utf8.len - from), style_, plain);
}

void MarkdownWriter::code(Span code, bool line_end, const Byte* at, InlineText& into) {
    if (line_end) code = code_as_read(code, code_text_);
    std::uint64_t key = 0;
    MarkdownMemo::Entry* e = memo_.find(code, key);
    if (e != nullptr && e->code_len == MarkdownMemo::kNone) remember(*e, key, code);
    const MarkdownCode kind = e != nullptr ? e->kind : markdown_code(rules_, code);
    switch (kind) {
    case MarkdownCode::dropped:
    case MarkdownCode::nothing:
    case MarkdownCode::index_entry:
        return;
    case MarkdownCode::style: {
        Style style = Style::none;
        if (e != nullptr)
            style = e->style;
        else
            find_style(code, style);
        return style_code(style, into);
    }
    case MarkdownCode::footnote:
        return footnote(Span(code.ptr + 2, code.len - 2), into);
    case MarkdownCode::set_off:
        return set_off_code(code, into);
    case MarkdownCode::looked_up:
        break;
    }
    if (e == nullptr || !e->whole) return looked_up(code, at, into);
    if (e->tilde) run_.note(code, at);
    if (e->output_len > 0) into.add_text(Span(e->output.data(), e->output_len), style_, e->plain);
}

// Keeps what `code` writes in `e`.
void MarkdownWriter::remember(MarkdownMemo::Entry& e, std::uint64_t key, Span code) {
    e.key = key;
    e.code_len = static_cast<std::uint8_t>(code.len);
    e.kind = markdown_code(rules_, code);
    e.style = Style::none;
    e.whole = false;
    if (e.kind == MarkdownCode::style) find_style(code, e.style);
    if (e.kind != MarkdownCode::looked_up) return;
    looked_up_.clear();
    BytesEmitter emit(looked_up_);
    e.tilde = rules_.write_looked_up(code, scratch_, emit);
    const Span output(looked_up_);
    const bool line_end = std::any_of(output.ptr, output.end(), [](Byte b) { return b == kCr || b == kLf; });
    if (output.len > MarkdownMemo::kOutputBytes || line_end) return;
    e.whole = true;
    e.plain = find_marked(kMarkupBytes, output.ptr, 0, output.len) == output.len;
    e.output_len = static_cast<std::uint8_t>(output.len);
    if (output.len > 0) std::memcpy(e.output.data(), output.ptr, output.len);
}

void MarkdownWriter::looked_up(Span code, const Byte* at, InlineText& into) {
    looked_up_.clear();
    BytesEmitter emit(looked_up_);
    if (rules_.write_looked_up(code, scratch_, emit)) run_.note(code, at);
    add_plain(Span(looked_up_), into);
}

void MarkdownWriter::style_code(Style style, InlineText& into) {
    if (style == Style::hard_break) return into.add_break();
    if (style == Style::no_break_space)
        return into.add_text(Span(kNoBreakSpaceUtf8, sizeof kNoBreakSpaceUtf8), style_, true);
    style_ = styled(style, style_);
}

// A footnote's or a set-off code's own text, without the emphasis around
// it, into other_; false when it comes to nothing.
bool MarkdownWriter::own_text(Span text) {
    looked_up_.clear();
    BytesEmitter emit(looked_up_);
    rules_.write_set_off_text(text, emit);
    const std::uint8_t style = style_;
    style_ = 0;
    other_.clear();
    add_plain(Span(looked_up_), other_);
    style_ = style;
    return !other_.empty();
}

// A "$" code that is neither a footnote nor one that writes nothing: a
// paragraph of its own (in a table, text of its cell).
void MarkdownWriter::set_off_code(Span code, InlineText& into) {
    if (in_table_) {
        looked_up_.clear();
        BytesEmitter emit(looked_up_);
        rules_.write_set_off_text(code, emit);
        into.join_lines(style_);
        add_plain(Span(looked_up_), into);
        into.join_lines(style_);
        return;
    }
    if (!own_text(code)) return;
    rendered_.clear();
    other_.render(InlineStyle{}, rendered_);
    set_off_.emplace_back(rendered_.begin(), rendered_.end());
}

// A footnote's reference goes into the text, its own text to the end.
void MarkdownWriter::footnote(Span text, InlineText& into) {
    if (!own_text(text)) return;
    const std::string number = std::to_string(++footnote_count_);
    Bytes reference;
    append(reference, kFootnoteOpen);
    append(reference, number.c_str());
    append(reference, kFootnoteClose);
    into.add_markup(Span(reference), style_);
    if (!footnotes_.empty()) end_line(footnotes_);
    append_text(footnotes_, kFootnoteOpen);
    append_text(footnotes_, number.c_str());
    append_text(footnotes_, kFootnoteDefined);
    InlineStyle how;
    how.continuation = span_of(kFootnoteIndent);
    other_.render(how, footnotes_);
    end_line(footnotes_);
}

}  // namespace

void write_markdown(TextReader& in, TextWriter& out, const CodeRules& rules, const TagTable& tags,
                    MarkdownRun& run) {
    MarkdownWriter writer(out, rules, tags, run);
    writer.read(in);
}

}  // namespace tamrel
