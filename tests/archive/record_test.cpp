// The record of results: its entries on their own, then end to end what it
// decides (which results are current, which files are tamrel's), and what
// it keeps through kills, torn lines and runs at once.
#include "archive/record.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "messages.h"
#include "run_binary.h"

using namespace tamrel_test;
namespace fs = std::filesystem;

namespace {

// ---- Entries ---------------------------------------------------------------

tamrel::RecordEntry sample_entry(const std::string& result, std::uint64_t id) {
    tamrel::RecordEntry e;
    e.result = result;
    e.document = "docs/" + result;
    e.doc = {120, 1700000000123456789LL, 1700000001000000000LL, 77};
    e.settings = 0x0123456789abcdefULL;
    e.out = {100, -5, 1700000002000000000LL, id};
    return e;
}

bool same_entry(const tamrel::RecordEntry& a, const tamrel::RecordEntry& b) {
    return a.kind == b.kind && a.result == b.result && a.document == b.document && a.doc == b.doc &&
           a.settings == b.settings && a.out == b.out;
}

tamrel::Bytes bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(RecordEntry, NamesOfAnyBytesGoAndComeBack) {
    for (const std::string name :
         {"a.txt", "Part 2/b c.txt", "line\nend.txt", "100%.txt", "\xE9\xFF", "", "tab\there", "%41"}) {
        // The empty name as a document's: a result's is never empty.
        tamrel::RecordEntry e = sample_entry(name.empty() ? "x.txt" : name, 9);
        if (name.empty()) e.document = name;
        const std::string line = tamrel::format_entry(e);
        ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        tamrel::RecordEntry back;
        ASSERT_TRUE(
            tamrel::parse_entry(reinterpret_cast<const tamrel::Byte*>(line.data()), line.size() - 1, back))
            << line;
        EXPECT_TRUE(same_entry(back, e)) << line;
    }
}

// A result that is not a plain path below the output folder is never
// taken, however well its line checks: a forged entry names no file
// outside it.
TEST(RecordEntry, ResultsOutsideTheOutputFolderAreRefused) {
    const std::vector<std::string> outside = {
        "../vict/v.conf", "/etc/passwd", "a/../../b", "..",    ".",
        "./a.txt",        "a//b",        "a/",        "a/./b", std::string("a\0b", 3)};
    for (const std::string& key : outside) {
        const std::string line = tamrel::format_entry(sample_entry(key, 9));
        tamrel::RecordEntry back;
        EXPECT_FALSE(
            tamrel::parse_entry(reinterpret_cast<const tamrel::Byte*>(line.data()), line.size() - 1, back))
            << visible(line);
    }
}

// Any byte changed, or the line cut anywhere: the entry is not taken.
TEST(RecordEntry, ChangedOrCutLinesAreRefused) {
    const std::string line = tamrel::format_entry(sample_entry("a.txt", 9));
    const std::size_t len = line.size() - 1;
    tamrel::RecordEntry back;
    for (std::size_t i = 0; i < len; ++i) {
        std::string bad = line;
        bad[i] = bad[i] == '7' ? '8' : '7';
        EXPECT_FALSE(tamrel::parse_entry(reinterpret_cast<const tamrel::Byte*>(bad.data()), len, back)) << i;
        EXPECT_FALSE(tamrel::parse_entry(reinterpret_cast<const tamrel::Byte*>(line.data()), i, back)) << i;
    }
}

struct LoadRow {
    const char* name;
    std::string text;
    std::uint64_t owner_id;  // the entry that owns a.txt's file, 0: none
    std::size_t results;
};

void PrintTo(const LoadRow& r, std::ostream* os) { *os << r.name; }

const std::string kA1 = tamrel::format_entry(sample_entry("a.txt", 1));
const std::string kA2 = tamrel::format_entry(sample_entry("a.txt", 2));
const std::string kA3 = tamrel::format_entry(sample_entry("a.txt", 3));
const std::string kB = tamrel::format_entry(sample_entry("b.txt", 4));
std::string removed(const std::string& result) {
    tamrel::RecordEntry e = sample_entry(result, 0);
    e.kind = tamrel::EntryKind::removed;
    return tamrel::format_entry(e);
}

const std::vector<LoadRow> kLoads = {
    {"one_entry", kA1, 1, 1},
    {"torn_last_entry_passed_over", kB + kA1.substr(0, kA1.size() / 2), 0, 1},
    {"torn_entry_ended_by_a_later_run", kA1.substr(0, 30) + "\n" + kB, 0, 1},
    {"garbage_and_blank_lines", "\n\nnot an entry\n" + kA1 + "\n", 1, 1},
    {"later_entry_wins_older_file_still_known", kA1 + kA2, 1, 1},
    {"two_kept_the_third_back_forgotten", kA1 + kA2 + kA3, 0, 1},
    {"removed", kA1 + kB + removed("a.txt"), 0, 1},
    {"written_again_after_removal", kA2 + removed("a.txt") + kA1, 1, 1},
};

class RecordLoad : public ::testing::TestWithParam<LoadRow> {};

TEST_P(RecordLoad, OwnerOfTheFileThere) {
    const LoadRow& row = GetParam();
    tamrel::Record record;
    const tamrel::Bytes bytes = bytes_of(row.text);
    record.load(bytes.data(), bytes.size());
    EXPECT_EQ(record.size(), row.results);
    tamrel::FileState file{100, -5, 0, 1};
    const tamrel::RecordEntry* owner = record.owner("a.txt", file);
    EXPECT_EQ(owner != nullptr, row.owner_id == 1);
    // The size or the time of the file changed: nobody's.
    file.size = 101;
    EXPECT_EQ(record.owner("a.txt", file), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordLoad, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<LoadRow>& i) {
                             return std::string(i.param.name);
                         });

TEST(RecordEntry, SettingsDigestTellsEverySettingApart) {
    auto key = [](const std::string& charset, const std::string& drop) {
        tamrel::SettingsKey k;
        k.add("charset", charset);
        k.add("drop", drop);
        return k.digest();
    };
    EXPECT_EQ(key("cp437", ""), key("cp437", ""));
    EXPECT_NE(key("cp437", ""), key("cp850", ""));
    // The fields are told apart, not just their bytes run together.
    EXPECT_NE(key("cp437", "x"), key("cp437x", ""));
    EXPECT_NE(key("a\nb", ""), key("a", "b"));
}

// ---- End to end ---------------------------------------------------------------

using Files = std::vector<std::pair<std::string, std::string>>;

constexpr char kCodevals[] = "B\r\n\r\nD\r\n\r\n196\r\n-\r\n";

void put_files(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        dir.write(name, bytes);
    }
}

