/*
 * Turns the bytes of a name list into documents with their paths below the output folder, and cuts
 * a plan down to one slice of its results. The list's bytes are split into names, each checked and
 * normalised by listed_below, and the first bad name ends the parse with its position. Leaving out
 * folders and earlier results asks the disk, while slicing hashes result paths alone, so that
 * separate runs agree on who takes what.
 */
#include "archive/doclist.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "archive/archive.h"
#include "platform/platform.h"
#include "text/fnv1a.h"

namespace tamrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kListChunk = std::size_t{64} * 1024;

bool names_a_root(const std::string& path) {
#ifdef _WIN32
    // "C:x" is relative to the current folder of drive C, not to ours.
    if (path.size() >= 2 && path[1] == ':') return true;
#endif
    return !path.empty() && is_separator(path[0]);
}

// One name of a list; false (and `list.error`) when it can't be taken.
bool take_name(std::string name, bool nul_separated, std::size_t line, DocumentList& list) {
    if (!nul_separated) {
        // One CR at most is dropped, and only from a list of lines; in a NUL-separated list a CR
        // or LF stays part of the name.
        if (!name.empty() && name.back() == '\r') name.pop_back();
        if (name.find('\0') != std::string::npos) {
            list.error = ListError::nul_in_line;
            list.line = line;
            return false;
        }
    }
    // An empty name is passed over but was counted, so a later error still gives its true line.
    if (name.empty()) return true;
    std::string below;
    if (!listed_below(name, below)) {
        list.error = ListError::outside;
        list.line = line;
        return false;
    }
    // "." and "./" name the current folder, which is no document. A listed
    // document is opened as a walked one (find lists what it walks), its
    // folders as the user named them.
    const std::size_t named = name.size();
    // The length had to be taken beforehand, since name is moved from here.
    if (!below.empty()) list.found.push_back({std::move(name), std::move(below), true, named});
    return true;
}

}  // namespace

bool read_all(ByteSource& source, std::string& bytes) {
    std::string chunk(kListChunk, '\0');
    for (;;) {
        const long got = source.read_some(reinterpret_cast<Byte*>(&chunk[0]), chunk.size());
        // On a read error, bytes keeps what was read before it.
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(chunk, 0, static_cast<std::size_t>(got));
    }
}

bool listed_below(const std::string& path, std::string& below) {
    if (names_a_root(path)) return false;
    below.clear();
    std::size_t start = 0;
    // A path such as "./a//b/" gives "a/b": the empty part after the last separator is met when
    // start equals the size, and skipped like the others.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string part = path.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            if (!below.empty()) below += '/';
            below += part;
        }
        start = end + 1;
    }
    return true;
}

DocumentList parse_document_list(const std::string& bytes, bool nul_separated) {
    DocumentList list;
    const char end_of_name = nul_separated ? '\0' : '\n';
    std::size_t line = 0;
    std::size_t start = 0;
    // A terminator at the very end starts no further name, and a last name without one is still
    // taken.
    while (start < bytes.size()) {
        std::size_t end = bytes.find(end_of_name, start);
        if (end == std::string::npos) end = bytes.size();
        if (!take_name(bytes.substr(start, end - start), nul_separated, ++line, list)) break;
        start = end + 1;
    }
    return list;
}

void leave_out_listed(std::vector<Found>& found, const std::string& output_dir) {
    std::error_code ec;
    const fs::path out = fs::canonical(path_of(output_dir), ec);
    // When the output folder can't be resolved, for instance because it does not exist yet, no
    // file counts as within it.
    const bool have_out = !ec;
    // Many documents share a folder: each is looked up once.
    std::unordered_map<fs::path::string_type, bool> within_out;
    const auto is_within_out = [&](const Found& f) {
        if (!have_out) return false;
        const fs::path parent = path_of(f.document).parent_path();
        const auto known = within_out.find(parent.native());
        if (known != within_out.end()) return known->second;
        std::error_code canonical_ec;
        // Links are resolved, so a folder reached through one is still recognised; a bare file
        // name has no parent and is looked up in ".".
        const fs::path real = fs::weakly_canonical(parent.empty() ? fs::path(".") : parent, canonical_ec);
        // Compared part by part: "/a/out" holds "/a/out/x" but not "/a/outer".
        const auto [at, end] = std::mismatch(out.begin(), out.end(), real.begin(), real.end());
        const bool within = !canonical_ec && at == out.end();
        within_out.emplace(parent.native(), within);
        return within;
    };
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Found& f) {
                                   std::error_code kind_ec;
                                   return fs::is_directory(path_of(f.document), kind_ec) || is_within_out(f);
                               }),
                found.end());
}

std::uint64_t fnv1a_64(const std::string& bytes) {
    return fnv1a(reinterpret_cast<const Byte*>(bytes.data()), bytes.size());
}

std::string shard_key(const std::string& below) {
#ifdef _WIN32
    // The generic form has "/" between parts.
    return path_of(below).generic_u8string();
#else
    return below;
#endif
}

bool in_shard(const std::string& below, std::uint32_t shard, std::uint32_t shards) {
    // With 4 shards the remainders 0 to 3 become slices 1 to 4.
    return fnv1a_64(shard_key(below)) % shards + 1 == shard;
}

void take_shard(Plan& plan, const std::string& output_dir, std::uint32_t shard, std::uint32_t shards) {
    if (shards <= 1) return;
    // Every result is join_path(output_dir, its path below it).
    const std::size_t below_at = join_path(output_dir, "x").size() - 1;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        if (!in_shard(plan.jobs[i].result.substr(below_at), shard, shards)) continue;
        // Kept jobs move down in their order, and one already in place is not moved onto itself.
        if (kept != i) plan.jobs[kept] = std::move(plan.jobs[i]);
        ++kept;
    }
    plan.jobs.resize(kept);
}

}  // namespace tamrel
