#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codeindex.h"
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

// Every prefix with the replacements of the pairs whose keys begin with
// it, in table order; then packed into the table's slots.
void index_prefixes(CodevalTable& table) {
    std::size_t most = 0;
    for (const CodevalPair& pair : table.pairs) most += std::min(pair.key.size(), kIndexedPrefix);
    std::size_t slots = 16;
    while (slots < 2 * most) slots *= 2;
    table.prefix_slots.assign(slots, {});
    std::vector<Bytes> outputs(slots);
    for (const CodevalPair& pair : table.pairs) {
        for (std::size_t len = 1; len <= std::min(pair.key.size(), kIndexedPrefix); ++len) {
            Span code(pair.key.data(), len);
            std::size_t slot = find_slot(table, code);
            CodevalTable::PrefixSlot& s = table.prefix_slots[slot];
            if (s.code_len == 0) {
                s.code_at = table.prefix_bytes.size();
                s.code_len = len;
                table.prefix_bytes.insert(table.prefix_bytes.end(), code.ptr, code.ptr + len);
            }
            outputs[slot].insert(outputs[slot].end(), pair.replacement.begin(), pair.replacement.end());
        }
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
        CodevalTable::PrefixSlot& s = table.prefix_slots[slot];
        s.output_at = table.prefix_bytes.size();
        s.output_len = outputs[slot].size();
        table.prefix_bytes.insert(table.prefix_bytes.end(), outputs[slot].begin(), outputs[slot].end());
    }
    table.prefix_bytes.insert(table.prefix_bytes.end(), kPrefixPadding, Byte{0});
}

void build_index(CodevalTable& table) {
    const std::vector<Bytes>& entries = table.codeval_table;
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        std::size_t pair = table.pairs.size();
        table.pairs.push_back({entries[i], without_line_ends(entries[i + 1])});
        if (!entries[i].empty()) table.by_first_byte[entries[i][0]].push_back(pair);
    }
    index_prefixes(table);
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
    if (code.len > 0 && code.len <= kIndexedPrefix && !table.prefix_slots.empty()) {
        const CodevalTable::PrefixSlot& s = table.prefix_slots[find_slot(table, code)];
        if (s.code_len == 0) return false;
        out.raw(table.prefix_bytes.data() + s.output_at, s.output_len);
        return true;
    }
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
