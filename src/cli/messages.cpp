/*
 * Builds the command line's messages from the fixed texts in the header, with the failure helpers
 * all passing through report so that they share one form and one status.
 */
#include "cli/messages.h"

namespace tamrel {

int report(TextWriter& console, const char* what, const char* name, int error, const std::string& after) {
    say(console, what, name, error, after);
    // Returned so that a caller can report and leave in one statement.
    return kExitFailure;
}

int open_failed(TextWriter& console, const char* name, int error) {
    return report(console, kCouldNotOpen, name, error);
}

int table_open_failed(TextWriter& console, const char* name, int error) {
    return report(console, kCouldNotOpenTable, name, error, kNameAnotherTable);
}

std::string at_line(std::size_t line) { return ", line " + std::to_string(line); }

void warn(TextWriter& console, const char* warning, bool may_wait) {
    console.text(warning);
    // Printed even when the wait is left out, so the text is the same either way.
    console.text(kPressAnyKey);
    if (may_wait) wait_for_key(console);
}

void put_count(TextWriter& console, std::size_t n) { console.text(std::to_string(n).c_str()); }

void put_code_field(TextWriter& console, const Bytes& code) {
    console.text("<");
    // Passed with its length, so the code needs no closing NUL.
    console.text(code.data(), code.size());
    console.text(">\t");
}

void count_unsure(TextWriter& console, std::size_t n) {
    console.text(kUnmatchedUnsure);
    put_count(console, n);
    console.text("\n");
}

}  // namespace tamrel
