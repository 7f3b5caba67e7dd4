#include "archive/survey.h"

#include <string>
#include <unordered_map>

#include "archive/archive.h"
#include "archive/message_texts.h"
#include "codes/codevals.h"
#include "codes/paragraphs.h"
#include "markdown/markdown.h"
#include "text/charset.h"
#include "text/textio.h"

namespace tamrel {

namespace {

// The words that begin the report's lines.
constexpr char kDocumentsLine[] = "documents";
constexpr char kTagLine[] = "tag";
constexpr char kUntaggedLine[] = "untagged";
constexpr char kCodeLine[] = "code";
constexpr char kSetLine[] = "set";
constexpr char kUnsureLine[] = "unsure";
constexpr char kLeftOutLine[] = "left-out";
constexpr char kFailedLine[] = "failed";
// What a table's own tag and a plain paragraph are in the report.
constexpr char kTableKind[] = "|";
constexpr char kParagraphKind[] = "paragraph";
// The set of the documents that needed no guess, with no byte from 128 on.
constexpr char kNoGuess[] = "ascii";
// The folder of a document named without one.
constexpr char kHere[] = ".";
constexpr char kFieldEnd[] = "\t";
constexpr char kReportLineEnd[] = "\n";
constexpr Byte kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// A "$" code holds text of its own (a footnote's, an index entry's): such
// codes are counted by their first two bytes and shown so, with this after.
constexpr Byte kDollar = '$';
constexpr std::size_t kDollarKey = 2;
constexpr char kTextLeftOut[] = "...";

const char* fate_name(CodeFate fate) {
    switch (fate) {
    case CodeFate::table:
        return "table";
    case CodeFate::character:
        return "character";
    case CodeFate::dropped:
        return "dropped";
    case CodeFate::style:
        return "style";
    case CodeFate::footnote:
        return "footnote";
    case CodeFate::index_entry:
        return "index-entry";
    case CodeFate::nothing:
        return "nothing";
    case CodeFate::set_off:
        return "set-off";
    case CodeFate::unmatched:
        return "~";
    }
    return "";
}

// Takes what a code writes and keeps none of it.
class DiscardEmitter final : public CodeEmitter {
public:
    DiscardEmitter() : CodeEmitter(nullptr, nullptr) {}

protected:
    void spill(Span /*bytes*/) override {}
};

// Appends what a code writes.
class StringEmitter final : public CodeEmitter {
public:
    explicit StringEmitter(std::string& out) : CodeEmitter(nullptr, nullptr), out_(out) {}

protected:
    void spill(Span bytes) override { out_.append(bytes.ptr, bytes.end()); }

private:
    std::string& out_;
};

// A code that goes to the table: the table's when a pair matches, else
// what the lookup writes, a character or "~".
CodeFate looked_up_fate(const CodeRules& rules, Span code, Bytes& scratch) {
    Span replacement;
    if (rules.table().replacement_of(code, scratch, replacement)) return CodeFate::table;
    DiscardEmitter discard;
    return rules.write_looked_up(code, scratch, discard) ? CodeFate::unmatched : CodeFate::character;
}

CodeFate markdown_fate(const CodeRules& rules, Span code, Bytes& scratch) {
    switch (markdown_code(rules, code)) {
    case MarkdownCode::dropped:
        return CodeFate::dropped;
    case MarkdownCode::style:
        return CodeFate::style;
    case MarkdownCode::nothing:
        return CodeFate::nothing;
    case MarkdownCode::footnote:
        return CodeFate::footnote;
    case MarkdownCode::index_entry:
        return CodeFate::index_entry;
    case MarkdownCode::set_off:
        return CodeFate::set_off;
    case MarkdownCode::looked_up:
        break;
    }
    return looked_up_fate(rules, code, scratch);
}

CodeFate plain_fate(const CodeRules& rules, Span code, Bytes& scratch) {
    switch (rules.plain_code(code)) {
    case PlainCode::dropped:
        return CodeFate::dropped;
    case PlainCode::set_off:
        return CodeFate::set_off;
    case PlainCode::looked_up:
        break;
    }
    return looked_up_fate(rules, code, scratch);
}

bool counted_by_initials(Span code) { return code.len >= kDollarKey && code[0] == kDollar; }

// The part of a code (as read) that it is counted by.
Span counted_part(Span code) { return counted_by_initials(code) ? Span(code.ptr, kDollarKey) : code; }

// A code's counted part as the report shows it: in UTF-8 as a set-off
// code's text is written, each line end a blank.
std::string shown_code(Span part, bool text_left_out, const Decoding& shown) {
    const CodevalTable none;
    const CodeRules rules(none, DropList(), &shown);
    std::string written;
    StringEmitter emit(written);
    rules.write_set_off_text(part, emit);
    std::string out;
    out.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const bool line_end =
            written.compare(i, sizeof kLineEndOut, reinterpret_cast<const char*>(kLineEndOut),
                            sizeof kLineEndOut) == 0;
        if (line_end) i += sizeof kLineEndOut - 1;
        out += line_end ? static_cast<char>(kBlank) : written[i];
    }
    if (text_left_out) out += kTextLeftOut;
    return out;
}

void put(TextWriter& out, const std::string& s) {
    out.text(reinterpret_cast<const Byte*>(s.data()), s.size());
}

void put_field(TextWriter& out, const char* s) {
    out.text(kFieldEnd);
    out.text(s);
}

void put_count(TextWriter& out, std::size_t n) { put_field(out, std::to_string(n).c_str()); }

void put_last(TextWriter& out, const std::string& s) {
    out.text(kFieldEnd);
    put(out, s);
    out.text(kReportLineEnd);
}

// A file's name last: quoted as messages quote it, so that no name makes a
// line of its own.
void put_name_last(TextWriter& out, const std::string& name) { put_last(out, quoted_name(name)); }

// The folder part of a document's name as found: all before its last
// separator.
std::string folder_of(const std::string& document) {
    std::size_t end = document.size();
    while (end > 0 && !is_separator(document[end - 1])) --end;
    if (end == 0) return kHere;
    // "/a.txt" is in "/"; "d/a.txt" in "d".
    return document.substr(0, end > 1 ? end - 1 : end);
}

std::string kind_name(bool table, TagRule rule) {
    if (table) return kTableKind;
    if (rule.kind == BlockKind::paragraph) return kParagraphKind;
    return tag_kind_text(rule);
}

}  // namespace

