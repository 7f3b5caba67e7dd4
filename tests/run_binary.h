// Runs the real tamrel binary in a temporary folder for end-to-end tests.
#ifndef TAMREL_RUN_BINARY_H
#define TAMREL_RUN_BINARY_H

#include <sys/types.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// TAMREL_SANITIZED: built with AddressSanitizer, whose allocator keeps
// freed memory and reserves much address space, so that figures of memory
// say nothing about the program.
#if defined(__SANITIZE_ADDRESS__)
#define TAMREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMREL_SANITIZED 1
#endif
#endif

namespace tamrel_test {

enum class Stdin {
    null,    // /dev/null: at end of input at once
    closed,  // descriptor 0 not open at all
    text,    // the given bytes, from a file
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output, byte for byte
    // With Stdin::text: how many of its bytes the run took (read or not,
    // it shares the parent's position in the file).
    long stdin_taken = 0;
    bool operator==(const RunResult& o) const { return status == o.status && out == o.out; }
};

// The binary under test: $TAMREL_BIN, else the one this build made. A
// non-empty $TAMREL_EMULATOR runs it (for example under wine). The command
// is the one that runs it with `args`.
std::string tamrel_binary();
std::vector<std::string> tamrel_command(const std::vector<std::string>& args = {});

// Whether $TAMREL_EMULATOR is set (the binary is, say, tamrel.exe under
// wine). Tests of things that only a Linux binary can meet (/dev/full,
// /proc, ptys, file modes) skip themselves then:
//   if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
bool under_emulator();
constexpr char kNeedsLinuxBinary[] = "needs the Linux binary, not one under an emulator";

// A fresh folder, removed again when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in `sub` (the folder itself when empty), sorted, without
    // the files that run_tamrel keeps its standard streams in and the
    // archive mode's record of results.
    std::vector<std::string> names(const std::string& sub = "") const;

private:
    std::string path_;
};

// A tmpfs of its own at `sub` in a test's folder (made when missing),
// mounted with `options` such as "size=64k"; unmounted when it goes, before
// the folder it is in is removed. Mounting needs root.
class SmallFilesystem {
public:
    SmallFilesystem(const TempDir& dir, const std::string& sub, const char* options);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};
constexpr char kNeedsRootToMount[] = "needs root: mounts a small tmpfs (and the right to mount here)";

// Where the tests run as root, who reads and writes every file, runs the
// binary as nobody while it lives; nobody runs a copy of it in a folder
// open to all, since the build may lie where only root may go. Does
// nothing for an ordinary user. A run that can't be started as nobody
// ends with status 126 or 127.
class AsNobody {
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    bool root_;
    TempDir copy_dir_;
    std::string old_bin_;
};

// Runs tamrel with `args` in folder `dir`.
RunResult run_tamrel(const std::string& dir, const std::vector<std::string>& args, Stdin in = Stdin::null,
                     const std::string& stdin_bytes = "");

// A run with standard error kept apart from standard output.
struct FullRun {
    int status = -1;
    std::string out;
    std::string err;
    bool operator==(const FullRun& o) const { return status == o.status && out == o.out && err == o.err; }
};
FullRun run_tamrel_full(const std::string& dir, const std::vector<std::string>& args, Stdin in = Stdin::null,
                        const std::string& stdin_bytes = "");

// A run with standard input at end and standard output a pipe whose
// reader has gone: every write there fails. `out` stays empty.
RunResult run_tamrel_broken_pipe(const std::string& dir, const std::vector<std::string>& args);

// A run whose standard output can't be written: a pipe whose reader has
// gone, or no descriptor 1 at all. `out` stays empty; `err` is read back.
enum class UnwritableStdout { broken_pipe, closed };
FullRun run_tamrel_unwritable(const std::string& dir, const std::vector<std::string>& args,
                              UnwritableStdout how);

// A run with standard input at end, and the peak resident memory of the
// child as the system counted it.
struct MeasuredRun {
    RunResult result;
    long max_rss_kib = 0;
};
MeasuredRun run_tamrel_measured(const std::string& dir, const std::vector<std::string>& args);

// How start_in sets up a child beyond what it always does.
struct StartOptions {
    // Standard output: this file, made or emptied (a path as the test sees
    // it); /dev/null when empty.
    std::string out_file;
    // Standard error: this descriptor; the test's own when -1.
    int err_fd = -1;
    // Stopped at its exec for the parent to trace (PTRACE_TRACEME).
    bool traced = false;
};

// The status of a child of start_in that could not be traced.
constexpr int kNotTraced = 125;

// Starts `cmd` (such as tamrel_command(args)) in the background in folder
// `dir`, with standard input on /dev/null and the signals that a shell may
// leave ignored (SIGINT and SIGQUIT in its background, SIGHUP under nohup,
// SIGPIPE where the test ignores it) at their defaults: what a signal does
// to the run is its own doing. The child's pid, or -1 when there is none;
// the child exits 126 when it can't be set up and 127 when `cmd` can't run.
pid_t start_in(const std::string& dir, const std::vector<std::string>& cmd, const StartOptions& options = {});

// Waits for the child `pid`: its exit status, or 128 + the signal that
// ended it; -1 when there is no such child.
int wait_status(pid_t pid);

// Sets an environment variable, for the runs started while it lives; the
// old value back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// ASAN_OPTIONS as they are, with a sanitized binary told to take a
// preloaded library after its runtime.
std::string asan_options_for_preload();

// `library` preloaded into the binaries run while it lives.
class ScopedPreload {
public:
    explicit ScopedPreload(const char* library)
        : preload_("LD_PRELOAD", library), sanitizer_("ASAN_OPTIONS", asan_options_for_preload()) {}

private:
    ScopedEnv preload_;
    ScopedEnv sanitizer_;
};

// How many files the process `pid` has open in `folder` that have no name
// yet: new outputs being written (Linux).
std::size_t unnamed_files_open(pid_t pid, const std::string& folder);

// Where two byte strings first differ, for huge outputs that should not be
// printed whole; "equal" when they do not.
std::string first_difference(const std::string& got, const std::string& want);

// Writes a printable form of bytes for failure messages.
std::string visible(const std::string& bytes);

// For failure messages: the status and the output's bytes made visible.
inline void PrintTo(const RunResult& r, std::ostream* os) {
    *os << "status " << r.status << ", output \"" << visible(r.out) << "\"";
}

}  // namespace tamrel_test

#endif
