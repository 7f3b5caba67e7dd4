// DOS text streams over any byte source and sink: CR LF line ends and the
// Ctrl-Z end of file. Pure logic; the operating system is platform.h's.
#ifndef TAMREL_TEXTIO_H
#define TAMREL_TEXTIO_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "text/format.h"

namespace tamrel {

constexpr std::size_t kReadChunk = std::size_t{128} * 1024;
// Each write costs the system something beyond its bytes, so the writer
// makes few and large ones (docs/measurements.md has the figures).
constexpr std::size_t kWriteBuffer = std::size_t{512} * 1024;

// A byte buffer whose bytes start uninitialised: the pages of a large one
// are touched only as they are written, so that a big buffer costs nothing
// at start, where a run over a small file spends much of its time.
class RawBuffer {
public:
    explicit RawBuffer(std::size_t n) : bytes_(new Byte[n]), size_(n) {}

    Byte* data() { return bytes_.get(); }
    const Byte* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    Byte& operator[](std::size_t i) { return bytes_[i]; }
    // Grows to `n` bytes, of which the first `keep` stay as they were.
    void grow(std::size_t n, std::size_t keep);

private:
    std::unique_ptr<Byte[]> bytes_;
    std::size_t size_;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes read (at most `cap`), 0 at end of input, negative on an error.
    virtual long read_some(Byte* buf, std::size_t cap) = 0;

    // All of the input at once, when the source holds it in memory (a mapped
    // file): it is then taken from there, and read_some is not called.
    virtual Span whole() { return {}; }
    // False once some bytes of whole() are known not to be the input's (a
    // file that shrank under its mapping): from there on they read as zeros.
    virtual bool whole_intact() const { return true; }
    // Looks once more, when all of whole() has been looked through, for a
    // loss that showed no fault (a file cut within its last page).
    virtual void recheck_whole() {}
    // The first `n` bytes of whole() will not be looked at again.
    virtual void release(std::size_t /*n*/) {}

    // The size of an input that read_at can read anywhere, on several
    // threads at once, as it was when opened; 0 when it can't.
    virtual std::uint64_t size_for_read_at() const { return 0; }
    // Up to `cap` bytes from `offset`, however far read_some has gone: 0 at
    // the end, negative on an error.
    virtual long read_at(std::uint64_t /*offset*/, Byte* /*buf*/, std::size_t /*cap*/) { return -1; }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all `n` bytes or reports failure.
    virtual bool write_all(const Byte* data, std::size_t n) = 0;
};

// How a reading of the whole input elsewhere went: TextReader::read_elsewhere.
enum class ReadElsewhere { declined, read, failed };

// Reads a DOS text stream line by line: CR LF comes as LF, a lone CR stays,
// a Ctrl-Z byte ends the stream. Lines may be of any length. A source that
// lends its whole input is looked through `chunk` bytes at a time, in place.
class TextReader {
public:
    explicit TextReader(ByteSource& src, std::size_t chunk = kReadChunk);

    // The next line, its LF included when it has one. The view is valid
    // until the next call. False at end of input or after a read error.
    bool next_line(Span& line);
    // The same, with CR LF left as it was read.
    bool next_raw_line(Span& line);
    bool failed() const { return error_ || (whole_.ptr != nullptr && !src_.whole_intact()); }

    // The whole lines already read and not yet taken, as they were read, or
    // when there are none the next line, read on for; at the end of input
    // the last one, which has no LF. False at end of input or after a read
    // error. The view is valid until the next call.
    bool next_lines(Span& text);
    // The last `n` bytes that next_lines or next_raw_line gave come again.
    void unread(std::size_t n) { begin_ = scan_ = begin_ - n; }

    // Whether a Ctrl-Z ended the input before the source's own end.
    bool cut_by_ctrl_z() const { return cut_; }
    // Lets `read_all` read the input itself, all at once (on several threads,
    // through ByteSource::read_at), while nothing has been read from it here:
    // it is given the source and says whether it declined, read all of it or
    // failed. Unless it declined, the reader is at its end, and failed() says
    // which. Returns whether the input was taken.
    template <class ReadAll>
    bool read_elsewhere(ReadAll&& read_all) {
        if (begin_ != 0 || end_ != 0 || at_end_ || error_) return false;
        const ReadElsewhere how = read_all(src_);
        if (how == ReadElsewhere::declined) return false;
        at_end_ = true;
        error_ = how == ReadElsewhere::failed;
        return true;
    }

private:
    // The whole lines already read and not yet taken, as they were read:
    // CR LF still CR LF. Empty when no LF is buffered. `skip` takes the
    // first n of them.
    Span buffered_lines() const;
    void skip(std::size_t n) {
        begin_ += n;
        if (scan_ < begin_) scan_ = begin_;
    }

