#include "convert/part_input.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tamrel::detail {
namespace {

// What a look for the beginning of a part found.
struct Look {
    enum Kind {
        begins,  // a part begins at `at`
        none,    // no line starts in the bytes looked at
        later,   // a line starts at `at`, but too few of its bytes are there
    };
    Kind kind;
    std::size_t at;
};

// The first place in `text` from `from` on where a part may begin: a line
// start whose line does not continue a paragraph. `from` itself is a line
// start when `line_start`. When `last`, the text runs to the end of the
// input, whose end begins the last, empty part.
Look look_for_part(Span text, std::size_t from, bool line_start, bool last) {
    std::size_t at = from;
    for (;;) {
        if (!line_start) {
            const void* lf = at < text.len ? std::memchr(text.ptr + at, kLf, text.len - at) : nullptr;
            if (lf == nullptr) return {last ? Look::begins : Look::none, text.len};
            at = static_cast<std::size_t>(static_cast<const Byte*>(lf) - text.ptr) + 1;
        }
        const Span rest(text.ptr + at, text.len - at);
        // Whether a line continues a paragraph shows in its first two bytes.
        if (rest.len < 2 && !last) return {Look::later, at};
        if (!continues_paragraph(rest)) return {Look::begins, at};
        line_start = false;
    }
}

}  // namespace

// Bytes before a place that can't be read are given as a read gives them,
// and the read after fails: a Ctrl-Z among them ends the text before the
// loss, as it does on one thread.
long PartSource::read_some(Byte* buf, std::size_t cap) {
    if (input_.stopped()) return -1;  // this part will not be written
    if (pos_ >= end_ || cap == 0) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, end_ - pos_));
    const std::size_t read = input_.read_upto(pos_, buf, want);
    if (read == 0) return -1;
    std::size_t got = end_found_ || pos_ + read <= next_from_ ? read : cut_at_next(buf, read);
    if (got > 0) after_lf_ = buf[got - 1] == kLf;
    pos_ += got;
    return static_cast<long>(got);
}

std::size_t PartSource::cut_at_next(Byte* buf, std::size_t got) {
    const std::size_t from = next_from_ > pos_ ? static_cast<std::size_t>(next_from_ - pos_) : 0;
    const bool line_start = from > 0 ? buf[from - 1] == kLf : after_lf_;
    Look look = look_for_part(Span(buf, got), from, line_start, pos_ + got == input_.size());
    if (look.kind == Look::later && look.at == 0) {
        // A line starts here, and only one of its bytes came: the next
        // tells.
        Byte two[2];
        if (input_.read_upto(pos_, two, sizeof two) < sizeof two) return got;
        look = look_for_part(Span(two, sizeof two), 0, true, pos_ + sizeof two == input_.size());
        if (look.kind != Look::begins) return got;
    }
    if (look.kind == Look::begins) {
        end_ = pos_ + look.at;
        end_found_ = true;
        input_.note_begin(next_from_, end_);
        return look.at;
    }
    // The line that starts at the end of these bytes is looked at with the
    // bytes after it.
    return look.kind == Look::later ? look.at : got;
}

std::size_t PartInput::read_upto(std::uint64_t offset, Byte* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const long got = src_.read_at(offset + done, buf + done, n - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void PartInput::note_begin(std::uint64_t from, std::uint64_t at) {
    std::lock_guard<std::mutex> lock(mutex_);
    known_from_ = from;
    known_at_ = at;
}

bool PartInput::known_begin(std::uint64_t from, std::uint64_t& begin) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from < known_from_ || from > known_at_) return false;
    begin = known_at_;
    return true;
}

// Where part k begins; false when the input could not be read.
bool PartInput::find_begin(std::size_t k, Byte* look, std::uint64_t& begin) {
    begin = 0;
    if (k == 0) return true;
    const std::uint64_t from = k * part_;
    if (known_begin(from, begin)) return true;
    // From the byte before, which tells whether `from` starts a line.
    std::uint64_t at = from - 1;
    std::size_t skip = 1;
    bool line_start = false;
    std::size_t len = kFirstLook;
    while (!stopped()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size_ - at));
        // A place found before bytes that can't be had is good. None found,
        // the part before runs into them as well, and fails there unless its
        // text has ended first.
        const std::size_t got = read_upto(at, look, n);
        if (got < skip) return false;
        if (skip == 1) line_start = look[0] == kLf;
        const Look found = look_for_part(Span(look, got), skip, line_start, got == n && at + n == size_);
        if (found.kind == Look::begins) {
            begin = at + found.at;
            if (begin - from > kFirstLook) note_begin(from, begin);
            return true;
        }
        if (got < n) return false;
        at += found.kind == Look::later ? found.at : n;
        line_start = found.kind == Look::later;
        skip = 0;
        len = kReadChunk;
    }
    begin = size_;  // the run has stopped before this part
    return true;
}

}  // namespace tamrel::detail
