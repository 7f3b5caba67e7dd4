// Files, standard output and the key wait: the only unit that talks to the
// operating system, one source file per system (platform_posix.cpp,
// platform_win32.cpp).
#ifndef TAMREL_PLATFORM_H
#define TAMREL_PLATFORM_H

#include <cstddef>
#include <string>

#include "format.h"
#include "textio.h"

namespace tamrel {

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes the place of a standard stream, and that a write to a pipe without
// a reader fails rather than ends the run.
void platform_init();

// A regular file of at least this many bytes is mapped rather than read,
// where the system can: below it, mapping costs more than it saves.
constexpr std::size_t kMapAtLeast = std::size_t{1} << 20;

struct MappedRange;

// An input file. A large regular one (see kMapAtLeast) is mapped and lent
// whole: it must be read on one thread, the one that first takes whole().
// Should it shrink meanwhile, its lost bytes read as zeros and
// whole_intact() turns false, rather than the run ending on a fault.
// Anything else (a pipe, a device, standard input, a small file) is read.
class InputFile : public ByteSource {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() override;

    // Fails for a file that can't be opened for reading and for a directory.
    bool open(const char* path);
    long read_some(Byte* buf, std::size_t cap) override;
#ifndef _WIN32
    Span whole() override;
    bool whole_intact() const override;
    void recheck_whole() override;
    void release(std::size_t n) override;
#endif
    void close();
    // Whether `path` names this very file, by whatever name or link.
    bool is_same_file(const char* path) const;
    // Whether this is the file that standard input reads too.
    bool is_standard_input() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    void map_if_large();

    int fd_ = -1;
    MappedRange* mapped_ = nullptr;
#endif
};

// The output of a run. A regular file, or one not there yet, is written
// into a new file beside it that `commit` puts in its place, so that an
// existing output stays as it was until the run has succeeded; a symbolic
// link is followed, and keeps pointing at the new file. Anything else (a
// device, a FIFO, a standard stream of this process) is written directly,
// and so is a file whose folder takes no new file.
class OutputFile : public ByteSink {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without a commit, what was written is removed again.
    ~OutputFile() override;

    // False when the output can't be written: nothing has been changed.
    bool create(const char* path);
    bool write_all(const Byte* data, std::size_t n) override;
    // Closes the file and puts it in place of the output; false when
    // either fails, and then the output is as it was.
    bool commit();

private:
    bool open_directly(const char* path);
    void discard();

    std::string temp_;    // the file written into; empty when written directly
    std::string target_;  // what it replaces, links followed
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Whether `path` names something that exists: a file, a folder, a link.
bool path_exists(const char* path);

class StandardOutput : public ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override;
};

// Flushes `console` so its prompt shows, then, when standard input is a
// terminal (a console), waits for one key. Otherwise it reads nothing: a
// script's standard input belongs to the script.
void wait_for_key(TextWriter& console);

}  // namespace tamrel

#endif
