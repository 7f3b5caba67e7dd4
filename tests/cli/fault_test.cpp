// End to end under faults and bad input: full disks, read errors, long
// names, huge lines and hostile code-value files, and the output replaced
// only when the run succeeds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "run_binary.h"

using namespace tamrel_test;

namespace {

// The table is read as pairs of lines, a code and then its replacement. The blank lines after B
// and D are empty replacements, so <B> and <D> vanish, while <169> and <170> each become a double
// quote.
constexpr char kCodevals[] = "B\r\n\r\nD\r\n\r\n169\r\n\"\r\n170\r\n\"\r\n";
// One short input that exercises the basic conversions at once. Against kDocOut, the leading
// "@BODY TEXT = " is dropped, the underscore turns into a space, and the four codes are looked up
// in kCodevals.
constexpr char kDoc[] = "@BODY TEXT = The <B>quick<D> fox_jumps.\r\n\r\n<169>Quoted<170> text\r\n";
constexpr char kDocOut[] = "The quick fox jumps.\r\n\r\n\"Quoted\" text\r\n";

// A failed ASSERT returns from this helper alone, so the calling test is marked as failed but
// carries on. Parents have to exist already, since mkdir makes one level.
void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// The memory device `name` (null, full) as an output. Root could replace
// the machine's own with a faulty build, so root gets a node of the test's
// own in `dir`; anyone else, who can't, gets the machine's.
std::string memory_device(const TempDir& dir, const std::string& name, unsigned minor) {
    // The result is either a bare name, which the run resolves in its working folder `dir`, or an
    // absolute path. Callers pass the same string to the run and to the expected message, so the
    // two agree in both cases.
    constexpr unsigned kMemoryMajor = 1;
    // mknod is tried for root alone. If it fails even then, as it may in a container, control
    // falls through to the machine's own device.
    if (::geteuid() == 0 &&
        ::mknod(dir.file(name).c_str(), S_IFCHR | 0666, makedev(kMemoryMajor, minor)) == 0)
        return name;
    return "/dev/" + name;
}
constexpr unsigned kNullMinor = 3;
constexpr unsigned kFullMinor = 7;

// ---- Output and input that fail mid-run ------------------------------------

TEST(FaultWrite, FullDiskIsReportedWithStatus1) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    struct Row {
        const char* what;
        std::string input;
    };
    // The device accepts an open and fails each write with ENOSPC. The short input shows the error
    // when the buffer is finally flushed, the 3,145,728 bytes of x's while converting. The third
    // would end in a tilde notice if it succeeded, and the exact comparison below shows that the
    // error message stands alone.
    const Row rows[] = {
        {"small file, fails at the last flush", kDoc},
        {"larger than the write buffer", std::string(3 << 20, 'x') + "\r\n"},
        {"unmatched codes: no tilde notice", "<X> and <Y>\r\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", row.input);
        const std::string full = memory_device(dir, "full", kFullMinor);
        RunResult r = run_tamrel(dir.path(), {"in.txt", full});
        EXPECT_EQ(r, (RunResult{1, could_not_write(full, kNoSpace)})) << row.what << ": " << visible(r.out);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both 3 MiB strings.
        EXPECT_TRUE(dir.read("in.txt") == row.input) << row.what;
    }
}

// Standard output a pipe whose reader has gone, as in `tamrel a b | true`:
// the conversion still completes, and a message that can't be written
// makes the status 1.
TEST(FaultWrite, BrokenPipeOnStandardOutputFinishesTheRunWithStatus1) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    std::string big_doc;
    std::string big_out;
    // Both strings grow by one whole document at a time, so big_out stays the exact conversion of
    // big_doc however many rounds it takes to pass 3 MiB.
    while (big_doc.size() < (std::size_t{3} << 20)) {
        big_doc += kDoc;
        big_out += kDocOut;
    }
    // kCodevals has eight lines, four full pairs. A ninth line leaves a code with no replacement,
    // which draws a warning before any conversion but leaves the first four pairs in force, so the
    // expected text is still kDocOut.
    const std::string odd_codevals = std::string(kCodevals) + "B\r\n";
    struct Row {
        const char* what;
        std::string codevals;
        std::string input;
        std::string output;
        int status;
    };
    // The status depends on whether there was a message to lose: 0 for the quiet run, 1 for the
    // rest. The position of the message varies as well, before the conversion or after it, and in
    // the last row the output is too large to sit in one buffer.
    const Row rows[] = {
        {"nothing to say", kCodevals, kDoc, kDocOut, 0},
        {"the tilde notice at the end", kCodevals, "<X> and <Y>\r\n", "~ and ~\r\n", 1},
        {"a warning before the first line", odd_codevals, kDoc, kDocOut, 1},
        {"a warning, then more than the write buffer", odd_codevals, big_doc, big_out, 1},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", row.codevals);
        dir.write("in.txt", row.input);
        RunResult r = run_tamrel_broken_pipe(dir.path(), {"in.txt", "out.txt"});
        // The messages went into the broken pipe, so the status and the output file are all that
        // can be checked here.
        EXPECT_EQ(r.status, row.status) << row.what;
        EXPECT_EQ(first_difference(dir.read("out.txt"), row.output), "equal") << row.what;
    }
}

