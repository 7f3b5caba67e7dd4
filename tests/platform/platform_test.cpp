// The input file: which files are mapped and lent whole, and a mapped file
// that shrinks while it is read, on one thread or on several at once; then
// the real binary on documents read through the mapping.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "model.h"
#include "run_binary.h"
#include "test_support.h"

namespace tamrel {
namespace {

namespace model = tamrel_model;
using tamrel_test::RunResult;
using tamrel_test::ScopedEnv;
using tamrel_test::ScopedPreload;
using tamrel_test::TempDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Numbered lines, cut to `n` bytes: where two texts differ shows.
std::string numbered_text(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; text.size() < n; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
    text.resize(n);
    return text;
}

// Everything `reader` gives, as read.
std::string read_all(TextReader& reader) {
    std::string got;
    Span text;
    while (reader.next_lines(text)) got += string_of(text);
    return got;
}

// ---- Which inputs are mapped --------------------------------------------------

TEST(InputFileMapping, RegularFilesFromOneMiBBelowTheSizeForPartsAreLentWholeOthersRead) {
    struct Row {
        const char* what;
        std::size_t size;
        bool lent;
    };
    const Row rows[] = {
        {"empty", 0, false},
        {"one byte short of the mapping size", kMapAtLeast - 1, false},
        {"the mapping size", kMapAtLeast, true},
        {"one byte over it", kMapAtLeast + 1, true},
        {"several MiB, not a whole page", 5 * kMiB + 7, true},
        {"a byte short of the size read in parts", static_cast<std::size_t>(kMapBelow) - 1, true},
        {"the size read in parts", static_cast<std::size_t>(kMapBelow), false},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const std::string text = numbered_text(row.size);
        dir.write("in.txt", text);
        InputFile in;
        ASSERT_TRUE(in.open(dir.file("in.txt").c_str())) << row.what;
        Span whole = in.whole();
        EXPECT_EQ(whole.ptr != nullptr, row.lent) << row.what;
        EXPECT_TRUE(!row.lent || string_of(whole) == text) << row.what;
        TextReader reader(in);
        EXPECT_TRUE(read_all(reader) == text) << row.what;
        EXPECT_FALSE(reader.failed()) << row.what;
    }
}

// Restores descriptor 0 when it goes.
class StandardInputAs {
public:
    explicit StandardInputAs(const std::string& path) : saved_(::dup(0)) {
        int fd = ::open(path.c_str(), O_RDONLY);
        ok_ = saved_ >= 0 && fd >= 0 && ::dup2(fd, 0) == 0;
        if (fd >= 0) ::close(fd);
    }
    ~StandardInputAs() {
        if (saved_ < 0) return;
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    StandardInputAs(const StandardInputAs&) = delete;
    StandardInputAs& operator=(const StandardInputAs&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_;
    bool ok_ = false;
};

TEST(InputFileMapping, PipesDevicesAndStandardInputAreRead) {
    const std::string text = numbered_text(2 * kMiB);
    TempDir dir;
    dir.write("in.txt", text);
    {
        StandardInputAs stdin_is(dir.file("in.txt"));
        ASSERT_TRUE(stdin_is.ok());
        InputFile in;
        ASSERT_TRUE(in.open(dir.file("in.txt").c_str()));
        EXPECT_EQ(in.whole().ptr, nullptr) << "the file standard input reads";
        TextReader reader(in);
        EXPECT_TRUE(read_all(reader) == text);
    }
    {
        InputFile in;
        ASSERT_TRUE(in.open("/dev/zero"));
        EXPECT_EQ(in.whole().ptr, nullptr) << "a device";
    }
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const std::string small = "a\r\nb\r\n";
        ASSERT_EQ(::write(ends[1], small.data(), small.size()), static_cast<ssize_t>(small.size()));
        ::close(ends[1]);
        InputFile in;
        ASSERT_TRUE(in.open(("/proc/self/fd/" + std::to_string(ends[0])).c_str()));
        ::close(ends[0]);
        EXPECT_EQ(in.whole().ptr, nullptr) << "a pipe";
        TextReader reader(in);
        EXPECT_EQ(read_all(reader), small);
    }
}

// ---- The size an input holds ------------------------------------------------------

// What an input is taken to hold, which decides the room taken for its
// output and whether it goes in parts: a sparse file holds only its
// stored bytes, so a 64 GiB one of one block asks for no 64 GiB.
TEST(InputFileSize, ASparseFileHoldsOnlyWhatIsStored) {
    constexpr std::uint64_t kBlockAtMost = 64 * 1024;
    TempDir dir;
    dir.write("plain.txt", std::string(10000, 'x'));
    dir.write("empty.txt", "");
    {
        const int fd = ::open(dir.file("sparse.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "x\x1a", 2, 0), 2);
        ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
        ::close(fd);
    }
    struct Row {
        const char* name;
        std::uint64_t least;
        std::uint64_t most;
    };
    const Row rows[] = {
        {"plain.txt", 10000, 10000},
        {"empty.txt", 0, 0},
        {"sparse.txt", 1, kBlockAtMost},
        {"/dev/null", 0, 0},
    };
    for (const Row& row : rows) {
        const std::string path = row.name[0] == '/' ? row.name : dir.file(row.name);
        InputFile in;
        ASSERT_TRUE(in.open(path.c_str())) << row.name;
        EXPECT_GE(in.regular_size(), row.least) << row.name;
        EXPECT_LE(in.regular_size(), row.most) << row.name;
    }
}

// ---- A mapped file that shrinks while it is read --------------------------------

// Reads `path` through a mapping, cutting the file to `shrink_to` bytes
// once at least `read_before` bytes have been taken. What was taken before
// the cut must be the text's own; after it, the reader must fail.
struct ShrinkResult {
    bool failed = false;
    bool prefix_intact = false;
    bool lent = false;
};

ShrinkResult read_while_shrinking(const std::string& path, const std::string& text, std::size_t read_before,
                                  std::size_t shrink_to) {
    ShrinkResult result;
    InputFile in;
    if (!in.open(path.c_str())) return result;
    TextReader reader(in);
    result.lent = in.whole().ptr != nullptr;
    std::string got;
    Span piece;
    while (got.size() < read_before && reader.next_lines(piece)) got += string_of(piece);
    result.prefix_intact = text.compare(0, got.size(), got) == 0;
    if (::truncate(path.c_str(), static_cast<off_t>(shrink_to)) != 0) return result;
    while (reader.next_lines(piece)) {
    }
    result.failed = reader.failed();
    return result;
}

TEST(InputFileShrinks, ReadingFailsInsteadOfEndingTheRun) {
    struct Row {
        const char* what;
        std::size_t read_before;
        std::size_t shrink_to;
    };
    const Row rows[] = {
        {"to nothing before the first read", 0, 0},
        {"to nothing part way", 3 * kMiB / 2, 0},
        {"ahead of the reader, not at a page's edge", kMiB, 2 * kMiB + 100},
        {"behind what was read", 3 * kMiB, kMiB},
        {"by one byte", 2 * kMiB, 4 * kMiB - 1},
    };
    const std::string text = numbered_text(4 * kMiB);
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("in.txt", text);
        ShrinkResult r = read_while_shrinking(dir.file("in.txt"), text, row.read_before, row.shrink_to);
        EXPECT_TRUE(r.lent) << row.what;
        EXPECT_TRUE(r.prefix_intact) << row.what;
        EXPECT_TRUE(r.failed) << row.what;
    }
}

// The fault itself: the lost page and those after it read as zeros, the
// input is marked lost, and the pages before the cut keep their bytes.
// (The reader also sees a shrunk file by its size at the end, but not one
// that has grown back by then.)
TEST(InputFileShrinks, LostPagesReadAsZerosAndMarkTheInputLost) {
    const std::string text = numbered_text(4 * kMiB);
    TempDir dir;
    dir.write("in.txt", text);
    InputFile in;
    ASSERT_TRUE(in.open(dir.file("in.txt").c_str()));
    const Byte* lent = in.whole().ptr;
    ASSERT_NE(lent, nullptr);
    ASSERT_EQ(::truncate(dir.file("in.txt").c_str(), static_cast<off_t>(kMiB)), 0);
    EXPECT_TRUE(in.whole_intact()) << "nothing lost was looked at yet";
    const volatile Byte* bytes = lent;
    EXPECT_EQ(bytes[3 * kMiB], 0);
    EXPECT_FALSE(in.whole_intact());
    EXPECT_EQ(bytes[4 * kMiB - 1], 0);
    EXPECT_EQ(bytes[kMiB - 1], static_cast<Byte>(text[kMiB - 1]));
    ASSERT_EQ(::truncate(dir.file("in.txt").c_str(), static_cast<off_t>(text.size())), 0);
    EXPECT_FALSE(in.whole_intact()) << "grown back, the bytes read are still not the file's";
}

// Threads that each read their own mapped file at once: the ones whose
// file shrinks fail, the others read every byte.
TEST(InputFileShrinks, EachThreadRecoversOnlyItsOwnInput) {
    constexpr int kThreads = 6;
    const std::string text = numbered_text(3 * kMiB + 5);
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < kThreads; ++i) {
        paths.push_back(dir.file("in" + std::to_string(i) + ".txt"));
        dir.write("in" + std::to_string(i) + ".txt", text);
    }
    std::vector<ShrinkResult> shrunk(kThreads);
    std::vector<std::string> read(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            if (i % 2 == 0) {
                shrunk[i] = read_while_shrinking(paths[i], text, kMiB + 1000 * i, kMiB / 2);
                return;
            }
            InputFile in;
            if (!in.open(paths[i].c_str())) return;
            TextReader reader(in);
            read[i] = read_all(reader);
            shrunk[i].failed = reader.failed();
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        if (i % 2 == 0) {
            EXPECT_TRUE(shrunk[i].lent && shrunk[i].prefix_intact && shrunk[i].failed) << "thread " << i;
        } else {
            EXPECT_FALSE(shrunk[i].failed) << "thread " << i;
            EXPECT_TRUE(read[i] == text) << "thread " << i;
        }
    }
}

// A fault that is not in a mapped input of the faulting thread ends the
// process as it would have without the recovery.
TEST(InputFileShrinksDeathTest, OtherFaultsStillEndTheProcess) {
    TempDir dir;
    dir.write("mine.txt", numbered_text(2 * kMiB));
    dir.write("other.txt", numbered_text(2 * kMiB));
    const std::string mine = dir.file("mine.txt");
    const std::string other = dir.file("other.txt");
    EXPECT_EXIT(
        {
            InputFile in;  // the recovery is in place and this thread has a mapped input
            if (!in.open(mine.c_str()) || in.whole().ptr == nullptr) std::_Exit(3);
            int fd = ::open(other.c_str(), O_RDONLY);
            void* map = ::mmap(nullptr, 2 * kMiB, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map == MAP_FAILED || ::truncate(other.c_str(), 0) != 0) std::_Exit(4);
            volatile Byte b = static_cast<const Byte*>(map)[kMiB];
            (void)b;
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(
        {
            InputFile in;
            if (!in.open(mine.c_str())) std::_Exit(3);
            const Byte* lent = in.whole().ptr;  // this thread's now
            if (lent == nullptr || ::truncate(mine.c_str(), 0) != 0) std::_Exit(4);
            std::thread other_thread([lent] {
                volatile Byte b = lent[kMiB];
                (void)b;
            });
            other_thread.join();
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

// The table of the runs below.
constexpr char kCodevals[] = "B\r\n\r\nD\r\n\r\n169\r\n\"\r\n170\r\n\"\r\n";

// ---- Room taken for a large output ---------------------------------------------

// Room asked for beforehand: the file holds exactly what was written, and
// what was not used is given back.
TEST(OutputRoom, UnusedRoomIsGivenBackAndTheBytesAreAsWritten) {
    struct Row {
        const char* what;
        std::uint64_t expected;
        std::size_t written;
    };
    const Row rows[] = {
        {"far less written than expected", 8 * kMiB, 100},
        {"more written than expected", 2 * kMiB, 3 * kMiB + 1},
        {"nothing written", 4 * kMiB, 0},
        {"a small output", 1000, 10},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const std::string text = numbered_text(row.written);
        {
            OutputFile out;
            ASSERT_TRUE(out.create(dir.file("out.txt").c_str())) << row.what;
            out.expect(row.expected);
            ASSERT_TRUE(out.write_all(reinterpret_cast<const Byte*>(text.data()), text.size())) << row.what;
            ASSERT_TRUE(out.commit()) << row.what;
        }
        EXPECT_TRUE(dir.read("out.txt") == text) << row.what;
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("out.txt").c_str(), &st), 0);
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, row.written + kMiB) << row.what;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"}) << row.what;
    }
}

// A large new output goes out in whole stretches of the file, the start of
// one held back until the next write completes it: written in pieces of
// every size around a stretch, the file holds exactly what was written.
TEST(OutputRoom, WrittenInStretchesTheFileHoldsExactlyWhatWasWritten) {
    constexpr std::size_t kStretch = 128 * 1024;  // the size the output writes in
    struct Row {
        const char* what;
        std::vector<std::size_t> pieces;
    };
    const Row rows[] = {
        {"one byte", {1}},
        {"one stretch exactly", {kStretch}},
        {"a byte short of a stretch, then the byte", {kStretch - 1, 1}},
        {"a byte past a stretch, then the rest of the next", {kStretch + 1, kStretch - 1}},
        {"pieces of a part's output size", {255036, 255611, 254990, 256001, 17}},
        {"many small pieces across stretches", std::vector<std::size_t>(700, 1000)},
        {"a piece of many stretches after a held start", {5, 5 * kStretch + 3, 2 * kStretch}},
        {"empty pieces among others", {0, kStretch + 7, 0, 0, kStretch - 7, 0}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        std::size_t total = 0;
        for (std::size_t n : row.pieces) total += n;
        const std::string text = numbered_text(total);
        {
            OutputFile out;
            ASSERT_TRUE(out.create(dir.file("out.txt").c_str())) << row.what;
            out.expect(4 * kMiB);
            std::size_t at = 0;
            for (std::size_t n : row.pieces) {
                ASSERT_TRUE(out.write_all(reinterpret_cast<const Byte*>(text.data()) + at, n)) << row.what;
                at += n;
            }
            ASSERT_TRUE(out.commit()) << row.what;
        }
        EXPECT_TRUE(dir.read("out.txt") == text) << row.what;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"}) << row.what;
    }
}

// The bytes held back are written at the commit: when the disk has no room
// for them, the commit fails and the output there before stays as it was.
TEST(OutputRoom, HeldBytesTheDiskHasNoRoomForFailTheCommit) {
    if (tamrel_test::under_emulator()) GTEST_SKIP() << tamrel_test::kNeedsLinuxBinary;
    TempDir dir;
    // 256 pages, one of them the old file's.
    tamrel_test::SmallFilesystem small(dir, "small", "size=1m");
    if (!small.mounted()) GTEST_SKIP() << tamrel_test::kNeedsRootToMount;
    dir.write("small/out.txt", "old");
    // Seven whole stretches (224 pages) go in; the 127 KiB held after them
    // need 32 pages more, and 31 are left.
    const std::string text = numbered_text(7 * 128 * 1024 + 127 * 1024);
    OutputFile out;
    ASSERT_TRUE(out.create(dir.file("small/out.txt").c_str()));
    out.expect(2 * kMiB);
    ASSERT_TRUE(out.write_all(reinterpret_cast<const Byte*>(text.data()), text.size()));
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(dir.read("small/out.txt"), "old");
    EXPECT_EQ(dir.names("small"), std::vector<std::string>{"out.txt"});
}

// An input larger than the room left where its output goes, with an output
// that fits: the room asked for can't be had, and the run goes on as if it
// had not been asked for.
TEST(OutputRoom, MoreThanTheDiskHoldsIsNotAskedAtTheOutputsCost) {
    if (tamrel_test::under_emulator()) GTEST_SKIP() << tamrel_test::kNeedsLinuxBinary;
    TempDir dir;
    tamrel_test::SmallFilesystem small(dir, "small", "size=8m");
    if (!small.mounted()) GTEST_SKIP() << tamrel_test::kNeedsRootToMount;
    // Codes that come out as nothing: 24 bytes become 6.
    std::string doc;
    while (doc.size() < 12 * kMiB) doc += "<B><B><B><B><B><B>word\r\n";
    dir.write("codevals", kCodevals);
    dir.write("in.txt", doc);
    RunResult r = tamrel_test::run_tamrel(dir.path(), {"in.txt", "small/out.txt"});
    EXPECT_EQ(r, (RunResult{0, ""})) << tamrel_test::visible(r.out);
    bool tilde = false;
    EXPECT_EQ(tamrel_test::first_difference(dir.read("small/out.txt"),
                                            model::run({model::table_of_file(kCodevals), ""}, doc, tilde)),
              "equal");
}

// ---- The processors a run may use -----------------------------------------------

#ifdef __linux__
// The calling thread's mask set to the first `n` processors it may use,
// and put back when this goes.
class AffinityFor {
public:
    explicit AffinityFor(int n) {
        ok_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0, taken = 0; ok_ && cpu < CPU_SETSIZE && taken < n; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &set);
            ++taken;
        }
        ok_ = ok_ && CPU_COUNT(&set) == n && ::sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~AffinityFor() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
    AffinityFor(const AffinityFor&) = delete;
    AffinityFor& operator=(const AffinityFor&) = delete;
    bool ok() const { return ok_; }
    int before() const { return CPU_COUNT(&saved_); }

private:
    cpu_set_t saved_{};
    bool ok_ = false;
};

// A cpuset or taskset that leaves fewer processors than the machine has
// leaves tamrel fewer threads.
TEST(Processors, OnlyThoseTheProcessMayRunOnCount) {
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        AffinityFor only(n);
        if (only.before() < n) {
            std::printf("fewer than %d processors here: that row is skipped\n", n);
            continue;
        }
        ASSERT_TRUE(only.ok());
        EXPECT_EQ(processors_available(), static_cast<unsigned>(n));
    }
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(processors_available(), static_cast<unsigned>(CPU_COUNT(&all)));
}
#endif

// ---- The real binary on mapped input --------------------------------------------

// A document from pieces that hold codes, tags and line ends, codes over
// line ends among them, cut to about `n` bytes.
using Pieces = std::vector<std::string>;
const Pieces kPieces = {"@BODY TEXT = ", "word ", "<B>",      "<D>", "<169>", "<170>",    "_",
                        "\xA0",          "\r\n",  "\r\n\r\n", "<",   ">",     "<B\r\nD>", "<F5>"};
// Codes the table knows and nothing else: no code is written as ~.
const Pieces kPlainPieces = {"@BODY TEXT = ", "word ", "<B>",  "<D>",     "<169>",
                             "<170>",         "_",     "\r\n", "\r\n\r\n"};

std::string document_of_size(std::size_t n, std::uint64_t seed, const Pieces& pieces = kPieces) {
    std::string doc;
    std::uint64_t state = seed;
    while (doc.size() < n) doc += pieces[next_random(state) % pieces.size()];
    doc.resize(n);
    return doc;
}

TEST(MappedInputRun, DocumentsAroundTheMappingSizeConvertAsTheModelSays) {
    if (tamrel_test::under_emulator()) GTEST_SKIP() << tamrel_test::kNeedsLinuxBinary;
    struct Row {
        const char* what;
        std::size_t size;
        bool ctrl_z;
    };
    const Row rows[] = {
        {"one byte short of the mapping size", kMapAtLeast - 1, false},
        {"the mapping size", kMapAtLeast, false},
        {"one byte over it", kMapAtLeast + 1, false},
        {"several MiB", 6 * kMiB + 3, false},
        {"several MiB with a Ctrl-Z in the middle", 3 * kMiB, true},
    };
    const std::vector<model::Pair> pairs = model::table_of_file(kCodevals);
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (const Row& row : rows) {
        std::string doc = document_of_size(row.size, seed++);
        if (row.ctrl_z) doc[doc.size() / 2] = '\x1A';
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", doc);
        RunResult r = tamrel_test::run_tamrel(dir.path(), {"in.txt", "out.txt"});
        bool tilde = false;
        const std::string want = model::run({pairs, ""}, doc, tilde);
        const std::string notice = tilde ? tamrel_test::tilde_notice("out.txt") : "";
        EXPECT_EQ(r, (RunResult{0, notice})) << row.what;
        EXPECT_EQ(tamrel_test::first_difference(dir.read("out.txt"), want), "equal") << row.what;
    }
}

// The peak resident memory a process has reached, as its entry in /proc
// counts it (VmHWM); 0 when it has none (not started, or gone).
long peak_kib_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// The run held at its exit, where its memory is still there to be read:
// the peak exactly, however busy the machine; -1 when the run fails.
// False when it can't be traced here. Traced, the run stops at its exec
// and, being told to, at its exit.
bool peak_kib_at_exit(const std::string& dir, const std::vector<std::string>& cmd, long& peak) {
    peak = -1;
    tamrel_test::StartOptions traced;
    traced.traced = true;
    pid_t pid = tamrel_test::start_in(dir, cmd, traced);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return true;
    if (WIFEXITED(status)) return WEXITSTATUS(status) != tamrel_test::kNotTraced;
    if (!WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return true;
    }
    long seen = 0;
    int pass_on = 0;  // a signal the run was sent, handed on to it
    while (::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_on))) == 0 &&
           ::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        pass_on = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            seen = peak_kib_of(pid);
        else if (WSTOPSIG(status) != SIGTRAP)
            pass_on = WSTOPSIG(status);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) peak = seen;
    return true;
}

// Where tracing is not allowed: the run's own entry sampled while it runs.
// A busy machine may let a sample or all of them pass by.
long peak_kib_sampled(const std::string& dir, const std::vector<std::string>& cmd) {
    const std::string name = cmd[0].substr(cmd[0].rfind('/') + 1).substr(0, 15);  // as the system keeps it
    pid_t pid = tamrel_test::start_in(dir, cmd);
    long peak = 0;
    int status = 0;
    const std::string proc = "/proc/" + std::to_string(pid) + "/status";
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        std::ifstream in(proc);
        std::string line;
        bool ours = false;
        while (std::getline(in, line)) {
            if (line.rfind("Name:", 0) == 0) ours = line.find(name) != std::string::npos;
            if (ours && line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::stol(line.substr(6)));
        }
        ::usleep(200);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

// The peak resident memory of a run of tamrel in `dir`, as its own entry in
// /proc counts it; unlike the child's rusage, that leaves out what the
// forked test process held before the exec. -1 when the run fails.
long peak_kib_of_run(const std::string& dir, const std::vector<std::string>& args) {
    const std::vector<std::string> cmd = tamrel_test::tamrel_command(args);
    long peak = -1;
    return peak_kib_at_exit(dir, cmd, peak) ? peak : peak_kib_sampled(dir, cmd);
}

// The peak resident memory, which counts a mapped input's pages, does not
// grow with the file: a mapped input's pages are handed back as the text
// is converted, and a larger one is read a part at a time, on two threads
// or one (a document of an archive, the unmatched codes listed).
TEST(InputMemoryRun, PeakMemoryDoesNotGrowWithTheFile) {
    if (tamrel_test::under_emulator()) GTEST_SKIP() << tamrel_test::kNeedsLinuxBinary;
#if defined(TAMREL_SANITIZED) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized build's peak memory says nothing of the program's";
#endif
    // Well above what a run takes, well below the smaller file. A mapping
    // may hold a few MiB ahead of the reader (the system maps a large piece
    // of the page cache at a time); what is read holds no more than a part.
    constexpr long kMostMappedKib = 8 * 1024;
    constexpr long kMostReadKib = 5 * 1024;
    struct Row {
        const char* what;
        std::size_t size;
        std::vector<std::string> args;
        long most_kib;
    };
    const Row rows[] = {
        {"mapped", 12 * kMiB, {"--unmatched", "in.txt", "out.txt"}, kMostMappedKib},
        {"in parts", 48 * kMiB, {"in.txt", "out.txt"}, kMostReadKib},
        {"in parts on one thread, in an archive", 48 * kMiB, {"-o", "texts", "in.txt"}, kMostReadKib},
        {"read, the unmatched codes listed", 48 * kMiB, {"--unmatched", "in.txt", "out.txt"}, kMostReadKib},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", document_of_size(row.size, 5, kPlainPieces));
        long peak = peak_kib_of_run(dir.path(), row.args);
        EXPECT_GT(peak, 0) << row.what << ": the run failed or could not be watched";
        EXPECT_LE(peak, row.most_kib) << row.what << ": peak memory " << peak << " KiB";
    }
}

// Has the binary cut the file at `path` to `to` bytes at the moment `when`
// names (see shrink_input.cpp), while the object lives.
class CutInput {
public:
    CutInput(const std::string& path, std::size_t to, const char* when)
        : preload_(SHRINK_INPUT),
          path_("TAMREL_SHRINK", path),
          to_("TAMREL_SHRINK_TO", std::to_string(to)),
          when_("TAMREL_SHRINK_WHEN", when) {}

private:
    ScopedPreload preload_;
    ScopedEnv path_;
    ScopedEnv to_;
    ScopedEnv when_;
};

// The documents below are read through their mapping, or when large enough
// in parts on two threads (where there are two processors).
const std::size_t kSizesRead[] = {8 * kMiB, static_cast<std::size_t>(kPartsFrom) + 4 * kMiB};

// Cut once the first output is written: mapped, in parts, and read in
// blocks (a large input with the unmatched codes listed, or as Markdown).
TEST(MappedInputRun, InputThatShrinksWhileReadIsAReadFailureAndKeepsTheOutput) {
    if (tamrel_test::under_emulator()) GTEST_SKIP() << tamrel_test::kNeedsLinuxBinary;
    constexpr char kOldOutput[] = "the good output of an earlier run\r\n";
    constexpr std::size_t kCutTo = 2 * kMiB + 100;
    struct Row {
        std::size_t size;
        std::vector<std::string> options;
        std::string head;    // the document's first bytes
        std::size_t cut_to;  // the file's size once cut
    };
    const auto large = static_cast<std::size_t>(kPartsFrom) + 4 * kMiB;
    // The whole document one set-off code, which is written straight from
    // the mapping: the file is cut under that very write, and nothing is
    // read after it.
    const std::string long_code = "<$" + std::string(kSizesRead[0] - 3, 'a') + ">";
    const Row rows[] = {
        {kSizesRead[0], {}, "", kCutTo},      {kSizesRead[1], {}, "", kCutTo},
        {large, {"--unmatched"}, "", kCutTo}, {large, {"--markdown"}, "", kCutTo},
        {kSizesRead[0], {}, long_code, 4096},
    };
    for (const Row& row : rows) {
        const std::string what = std::to_string(row.size) +
                                 (row.options.empty() ? "" : " " + row.options[0]) +
                                 (row.head.empty() ? "" : " one long code");
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", row.head + document_of_size(row.size - row.head.size(), 7));
        dir.write("out.txt", kOldOutput);
        CutInput cut(dir.file("in.txt"), row.cut_to, "written");
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"in.txt", "out.txt"});
        RunResult r = tamrel_test::run_tamrel(dir.path(), args);
        EXPECT_EQ(r, (RunResult{1, tamrel_test::could_not_read("in.txt", tamrel_test::kCutShort)}))
            << what << ": " << tamrel_test::visible(r.out);
        EXPECT_EQ(dir.read("out.txt"), kOldOutput) << what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"codevals", "in.txt", "out.txt"})) << what;
    }
}

