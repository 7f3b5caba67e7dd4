// The record read in pieces on several threads: a long record, its entries
// of every length so that pieces end anywhere in them, read as its
// entries say in the order they were written, however many threads read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/record.h"

namespace {

using tamrel::Byte;
using tamrel::EntryKind;
using tamrel::FileState;
using tamrel::RecordEntry;

// The file written at `result` with inode `id`, as its entry says.
FileState file_of(std::uint64_t id) { return {id * 3, static_cast<long long>(id) * 1000, 0, id}; }

RecordEntry entry(const std::string& result, std::uint64_t id, EntryKind kind) {
    RecordEntry e;
    e.kind = kind;
    e.result = result;
    e.document = "docs/" + result;
    e.doc = {id, 1700000000123456789LL, 1700000001000000000LL, id + 7};
    e.settings = 0x0123456789abcdefULL;
    e.out = file_of(id);
    return e;
}

// What the entries say: for each result, the files kept, the newest first.
using Kept = std::map<std::string, std::vector<std::uint64_t>>;

void keep(Kept& kept, const std::string& result, std::uint64_t id) {
    std::vector<std::uint64_t>& ids = kept[result];
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    ids.insert(ids.begin(), id);
    if (ids.size() > 2) ids.resize(2);
}

struct Written {
    std::string text;
    Kept kept;
    std::size_t lines = 0;
    std::string torn_result;  // of the torn entry, whose file is last_id
    std::uint64_t last_id = 0;
};

// Some 2 MB of entries for a few thousand results, of names from 1 to 200
// bytes, each result written again now and then (sometimes as the same
// file), some removed, with lines that do not check among them and a torn
// entry at the end.
Written long_record(std::uint32_t seed) {
    std::mt19937 random(seed);
    Written w;
    std::vector<std::string> results;
    for (int i = 0; i < 3000; ++i) {
        std::string name(1 + random() % 200, 'x');
        for (char& c : name) c = static_cast<char>('a' + random() % 26);
        results.push_back(name + "/" + std::to_string(i) + ".txt");
    }
    std::uint64_t id = 1;
    while (w.text.size() < 2'000'000) {
        const std::string& result = results[random() % results.size()];
        const unsigned what = random() % 20;
        if (what == 0) {
            w.text += tamrel::format_entry(entry(result, 0, EntryKind::removed));
            w.kept.erase(result);
        } else if (what == 1) {
            std::string bad = tamrel::format_entry(entry(result, id++, EntryKind::written));
            bad[bad.size() / 2] ^= 1;  // no longer checks
            w.text += bad;
        } else {
            // Now and then the newest file of it again.
            const auto at = w.kept.find(result);
            const bool again = what == 2 && at != w.kept.end();
            const std::uint64_t file = again ? at->second.front() : id++;
            w.text += tamrel::format_entry(entry(result, file, EntryKind::written));
            keep(w.kept, result, file);
        }
        ++w.lines;
    }
    w.last_id = id;
    w.torn_result = results[0];
    const std::string torn = tamrel::format_entry(entry(results[0], id, EntryKind::written));
    w.text += torn.substr(0, torn.size() / 2);
    return w;
}

class RecordLoadInPieces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RecordLoadInPieces, EveryResultKeepsTheFilesItsLastEntriesName) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const Written w = long_record(seed);
        tamrel::Record record;
        record.load(reinterpret_cast<const Byte*>(w.text.data()), w.text.size(), GetParam());
        EXPECT_EQ(record.lines(), w.lines) << seed;
        ASSERT_EQ(record.size(), w.kept.size()) << seed;
        std::vector<std::string> listed;
        for (const auto& [result, ids] : w.kept) {
            listed.push_back(result);
            for (std::uint64_t id : ids) {
                const RecordEntry* owner = record.owner(result, file_of(id));
                ASSERT_NE(owner, nullptr) << seed << " " << result << " " << id;
                EXPECT_EQ(owner->doc.size, id) << seed << " " << result;
            }
            // A file an older entry named, now forgotten: nobody's.
            if (ids.size() == 2 && ids[1] > 1) {
                for (std::uint64_t older = ids[1] - 1; older > 0 && older + 50 > ids[1]; --older) {
                    if (older == ids[0]) continue;
                    EXPECT_EQ(record.owner(result, file_of(older)), nullptr) << seed << " " << result;
                }
            }
        }
        EXPECT_EQ(record.results(), listed) << seed;
        // The torn entry's file is nobody's.
        EXPECT_EQ(record.owner(w.torn_result, file_of(w.last_id)), nullptr) << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, RecordLoadInPieces, ::testing::Values(1, 2, 5, 16));

}  // namespace
