// The command line taken apart: options first, then the operands.
#ifndef TAMREL_OPTIONS_H
#define TAMREL_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/charset.h"

namespace tamrel {

enum class OptionError {
    none,
    unknown_option,     // `arg` is the option as given
    missing_argument,   // `arg` is the option that needs one: -t, --table, --tags, ...
    unknown_charset,    // `arg` is the name given
    bad_jobs,           // `arg` is the number of jobs given
    bad_suffix,         // `arg` is a --suffix that is no extension: it holds "/", "\\" or ".."
    bad_shard,          // `arg` is the value of --shard given
    needs_files_from,   // `arg` is an option that only --files-from takes: -0
    needs_output_dir,   // `arg` is an option of the archive mode, given without -o
    needs_markdown,     // `arg` is an option that only --markdown takes: --tags
    needs_charset,      // `arg` is an option that needs -u, -c or -m: --decimal
    needs_survey,       // `arg` is an option that only --survey takes: --tags-out
    not_for_survey,     // `arg` is an option given with --survey that it has no use for
    misplaced_option,   // an operand that is an option put last
    too_few_operands,   // fewer than two, or no input with -o; `arg` is null
    too_many_operands,  // more than three, or a drop list twice; `arg` is the one too many
};

struct Options {
    static constexpr std::size_t kMaxOperands = 3;
    static constexpr unsigned kMostJobs = 256;

    const char* table = nullptr;  // -t FILE; null: "codevals" here
    bool has_charset = false;     // -u or -c NAME given
    Charset charset =
        Charset::ventura;       // with charset_auto, what a document with no byte from 128 on is read in
    bool charset_auto = false;  // -c auto: each document's set guessed from its own text
    bool has_decimal = false;   // --decimal=NAME given
    Charset decimal = Charset::ventura;
    bool lf_only = false;         // --lf
    bool list_unmatched = false;  // --unmatched
    bool help = false;            // -h, --help
    bool version = false;         // --version
    bool list_charsets = false;   // --list-charsets, --charset=list
    const char* drop = nullptr;   // -d LIST, or the third operand; null when absent
    bool markdown = false;        // -m, --markdown
    const char* tags = nullptr;   // --tags FILE; null: the built-in rule
    bool quiet = false;           // -q, --quiet: failures and the summary only
    bool preserve_times = false;  // -p, --preserve-times

    // --survey: a report on the inputs instead of converting them.
    bool survey = false;
    const char* tags_out = nullptr;        // --tags-out=FILE
    const char* not_for_survey = nullptr;  // the first option given that a survey has no use for

    // The archive mode: -o DIR and what goes with it.
    const char* output_dir = nullptr;   // -o DIR; null: one document
    std::vector<const char*> includes;  // --include=GLOB, in the order given
    const char* suffix = nullptr;       // --suffix=EXT
    unsigned jobs = 0;                  // -j N; 0: as many as there are processors
    bool update = false;                // --update
    bool force = false;                 // --force
    bool delete_results = false;        // --delete
    const char* files_from = nullptr;   // --files-from=FILE; "-": standard input
    bool null_separated = false;        // -0, --null: the list's names end in NUL bytes
    const char* null_option = nullptr;  // -0 or --null, as given
    std::uint32_t shard = 1;            // --shard=K/N: this run takes slice K of N
    std::uint32_t shards = 1;
    const char* archive_only = nullptr;  // the first of the options above given, as given

    // One document: infile, outfile (and the drop list, also in `drop`);
    // the archive mode: every input. As given.
    std::vector<const char*> operands;

    OptionError error = OptionError::none;
    const char* error_arg = nullptr;
};

// Takes argv[1..argc) apart. Options come before the operands; "--" ends
// them, and so does the first operand ("-" is one). An error in an option
// is reported before help or version; help and version before the count
// of operands.
Options parse_options(int argc, char* const* argv);

}  // namespace tamrel

#endif
