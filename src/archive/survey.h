// The survey: what a run over documents would meet and what it would make
// of it, without converting anything: the tags used, with the Markdown
// block that each one's rule gives; the codes used, with what becomes of
// each; the character sets that -c auto would choose, by folder; the files
// left out and the documents that could not be read.
// Gathered document by document from streams, written as a report and as
// a tag table that --tags reads back.
#ifndef TAMREL_SURVEY_H
#define TAMREL_SURVEY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codes/code.h"
#include "codes/tags.h"
#include "guess/guess.h"
#include "text/charset.h"
#include "text/format.h"

namespace tamrel {

class CodevalTable;
class TextReader;
class TextWriter;
struct Decoding;

// What becomes of a code, in the plain text or in Markdown.
enum class CodeFate : std::uint8_t {
    table,        // replaced by the table's pairs
    character,    // a decimal code written as its character
    dropped,      // the drop list takes it
    style,        // Markdown's emphasis, breaks and the like
    footnote,     // a Markdown footnote
    index_entry,  // an index entry, which Markdown leaves out
    nothing,      // writes nothing in Markdown (fonts, sizes, markers, ...)
    set_off,      // written on lines of its own, or as a paragraph of its own
    unmatched,    // "~"
};

// What a survey follows: the run's table, drop list and tag table, and
// whether the run writes Markdown (the codes' fate then is the Markdown
// writer's).
struct SurveyRules {
    const CodevalTable& table;
    Span drop_chars;
    const TagTable& tags;
    bool markdown = false;
    // The set whose characters decimal codes name, when --decimal gives one.
    const Decoding* decimals = nullptr;
};

class Survey {
public:
    explicit Survey(SurveyRules rules) : rules_(rules) {}

    // Surveys everything `in` holds: its text is written from `decoding`
    // (null: as its bytes), and its tags' names and codes are shown in
    // UTF-8 from `shown`. False when reading fails; nothing of the document
    // is counted then.
    bool add_document(TextReader& in, const Decoding* decoding, const Decoding& shown);
    // The set guessed for the document `name` (as found), counted in its
    // folder; an unsure guess names the document.
    void add_guess(const std::string& name, const CharsetGuess& guess);
    // A document that could not be read, and a file that the walk left out.
    void add_failed(std::string document) { failed_.push_back(std::move(document)); }
    void add_left_out(std::string file) { left_out_.push_back(std::move(file)); }

    // The report: one item a line, each line a word that says what it is
    // and fields after tabs, the name last (README, "Survey").
    void write_report(TextWriter& out) const;
    // Every tag seen but the tables' own, with its kind, in the pairs that
    // --tags reads, after a UTF-8 byte-order mark: the names are in UTF-8.
    void write_tag_table(TextWriter& out) const;

    // How many documents were read whole.
    std::size_t documents() const { return documents_; }

    // One document's counts, kept apart until it has been read whole.
    struct Document;

private:
    struct Tag {
        std::string name;  // as first seen, in UTF-8
        std::size_t paragraphs = 0;
        std::size_t documents = 0;
        bool table = false;  // a table's own tag
        TagRule rule;
    };
    struct Code {
        std::string shown;  // as first seen, in UTF-8
        std::size_t count = 0;
        std::size_t documents = 0;
    };
    void merge(const Document& d);

    // A folder's documents by the set guessed for them, in the order of
    // kCharsets; the last counts those that needed no guess.
    using SetCounts = std::array<std::size_t, kCharsetCount + 1>;
    struct Unsure {
        std::string document;
        CharsetGuess guess;
    };

    SurveyRules rules_;
    std::size_t documents_ = 0;
    std::size_t untagged_ = 0;
    std::size_t untagged_documents_ = 0;
    std::map<std::string, Tag> tags_;                         // by folded name
    std::map<std::pair<std::string, CodeFate>, Code> codes_;  // by code as read and fate
    std::map<std::string, SetCounts> sets_;                   // by folder
    std::vector<Unsure> unsure_;
    std::vector<std::string> failed_;
    std::vector<std::string> left_out_;
};

}  // namespace tamrel

#endif
