#include "text/textio.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "text/find_byte.h"
#include "text/simd.h"

namespace tamrel {

void RawBuffer::grow(std::size_t n, std::size_t keep) {
    std::unique_ptr<Byte[]> bigger(new Byte[n]);
    std::memcpy(bigger.get(), bytes_.get(), keep);
    bytes_ = std::move(bigger);
    size_ = n;
}

// ---- DOS text reading -----------------------------------------------------

TextReader::TextReader(ByteSource& src, std::size_t chunk)
    : src_(src), buf_(chunk < 2 ? 2 : chunk), whole_(src.whole()), chunk_(buf_.size()) {}

bool TextReader::next_line(Span& line) { return next(line, false); }

bool TextReader::next_raw_line(Span& line) { return next(line, true); }

bool TextReader::next(Span& line, bool as_read) {
    while (!error_) {
        const Byte* base = data();
        const void* lf = end_ > scan_ ? std::memchr(base + scan_, kLf, end_ - scan_) : nullptr;
        if (lf != nullptr) {
            auto stop = static_cast<std::size_t>(static_cast<const Byte*>(lf) - base);
            begin_ = as_read ? take_raw_line(line, stop) : take_line(line, stop);
            scan_ = begin_;
            return true;
        }
        scan_ = end_;
        if (at_end_) {
            if (begin_ == end_) return false;
            line = Span(base + begin_, end_ - begin_);  // a CR at the very end stays
            begin_ = scan_ = end_;
            return true;
        }
        fill();
    }
    return false;
}

bool TextReader::next_lines(Span& text) {
    text = buffered_lines();
    if (text.len == 0) return next_raw_line(text);
    skip(text.len);
    return true;
}

// The last line is short of its LF; where the lines before it end is kept
// as they are read, so that no call looks at that line again.
Span TextReader::buffered_lines() const {
    std::size_t end = lines_end_ > begin_ ? lines_end_ : begin_;
    return {data() + begin_, end - begin_};
}

// The `n` bytes from `from` where they may be written: in the read buffer
// they are already; a lent input is only read, so they are copied out.
Byte* TextReader::own_copy(std::size_t from, std::size_t n) {
    if (whole_.ptr == nullptr) return buf_.data() + from;
    if (buf_.size() < n) buf_.grow(n > buf_.size() * 2 ? n : buf_.size() * 2, 0);
    std::memcpy(buf_.data(), whole_.ptr + from, n);
    return buf_.data();
}

// The line up to the LF at `lf`. Only the CR right before a line's LF can
// pair with it, so CR LF becomes LF by writing the LF over that CR; any
// other CR is a lone one and stays. Returns where the next line begins.
std::size_t TextReader::take_line(Span& line, std::size_t lf) {
    const Byte* base = data();
    if (lf > begin_ && pairs_with_lf(Span(base, lf + 1), lf - 1)) {
        std::size_t len = lf - begin_;  // the CR becomes the LF
        Byte* own = own_copy(begin_, len);
        own[len - 1] = kLf;
        line = Span(own, len);
    } else {
        line = Span(base + begin_, lf + 1 - begin_);
    }
    return lf + 1;
}

std::size_t TextReader::take_raw_line(Span& line, std::size_t lf) {
    line = Span(data() + begin_, lf + 1 - begin_);
    return lf + 1;
}

// Reads more bytes behind the unread ones, moving those to the front and
// growing the buffer only for a line that does not fit.
long TextReader::read_more() {
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scan_ -= begin_;
        lines_end_ = lines_end_ > begin_ ? lines_end_ - begin_ : 0;
        begin_ = 0;
    }
    if (buf_.size() - end_ < buf_.size() / 2) buf_.grow(buf_.size() * 2, end_);
    return src_.read_some(buf_.data() + end_, buf_.size() - end_);
}

// The next chunk of a lent input, which stays where it is; what lies
// before the unread bytes is handed back.
long TextReader::lend_more() {
    src_.release(begin_);
    std::size_t left = whole_.len - end_;
    if (left == 0) src_.recheck_whole();
    return static_cast<long>(left < chunk_ ? left : chunk_);
}

// Brings in more bytes, read or lent. They stay as they were; a Ctrl-Z
// among them ends the input there.
void TextReader::fill() {
    long got = whole_.ptr != nullptr ? lend_more() : read_more();
    if (got < 0) {
        error_ = true;
        return;
    }
    if (got == 0) {
        at_end_ = true;
        return;
    }
    const Byte* fresh = data() + end_;
    auto n = static_cast<std::size_t>(got);
    if (const Byte* z = find_byte(Span(fresh, n), kCtrlZ)) {
        n = static_cast<std::size_t>(z - fresh);
        at_end_ = cut_ = true;
    }
    for (std::size_t i = n; i > 0; --i) {
        if (fresh[i - 1] == kLf) {
            lines_end_ = end_ + i;
            break;
        }
    }
    end_ += n;
    // Lent bytes that could not be had read as zeros: the input is lost.
    if (failed()) error_ = true;
}

// ---- DOS text writing -----------------------------------------------------

static_assert(kLineEndOut[1] == kLf, "the LF alone is the line end's last byte");

