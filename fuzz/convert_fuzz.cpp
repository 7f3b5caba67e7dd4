// convert_joined with a small table and drop list chosen by the input's first
// bytes, checked against a plain byte-by-byte model of the conversion; and
// the same text as a whole document through the converter's read loop, read
// in order and in parts on several threads.
//
// Input: [drop count][drop bytes][pair count]([key len][key][repl len][repl])*
//        [split][text]
// The pair count byte also picks a character set (its value / 32 % 5: none,
// or one of the four), and the split byte's lowest bit the list of
// unmatched codes.
#include <cstdint>

#include "convert/open_code.h"
#include "fuzz_support.h"
#include "text/charset.h"

using namespace tamrel_fuzz;

namespace {

constexpr std::size_t kMaxDrop = 4;
constexpr std::size_t kMaxPairs = 6;
constexpr std::size_t kMaxField = 6;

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
    int charset = -1;      // an index into tamrel::kCharsets, or none
    std::string codevals;  // a code-value file: key, replacement, ...
    Byte split = 0;
    std::size_t text = 0;
};

bool read_setup(const Byte* data, std::size_t len, Setup& s) {
    Cursor c(data, len);
    Byte pairs = 0;
    if (!c.field(kMaxDrop - 1, s.drop) || !c.byte(pairs)) return false;
    s.charset = pairs / 32 % (tamrel::kCharsets.size() + 1) - 1;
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

namespace model = tamrel_model;

std::string convert(tamrel::Span text, tamrel::Conversion& conv) {
    StringSink sink;
    tamrel::TextWriter out(sink, 32);  // small, so writes cross its edge
    tamrel::convert_joined(text, out, conv);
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
    bool whole_line = false;
    std::size_t start = tamrel::past_tag_prefix(text, 0, whole_line, tamrel::find_in_line_bytes);
    if (split < start) return;
    std::size_t open = tamrel::detail::open_code(tamrel::Span(text.ptr, split), start);
    if (open == split) return;
    require(tamrel::detail::open_code_after(text, open, split) == tamrel::detail::open_code(text, start),
            "a code left open is followed across the join");
}

// The document through the read loop from `src`, read `chunk` bytes at a
// time and written through a buffer of `room` bytes: the model's document,
// tilde flag and list of unmatched codes.
void check_read(tamrel::ByteSource& src, std::size_t chunk, std::size_t room, const Byte* doc,
                std::size_t len, const tamrel::CodevalTable& table, const model::Setup& setup,
                tamrel::ConvertOptions options) {
    tamrel::TextReader reader(src, chunk);
    StringSink sink;
    tamrel::TextWriter out(sink, room);
    tamrel::DropList drop(tamrel::Span(reinterpret_cast<const Byte*>(setup.drop.data()), setup.drop.size()));
    tamrel::Conversion conv{table, drop, options};
    tamrel::convert_stream(reader, out, conv);
    out.flush();

    model::Record record;
    std::string want = model::run(setup, std::string(reinterpret_cast<const char*>(doc), len), record);
    require(!reader.failed() && sink.text == want,
            "the read loop writes the model's document, byte for byte");
    require(conv.record.tilde_used == record.tilde, "the read loop sets the tilde flag as the model does");
    if (!options.list_unmatched) return;
    std::vector<model::Unmatched> got;
    for (const tamrel::UnmatchedCode& u : conv.unmatched())
        got.push_back({std::string(u.code.begin(), u.code.end()), u.count, u.first_line});
    require(got == record.unmatched, "the unmatched codes are listed as the model lists them");
}

// The document is read in pieces and through a small buffer, so that lines,
// CR LF pairs and codes fall across every edge. With `roomy`, the buffers
// are large enough for whole windows of bytes to go through the block loop.
void check_stream(const Byte* doc, std::size_t len, Byte shape, const tamrel::CodevalTable& table,
                  const model::Setup& setup, tamrel::ConvertOptions options, bool roomy = false) {
    ScriptedSource src(
        doc, len,
        roomy ? std::vector<std::size_t>{4096u} : std::vector<std::size_t>{1u + shape % 5u, 7u, 64u});
    check_read(src, roomy ? 4096u : 2u + shape / 8u, roomy ? 160u + shape * 8u : 2u + shape % 29u, doc, len,
               table, setup, options);
}

// The document in small parts on several threads (the unmatched codes
// listed, on one), each part read in pieces.
void check_parts(const Byte* doc, std::size_t len, Byte shape, const tamrel::CodevalTable& table,
                 const model::Setup& setup, tamrel::ConvertOptions options) {
    options.threads = 2u + shape % 3u;
    options.part_bytes = 1u + shape / 4u % 16u;
    PlacedSource src(doc, len, 1u + shape % 7u);
    check_read(src, tamrel::kReadChunk, 2u + shape % 29u, doc, len, table, setup, options);
}

// Every kernel converts the lines of the text as the model does: where it
// stops, what it writes and the tilde flag.
void check_kernels(tamrel::Span text, const tamrel::CodevalTable& table, const model::Setup& setup,
                   tamrel::ConvertOptions options) {
    const std::string raw(reinterpret_cast<const char*>(text.ptr), text.len);
    const model::LinesResult want = model::convert_lines(setup, raw);
    tamrel::DropList drop(tamrel::Span(reinterpret_cast<const Byte*>(setup.drop.data()), setup.drop.size()));
    for (tamrel::Kernel k : {tamrel::Kernel::reference, tamrel::Kernel::portable, tamrel::Kernel::sse2,
                             tamrel::Kernel::avx2, tamrel::Kernel::avx512}) {
        if (!tamrel::kernel_available(k)) continue;
        StringSink sink;
        tamrel::TextWriter out(sink, 4096);
        tamrel::Conversion conv{table, drop, options};
        std::size_t stop = tamrel::convert_lines(k, text, out, conv);
        out.flush();
        require(stop == want.stop && sink.text == want.out && conv.record.tilde_used == want.tilde,
                "every kernel converts lines as the model does");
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
    const std::vector<model::Pair> pairs = model::table_of_file(s.codevals);
    tamrel::ConvertOptions options;
    options.list_unmatched = (s.split & 1) != 0;
    model::Charset charset;
    if (s.charset >= 0) {
        options.decoding = &tamrel::decoding_of(tamrel::kCharsets[static_cast<std::size_t>(s.charset)]);
        charset = model::charset_of(tamrel::kCharsets[static_cast<std::size_t>(s.charset)],
                                    tamrel::Charset::ventura);
    }
    const model::Setup setup{pairs, s.drop, s.charset >= 0 ? &charset : nullptr};

    tamrel::Span text(data + s.text, len - s.text);
    std::string text_s(reinterpret_cast<const char*>(text.ptr), text.len);
    tamrel::DropList drop(tamrel::Span(reinterpret_cast<const Byte*>(s.drop.data()), s.drop.size()));
    tamrel::Conversion first{table, drop, options};
    tamrel::Conversion again{table, drop, options};
    std::string out = convert(text, first);
    require(convert(text, again) == out && again.record.tilde_used == first.record.tilde_used,
            "converting is deterministic");

    bool tilde = false;
    require(out == model::convert(setup, model::lf_text(text_s), tilde),
            "the output is the model's, byte for byte");
    require(first.record.tilde_used == tilde, "the tilde flag is set exactly when a tilde is written");
    require(every_lf_after_cr(out), "every LF goes out as CR LF");
    if (plain_text(text_s) && s.charset < 0)
        require(out == model::dos(model::lf_text(text_s)), "plain text loses no byte");

    check_open_code_after(text, s.split % (text.len + 1));
    check_stream(text.ptr, text.len, s.split, table, setup, options);
    check_stream(text.ptr, text.len, s.split, table, setup, options, true);
    check_parts(text.ptr, text.len, s.split, table, setup, options);
    check_kernels(text, table, setup, options);
    return 0;
}
