// Micro benchmarks of the inner loops on generated text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "codes/codevals.h"
#include "convert/convert.h"
#include "corpus.h"
#include "text/textio.h"

namespace {

using tamrel::Byte;
using tamrel::Bytes;
using tamrel::Span;

// A lower bound: the generator appends whole paragraphs until at least these 4,194,304 bytes are
// there, so the corpus usually ends a little past it.
constexpr std::size_t kCorpusBytes = 4u << 20;

// Keeps a reference to the string, which must outlive it, and a position that only moves forward,
// so one object serves one pass.
class MemorySource : public tamrel::ByteSource {
public:
    explicit MemorySource(const std::string& data) : data_(data) {}
    long read_some(Byte* buf, std::size_t cap) override {
        // The smaller of what is left and `cap`: 10 bytes read with a cap of 4 come out as 4, 4, 2
        // and then 0 at the end.
        std::size_t n = data_.size() - pos_ < cap ? data_.size() - pos_ : cap;
        std::memcpy(buf, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

private:
    const std::string& data_;
    std::size_t pos_ = 0;
};

// Counts bytes and drops them, so the timings hold no output cost.
class NullSink : public tamrel::ByteSink {
public:
    bool write_all(const Byte*, std::size_t n) override {
        written += n;
        return true;
    }
    std::size_t written = 0;
};

const std::string& corpus() {
    // Built on the first call and shared from then on; the generator starts from a fixed state, so
    // every run measures the same bytes.
    static const std::string text = [] {
        std::string s;
        tamrel_bench::CorpusGenerator().append(s, kCorpusBytes);
        return s;
    }();
    return text;
}

// The corpus as the converter sees it: lines with LF ends.
const std::vector<Bytes>& corpus_lines() {
    // Each line is copied out because the reader behind the spans is gone when the lambda returns.
    static const std::vector<Bytes> lines = [] {
        std::vector<Bytes> out;
        MemorySource src(corpus());
        tamrel::TextReader reader(src);
        Span line;
        while (reader.next_line(line)) out.emplace_back(line.ptr, line.ptr + line.len);
        return out;
    }();
    return lines;
}

const tamrel::CodevalTable& table() {
    static const tamrel::CodevalTable t = [] {
        tamrel::CodevalTable table;
        std::string text = tamrel_bench::codevals_text();
        MemorySource src(text);
        tamrel::TextReader reader(src);
        tamrel::load_codevals(reader, table);
        return table;
    }();
    return t;
}

// Every code of the corpus that reaches the table, brackets taken off.
std::vector<Bytes> corpus_codes() {
    std::vector<Bytes> codes;
    const std::string& s = corpus();
    // Codes are kept as often as they occur, so the lookups follow the mix of the corpus.
    for (std::size_t lt = s.find('<'); lt != std::string::npos; lt = s.find('<', lt + 1)) {
        std::size_t gt = s.find('>', lt + 1);
        if (gt == std::string::npos) break;
        // Skips the empty `<>` and codes that begin with J, F, $ or P: `<B>` gives "B", while
        // `<P10>` gives nothing.
        if (gt > lt + 1 && std::strchr("JF$P", s[lt + 1]) == nullptr)
            codes.emplace_back(s.begin() + static_cast<long>(lt) + 1, s.begin() + static_cast<long>(gt));
    }
    return codes;
}

void BM_ReadLines(benchmark::State& state) {
    for (auto _ : state) {
        // A pass uses up the source, so each iteration needs a new source and reader.
        MemorySource src(corpus());
        tamrel::TextReader reader(src);
        Span line;
        std::size_t n = 0;
        while (reader.next_line(line)) n += line.len;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ReadLines);

void BM_ConvertLine(benchmark::State& state) {
    const std::vector<Bytes>& lines = corpus_lines();
    std::size_t bytes = 0;
    // Summed from the lines as read, so the rate counts the bytes the converter is given, not
    // those of the raw corpus.
    for (const Bytes& line : lines) bytes += line.size();
    NullSink sink;
    tamrel::TextWriter out(sink);
    tamrel::Conversion conv{table(), tamrel::DropList()};
    for (auto _ : state) {
        for (const Bytes& line : lines) tamrel::convert_joined(Span(line), out, conv);
        // Flushing inside the loop charges each iteration for all of its own output.
        out.flush();
    }
    benchmark::DoNotOptimize(sink.written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ConvertLine);

// The path the program takes for most of a file: lines as read, in one piece.
void BM_ConvertReadLines(benchmark::State& state) {
    const std::string& text = corpus();
    // Paragraphs end in a line end, so this span covers the whole corpus.
    std::size_t last_lf = text.rfind('\n');
    Span lines(reinterpret_cast<const Byte*>(text.data()), last_lf + 1);
    NullSink sink;
    tamrel::TextWriter out(sink);
    tamrel::Conversion conv{table(), tamrel::DropList()};
    for (auto _ : state) {
        // Stops at each line with a code left open, as the program does.
        std::size_t at = 0;
        while (at < lines.len) {
            // The result counts from the span passed in, hence the addition to `at`.
            at += tamrel::convert_lines(tamrel::Kernel::fastest, Span(lines.ptr + at, lines.len - at), out,
                                        conv);
            while (at < lines.len && lines[at] != '\n') ++at;
            // Steps past the LF, so the loop moves on even when nothing was converted: a stop in a
            // line whose LF is at 140 resumes at 141. At the end `at` may pass `lines.len` by one,
            // which the loop test allows.
            ++at;
        }
        out.flush();
    }
    benchmark::DoNotOptimize(sink.written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.len));
}
BENCHMARK(BM_ConvertReadLines);

void BM_ReplacementOf(benchmark::State& state) {
    const std::vector<Bytes> codes = corpus_codes();
    // Shared by all lookups, so its storage can be reused.
    Bytes scratch;
    for (auto _ : state) {
        std::size_t matched = 0;
        std::size_t written = 0;
        for (const Bytes& code : codes) {
            Span replacement;
            // Adds 1 for a match and 0 for none. A code matches every key it begins, so "B" finds
            // both "B" and "B^", while "X3" finds none.
            matched += table().replacement_of(Span(code), scratch, replacement);
            written += replacement.len;
        }
        benchmark::DoNotOptimize(matched);
        benchmark::DoNotOptimize(written);
    }
    // One item is one lookup, so the rate reads as codes per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * codes.size()));
}
BENCHMARK(BM_ReplacementOf);

}  // namespace

BENCHMARK_MAIN();
