// A large input converted in parts, on several threads at once or on one.
// A part begins at a line that continues no paragraph, so nothing the read
// loop carries from line to line (a code left open) runs into it, and each
// part is converted on its own; the parts are written in their order.
#include "convert/parts.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/part_input.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel::detail {
namespace {

// An input of fewer parts goes in one piece: the threads would cost more
// than they save.
constexpr std::size_t kLeastParts = 8;
class PartRun;

// Where one output's part goes: nothing reaches the output before the part
// before has been written, and nothing after the run has stopped.
class TurnSink : public ByteSink {
public:
    TurnSink(PartRun& run, ByteSink& next) : run_(run), next_(next) {}
    void begin(std::size_t part) {
        part_ = part;
        has_turn_ = false;
    }
    std::size_t part() const { return part_; }
    void take_turn();
    bool write_all(const Byte* data, std::size_t n) override;

private:
    PartRun& run_;
    ByteSink& next_;
    std::size_t part_ = 0;
    bool has_turn_ = false;
};

// One thread's own: its conversion (and memo) and buffer to look in.
struct PartWorker {
    explicit PartWorker(const Conversion& like);
    Conversion conv;
    std::unique_ptr<Byte[]> look;  // kReadChunk bytes
};

// One part's output, and what its conversion found that counts in its
// turn. A part converted before its turn is left here for the thread that
// has the turn when it comes, which writes it: the thread that converted it
// goes on with another part, while one of these is free, rather than sleep
// until then. There is one more of these than threads.
struct PartOutput {
    PartOutput(PartRun& run, ByteSink& sink) : turn_sink(run, sink), out(turn_sink) {}
    TurnSink turn_sink;
    TextWriter out;
    bool read = true;    // its input could be read
    bool cut = false;    // a Ctrl-Z ended the text in it
    bool tilde = false;  // a "~" was written in it or in its thread's parts before
};

// The parts of one input and what they share: their input, the threads,
// and the turns in which their outputs are written.
class PartRun {
public:
    PartRun(ByteSource& src, ByteSink& sink, const Conversion& conv, ConvertPart convert_part,
            std::uint64_t size)
        : input_(src, size, conv.options().part_bytes, stopped_),
          sink_(sink),
          like_(conv),
          convert_part_(convert_part) {}

    // Runs the parts on `threads` threads, this one among them.
    void convert(unsigned threads);

    bool read_failed() const { return read_failed_; }
    bool write_failed() const { return write_failed_; }
    bool out_of_memory() const { return out_of_memory_; }
    bool tilde_used() const { return tilde_used_; }

    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // Until part k's turn has come (or gone, when k was written).
    void wait_turn(std::size_t k);

private:
    void work(PartWorker& worker);
    void run_part(std::size_t k, PartOutput& output, PartWorker& worker);
    PartOutput* take_output();
    void give_back(PartOutput& output);
    void finish(PartOutput& output);
    PartOutput* write_in_turn(PartOutput& output);
    bool turn_actions(PartOutput& output);
    void stop();
    void stop_for(bool& why);

    std::atomic<bool> stopped_{false};
    PartInput input_;
    ByteSink& sink_;
    const Conversion& like_;
    const ConvertPart convert_part_;
    std::atomic<std::size_t> next_part_{0};

    std::mutex mutex_;
    std::condition_variable turn_passed_;  // also when an output is free again
    std::size_t turn_ = 0;                 // the part whose output goes next
    std::vector<std::unique_ptr<PartOutput>> outputs_;
    std::vector<PartOutput*> free_;    // outputs no part is in
    std::vector<PartOutput*> parked_;  // parts converted before their turn

    // Set by the part whose turn it is.
    bool read_failed_ = false;
    bool write_failed_ = false;
    bool out_of_memory_ = false;
    bool tilde_used_ = false;
};

void TurnSink::take_turn() {
    if (has_turn_) return;
    run_.wait_turn(part_);
    has_turn_ = true;
}

// Past where the run stopped, nothing is written, and the part's read loop
// ends at once.
bool TurnSink::write_all(const Byte* data, std::size_t n) {
    take_turn();
    return !run_.stopped() && next_.write_all(data, n);
}

// A part's conversion is the run's, on one thread, listing no codes of
// its own.
ConvertOptions part_options(const ConvertOptions& run) {
    ConvertOptions part = run;
    part.list_unmatched = false;
    part.threads = 1;
    return part;
}

PartWorker::PartWorker(const Conversion& like)
    : conv(like.codes.table(), like.codes.drop(), part_options(like.options())), look(new Byte[kReadChunk]) {}

void PartRun::wait_turn(std::size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_passed_.wait(lock, [&] { return turn_ >= k || stopped(); });
}

void PartRun::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_.store(true, std::memory_order_release);
    }
    turn_passed_.notify_all();
}

void PartRun::stop_for(bool& why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        why = true;
    }
    stop();
}

