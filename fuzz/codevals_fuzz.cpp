// load_codevals on a whole code-value file, then its one query on its keys.
#include <cstdint>

#include "fuzz_support.h"

using namespace tamrel_fuzz;

namespace {

constexpr std::size_t kReaderBuffer = 64;  // small, so long lines outgrow it

std::string without_lfs(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\n') out.push_back(c);
    return out;
}

// A UTF-8 byte-order mark that begins the file is no part of the first key.
void drop_byte_order_mark(std::vector<std::string>& lines) {
    constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
    constexpr std::size_t kBomLen = sizeof kUtf8Bom - 1;
    if (!lines.empty() && lines[0].compare(0, kBomLen, kUtf8Bom) == 0) lines[0].erase(0, kBomLen);
}

tamrel::LoadResult expected_result(std::size_t lines) {
    if (lines % 2 == 1) return tamrel::LoadResult::incomplete_pair;
    return lines > tamrel::kMaxEntries ? tamrel::LoadResult::too_many_entries : tamrel::LoadResult::complete;
}

// What the table must hold: the first lines that fit, the unpaired key
// taken back out when it had room.
std::vector<std::string> expected_entries(std::vector<std::string> lines) {
    bool odd = lines.size() % 2 == 1;
    if (lines.size() > tamrel::kMaxEntries) lines.resize(tamrel::kMaxEntries);
    if (odd && lines.size() % 2 == 1) lines.pop_back();
    return lines;
}

// Every pair whose key begins with the code, in table order.
std::string expected_lookup(const std::vector<std::string>& entries, const std::string& code, bool& matched) {
    std::string out;
    matched = false;
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (entries[i].compare(0, code.size(), code) != 0 || entries[i].size() < code.size()) continue;
        out += without_lfs(entries[i + 1]);
        matched = true;
    }
    return out;
}

void check_lookup(const tamrel::CodevalTable& table, const std::vector<std::string>& entries,
                  const std::string& code) {
    tamrel::Bytes scratch;
    tamrel::Span replacement;
    bool matched = table.replacement_of(tamrel::Span(reinterpret_cast<const Byte*>(code.data()), code.size()),
                                        scratch, replacement);
    bool want = false;
    std::string expected = expected_lookup(entries, code, want);
    require(matched == want, "a lookup matches when some key begins with the code");
    require(std::string(reinterpret_cast<const char*>(replacement.ptr), replacement.len) == expected,
            "a lookup gives every matching replacement in table order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
    ScriptedSource src(data, len, {});
    tamrel::TextReader reader(src, kReaderBuffer);
    tamrel::CodevalTable table;
    tamrel::LoadResult result = tamrel::load_codevals(reader, table);

    std::vector<std::string> lines = dos_lines(data, len);
    drop_byte_order_mark(lines);
    require(result == expected_result(lines.size()), "the result fits the number of lines");
    std::vector<std::string> entries = expected_entries(lines);

    // What the table holds, as its one query shows it: the empty code
    // matches every pair, each key and the codes about it those that begin
    // them.
    check_lookup(table, entries, "");
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        const std::string& key = entries[i];
        std::string code = key.empty() || key.back() != '\n' ? key : key.substr(0, key.size() - 1);
        check_lookup(table, entries, key);
        check_lookup(table, entries, key + "\n");
        check_lookup(table, entries, code);
        check_lookup(table, entries, code.substr(0, 1));
        check_lookup(table, entries, code + "x");
    }
    return 0;
}