// Back in time, so that no file is taken as changed in the clock tick in
// which it was read.
// Whole seconds, which every system's file times hold exactly.
void age(const TempDir& dir, const std::string& name, int seconds = 100) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    fs::last_write_time(dir.file(name), std::chrono::time_point_cast<std::chrono::seconds>(when));
}

void put_aged(const TempDir& dir, const Files& files) {
    put_files(dir, files);
    for (const auto& f : files) age(dir, f.first);
}

std::string record_of(const TempDir& dir, const std::string& out = "out") {
    return dir.read(out + "/" + tamrel::kRecordName);
}

// The names of the archive run's temporary files below `sub`.
std::vector<std::string> temporary_files(const TempDir& dir, const std::string& sub) {
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.file(sub))) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".tamrel-", 0) == 0) found.push_back(name);
    }
    return found;
}

const Files kDocs = {
    {"codevals", kCodevals},
    {"tags", "HEAD\r\n#\r\n"},
    {"d/a.txt", "@HEAD = T\xE9 <B>x<D>\r\n"},
    {"d/sub/b.txt", "b<196>b\r\n"},
};

struct SettingRow {
    const char* name;
    std::vector<std::string> first;   // options of the first run
    std::vector<std::string> second;  // of the --update after it
    Files changed;                    // between the two (written, then aged)
    int converted;                    // by the second run, of 2
};

void PrintTo(const SettingRow& r, std::ostream* os) { *os << r.name; }

const std::vector<SettingRow> kSettings = {
    {"the_same_settings", {"-c", "cp437"}, {"-c", "cp437"}, {}, 0},
    {"another_charset", {"-c", "cp437"}, {"-c", "cp850"}, {}, 2},
    {"utf8_of_the_own_set", {}, {"-u"}, {}, 2},
    {"markdown", {}, {"-m"}, {}, 2},
    {"markdown_with_a_tag_table", {"-m"}, {"-m", "--tags", "tags"}, {}, 2},
    {"tag_table_changed",
     {"-m", "--tags", "tags"},
     {"-m", "--tags", "tags"},
     {{"tags", "HEAD\r\n##\r\n"}},
     2},
    {"lf", {}, {"--lf"}, {}, 2},
    {"drop_list", {}, {"-d", "B"}, {}, 2},
    {"drop_list_another", {"-d", "B"}, {"-d", "D"}, {}, 2},
    {"table_changed", {}, {}, {{"codevals", "B\r\n\r\nD\r\n\r\n196\r\n=\r\n"}}, 2},
    {"other_table_same_bytes", {}, {"-t", "copy"}, {{"copy", kCodevals}}, 0},
    {"table_touched_only", {}, {}, {{"codevals", kCodevals}}, 0},
    {"one_document_changed", {}, {}, {{"d/sub/b.txt", "b\r\n"}}, 1},
    {"one_document_same_bytes_new_time", {}, {}, {{"d/a.txt", "@HEAD = T\xE9 <B>x<D>\r\n"}}, 1},
    {"jobs_and_unmatched_change_nothing", {"-j", "1"}, {"-j", "3", "--unmatched"}, {}, 0},
    {"preserving_times_changes_no_byte", {}, {"-p"}, {}, 0},
};

class RecordSetting : public ::testing::TestWithParam<SettingRow> {};

