/*
 * Builds one-line messages whose file names can't break the line. Most of the work is in the name:
 * needs_quotes decides whether it is written as it stands, and if not, put_escaped treats it byte
 * by byte between quotes.
 */
#include "archive/message_texts.h"

namespace tamrel {

namespace {

constexpr char kQuote = '"';
constexpr char kBackslash = '\\';
constexpr Byte kDelete = 0x7F;
constexpr char kHexDigits[] = "0123456789abcdef";

bool is_control(Byte b) { return b < 0x20 || b == kDelete; }

// A backslash or a quote further in asks for no quotes by itself; a quote in front does, or the
// plain name could be taken for a quoted one.
bool needs_quotes(const std::string& name) {
    if (!name.empty() && name[0] == kQuote) return true;
    for (char c : name)
        if (is_control(static_cast<Byte>(c))) return true;
    return false;
}

// C's short escape for a control character, or 0 when it has none.
char short_escape(Byte b) {
    switch (b) {
    case '\a':
        return 'a';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\v':
        return 'v';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

void put_escaped(std::string& out, Byte b) {
    if (b == kQuote || b == kBackslash) {
        out += kBackslash;
        out += static_cast<char>(b);
    } else if (const char e = short_escape(b)) {
        // Tried before the hex form, as these bytes are control characters too.
        out += kBackslash;
        out += e;
    } else if (is_control(b)) {
        out += kBackslash;
        out += 'x';
        // High half first: 0x1B becomes \x1b.
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xF];
    } else {
        out += static_cast<char>(b);
    }
}

}  // namespace

std::string quoted_name(const std::string& name) {
    if (!needs_quotes(name)) return name;
    std::string out(1, kQuote);
    for (char c : name) put_escaped(out, static_cast<Byte>(c));
    out += kQuote;
    return out;
}

void say(TextWriter& console, const char* what, const std::string& name, int error,
         const std::string& after) {
    std::string line = what + quoted_name(name);
    if (error != kNoReason) line += ": " + reason_text(error);
    line += after + '\n';
    // The line goes out in one call, its end included.
    console.text(reinterpret_cast<const Byte*>(line.data()), line.size());
}

}  // namespace tamrel
