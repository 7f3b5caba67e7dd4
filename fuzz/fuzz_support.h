// Helpers shared by the fuzz targets: scripted byte sources, a collecting
// sink, a plain model of DOS text reading, and a property check that stops
// the run loudly.
#ifndef TAMREL_FUZZ_SUPPORT_H
#define TAMREL_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codes/codevals.h"
#include "convert/convert.h"
#include "model.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel_fuzz {

using tamrel::Byte;

// A broken property is a crash to libFuzzer, so it keeps the input.
inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

// Hands out its bytes in pieces whose sizes cycle through `pieces`; every
// read at or past `fail_at` fails.
class ScriptedSource : public tamrel::ByteSource {
public:
    ScriptedSource(const Byte* data, std::size_t len, std::vector<std::size_t> pieces,
                   std::size_t fail_at = static_cast<std::size_t>(-1))
        : data_(data), len_(len), pieces_(std::move(pieces)), fail_at_(fail_at) {}

    long read_some(Byte* buf, std::size_t cap) override {
        if (pos_ >= fail_at_) return -1;
        std::size_t piece = pieces_.empty() ? len_ : pieces_[next_++ % pieces_.size()];
        std::size_t n = std::min({cap, piece, len_ - pos_, fail_at_ - pos_});
        if (n > 0) std::memcpy(buf, data_ + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

private:
    const Byte* data_;
    std::size_t len_;
    std::vector<std::size_t> pieces_;
    std::size_t fail_at_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
};

// Lends its whole text at once, as a mapped file does.
class LentSource : public tamrel::ByteSource {
public:
    LentSource(const Byte* data, std::size_t len) : data_(data), len_(len) {}

    long read_some(Byte* /*buf*/, std::size_t /*cap*/) override { return -1; }  // never asked
    tamrel::Span whole() override { return {data_, len_}; }

private:
    const Byte* data_;
    std::size_t len_;
};

// Can be read anywhere, as a regular file opened by name can, at most
// `piece` bytes a call, from several threads at once.
class PlacedSource : public tamrel::ByteSource {
public:
    PlacedSource(const Byte* data, std::size_t len, std::size_t piece)
        : data_(data), len_(len), piece_(piece) {}

    // Read in order where the parts do not pay.
    long read_some(Byte* buf, std::size_t cap) override {
        const long n = read_at(pos_, buf, cap);
        pos_ += static_cast<std::size_t>(n);
        return n;
    }
    std::uint64_t size_for_read_at() const override { return len_; }
    long read_at(std::uint64_t offset, Byte* buf, std::size_t cap) override {
        if (offset >= len_) return 0;
        const std::size_t n = std::min({cap, piece_, len_ - static_cast<std::size_t>(offset)});
        std::memcpy(buf, data_ + offset, n);
        return static_cast<long>(n);
    }

private:
    const Byte* data_;
    std::size_t len_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

class StringSink : public tamrel::ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override {
        text.append(reinterpret_cast<const char*>(data), n);
        return true;
    }
    std::string text;
};

// Where a DOS text stream ends: at its first Ctrl-Z, else at its end.
inline std::size_t text_end(const Byte* data, std::size_t len) {
    const void* z = len > 0 ? std::memchr(data, tamrel::kCtrlZ, len) : nullptr;
    return z ? static_cast<std::size_t>(static_cast<const Byte*>(z) - data) : len;
}

// What reading a DOS text stream must give: the model's reading.
inline std::string dos_text(const Byte* data, std::size_t len) {
    return tamrel_model::read_text(std::string(reinterpret_cast<const char*>(data), len));
}

inline std::vector<std::string> dos_lines(const Byte* data, std::size_t len) {
    return tamrel_model::split_lines(dos_text(data, len));
}

inline std::string string_of(const tamrel::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace tamrel_fuzz

#endif