TEST_P(RecordSetting, UpdateConvertsAgainExactlyWhenTheBytesWouldDiffer) {
    const SettingRow& row = GetParam();
    TempDir dir;
    put_aged(dir, kDocs);
    std::vector<std::string> args = row.first;
    for (const char* a : {"-o", "out", "d"}) args.push_back(a);
    RunResult r = run_tamrel(dir.path(), args);
    ASSERT_EQ(r.status, 0) << visible(r.out);
    for (const auto& [name, bytes] : row.changed) {
        dir.write(name, bytes);
        age(dir, name, 50);
    }
    args = {"--update"};
    args.insert(args.end(), row.second.begin(), row.second.end());
    for (const char* a : {"-o", "out", "d"}) args.push_back(a);
    r = run_tamrel(dir.path(), args);
    EXPECT_EQ(r.status, 0) << visible(r.out);
    EXPECT_NE(r.out.find(summary(row.converted, 0, 2 - row.converted, 0)), std::string::npos)
        << visible(r.out);
    // What is there is what a fresh conversion with those settings gives.
    args.erase(args.begin());
    args[args.size() - 2] = "fresh";
    ASSERT_EQ(run_tamrel(dir.path(), args).status, 0);
    EXPECT_EQ(dir.read("out/a.txt"), dir.read("fresh/a.txt"));
    EXPECT_EQ(dir.read("out/sub/b.txt"), dir.read("fresh/sub/b.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordSetting, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<SettingRow>& i) {
                             return std::string(i.param.name);
                         });

// ---- Files that tamrel did not write -------------------------------------------

struct RefusalRow {
    const char* name;
    std::function<void(const TempDir&)> before;  // after a first run into out/
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

const std::vector<RefusalRow> kRefusals = {
    {"first_run_into_a_folder_with_files",
     [](const TempDir& dir) {
         put_files(dir, {{"full/sub/b.txt", "mine\r\n"}, {"full/a.txt", "mine too\r\n"}});
     },
     {"-o", "full", "d"},
     not_written_by_tamrel("full/a.txt") + not_written_by_tamrel("full/sub/b.txt")},
    {"result_changed_since_it_was_written",
     [](const TempDir& dir) { dir.write("out/sub/b.txt", "edited\r\n"); },
     {"--update", "-o", "out", "d"},
     not_written_by_tamrel("out/sub/b.txt")},
    {"result_replaced_by_a_file_of_the_same_size_and_time",
     [](const TempDir& dir) {
         const auto when = fs::last_write_time(dir.file("out/a.txt"));
         const std::string bytes = dir.read("out/a.txt");
         // Kept aside, so that the new file can't have its inode.
         fs::rename(dir.file("out/a.txt"), dir.file("aside"));
         dir.write("out/a.txt", bytes);
         fs::last_write_time(dir.file("out/a.txt"), when);
     },
     {"-o", "out", "d"},
     not_written_by_tamrel("out/a.txt")},
    {"a_folder_at_a_result",
     [](const TempDir& dir) {
         ::unlink(dir.file("out/a.txt").c_str());
         fs::create_directory(dir.file("out/a.txt"));
     },
     {"-o", "out", "d"},
     not_written_by_tamrel("out/a.txt")},
    {"record_lost",
     [](const TempDir& dir) { ::unlink(dir.file(std::string("out/") + tamrel::kRecordName).c_str()); },
     {"-o", "out", "d"},
     not_written_by_tamrel("out/a.txt") + not_written_by_tamrel("out/sub/b.txt")},
    {"output_folder_is_the_input", [](const TempDir&) {}, {"-o", "d", "d"}, output_is_input("d")},
    {"output_folder_is_the_input_by_another_name",
     [](const TempDir&) {},
     {"-o", "d/", "./d/sub/..", "x.txt"},
     output_is_input("./d/sub/..")},
};

class RecordRefusal : public ::testing::TestWithParam<RefusalRow> {};

// Refused before anything is written, status 2; --force writes them all.
TEST_P(RecordRefusal, NothingWrittenThenForceReplaces) {
    const RefusalRow& row = GetParam();
    TempDir dir;
    put_aged(dir, kDocs);
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
    row.before(dir);
    const std::string before = dir.read("d/a.txt") + record_of(dir);
    std::vector<std::string> names = dir.names("out");
    RunResult r = run_tamrel(dir.path(), row.args);
    EXPECT_EQ(r, (RunResult{2, row.out})) << visible(r.out);
    EXPECT_EQ(dir.read("d/a.txt") + record_of(dir), before);
    EXPECT_EQ(dir.names("out"), names);
    if (row.out.find("--force") == std::string::npos) return;
    std::vector<std::string> forced = row.args;
    forced.insert(forced.begin(), "--force");
    if (fs::is_directory(dir.file("out/a.txt"))) fs::remove(dir.file("out/a.txt"));
    r = run_tamrel(dir.path(), forced);
    EXPECT_EQ(r.status, 0) << visible(r.out);
    r = run_tamrel(dir.path(), row.args);
    EXPECT_EQ(r.status, 0) << visible(r.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalRow>& i) {
                             return std::string(i.param.name);
                         });

// ---- The record through torn lines, kills and runs at once -------------------

TEST(RecordFile, TornLastEntryIsPassedOverAndEndedByTheNextRun) {
    TempDir dir;
    put_aged(dir, kDocs);
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
    const std::string whole = record_of(dir);
    // A run cut off in the middle of its last entry (b.txt's).
    const std::size_t last = whole.rfind('\n', whole.size() - 2);
    dir.write(std::string("out/") + tamrel::kRecordName, whole.substr(0, last + 1 + 40));
    RunResult r = run_tamrel(dir.path(), {"--update", "--force", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 1, 0)})) << visible(r.out);
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 2, 0)})) << visible(r.out);
}

