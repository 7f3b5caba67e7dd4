// The command line taken apart: options first, then the operands.
#ifndef TAMREL_OPTIONS_H
#define TAMREL_OPTIONS_H

#include <cstddef>

#include "charset.h"

namespace tamrel {

enum class OptionError {
    none,
    unknown_option,     // `arg` is the option as given
    missing_argument,   // `arg` is the option that needs one: -t, --table, ...
    unknown_charset,    // `arg` is the name given
    misplaced_option,   // an operand after the first that begins with "--"
    too_few_operands,   // fewer than two; `arg` is null
    too_many_operands,  // more than three; `arg` is the fourth
};

struct Options {
    static constexpr std::size_t kMaxOperands = 3;

    const char* table = nullptr;  // -t FILE; null: "codevals" here
    bool has_charset = false;     // -u or -c NAME given
    Charset charset = Charset::ventura;
    bool lf_only = false;         // --lf
    bool list_unmatched = false;  // --unmatched
    bool help = false;            // -h, --help
    bool version = false;         // --version
    bool list_charsets = false;   // --list-charsets, --charset=list

    // infile, outfile and the drop list, as given; null when absent.
    const char* operands[kMaxOperands] = {nullptr, nullptr, nullptr};
    std::size_t operand_count = 0;

    OptionError error = OptionError::none;
    const char* error_arg = nullptr;
};

// Takes argv[1..argc) apart. Options come before the operands; "--" ends
// them, and so does the first operand ("-" is one). An error in an option
// is reported before help, version or the list of character sets; those
// before the count of operands.
Options parse_options(int argc, char* const* argv);

}  // namespace tamrel

#endif
