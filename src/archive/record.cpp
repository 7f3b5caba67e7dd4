#include "archive/record.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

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
        if (p_ >= end_) return false;
        start = p_;
        while (p_ < end_ && *p_ != ' ') ++p_;
        len = static_cast<std::size_t>(p_ - start);
        if (p_ < end_) ++p_;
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
    // The next field, all of it digits (no sign, no blank), as a number
    // that fits.
    template <class Number>
    bool digits(Number& v) {
        const Byte* s = nullptr;
        std::size_t len = 0;
        if (!next(s, len)) return false;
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

void Record::load(const Byte* data, std::size_t n) {
    const Byte* const end = data + n;
    // Room for a result a line at most: the map grows no more as it fills.
    by_result_.reserve(by_result_.size() + static_cast<std::size_t>(std::count(data, end, Byte{'\n'})));
    RecordEntry e;
    for (const Byte* start = data; start < end;) {
        const auto* lf =
            static_cast<const Byte*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
        // What follows the last LF is a torn entry: passed over.
        if (lf == nullptr) break;
        ++lines_;
        if (parse_entry(start, static_cast<std::size_t>(lf - start), e)) add(std::move(e));
        start = lf + 1;
    }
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