Files many_documents(int count, const std::string& text) {
    Files files = {{"codevals", kCodevals}};
    for (int i = 0; i < count; ++i)
        files.push_back({"d/f" + std::to_string(i % 7) + "/doc" + std::to_string(i) + ".txt",
                         text + std::to_string(i) + " <B>" +
                             std::string(static_cast<std::size_t>(i % 50) * 4, 'w') + "<D>\r\n"});
    return files;
}

std::string results_listing(const TempDir& dir, const std::string& out) {
    std::vector<std::string> lines;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.file(out)))
        if (e.is_regular_file() && e.path().filename() != tamrel::kRecordName)
            lines.push_back(fs::relative(e.path(), dir.file(out)).string() + "=" +
                            dir.read(out + "/" + fs::relative(e.path(), dir.file(out)).string()) + "\n");
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines) all += l;
    return all;
}

struct KillRow {
    const char* name;
    int signal;
    std::string jobs;
};

void PrintTo(const KillRow& r, std::ostream* os) { *os << r.name; }

class RecordKill : public ::testing::TestWithParam<KillRow> {};

// Every document changed after a first run; a second run killed at a
// random point; then --update. Whatever the kill left, every result ends
// as a fresh conversion gives it (none taken for current wrongly, none
// lost), and the killed run's temporary files are gone.
TEST_P(RecordKill, ThenUpdateLeavesEveryResultCurrent) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: signals";
    const KillRow& row = GetParam();
    std::mt19937 random(12345);
    for (int round = 0; round < 4; ++round) {
        TempDir dir;
        put_aged(dir, many_documents(400, "old "));
        ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
        put_aged(dir, many_documents(400, "new "));
        pid_t pid = start_in(dir.path(), tamrel_command({"-j", row.jobs, "-o", "out", "d"}));
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(pid, row.signal);
        const int status = wait_status(pid);
        EXPECT_TRUE(status == 0 || status == 128 + row.signal) << status;
        RunResult r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
        EXPECT_EQ(r.status, 0) << "round " << round << ": " << visible(r.out);
        EXPECT_EQ(temporary_files(dir, "out"), std::vector<std::string>{}) << "round " << round;
        ASSERT_EQ(run_tamrel(dir.path(), {"-o", "fresh", "d"}).status, 0);
        const std::string got = results_listing(dir, "out");
        const std::string want = results_listing(dir, "fresh");
        EXPECT_TRUE(got == want) << "round " << round << ": " << first_difference(got, want);
        r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
        EXPECT_EQ(r, (RunResult{0, summary(0, 0, 400, 0)})) << "round " << round << ": " << visible(r.out);
    }
}

const std::vector<KillRow> kKills = {
    {"kill_one_job", SIGKILL, "1"},
    {"kill_eight_jobs", SIGKILL, "8"},
    {"interrupt_eight_jobs", SIGINT, "8"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RecordKill, ::testing::ValuesIn(kKills),
                         [](const ::testing::TestParamInfo<KillRow>& i) {
                             return std::string(i.param.name);
                         });

// Two runs at once into one folder, on the same documents and on others:
// no entry is lost, and --update then converts nothing.
TEST(RecordFile, TwoRunsAtOnceLoseNoEntry) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: runs in the background";
    TempDir dir;
    Files files = many_documents(300, "x ");
    for (int i = 0; i < 100; ++i)
        files.push_back({"e/doc" + std::to_string(i) + ".txt", "e" + std::to_string(i)});
    put_aged(dir, files);
    // The first puts out/ and its record in place, so both take the same.
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "e/doc0.txt"}).status, 0);
    for (int round = 0; round < 3; ++round) {
        pid_t a = start_in(dir.path(), tamrel_command({"-j", "4", "-o", "out", "d", "e"}));
        pid_t b = start_in(dir.path(), tamrel_command({"-j", "4", "-o", "out", "d"}));
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        EXPECT_EQ(wait_status(a), 0);
        EXPECT_EQ(wait_status(b), 0);
        RunResult r = run_tamrel(dir.path(), {"--update", "-o", "out", "d", "e"});
        EXPECT_EQ(r, (RunResult{0, summary(0, 0, 400, 0)})) << "round " << round << ": " << visible(r.out);
        EXPECT_EQ(temporary_files(dir, "out"), std::vector<std::string>{});
    }
}

