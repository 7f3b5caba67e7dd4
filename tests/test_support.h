// In-memory byte sources and sinks for the unit tests.
#ifndef TAMREL_TEST_SUPPORT_H
#define TAMREL_TEST_SUPPORT_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codes/codevals.h"
#include "convert/convert.h"
#include "text/format.h"
#include "text/textio.h"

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

// `times` copies of `piece` one after another.
inline std::string repeated(const std::string& piece, std::size_t times) {
    std::string all;
    for (std::size_t k = 0; k < times; ++k) all += piece;
    return all;
}

// Fewer than `most` pieces drawn at random.
inline std::string random_pieces(std::uint64_t& state, const std::vector<std::string>& pieces,
                                 std::size_t most) {
    std::string raw;
    std::size_t count = next_random(state) % most;
    for (std::size_t j = 0; j < count; ++j) raw += pieces[next_random(state) % pieces.size()];
    return raw;
}

// Pieces of this size mean: lend the whole text at once, as a mapped file.
constexpr std::size_t kLendWhole = 0;

// What becomes of the bytes of a source from its `fail_at` on.
enum class Loss {
    error,   // reading them fails
    shrunk,  // they are gone, as from a file cut while it is read: read in
             // order a mapped file's reader takes that as a failure, read
             // anywhere the input ends early
};

// Hands out its text in pieces of at most `piece` bytes; fails at `fail_at`.
// Lent whole (kLendWhole), the bytes from `fail_at` on are lost once the
// reader hands back any byte: they turn to zeros, as a mapped file's do.
// It can also be read anywhere, on several threads at once, up to
// `piece` bytes a read (all asked for when lent whole).
class StringSource : public ByteSource {
public:
    explicit StringSource(std::string text, std::size_t piece = 1 << 20,
                          std::size_t fail_at = std::string::npos, Loss loss = Loss::error)
        : text_(std::move(text)), piece_(piece), fail_at_(fail_at), loss_(loss) {}

    long read_some(Byte* buf, std::size_t cap) override {
        if (pos_ >= fail_at_) return -1;
        std::size_t n = std::min({cap, piece_, text_.size() - pos_, fail_at_ - pos_});
        std::memcpy(buf, text_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    std::uint64_t size_for_read_at() const override { return text_.size(); }
    long read_at(std::uint64_t offset, Byte* buf, std::size_t cap) override {
        reads_at_.fetch_add(1, std::memory_order_relaxed);
        if (offset >= fail_at_) return loss_ == Loss::error ? -1 : 0;
        if (offset >= text_.size()) return 0;
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t piece = piece_ == kLendWhole ? cap : piece_;
        std::size_t n = std::min({cap, piece, text_.size() - at, fail_at_ - at});
        std::memcpy(buf, text_.data() + at, n);
        return static_cast<long>(n);
    }
    // How often read_at was called.
    std::size_t reads_at() const { return reads_at_.load(std::memory_order_relaxed); }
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
    Loss loss_;
    std::size_t pos_ = 0;
    bool lost_ = false;
    std::atomic<std::size_t> reads_at_{0};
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

// Takes the first `room` bytes written, as a disk that fills up does: the
// write that does not fit is taken in part and fails, as do all after it.
class FillingSink : public ByteSink {
public:
    explicit FillingSink(std::size_t room = std::string::npos) : room_(room) {}

    bool write_all(const Byte* data, std::size_t n) override {
        const std::size_t fits = std::min(n, room_ - text.size());
        text.append(reinterpret_cast<const char*>(data), fits);
        return fits == n;
    }

    std::string text;

private:
    std::size_t room_;
};

}  // namespace tamrel

#endif
