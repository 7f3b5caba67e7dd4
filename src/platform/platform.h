// Files, standard output and the key wait: the only unit that talks to the
// operating system, one folder of sources per system (platform/posix/,
// platform/win32/).
#ifndef TAMREL_PLATFORM_H
#define TAMREL_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_state.h"
#include "text/format.h"
#include "text/textio.h"

#ifndef _WIN32
struct stat;
#endif

namespace tamrel {

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes the place of a standard stream, and that a write to a pipe without
// a reader fails rather than ends the run. Called first, before any other
// thread runs: it also notes the mode that new files get, and raises the
// number of files the process may hold open as far as the system allows.
void platform_init();

// How many files the process may hold open at once.
std::size_t open_files_limit();

// A regular file of at least this many bytes is mapped rather than read,
// where the system can: below it, mapping costs more than it saves. From
// kMapBelow on it is read again: such a file is read a part at a time
// (kPartsFrom), and the pages a mapping holds ahead of the reader, which
// the system may map a large piece at a time, would count against the
// run's memory.
constexpr std::size_t kMapAtLeast = std::size_t{1} << 20;
constexpr std::uint64_t kMapBelow = std::uint64_t{16} << 20;
static_assert(kMapBelow <= SIZE_MAX, "whatever is mapped fits a size");

struct MappedRange;

// Why an operation failed: the system's own code (errno on POSIX, a
// Windows error code on Windows), or one of the reasons below, which the
// system can't see; kNoReason when none is known.
constexpr int kNoReason = 0;
constexpr int kCutShortWhileRead = -1;     // an input lost bytes while it was read
constexpr int kReplacedDuringTheRun = -2;  // another file took an output's name, or none is left
constexpr int kNotARegularFile = -3;       // a walked document, a FIFO or a device in its place
// The reason in words, as a message gives it after a name: "No such file
// or directory", as the system's own C library says it with no locale
// set; empty for kNoReason.
std::string reason_text(int error);
constexpr char kCutShortText[] = "cut short while it was read";
constexpr char kReplacedText[] = "removed or replaced during the run";
constexpr char kNotARegularFileText[] = "not a regular file";
// Whether a folder could not be made in its parent because the parent
// takes nothing new (no right to write it, read-only, full): the parent's
// fault, not the folder's.
bool is_write_refusal(int error);
// The reason of the last system call that failed on this thread (errno, or
// GetLastError), for a caller that has just seen it fail.
int last_error();

// Every permission bit: for a file whose own ones are not known.
constexpr unsigned kAllModeBits = 0777;

// What a name holds, links not followed: nothing, a regular file, a
// symbolic link, or anything else.
enum class PathKind { none, regular, link, other };

// Who a file is: its device and inode (on Windows its volume and file
// index).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    long long owner = -1;  // its owner's user id; -1 where unknown (Windows)
    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator<(const FileIdentity& o) const {
        return device != o.device ? device < o.device : inode < o.inode;
    }
};

// The folder of the last document opened by open_document, held open for
// the next documents found in it.
class DocumentFolder {
public:
    DocumentFolder() = default;
    DocumentFolder(const DocumentFolder&) = delete;
    DocumentFolder& operator=(const DocumentFolder&) = delete;
    ~DocumentFolder();

private:
    friend class InputFile;
    std::string path_;
#ifndef _WIN32
    int fd_ = -1;
#endif
};

// A folder that results are written into, held open. DIR is opened as
// named (it may be a link); each folder below it is opened from the one
// above without following a symbolic link (on Windows: no reparse point),
// and made where missing, so that nothing is made or written through a
// link planted below DIR.
class ResultFolder {
public:
    ResultFolder() = default;
    ResultFolder(const ResultFolder&) = delete;
    ResultFolder& operator=(const ResultFolder&) = delete;
    ~ResultFolder();