// Converted again and again, the record grows by a line a result until
// a run that has it alone rewrites it with one entry a result; nothing is
// lost by that.
TEST(RecordFile, GrownRecordIsCompactedWithoutLosingAnEntry) {
    TempDir dir;
    put_aged(dir, many_documents(400, "c "));
    auto lines = [&] {
        const std::string record = record_of(dir);
        return std::count(record.begin(), record.end(), '\n');
    };
    std::vector<long> counts;
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
        counts.push_back(static_cast<long>(lines()));
    }
    EXPECT_EQ(counts, (std::vector<long>{400, 800, 1200, 1600, 400}));
    RunResult r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 400, 0)})) << visible(r.out);
}

// A run into out/ that stays at work on a FIFO's document, slow.txt,
// until finished: by then it has read the record and holds it open.
class HeldRun {
public:
    explicit HeldRun(const TempDir& dir) : dir_(dir) {
        if (::mkfifo(dir.file("slow.txt").c_str(), 0600) != 0) return;
        pid_ = start_in(dir.path(), tamrel_command({"-o", "out", "slow.txt"}));
        if (pid_ <= 0) return;
        fifo_ = ::open(dir.file("slow.txt").c_str(), O_WRONLY);
        if (fifo_ < 0 || ::write(fifo_, "half\r\n", 6) != 6) return;
        // Its result's file made: it is at work.
        for (int i = 0; i < 500 && unnamed_files_open(pid_, dir.file("out")) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        started_ = unnamed_files_open(pid_, dir.file("out")) == 1;
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;
    ~HeldRun() { finish(); }

    bool started() const { return started_; }
    // Its exit status; the FIFO made a regular file of the same bytes.
    int finish() {
        if (fifo_ >= 0) ::close(fifo_);
        fifo_ = -1;
        if (pid_ > 0) status_ = wait_status(pid_);
        pid_ = -1;
        ::unlink(dir_.file("slow.txt").c_str());
        put_aged(dir_, {{"slow.txt", "half\r\n"}});
        return status_;
    }

private:
    const TempDir& dir_;
    pid_t pid_ = -1;
    int fifo_ = -1;
    int status_ = -1;
    bool started_ = false;
};

void grow_record(const TempDir& dir) {
    const std::string record = dir.file(std::string("out/") + tamrel::kRecordName);
    const int fd = ::open(record.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // Past what a run rewrites: lines that are no entries.
    const std::string blank(1500, '\n');
    ASSERT_EQ(::write(fd, blank.data(), blank.size()), static_cast<ssize_t>(blank.size()));
    ::close(fd);
}

std::vector<std::string> results_in_record(const TempDir& dir) {
    const std::string record = record_of(dir);
    tamrel::Record read;
    read.load(reinterpret_cast<const tamrel::Byte*>(record.data()), record.size());
    return read.results();
}

// A run still going holds the record shared, so that another run that
// finds it grown does not rewrite it under the first, whose entry would
// then go to a file no longer named.
TEST(RecordFile, GrownRecordIsNotRewrittenUnderARunStillGoing) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: FIFOs";
    TempDir dir;
    put_aged(dir, kDocs);
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
    HeldRun held(dir);
    ASSERT_TRUE(held.started());
    grow_record(dir);
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(2, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(held.finish(), 0);

    EXPECT_EQ(results_in_record(dir), (std::vector<std::string>{"a.txt", "slow.txt", "sub/b.txt"}));
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 2, 0)})) << visible(r.out);
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "slow.txt"});
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
}

// The record removed by hand while a run is at work, and made again by
// another run: the first, finding its record grown, rewrites only the
// file it read, never the new one, whose entries stay.
TEST(RecordFile, RecordPutInPlaceDuringARunIsNotRewrittenByIt) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: FIFOs";
    TempDir dir;
    put_aged(dir, kDocs);
    put_aged(dir, {{"e.txt", "e\r\n"}});
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
    grow_record(dir);
    HeldRun held(dir);
    ASSERT_TRUE(held.started());
    ASSERT_EQ(::unlink(dir.file(std::string("out/") + tamrel::kRecordName).c_str()), 0);
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "e.txt"});
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(held.finish(), 0);

    EXPECT_EQ(results_in_record(dir), (std::vector<std::string>{"e.txt"}));
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "e.txt"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 1, 0)})) << visible(r.out);
}

// A document changed while it was converted: its result is committed, and
// the next --update converts it again.
TEST(RecordFile, DocumentTouchedDuringItsConversionIsConvertedAgain) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: preloads a library";
    TempDir dir;
    put_aged(dir, {{"codevals", kCodevals}, {"t.txt", "keep\r\nthis\r\n"}});
    {
        // Cut to its first line as soon as the result is first written to.
        ScopedPreload preload(SHRINK_INPUT);
        ScopedEnv path("TAMREL_SHRINK", dir.file("t.txt"));
        ScopedEnv to("TAMREL_SHRINK_TO", "6");
        ScopedEnv when("TAMREL_SHRINK_WHEN", "written");
        RunResult r = run_tamrel(dir.path(), {"-j", "1", "-o", "out", "t.txt"});
        EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    }
    EXPECT_EQ(dir.read("out/t.txt"), "keep\r\nthis\r\n");
    age(dir, "t.txt");
    RunResult r = run_tamrel(dir.path(), {"--update", "-o", "out", "t.txt"});
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(dir.read("out/t.txt"), "keep\r\n");
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "t.txt"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 1, 0)})) << visible(r.out);
}