// One document's counts, merged into the survey once it has been read
// whole.
struct Survey::Document {
    struct TagCount {
        std::string name;
        std::size_t paragraphs = 0;
        bool table = false;
        TagRule rule;
    };
    struct CodeCount {
        CodeFate fate = CodeFate::unmatched;
        std::string shown;
        std::size_t count = 0;
    };

    std::size_t untagged = 0;
    std::unordered_map<std::string, std::string> folded;  // each name as it stands, folded
    std::unordered_map<std::string, TagCount> tags;       // by folded name
    std::unordered_map<std::string, CodeCount> codes;     // by counted part
};

namespace {

// Reads one document into its counts, paragraph by paragraph.
class DocumentScan {
public:
    using Document = Survey::Document;

    DocumentScan(const SurveyRules& rules, const Decoding* decoding, const Decoding& shown, Document& d)
        : rules_(rules),
          codes_(rules.table, DropList(rules.drop_chars), decoding, rules.decimals),
          shown_(shown),
          d_(d) {}

    void paragraph(Span text) {
        const ParagraphStart start = paragraph_start(text);
        if (!start.tagged) {
            ++d_.untagged;
        } else {
            const Document::TagCount& t = tag(start);
            // Markdown writes no code of a paragraph it leaves out, nor of
            // a table's own paragraphs, which hold its settings.
            if (rules_.markdown && (t.table || t.rule.kind == BlockKind::drop)) return;
        }
        codes_of(text, start.from);
    }

private:
    // The tag's count, one paragraph more; its rule once, when first met.
    Document::TagCount& tag(const ParagraphStart& start) {
        key_.assign(start.name.ptr, start.name.end());
        auto known = d_.folded.find(key_);
        if (known == d_.folded.end())
            known = d_.folded.emplace(key_, folded_tag_name(start.name, &shown_)).first;
        Document::TagCount& t = d_.tags[known->second];
        if (t.paragraphs++ == 0) {
            t.name = tag_name_utf8(start.name, &shown_);
            t.table = start.table;
            if (!start.table) t.rule = rules_.tags.rule_of_folded(known->second);
        }
        return t;
    }

    // Every code of the text from `from` on, each up to its paragraph's
    // next ">"; a "<" that none closes ends them.
    void codes_of(Span text, std::size_t from) {
        for (std::size_t i = from; i < text.len;) {
            const void* open = std::memchr(text.ptr + i, kCodeOpen, text.len - i);
            if (open == nullptr) return;
            const auto at = static_cast<std::size_t>(static_cast<const Byte*>(open) - text.ptr);
            Span code;
            if (!code_opened_at(text, at, code)) return;
            note(code);
            i = static_cast<std::size_t>(code.end() - text.ptr) + 1;
        }
    }