// Standard output that can't be written, as a document's output or as the
// survey's report, is said on standard error with the system's reason.
TEST(FaultWrite, UnwritableStandardOutputIsSaidWithItsReason) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        UnwritableStdout how;
        std::string err;
        bool linux_only;  // no standard output handle at all
    };
    // The same closed descriptor is reported in two ways: as an open that failed when "-" is the
    // output argument, and as a write that failed when the survey prints its report. With a broken
    // pipe both are write errors.
    const Row rows[] = {
        {"a document into a broken pipe",
         {"in.txt", "-"},
         UnwritableStdout::broken_pipe,
         could_not_write("-", kBrokenPipe),
         false},
        {"a document with no standard output",
         {"in.txt", "-"},
         UnwritableStdout::closed,
         could_not_open("-", kBadDescriptor),
         true},
        {"the survey's report into a broken pipe",
         {"--survey", "in.txt"},
         UnwritableStdout::broken_pipe,
         could_not_write("-", kBrokenPipe),
         false},
        {"the survey's report with no standard output",
         {"--survey", "in.txt"},
         UnwritableStdout::closed,
         could_not_write("-", kBadDescriptor),
         true},
    };
    for (const Row& row : rows) {
        if (row.linux_only && under_emulator()) continue;
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        const FullRun r = run_tamrel_unwritable(dir.path(), row.args, row.how);
        EXPECT_EQ(r.status, 1) << row.what;
        EXPECT_EQ(r.err, row.err) << row.what << ": " << visible(r.err);
    }
}

// The same failing source is used first as the input document and then as the code-value table. In
// both cases the run has to name what it was reading and leave no out.txt behind.
TEST(FaultRead, ReadErrorsAreReportedWithStatus1) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    // Reading /proc/self/mem at offset 0 fails with EIO.
    {
        TempDir dir;
        dir.write("codevals", kCodevals);
        RunResult r = run_tamrel(dir.path(), {"/proc/self/mem", "out.txt"});
        EXPECT_EQ(r, (RunResult{1, could_not_read("/proc/self/mem", kInputOutputError)})) << visible(r.out);
        EXPECT_FALSE(dir.exists("out.txt"));
    }
    {
        TempDir dir;
        dir.write("in.txt", kDoc);
        // The table is found under its default name, so the message says "codevals" and not where
        // the link leads. The self part of the path resolves to whichever process opens it, here
        // the binary under test.
        ASSERT_EQ(::symlink("/proc/self/mem", dir.file("codevals").c_str()), 0);
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
        EXPECT_EQ(r, (RunResult{1, could_not_read("codevals", kInputOutputError)})) << visible(r.out);
        EXPECT_FALSE(dir.exists("out.txt"));
    }
}

// ---- Long names and drop lists ----------------------------------------------

TEST(FaultLongNames, FileNamesOf200CharactersAndMore) {
    // 240 letters and ".txt" make 244 characters, long but within the 255 bytes that Linux allows
    // for one name.
    const std::string in_name = std::string(240, 'i') + ".txt";
    const std::string out_name = std::string(240, 'o') + ".txt";
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write(in_name, kDoc + std::string("<X>\r\n"));
    RunResult r = run_tamrel(dir.path(), {in_name, out_name});
    EXPECT_EQ(r, (RunResult{0, tilde_notice(out_name)})) << visible(r.out);
    EXPECT_EQ(dir.read(out_name), kDocOut + std::string("~\r\n"));

    // 300 characters is over the limit for a single name, so the system refuses the open itself.
    // The output name is still the valid one from the first run, which leaves the input as the
    // sole cause of the error.
    const std::string missing = std::string(300, 'm');
    r = run_tamrel(dir.path(), {missing, out_name});
    EXPECT_EQ(r, (RunResult{1, could_not_open(missing, kNameTooLong)})) << visible(r.out);
}

TEST(FaultLongNames, DeepPathsOfMoreThan500Characters) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    TempDir dir;
    dir.write("codevals", kCodevals);
    std::string deep;
    // Each round adds 201 characters and makes that folder before going deeper, since mkdir needs
    // the parent. The final prefix is 603 characters: every part is within the limit for a name
    // while the whole path is far longer than one.
    for (int level = 0; level < 3; ++level) {
        deep += std::string(200, static_cast<char>('a' + level)) + "/";
        make_dir(dir.file(deep));
    }
    dir.write(deep + "in.txt", kDoc);
    const std::string out = deep + std::string(200, 'o');
    RunResult r = run_tamrel(dir.path(), {deep + "in.txt", out});
    EXPECT_EQ(r, (RunResult{0, ""}));
    EXPECT_EQ(dir.read(out), kDocOut);
    // Giving the same path twice has to be refused before anything is written, and the message has
    // to carry the long name in full.
    r = run_tamrel(dir.path(), {deep + "in.txt", deep + "in.txt"});
    EXPECT_EQ(r, (RunResult{1, same_file(deep + "in.txt")}));
}

