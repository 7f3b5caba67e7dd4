// convert_line with a small table and drop list chosen by the input's first
// bytes, checked against a plain byte-by-byte model of the conversion; and
// the same text as a whole document through the driver's read loop.
//
// Input: [drop count][drop bytes][pair count]([key len][key][repl len][repl])*
//        [split][text]
#include <cstdint>

#include "fastpath.h"
#include "fuzz_support.h"

using namespace tamrel_fuzz;

namespace {

constexpr std::size_t kMaxDrop = 4;
constexpr std::size_t kMaxPairs = 6;
constexpr std::size_t kMaxField = 6;
constexpr char kSetOffInitials[] = "JF$P";

class Cursor {
public:
    Cursor(const Byte* data, std::size_t len) : data_(data), len_(len) {}
    bool byte(Byte& b) {
        if (pos_ == len_) return false;
        b = data_[pos_++];
        return true;
    }
    bool field(std::size_t max, std::string& s) {
        Byte n = 0;
        if (!byte(n)) return false;
        std::size_t want = n % (max + 1);
        if (len_ - pos_ < want) return false;
        s.assign(reinterpret_cast<const char*>(data_ + pos_), want);
        pos_ += want;
        return true;
    }
    std::size_t pos() const { return pos_; }

private:
    const Byte* data_;
    std::size_t len_;
    std::size_t pos_ = 0;
};

struct Setup {
    std::string drop;
    std::string codevals;  // a code-value file: key, replacement, ...
    Byte split = 0;
    std::size_t text = 0;
};

bool read_setup(const Byte* data, std::size_t len, Setup& s) {
    Cursor c(data, len);
    Byte pairs = 0;
    if (!c.field(kMaxDrop - 1, s.drop) || !c.byte(pairs)) return false;
    for (std::size_t i = 0; i < pairs % (kMaxPairs + 1); ++i) {
        std::string key;
        std::string repl;
        if (!c.field(kMaxField, key) || !c.field(kMaxField, repl)) return false;
        s.codevals += key + "\n" + repl + "\n";
    }
    if (!c.byte(s.split)) return false;
    s.text = c.pos();
    return true;
}

struct Model {
    const tamrel::CodevalTable& table;
    const std::string& drop;
    bool tilde = false;
    std::string out{};
};

bool in_drop(const Model& m, Byte b) { return m.drop.find(static_cast<char>(b)) != std::string::npos; }

bool set_off_initial(Byte b) {
    for (const char* p = kSetOffInitials; *p != '\0'; ++p)
        if (static_cast<Byte>(*p) == b) return true;
    return false;
}

void model_code(Model& m, const std::string& code) {
    if (code.empty()) {
        if (m.drop.empty()) m.out += "\r\n\r\n\r\n\r\n";
        return;
    }
    Byte first = static_cast<Byte>(code[0]);
    if (!m.drop.empty() && in_drop(m, first)) return;
    if (set_off_initial(first)) {
        m.out += "\r\n\r\n" + dos_written(code) + "\r\n\r\n";
        return;
    }
    bool matched = false;
    const std::vector<tamrel::Bytes>& e = m.table.codeval_table;
    for (std::size_t i = 0; i + 1 < e.size(); i += 2) {
        std::string key = string_of(e[i]);
        if (key.size() < code.size() || key.compare(0, code.size(), code) != 0) continue;
        for (Byte b : e[i + 1])
            if (b != '\n') m.out.push_back(static_cast<char>(b));
        matched = true;
    }
    if (!matched) {
        m.out.push_back('~');
        m.tilde = true;
    }
}

// The tag prefix runs to two bytes past the first "=" of the first line.
std::size_t model_start(const std::string& t) {
    if (t.empty() || t[0] != '@') return 0;
    std::size_t lf = t.find('\n');
    std::size_t eq = t.find('=', 1);
    if (eq == std::string::npos || (lf != std::string::npos && eq > lf)) return 0;
    return std::min(eq + 2, t.size());
}

void model_convert(Model& m, const std::string& t) {
    for (std::size_t i = model_start(t); i < t.size(); ++i) {
        Byte c = static_cast<Byte>(t[i]);
        if (c == '<') {
            std::size_t gt = t.find('>', i + 1);
            if (gt == std::string::npos) {
                m.out.push_back('<');
                continue;
            }
            model_code(m, t.substr(i + 1, gt - i - 1));
            i = gt;
        } else if (c == '_' || c == 0xA0 || c == 0xAC) {
            m.out.push_back(' ');
        } else if (c == '\n') {
            m.out += "\r\n";
        } else {
            m.out.push_back(static_cast<char>(c));
        }
    }
}

std::string convert(tamrel::Span text, tamrel::Conversion& conv) {
    StringSink sink;
    tamrel::TextWriter out(sink, 32);  // small, so writes cross its edge
    tamrel::convert_line(text, out, conv);
    out.flush();
    return sink.text;
}

bool every_lf_after_cr(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    return true;
}

bool plain_text(const std::string& t) {
    if (!t.empty() && t[0] == '@') return false;
    for (char c : t)
        if (c == '<' || c == '_' || c == '\xA0' || c == '\xAC') return false;
    return true;
}

// A code left open in a first part is found again once the rest is added.
void check_open_code_after(tamrel::Span text, std::size_t split) {
    if (split > text.len) return;
    std::size_t start = tamrel::walk_start(text);
    if (split < start) return;
    std::size_t open = tamrel::open_code(tamrel::Span(text.ptr, split), start);
    if (open == split) return;
    require(tamrel::open_code_after(text, open, split) == tamrel::open_code(text, start),
            "a code left open is followed across the join");
}

// ---- The whole read loop over a document -----------------------------------

// Where the walk meets a "<" with no ">" after it, or npos.
std::size_t model_open(const std::string& t, std::size_t from) {
    for (std::size_t i = from; i < t.size(); ++i) {
        if (t[i] != '<') continue;
        std::size_t gt = t.find('>', i + 1);
        if (gt == std::string::npos) return i;
        i = gt;
    }
    return std::string::npos;
}

bool model_continues(const std::string& line) { return !line.empty() && line[0] != '\n' && line[0] != '@'; }

// Lines as read; a line with an open code takes the following lines of its
// paragraph until every code is closed, or the paragraph ends.
void model_document(Model& m, const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size();) {
        std::string piece = lines[i++];
        std::size_t start = model_start(piece);
        if (model_open(piece, start) != std::string::npos) {
            while (i < lines.size() && model_continues(lines[i])) {
                piece += lines[i++];
                if (model_open(piece, start) == std::string::npos) break;
            }
        }
        model_convert(m, piece);
    }
}