    // DIR, with the folders on its way, made where missing (with `make`);
    // DIR itself, when made, with no permission bits beyond `most_mode`
    // (on POSIX systems; the umask applies too).
    bool open_top(const char* path, bool make = true, unsigned most_mode = kAllModeBits);
    // The folder `key` below `top` (its folders joined by "/"; empty: `top`
    // itself), opened through each folder on its way without following a
    // link and without making any. False when it can't be: a link on the
    // way (then `link_in_way`), a folder missing.
    bool open_existing(const ResultFolder& top, const std::string& key);
    // `name` in `parent`, made where missing, with no permission bits
    // beyond what `most_mode` gives (asked only then; null: the umask's).
    // False when it can't be made or opened, is no folder, or is a link
    // (then `link_in_way`).
    bool open_below(const ResultFolder& parent, const char* name,
                    const std::function<unsigned()>& most_mode = nullptr);
    bool is_open() const;
    void close();
    // Takes `other`'s folder, closing its own.
    void take(ResultFolder& other);
    // Whether the last open failed on a link where a folder should be.
    bool link_in_way() const { return link_; }
    // Why the last open failed.
    int error() const { return error_; }

    // What the result `key` below this folder holds (its folders and name
    // joined by "/"), reached through each folder on its way without
    // following a link and without making any: a link on the way is a link.
    PathKind look_below(const std::string& key, FileState& state) const;
    // The same, with who a regular file there is.
    PathKind look_below(const std::string& key, FileState& state, FileIdentity& id) const;
    // Removes that result, provided it still is the file `expected`, then
    // each folder on its way that this leaves empty, never this one, all
    // through folders so reached. kNoReason when done,
    // kReplacedDuringTheRun when it is no longer that file or is gone,
    // else why not.
    int remove_below(const std::string& key, const FileState& expected) const;

private:
    friend class OutputFile;
    bool link_ = false;
    bool made_ = false;  // by this open: it holds nothing but what this run puts there
    int error_ = kNoReason;
#ifdef _WIN32
    void* handle_ = nullptr;  // held without the right to remove or rename it
    std::string path_;        // with its last separator
#else
    int fd_ = -1;
#endif
};

// An input file. A regular one from kMapAtLeast up to kMapBelow is mapped
// and lent whole: it must be read on one thread, the one that first takes
// whole(). Should it shrink meanwhile, its lost bytes read as zeros and
// whole_intact() turns false, rather than the run ending on a fault.
// Anything else (a pipe, a device, standard input, a smaller or a larger
// file) is read.
class InputFile : public ByteSource {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() override;

    // Fails for a file that can't be opened for reading and for a directory.
    bool open(const char* path);
    // A document found in a walked folder, or listed: only a regular file,
    // opened so that a FIFO or a device put in its place never blocks the
    // run. A symbolic link in its place, or in place of a folder on its way
    // past the first `named` bytes of `path` (what the user named: a folder
    // walked, a listed document's folder), is followed only when its owner
    // is this user or the folder's owner. `folder` keeps the document's
    // folder open for the next document of the same one.
    bool open_document(const char* path, std::size_t named, DocumentFolder& folder);
    // Why open, or a read, failed last.
    int error() const;
    // Standard input, read as it comes; `close` leaves it open.
    bool open_standard_input();
    long read_some(Byte* buf, std::size_t cap) override;
#ifndef _WIN32
    Span whole() override;
    bool whole_intact() const override;
    void recheck_whole() override;
    void release(std::size_t n) override;
    // A regular file opened by name can also be read anywhere.
    std::uint64_t size_for_read_at() const override { return read_at_size_; }
    long read_at(std::uint64_t offset, Byte* buf, std::size_t cap) override;
#endif
    void close();
    // Whether `path` names this very file, by whatever name or link.
    bool is_same_file(const char* path) const;
    // Whether this is the file that standard input reads too.
    bool is_standard_input() const;
    // The size of a regular file as it was opened, else 0; where the system
    // tells, no more than it holds on disk (the holes of a sparse file left out).
    std::uint64_t regular_size() const;
    // The file's permission bits as it was opened (all of them where the
    // system has none, and for standard input).
    unsigned mode_bits() const { return mode_bits_; }