TEST(FaultLongNames, DropListsOf200CharactersAndMore) {
    // Every printable byte but the digits and D and J, twice over; with the
    // bytes above 0x7F once more where the command line carries them as is.
    std::string ascii;
    // '!' to '~' is 94 characters; without the ten digits, D and J that leaves 82. D and the
    // digits stay out so that <D> and <169> still reach the table, and J so that <J2> is set off
    // on its own line.
    for (int c = '!'; c <= '~'; ++c)
        if (!(c >= '0' && c <= '9') && c != 'D' && c != 'J') ascii.push_back(static_cast<char>(c));
    // 82 characters and the 128 values from 0x80 to 0xFF give 210, past the 200 the test asks for.
    // The other row gets there by repetition, 3 times 82 being 246.
    std::string high = ascii;
    for (int c = 0x80; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));
    struct Row {
        const char* what;
        std::string drop;
        bool linux_only;
    };
    // Repeated letters must act as if given once. The Linux row adds the high bytes, which changes
    // the fate of the last code in the input, <\xC4>.
    const Row rows[] = {
        {"printable, repeated", ascii + ascii + ascii, false},
        {"with every byte above 0x7F", high, true},
    };
    for (const Row& row : rows) {
        if (row.linux_only && under_emulator()) continue;
        ASSERT_GE(row.drop.size(), 200u);
        TempDir dir;
        dir.write("codevals", "D\r\n[d]\r\n169\r\n\"\r\n");
        // Traced through: <B>, <$Iindex>, <F255> and <P10> begin with listed characters and
        // vanish, <D> becomes [d], <J2> is set off by blank lines, and <169> becomes a quote.
        // <\xC4> is dropped when the high bytes are listed; otherwise it is unknown and becomes a
        // tilde, which also brings the notice.
        dir.write("in.txt", "<B>bold<D> <$Iindex><J2><F255>x<P10><169>q<\xC4>\r\n");
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt", row.drop});
        EXPECT_EQ(r, (RunResult{0, row.linux_only ? "" : tilde_notice("out.txt")})) << row.what;
        EXPECT_EQ(dir.read("out.txt"),
                  std::string("bold[d] \r\n\r\nJ2\r\n\r\nx\"q") + (row.linux_only ? "" : "~") + "\r\n")
            << row.what;
    }
}

// ---- A huge line ------------------------------------------------------------

TEST(FaultHugeInput, LineOf64MiBConvertsWholeInBoundedMemory) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    const std::string piece = "Ventura <B>Publisher<D> reads <169>tagged<170> text_with codes. ";
    const std::string piece_out = "Ventura Publisher reads \"tagged\" text with codes. ";
    // 64 MiB is 67,108,864 bytes. The piece is 64 bytes long, so 1,048,576 copies fill the line
    // exactly, with a code or an underscore recurring throughout.
    const std::size_t line_len = std::size_t{64} << 20;
    std::string in;
    std::string want;
    in.reserve(line_len + 2);
    want.reserve(line_len);
    // The two strings grow in step, so want is the conversion of in at any length. Each output
    // piece is 50 bytes against 64, which is why the smaller reserve is enough for it.
    while (in.size() + piece.size() <= line_len) {
        in += piece;
        want += piece_out;
    }
    in += "\r\n";
    want += "\r\n";
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", in);
    MeasuredRun m = run_tamrel_measured(dir.path(), {"in.txt", "out.txt"});
    EXPECT_EQ(m.result, (RunResult{0, ""})) << visible(m.result.out);
    // first_difference gives a short description to compare, where EXPECT_EQ on the strings
    // themselves could print tens of megabytes.
    EXPECT_EQ(first_difference(dir.read("out.txt"), want), "equal");
    // In KiB, to match the unit of max_rss_kib: 65,536 for this line, which puts the limit below
    // at 262,144 KiB, or 256 MiB.
    long line_kib = static_cast<long>(line_len >> 10);
    RecordProperty("max_rss_kib", std::to_string(m.max_rss_kib));
    std::printf("peak memory for a line of %ld KiB: %ld KiB\n", line_kib, m.max_rss_kib);
// A sanitized build keeps freed memory in quarantine: its peak says nothing.
#if !defined(TAMREL_SANITIZED)
    // The reader's buffer may grow to a few times the line; never more.
    EXPECT_LE(m.max_rss_kib, 4 * line_kib) << "peak memory " << m.max_rss_kib << " KiB";
#endif
}

