#include "archive/summary.h"

#include <string>

#include "archive/message_texts.h"

namespace tamrel {
namespace {

// The archive mode's last line; each "#" is a count, in this order. The
// files left out are counted only where there are any, so that the line
// stays as scripts have read it.
constexpr char kSummary[] = "Documents: # converted, # with codes written as ~, # skipped, # failed\n";
constexpr char kSummaryLeftOut[] = ", # left out";
constexpr char kSummaryDeleted[] = "; results deleted: #";
constexpr char kCountMark = '#';
// With -c auto, before its line end: ", 1 unsure of their set; read in
// ascii 2, cp850 3".
constexpr char kSummaryUnsure[] = ", # unsure of their set";
constexpr char kSummaryReadIn[] = "; read in ";
constexpr char kSummarySetsBetween[] = ", ";
constexpr char kNoGuessNeeded[] = "ascii";

}  // namespace

void put_counted(TextWriter& console, const char* text, const std::size_t* numbers) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == kCountMark) {
            console.text(std::to_string(*numbers++).c_str());
        } else {
            console.text(reinterpret_cast<const Byte*>(p), 1);
        }
    }
}

void say_no_documents(TextWriter& console, std::size_t left_out) {
    put_counted(console, kNoDocuments, &left_out);
    // --include helps only where it left files out.
    if (left_out > 0) console.text(kNoDocumentsHint);
    console.text("\n");
}

// With -c auto: how many were unsure of their set, and how many were read
// in each set, those with no byte from 128 on first.
void summarize_sets(TextWriter& console, const RunCounts& counts) {
    put_counted(console, kSummaryUnsure, &counts.unsure);
    const char* between = kSummaryReadIn;
    auto put_set = [&](const char* name, std::size_t n) {
        if (n == 0) return;
        console.text(between);
        console.text(name);
        console.text(" ");
        console.text(std::to_string(n).c_str());
        between = kSummarySetsBetween;
    };
    put_set(kNoGuessNeeded, counts.no_guess);
    for (const Charset set : kCharsets)
        put_set(charset_name(set), counts.read_in[static_cast<std::size_t>(set)]);
}

void summarize(TextWriter& console, const RunCounts& counts, bool deleting, bool sets) {
    const std::size_t numbers[] = {counts.converted, counts.with_tildes, counts.skipped, counts.failed};
    const std::string line = kSummary;
    const std::string before_end = line.substr(0, line.size() - 1);
    put_counted(console, before_end.c_str(), numbers);
    if (counts.left_out > 0) put_counted(console, kSummaryLeftOut, &counts.left_out);
    if (sets) summarize_sets(console, counts);
    if (deleting) put_counted(console, kSummaryDeleted, &counts.deleted);
    console.text("\n");
}

}  // namespace tamrel