// A result written in place (its folder takes no new file) and cut short
// by a failed write is tamrel's all the same, and not current: the next
// --update converts it again.
TEST(RecordFile, ResultCutShortByAFailedDirectWriteIsConvertedAgain) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: file modes and limits";
    AsNobody nobody;
    TempDir dir;
    put_aged(dir, {{"codevals", kCodevals}, {"d/sub/a.txt", "short\r\n"}});
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // where out/ is made, by whoever runs it
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "d"});
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "could not run the binary as nobody";
    ASSERT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    const std::string big(20000, 'x');
    dir.write("d/sub/a.txt", big + "\r\n");
    age(dir, "d/sub/a.txt", 50);
    // No temporary file in out/sub: the result is written where it is.
    ASSERT_EQ(::chmod(dir.file("out/sub").c_str(), 0555), 0);
    if (::geteuid() != 0 && ::access(dir.file("out/sub").c_str(), W_OK) == 0)
        GTEST_SKIP() << "needs root: a folder that takes no new file";
    {
        // Writes past 4 KiB fail; the signal that says so is ignored.
        struct rlimit was {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
        struct rlimit small = was;
        small.rlim_cur = 4096;
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        r = run_tamrel(dir.path(), {"-o", "out", "d"});
        ::setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, old_handler);
    }
    EXPECT_EQ(r, (RunResult{1, could_not_write("out/sub/a.txt", kFileTooLarge) + summary(0, 0, 0, 1)}))
        << visible(r.out);
    EXPECT_EQ(dir.read("out/sub/a.txt").size(), 4096U);
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(dir.read("out/sub/a.txt"), big + "\r\n");
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 1, 0)})) << visible(r.out);
    ::chmod(dir.file("out/sub").c_str(), 0755);
}

// The temporary files of a run still going are its own; those of a killed
// one go with the next run. A result that is there already is replaced
// through one (a new one has no name until it is finished).
TEST(RecordFile, TemporaryFilesOfALiveRunStayThoseOfAKilledOneGo) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: FIFOs and signals";
    TempDir dir;
    put_aged(dir, kDocs);
    dir.write("slow.txt", "before\r\n");
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "slow.txt"}).status, 0);
    ASSERT_EQ(::unlink(dir.file("slow.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("slow.txt").c_str(), 0600), 0);
    pid_t pid = start_in(dir.path(), tamrel_command({"-o", "out", "slow.txt"}));
    ASSERT_GT(pid, 0);
    const int fifo = ::open(dir.file("slow.txt").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::write(fifo, "half\r\n", 6), 6);
    for (int i = 0; i < 500 && temporary_files(dir, "out").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> live = temporary_files(dir, "out");
    ASSERT_EQ(live.size(), 1U);
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(2, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(temporary_files(dir, "out"), live);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(wait_status(pid), 128 + SIGKILL);
    ::close(fifo);
    EXPECT_EQ(temporary_files(dir, "out"), live);
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 2, 0)})) << visible(r.out);
    EXPECT_EQ(temporary_files(dir, "out"), std::vector<std::string>{});
}

// ---- --delete and -p ------------------------------------------------------------

TEST(RecordDelete, RemovesOnlyTheResultsOfDocumentsGone) {
    TempDir dir;
    put_aged(dir, kDocs);
    put_aged(dir, {{"d/c.txt", "c\r\n"}, {"d/deep/er/e.txt", "e\r\n"}});
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
    put_files(dir, {{"out/mine.txt", "not tamrel's\r\n"}, {"out/deep/notes", "mine\r\n"}});
    ::unlink(dir.file("d/c.txt").c_str());
    ::unlink(dir.file("d/sub/b.txt").c_str());
    ::unlink(dir.file("d/deep/er/e.txt").c_str());
    // b.txt's result was changed since: it is no longer tamrel's to remove.
    dir.write("out/sub/b.txt", "edited\r\n");
    // Without --delete, results of documents gone stay, and the summary is as ever.
    RunResult r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 1, 0)})) << visible(r.out);
    EXPECT_TRUE(dir.exists("out/c.txt"));
    r = run_tamrel(dir.path(), {"--update", "--delete", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary_deleting(0, 0, 1, 0, 2)})) << visible(r.out);
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"a.txt", "deep", "mine.txt", "sub"}));
    EXPECT_EQ(dir.names("out/deep"), (std::vector<std::string>{"notes"}));
    EXPECT_EQ(dir.read("out/sub/b.txt"), "edited\r\n");
    r = run_tamrel(dir.path(), {"--update", "--delete", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary_deleting(0, 0, 1, 0, 0)})) << visible(r.out);
}