// Seconds one run takes, whole process.
double seconds_of_run(const TempDir& dir, const std::vector<std::string>& args, RunResult& r) {
    // The steady clock can't jump when the system time is set. The result goes out through `r`, so
    // callers check it after the clock has stopped and their comparisons are not timed.
    auto start = std::chrono::steady_clock::now();
    r = run_tamrel(dir.path(), args);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Codes that run over a line end, between two lines longer than a read:
// each such code must not make the reader look again at the long line.
TEST(FaultHugeInput, CodesOverLineEndsBetweenLongLinesCostLinearTime) {
    const std::string piece = "plain words and more plain words ";
    std::string long_line;
    while (long_line.size() < (std::size_t{4} << 20)) long_line += piece;
    // Enough to make a rescan stand out: 8,000 looks at a 4 MiB line would be over 31 GiB of
    // scanning, against the roughly 8 MiB that the file holds.
    const int codes = 8000;
    std::string shaped = long_line + "\r\n";
    std::string shaped_out = long_line + "\r\n";
    for (int i = 0; i < codes; ++i) {
        shaped += "<F\r\n>\r\n";
        // The code's content is F and a line end. Two line ends go before it and two after, and
        // the input line's own end follows, so F is preceded by two and followed by four.
        shaped_out += "\r\n\r\nF\r\n\r\n\r\n\r\n";  // set off, on its own line
    }
    shaped += long_line + "\r\n";
    shaped_out += long_line + "\r\n";
    // The same number of bytes in lines of 1,000 that need nothing done.
    std::string split;
    while (split.size() < shaped.size()) split += std::string(998, 'w') + "\r\n";

    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("shaped.txt", shaped);
    // This file needs no conversion, so the input string itself serves as the expected output
    // further down.
    dir.write("split.txt", split);
    // The best of a few tries, and a floor under the split file's time, so
    // that a busy machine does not fail the test.
    constexpr double kFloor = 0.1;
    // With the floor, the limit is never under 0.3 s: a split time of 0.02 s counts as 0.1 s,
    // while one of 0.5 s allows 1.5 s.
    constexpr double kRatio = 3;
    double best_shaped = 1e9;
    double best_split = 1e9;
    // Both files are timed in every attempt, and each best time is kept separately. The outputs
    // are checked each time too, so a fast but wrong run can't pass.
    for (int attempt = 0; attempt < 3; ++attempt) {
        RunResult r;
        best_split = std::min(best_split, seconds_of_run(dir, {"split.txt", "split.out"}, r));
        ASSERT_EQ(r, (RunResult{0, ""})) << visible(r.out);
        ASSERT_EQ(first_difference(dir.read("split.out"), split), "equal");
        best_shaped = std::min(best_shaped, seconds_of_run(dir, {"shaped.txt", "shaped.out"}, r));
        ASSERT_EQ(r, (RunResult{0, ""})) << visible(r.out);
        ASSERT_EQ(first_difference(dir.read("shaped.out"), shaped_out), "equal");
        // The same condition as the final check, so the loop stops as soon as the test is sure to
        // pass and a slow machine alone uses up all three attempts.
        if (best_shaped <= kRatio * std::max(best_split, kFloor)) break;
    }
    std::printf("codes between long lines: %.3f s, the same bytes in short lines: %.3f s\n", best_shaped,
                best_split);
    EXPECT_LE(best_shaped, kRatio * std::max(best_split, kFloor));
}

// ---- Hostile code-value files -------------------------------------------------

TEST(FaultCodevals, TenThousandLines) {
    struct Row {
        const char* what;
        int lines;
        std::string warning;
    };
    // 10,000 lines are 5,000 pairs, far more than the table takes. With one line more, the last is
    // K5000 without a replacement, and the warning about the incomplete pair is expected in place
    // of the one about the size.
    const Row rows[] = {
        {"even", 10000, kTooManyEntries},
        {"odd", 10001, kIncompletePair},
    };
    for (const Row& row : rows) {
        std::string codevals;
        for (int i = 0; i < row.lines; ++i)
            codevals += (i % 2 == 0 ? "K" : "R") + std::to_string(i / 2) + "\r\n";
        TempDir dir;
        dir.write("codevals", codevals);
        dir.write("in.txt", "<K0> <K49> <K50> <K4999>\r\n");
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
        EXPECT_EQ(r, (RunResult{0, row.warning + tilde_notice("out.txt")}))
            << row.what << ": " << visible(r.out);
        // The first 50 pairs, K0 to K49, stay usable although the file is too long. K50 and K4999
        // lie beyond them and come out as tildes.
        EXPECT_EQ(dir.read("out.txt"), "R0 R49 ~ ~\r\n") << row.what;
    }
}

TEST(FaultCodevals, LinesOf100000Characters) {
    const std::string key(100000, 'a');
    // The differing last character would show a replacement that lost its tail, which a run of x's
    // alone could hide from the eye.
    const std::string repl = std::string(99999, 'x') + "y";
    const std::string zs(100000, 'z');
    TempDir dir;
    dir.write("codevals", key + "\r\n" + repl + "\r\nb\r\n" + zs + "\r\n");
    // Four lookups: the full key, a much shorter code that begins it, the key with one letter too
    // many, and a short key with a long replacement. The first two give the same replacement and
    // the third gives a tilde, so a code may be shorter than its key but not longer.
    dir.write("in.txt", "<" + key + ">|<aaa>|<" + key + "a>|<b>\r\n");
    RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
    EXPECT_EQ(r, (RunResult{0, tilde_notice("out.txt")})) << visible(r.out);
    EXPECT_EQ(first_difference(dir.read("out.txt"), repl + "|" + repl + "|~|" + zs + "\r\n"), "equal");
}

// How many lines a DOS text reader sees in `bytes`.
std::size_t dos_line_count(const std::string& bytes) {
    // Ctrl-Z ends a DOS text file, so nothing from it onwards counts. With no Ctrl-Z, find returns
    // npos and substr keeps the whole string.
    std::string text = bytes.substr(0, bytes.find('\x1A'));
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // A last line without a line feed counts as well: "a\nb" has two lines, "a\n" one and an empty
    // text none.
    return lines + (!text.empty() && text.back() != '\n');
}

TEST(FaultCodevals, RandomBytes) {
    // A fixed seed gives the same bytes in every run, so a failure can be repeated and the
    // expected output can be written out in full.
    std::mt19937 gen(20240611);  // the engine's output is the same everywhere
    std::string noise(64 << 10, '\0');
    for (char& c : noise) c = static_cast<char>(gen() & 0xFF);
    std::string no_ctrl_z = noise;
    for (char& c : no_ctrl_z)
        if (c == '\x1A') c = 'z';
    // The first table stops at its first Ctrl-Z, and the second is read through all 65,536 bytes,
    // so the noise is tried both cut short and at full length.
    for (const std::string& codevals : {noise, no_ctrl_z}) {
        std::size_t lines = dos_line_count(codevals);
        // The odd count is tested first because an incomplete pair takes precedence over too many
        // entries, as in the 10,001-line case above. More than 100 lines means more than 50 pairs.
        std::string warning = lines % 2 == 1 ? kIncompletePair : lines > 100 ? kTooManyEntries : "";
        TempDir dir;
        dir.write("codevals", codevals);
        dir.write("in.txt", "@BODY = plain words <Jx> and <> end_\r\n");
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
        EXPECT_EQ(r, (RunResult{0, warning})) << lines << " lines: " << visible(r.out);
        // Neither table changes the conversion: the tag is dropped, the underscore becomes a
        // space, and <Jx> and the empty code <> are each set off by two line ends on both sides.
        EXPECT_EQ(dir.read("out.txt"), "plain words \r\n\r\nJx\r\n\r\n and \r\n\r\n\r\n\r\n end \r\n");
    }
}

// ---- The output replaced only when the run succeeds ------------------------

constexpr char kOldOutput[] = "the good output of an earlier run\r\n";

using Names = std::vector<std::string>;

TEST(Replace, FailedRunsLeaveTheOldOutputAndNoTemporaryFile) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        bool linux_only;
        // Defaults to true, so a row that needs the table can leave it out; the first row alone
        // sets it to false.
        bool with_codevals = true;
    };
    const Row rows[] = {
        {"codevals missing",
         {"in.txt", "out.txt"},
         could_not_open_table("codevals", kNoSuchFile),
         false,
         false},
        {"the table of -t missing",
         {"-t", "none", "in.txt", "out.txt"},
         could_not_open_table("none", kNoSuchFile),
         false},
        {"the table unreadable",
         {"-t", "/proc/self/mem", "in.txt", "out.txt"},
         could_not_read("/proc/self/mem", kInputOutputError),
         true},
        {"the input unreadable",
         {"/proc/self/mem", "out.txt"},
         could_not_read("/proc/self/mem", kInputOutputError),
         true},
    };
    for (const Row& row : rows) {
        if (row.linux_only && under_emulator()) continue;
        TempDir dir;
        if (row.with_codevals) dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        dir.write("out.txt", kOldOutput);
        RunResult r = run_tamrel(dir.path(), row.args);
        EXPECT_EQ(r, (RunResult{1, row.out})) << row.what << ": " << visible(r.out);
        EXPECT_EQ(dir.read("out.txt"), kOldOutput) << row.what;
        // The exact list of the folder is what shows that no temporary file is left. It is
        // compared in alphabetical order, which is why codevals goes in at the front.
        Names want{"in.txt", "out.txt"};
        if (row.with_codevals) want.insert(want.begin(), "codevals");
        EXPECT_EQ(dir.names(), want) << row.what;
    }
}

