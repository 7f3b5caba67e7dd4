// The DOS text reader, fed in pieces whose sizes the input chooses, and
// then lent the whole text at once, looked through as many bytes at a time.
//
// Input: [buffer size][piece count][fail hi][fail lo][piece sizes...][text]
#include <cstdint>

#include "fuzz_support.h"

using namespace tamrel_fuzz;

namespace {

constexpr std::size_t kHeader = 4;
constexpr std::size_t kMaxPieces = 8;
constexpr Byte kFailFlag = 0x80;
constexpr Byte kWholePiece = 0xFF;

struct Script {
    std::size_t buffer = 0;
    std::vector<std::size_t> pieces;
    // The largest size_t lies beyond any text, so no failure is expected unless the flag sets an
    // offset.
    std::size_t fail_at = static_cast<std::size_t>(-1);
    std::size_t body = 0;  // where the text begins
};

bool read_script(const Byte* data, std::size_t len, Script& s) {
    if (len < kHeader) return false;
    // Small buffers make lines outgrow them often.
    s.buffer = 2 + data[0] % 64;
    std::size_t count = 1 + data[1] % kMaxPieces;
    // The flag shares its byte with the offset's upper seven bits and is masked off: 0x81 0x02
    // fails at 0x0102, byte 258.
    if (data[2] & kFailFlag) s.fail_at = static_cast<std::size_t>((data[2] & ~kFailFlag) << 8 | data[3]);
    // The header alone doesn't show how many size bytes follow, so the length is checked again
    // before they are read. The text after them may be empty.
    if (len < kHeader + count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        Byte b = data[kHeader + i];
        // 0xFF gives a piece as long as the whole input, so the text fits in one; other bytes give
        // 1 to 64, never 0, as 0x40 gives 1 + 0 = 1.
        s.pieces.push_back(b == kWholePiece ? len : 1 + b % 64);
    }
    s.body = kHeader + count;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
    Script s;
    if (!read_script(data, len, s)) return 0;
    const Byte* text = data + s.body;
    std::size_t text_len = len - s.body;

    ScriptedSource src(text, text_len, s.pieces, s.fail_at);
    tamrel::TextReader reader(src, s.buffer);
    std::string joined;
    std::vector<std::string> lines;
    tamrel::Span line;
    while (reader.next_line(line)) {
        require(line.len > 0, "no line is empty");
        const void* lf = std::memchr(line.ptr, '\n', line.len);
        require(lf == nullptr || lf == line.ptr + line.len - 1, "an LF ends its line");
        lines.emplace_back(reinterpret_cast<const char*>(line.ptr), line.len);
        joined += lines.back();
    }
    require(!reader.next_line(line), "the end stays the end");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        require(lines[i].back() == '\n', "only the last line may lack its LF");

    std::string expected = dos_text(text, text_len);
    // The bound is inclusive: a failure placed right at the text's end still has to be reported,
    // one placed after it must not be.
    bool should_fail = s.fail_at <= text_end(text, text_len);
    require(reader.failed() == should_fail, "a read error is reported exactly when one is met");
    if (should_fail) {
        require(expected.compare(0, joined.size(), joined) == 0,
                "lines before an error are the text's start");
        require(joined.empty() || joined.back() == '\n', "no partial line before an error");
    } else {
        require(joined == expected, "lines joined are the text, CR LF as LF, cut at Ctrl-Z");
    }

    // This source has no failure offset, so its lines are held against the full text even when the
    // first pass was made to fail.
    LentSource lent(text, text_len);
    tamrel::TextReader lent_reader(lent, s.buffer);
    std::string lent_joined;
    while (lent_reader.next_line(line)) lent_joined.append(reinterpret_cast<const char*>(line.ptr), line.len);
    require(!lent_reader.failed(), "a lent text is never short");
    require(lent_joined == expected, "lent, the lines joined are the same text");
    return 0;
}