// Converts part k into an output, which is written in its turn; what ends
// the text or fails stops the run there, as it would have ended the read
// loop.
void PartRun::run_part(std::size_t k, PartOutput& output, PartWorker& worker) {
    output.turn_sink.begin(k);
    const std::uint64_t next_from = std::min(input_.size(), (k + 1) * input_.part_bytes());
    std::uint64_t begin = 0;
    bool read = input_.find_begin(k, worker.look.get(), begin);
    bool cut = false;
    if (read && begin < next_from) {
        PartSource part(input_, begin, next_from);
        TextReader reader(part, static_cast<std::size_t>(input_.part_bytes()) + kFirstLook);
        convert_part_(reader, output.out, worker.conv);
        read = !reader.failed();
        cut = reader.cut_by_ctrl_z();
    }
    output.read = read;
    output.cut = cut;
    // A thread takes its parts in order: what its flag has noted was in
    // this part or its parts before, which are written before this one.
    output.tilde = worker.conv.record.tilde_used;
    finish(output);
}

// An output no part is in; null when the run has stopped first.
PartOutput* PartRun::take_output() {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_passed_.wait(lock, [&] { return !free_.empty() || stopped(); });
    if (stopped()) return nullptr;
    PartOutput* output = free_.back();
    free_.pop_back();
    return output;
}

void PartRun::give_back(PartOutput& output) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(&output);
    }
    turn_passed_.notify_all();
}

// Writes the part in its turn, and the parts left for it after; or leaves
// it for the thread that has the turn, when that is not its own yet.
void PartRun::finish(PartOutput& output) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (turn_ != output.turn_sink.part()) {
            parked_.push_back(&output);
            return;
        }
    }
    for (PartOutput* next = &output; next != nullptr;) next = write_in_turn(*next);
}

// Writes one part in its turn and passes the turn on; returns the next
// part's output when that part was left for this turn.
PartOutput* PartRun::write_in_turn(PartOutput& output) {
    const bool go_on = turn_actions(output);
    PartOutput* next = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(&output);
        if (go_on) {
            ++turn_;
            const auto found = std::find_if(parked_.begin(), parked_.end(), [&](const PartOutput* p) {
                return p->turn_sink.part() == turn_;
            });
            if (found != parked_.end()) {
                next = *found;
                parked_.erase(found);
            }
        }
    }
    turn_passed_.notify_all();
    return next;
}

// What a part's turn does: false when the run stops there.
bool PartRun::turn_actions(PartOutput& output) {
    output.turn_sink.take_turn();
    if (stopped()) return false;
    if (!output.read) {
        stop_for(read_failed_);
        return false;
    }
    if (!output.out.flush()) {
        stop_for(write_failed_);
        return false;
    }
    tilde_used_ = tilde_used_ || output.tilde;
    // A Ctrl-Z ends the text: the parts after it are not written.
    if (output.cut) {
        stop();
        return false;
    }
    return true;
}

void PartRun::work(PartWorker& worker) {
    for (;;) {
        // The output before the part: the part whose turn it is has one
        // then, and never waits for the parts left after it to be written.
        PartOutput* const output = take_output();
        if (output == nullptr) return;  // the run has stopped
        const std::size_t k = next_part_.fetch_add(1);
        if (k >= input_.count() || stopped()) return give_back(*output);
        try {
            run_part(k, *output, worker);
        } catch (const std::bad_alloc&) {
            // Known in its turn, like any other failure: this part's, or
            // that of a part left for it, when writing that one failed.
            wait_turn(k);
            if (!stopped()) stop_for(out_of_memory_);
            return;
        }
    }
}

void PartRun::convert(unsigned threads) {
    std::vector<std::unique_ptr<PartWorker>> workers;
    for (unsigned t = 0; t < threads; ++t) workers.push_back(std::make_unique<PartWorker>(like_));
    const unsigned outputs = threads > 1 ? threads + 1 : 1;
    free_.reserve(outputs);
    parked_.reserve(outputs);
    for (unsigned t = 0; t < outputs; ++t) {
        outputs_.push_back(std::make_unique<PartOutput>(*this, sink_));
        free_.push_back(outputs_.back().get());
    }
    std::vector<std::thread> started;
    started.reserve(threads);  // nothing may throw once a thread runs
    for (unsigned t = 1; t < threads; ++t) {
        try {
            started.emplace_back([this, &workers, t] { work(*workers[t]); });
        } catch (const std::system_error&) {
            break;  // fewer threads take all the parts
        }
    }
    work(*workers[0]);
    for (std::thread& thread : started) thread.join();
}

}  // namespace

bool convert_in_parts(TextReader& in, TextWriter& out, Conversion& conv, ConvertPart convert_part) {
    const ConvertOptions& options = conv.options();
    if (options.threads == 0 || options.part_bytes == 0 || conv.lists_unmatched()) return false;
    return in.read_elsewhere([&](ByteSource& src) {
        const std::uint64_t size = src.size_for_read_at();
        if (options.threads < 2 && size < kPartsFrom) return ReadElsewhere::declined;
        if (size / options.part_bytes < kLeastParts || !out.flush()) return ReadElsewhere::declined;
        PartRun run(src, out.sink(), conv, convert_part, size);
        run.convert(options.threads);
        if (run.out_of_memory()) throw std::bad_alloc();
        if (run.write_failed()) out.fail();
        conv.record.tilde_used = conv.record.tilde_used || run.tilde_used();
        return run.read_failed() ? ReadElsewhere::failed : ReadElsewhere::read;
    });
}

}  // namespace tamrel::detail