// A result that can't be removed (its folder takes no change) is said,
// with the reason, and fails the run; its entry stays, so that a later
// --delete removes it.
TEST(RecordDelete, ResultThatCantBeRemovedIsSaidAndFails) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: file modes";
    AsNobody nobody;
    TempDir dir;
    put_aged(dir, kDocs);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // where out/ is made, by whoever runs it
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "d"});
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "could not run the binary as nobody";
    ASSERT_EQ(r.status, 0) << visible(r.out);
    ::unlink(dir.file("d/sub/b.txt").c_str());
    ASSERT_EQ(::chmod(dir.file("out/sub").c_str(), 0555), 0);
    if (::geteuid() != 0 && ::access(dir.file("out/sub").c_str(), W_OK) == 0)
        GTEST_SKIP() << "needs root: a folder that takes no change";
    r = run_tamrel(dir.path(), {"--update", "--delete", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{1, could_not_remove("out/sub/b.txt", kPermissionDenied) +
                                   summary_deleting(0, 0, 1, 0, 0)}))
        << visible(r.out);
    EXPECT_TRUE(dir.exists("out/sub/b.txt"));
    ASSERT_EQ(::chmod(dir.file("out/sub").c_str(), 0755), 0);
    r = run_tamrel(dir.path(), {"--update", "--delete", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary_deleting(0, 0, 1, 0, 1)})) << visible(r.out);
    EXPECT_EQ(dir.names("out"), std::vector<std::string>{"a.txt"});
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs `job` in a child with nobody's rights; true when it exited 0.
bool as_nobody(const std::function<bool()>& job) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) _exit(126);
        _exit(job() ? 0 : 1);
    }
    int st = 0;
    return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// A record entry for `result` that names the file at `path` as it is now,
// as someone who may write the record could forge one.
std::string forged_entry(const std::string& result, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    tamrel::RecordEntry e = sample_entry(result, static_cast<std::uint64_t>(st.st_ino));
    e.out.size = static_cast<std::uint64_t>(st.st_size);
    e.out.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    e.out.ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return tamrel::format_entry(e);
}

struct ForgedDeleteRow {
    const char* name;
    const char* key;   // the forged entry's result
    const char* link;  // planted in out/ first, pointing at vict/, or null
};

const ForgedDeleteRow kForgedDeletes[] = {
    {"key_up_and_out", "../vict/victim.conf", nullptr},
    {"key_through_a_planted_link", "lnk/victim.conf", "lnk"},
    {"key_through_a_planted_link_below", "deep/lnk/victim.conf", "deep/lnk"},
};

class RecordForgedDelete : public ::testing::TestWithParam<ForgedDeleteRow> {};

// Another user who may write DIR and its record forges an entry naming a
// file outside DIR, by ".." or through a link of theirs: root's --delete
// removes nothing outside DIR.
TEST_P(RecordForgedDelete, RemovesNothingOutsideTheOutputFolder) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: links and owners";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: nobody forges the record, root runs --delete";
    const ForgedDeleteRow& row = GetParam();
    TempDir dir;
    put_aged(dir, kDocs);
    put_files(dir, {{"vict/victim.conf", "keep me\n"}});
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
    fs::create_directories(dir.file("out/deep"));
    // The results stay root's own: one of a third user's would not be
    // replaced by root's run at all.
    for (const char* owned : {"out", "out/deep", "out/sub"})
        ASSERT_EQ(::chown(dir.file(owned).c_str(), kNobody, kNogroup), 0);
    const std::string record = dir.file(std::string("out/") + tamrel::kRecordName);
    ASSERT_EQ(::chown(record.c_str(), kNobody, kNogroup), 0);
    const std::string line = forged_entry(row.key, dir.file("vict/victim.conf"));
    ASSERT_FALSE(line.empty());
    const std::string vict = dir.file("vict");
    ASSERT_TRUE(as_nobody([&] {
        if (row.link != nullptr &&
            ::symlink(vict.c_str(), dir.file(std::string("out/") + row.link).c_str()) != 0)
            return false;
        const int fd = ::open(record.c_str(), O_WRONLY | O_APPEND);
        const bool written =
            fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<long>(line.size());
        return ::close(fd) == 0 && written;
    }));
    RunResult r = run_tamrel(dir.path(), {"--update", "--delete", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary_deleting(0, 0, 2, 0, 0)})) << visible(r.out);
    EXPECT_EQ(dir.read("vict/victim.conf"), "keep me\n");
}

// A result root's run would replace while it stays another user's, who
// made it there (or claims it in a record of theirs): the document's text
// would be theirs to read. Refused, unless the document is that user's too.
struct ThirdUserRow {
    const char* name;
    bool document_theirs;
    int status;
    std::string out;
};

