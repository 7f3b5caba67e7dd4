#include "archive/record.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "archive/at_once.h"
#include "text/fnv1a.h"

namespace tamrel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kDigestChars = 16;
// An entry's check covers what follows it on the line: its digest, a
// blank, the rest.
constexpr std::size_t kCheckedFrom = kDigestChars + 1;
// A name's bytes that would break the line into fields, written "%XX".
constexpr char kEscape = '%';
// Any number of this many decimal digits fits in 64 bits.
constexpr std::size_t kSureDigits = 19;

bool needs_escape(Byte b) { return b <= ' ' || b == 0x7F || b == kEscape; }

void put_hex(std::string& s, std::uint64_t v) {
    for (int shift = 60; shift >= 0; shift -= 4) s += kHexDigits[(v >> shift) & 0xF];
}

void put_name(std::string& s, const std::string& name) {
    if (name.empty()) {
        s += kEscape;  // "%" alone: the empty name
        return;
    }
    for (char c : name) {
        const auto b = static_cast<Byte>(c);
        if (!needs_escape(b)) {
            s += c;
            continue;
        }
        s += kEscape;
        s += kHexDigits[b >> 4];
        s += kHexDigits[b & 0xF];
    }
}

void put_number(std::string& s, long long v) { s += std::to_string(v); }
void put_unsigned(std::string& s, std::uint64_t v) { s += std::to_string(v); }

void put_state(std::string& s, const FileState& f) {
    put_unsigned(s, f.size);
    s += ' ';
    put_number(s, f.mtime_ns);
    s += ' ';
    put_number(s, f.ctime_ns);
    s += ' ';
    put_unsigned(s, f.id);
}

int hex_value(Byte b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    return -1;
}

// Reads the fields of one line, blank-separated, in order.
class Fields {
public:
    Fields(const Byte* data, std::size_t n) : p_(data), end_(data + n) {}

    bool next(const Byte*& start, std::size_t& len) {
        // Walked with a copy: a store through a pointer to bytes could be
        // to anything, the compiler must take it, so p_ would be written
        // at every byte.
        const Byte* p = p_;
        const Byte* const end = end_;
        if (p >= end) return false;
        start = p;
        while (p < end && *p != ' ') ++p;
        len = static_cast<std::size_t>(p - start);
        p_ = p < end ? p + 1 : p;
        return len > 0;
    }
    bool hex(std::uint64_t& v) {
        const Byte* s = nullptr;
        std::size_t len = 0;
        if (!next(s, len) || len != kDigestChars) return false;
        v = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const int d = hex_value(s[i]);
            if (d < 0) return false;
            v = v << 4 | static_cast<std::uint64_t>(d);
        }
        return true;
    }
    // The next field, all of it digits (a "-" first for a signed one), as
    // a number that fits.
    template <class Number>
    bool digits(Number& v) {
        const Byte* s = nullptr;
        std::size_t len = 0;
        if (!next(s, len)) return false;
        const bool negative = std::is_signed<Number>::value && s[0] == '-';
        const std::size_t first = negative ? 1 : 0;
        // Up to 19 digits fit in 64 bits whatever they are: the numbers are
        // read here without a check at each digit, then checked once.
        if (len - first > kSureDigits || len == first) return by_library(s, len, v);
        std::uint64_t value = 0;
        for (std::size_t i = first; i < len; ++i) {
            const unsigned d = static_cast<unsigned>(s[i]) - '0';
            if (d > 9) return false;
            value = value * 10 + d;
        }
        const auto most = static_cast<std::uint64_t>(std::numeric_limits<Number>::max());
        if (value > most + (negative ? 1 : 0)) return false;
        v = negative ? static_cast<Number>(0 - value) : static_cast<Number>(value);
        return true;
    }
    template <class Number>
    static bool by_library(const Byte* s, std::size_t len, Number& v) {
        const char* from = reinterpret_cast<const char*>(s);
        const auto [stop, why] = std::from_chars(from, from + len, v);
        return why == std::errc() && stop == from + len;
    }
    bool number(long long& v) { return digits(v); }
    bool unsigned_number(std::uint64_t& v) { return digits(v); }
    bool name(std::string& out) {
        const Byte* s = nullptr;
        std::size_t len = 0;
        if (!next(s, len)) return false;
        out.clear();
        if (len == 1 && s[0] == kEscape) return true;
        // Most names need no escape: taken whole.
        if (std::memchr(s, kEscape, len) == nullptr) {
            out.assign(reinterpret_cast<const char*>(s), len);
            return true;
        }
        for (std::size_t i = 0; i < len; ++i) {
            if (s[i] != kEscape) {
                out += static_cast<char>(s[i]);
                continue;
            }
            if (i + 2 >= len) return false;
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        }
        return true;
    }
    bool state(FileState& f) {
        return unsigned_number(f.size) && number(f.mtime_ns) && number(f.ctime_ns) && unsigned_number(f.id);
    }
    bool at_end() const { return p_ >= end_; }