    bool next(Span& line, bool as_read);
    void fill();
    long read_more();
    long lend_more();
    const Byte* data() const { return whole_.ptr != nullptr ? whole_.ptr : buf_.data(); }
    Byte* own_copy(std::size_t from, std::size_t n);
    std::size_t take_line(Span& line, std::size_t lf);
    std::size_t take_raw_line(Span& line, std::size_t lf);

    ByteSource& src_;
    RawBuffer buf_;  // what was read; with a lent input, a line made LF only
    Span whole_;     // the lent input, or none
    std::size_t chunk_;
    std::size_t begin_ = 0;      // start of the unread bytes
    std::size_t end_ = 0;        // end of the bytes read, short of any Ctrl-Z
    std::size_t scan_ = 0;       // no LF lies in [begin_, scan_)
    std::size_t lines_end_ = 0;  // just past the last LF read, or 0
    bool at_end_ = false;
    bool cut_ = false;  // at_end_ by a Ctrl-Z
    bool error_ = false;
};

// A writer's buffer holds at least this much, whatever it is asked for.
constexpr std::size_t kLeastWriteBuffer = 256;

// What newline() and text() write for an LF: a document's text is a DOS
// text stream, CR LF; messages end their lines as the system's own do.
enum class LineEnd { crlf, lf };

// Writes a text stream: every LF goes out as the chosen line end, CR LF
// unless told otherwise. A failed write is remembered; later output is
// dropped.
class TextWriter {
public:
    explicit TextWriter(ByteSink& sink, std::size_t cap = kWriteBuffer, LineEnd line_end = LineEnd::crlf);

    void put(Byte b);
    // Bytes as they stand, with no LF made CR LF (a CR LF of the caller's
    // passes as it is). Short pieces that fit are copied here.
    void raw(const Byte* data, std::size_t n) {
        constexpr std::size_t kShort = 8;
        if (n > kShort || n > buf_.size() - len_) return raw_long(data, n);
        for (std::size_t i = 0; i < n; ++i) buf_[len_ + i] = data[i];
        len_ += n;
    }
    void newline();
    // Any bytes; LF becomes the line end.
    void text(const Byte* data, std::size_t n);
    void text(const char* s);

    bool flush();
    bool ok() const { return ok_; }
    // Where the bytes go, for output written around this writer.
    ByteSink& sink() { return sink_; }
    // Output written around this writer failed: later output is dropped
    // and ok() turns false.
    void fail() { ok_ = false; }

    // The window onto the buffer, for loops that translate as they copy:
    // `room` is where the next byte goes, with at least `want` bytes free
    // up to `limit` (flushed first when fewer are; `want` is at most
    // kLeastWriteBuffer); `advance` hands over what was written up to `at`.
    Byte* room(std::size_t want) {
        if (buf_.size() - len_ < want) flush();
        return buf_.data() + len_;
    }
    const Byte* limit() const { return buf_.data() + buf_.size(); }
    void advance(const Byte* at) { len_ = static_cast<std::size_t>(at - buf_.data()); }

private:
    void raw_long(const Byte* data, std::size_t n);

    ByteSink& sink_;
    RawBuffer buf_;
    std::size_t len_ = 0;
    bool ok_ = true;
    const Byte* line_end_;  // kLineEndOut, or its LF alone
    std::size_t line_end_len_;
};

// A source whose first bytes are read ahead, to be looked at before it is
// read, and then given again: a document's head, from which its character
// set is guessed. A source that lends its whole input lends them in place.
class HeadSource : public ByteSource {
public:
    explicit HeadSource(ByteSource& src) : src_(src) {}

    // The first `n` bytes, or all there are; false when reading them fails.
    // Once, before anything else is read.
    bool read_head(std::size_t n, Span& head);

    long read_some(Byte* buf, std::size_t cap) override;
    // The source's own, or the head when it holds all of the input: the
    // reader then takes it from there, with no copy.
    Span whole() override;
    bool whole_intact() const override { return src_.whole_intact(); }
    void recheck_whole() override { src_.recheck_whole(); }
    void release(std::size_t n) override { src_.release(n); }
    // Reading anywhere reads the source itself, whatever was read ahead.
    std::uint64_t size_for_read_at() const override { return src_.size_for_read_at(); }
    long read_at(std::uint64_t offset, Byte* buf, std::size_t cap) override {
        return src_.read_at(offset, buf, cap);
    }

private:
    std::size_t first_room() const;

    ByteSource& src_;
    Bytes head_;
    std::size_t given_ = 0;  // of head_
    bool complete_ = false;  // head_ is all of the input
};

// Passes bytes on with each CR that comes right before an LF left out, so
// that CR LF line ends become LF alone; a CR before anything else stays. A
// CR that ends one write waits for the next to tell.
class LfOnlySink : public ByteSink {
public:
    explicit LfOnlySink(ByteSink& next) : next_(next) {}

    bool write_all(const Byte* data, std::size_t n) override;
    // Passes on a CR still held back: once, after the last write.
    bool finish();

private:
    ByteSink& next_;
    Bytes buf_;
    bool held_cr_ = false;
};

}  // namespace tamrel

#endif