    // The code's count, one more; what becomes of it once, when first met.
    void note(Span code) {
        code = code_as_read(code, as_read_);
        const Span part = counted_part(code);
        key_.assign(part.ptr, part.end());
        auto known = d_.codes.find(key_);
        if (known == d_.codes.end()) {
            Document::CodeCount c;
            c.fate =
                rules_.markdown ? markdown_fate(codes_, code, scratch_) : plain_fate(codes_, code, scratch_);
            c.shown = shown_code(part, counted_by_initials(code), shown_);
            known = d_.codes.emplace(key_, std::move(c)).first;
        }
        ++known->second.count;
    }

    const SurveyRules& rules_;
    const CodeRules codes_;
    const Decoding& shown_;
    Document& d_;
    Bytes as_read_;
    Bytes scratch_;
    std::string key_;
};

}  // namespace

bool Survey::add_document(TextReader& in, const Decoding* decoding, const Decoding& shown) {
    Document d;
    DocumentScan scan(rules_, decoding, shown, d);
    Bytes held;
    read_paragraphs(
        in, decoding != nullptr && decoding->utf8, held, [] { return true; },
        [&scan](Span text, std::size_t /*first_line*/) { scan.paragraph(text); });
    if (in.failed()) return false;
    merge(d);
    return true;
}

void Survey::merge(const Document& d) {
    ++documents_;
    untagged_ += d.untagged;
    if (d.untagged > 0) ++untagged_documents_;
    for (const auto& [folded, t] : d.tags) {
        Tag& tag = tags_[folded];
        if (tag.documents == 0) {
            tag.name = t.name;
            tag.table = t.table;
            tag.rule = t.rule;
        }
        tag.paragraphs += t.paragraphs;
        ++tag.documents;
    }
    for (const auto& [part, c] : d.codes) {
        Code& code = codes_[{part, c.fate}];
        if (code.documents == 0) code.shown = c.shown;
        code.count += c.count;
        ++code.documents;
    }
}

void Survey::add_guess(const std::string& name, const CharsetGuess& guess) {
    SetCounts& counts = sets_[folder_of(name)];
    ++counts[guess.guessed ? static_cast<std::size_t>(guess.set) : kCharsetCount];
    if (guess.unsure) unsure_.push_back({name, guess});
}

void Survey::write_report(TextWriter& out) const {
    out.text(kDocumentsLine);
    put_count(out, documents_);
    out.text(kReportLineEnd);
    for (const auto& entry : tags_) {
        const Tag& t = entry.second;
        out.text(kTagLine);
        put_count(out, t.paragraphs);
        put_count(out, t.documents);
        put_field(out, kind_name(t.table, t.rule).c_str());
        put_last(out, t.name);
    }
    if (untagged_ > 0) {
        out.text(kUntaggedLine);
        put_count(out, untagged_);
        put_count(out, untagged_documents_);
        put_field(out, kParagraphKind);
        out.text(kReportLineEnd);
    }
    for (const auto& [key, c] : codes_) {
        out.text(kCodeLine);
        put_count(out, c.count);
        put_count(out, c.documents);
        put_field(out, fate_name(key.second));
        put_last(out, "<" + c.shown + ">");
    }
    for (const auto& [folder, counts] : sets_) {
        for (std::size_t k = 0; k < counts.size(); ++k) {
            // Those that needed no guess first, then the sets in their order.
            const std::size_t at = (k + kCharsetCount) % counts.size();
            if (counts[at] == 0) continue;
            out.text(kSetLine);
            put_count(out, counts[at]);
            put_field(out, at == kCharsetCount ? kNoGuess : charset_name(kCharsets[at]));
            put_name_last(out, folder);
        }
    }
    for (const Unsure& u : unsure_) {
        out.text(kUnsureLine);
        put_field(out, charset_name(u.guess.set));
        put_field(out, charset_name(u.guess.runner_up));
        put_name_last(out, u.document);
    }
    for (const std::string& name : left_out_) {
        out.text(kLeftOutLine);
        put_name_last(out, name);
    }
    for (const std::string& name : failed_) {
        out.text(kFailedLine);
        put_name_last(out, name);
    }
}

void Survey::write_tag_table(TextWriter& out) const {
    out.raw(kByteOrderMark, sizeof kByteOrderMark);
    for (const auto& entry : tags_) {
        const Tag& t = entry.second;
        if (t.table) continue;
        put(out, t.name);
        out.text(kReportLineEnd);
        put(out, tag_kind_text(t.rule));
        out.text(kReportLineEnd);
    }
}

}  // namespace tamrel
