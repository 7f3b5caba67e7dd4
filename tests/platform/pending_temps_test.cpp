#include "platform/pending_temps.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamrel {
namespace {

struct Item {
    int id = 0;
};
using Table = PendingTemps<Item>;

std::vector<int> dropped_at_end(Table& table) {
    std::vector<int> ids;
    table.end([] { return false; }, [&ids](const Item& item) { ids.push_back(item.id); });
    return ids;
}

// Only what is live reaches the handler: not a slot still being filled,
// not one removed.
TEST(PendingTemps, OnlyLiveItemsAreDropped) {
    static Table table;
    const std::size_t kept = table.add(Item{1});
    const std::size_t filling = table.take();
    const std::size_t removed = table.add(Item{3});
    ASSERT_NE(kept, Table::kNoSlot);
    ASSERT_NE(filling, Table::kNoSlot);
    ASSERT_NE(removed, Table::kNoSlot);
    table.remove(removed);
    table.remove(Table::kNoSlot);  // nothing listed: nothing to do
    EXPECT_EQ(dropped_at_end(table), std::vector<int>{1});
}

// A slot removed is taken again, and once all are taken there is none.
TEST(PendingTemps, SlotsAreReusedAndRunOut) {
    static Table table;
    const std::size_t first = table.add(Item{1});
    table.remove(first);
    EXPECT_EQ(table.add(Item{2}), first);
    for (std::size_t i = 1; i < Table::kSlots; ++i) ASSERT_NE(table.take(), Table::kNoSlot);
    EXPECT_EQ(table.take(), Table::kNoSlot);
    EXPECT_EQ(table.add(Item{3}), Table::kNoSlot);
}

// The ending side waits for a job between making a file and listing it,
// as long as `still_waiting` says; after that no job may make one.
TEST(PendingTemps, EndWaitsForJobsMakingAFileThenRefusesMore) {
    struct Case {
        bool making;
        int waits_allowed;
        int waits_expected;
    };
    const Case cases[] = {{false, 5, 0}, {true, 5, 5}, {true, 1, 1}};
    for (const Case& c : cases) {
        static Table tables[3];
        Table& table = tables[&c - cases];
        if (c.making) {
            ASSERT_TRUE(table.begin_making());
        }
        int waits = 0;
        table.end([&] { return ++waits < c.waits_allowed; }, [](const Item&) {});
        EXPECT_EQ(waits, c.waits_expected) << "making " << c.making << ", allowed " << c.waits_allowed;
        EXPECT_TRUE(table.is_ending());
        EXPECT_FALSE(table.begin_making());
    }
}

}  // namespace
}  // namespace tamrel
