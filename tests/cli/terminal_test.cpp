// The key wait after a warning about the table. Without a terminal it must
// not wait and take nothing from standard input. On a real terminal (the
// program runs on a pseudo-terminal) it must show its warning, wait for a
// key without echoing it, go on after it, and leave the terminal's settings
// as they were, also when a signal ends the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "run_binary.h"

using namespace tamrel_test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);  // a sanitized run on a busy machine
constexpr auto kStillWaiting = std::chrono::milliseconds(300);

constexpr char kCodevals[] = "B\r\n\r\nD\r\n\r\nX\r\n";  // odd: a warning and a key wait
constexpr char kDoc[] = "The <B>quick<D> fox\r\n";
constexpr char kDocOut[] = "The quick fox\r\n";

// ---- Without a terminal ---------------------------------------------------------

struct NoTerminalCase {
    const char* name;
    std::string codevals;
    Stdin in;
    std::string stdin_bytes;
    std::vector<std::string> args;
    std::string out;      // the messages
    std::string written;  // out.txt afterwards
    bool check_taken;     // standard input must be left where it was
};

void PrintTo(const NoTerminalCase& c, std::ostream* os) { *os << c.name; }

const std::string kOddTable = kCodevals;
std::string too_many_lines() {
    std::string many;
    for (int i = 0; i < 51; ++i) many += "K" + std::to_string(i) + "\r\n\r\n";
    return many;
}
const std::vector<std::string> kFiles = {"in.txt", "out.txt"};
constexpr char kKeyDoc[] = "<K0>body <K50>text\r\n";  // K50 is past the 100th line
const std::string kOddOut = kIncompletePair + tilde_notice("out.txt");
const std::string kManyOut = kTooManyEntries + tilde_notice("out.txt");

const NoTerminalCase kNoTerminalCases[] = {
    {"odd_input_at_its_end", kOddTable, Stdin::null, "", kFiles, kOddOut, "~body ~text\r\n", false},
    {"odd_input_closed", kOddTable, Stdin::closed, "", kFiles, kOddOut, "~body ~text\r\n", false},
    {"odd_a_key_given", kOddTable, Stdin::text, "k\n", kFiles, kOddOut, "~body ~text\r\n", true},
    {"odd_last_line_without_end", "B\r\n\r\nD", Stdin::closed, "", kFiles, kOddOut, "~body ~text\r\n", false},
    {"too_many_input_at_its_end", too_many_lines(), Stdin::null, "", kFiles, kManyOut, "body ~text\r\n",
     false},
    {"too_many_input_closed", too_many_lines(), Stdin::closed, "", kFiles, kManyOut, "body ~text\r\n", false},
    {"too_many_a_key_given", too_many_lines(), Stdin::text, "\n", kFiles, kManyOut, "body ~text\r\n", true},
    // The document itself on standard input: the wait must take none of it.
    {"document_on_standard_input",
     kOddTable,
     Stdin::text,
     "hello <B>world\r\n",
     {"/dev/stdin", "out.txt"},
     kIncompletePair,
     "hello world\r\n",
     false},
};

class KeyWait : public ::testing::TestWithParam<NoTerminalCase> {};

