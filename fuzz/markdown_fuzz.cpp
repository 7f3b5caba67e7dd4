// The Markdown writer on any document, in one of a few character sets,
// read in pieces whose sizes the input chooses and written through the
// smallest buffer: it must write the same bytes as when the text is lent
// whole, every line end CR LF, and (the table being ASCII) valid UTF-8.
//
// Input: [piece size][character set][text...]
#include <cstdint>

#include "codes/tags.h"
#include "fuzz_support.h"
#include "markdown/markdown.h"
#include "text/charset.h"
#include "text/utf8.h"

using namespace tamrel_fuzz;

namespace {

constexpr std::size_t kHeader = 2;
constexpr const char* kSets[] = {"ventura", "cp1252", "utf-8", "cp866"};
constexpr char kTable[] = "X\r\n\r\nQ\r\n~q~\r\n196\r\n-\r\nR\r\n*\r\nBOLD\r\n[b]\r\n";
constexpr char kTags[] = "quote\r\n>\r\nLIST\r\n1.\r\nGONE\r\ndrop\r\nH4\r\n####\r\n";

std::string markdown_of(tamrel::ByteSource& source, const tamrel::CodeRules& rules,
                        const tamrel::TagTable& tags, std::size_t read_buffer) {
    tamrel::TextReader in(source, read_buffer);
    StringSink sink;
    tamrel::TextWriter out(sink, tamrel::kLeastWriteBuffer);
    tamrel::MarkdownRun run;
    run.list_unmatched = true;
    tamrel::write_markdown(in, out, rules, tags, run);
    require(out.flush(), "the writer takes everything");
    return sink.text;
}

bool line_ends_are_crlf(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    }
    return true;
}

bool valid_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const Byte*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        const char32_t c = tamrel::decode_utf8(p + i, text.size() - i, len);
        // U+FFFD itself is three bytes; a byte that begins nothing is one.
        if (c == tamrel::kReplacementPoint && len == 1) return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
    if (len < kHeader) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    tamrel::Charset set = tamrel::Charset::ventura;
    require(tamrel::find_charset(kSets[data[1] % (sizeof kSets / sizeof *kSets)], set), "the set is known");
    const tamrel::Decoding* decoding = &tamrel::decoding_of(set);
    const Byte* text = data + kHeader;
    const std::size_t text_len = len - kHeader;

    tamrel::CodevalTable table;
    {
        ScriptedSource table_source(reinterpret_cast<const Byte*>(kTable), sizeof kTable - 1, {});
        tamrel::TextReader table_reader(table_source);
        tamrel::load_codevals(table_reader, table);
    }
    tamrel::TagTable tags(decoding);
    {
        ScriptedSource tags_source(reinterpret_cast<const Byte*>(kTags), sizeof kTags - 1, {});
        tamrel::TextReader tags_reader(tags_source);
        std::size_t bad_line = 0;
        require(tamrel::load_tags(tags_reader, tags, bad_line) == tamrel::TagsLoad::complete,
                "the tags load");
    }
    const tamrel::CodeRules rules(table, tamrel::DropList(), decoding);

    ScriptedSource pieces(text, text_len, {piece});
    const std::string in_pieces = markdown_of(pieces, rules, tags, 2 + piece);
    LentSource whole(text, text_len);
    const std::string lent = markdown_of(whole, rules, tags, tamrel::kReadChunk);
    require(in_pieces == lent, "the same Markdown however the text is read");
    require(line_ends_are_crlf(lent), "every line end is CR LF");
    require(valid_utf8(lent), "the Markdown is UTF-8");
    return 0;
}
