#include <cstring>

#include "platform.h"
#include "tamrel.h"

namespace tamrel {

namespace {

// Lines past the table's room are still read and counted, but not kept.
void store(CodevalTable& table, Span line) {
    if (table.codeval_table.size() < kMaxEntries)
        table.codeval_table.emplace_back(line.ptr, line.ptr + line.len);
}

Bytes without_line_ends(const Bytes& line) {
    Bytes out;
    out.reserve(line.size());
    for (Byte b : line)
        if (b != kLf) out.push_back(b);
    return out;
}

void build_index(CodevalTable& table) {
    const std::vector<Bytes>& entries = table.codeval_table;
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        std::size_t pair = table.pairs.size();
        table.pairs.push_back({entries[i], without_line_ends(entries[i + 1])});
        if (!entries[i].empty()) table.by_first_byte[entries[i][0]].push_back(pair);
    }
}

bool key_begins_with(const Bytes& key, Span code) {
    return key.size() >= code.len && (code.len == 0 || std::memcmp(key.data(), code.ptr, code.len) == 0);
}

}  // namespace

LoadResult load_codevals(TextReader& in, CodevalTable& table) {
    std::size_t lines = 0;
    Span line;
    while (in.next_line(line)) {
        store(table, line);
        ++lines;
        if (!in.next_line(line)) {
            if (in.failed()) return LoadResult::read_error;
            // The unpaired key is taken back out, if it had room.
            if (table.codeval_table.size() == lines) table.codeval_table.pop_back();
            build_index(table);
            return LoadResult::incomplete_pair;
        }
        store(table, line);
        ++lines;
    }
    if (in.failed()) return LoadResult::read_error;
    build_index(table);
    return lines > kMaxEntries ? LoadResult::too_many_entries : LoadResult::complete;
}

bool lookup_code(const CodevalTable& table, Span code, TextWriter& out) {
    bool matched = false;
    auto try_pair = [&](const CodevalPair& pair) {
        if (!key_begins_with(pair.key, code)) return;
        out.raw(pair.replacement.data(), pair.replacement.size());
        matched = true;
    };
    if (code.len == 0) {
        for (const CodevalPair& pair : table.pairs) try_pair(pair);
    } else {
        for (std::size_t i : table.by_first_byte[code[0]]) try_pair(table.pairs[i]);
    }
    return matched;
}

}  // namespace tamrel
