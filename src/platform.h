// Files, standard output and the key wait: the only unit that talks to the
// operating system, one source file per system (platform_posix.cpp,
// platform_win32.cpp).
#ifndef TAMREL_PLATFORM_H
#define TAMREL_PLATFORM_H

#include <cstddef>

#include "tamrel.h"
#include "textio.h"

namespace tamrel {

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes the place of a standard stream.
void platform_init();

class InputFile : public ByteSource {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() override;

    // Fails for a file that can't be opened for reading and for a directory.
    bool open(const char* path);
    long read_some(Byte* buf, std::size_t cap) override;
    void close();
    // Whether `path` names this very file, by whatever name or link.
    bool is_same_file(const char* path) const;
    // Whether this is the file that standard input reads too.
    bool is_standard_input() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

class OutputFile : public ByteSink {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override;

    // Creates the file or cuts it to length 0.
    bool create(const char* path);
    bool write_all(const Byte* data, std::size_t n) override;
    bool close();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

class StandardOutput : public ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override;
};

// Flushes `console` so its prompt shows, then waits for one key (one byte
// of standard input when that is no terminal; none at end of input).
void wait_for_key(TextWriter& console);

}  // namespace tamrel

#endif
