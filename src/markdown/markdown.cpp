#include "markdown/markdown.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codes/paragraphs.h"
#include "codes/tags.h"
#include "markdown/markdown_inline.h"
#include "text/ascii.h"
#include "text/charset.h"
#include "text/textio.h"

namespace tamrel {

namespace {

constexpr Byte kComma = ',';
constexpr Byte kNoBreakSpaceUtf8[] = {0xC2, 0xA0};
constexpr char kColumnsSetting[] = "COLUMNS(";
constexpr char kVersionSetting[] = "VERSION(";
constexpr char kFootnoteOpen[] = "[^";
constexpr char kFootnoteClose[] = "]";
constexpr char kFootnoteDefined[] = "]: ";
constexpr char kFootnoteIndent[] = "    ";
constexpr char kBulletItem[] = "- ";
constexpr char kQuoteLine[] = "> ";
constexpr char kQuoteGap[] = ">";  // between the paragraphs of one quote
constexpr char kCellBorder[] = "|";
constexpr char kHeaderRule[] = " --- |";

Span span_of(const char* s) { return {reinterpret_cast<const Byte*>(s), std::strlen(s)}; }

void append(Bytes& out, const char* s) {
    for (; *s != '\0'; ++s) out.push_back(static_cast<Byte>(*s));
}

void append(GrowingBytes& out, const char* s) {
    out.append(reinterpret_cast<const Byte*>(s), std::strlen(s));
}

void append(GrowingBytes& out, Span s) { out.append(s.ptr, s.len); }

// The Markdown is made with its line ends as they are written.
void end_line(GrowingBytes& out) { out.append(kLineEndOut, sizeof kLineEndOut); }

Byte upper(Byte b) { return b >= 'a' && b <= 'z' ? static_cast<Byte>(b - 0x20) : b; }

// Where `word` (upper case) first stands in `text` in any case, or npos.
std::size_t find_ignoring_case(Span text, const char* word) {
    const std::size_t n = std::strlen(word);
    for (std::size_t i = 0; i + n <= text.len; ++i) {
        std::size_t j = 0;
        while (j < n && upper(text[i + j]) == static_cast<Byte>(word[j])) ++j;
        if (j == n) return i;
    }
    return std::string::npos;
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

// Whether a run byte is more than copied.
constexpr std::array<bool, 256> make_stops(const std::array<std::uint8_t, 256>& run_bytes) {
    std::array<bool, 256> s{};
    for (std::size_t b = 0; b < 256; ++b) s[b] = run_bytes[b] != kCopied;
    return s;
}

static_assert(marks_no_word_byte(make_stops(make_run_bytes(false, false))) &&
                  marks_no_word_byte(make_stops(make_run_bytes(false, true))) &&
                  marks_no_word_byte(make_stops(make_run_bytes(true, false))) &&
                  marks_no_word_byte(make_stops(make_run_bytes(true, true))),
              "find_marked passes over word bytes");

// What a style code does to the emphasis, or to the text.
enum class Style : std::uint8_t {
    none,
    bold,
    bold_italic,
    italic,
    medium_italic,
    bold_off,
    italic_off,
    plain,
    hard_break,
    no_break_space
};

struct StyleCode {
    std::array<char, 2> code;  // zero after a code of one byte
    Style style;
};

constexpr StyleCode kStyleCodes[] = {
    {{'B', 0}, Style::bold},           {{'B', 'I'}, Style::bold_italic},
    {{'I', 0}, Style::italic},         {{'M', 'I'}, Style::medium_italic},
    {{'W', '0'}, Style::bold_off},     {{'M', 0}, Style::bold_off},
    {{'B', '*'}, Style::bold_off},     {{'I', '*'}, Style::italic_off},
    {{'D', 0}, Style::plain},          {{'R', 0}, Style::hard_break},
    {{'N', 0}, Style::no_break_space}, {{'-', 0}, Style::none},
    {{'U', 0}, Style::none},           {{'U', '*'}, Style::none},
    {{'V', 0}, Style::none},           {{'V', '*'}, Style::none},
    {{'^', 0}, Style::none},           {{'^', '*'}, Style::none},
    {{'B', '^'}, Style::none},         {{'M', '^'}, Style::none},
};

// The second bytes of the style codes, in the columns of kStyleTable.
constexpr std::array<char, 5> kStyleSeconds = {'\0', 'I', '0', '*', '^'};

constexpr std::size_t column_of(char second) {
    for (std::size_t c = 0; c < kStyleSeconds.size(); ++c)
        if (kStyleSeconds[c] == second) return c;
    return kStyleSeconds.size();
}

// The style codes by their first byte and the column of their second: the
// style's value and one, or zero for no style code.
using StyleTable = std::array<std::array<std::uint8_t, kStyleSeconds.size()>, 256>;

constexpr StyleTable make_style_table() {
    StyleTable t{};
    for (const StyleCode& s : kStyleCodes)
        t[static_cast<Byte>(s.code[0])][column_of(s.code[1])] =
            static_cast<std::uint8_t>(static_cast<int>(s.style) + 1);
    return t;
}
constexpr StyleTable kStyleTable = make_style_table();

bool find_style(Span code, Style& style) {
    if (code.len == 0 || code.len > 2) return false;
    const std::size_t column = code.len == 2 ? column_of(static_cast<char>(code[1])) : 0;
    if (column == 0 && code.len == 2) return false;  // a zero byte
    if (column == kStyleSeconds.size()) return false;
    const std::uint8_t entry = kStyleTable[code[0]][column];
    if (entry == 0) return false;
    style = static_cast<Style>(entry - 1);
    return true;
}

// The "$" codes that write nothing: index entries, markers, references,
// anchors and hidden text.
bool writes_nothing(Byte second) {
    for (Byte b : {'I', 'M', 'R', '&', '!'})
        if (second == b) return true;
    return false;
}
constexpr Byte kFootnoteCode = 'F';
constexpr Byte kIndexCode = 'I';
constexpr Byte kDollar = '$';

// What the writer has made of the short codes met lately: a document
// uses a few over and over, and each would be looked up again.
class MarkdownMemo {
public:
    static constexpr std::size_t kKeyBytes = 8;  // longer codes are not kept
    static constexpr std::size_t kOutputBytes = 22;
    struct Entry {
        std::uint64_t key = 0;  // the code's bytes, zero past its end
        std::uint8_t code_len = kNone;
        MarkdownCode kind = MarkdownCode::nothing;
        Style style = Style::none;
        bool tilde = false;  // a "~": the code is unmatched
        bool plain = false;  // the output holds no markup byte
        bool whole = false;  // the output is kept: short, and with no line end
        std::uint8_t output_len = 0;
        std::array<Byte, kOutputBytes> output{};
    };

    // The entry for `code`, or null when it is too long to be kept; a
    // fresh one has code_len kNone.
    Entry* find(Span code, std::uint64_t& key) {
        if (code.len > kKeyBytes) return nullptr;
        key = 0;
        if (code.len > 0) std::memcpy(&key, code.ptr, code.len);
        const std::uint64_t mixed = (key ^ code.len) * kMix;
        Entry& e = entries_[static_cast<std::size_t>(mixed >> kShift)];
        if (e.code_len != code.len || e.key != key) e.code_len = kNone;
        return &e;
    }

    static constexpr std::uint8_t kNone = 0xFF;

private:
    static constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15u;
    static constexpr int kShift = 56;  // 256 entries
    std::array<Entry, std::size_t{1} << (64 - kShift)> entries_{};
};

// Appends what a code writes, with no room of its own.
class BytesEmitter final : public CodeEmitter {
public:
    explicit BytesEmitter(Bytes& out) : CodeEmitter(nullptr, nullptr), out_(out) {}

protected:
    void spill(Span bytes) override { out_.insert(out_.end(), bytes.ptr, bytes.end()); }

private:
    Bytes& out_;
};

// The reserved tags of tables, after their prefix.
enum class TableTag : std::uint8_t { begin, end, row_begin, row_end, cell_begin, cell_end, other };

TableTag table_tag_of(Span rest) {
    struct Name {
        const char* name;
        TableTag tag;
    };
    static const Name kNames[] = {{"BEG", TableTag::begin},           {"END", TableTag::end},
                                  {"ROW_BEG", TableTag::row_begin},   {"ROW_END", TableTag::row_end},
                                  {"CELL_BEG", TableTag::cell_begin}, {"CELL_END", TableTag::cell_end}};
    for (const Name& n : kNames)
        if (equals_ignoring_case(rest, n.name)) return n.tag;
    return TableTag::other;
}

// The n of "COLUMNS(n)" in a table's settings, or 0.
std::size_t columns_setting(Span settings) {
    const std::size_t at = find_ignoring_case(settings, kColumnsSetting);
    if (at == std::string::npos) return 0;
    std::size_t n = 0;
    for (std::size_t i = at + std::strlen(kColumnsSetting); i < settings.len; ++i) {
        const Byte b = settings[i];
        if (b < '0' || b > '9') break;
        n = std::min(n * 10 + (b - '0'), kMostTableColumns);
    }
    return n;
}

// A document uses a few tags over and over: the rules of this many are
// kept at hand.
constexpr std::size_t kKnownTags = 16;

class MarkdownWriter {
public:
    MarkdownWriter(TextWriter& out, const CodeRules& rules, const TagTable& tags, MarkdownRun& run)
        : out_(out), rules_(rules), tags_(tags), run_(run) {
        const bool decoded = rules.decoding() != nullptr;
        run_bytes_ = make_run_bytes(decoded, false);
        cell_run_bytes_ = make_run_bytes(decoded, true);
        stops_ = make_stops(run_bytes_);
        cell_stops_ = make_stops(cell_run_bytes_);
    }

    void read(TextReader& in);

private:
    // ---- Paragraphs
    void paragraph(Span text, std::size_t first_line);
    TagRule rule_for(Span name);
    void convert(Span text, std::size_t from, InlineText& into, bool commas);
    std::size_t add_run(Span text, std::size_t from, InlineText& into, bool commas);
    void add_plain(Span utf8, InlineText& into) const;
    void code(Span code, const Byte* at, InlineText& into);
    void remember(MarkdownMemo::Entry& e, std::uint64_t key, Span code);
    void looked_up(Span code, const Byte* at, InlineText& into);
    void style_code(Style style, InlineText& into);
    void set_off_code(Span code, InlineText& into);
    void footnote(Span text, InlineText& into);
    bool own_text(Span text);

    // ---- Blocks
    void block(TagRule rule, Span text, std::size_t from);
    void write_block(TagRule rule, InlineText& text);
    void begin_block(BlockKind kind);

    // ---- Tables
    void table_paragraph(Span name, Span text, std::size_t from);
    void table_row_paragraph(Span text, std::size_t from);
    void end_cell();
    void end_row();
    void write_table();
    void finish();

    TextWriter& out_;
    const CodeRules& rules_;
    const TagTable& tags_;
    MarkdownRun& run_;
    std::array<std::uint8_t, 256> run_bytes_{};
    std::array<std::uint8_t, 256> cell_run_bytes_{};
    std::array<bool, 256> stops_{};
    std::array<bool, 256> cell_stops_{};

    Bytes para_;              // the paragraph being read, as read
    std::uint8_t style_ = 0;  // the emphasis on at this point of the paragraph
    bool in_table_ = false;   // the text goes into a table's cell
    InlineText inline_;
    InlineText other_;  // a footnote's or a set-off code's own text
    Bytes code_text_;   // a code's text with its line ends made LF
    Bytes looked_up_;
    Bytes scratch_;
    MarkdownMemo memo_;
    GrowingBytes block_;     // the Markdown of one block
    GrowingBytes rendered_;  // a cell's or a set-off code's Markdown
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

    bool wrote_ = false;
    BlockKind last_kind_ = BlockKind::paragraph;
    std::size_t item_number_ = 0;

    struct Table {
        bool open = false;
        bool later_form = false;  // rows and cells have tags of their own
        bool in_cell = false;
        std::size_t columns = 0;
        std::size_t held = 0;  // bytes of the rows held
        std::vector<std::vector<Bytes>> rows;
        std::vector<Bytes> row;
        InlineText cell;
        bool cell_used = false;     // the cell has had a paragraph
        bool header_again = false;  // rows[0] is the header of a part written already
    } table_;
};

// ---- Reading ------------------------------------------------------------------------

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
        if (table_.open) return table_row_paragraph(text, 0);
        return block(TagRule{}, text, 0);
    }
    if (start.table) return table_paragraph(start.table_tag, text, start.from);
    const TagRule rule = rule_for(start.name);
    if (rule.kind == BlockKind::drop) return;
    if (table_.open) return table_row_paragraph(text, start.from);
    block(rule, text, start.from);
}

// ---- Text and codes ---------------------------------------------------------------

// Adds the text from `from` on up to what ends its run; returns where that is.
std::size_t MarkdownWriter::add_run(Span text, std::size_t from, InlineText& into, bool commas) {
    const std::array<bool, 256>& stops = commas ? cell_stops_ : stops_;
    const std::array<std::uint8_t, 256>& run_bytes = commas ? cell_run_bytes_ : run_bytes_;
    bool plain = true;
    bool blanked = false;
    std::size_t i = from;
    for (; (i = find_marked(stops, text.ptr, i, text.len)) < text.len; ++i) {
        const std::uint8_t kind = run_bytes[text[i]];
        if (kind == kEndsRun) break;
        if (kind == kMarkup)
            plain = false;
        else
            blanked = true;
    }
    if (i > from) into.add_text(Span(text.ptr + from, i - from), style_, plain, blanked);
    return i;
}

void MarkdownWriter::convert(Span text, std::size_t from, InlineText& into, bool commas) {
    const Decoding* decoding = rules_.decoding();
    const Byte* p = text.ptr;
    const std::size_t n = text.len;
    style_ = 0;
    bool closes = true;  // false once no ">" is left in the text
    std::size_t i = from;
    while (i < n) {
        i = add_run(text, i, into, commas);
        if (i == n) break;
        const Byte b = p[i];
        if (b == kCodeOpen) {
            Span opened;
            if (!closes || !code_opened_at(text, i, opened)) {
                closes = false;
                into.add_text(Span(p + i, 1), style_);  // never closed: a "<" as it stands
                ++i;
                continue;
            }
            code(opened, p + i, into);
            i = static_cast<std::size_t>(opened.end() - p) + 1;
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
                end_cell();
                table_.in_cell = true;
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

void MarkdownWriter::code(Span code, const Byte* at, InlineText& into) {
    code = code_as_read(code, code_text_);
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
    switch (style) {
    case Style::none:
        break;
    case Style::bold:
        style_ |= kBold;
        break;
    case Style::bold_italic:
        style_ |= kBold | kItalic;
        break;
    case Style::italic:
        style_ |= kItalic;
        break;
    case Style::medium_italic:
        style_ = kItalic;
        break;
    case Style::bold_off:
        style_ &= static_cast<std::uint8_t>(~kBold);
        break;
    case Style::italic_off:
        style_ &= static_cast<std::uint8_t>(~kItalic);
        break;
    case Style::plain:
        style_ = 0;
        break;
    case Style::hard_break:
        into.add_break();
        break;
    case Style::no_break_space:
        into.add_text(Span(kNoBreakSpaceUtf8, sizeof kNoBreakSpaceUtf8), style_, true);
        break;
    }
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
    append(footnotes_, kFootnoteOpen);
    append(footnotes_, number.c_str());
    append(footnotes_, kFootnoteDefined);
    InlineStyle how;
    how.continuation = span_of(kFootnoteIndent);
    other_.render(how, footnotes_);
    end_line(footnotes_);
}

// ---- Blocks --------------------------------------------------------------------------

void MarkdownWriter::block(TagRule rule, Span text, std::size_t from) {
    inline_.clear();
    set_off_.clear();
    convert(text, from, inline_, false);
    if (!inline_.empty()) write_block(rule, inline_);
    for (const Bytes& s : set_off_) {
        begin_block(BlockKind::paragraph);
        append(block_, Span(s));
        end_line(block_);
        out_.raw(block_.data(), block_.size());
    }
}

// Starts block_ for a block of `kind`: an empty line before it, but for the
// next item of the same list; the next paragraph of a quote goes on in it.
void MarkdownWriter::begin_block(BlockKind kind) {
    block_.clear();
    const bool list = kind == BlockKind::bullet || kind == BlockKind::numbered;
    const bool same_list = list && wrote_ && last_kind_ == kind;
    const bool same_quote = kind == BlockKind::quote && wrote_ && last_kind_ == kind;
    if (same_quote) append(block_, kQuoteGap);
    if (wrote_ && !same_list) end_line(block_);
    item_number_ = kind != BlockKind::numbered ? 0 : same_list ? item_number_ + 1 : 1;
    last_kind_ = kind;
    wrote_ = true;
}

void MarkdownWriter::write_block(TagRule rule, InlineText& text) {
    begin_block(rule.kind);
    InlineStyle how;
    std::string prefix;
    switch (rule.kind) {
    case BlockKind::heading:
        prefix.assign(static_cast<std::size_t>(rule.level), '#');
        prefix += ' ';
        how.breaks = false;
        how.heading = true;
        break;
    case BlockKind::bullet:
        prefix = kBulletItem;
        how.list_item = true;
        break;
    case BlockKind::numbered:
        prefix = std::to_string(item_number_) + ". ";
        how.list_item = true;
        break;
    case BlockKind::quote:
        prefix = kQuoteLine;
        break;
    case BlockKind::paragraph:
    case BlockKind::drop:
        break;
    }
    // Lines after a hard break stand under the item's text, or in the quote.
    const std::string continuation = rule.kind == BlockKind::quote ? prefix : std::string(prefix.size(), ' ');
    how.continuation = span_of(continuation.c_str());
    append(block_, prefix.c_str());
    text.render(how, block_);
    end_line(block_);
    out_.raw(block_.data(), block_.size());
}

// ---- Tables ------------------------------------------------------------------------

void MarkdownWriter::table_paragraph(Span name, Span text, std::size_t from) {
    const Span settings(text.ptr + from, text.len - from);
    switch (table_tag_of(name)) {
    case TableTag::begin:
        if (table_.open) write_table();
        table_ = Table{};
        table_.open = true;
        table_.columns = columns_setting(settings);
        table_.later_form = find_ignoring_case(settings, kVersionSetting) != std::string::npos;
        break;
    case TableTag::end:
        if (table_.open) write_table();
        table_.open = false;
        break;
    case TableTag::row_begin:
    case TableTag::row_end:
        if (!table_.open) break;
        table_.later_form = true;
        end_cell();
        end_row();
        break;
    case TableTag::cell_begin:
        if (!table_.open) break;
        table_.later_form = true;
        end_cell();
        // What follows the tag (HJOINED, VJOINED for a joined cell) is a
        // setting: a joined cell is empty.
        table_.in_cell = true;
        break;
    case TableTag::cell_end:
        end_cell();
        break;
    case TableTag::other:
        break;
    }
}

void MarkdownWriter::table_row_paragraph(Span text, std::size_t from) {
    in_table_ = true;
    if (table_.later_form) {
        // Paragraphs of one cell are joined with a blank; one outside any
        // cell is a cell of its own.
        const bool own_cell = !table_.in_cell;
        if (table_.cell_used) table_.cell.join_lines(0);
        convert(text, from, table_.cell, false);
        table_.cell_used = true;
        if (own_cell) end_cell();
    } else {
        table_.cell.clear();
        table_.in_cell = true;
        convert(text, from, table_.cell, true);
        end_cell();
        const bool blank = table_.row.size() == 1 && table_.row[0].empty();
        if (blank) table_.row.clear();
        end_row();
    }
    in_table_ = false;
}

void MarkdownWriter::end_cell() {
    if (!table_.in_cell && !table_.cell_used) return;
    InlineStyle how;
    how.breaks = false;
    how.block_start = false;
    how.pipes = true;
    rendered_.clear();
    table_.cell.render(how, rendered_);
    table_.held += rendered_.size();
    table_.row.emplace_back(rendered_.begin(), rendered_.end());
    table_.cell.clear();
    table_.in_cell = false;
    table_.cell_used = false;
}

void MarkdownWriter::end_row() {
    if (table_.row.empty()) return;
    table_.rows.push_back(std::move(table_.row));
    table_.row.clear();
    if (table_.held <= kMostHeldTableBytes) return;
    // Each part of a long table is a table with the same header.
    std::vector<Bytes> header = table_.rows.front();
    write_table();
    table_.rows.push_back(std::move(header));
    table_.header_again = true;
}

void MarkdownWriter::write_table() {
    end_cell();
    end_row();
    std::vector<std::vector<Bytes>>& rows = table_.rows;
    if (rows.empty() || (table_.header_again && rows.size() == 1)) return;
    std::size_t columns = table_.columns;
    for (const std::vector<Bytes>& row : rows) columns = std::max(columns, row.size());
    begin_block(BlockKind::paragraph);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        append(block_, kCellBorder);
        for (std::size_t c = 0; c < columns; ++c) {
            block_.push_back(kBlank);
            if (c < rows[r].size() && !rows[r][c].empty()) {
                append(block_, Span(rows[r][c]));
                block_.push_back(kBlank);
            }
            append(block_, kCellBorder);
        }
        end_line(block_);
        if (r == 0) {
            append(block_, kCellBorder);
            for (std::size_t c = 0; c < columns; ++c) append(block_, kHeaderRule);
            end_line(block_);
        }
        // A long table goes out as it is built.
        if (block_.size() >= kWriteBuffer) {
            out_.raw(block_.data(), block_.size());
            block_.clear();
        }
    }
    out_.raw(block_.data(), block_.size());
    rows.clear();
    table_.held = 0;
}

void MarkdownWriter::finish() {
    if (table_.open) write_table();
    table_.open = false;
    if (footnotes_.empty()) return;
    begin_block(BlockKind::paragraph);
    out_.raw(block_.data(), block_.size());
    out_.raw(footnotes_.data(), footnotes_.size());
}

}  // namespace

// The drop list first, then the style codes; of the codes with a set-off
// initial, fonts, sizes and kerning write nothing, nor does the empty code,
// and of the "$" codes a footnote is one, some write nothing, and any
// other is set off; every other code is looked up.
MarkdownCode markdown_code(const CodeRules& rules, Span code) {
    Style style = Style::none;
    if (rules.dropped(code)) return MarkdownCode::dropped;
    if (find_style(code, style)) return MarkdownCode::style;
    if (!CodeRules::set_off(code)) return MarkdownCode::looked_up;
    if (code.len == 0 || code[0] != kDollar) return MarkdownCode::nothing;
    if (code.len > 1 && code[1] == kFootnoteCode) return MarkdownCode::footnote;
    if (code.len > 1 && code[1] == kIndexCode) return MarkdownCode::index_entry;
    if (code.len > 1 && writes_nothing(code[1])) return MarkdownCode::nothing;
    return MarkdownCode::set_off;
}

void write_markdown(TextReader& in, TextWriter& out, const CodeRules& rules, const TagTable& tags,
                    MarkdownRun& run) {
    MarkdownWriter writer(out, rules, tags, run);
    writer.read(in);
}

}  // namespace tamrel
