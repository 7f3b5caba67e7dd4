// Deterministic tagged text shaped like real documents: tag lines, words
// wrapped at about 70 columns, inline codes of every kind at about one word
// in twelve, underscores, 0xA0 blanks, CR LF line ends, and now and then a
// paragraph of more than 1,000 bytes on one line.
#ifndef TAMREL_BENCH_CORPUS_H
#define TAMREL_BENCH_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamrel_bench {

// Keys and replacements for the codes the corpus uses most; the rest of its
// codes are set off, or find no pair and become "~".
inline std::string codevals_text() {
    static const char* const kPairs[][2] = {
        {"B", ""},    {"B^", ""},    {"MI", ""},      {"M^", ""},     {"D", ""},      {"R", " "},
        {"-", ""},    {"N", " "},    {"169", "\""},   {"170", "\""},  {"193", "..."}, {"195", "*"},
        {"196", "-"}, {"197", "--"}, {"190", "(TM)"}, {"191", "(R)"},
    };
    std::string out;
    for (const auto& pair : kPairs) {
        out += pair[0];
        out += "\r\n";
        out += pair[1];
        out += "\r\n";
    }
    return out;
}

// A line of 4 MiB, 8,000 codes that each run over a line end, another
// line of 4 MiB: a code that runs over a line end must not cost time in
// the length of the line read after it.
inline std::string codes_between_long_lines() {
    constexpr std::size_t kLongLine = std::size_t{4} << 20;
    constexpr int kCodes = 8000;
    std::string line;
    line.reserve(kLongLine + 2);
    while (line.size() < kLongLine) line += "plain words of a paragraph on one line ";
    line.resize(kLongLine);
    line += "\r\n";
    std::string out = line;
    for (int i = 0; i < kCodes; ++i) out += "<F\r\n>\r\n";
    return out + line;
}

class CorpusGenerator {
public:
    // Appends whole paragraphs until at least `want` bytes were added.
    void append(std::string& out, std::size_t want) {
        std::size_t start = out.size();
        while (out.size() - start < want) paragraph(out);
    }

private:
    static constexpr std::size_t kWrapColumn = 70;

    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[below(N)];
    }

    void paragraph(std::string& out) {
        static const char* const kTags[] = {
            "@BODY TEXT = ", "@BODY TEXT = ", "@BODY TEXT = ", "@HEAD 1 = ",        "@HEAD 2 = ",
            "@BULLET = ",    "@1C BODY 1 = ", "@CHAPTER # = ", "@BODY TEXT 8.5 = ", "",
        };
        static const char* const kEmptyTags[] = {"@GOTO NEW PAGE = ", "@COLUMN BREAK =", "@PARAFILTR ON ="};
        if (below(40) == 0) {
            out += pick(kEmptyTags);
            out += "\r\n\r\n";
            return;
        }
        bool one_line = below(150) == 0;  // an unwrapped paragraph of over 1,000 bytes
        std::size_t words = one_line ? 200 + below(300) : 8 + below(80);
        line_ = pick(kTags);
        for (std::size_t i = 0; i < words; ++i) {
            std::string w = word();
            if (!one_line && line_.size() + w.size() > kWrapColumn && line_.size() > 20) {
                out += line_;
                out += " \r\n";
                line_.clear();
            } else if (i > 0) {
                line_ += below(60) == 0 ? "\xA0" : " ";
            }
            line_ += w;
        }
        out += line_;
        out += ".\r\n\r\n";
    }

    std::string word() {
        static const char* const kWords[] = {
            "the",      "of",      "and",       "text",     "frame",   "chapter", "publisher", "style",
            "sheet",    "tag",     "paragraph", "font",     "page",    "index",   "margin",    "column",
            "Ventura",  "edit",    "cursor",    "keys",     "to",      "a",       "is",        "in",
            "document", "printer", "select",    "headline", "caption", "width",   "leading",   "kerning",
        };
        if (!pending_.empty()) {
            std::string w;
            w.swap(pending_);
            return w;
        }
        std::string w = pick(kWords);
        if (below(40) == 0) w += "_" + std::string(pick(kWords));
        if (below(12) != 0) return w;
        return with_code(w);
    }

    // One word with a code before, in or after it.
    std::string with_code(const std::string& w) {
        switch (below(17)) {
        case 0:
            return "<B>" + w + "<D>";
        case 1:
            return "<MI>" + w + "<D>";
        case 2:
            return w.substr(0, w.size() / 2) + "<->" + w.substr(w.size() / 2);
        case 3:
            return w + "<R>";
        case 4:
            return w + "<N>";
        case 5:
            return "<F5>" + w;
        case 6:
            return "<P10>" + w;
        case 7:
            return "<J0>" + w;
        case 8:
            return w + "<$I" + w + ";sub>";
        case 9:
            return w + "<$&anchor" + std::to_string(below(100)) + "[v]>";
        case 10:
            return "<169>" + w + "<170>";
        case 11:
            return w + "<196>";
        case 12:
            return w + "<B^><190><D>";
        case 13:
            return w + "<X" + std::to_string(below(10)) + ">";  // no pair: a tilde
        case 14:
            return w + "<><$I" + w + "><>";
        case 15:  // an index entry that may run over the line end
            pending_ = "BODY 1 " + w + ">";
            return w + "<$ITags;C1";
        default:
            return w + "<193>";
        }
    }

    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
    std::string line_;
    std::string pending_;
};

}  // namespace tamrel_bench

#endif