TEST(Replace, FullDiskLeavesTheOldOutput) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    TempDir dir;
    SmallFilesystem fs(dir, "small", "size=64k");
    if (!fs.mounted()) GTEST_SKIP() << kNeedsRootToMount;
    dir.write("codevals", kCodevals);
    // 200,002 bytes can't fit in the 64 KiB of the small filesystem, so the write has to run out
    // of space. The input lies outside it and takes up none of that room.
    dir.write("big.txt", std::string(200000, 'x') + "\r\n");
    dir.write("in.txt", kDoc);
    dir.write("small/out.txt", kOldOutput);

    RunResult r = run_tamrel(dir.path(), {"big.txt", "small/out.txt"});
    EXPECT_EQ(r, (RunResult{1, could_not_write("small/out.txt", kNoSpace)})) << visible(r.out);
    EXPECT_EQ(dir.read("small/out.txt"), kOldOutput);
    // A leftover temporary file would also go on holding the space, and the second run, which
    // should fit, could then fail.
    EXPECT_EQ(dir.names("small"), (Names{"out.txt"}));
    // What fits is written as ever.
    r = run_tamrel(dir.path(), {"in.txt", "small/out.txt"});
    EXPECT_EQ(r, (RunResult{0, ""})) << visible(r.out);
    EXPECT_EQ(dir.read("small/out.txt"), kDocOut);
    EXPECT_EQ(dir.names("small"), (Names{"out.txt"}));
}

