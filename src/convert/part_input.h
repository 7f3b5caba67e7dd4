// The input that the parts of a large input share: where each part
// begins, and each part read from there up to where the next one begins.
// A part begins at a line that continues no paragraph, so nothing the read
// loop carries from line to line (a code left open) runs into it.
#ifndef TAMREL_CONVERT_PART_INPUT_H
#define TAMREL_CONVERT_PART_INPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "text/format.h"
#include "text/textio.h"

namespace tamrel::detail {

// The first look for where a part begins; most begin within it.
constexpr std::size_t kFirstLook = 4096;

// Part k is meant to begin at k * part bytes, and begins at the first
// place from there on where a part may; the threads that take two parts
// in turn find the place between them the same way, each on its own.
class PartInput {
public:
    // `stopped` turns true when the run stops: looks end then.
    PartInput(ByteSource& src, std::uint64_t size, std::uint64_t part_bytes, const std::atomic<bool>& stopped)
        : src_(src),
          size_(size),
          part_(part_bytes),
          count_(static_cast<std::size_t>((size + part_bytes - 1) / part_bytes)),
          stopped_(stopped) {}

    std::uint64_t size() const { return size_; }
    std::uint64_t part_bytes() const { return part_; }
    std::size_t count() const { return count_; }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }

    // Where part k begins, looked for in `look` (kReadChunk bytes); false
    // when the input could not be read.
    bool find_begin(std::size_t k, Byte* look, std::uint64_t& begin);
    // Up to `n` bytes from `offset`: fewer only when the rest could not be
    // had, the input having shrunk or failed there.
    std::size_t read_upto(std::uint64_t offset, Byte* buf, std::size_t n);
    // A part begins at `at`, and nowhere from `from` on before it.
    void note_begin(std::uint64_t from, std::uint64_t at);

private:
    bool known_begin(std::uint64_t from, std::uint64_t& begin);

    ByteSource& src_;
    const std::uint64_t size_;
    const std::uint64_t part_;
    const std::size_t count_;
    const std::atomic<bool>& stopped_;
    std::mutex mutex_;
    // The last look that went far: no part begins in [known_from_, known_at_).
    std::uint64_t known_from_ = 0;
    std::uint64_t known_at_ = 0;
};

// One part, read from where it begins up to where the next one does, which
// it finds as it reads.
class PartSource : public ByteSource {
public:
    PartSource(PartInput& input, std::uint64_t begin, std::uint64_t next_from)
        : input_(input), pos_(begin), end_(input.size()), next_from_(next_from) {}
    long read_some(Byte* buf, std::size_t cap) override;

private:
    // Cuts the `got` bytes just read at buf where the next part begins, if
    // it does among them; returns how many are the part's.
    std::size_t cut_at_next(Byte* buf, std::size_t got);

    PartInput& input_;
    std::uint64_t pos_;
    std::uint64_t end_;  // the input's end until the next part's beginning is found
    std::uint64_t next_from_;
    bool end_found_ = false;
    bool after_lf_ = true;  // a part begins at a line start
};

}  // namespace tamrel::detail

#endif
