// Which documents a run takes besides those it walks: the names a list
// gives (--files-from), and the slice of them all that is this run's
// (--shard). Bytes and names in, names out; nothing here converts.
#ifndef TAMREL_DOCLIST_H
#define TAMREL_DOCLIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "text/textio.h"

namespace tamrel {

enum class ListError {
    none,
    outside,      // an absolute path, or one with a ".." part
    nul_in_line,  // a NUL byte in a list of lines: it was meant for -0
};

struct DocumentList {
    std::vector<Found> found;
    ListError error = ListError::none;
    std::size_t line = 0;  // the line, or the NUL-ended name, of the error; from 1
};

// All of `source` into `bytes`; false on a read error.
bool read_all(ByteSource& source, std::string& bytes);

// The documents a list names: one a line (a CR before the LF belongs to
// the line's end, as in the documents themselves), or each ended by a NUL
// byte. Empty names are left out. Each document is named as listed; its
// name below the output folder is the listed path without "." and empty
// parts. The first path that is absolute or has a ".." part is an error.
DocumentList parse_document_list(const std::string& bytes, bool nul_separated);

// A listed path's name below the output folder: its parts but "." and
// empty ones, joined by "/". False when it is absolute (on Windows, also
// when it names a drive) or has a ".." part; empty when no part is left.
bool listed_below(const std::string& path, std::string& below);

// Leaves out what a list names that is no document of the run: a folder
// (`find` lists them along with their files), and a file within
// `output_dir`, a result, as the walk never enters it either.
void leave_out_listed(std::vector<Found>& found, const std::string& output_dir);

// 64-bit FNV-1a of `bytes`.
std::uint64_t fnv1a_64(const std::string& bytes);

// The bytes that decide a result's shard: its path below the output
// folder, parts joined by "/" (on Windows, in UTF-8, as on other systems).
std::string shard_key(const std::string& below);

// Whether the result whose path below the output folder is `below` is in
// slice `shard` (from 1) of `shards`: FNV-1a of its shard_key, modulo
// `shards`, plus one.
bool in_shard(const std::string& below, std::uint32_t shard, std::uint32_t shards);

// Keeps the jobs of `plan`, whose results lie in `output_dir`, that are in
// slice `shard` of `shards`.
void take_shard(Plan& plan, const std::string& output_dir, std::uint32_t shard, std::uint32_t shards);

}  // namespace tamrel

#endif