TEST_P(KeyWait, WithoutATerminalGoesOnAndTakesNothing) {
    const NoTerminalCase& c = GetParam();
    if (c.args[0] == "/dev/stdin" && under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    TempDir dir;
    dir.write("codevals", c.codevals);
    dir.write("in.txt", kKeyDoc);
    RunResult r = run_tamrel(dir.path(), c.args, c.in, c.stdin_bytes);
    EXPECT_EQ(r, (RunResult{0, c.out})) << visible(r.out);
    EXPECT_EQ(visible(dir.read("out.txt")), visible(c.written));
    if (c.check_taken) {
        EXPECT_EQ(r.stdin_taken, 0) << "the wait took standard input";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyWait, ::testing::ValuesIn(kNoTerminalCases),
                         [](const ::testing::TestParamInfo<NoTerminalCase>& i) { return i.param.name; });

// ---- On a terminal ------------------------------------------------------------

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// In the terminal's session leader: runs tamrel as the terminal's
// foreground job, as a job-control shell does, so that ^Z can stop it, and
// ends with its status. Its pid goes out through `report`.
[[noreturn]] void run_as_job(char** argv, int report) {
    ::signal(SIGTTOU, SIG_IGN);  // to hand the terminal over from here
    pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        ::execvp(argv[0], argv);
        _exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    if (::write(report, &job, sizeof job) != static_cast<ssize_t>(sizeof job)) _exit(126);
    int st = 0;
    do {
        if (::waitpid(job, &st, WUNTRACED) != job) _exit(126);
    } while (WIFSTOPPED(st));
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
}

// In the child, before exec. A sanitized binary must not insist that its
// runtime is loaded before the preloaded library.
void preload_into_child(const char* library) {
    ::setenv("LD_PRELOAD", library, 1);
    ::setenv("ASAN_OPTIONS", asan_options_for_preload().c_str(), 1);
}

// Whether the process is stopped, as /proc tells.
bool stopped(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T';
}

// tamrel on a fresh pseudo-terminal, in cooked mode with echo; output is not
// post-processed, so what the terminal shows is the program's own bytes.
// With `as_job`, a session leader runs it as a shell would.
class TerminalRun {
public:
    // `preload`, when given, is a library the binary runs with (LD_PRELOAD).
    explicit TerminalRun(const std::string& dir, bool as_job = false, const char* preload = nullptr) {
        termios tio{};
        winsize size{24, 80, 0, 0};
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        ::tcgetattr(slave_, &tio);
        tio.c_lflag |= ICANON | ECHO | ISIG;
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::tcgetattr(slave_, &before_);

        std::vector<std::string> cmd = tamrel_command();
        cmd.push_back("in.txt");
        cmd.push_back("out.txt");
        std::vector<char*> argv;
        for (std::string& a : cmd) argv.push_back(a.data());
        argv.push_back(nullptr);
        int report[2];
        if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(master_);
            ::close(report[0]);
            // A session of its own with the terminal as its controlling
            // one, so that the terminal's ^C reaches it.
            if (::login_tty(slave_) != 0 || ::chdir(dir.c_str()) != 0) _exit(126);
            if (preload != nullptr) preload_into_child(preload);
            if (as_job) run_as_job(argv.data(), report[1]);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
        ::close(report[1]);
        job_ = pid_;
        if (as_job && ::read(report[0], &job_, sizeof job_) != static_cast<ssize_t>(sizeof job_))
            throw std::runtime_error("no job started");
        ::close(report[0]);
        // The slave stays open here too, so its settings outlive the child.
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }

    ~TerminalRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(job_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }

    // Reads what the program writes until `text` has been shown.
    bool wait_for_output(const std::string& text) {
        auto end = Clock::now() + kPatience;
        while (shown_.find(text) == std::string::npos) {
            if (Clock::now() > end || !drain(50)) return false;
        }
        return true;
    }

    // Waits until the program has put the terminal into raw mode.
    bool wait_for_raw_mode() {
        auto end = Clock::now() + kPatience;
        while (Clock::now() < end) {
            termios now{};
            ::tcgetattr(slave_, &now);
            if ((now.c_lflag & (ICANON | ECHO)) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool running() {
        if (exited_) return false;
        pid_t got = ::waitpid(pid_, &wstatus_, WNOHANG);
        if (got == pid_) exited_ = true;
        return !exited_;
    }

    void type(const std::string& keys) {
        ssize_t put = ::write(master_, keys.data(), keys.size());
        ASSERT_EQ(put, static_cast<ssize_t>(keys.size()));
    }

    void signal(int sig) { ::kill(job_, sig); }

    // Waits until tamrel itself is stopped.
    bool wait_for_stop() {
        auto end = Clock::now() + kPatience;
        while (!stopped(job_)) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Waits for the end of the run and collects the rest of its output.
    int finish() {
        auto end = Clock::now() + kPatience;
        while (running() && Clock::now() < end) drain(20);
        while (drain(20)) {
        }
        if (!exited_) return -1;
        return WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : 128 + WTERMSIG(wstatus_);
    }

    termios settings() const {
        termios now{};
        ::tcgetattr(slave_, &now);
        return now;
    }
    const termios& before() const { return before_; }
    const std::string& shown() const { return shown_; }

private:
    // Takes what is there within `ms`; false when nothing came.
    bool drain(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        ssize_t got = ::read(master_, buf, sizeof buf);
        if (got <= 0) return false;
        shown_.append(buf, static_cast<std::size_t>(got));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    pid_t job_ = -1;  // tamrel itself
    bool exited_ = false;
    int wstatus_ = 0;
    termios before_{};
    std::string shown_;
};

TEST(TerminalKeyWait, WaitsForOneKeyWithoutEchoAndRestoresTheTerminal) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux pseudo-terminal";
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    TerminalRun run(dir.path());
    ASSERT_TRUE(run.wait_for_output(kIncompletePair)) << visible(run.shown());
    ASSERT_TRUE(run.wait_for_raw_mode());

    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_TRUE(run.running()) << "the program went on without a key";
    EXPECT_FALSE(dir.exists("out.txt")) << "the output is made only after the key";

    run.type("k");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.shown(), kIncompletePair) << "the key must not be echoed: " << visible(run.shown());
    EXPECT_EQ(dir.read("out.txt"), kDocOut);
    EXPECT_TRUE(same_settings(run.settings(), run.before()));
}

TEST(TerminalKeyWait, SignalDuringTheWaitRestoresTheTerminal) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux pseudo-terminal";
    struct Row {
        const char* what;
        const char* key;  // typed on the terminal, or sent by kill when null
        int sig;
    };
    const Row rows[] = {
        {"^C typed on the terminal", "\x03", SIGINT},
        {"SIGINT sent", nullptr, SIGINT},
        {"SIGTERM sent", nullptr, SIGTERM},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        TerminalRun run(dir.path());
        ASSERT_TRUE(run.wait_for_output(kIncompletePair)) << row.what << ": " << visible(run.shown());
        ASSERT_TRUE(run.wait_for_raw_mode()) << row.what;
        if (row.key != nullptr) {
            run.type(row.key);
        } else {
            run.signal(row.sig);
        }
        EXPECT_EQ(run.finish(), 128 + row.sig) << row.what;
        EXPECT_EQ(run.shown(), kIncompletePair) << row.what << ": " << visible(run.shown());
        EXPECT_FALSE(dir.exists("out.txt")) << row.what;
        EXPECT_TRUE(same_settings(run.settings(), run.before())) << row.what;
    }
}

// ^Z at the prompt: while the run is stopped the terminal is as it was;
// continued, the wait goes on without echo until the key.
TEST(TerminalKeyWait, StopGivesTheTerminalBackUntilContinued) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux pseudo-terminal";
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    TerminalRun run(dir.path(), true);
    ASSERT_TRUE(run.wait_for_output(kIncompletePair)) << visible(run.shown());
    ASSERT_TRUE(run.wait_for_raw_mode());

    run.type("\x1a");
    ASSERT_TRUE(run.wait_for_stop());
    EXPECT_TRUE(same_settings(run.settings(), run.before())) << "stopped with the terminal still raw";

    run.signal(SIGCONT);
    ASSERT_TRUE(run.wait_for_raw_mode()) << "continued without taking the terminal again";
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(dir.exists("out.txt")) << "went on without a key";
    run.type("k");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.shown(), kIncompletePair) << visible(run.shown());
    EXPECT_EQ(dir.read("out.txt"), kDocOut);
    EXPECT_TRUE(same_settings(run.settings(), run.before()));
}

// ^Z just as the wait gives the terminal back, before it is over: continued,
// the run must leave the terminal as it was, not raw again.
TEST(TerminalKeyWait, StopAsTheWaitEndsLeavesTheTerminalAsItWas) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux pseudo-terminal";
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    TerminalRun run(dir.path(), true, STOP_AT_RESTORE);
    ASSERT_TRUE(run.wait_for_output(kIncompletePair)) << visible(run.shown());
    ASSERT_TRUE(run.wait_for_raw_mode());

    run.type("k");
    ASSERT_TRUE(run.wait_for_stop());
    EXPECT_TRUE(same_settings(run.settings(), run.before())) << "stopped with the terminal still raw";
    run.signal(SIGCONT);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.shown(), kIncompletePair) << visible(run.shown());
    EXPECT_EQ(dir.read("out.txt"), kDocOut);
    EXPECT_TRUE(same_settings(run.settings(), run.before())) << "left raw after the wait";
}

}  // namespace
