/*
 * Runs the tamrel binary as a child process and hands back what it wrote and how it ended. The
 * run_tamrel functions go through spawn and spawn_once, which fork, redirect the standard streams,
 * wait, and read the captured files back. start_in returns the pid at once instead and leaves the
 * waiting to wait_status. The state they share is the environment: TAMREL_BIN and TAMREL_EMULATOR
 * are read anew for each command, so AsNobody and ScopedEnv change later runs just by setting
 * variables while they live.
 */
#include "run_binary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "archive/record.h"

namespace tamrel_test {

std::string tamrel_binary() {
    const char* env = std::getenv("TAMREL_BIN");
    // Set but empty counts as unset.
    return env && *env ? env : TAMREL_BINARY;
}

std::vector<std::string> tamrel_command(const std::vector<std::string>& args) {
    std::vector<std::string> cmd;
    const char* emu = std::getenv("TAMREL_EMULATOR");
    if (emu && *emu) {
        // Split at white space with no regard to quotes: "setpriv --reuid=65534" gives two words,
        // which go ahead of the binary.
        std::istringstream words(emu);
        for (std::string w; words >> w;) cmd.push_back(w);
    }
    cmd.push_back(tamrel_binary());
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

bool under_emulator() {
    const char* emu = std::getenv("TAMREL_EMULATOR");
    return emu != nullptr && *emu != '\0';
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tamrel-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so path_ can be taken from templ only
    // after the call.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // A test may have taken rights away from a folder, and rm could not empty it then, so they are
    // given back first. Only rm's status counts for the message.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("could not write " + file(name));
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream f(file(name), std::ios::binary);
    // Not an exception: the text turns up in the failed comparison of the test. An empty file
    // gives "" instead.
    if (!f) return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempDir::exists(const std::string& name) const {
    struct stat st {};
    // lstat, so that a symbolic link counts even when its target is gone.
    return lstat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::names(const std::string& sub) const {
    std::vector<std::string> found;
    DIR* d = opendir(sub.empty() ? path_.c_str() : file(sub).c_str());
    // A folder that can't be opened looks the same as an empty one.
    if (d == nullptr) return found;
    while (const dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != ".stdout" && n != ".stdin" && n != ".stderr" &&
            n != tamrel::kRecordName)
            found.push_back(n);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

SmallFilesystem::SmallFilesystem(const TempDir& dir, const std::string& sub, const char* options)
    : path_(dir.file(sub)) {
    // errno is looked at only when mkdir has failed. Failures don't throw: the test has to ask
    // mounted().
    bool folder = mkdir(path_.c_str(), 0755) == 0 || errno == EEXIST;
    mounted_ = folder && mount("tmpfs", path_.c_str(), "tmpfs", 0, options) == 0;
}

SmallFilesystem::~SmallFilesystem() {
    // MNT_DETACH takes the mount out of the tree even while something in it is still open. The
    // object has to be declared after its TempDir so that it goes first.
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

AsNobody::AsNobody() : root_(geteuid() == 0) {
    if (!root_) return;
    // The old value has to be taken before setenv below replaces it; tamrel_binary() is called
    // before that for the same reason.
    const char* bin = std::getenv("TAMREL_BIN");
    if (bin != nullptr) old_bin_ = bin;
    // Named as the binary is: its extension tells the tests its messages' line end.
    const std::string copy = copy_dir_.file(std::filesystem::path(tamrel_binary()).filename().string());
    std::error_code failed;  // then the run can't start, and says so
    std::filesystem::copy_file(tamrel_binary(), copy, failed);
    // mkdtemp makes the folder for its owner only, so nobody could not enter it without this.
    chmod(copy_dir_.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
    setenv("TAMREL_BIN", copy.c_str(), 1);
    // tamrel_command puts these words ahead of the binary. under_emulator() is true from here on,
    // so spawn's second try applies to these runs too.
    setenv("TAMREL_EMULATOR", "setpriv --reuid=65534 --regid=65534 --clear-groups", 1);
}

AsNobody::~AsNobody() {
    if (!root_) return;
    unsetenv("TAMREL_EMULATOR");
    // Empty stands for a variable that was unset or empty before; either way it ends up unset.
    if (old_bin_.empty()) {
        unsetenv("TAMREL_BIN");
    } else {
        setenv("TAMREL_BIN", old_bin_.c_str(), 1);
    }
}

namespace {

// A missing file gives an empty string. spawn_once relies on that where standard output never went
// to a file.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

enum class Stdout {
    file,         // read back into RunResult::out
    broken_pipe,  // a pipe without a reader
    closed,       // descriptor 1 not open at all
};

// Runs tamrel in `dir` once; fills `usage` when given.
RunResult spawn_once(const std::string& dir, const std::vector<std::string>& args, Stdin in,
                     const std::string& stdin_bytes, struct rusage* usage, Stdout to, std::string* err) {
    std::string out_path = dir + "/.stdout";
    std::string err_path = dir + "/.stderr";
    std::string in_path = dir + "/.stdin";
    // Opened here and shared with the child, so that its position after the
    // run says how much the child took.
    int in_fd = -1;
    if (in == Stdin::text) {
        std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
        f.write(stdin_bytes.data(), static_cast<std::streamsize>(stdin_bytes.size()));
        // Closed before the file is opened for reading, so that the buffered bytes are in it.
        f.close();
        in_fd = open(in_path.c_str(), O_RDONLY);
        if (in_fd < 0) throw std::runtime_error("could not open " + in_path);
    }
    std::vector<std::string> cmd = tamrel_command(args);
    // The pointers lead into the strings of cmd, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& a : cmd) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_ends[2] = {-1, -1};
    if (to == Stdout::broken_pipe) {
        if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
        close(pipe_ends[0]);  // gone before the child can write
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (to == Stdout::closed) {
            // The next open gets the lowest free number, which is now 1; the close(fd) after each
            // dup2 below frees it again, so that 1 is still closed at the exec.
            close(1);
        } else {
            int out = to == Stdout::file ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                         : pipe_ends[1];
            // _exit, not exit: the child must not flush the stdio buffers it inherited from the
            // test or run its exit handlers. 126 means the set-up failed, 127 that the command
            // could not be run.
            if (out < 0 || dup2(out, 1) < 0) _exit(126);
            close(out);
        }
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (err != nullptr) {
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
            close(fd);
        }
        // What the binary does about a broken pipe must be its own doing.
        signal(SIGPIPE, SIG_DFL);
        // Done last: a file opened after close(0) would land on descriptor 0.
        if (in == Stdin::closed) {
            close(0);
        } else {
            int fd = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
            close(fd);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pipe_ends[1] >= 0) close(pipe_ends[1]);
    int wstatus = 0;
    // wait4 gives the usage of this one child, where getrusage would mix in earlier runs. A null
    // usage is allowed.
    if (wait4(pid, &wstatus, 0, usage) != pid) throw std::runtime_error("wait4 failed");
    RunResult r;
    // exit(3) gives 3; an end by SIGPIPE, signal 13, gives 141.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = slurp(out_path);
    if (in_fd >= 0) {
        // Parent and child share one file position since the fork: when the child has read 10 of
        // 30 bytes, this gives 10.
        r.stdin_taken = static_cast<long>(lseek(in_fd, 0, SEEK_CUR));
        close(in_fd);
    }
    // Results of the unlinks are ignored, as the file may never have been made, for example with a
    // broken pipe.
    unlink(out_path.c_str());
    if (err != nullptr) {
        *err = slurp(err_path);
        unlink(err_path.c_str());
    }
    unlink(in_path.c_str());
    return r;
}

// Runs tamrel in `dir`. Wine now and then fails to start a program at all
// (status 1 in a few ms, nothing written); tamrel itself reports every
// failure, so under an emulator such a run is taken again, once.
RunResult spawn(const std::string& dir, const std::vector<std::string>& args, Stdin in,
                const std::string& stdin_bytes, struct rusage* usage, Stdout to = Stdout::file,
                std::string* err = nullptr) {
    RunResult r = spawn_once(dir, args, in, stdin_bytes, usage, to, err);
    // Without `err` the child's standard error went to the test's own, so only standard output can
    // be judged.
    const bool nothing_written = r.out.empty() && (err == nullptr || err->empty());
    if (!under_emulator() || r.status != 1 || !nothing_written) return r;
    std::fprintf(stderr, "the emulator's run ended with status 1 and wrote nothing: run again\n");
    // This result stands, whatever it is. The input file is written and opened afresh, so the run
    // starts at its first byte again.
    return spawn_once(dir, args, in, stdin_bytes, usage, to, err);
}

}  // namespace

RunResult run_tamrel(const std::string& dir, const std::vector<std::string>& args, Stdin in,
                     const std::string& stdin_bytes) {
    return spawn(dir, args, in, stdin_bytes, nullptr);
}

FullRun run_tamrel_full(const std::string& dir, const std::vector<std::string>& args, Stdin in,
                        const std::string& stdin_bytes) {
    FullRun f;
    RunResult r = spawn(dir, args, in, stdin_bytes, nullptr, Stdout::file, &f.err);
    f.status = r.status;
    f.out = r.out;
    return f;
}

RunResult run_tamrel_broken_pipe(const std::string& dir, const std::vector<std::string>& args) {
    return spawn(dir, args, Stdin::null, "", nullptr, Stdout::broken_pipe);
}

FullRun run_tamrel_unwritable(const std::string& dir, const std::vector<std::string>& args,
                              UnwritableStdout how) {
    FullRun f;
    // From the public choice to the file's own enum, which also has the ordinary case.
    const Stdout to = how == UnwritableStdout::closed ? Stdout::closed : Stdout::broken_pipe;
    RunResult r = spawn(dir, args, Stdin::null, "", nullptr, to, &f.err);
    f.status = r.status;
    f.out = r.out;
    return f;
}

MeasuredRun run_tamrel_measured(const std::string& dir, const std::vector<std::string>& args) {
    struct rusage usage {};
    MeasuredRun m;
    m.result = spawn(dir, args, Stdin::null, "", &usage);
    // Linux counts ru_maxrss in KiB.
    m.max_rss_kib = usage.ru_maxrss;
    return m;
}

namespace {

// Ignored where the test was started, or by the test itself, they would
// stay ignored in the run.
constexpr int kSignalsToReset[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE};

// In a new child, between fork and exec: only calls that are safe there.
[[noreturn]] void exec_child(const std::string& dir, char** argv, const char* out_path, int out_flags,
                             const StartOptions& options) {
    // exec puts caught signals back to their defaults by itself but leaves ignored ones ignored.
    for (int sig : kSignalsToReset) signal(sig, SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    // Opened before the chdir below, so a relative path is taken from the test's folder, not from
    // `dir`.
    int out = open(out_path, out_flags, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    if (options.err_fd >= 0 && dup2(options.err_fd, 2) < 0) _exit(126);
    // Numbers up to 2 are the standard streams and must stay open; -1 means none was given.
    for (int fd : {in, out, options.err_fd})
        if (fd > 2) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // After this the exec stops the child with SIGTRAP, and the parent has to wait for that stop
    // and resume it.
    if (options.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNotTraced);
    execvp(argv[0], argv);
    _exit(127);
}

}  // namespace

pid_t start_in(const std::string& dir, const std::vector<std::string>& cmd, const StartOptions& options) {
    // Copied because execvp wants writable strings, and built before the fork because a child of a
    // threaded process must not allocate memory.
    std::vector<std::string> words = cmd;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const bool to_file = !options.out_file.empty();
    const char* out_path = to_file ? options.out_file.c_str() : "/dev/null";
    const int out_flags = to_file ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY;
    pid_t pid = fork();
    if (pid == 0) exec_child(dir, argv.data(), out_path, out_flags, options);
    // A failed fork's -1 goes back as it is; wait_status takes it and answers -1.
    return pid;
}

// Only the pointer to the name is kept, so the name has to outlive the object, as a literal does.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    // Kept apart from old_, so that a variable set to "" comes back as "" and isn't unset.
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_, old_.c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

std::string asan_options_for_preload() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A colon separates these options: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    return std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
}

std::size_t unnamed_files_open(pid_t pid, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The links under /proc show resolved paths, so a folder reached through a symbolic link would
    // not match as given.
    const fs::path canonical = fs::canonical(folder, error);
    if (error) return 0;
    // The system names such a file by its folder, "#" and its inode.
    const std::string unnamed = (canonical / "#").string();
    std::size_t found = 0;
    // When the process is gone the iterator starts at its end, and the count is 0.
    for (const fs::directory_entry& e :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // A descriptor may be closed between the listing and this read; it is then skipped. For
        // folder /tmp/a, a link to "/tmp/a/#77 (deleted)" counts, one to "/tmp/a/sub/#77
        // (deleted)" doesn't.
        const std::string to = fs::read_symlink(e.path(), error).string();
        if (!error && to.rfind(unnamed, 0) == 0) ++found;
    }
    return found;
}

int wait_status(pid_t pid) {
    int st = 0;
    // waitpid would take 0 or -1 to mean other children of the test, so such a pid is turned away
    // first.
    if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string first_difference(const std::string& got, const std::string& want) {
    std::size_t n = std::min(got.size(), want.size());
    std::size_t i = 0;
    while (i < n && got[i] == want[i]) ++i;
    // When one string is the start of the other, the difference is at the shorter one's end: "abc"
    // and "abcd" differ at 3.
    if (i == n && got.size() == want.size()) return "equal";
    // Up to 20 bytes before the difference are shown, in a window of 40: for i = 100, bytes 80 to
    // 119. The test keeps the unsigned subtraction from wrapping when i is below 20.
    std::size_t from = i < 20 ? 0 : i - 20;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
           ", first difference at " + std::to_string(i) + ": got \"" + visible(got.substr(from, 40)) +
           "\", want \"" + visible(want.substr(from, 40)) + "\"";
}

std::string visible(const std::string& bytes) {
    std::string v;
    char hex[8];
    // unsigned, since as a signed char 0xE9 would be negative and print as FFFFFFE9.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            v += "\\n";
        } else if (c == '\r') {
            // A backslash in the data is written as \x5C below, so it can't be mistaken for the
            // start of one of these escapes.
            v += "\\r";
        } else if (c < 0x20 || c >= 0x7F || c == '\\') {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            v += hex;
        } else {
            v += static_cast<char>(c);
        }
    }
    return v;
}

}  // namespace tamrel_test
