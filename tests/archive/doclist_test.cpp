// Lists of documents and shards: the names a list gives, and the slice of
// them that each of N runs takes.
#include "archive/doclist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tamrel {
namespace {

// "document>below" for each name, or the error and its line.
std::string describe(const DocumentList& list) {
    // No default case, so compilers that check enum switches can point here when an error is
    // added. Both errors return at once, and documents read before the bad line are not shown.
    switch (list.error) {
    case ListError::outside:
        return "outside: line " + std::to_string(list.line);
    case ListError::nul_in_line:
        return "nul: line " + std::to_string(list.line);
    case ListError::none:
        break;
    }
    std::string s;
    // The document keeps the spelling of the list, while the part after ">" has been tidied:
    // .//d/./b.txt gives d/b.txt.
    for (const Found& f : list.found) s += f.document + ">" + f.below + " ";
    return s;
}

struct ListRow {
    const char* name;
    // Bytes with a NUL inside need the std::string constructor that takes a length, since the one
    // from a plain literal stops at the first NUL.
    std::string bytes;
    bool nul_separated;
    std::string want;
};

void PrintTo(const ListRow& r, std::ostream* os) { *os << r.name; }

const std::vector<ListRow> kLists = {
    {"lines", "a.txt\nd/b.txt\n", false, "a.txt>a.txt d/b.txt>d/b.txt "},
    {"last_line_without_end", "a.txt\nb.txt", false, "a.txt>a.txt b.txt>b.txt "},
    {"cr_lf_lines", "a.txt\r\nd/b.txt\r\n", false, "a.txt>a.txt d/b.txt>d/b.txt "},
    {"cr_within_a_name_stays", "a\r.txt\n", false, "a\r.txt>a\r.txt "},
    {"empty_lines_left_out", "\n\na.txt\n\r\n\nb.txt\n\n", false, "a.txt>a.txt b.txt>b.txt "},
    {"dot_parts_and_doubled_separators_left_out_below", "./a.txt\n.//d/./b.txt\nd//c.txt\n", false,
     "./a.txt>a.txt .//d/./b.txt>d/b.txt d//c.txt>d/c.txt "},
    {"current_folder_is_no_document", ".\n./\na.txt\n", false, "a.txt>a.txt "},
    {"spaces_belong_to_the_name", " a.txt \n", false, " a.txt > a.txt  "},
    {"nothing", "", false, ""},
    {"absolute", "a.txt\n/etc/passwd\n", false, "outside: line 2"},
    {"parent", "a.txt\n\nd/../../x.txt\n", false, "outside: line 3"},
    {"parent_at_the_end", "d/..\n", false, "outside: line 1"},
    {"dots_in_a_name_are_no_parent", "..a.txt\nd/...\nb..\n", false, "..a.txt>..a.txt d/...>d/... b..>b.. "},
    {"nul_in_a_list_of_lines", std::string("a.txt\nb.txt\0c.txt\0", 18), false, "nul: line 2"},
    {"nul_separated", std::string("./a.txt\0d/b\nc.txt\0", 19), true, "./a.txt>a.txt d/b\nc.txt>d/b\nc.txt "},
    {"nul_separated_without_last_nul", std::string("a\0b", 3), true, "a>a b>b "},
    {"nul_separated_keeps_cr", std::string("a\r\0", 3), true, "a\r>a\r "},
    {"nul_separated_empty_names_left_out", std::string("\0\0a\0\0", 5), true, "a>a "},
    {"nul_separated_absolute", std::string("a\0/b\0", 5), true, "outside: line 2"},
#ifdef _WIN32
    {"backslashes", "d\\e\\a.txt\n", false, "d\\e\\a.txt>d/e/a.txt "},
    {"drive", "C:a.txt\n", false, "outside: line 1"},
    {"backslash_root", "\\a.txt\n", false, "outside: line 1"},
    {"backslash_parent", "d\\..\\..\\a.txt\n", false, "outside: line 1"},
#else
    {"backslash_is_part_of_a_name", "d\\..\\a.txt\n", false, "d\\..\\a.txt>d\\..\\a.txt "},
#endif
};

class ParseList : public ::testing::TestWithParam<ListRow> {};

TEST_P(ParseList, Rows) {
    const ListRow& r = GetParam();
    EXPECT_EQ(describe(parse_document_list(r.bytes, r.nul_separated)), r.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, ParseList, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<ListRow>& i) {
                             // GoogleTest refuses names that repeat or hold anything but letters,
                             // digits and underscores, so row names must keep to that.
                             return std::string(i.param.name);
                         });

// The published test values of 64-bit FNV-1a, and the slices the man page
// gives as examples.
TEST(Shard, HashAsPublished) {
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
    // A byte above 0x7F must enter the hash as unsigned; a sign-extended char would also flip the
    // upper bits.
    EXPECT_EQ(fnv1a_64("\xff"), 0xaf64724c8602eb6eULL);
    EXPECT_EQ(fnv1a_64("WEST/a.txt"), 0x44c2909d7529dd10ULL);
    // Slices are numbered from 1. This hash ends in 0x10 and leaves remainder 0 by 4, giving slice
    // 1; the one below ends in 0xd7 and leaves 3, giving slice 4.
    EXPECT_TRUE(in_shard("WEST/a.txt", 1, 4));
    EXPECT_EQ(fnv1a_64("CENTRAL/b/c.txt"), 0x42868237afa6a0d7ULL);
    EXPECT_TRUE(in_shard("CENTRAL/b/c.txt", 4, 4));
}

// Each document in exactly one slice of N, whatever N; and the slices are
// none of them empty for a few hundred documents.
TEST(Shard, EveryDocumentInOneSlice) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("d" + std::to_string(i % 7) + "/doc" + std::to_string(i) + ".txt");
    for (const std::uint32_t shards : {1U, 2U, 3U, 4U, 16U}) {
        std::vector<int> per_slice(shards, 0);
        for (const std::string& name : names) {
            // Counting over all slices catches both faults: 0 means no run takes the document, 2
            // or more that it is converted twice.
            int slices = 0;
            for (std::uint32_t k = 1; k <= shards; ++k) {
                if (!in_shard(name, k, shards)) continue;
                ++slices;
                ++per_slice[k - 1];
            }
            EXPECT_EQ(slices, 1) << name << " of " << shards;
        }
        // The names are fixed, so this cannot fail by chance; with 16 slices the average is about
        // 19 documents each.
        for (std::uint32_t k = 0; k < shards; ++k) EXPECT_GT(per_slice[k], 0) << k + 1 << "/" << shards;
    }
}