    // The file as it was when opened, and its access time then.
    const FileState& opened_state() const { return opened_; }
    long long opened_atime_ns() const { return opened_atime_ns_; }
    // The file as it is now; false when it can't be looked at.
    bool state_now(FileState& state) const;

private:
    bool owned_ = true;  // false for standard input
    unsigned mode_bits_ = kAllModeBits;
    std::atomic<int> error_{kNoReason};  // set on any thread that reads
    FileState opened_;
    long long opened_atime_ns_ = 0;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    // Takes over the file just opened as `fd_`; false (and closed) for a
    // directory, and for anything but a regular file when `regular_only`.
    bool take_opened(bool regular_only);
    // `size`: that of the regular file just opened.
    void map_if_large(std::uint64_t size);

    int fd_ = -1;
    std::uint64_t regular_size_ = 0;  // as the file was when opened
    std::uint64_t read_at_size_ = 0;
    std::uint64_t read_so_far_ = 0;  // by read_some
    // A document is read up to the size it was opened with: what it gains
    // meanwhile shows in its state after the conversion, not in its result.
    bool ends_at_opened_size_ = false;
    MappedRange* mapped_ = nullptr;
#endif
};

// Called by OutputFile::commit once the output is written in full, with
// what it then is, before it is put in place: false keeps the output as
// it was, and the commit fails.
class CommitHook {
public:
    virtual ~CommitHook() = default;
    virtual bool before_publish(const FileState& written) = 0;
};

// The output of a run. A regular file, or one not there yet, is written
// into a new file beside it that `commit` puts in its place, so that an
// existing output stays as it was until the run has succeeded; a symbolic
// link is followed, and keeps pointing at the new file. The folder is held
// open from the start, so that what is checked is what is replaced.
// Written directly instead: anything but a regular file (a device, a
// FIFO), the file that standard output or standard error already is
// (through that stream, at its position), a file whose folder takes no new
// file, and an existing file whose owner or group the new one could not
// be given.
class OutputFile : public ByteSink {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without a commit, what was written is removed again.
    ~OutputFile() override;

    // False when the output can't be written: nothing has been changed.
    // Safe on several threads at once, each with outputs of its own.
    bool create(const char* path);
    // A result: `name` in `folder`, which must stay open until the output
    // is done. A link in its place is refused (then `link_in_way`), and so
    // is anything but a regular file. Its permission bits are at most
    // `most_mode`'s.
    bool create_in(const ResultFolder& folder, const char* name, unsigned most_mode);
    // Whether create_in failed on a link where the result should be.
    bool link_in_way() const { return link_; }
    // Standard output itself, written at its position and left open.
    bool create_standard_output();
    bool write_all(const Byte* data, std::size_t n) override;
    // Closes the file and puts it in place of the output; false when
    // either fails, and then the output is as it was.
    bool commit();
    // Gives the output these access and modification times at commit.
    void keep_times(long long atime_ns, long long mtime_ns);
    // Asks `hook` before the output is put in place.
    void set_commit_hook(CommitHook* hook) { hook_ = hook; }
    // Whether an existing file is written in place, not replaced; then
    // `state` is what it is now.
    bool writes_directly(FileState& state) const;
    // Takes room for about `bytes` of output at once, where the system can:
    // a large file is written much faster into room taken beforehand. What
    // goes unused is given back at commit.
    void expect(std::uint64_t bytes);
    // Why create, a write or commit failed.
    int error() const { return error_; }
    // Whether create failed because the folder takes no new file: a cause
    // of every new result there, not of this one alone.
    bool folder_refused() const { return folder_refused_; }

private:
    friend struct OutputSystem;  // its system calls, as output_policy.h asks for them
    bool open_output(const char* path);
    bool open_result(const ResultFolder& folder, const char* name, unsigned most_mode);
    void discard();
    bool link_ = false;
    bool folder_refused_ = false;
    int error_ = kNoReason;
    CommitHook* hook_ = nullptr;
    bool keep_times_ = false;
    long long atime_ns_ = 0;
    long long mtime_ns_ = 0;
#ifdef _WIN32
    bool finish_written(void* handle) const;
    bool open_directly(const char* path);
    bool make_temp(const std::string& folder);
    bool target_unchanged() const;
    void forget_temp();