private:
    const Byte* p_;
    const Byte* end_;
};

bool is_kind(Byte b) {
    return b == static_cast<Byte>(EntryKind::written) || b == static_cast<Byte>(EntryKind::unsettled) ||
           b == static_cast<Byte>(EntryKind::direct) || b == static_cast<Byte>(EntryKind::removed);
}

// Whether a result's key names a file below the output folder and nothing
// else: parts joined by "/", none empty, "." or "..", no NUL, not absolute
// (nor, on Windows, a drive, a stream or a backslash). An entry with
// another key is forged or torn, and never acted on.
bool is_key_below(const std::string& key) {
    if (key.empty() || key.find('\0') != std::string::npos) return false;
#ifdef _WIN32
    if (key.find_first_of("\\:") != std::string::npos) return false;
#endif
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = key.find('/', start);
        const std::size_t len = (slash == std::string::npos ? key.size() : slash) - start;
        const std::string_view part(key.data() + start, len);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

std::uint64_t digest(const Byte* data, std::size_t n, std::uint64_t seed) {
    return fnv1a(data, n, kFnvOffset ^ seed);
}

std::uint64_t digest(const std::string& s, std::uint64_t seed) {
    return digest(reinterpret_cast<const Byte*>(s.data()), s.size(), seed);
}

long DigestingSource::read_some(Byte* buf, std::size_t cap) {
    const long got = from_.read_some(buf, cap);
    // FNV-1a goes on from where it stood: the offset basis is only the start.
    if (got > 0) digest_ = fnv1a(buf, static_cast<std::size_t>(got), digest_);
    return got;
}

void SettingsKey::add(const char* name, const std::string& value) {
    text_ += name;
    text_ += '=';
    put_name(text_, value);
    text_ += '\n';
}

void SettingsKey::add(const char* name, std::uint64_t number) { add(name, std::to_string(number)); }

std::uint64_t SettingsKey::digest() const { return tamrel::digest(text_); }

// "DIGEST KIND RESULT DOCUMENT SIZE MTIME CTIME ID SETTINGS SIZE MTIME CTIME ID"
std::string format_entry(const RecordEntry& e) {
    std::string body;
    body += static_cast<char>(e.kind);
    body += ' ';
    put_name(body, e.result);
    body += ' ';
    put_name(body, e.document);
    body += ' ';
    put_state(body, e.doc);
    body += ' ';
    put_hex(body, e.settings);
    body += ' ';
    put_state(body, e.out);
    std::string line;
    line.reserve(kCheckedFrom + body.size() + 1);
    put_hex(line, digest(body));
    line += ' ';
    line += body;
    line += '\n';
    return line;
}

bool parse_entry(const Byte* data, std::size_t n, RecordEntry& e) {
    Fields check(data, n);
    std::uint64_t sum = 0;
    if (n <= kCheckedFrom || !check.hex(sum) || digest(data + kCheckedFrom, n - kCheckedFrom) != sum)
        return false;
    const Byte* kind = data + kCheckedFrom;
    if (!is_kind(*kind) || n < kCheckedFrom + 2 || kind[1] != ' ') return false;
    e.kind = static_cast<EntryKind>(*kind);
    Fields f(kind + 2, n - kCheckedFrom - 2);
    return f.name(e.result) && f.name(e.document) && f.state(e.doc) && f.hex(e.settings) && f.state(e.out) &&
           f.at_end() && is_key_below(e.result);
}

namespace {

// The record is read in pieces of about this many bytes, each ended by a
// line end, as many at once as there are threads.
constexpr std::size_t kLoadPiece = std::size_t{256} * 1024;

// Where each piece of whole lines begins, and where the last one ends
// (after the last LF: what follows is a torn entry, passed over).
std::vector<std::size_t> whole_line_pieces(const Byte* data, std::size_t n) {
    std::vector<std::size_t> cuts{0};
    std::size_t at = 0;
    while (at < n) {
        const std::size_t from = std::min(n, at + kLoadPiece) - 1;
        const auto* lf = static_cast<const Byte*>(std::memchr(data + from, '\n', n - from));
        if (lf == nullptr) {
            // The last LF before the end, if any past `at`.
            std::size_t end = from;
            while (end > at && data[end - 1] != '\n') --end;
            if (end > at && end != cuts.back()) cuts.push_back(end);
            break;
        }
        at = static_cast<std::size_t>(lf - data) + 1;
        cuts.push_back(at);
    }
    return cuts;
}

}  // namespace

void Record::load(const Byte* data, std::size_t n, std::size_t threads) {
    const std::vector<std::size_t> cuts = whole_line_pieces(data, n);
    const std::size_t pieces = cuts.size() - 1;
    const std::size_t at_once = std::max<std::size_t>(1, std::min(threads, pieces));
    // A window of pieces is read on the threads, then its entries added in
    // their order: the entries read and not yet added are a window's.
    std::vector<std::vector<RecordEntry>> read(at_once);
    std::vector<std::size_t> lines(at_once, 0);
    for (std::size_t first = 0; first < pieces; first += at_once) {
        const std::size_t count = std::min(at_once, pieces - first);
        for_each_at_once(
            count, at_once,
            [&](std::size_t k) {
                lines[k] = read_lines(data + cuts[first + k], cuts[first + k + 1] - cuts[first + k], read[k]);
            },
            1);
        // Room for as many results as the record has lines, going by the
        // first window's: the map grows no more as it fills.
        if (first == 0) {
            const std::size_t read_bytes = cuts[count];
            std::size_t read_lines = 0;
            for (std::size_t k = 0; k < count; ++k) read_lines += lines[k];
            const double per_byte =
                static_cast<double>(read_lines) / static_cast<double>(std::max<std::size_t>(read_bytes, 1));
            by_result_.reserve(by_result_.size() +
                               static_cast<std::size_t>(per_byte * static_cast<double>(n)) + 1);
        }
        for (std::size_t k = 0; k < count; ++k) {
            lines_ += lines[k];
            for (RecordEntry& e : read[k]) add(std::move(e));
            read[k].clear();
        }
    }
}

std::size_t Record::read_lines(const Byte* data, std::size_t n, std::vector<RecordEntry>& entries) {
    std::size_t lines = 0;
    RecordEntry e;
    for (const Byte* start = data; start < data + n;) {
        const auto* lf =
            static_cast<const Byte*>(std::memchr(start, '\n', static_cast<std::size_t>(data + n - start)));
        if (lf == nullptr) break;
        ++lines;
        if (parse_entry(start, static_cast<std::size_t>(lf - start), e)) entries.push_back(std::move(e));
        start = lf + 1;
    }
    return lines;
}

void Record::add(RecordEntry e) {
    std::string result;
    result.swap(e.result);
    if (e.kind == EntryKind::removed) {
        by_result_.erase(result);
        return;
    }
    std::vector<RecordEntry>& kept = by_result_.try_emplace(std::move(result)).first->second;
    // One file, one entry: the newest says what it holds.
    kept.erase(
        std::remove_if(kept.begin(), kept.end(), [&](const RecordEntry& k) { return k.out.id == e.out.id; }),
        kept.end());
    kept.insert(kept.begin(), std::move(e));
    if (kept.size() > kKeptPerResult) kept.resize(kKeptPerResult);
}

bool Record::names_file(const RecordEntry& e, const FileState& now) {
    if (e.out.id != now.id) return false;
    // Written in place: whatever its bytes, the file is tamrel's.
    if (e.kind == EntryKind::direct) return true;
    return e.out.size == now.size && e.out.mtime_ns == now.mtime_ns;
}

const RecordEntry* Record::owner(const std::string& result, const FileState& now) const {
    const auto at = by_result_.find(result);
    if (at == by_result_.end()) return nullptr;
    for (const RecordEntry& e : at->second)
        if (names_file(e, now)) return &e;
    return nullptr;
}

bool Record::is_current(const RecordEntry& e, const std::string& document, const FileState& doc,
                        std::uint64_t settings) {
    return e.kind == EntryKind::written && e.document == document && e.doc == doc && e.settings == settings;
}

std::vector<std::string> Record::results() const {
    std::vector<std::string> names;
    names.reserve(by_result_.size());
    for (const auto& [name, entries] : by_result_) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tamrel
