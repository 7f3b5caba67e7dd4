// Many small calls that wait on the system, such as a look at each of
// many files, made on several threads at once.
#ifndef TAMREL_AT_ONCE_H
#define TAMREL_AT_ONCE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tamrel {

// A block of calls a turn: few turns, yet even shares.
constexpr std::size_t kCallsATurn = 32;
// For calls that wait on no system, only on memory: a thread is worth its
// start only for this many.
constexpr std::size_t kQuickCallsATurn = 4096;

// Calls `each(i)` for every i below `n`, on up to `threads` threads (this
// one among them), in blocks of `block` calls taken in turn (fewer for
// calls that each do much); returns when all are done. Each call must
// touch only what is its own.
template <class Each>
void for_each_at_once(std::size_t n, std::size_t threads, const Each& each, std::size_t block = kCallsATurn) {
    const std::size_t kBlock = block == 0 ? 1 : block;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t from = next.fetch_add(kBlock);
            if (from >= n) return;
            const std::size_t to = std::min(n, from + kBlock);
            for (std::size_t i = from; i < to; ++i) each(i);
        }
    };
    const std::size_t wanted = std::min(threads, (n + kBlock - 1) / kBlock);
    std::vector<std::thread> others;
    try {
        for (std::size_t t = 1; t < wanted; ++t) others.emplace_back(work);
    } catch (const std::system_error&) {
        // The system gave fewer threads than asked for: the others do it all.
    }
    work();
    for (std::thread& t : others) t.join();
}

}  // namespace tamrel

#endif  // TAMREL_AT_ONCE_H
