// The temporary outputs being written, one per job at most, so that a
// signal (or a console break) can remove every one of them before the run
// ends. Both systems' sources keep them here, each with what it needs to
// remove one (`Item`); lock-free, so a handler may use it.
#ifndef TAMREL_PENDING_TEMPS_H
#define TAMREL_PENDING_TEMPS_H

#include <atomic>
#include <cstddef>

namespace tamrel {

template <class Item>
class PendingTemps {
public:
    // As many outputs as there may be jobs.
    static constexpr std::size_t kSlots = 256;
    static constexpr std::size_t kNoSlot = kSlots;

    // Around the making of a temporary file and the publishing of its item:
    // false once the run is ending, and then none may be made. The ending
    // side waits until no job is in between.
    bool begin_making() {
        making_.fetch_add(1);
        if (!ending_.load()) return true;
        making_.fetch_sub(1);
        return false;
    }
    void end_making() { making_.fetch_sub(1); }

    // A slot goes from free to taken (being filled) to live; the handler
    // only reads live ones, so it needs no lock. kNoSlot when all are taken.
    std::size_t take() {
        for (std::size_t i = 0; i < kSlots; ++i) {
            int expected = kFree;
            if (slots_[i].state.compare_exchange_strong(expected, kTaken)) return i;
        }
        return kNoSlot;
    }
    void publish(std::size_t slot, const Item& item) {
        slots_[slot].item = item;
        slots_[slot].state.store(kLive);
    }
    // A slot taken and published at once; kNoSlot when all are taken.
    std::size_t add(const Item& item) {
        const std::size_t slot = take();
        if (slot != kNoSlot) publish(slot, item);
        return slot;
    }
    void remove(std::size_t slot) {
        if (slot < kSlots) slots_[slot].state.store(kFree);
    }
    bool is_ending() const { return ending_.load(); }

    // From the handler: no item may be made from now on; once no job is
    // making one (or `still_waiting` gives up), `drop` is called with every
    // item live.
    template <class Wait, class Drop>
    void end(Wait still_waiting, Drop drop) {
        ending_.store(true);
        while (making_.load() > 0 && still_waiting()) {
        }
        for (Slot& slot : slots_) {
            if (slot.state.load() == kLive) drop(slot.item);
        }
    }

private:
    enum : int { kFree, kTaken, kLive };
    struct Slot {
        std::atomic<int> state{kFree};
        Item item{};
    };
    Slot slots_[kSlots];
    std::atomic<int> making_{0};
    std::atomic<bool> ending_{false};
};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the states and the count");
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler ends the run");

}  // namespace tamrel

#endif
