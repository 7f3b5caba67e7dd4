// A plain model of the converter's rules, one byte at a time over strings,
// shared by the unit tests and the fuzz targets: what the code must agree
// with, written as simply as the rules can be said.
#ifndef TAMREL_TEST_MODEL_H
#define TAMREL_TEST_MODEL_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace tamrel_model {

// ---- Reading ------------------------------------------------------------------

// Text as a DOS text file is read: CR LF is LF, and a Ctrl-Z ends it.
inline std::string read_text(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size() && raw[i] != '\x1A'; ++i) {
        bool pairs = raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
        if (!pairs) text += raw[i];
    }
    return text;
}

// The same text cut into lines, each with its LF when it has one.
inline std::vector<std::string> split_lines(const std::string& text) {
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

inline std::vector<std::string> read_lines(const std::string& raw) { return split_lines(read_text(raw)); }

// CR LF made LF, and nothing else: a piece of text as read, line by line.
inline std::string lf_text(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    return text;
}

// Every LF written as CR LF.
inline std::string dos(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// ---- The table -------------------------------------------------------------------

struct Pair {
    std::string key;          // with its LF
    std::string replacement;  // without LF characters
};

constexpr std::size_t kMaxEntries = 100;

// The lines of a code-value file as the table keeps them: pairs, at most
// kMaxEntries lines, an unpaired last key dropped.
inline std::vector<Pair> table_of(const std::vector<std::string>& lines) {
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i + 1 < lines.size() && i + 1 < kMaxEntries; i += 2) {
        std::string rep;
        for (char c : lines[i + 1])
            if (c != '\n') rep += c;
        pairs.push_back({lines[i], rep});
    }
    return pairs;
}

// A byte-order mark before the first key is no part of it.
inline std::vector<Pair> table_of_file(const std::string& raw) {
    std::vector<std::string> lines = read_lines(raw);
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
    return table_of(lines);
}

// Every pair whose key begins with the code gives its replacement.
inline bool lookup(const std::vector<Pair>& table, const std::string& code, std::string& out) {
    bool matched = false;
    for (const Pair& p : table) {
        if (p.key.size() >= code.size() && p.key.compare(0, code.size(), code) == 0) {
            out += p.replacement;
            matched = true;
        }
    }
    return matched;
}

// ---- Converting ------------------------------------------------------------------------

// With a character set, what each byte from 0x80 on of the document is
// written as, as text and in a set-off code, and what a decimal code
// 128-255 that no pair matches is written as (empty: "~").
struct Charset {
    std::array<std::string, 256> text;
    std::array<std::string, 256> character;
    std::array<std::string, 256> decimal;
    bool utf8 = false;  // the document is UTF-8: see utf8_character
};

// Whether the decimal codes of a document in the set named `name` name
// characters of the format's own set: in that set and the DOS code pages.
inline bool decimals_in_format_set(const std::string& name) {
    static const char* const kNames[] = {"ventura", "cp437", "cp737", "cp775", "cp850", "cp852",
                                         "cp855",   "cp857", "cp858", "cp860", "cp861", "cp862",
                                         "cp863",   "cp864", "cp865", "cp866", "cp869"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

inline std::string bytes_of(const std::array<std::uint8_t, 3>& bytes, std::size_t len) {
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
}

// A Charset from any tables that hold, for each byte, `text` and
// `character` entries of `len` bytes in `bytes`: the document's set's, and
// that of the set whose characters its decimal codes name.
template <class Table>
Charset charset_from(const Table& table, const Table& decimals) {
    Charset c;
    for (std::size_t b = 0; b < 256; ++b) {
        c.text[b] = bytes_of(table.text[b].bytes, table.text[b].len);
        c.character[b] = bytes_of(table.character[b].bytes, table.character[b].len);
        c.decimal[b] = bytes_of(decimals.character[b].bytes, decimals.character[b].len);
    }
    c.utf8 = table.utf8;
    return c;
}

// The Charset of the program's set `set` (its tables and name by
// argument-dependent lookup: decoding_of, charset_name), its decimal codes
// in `format_set` where decimals_in_format_set says so.
template <class Set>
Charset charset_of(Set set, Set format_set) {
    const Set decimals = decimals_in_format_set(charset_name(set)) ? format_set : set;
    return charset_from(decoding_of(set), decoding_of(decimals));
}

// UTF-8 stated the long way. The first k bytes at t[i] begin a well-formed
// sequence when some scalar value of the length that the lead byte's high
// bits give is written with them first: the values with those bytes first
// are all from the one with the rest of the continuation bytes 0x80 up to
// the one with them 0xBF.
inline bool utf8_begins_sequence(const std::string& t, std::size_t i, std::size_t k) {
    const auto byte = [&](std::size_t j) { return static_cast<unsigned char>(t[i + j]); };
    std::size_t len = 0;
    unsigned long bits = 0;
    if ((byte(0) & 0xE0) == 0xC0) {
        len = 2;
        bits = byte(0) & 0x1Fu;
    } else if ((byte(0) & 0xF0) == 0xE0) {
        len = 3;
        bits = byte(0) & 0x0Fu;
    } else if ((byte(0) & 0xF8) == 0xF0) {
        len = 4;
        bits = byte(0) & 0x07u;
    }
    if (len == 0 || k > len || i + k > t.size()) return false;
    unsigned long low = bits;
    unsigned long high = bits;
    for (std::size_t j = 1; j < len; ++j) {
        if (j < k && (byte(j) & 0xC0) != 0x80) return false;
        low = (low << 6) | (j < k ? byte(j) & 0x3Fu : 0x00u);
        high = (high << 6) | (j < k ? byte(j) & 0x3Fu : 0x3Fu);
    }
    const unsigned long shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    const unsigned long longest[] = {0, 0, 0x7FF, 0xFFFF, 0x10FFFF};
    low = std::max(low, shortest[len]);
    high = std::min(high, longest[len]);
    if (low > high) return false;
    // Some value in [low, high] is no surrogate.
    return low < 0xD800 || high > 0xDFFF;
}

// The character that begins at t[i], a byte from 0x80 on, and in `taken`
// how many bytes it takes: a well-formed sequence as it stands (a no-break
// space a blank unless `keep_no_break`); else U+FFFD for the longest run of
// bytes that begins a sequence, or for the one byte when none does.
inline std::string utf8_character(const std::string& t, std::size_t i, std::size_t& taken,
                                  bool keep_no_break) {
    std::size_t k = 0;
    while (k < 4 && utf8_begins_sequence(t, i, k + 1)) ++k;
    const unsigned char lead = static_cast<unsigned char>(t[i]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (k == len) {
        taken = k;
        std::string c = t.substr(i, k);
        return c == "\xC2\xA0" && !keep_no_break ? " " : c;
    }
    taken = std::max<std::size_t>(k, 1);
    return "\xEF\xBF\xBD";
}

// A code written as "~": its text, how often, and the line of its first "<".
struct Unmatched {
    std::string code;
    std::size_t count = 0;
    std::size_t first_line = 0;
    bool operator==(const Unmatched& o) const {
        return code == o.code && count == o.count && first_line == o.first_line;
    }
};

struct Setup {
    const std::vector<Pair>& table;
    std::string drop;
    const Charset* charset = nullptr;
};

// What a run records besides its output.
struct Record {
    bool tilde = false;
    std::vector<Unmatched> unmatched;
    void note(const std::string& c, std::size_t line) {
        tilde = true;
        for (std::size_t i = 0; i < codes_.size(); ++i) {
            if (codes_[i] == c) {
                ++unmatched[i].count;
                return;
            }
        }
        codes_.push_back(c);
        std::string shown = c;
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        unmatched.push_back({shown, 1, line});
    }

private:
    std::vector<std::string> codes_;  // as they came, line ends and all
};

// Where a line's text begins: past "@", its name, the first "=" of its
// first line and the byte after it.
inline std::size_t tag_end(const std::string& t) {
    if (t.empty() || t[0] != '@') return 0;
    std::size_t lf = t.find('\n');
    std::size_t eq = t.find('=', 1);
    if (eq == std::string::npos || (lf != std::string::npos && eq > lf)) return 0;
    return std::min(eq + 2, t.size());
}

// The text of a set-off code: with a character set, its bytes from 0x80 on
// as their characters (a no-break space as itself; the blank it becomes is
// for text outside codes), U+FFFD where the set has none.
inline std::string set_off_text(const Setup& s, const std::string& c) {
    if (s.charset == nullptr) return c;
    std::string out;
    for (std::size_t i = 0; s.charset->utf8 && i < c.size(); ++i) {
        std::size_t taken = 1;
        out += static_cast<unsigned char>(c[i]) < 0x80 ? c.substr(i, 1) : utf8_character(c, i, taken, true);
        i += taken - 1;
    }
    if (s.charset->utf8) return out;
    for (char ch : c) {
        auto b = static_cast<unsigned char>(ch);
        const std::string& character = s.charset->character[b];
        out += b < 0x80 ? std::string(1, ch) : character.empty() ? s.charset->text[b] : character;
    }
    return out;
}

// The character of a code of digits alone whose value is 128-255, or "".
inline std::string decimal_character(const Setup& s, const std::string& c) {
    if (s.charset == nullptr || c.empty()) return "";
    unsigned value = 0;
    for (char ch : c) {
        if (ch < '0' || ch > '9') return "";
        value = value * 10 + static_cast<unsigned>(ch - '0');
        if (value > 255) return "";  // leading zeros count for nothing, as in <0190>
    }
    return value >= 128 && value <= 255 ? s.charset->decimal[value] : "";
}

inline void code(const Setup& s, const std::string& c, std::size_t line, std::string& out, Record& r) {
    bool dropped = !s.drop.empty() && (c.empty() || s.drop.find(c[0]) != std::string::npos);
    if (dropped) return;
    if (c.empty() || std::string("JF$P").find(c[0]) != std::string::npos) {
        out += "\n\n" + set_off_text(s, c) + "\n\n";
    } else if (!lookup(s.table, c, out)) {
        std::string ch = decimal_character(s, c);
        if (!ch.empty()) {
            out += ch;
        } else {
            out += '~';
            r.note(c, line);
        }
    }
}

// One piece of text read line by line (LF line ends), its first line being
// line `line` of the input: the tag prefix at its start, codes up to the
// next ">" anywhere after, a "<" with none after it copied; written as DOS
// text.
inline std::string convert(const Setup& s, const std::string& t, Record& r, std::size_t line = 1) {
    std::string out;
    for (std::size_t i = tag_end(t); i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        std::size_t gt = c == '<' ? t.find('>', i + 1) : std::string::npos;
        if (gt != std::string::npos) {
            std::size_t at_line = line + static_cast<std::size_t>(std::count(t.begin(), t.begin() + i, '\n'));
            code(s, t.substr(i + 1, gt - i - 1), at_line, out, r);
            i = gt;
        } else if (c == '_' || (s.charset == nullptr && (c == 0xA0 || c == 0xAC))) {
            out += ' ';
        } else if (s.charset != nullptr && s.charset->utf8 && c >= 0x80) {
            std::size_t taken = 1;
            out += utf8_character(t, i, taken, false);
            i += taken - 1;
        } else if (s.charset != nullptr && c >= 0x80) {
            out += s.charset->text[c];
        } else {
            out += static_cast<char>(c);
        }
    }
    return dos(out);
}

inline std::string convert(const Setup& s, const std::string& t, bool& tilde) {
    Record r;
    std::string out = convert(s, t, r);
    tilde = tilde || r.tilde;
    return out;
}

// The first "<" the walk meets with no ">" after it, or npos.
inline std::size_t open_code(const std::string& t) {
    for (std::size_t i = tag_end(t); i < t.size(); ++i) {
        if (t[i] != '<') continue;
        std::size_t gt = t.find('>', i + 1);
        if (gt == std::string::npos) return i;
        i = gt;
    }
    return std::string::npos;
}

inline bool continues_paragraph(const std::string& line) {
    return !line.empty() && line[0] != '\n' && line[0] != '@';
}

// A whole document: lines read, a line with a code left open joined with
// the lines that go on with its paragraph until every code is closed.
inline std::string run(const Setup& s, const std::string& raw, Record& r) {
    std::vector<std::string> lines = read_lines(raw);
    // Read as UTF-8, a byte-order mark first is no text.
    if (s.charset != nullptr && s.charset->utf8 && !lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0)
        lines[0].erase(0, 3);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t first = i + 1;
        std::string piece = lines[i];
        while (open_code(piece) != std::string::npos && i + 1 < lines.size() &&
               continues_paragraph(lines[i + 1]))
            piece += lines[++i];
        out += convert(s, piece, r, first);
    }
    return out;
}

inline std::string run(const Setup& s, const std::string& raw, bool& tilde) {
    Record r;
    std::string out = run(s, raw, r);
    tilde = tilde || r.tilde;
    return out;
}

// Whole lines as read (CR LF and all) converted each on its own, up to the
// first line with a code left open: what is written before its "<", and
// where in `raw` that "<" is (`raw.size()` when there is none).
struct LinesResult {
    std::string out;
    std::size_t stop = 0;
    bool tilde = false;
};

inline LinesResult convert_lines(const Setup& s, const std::string& raw) {
    LinesResult r;
    r.stop = raw.size();
    std::size_t raw_begin = 0;
    for (const std::string& line : split_lines(lf_text(raw))) {
        std::size_t open = open_code(line);
        if (open != std::string::npos) {
            r.out += convert(s, line.substr(0, open), r.tilde);
            r.stop = raw_begin + open;
            break;
        }
        r.out += convert(s, line, r.tilde);
        std::size_t lf = raw.find('\n', raw_begin);
        raw_begin = lf == std::string::npos ? raw.size() : lf + 1;
    }
    return r;
}

}  // namespace tamrel_model

#endif