// No file at all can be made on a disk that has no inodes left: that is a
// full disk too, not a folder to be written past, and the output stays.
TEST(Replace, NoRoomForATemporaryFileLeavesTheOldOutput) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    TempDir dir;
    SmallFilesystem fs(dir, "small", "size=64k,nr_inodes=8");
    if (!fs.mounted()) GTEST_SKIP() << kNeedsRootToMount;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    // Written before the inodes are used up, since afterwards this file could not be created
    // either.
    dir.write("small/out.txt", kOldOutput);
    // The files are empty, so they use up inodes and not data space. With eight inodes the loop
    // breaks at the first failed open, long before its limit of 100.
    for (int i = 0; i < 100; ++i) {
        std::string name = dir.file("small/fill" + std::to_string(i));
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) break;
        ::close(fd);
    }
    RunResult r = run_tamrel(dir.path(), {"in.txt", "small/out.txt"});
    // The failure comes when a file is created and not when data is written, so the message is the
    // one for opening, with the same reason as a full disk.
    EXPECT_EQ(r, (RunResult{1, could_not_open("small/out.txt", kNoSpace)})) << visible(r.out);
    EXPECT_EQ(dir.read("small/out.txt"), kOldOutput);
}

// In a folder with the sticky bit, another user's output may be written but
// not renamed over: it is written directly, as before there were temporary
// files. Run as nobody, which needs root to set up.
TEST(Replace, OthersFileInAStickyFolderIsWrittenDirectly) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: runs the binary as another user";
    AsNobody nobody;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    make_dir(dir.file("shared"));
    // Set with chmod because the umask does not touch it. The leading 1 is the sticky bit: anyone
    // may add files, but one can be renamed over or removed just by its owner, the folder's owner
    // or root.
    ASSERT_EQ(::chmod(dir.file("shared").c_str(), 01777), 0);
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    dir.write("shared/out.txt", kOldOutput);
    // Writable by everyone, so opening it succeeds for the other user while replacing it by a
    // rename does not. The test depends on exactly this difference.
    ASSERT_EQ(::chmod(dir.file("shared/out.txt").c_str(), 0666), 0);
    for (const char* name : {"codevals", "in.txt"}) ASSERT_EQ(::chmod(dir.file(name).c_str(), 0644), 0);
    RunResult r = run_tamrel(dir.path(), {"in.txt", "shared/out.txt"});
    // No setpriv, or no way to run the copy.
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "could not run the binary as nobody";
    EXPECT_EQ(r, (RunResult{0, ""}));
    EXPECT_EQ(dir.read("shared/out.txt"), kDocOut);
    EXPECT_EQ(dir.names("shared"), (Names{"out.txt"}));
}

