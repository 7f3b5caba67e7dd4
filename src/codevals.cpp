#include "codevals.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "charset.h"
#include "textio.h"

namespace tamrel {

namespace {

Bytes without_line_ends(const Bytes& line) {
    Bytes out;
    out.reserve(line.size());
    for (Byte b : line)
        if (b != kLf) out.push_back(b);
    return out;
}

bool key_begins_with(const Bytes& key, Span code) {
    return key.size() >= code.len && (code.len == 0 || std::memcmp(key.data(), code.ptr, code.len) == 0);
}

// Prefixes of one key differ in length and last byte; those, with the
// first two bytes, spread the few codes of a table well enough.
std::uint32_t hash_code(Span code) {
    std::uint32_t h = static_cast<std::uint32_t>(code.len) * 0x9E3779B1u;
    h ^= code[0] * 0x85EBCA77u;
    h ^= code[code.len - 1] * 0xC2B2AE3Du;
    h ^= code[code.len > 1] * 0x27D4EB2Fu;  // the first byte again for a code of one
    return h ^ (h >> 15);
}

}  // namespace

// Lines past the table's room are still read and counted, but not kept.
void CodevalTable::store(Span line) {
    if (codeval_table_.size() < kMaxEntries) codeval_table_.emplace_back(line.ptr, line.ptr + line.len);
}

void CodevalTable::build_index() {
    for (std::size_t i = 0; i + 1 < codeval_table_.size(); i += 2)
        pairs_.push_back({codeval_table_[i], without_line_ends(codeval_table_[i + 1])});
    index_prefixes();
}

// The slot that holds `code` (1 to kIndexedPrefix bytes), or the empty slot
// where it would go. The table has at least one empty slot.
std::size_t CodevalTable::find_slot(Span code) const {
    std::size_t mask = prefix_slots_.size() - 1;
    std::size_t slot = hash_code(code) & mask;
    for (;;) {
        const PrefixSlot& s = prefix_slots_[slot];
        if (s.code_len == 0) return slot;
        if (s.code_len == code.len && std::memcmp(prefix_bytes_.data() + s.code_at, code.ptr, code.len) == 0)
            return slot;
        slot = (slot + 1) & mask;
    }
}

// Every prefix with the replacements of the pairs whose keys begin with
// it, in table order; then packed into the slots.
void CodevalTable::index_prefixes() {
    std::size_t most = 0;
    for (const CodevalPair& pair : pairs_) most += std::min(pair.key.size(), kIndexedPrefix);
    std::size_t slots = 16;
    while (slots < 2 * most) slots *= 2;
    prefix_slots_.assign(slots, {});
    std::vector<Bytes> outputs(slots);
    for (const CodevalPair& pair : pairs_) {
        for (std::size_t len = 1; len <= std::min(pair.key.size(), kIndexedPrefix); ++len) {
            Span code(pair.key.data(), len);
            std::size_t slot = find_slot(code);
            PrefixSlot& s = prefix_slots_[slot];
            if (s.code_len == 0) {
                s.code_at = prefix_bytes_.size();
                s.code_len = len;
                prefix_bytes_.insert(prefix_bytes_.end(), code.ptr, code.ptr + len);
            }
            outputs[slot].insert(outputs[slot].end(), pair.replacement.begin(), pair.replacement.end());
        }
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
        PrefixSlot& s = prefix_slots_[slot];
        s.output_at = prefix_bytes_.size();
        s.output_len = outputs[slot].size();
        prefix_bytes_.insert(prefix_bytes_.end(), outputs[slot].begin(), outputs[slot].end());
    }
}

bool CodevalTable::replacement_of(Span code, Bytes& scratch, Span& out) const {
    if (code.len > 0 && code.len <= kIndexedPrefix && !prefix_slots_.empty()) {
        const PrefixSlot& s = prefix_slots_[find_slot(code)];
        out = Span(prefix_bytes_.data() + s.output_at, s.output_len);
        return s.code_len != 0;
    }
    // Longer codes are rare (index entries are set off): every pair is tried.
    scratch.clear();
    bool matched = false;
    for (const CodevalPair& pair : pairs_) {
        if (!key_begins_with(pair.key, code)) continue;
        scratch.insert(scratch.end(), pair.replacement.begin(), pair.replacement.end());
        matched = true;
    }
    out = Span(scratch);
    return matched;
}

LoadResult load_codevals(TextReader& in, CodevalTable& table) {
    std::size_t lines = 0;
    Span line;
    while (in.next_line(line)) {
        // A byte-order mark is no part of the first key.
        table.store(lines == 0 ? past_utf8_bom(line) : line);
        ++lines;
        if (!in.next_line(line)) {
            if (in.failed()) return LoadResult::read_error;
            // The unpaired key is taken back out, if it had room.
            if (table.codeval_count() == lines) table.drop_last();
            table.build_index();
            return LoadResult::incomplete_pair;
        }
        table.store(line);
        ++lines;
    }
    if (in.failed()) return LoadResult::read_error;
    table.build_index();
    return lines > kMaxEntries ? LoadResult::too_many_entries : LoadResult::complete;
}

bool lookup_code(const CodevalTable& table, Span code, TextWriter& out) {
    Bytes scratch;
    Span replacement;
    bool matched = table.replacement_of(code, scratch, replacement);
    if (matched) out.raw(replacement.ptr, replacement.len);
    return matched;
}

}  // namespace tamrel