// The text ends at a Ctrl-Z a few bytes before where the file is cut: what
// is lost came after its end, and the run converts what came before it.
TEST(MappedInputRun, InputCutAfterACtrlZConvertsTheTextBeforeIt) {
    if (tamrel_test::under_emulator()) GTEST_SKIP() << tamrel_test::kNeedsLinuxBinary;
    const std::vector<model::Pair> pairs = model::table_of_file(kCodevals);
    for (std::size_t size : kSizesRead) {
        TempDir dir;
        std::string doc = document_of_size(size, 9);
        doc[2 * kMiB + 50] = '\x1A';
        dir.write("codevals", kCodevals);
        dir.write("in.txt", doc);
        CutInput cut(dir.file("in.txt"), 2 * kMiB + 100, "written");
        RunResult r = tamrel_test::run_tamrel(dir.path(), {"in.txt", "out.txt"});
        bool tilde = false;
        const std::string want = model::run({pairs, ""}, doc, tilde);
        EXPECT_EQ(r, (RunResult{0, tilde ? tamrel_test::tilde_notice("out.txt") : ""}))
            << size << ": " << tamrel_test::visible(r.out);
        EXPECT_EQ(tamrel_test::first_difference(dir.read("out.txt"), want), "equal") << size;
    }
}

// Several large documents converted at once by the archive mode's threads:
// the one that shrinks the moment it is mapped fails on its own, the
// others come out whole.
TEST(MappedInputRun, ArchiveWithADocumentThatShrinksConvertsTheOthers) {
    if (tamrel_test::under_emulator()) GTEST_SKIP() << tamrel_test::kNeedsLinuxBinary;
    const std::vector<model::Pair> pairs = model::table_of_file(kCodevals);
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    TempDir dir;
    dir.write("codevals", kCodevals);
    std::vector<std::string> docs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        docs.push_back(document_of_size(3 * kMiB + i, 11 + i, kPlainPieces));
        dir.write(names[i], docs.back());
    }
    CutInput cut(dir.file("c.txt"), kMiB + 100, "mapped");
    RunResult r =
        tamrel_test::run_tamrel(dir.path(), {"-o", "out", "-j", "4", "a.txt", "b.txt", "c.txt", "d.txt"});
    EXPECT_EQ(r, (RunResult{1, tamrel_test::could_not_read("c.txt", tamrel_test::kCutShort) +
                                   tamrel_test::summary(3, 0, 0, 1)}))
        << tamrel_test::visible(r.out);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "c.txt") continue;
        bool tilde = false;
        EXPECT_EQ(tamrel_test::first_difference(dir.read("out/" + names[i]),
                                                model::run({pairs, ""}, docs[i], tilde)),
                  "equal")
            << names[i];
    }
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
}

}  // namespace
}  // namespace tamrel