TEST(RecordThirdUser, ResultThatWouldStayAnotherUsersIsNotReplaced) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: owners";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a result of nobody's, root's document";
    const ThirdUserRow rows[] = {
        {"root_s_document", false, 2, another_users_result("out/s1.txt")},
        {"nobody_s_document", true, 0, summary(1, 0, 0, 0)},
    };
    for (const ThirdUserRow& row : rows) {
        TempDir dir;
        put_aged(dir, {{"codevals", kCodevals}, {"d/s1.txt", "secret\r\n"}});
        ASSERT_EQ(::chmod(dir.file("d/s1.txt").c_str(), 0600), 0) << row.name;
        ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0) << row.name;
        ASSERT_EQ(::chown(dir.file("out").c_str(), kNobody, kNogroup), 0) << row.name;
        ASSERT_EQ(::chown(dir.file("out/s1.txt").c_str(), kNobody, kNogroup), 0) << row.name;
        if (row.document_theirs) {
            ASSERT_EQ(::chown(dir.file("d/s1.txt").c_str(), kNobody, kNogroup), 0) << row.name;
        }
        // Another setting: the result is to be made again.
        RunResult r = run_tamrel(dir.path(), {"--lf", "-o", "out", "d"});
        EXPECT_EQ(r, (RunResult{row.status, row.out})) << row.name << ": " << visible(r.out);
        EXPECT_EQ(dir.read("out/s1.txt"), row.status == 0 ? "secret\n" : "secret\r\n") << row.name;
        if (row.status != 0) {
            // Forced, the user asked for it.
            EXPECT_EQ(run_tamrel(dir.path(), {"--force", "--lf", "-o", "out", "d"}).status, 0) << row.name;
            EXPECT_EQ(dir.read("out/s1.txt"), "secret\n") << row.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordForgedDelete, ::testing::ValuesIn(kForgedDeletes),
                         [](const ::testing::TestParamInfo<ForgedDeleteRow>& i) {
                             return std::string(i.param.name);
                         });

// In a sticky folder open to all, a record that neither the user nor the
// folder's owner made is not trusted, as the kernel's protected-regular
// rule would not open it: a stranger there could plant one whose entries
// claim a third user's files as results, for root's run to write into and
// its --delete to remove. The user's own record there serves as ever.
TEST(RecordPlanted, InAFolderOpenToAllOnlyTheUsersOwnOrTheOwnersIsTrusted) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: owners and modes";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: nobody plants the record, daemon owns files, root runs";
    constexpr uid_t kDaemon = 1;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool planted;  // the record nobody's, else one of root's own runs
        RunResult want;
    };
    const std::string refused = could_not_read("out/" + std::string(tamrel::kRecordName), kPermissionDenied);
    const Row rows[] = {
        {"a run", {"-o", "out", "d"}, true, {1, refused}},
        {"--delete", {"--delete", "-o", "out", "d"}, true, {1, refused}},
        {"--update, the user's own record", {"--update", "-o", "out", "d"}, false, {0, summary(0, 0, 2, 0)}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        put_aged(dir, kDocs);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.file("out").c_str(), 01777), 0);
        // daemon's files: one where a result goes, one that no document has.
        std::vector<std::string> daemons = {"out/v.txt"};
        if (row.planted) {
            daemons.push_back("out/a.txt");
        } else {
            ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0) << row.name;
        }
        std::string lines;
        for (const std::string& file : daemons) {
            dir.write(file, "daemon's\n");
            ASSERT_EQ(::chown(dir.file(file).c_str(), kDaemon, kDaemon), 0) << row.name;
            lines += forged_entry(file.substr(std::strlen("out/")), dir.file(file));
        }
        const std::string record = dir.file(std::string("out/") + tamrel::kRecordName);
        if (row.planted) {
            ASSERT_TRUE(as_nobody([&] {
                const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                const bool written =
                    fd >= 0 && ::write(fd, lines.data(), lines.size()) == static_cast<long>(lines.size());
                return ::close(fd) == 0 && written;
            })) << row.name;
        }
        RunResult r = run_tamrel(dir.path(), row.args);
        EXPECT_EQ(r, row.want) << row.name << ": " << visible(r.out);
        for (const std::string& file : daemons)
            EXPECT_EQ(dir.read(file), "daemon's\n") << row.name << ": " << file;
    }
}

TEST(RecordTimes, PreserveTimesGivesTheDocumentsTime) {
    TempDir dir;
    put_aged(dir, kDocs);
    age(dir, "d/a.txt", 86400 * 400);
    for (const std::string p : {"-p", "--preserve-times"}) {
        fs::remove_all(dir.file("out"));
        RunResult r = run_tamrel(dir.path(), {p, "-o", "out", "d"});
        EXPECT_EQ(r.status, 0) << visible(r.out);
        EXPECT_EQ(fs::last_write_time(dir.file("out/a.txt")), fs::last_write_time(dir.file("d/a.txt")));
        EXPECT_EQ(fs::last_write_time(dir.file("out/sub/b.txt")),
                  fs::last_write_time(dir.file("d/sub/b.txt")));
        // Still tamrel's and current.
        r = run_tamrel(dir.path(), {"--update", "-o", "out", "d"});
        EXPECT_EQ(r, (RunResult{0, summary(0, 0, 2, 0)})) << visible(r.out);
    }
    // Without it, today's time; and in the single-document mode too.
    fs::remove_all(dir.file("out"));
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "out", "d"}).status, 0);
    EXPECT_GT(fs::last_write_time(dir.file("out/a.txt")), fs::last_write_time(dir.file("d/sub/b.txt")));
    ASSERT_EQ(run_tamrel(dir.path(), {"-p", "d/a.txt", "one.txt"}).status, 0);
    EXPECT_EQ(fs::last_write_time(dir.file("one.txt")), fs::last_write_time(dir.file("d/a.txt")));
}

}  // namespace
