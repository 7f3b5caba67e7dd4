// The temporary outputs being written, one per job at most, so that a
// signal (or a console break) can remove every one of them before the run
// ends. The Windows source keeps its outputs here; lock-free, so a
// handler may use it.
#ifndef TAMREL_PENDING_TEMPS_H
#define TAMREL_PENDING_TEMPS_H

#include <atomic>
#include <cstddef>

namespace tamrel {

class PendingTemps {
public:
    // As many outputs as there may be jobs.
    static constexpr std::size_t kSlots = 256;
    static constexpr std::size_t kNoSlot = kSlots;

    // Around the making of a temporary file and the publishing of its name:
    // false once the run is ending, and then none may be made. The ending
    // side waits until no job is in between.
    bool begin_making() {
        making_.fetch_add(1);
        if (!ending_.load()) return true;
        making_.fetch_sub(1);
        return false;
    }
    void end_making() { making_.fetch_sub(1); }

    // The slot that now holds `name`, or kNoSlot when all are taken. The
    // name must stay valid until `remove`.
    std::size_t add(const char* name) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            const char* expected = nullptr;
            if (names_[i].compare_exchange_strong(expected, name)) return i;
        }
        return kNoSlot;
    }
    // After this, the name may be freed, except while the run is ending:
    // a handler on another thread may still be reading it, so the caller
    // then waits for the end (`is_ending`).
    void remove(std::size_t slot) {
        if (slot < kSlots) names_[slot].store(nullptr);
    }
    bool is_ending() const { return ending_.load(); }

    // From the handler: no name may be made or freed from now on; once no
    // job is making one (or `still_waiting` gives up), `drop` is called with
    // every name held.
    template <class Wait, class Drop>
    void end(Wait still_waiting, Drop drop) {
        ending_.store(true);
        while (making_.load() > 0 && still_waiting()) {
        }
        for (auto& slot : names_) {
            const char* name = slot.load();
            if (name != nullptr) drop(name);
        }
    }

private:
    std::atomic<const char*> names_[kSlots] = {};
    std::atomic<int> making_{0};
    std::atomic<bool> ending_{false};
};

static_assert(std::atomic<const char*>::is_always_lock_free, "a signal handler reads the names");
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the count");

}  // namespace tamrel

#endif