    std::size_t slot_ = ~std::size_t{0};  // temp_'s entry in the list the break handler reads
    std::string temp_;                    // the file written into; empty when written directly
    std::string target_;                  // what it replaces, links followed
    void* handle_ = nullptr;
    bool own_handle_ = true;  // false for a standard stream's own handle
    // Who the output was when the run began, if it was there.
    unsigned long target_volume_ = 0;
    unsigned long long target_index_ = 0;
    bool target_known_ = false;
#else
    bool finish_written(int fd) const;
    bool commit_directly(int fd);
    bool write_existing_directly();
    bool make_temp(unsigned mode);
    bool make_unnamed(unsigned mode);
    bool list_temp(unsigned mode, int link_from);
    bool commit_new(int fd, bool trimmed);
    bool commit_unnamed(int fd, bool trimmed);
    bool rename_over_taken_name(int fd);
    void discard_temp();
    bool give_new_file_the_old_ones_place() const;
    bool entry_unchanged() const;
    bool copy_into_existing(int from);
    bool give_back_room();
    bool write_stretches(const Byte* data, std::size_t n);
    bool write_held();

    int dir_ = -1;         // the output's folder
    bool own_dir_ = true;  // false for a result folder's, which is lent
    unsigned most_mode_ = kAllModeBits;
    std::string name_;    // the output's name in it
    int fd_ = -1;         // what is written
    bool own_fd_ = true;  // false for a standard stream's descriptor
    int existing_ = -1;   // the output there before, open for writing, or -1
    unsigned long long existing_dev_ = 0;
    unsigned long long existing_ino_ = 0;
    int slot_ = -1;         // the temporary file's entry in the list of files to remove on a signal
    std::string temp_;      // its name in the folder; empty when written directly
    bool unnamed_ = false;  // a new output's file, with no name until it is committed

    bool took_room_ = false;  // room was taken beyond what is written
    // A large new file goes out in whole stretches of its bytes; the start
    // of one not yet whole waits here.
    bool in_stretches_ = false;
    std::unique_ptr<Byte[]> held_;
    std::size_t held_len_ = 0;
#endif
};

// A file name as the system's narrow functions take it (the ANSI code page
// on Windows, bytes elsewhere) as a path, and a path back as such a name;
// false when it has none (on Windows, a name outside the code page).
std::filesystem::path path_of(const std::string& name);
bool name_of(const std::filesystem::path& path, std::string& name);

// Whether `path` names something that exists: a file, a folder, a link.
bool path_exists(const char* path);

// How a message line ends: as the system's own text files do, so that a
// script reads messages as it reads any program's.
#ifdef _WIN32
constexpr LineEnd kMessageLineEnd = LineEnd::crlf;
#else
constexpr LineEnd kMessageLineEnd = LineEnd::lf;
#endif
// What `path` holds, links not followed: nothing, a regular file (whose
// state is then given), a symbolic link, or anything else.
PathKind look_at_path(const std::string& path, FileState& state);
// The state of the file `path` names, links followed; false when it can't
// be looked at.
bool state_of_file(const std::string& path, FileState& state);
// Who the file `path` is, links followed; false when it can't be looked at.
bool file_identity(const std::string& path, FileIdentity& id);
// Whether a result `result`, replaced for the document `document`, would
// go on belonging to a third user: one neither this process's user nor the
// document's owner, whose file keeps its owner when it is replaced. Only a
// process that may give files away (root) would keep it so; never on
// Windows.
bool kept_for_a_third_user(const FileIdentity& result, const FileIdentity& document);
// The permission bits of the folder `path`, links followed (on Windows,
// which has none, all of them); false when it can't be looked at.
bool folder_mode_bits(const std::string& path, unsigned& bits);