// The input comes through a FIFO, so the run is still going when the
// signal comes: its temporary output is there, partly written.
TEST(Replace, SignalDuringTheRunLeavesTheOldOutput) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a write to a FIFO whose reader has died fails with an error that the
    // ASSERT reports, instead of killing the test program. Each signal in the list ends a process
    // by default.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("out.txt", kOldOutput);
        ASSERT_EQ(::mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
        pid_t pid = start_in(dir.path(), tamrel_command({"in.fifo", "out.txt"}));
        ASSERT_GE(pid, 0);
        // Opening a FIFO for writing blocks until someone opens it for reading, so the run has to
        // be started first.
        int fifo = ::open(dir.file("in.fifo").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        // 66 bytes of document and 4,002 of filler make 4,068, below the 4,096 that Linux writes
        // to a pipe as one unit, so a blocking write is not split. 300 pieces are about 1.2 MB,
        // far more than a pipe holds by default, so the loop can't finish unless the run is
        // reading.
        const std::string piece = std::string(kDoc) + std::string(4000, 'y') + "\r\n";
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(::write(fifo, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        // The temporary output is there once the run converts.
        bool temp_seen = false;
        // Polls for at most about ten seconds, 1,000 waits of 10 ms. The folder starts with three
        // names, codevals, in.fifo and out.txt, so a fourth is the temporary output.
        for (int tries = 0; tries < 1000 && !temp_seen; ++tries) {
            temp_seen = dir.names().size() > 3;
            if (!temp_seen) ::usleep(10000);
        }
        EXPECT_TRUE(temp_seen) << "signal " << sig;
        ::kill(pid, sig);
        int st = 0;
        // The FIFO stays open until the process has been collected. Closing it earlier would give
        // the run an end of input, and it might finish normally and replace the output before the
        // signal took effect.
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        ::close(fifo);
        // The run must die of the signal itself, so that a calling shell sees the true cause, and
        // not exit with a status of its own after cleaning up.
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "signal " << sig << ", status " << st;
        EXPECT_EQ(dir.read("out.txt"), kOldOutput) << "signal " << sig;
        EXPECT_EQ(dir.names(), (Names{"codevals", "in.fifo", "out.txt"})) << "signal " << sig;
    }
}

// Also under the emulator: a Windows build must replace the file too.
TEST(Replace, LinkAsOutputIsFollowedAndKept) {
    struct Row {
        const char* what;
        const char* link;  // named as the output
        const char* dest;  // what the link holds
        const char* file;  // the file written
        bool file_exists;  // before the run
        bool linux_only;
    };
    const Row rows[] = {
        {"link to a file", "link.txt", "real.txt", "real.txt", true, false},
        {"relative link in a folder", "sub/link.txt", "../real.txt", "real.txt", true, false},
        {"link to a link", "link.txt", "sub/link2.txt", "real.txt", true, false},
        // Windows opens no dangling link: the link itself is replaced there.
        {"link to a file not there yet", "link.txt", "new.txt", "new.txt", false, true},
    };
    for (const Row& row : rows) {
        if (row.linux_only && under_emulator()) continue;
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        make_dir(dir.file("sub"));
        if (row.file_exists) dir.write(row.file, kOldOutput);
        // Made in every row, though one alone goes through it, so that the folder's expected
        // contents differ just by link.txt. A relative link is resolved from the folder it lies
        // in, hence the "../".
        ASSERT_EQ(::symlink("../real.txt", dir.file("sub/link2.txt").c_str()), 0);
        ASSERT_EQ(::symlink(row.dest, dir.file(row.link).c_str()), 0);
        RunResult r = run_tamrel(dir.path(), {"in.txt", row.link});
        EXPECT_EQ(r, (RunResult{0, ""})) << row.what << ": " << visible(r.out);
        EXPECT_EQ(dir.read(row.file), kDocOut) << row.what;
        // lstat looks at the link itself. stat would follow it and report a regular file whether
        // or not the link had survived.
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file(row.link).c_str(), &st), 0) << row.what;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.what << ": the link was replaced";
        // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is held
        // back from the call.
        char held[64] = {};
        ASSERT_GT(::readlink(dir.file(row.link).c_str(), held, sizeof held - 1), 0);
        EXPECT_STREQ(held, row.dest) << row.what;
        // A temporary file left beside the link, and not beside the file it leads to, would show
        // up here.
        Names in_sub{"link2.txt"};
        if (std::string(row.link) == "sub/link.txt") in_sub.insert(in_sub.begin(), "link.txt");
        EXPECT_EQ(dir.names("sub"), in_sub) << row.what;
    }
}