// The document is read in pieces and through a small buffer, so that lines,
// CR LF pairs and codes fall across every edge.
// With `roomy`, the buffers are large enough for whole windows of bytes to
// go through the converter's fast loop.
void check_stream(const Byte* doc, std::size_t len, Byte shape, const tamrel::CodevalTable& table,
                  const std::string& drop_chars, bool roomy = false) {
    ScriptedSource src(
        doc, len,
        roomy ? std::vector<std::size_t>{4096u} : std::vector<std::size_t>{1u + shape % 5u, 7u, 64u});
    tamrel::TextReader reader(src, roomy ? 4096u : 2u + shape / 8u);
    StringSink sink;
    tamrel::TextWriter out(sink, roomy ? 160u + shape * 8u : 2u + shape % 29u);
    tamrel::DropList drop(tamrel::Span(reinterpret_cast<const Byte*>(drop_chars.data()), drop_chars.size()));
    tamrel::Conversion conv{table, drop};
    tamrel::convert_stream(reader, out, conv);
    out.flush();

    Model m{table, drop_chars};
    model_document(m, dos_lines(doc, len));
    require(sink.text == m.out, "the read loop writes the model's document, byte for byte");
    require(conv.tilde_used == m.tilde, "the read loop sets the tilde flag as the model does");
}

// The read-lines kernels agree with each other on the whole lines of the
// text: where they stop, what they write and the tilde flag.
void check_kernels(tamrel::Span text, const tamrel::CodevalTable& table, const tamrel::DropList& drop) {
    std::size_t whole = text.len;
    while (whole > 0 && text[whole - 1] != '\n') --whole;
    if (whole == 0) return;
    using ReadLinesFn = std::size_t (*)(tamrel::Span, tamrel::TextWriter&, tamrel::Conversion&);
    const ReadLinesFn fns[] = {tamrel::convert_read_lines_portable, tamrel::convert_read_lines_sse2,
                               tamrel::convert_read_lines_avx2};
    std::string first_out;
    std::size_t first_stop = 0;
    bool first_tilde = false;
    for (std::size_t k = 0; k < sizeof fns / sizeof fns[0]; ++k) {
        StringSink sink;
        tamrel::TextWriter out(sink, 4096);
        tamrel::Conversion conv{table, drop};
        std::size_t stop = fns[k](tamrel::Span(text.ptr, whole), out, conv);
        out.flush();
        if (k == 0) {
            first_out = sink.text;
            first_stop = stop;
            first_tilde = conv.tilde_used;
            continue;
        }
        require(stop == first_stop && sink.text == first_out && conv.tilde_used == first_tilde,
                "every kernel converts whole lines alike");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
    Setup s;
    if (!read_setup(data, len, s)) return 0;
    const Byte* cv = reinterpret_cast<const Byte*>(s.codevals.data());
    ScriptedSource cv_src(cv, s.codevals.size(), {});
    tamrel::TextReader cv_reader(cv_src);
    tamrel::CodevalTable table;
    tamrel::load_codevals(cv_reader, table);

    tamrel::Span text(data + s.text, len - s.text);
    std::string text_s(reinterpret_cast<const char*>(text.ptr), text.len);
    tamrel::DropList drop(tamrel::Span(reinterpret_cast<const Byte*>(s.drop.data()), s.drop.size()));
    tamrel::Conversion first{table, drop};
    tamrel::Conversion again{table, drop};
    std::string out = convert(text, first);
    require(convert(text, again) == out && again.tilde_used == first.tilde_used,
            "converting is deterministic");

    Model m{table, s.drop};
    model_convert(m, text_s);
    require(out == m.out, "the output is the model's, byte for byte");
    require(first.tilde_used == m.tilde, "the tilde flag is set exactly when a tilde is written");
    require(every_lf_after_cr(out), "every LF goes out as CR LF");
    if (plain_text(text_s)) require(out == dos_written(text_s), "plain text loses no byte");

    check_open_code_after(text, s.split % (text.len + 1));
    check_stream(text.ptr, text.len, s.split, table, s.drop);
    check_stream(text.ptr, text.len, s.split, table, s.drop, true);
    check_kernels(text, table, drop);
    return 0;
}