// A name in a folder, as a walk takes it: a folder (not a link to one), a
// regular file (or a link to one), anything else, or a name that this
// system's narrow functions can't give (on Windows, one outside the code
// page).
struct FolderEntry {
    enum Kind { folder, file, other, unnamed };
    std::string name;
    Kind kind = other;
    FileIdentity id;  // of a folder, when asked for
};
// What the folder `path` holds but "." and "..", in the order of the
// names as the system stores them (bytes; on Windows UTF-16), with each
// folder's identity when `folder_ids`; false when it can't be read.
bool list_folder(const std::string& path, std::vector<FolderEntry>& entries, bool folder_ids);

// Files looked at one after another, as state_of_file and file_identity
// look at them (links followed) but in one look each, and where the system
// allows through their folder held open while the next file is in the
// same one: each look then walks no path.
class FileLooker {
public:
    FileLooker() = default;
    FileLooker(const FileLooker&) = delete;
    FileLooker& operator=(const FileLooker&) = delete;
    ~FileLooker();
    // False when `path` can't be looked at.
    bool look(const std::string& path, FileState& state, FileIdentity& id);

private:
    std::string folder_;
#ifndef _WIN32
    bool tried_ = false;  // folder_ opened, or tried
    int fd_ = -1;
#endif
};

// A file that whole lines are added to, by several threads and processes
// at once: each line in one write at the end, so that none is lost or
// mixed with another. While it is open, a shared lock keeps a compaction
// (which replaces the file) away.
class AppendFile {
public:
    AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // All of `path`; false with `exists` false when there is none, false
    // with `exists` true when it can't be read or is no regular file
    // (last_error() says why).
    static bool read(const std::string& path, Bytes& bytes, bool& exists);
    // Opens `path`, made where missing, after a torn last line (one
    // without its LF) ended with one.
    bool open(const std::string& path);
    bool append(const std::string& line) const;
    // When no other process has the file open: `rewrite` is given all of
    // it and what it returns takes the file's place. False, and nothing
    // changed, otherwise (or when the file is another user's). Closes it.
    template <class Rewrite>
    bool compact(Rewrite rewrite) {
        Bytes now;
        if (!lock_alone() || !read_locked(now)) {
            close();
            return false;
        }
        return replace_locked(rewrite(now));
    }
    void close();

private:
    bool lock_alone() const;
    bool read_locked(Bytes& bytes) const;
    bool replace_locked(const std::string& text);

#ifdef _WIN32
    void* handle_ = nullptr;
    // Wine, unlike Windows itself, finds the end anew for each write of a
    // handle that appends: the jobs of one run take turns, and processes
    // take turns by a byte-range lock.
    mutable std::mutex appending_;
#else
    int fd_ = -1;
#endif
    std::string path_;
};

// The system's clock as it stamps the files it changes, now, in
// nanoseconds since 1970; never later than the stamp of a change made
// after this call.
long long file_clock_now_ns();

// A running archive run's mark in its output folder: the temporary files
// it makes carry the mark's tag, and the mark is held locked while the run
// lives, so that the next run into the folder can tell a killed run's
// temporary files from those of a run still going.
class RunMark {
public:
    RunMark() = default;
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;
    ~RunMark();

    // Removes the temporary files of every run into `dir` that has ended
    // without removing them, then puts this run's mark there.
    bool take(const std::string& dir);

private:
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

class StandardOutput : public ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override;
    // Why a write failed first, as error() gives it elsewhere.
    int error() const { return error_; }

private:
    int error_ = kNoReason;
};

class StandardError : public ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override;
};

// Whether standard error is a terminal (a console), where a progress line
// may be shown.
bool standard_error_is_terminal();

// The progress line now shows `width` characters on standard error (0:
// none), so that ^C or another signal that ends the run blanks it out
// before the run ends. Safe on any thread.
void note_progress_shown(std::size_t width);

// The processors this process may run on (a cpuset or `taskset` leaves
// fewer than the machine has), at least one.
unsigned processors_available();

// Flushes `console` so its prompt shows, then, when standard input is a
// terminal (a console), waits for one key. Otherwise it reads nothing: a
// script's standard input belongs to the script.
void wait_for_key(TextWriter& console);

}  // namespace tamrel

#endif