TEST(Replace, DevicesAndFifosAreWrittenDirectly) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc + std::string("<X>\r\n"));
    const std::string converted = kDocOut + std::string("~\r\n");

    const std::string null = memory_device(dir, "null", kNullMinor);
    RunResult r = run_tamrel(dir.path(), {"in.txt", null});
    EXPECT_EQ(r, (RunResult{0, tilde_notice(null)})) << visible(r.out);
    struct stat st {};
    // A bare name is relative to the run's folder and not to the test's, so it needs the folder
    // put in front; an absolute path is used as it is.
    ASSERT_EQ(::lstat((null[0] == '/' ? null : dir.file(null)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << null << " was replaced";

    // Standard output is a file here, which must not be swapped for another.
    dir.write("plain.txt", kDoc);
    // The converted text has to arrive in r.out. If a new file were renamed into place, the
    // descriptor the test reads from would still refer to the old one and stay empty.
    r = run_tamrel(dir.path(), {"plain.txt", "/dev/stdout"});
    EXPECT_EQ(r, (RunResult{0, kDocOut})) << visible(r.out);

    ASSERT_EQ(::mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    std::string read_back;
    // Opening either end of a FIFO waits for the other, so reading needs a thread of its own while
    // this one waits for the run. The loop ends when the writer closes its end and read returns 0.
    std::thread reader([&] {
        int fd = ::open(dir.file("out.fifo").c_str(), O_RDONLY);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) read_back.append(buf, n);
        if (fd >= 0) ::close(fd);
    });
    r = run_tamrel(dir.path(), {"in.txt", "out.fifo"});
    // The join comes before read_back is looked at: it ensures that all the data is in and that
    // the two threads do not touch the string at once.
    reader.join();
    EXPECT_EQ(r, (RunResult{0, tilde_notice("out.fifo")})) << visible(r.out);
    EXPECT_EQ(read_back, converted);
    ASSERT_EQ(::lstat(dir.file("out.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    Names left{"codevals", "in.txt", "out.fifo", "plain.txt"};
    // The node is there when the test made its own. Index 2 keeps the list in order, after in.txt
    // and before out.fifo.
    if (null == "null") left.insert(left.begin() + 2, "null");
    EXPECT_EQ(dir.names(), left);
}

TEST(Replace, PermissionBitsAreKept) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    struct Row {
        const char* what;
        int existing;  // the old output's mode, or -1 for none
        mode_t umask;
        int want;
    };
    // An existing file keeps its mode whatever the umask: 0755 survives 077, which would have cut
    // a new file to 0600. A new file gets 0666 less the umask, so 027 gives 0640.
    const Row rows[] = {
        {"existing 0640", 0640, 022, 0640}, {"existing 0755", 0755, 077, 0755},
        {"existing 0600", 0600, 0, 0600},   {"new, umask 022", -1, 022, 0644},
        {"new, umask 027", -1, 027, 0640},  {"new, umask 0", -1, 0, 0666},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        if (row.existing >= 0) {
            dir.write("out.txt", kOldOutput);
            ASSERT_EQ(::chmod(dir.file("out.txt").c_str(), static_cast<mode_t>(row.existing)), 0);
        }
        // The umask belongs to the whole process and is inherited by the run. It is set after the
        // input files are made and put back at once, so it affects nothing else in the test.
        mode_t old_mask = ::umask(row.umask);
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
        ::umask(old_mask);
        EXPECT_EQ(r, (RunResult{0, ""})) << row.what;
        EXPECT_EQ(dir.read("out.txt"), kDocOut) << row.what;
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("out.txt").c_str(), &st), 0);
        // The mask removes the file type from st_mode and keeps the permission, set-user-ID,
        // set-group-ID and sticky bits, so a stray special bit would fail the comparison too.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(row.want)) << row.what;
    }
}

// A folder nobody may enter and read: its folders searchable, its files readable.
void open_to_all(const TempDir& dir) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const std::string& name : dir.names()) {
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0) << name;
        ASSERT_EQ(::chmod(dir.file(name).c_str(), S_ISDIR(st.st_mode) ? 0755 : 0644), 0) << name;
    }
}

TEST(Replace, ReadOnlyOutputAndReadOnlyFolder) {
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    // Root passes permission checks, so read-only modes would prove nothing if the binary ran with
    // root's rights.
    AsNobody nobody;
    {
        // A trial run that touches no files tells a machine where the binary can't be started this
        // way from a real failure in the cases below.
        TempDir probe;
        open_to_all(probe);
        if (run_tamrel(probe.path(), {"--version"}).status != 0)
            GTEST_SKIP() << "could not run the binary without root's rights";
    }
    {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        dir.write("out.txt", kOldOutput);
        open_to_all(dir);
        // A rename asks for rights on the folder and not on the file, so replacing by rename could
        // get round this mode. The run has to refuse all the same and leave the contents alone.
        ASSERT_EQ(::chmod(dir.file("out.txt").c_str(), 0444), 0);
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
        EXPECT_EQ(r, (RunResult{1, could_not_open("out.txt", kPermissionDenied)})) << visible(r.out);
        EXPECT_EQ(dir.read("out.txt"), kOldOutput);
    }
    {
        // No new file in the folder, but the output takes writing: written
        // directly, as ever.
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        make_dir(dir.file("ro"));
        dir.write("ro/out.txt", kOldOutput);
        open_to_all(dir);
        ASSERT_EQ(::chmod(dir.file("ro/out.txt").c_str(), 0666), 0);
        // Comes last because the file inside could not be created once the folder refuses writing.
        // The 0666 on the file is what still lets the run open it.
        ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);
        RunResult r = run_tamrel(dir.path(), {"in.txt", "ro/out.txt"});
        EXPECT_EQ(r, (RunResult{0, ""})) << visible(r.out);
        EXPECT_EQ(dir.read("ro/out.txt"), kDocOut);
        EXPECT_EQ(dir.names("ro"), (Names{"out.txt"}));
    }
}

}  // namespace