// A result's slice is that of its path below the output folder, however
// that folder is written and whatever the suffix made of the name.
TEST(Shard, TakesTheJobsOfItsSliceByTheResultsPath) {
    const std::vector<Found> found = {{"d/a.txt", "a.txt"},
                                      {"d/b.txt", "b.txt"},
                                      {"d/s/c.txt", "s/c.txt"},
                                      {"e.txt", "e.txt"},
                                      {"f.txt", "f.txt"}};
    for (const auto& [dir, suffix] :
         std::vector<std::pair<std::string, std::string>>{{"out", ""}, {"out/", ""}, {"o/u/t", ".md"}}) {
        std::vector<std::string> all;
        for (std::uint32_t k = 1; k <= 3; ++k) {
            // Planned afresh for each slice, because take_shard cuts down the plan it is given.
            Plan plan = plan_results(found, dir, suffix);
            take_shard(plan, dir, k, 3);
            for (const ArchiveJob& j : plan.jobs) {
                // Searching from the last character of dir finds the separator whether or not dir
                // ends in one: for "out" the search starts at index 2 and finds it at 3, for
                // "out/" it starts on it. An empty dir would make size() - 1 wrap around.
                const std::string below = j.result.substr(j.result.find('/', dir.size() - 1) + 1);
                EXPECT_TRUE(in_shard(below, k, 3)) << j.result;
                all.push_back(j.result);
            }
        }
        // The same five results, each once.
        std::vector<std::string> want;
        for (const ArchiveJob& j : plan_results(found, dir, suffix).jobs) want.push_back(j.result);
        // The results were gathered slice by slice, so both lists are sorted before comparing; a
        // lost or doubled result still shows.
        std::sort(all.begin(), all.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(all, want) << dir;
    }
}

}  // namespace
}  // namespace tamrel