TextWriter::TextWriter(ByteSink& sink, std::size_t cap, LineEnd line_end)
    : sink_(sink),
      buf_(cap < kLeastWriteBuffer ? kLeastWriteBuffer : cap),
      line_end_(line_end == LineEnd::crlf ? kLineEndOut : kLineEndOut + 1),
      line_end_len_(line_end == LineEnd::crlf ? sizeof kLineEndOut : 1) {}

void TextWriter::put(Byte b) {
    if (len_ == buf_.size()) flush();
    buf_[len_++] = b;
}

void TextWriter::raw_long(const Byte* data, std::size_t n) {
    if (n == 0) return;
    if (n > buf_.size() - len_) {
        flush();
        if (n >= buf_.size()) {
            if (ok_ && !sink_.write_all(data, n)) ok_ = false;
            return;
        }
    }
    std::memcpy(buf_.data() + len_, data, n);
    len_ += n;
}

void TextWriter::newline() {
    if (buf_.size() - len_ < line_end_len_) flush();
    for (std::size_t i = 0; i < line_end_len_; ++i) buf_[len_++] = line_end_[i];
}

void TextWriter::text(const Byte* data, std::size_t n) {
    while (n > 0) {
        const void* lf = std::memchr(data, kLf, n);
        std::size_t run = lf ? static_cast<std::size_t>(static_cast<const Byte*>(lf) - data) : n;
        raw(data, run);
        if (lf == nullptr) return;
        newline();
        data += run + 1;
        n -= run + 1;
    }
}

void TextWriter::text(const char* s) { text(reinterpret_cast<const Byte*>(s), std::strlen(s)); }

bool TextWriter::flush() {
    if (ok_ && len_ > 0 && !sink_.write_all(buf_.data(), len_)) ok_ = false;
    len_ = 0;
    return ok_;
}

namespace {

// Copies data[0, n - 1) without the CR of each CR LF onto out[len...]:
// every byte is stored, and the count moves past it unless it is such a
// CR, whose place the next byte then takes.
std::size_t drop_cr_before_lf(const Byte* data, std::size_t n, Byte* out, std::size_t len) {
    std::size_t i = 0;
#if TAMREL_HAVE_SSE2
    // 16 at a time: a block with no CR LF in it goes whole; one with a pair
    // goes up to its first CR, and the block after it starts past it.
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
    const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
    while (i + 17 <= n) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        int pairs = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(next, lf)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + len), block);
        if (pairs == 0) {
            len += 16;
            i += 16;
        } else {
            auto at = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(pairs)));
            len += at;
            i += at + 1;
        }
    }
#endif
    for (; i + 1 < n; ++i) {
        Byte b = data[i];
        out[len] = b;
        len += static_cast<std::size_t>(!(b == kCr && data[i + 1] == kLf));
    }
    return len;
}

}  // namespace

bool LfOnlySink::write_all(const Byte* data, std::size_t n) {
    if (n == 0) return true;
    constexpr std::size_t kSlack = 16;  // room for a whole block stored at the end
    if (buf_.size() < n + kSlack) buf_.resize(n + kSlack);
    Byte* out = buf_.data();
    std::size_t len = 0;
    if (held_cr_ && data[0] != kLf) out[len++] = kCr;
    held_cr_ = false;
    len = drop_cr_before_lf(data, n, out, len);
    // The last byte: a CR waits for the next write to tell.
    if (data[n - 1] == kCr) {
        held_cr_ = true;
    } else {
        out[len++] = data[n - 1];
    }
    return len == 0 || next_.write_all(out, len);
}

// The room a head is first read into when the source's size is not known.
constexpr std::size_t kLeastHead = std::size_t{64} * 1024;

// A file's size and one byte, to see its end in one more read.
std::size_t HeadSource::first_room() const {
    const std::uint64_t size = src_.size_for_read_at();
    return size == 0 || size >= kLeastHead ? kLeastHead : static_cast<std::size_t>(size) + 1;
}

bool HeadSource::read_head(std::size_t n, Span& head) {
    const Span lent = src_.whole();
    if (lent.ptr != nullptr) {
        head = Span(lent.ptr, std::min(lent.len, n));
        return true;
    }
    // Room made as the bytes come: most documents are far shorter than `n`,
    // and a buffer of `n` made and cleared for each would cost more than
    // reading them.
    std::size_t got = 0;
    while (got < n) {
        if (got == head_.size()) head_.resize(std::min(n, got == 0 ? first_room() : 2 * got));
        const long r = src_.read_some(head_.data() + got, head_.size() - got);
        if (r < 0) return false;
        if (r == 0) {
            complete_ = true;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    head_.resize(got);
    head = Span(head_);
    return true;
}

Span HeadSource::whole() {
    const Span lent = src_.whole();
    if (lent.ptr != nullptr || !complete_ || head_.empty() || given_ != 0) return lent;
    return Span(head_);
}

long HeadSource::read_some(Byte* buf, std::size_t cap) {
    if (given_ == head_.size()) return src_.read_some(buf, cap);
    const std::size_t n = std::min(cap, head_.size() - given_);
    std::memcpy(buf, head_.data() + given_, n);
    given_ += n;
    return static_cast<long>(n);
}

bool LfOnlySink::finish() {
    if (!held_cr_) return true;
    held_cr_ = false;
    const Byte cr = kCr;
    return next_.write_all(&cr, 1);
}

}  // namespace tamrel
