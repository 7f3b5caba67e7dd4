// In-memory byte sources and sinks for the unit tests.
#ifndef TAMREL_TEST_SUPPORT_H
#define TAMREL_TEST_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codevals.h"
#include "convert.h"
#include "format.h"
#include "textio.h"

namespace tamrel {

inline Span span_of(const std::string& s) { return Span(reinterpret_cast<const Byte*>(s.data()), s.size()); }

inline std::string string_of(Span s) { return std::string(reinterpret_cast<const char*>(s.ptr), s.len); }

// A code-value file from its lines, each with its own line end.
inline std::string codevals_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l;
    return text;
}

// A small deterministic generator for the random sweeps (xorshift).
inline std::uint64_t next_random(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Pieces of this size mean: lend the whole text at once, as a mapped file.
constexpr std::size_t kLendWhole = 0;

// Hands out its text in pieces of at most `piece` bytes; fails at `fail_at`.
// Lent whole (kLendWhole), the bytes from `fail_at` on are lost once the
// reader hands back any byte: they turn to zeros, as a mapped file's do.
class StringSource : public ByteSource {
public:
    explicit StringSource(std::string text, std::size_t piece = 1 << 20,
                          std::size_t fail_at = std::string::npos)
        : text_(std::move(text)), piece_(piece), fail_at_(fail_at) {}

    long read_some(Byte* buf, std::size_t cap) override {
        if (pos_ >= fail_at_) return -1;
        std::size_t n = std::min({cap, piece_, text_.size() - pos_, fail_at_ - pos_});
        std::memcpy(buf, text_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    Span whole() override {
        if (piece_ != kLendWhole) return {};
        return {reinterpret_cast<const Byte*>(text_.data()), text_.size()};
    }
    bool whole_intact() const override { return !lost_; }
    void release(std::size_t n) override {
        if (n == 0 || fail_at_ >= text_.size() || lost_) return;
        std::fill(text_.begin() + static_cast<std::ptrdiff_t>(fail_at_), text_.end(), '\0');
        lost_ = true;
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t fail_at_;
    std::size_t pos_ = 0;
    bool lost_ = false;
};

// Collects what is written; can be made to refuse writes after `limit` bytes.
class StringSink : public ByteSink {
public:
    explicit StringSink(std::size_t limit = std::string::npos) : limit_(limit) {}

    bool write_all(const Byte* data, std::size_t n) override {
        if (text.size() + n > limit_) return false;
        text.append(reinterpret_cast<const char*>(data), n);
        return true;
    }

    std::string text;

private:
    std::size_t limit_;
};

}  // namespace tamrel

#endif
