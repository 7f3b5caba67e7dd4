// tamrel [options] infile outfile [droplist]: one document, or standard
// input or output.
#include <vector>

#include "archive/convert_document.h"
#include "cli/from_options.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "cli/tables.h"
#include "codes/codevals.h"
#include "codes/tags.h"
#include "convert/convert.h"
#include "platform/platform.h"

namespace tamrel {

namespace {

// --unmatched: "<code>", a tab, how often it came, a tab, the line where
// it first came; one line each, in the order they first came.
void list_unmatched(TextWriter& console, const std::vector<UnmatchedCode>& codes) {
    for (const UnmatchedCode& c : codes) {
        put_code_field(console, c.code);
        put_count(console, c.count);
        console.text("\t");
        put_count(console, c.first_line);
        console.text("\n");
    }
}

// A large document alone takes more than one processor where there are.
static_assert(kMapBelow == kPartsFrom, "an input is mapped only below the size that goes in parts");

unsigned threads_for_one_document(const InputFile& in) {
    if (in.regular_size() < kPartsFrom) return 1;
    const unsigned processors = processors_available();
    return processors < kPartThreads ? 1 : kPartThreads;
}

}  // namespace

int run_one(const Options& opts, TextWriter& console) {
    const char* in_name = opts.operands[0];
    const char* out_name = opts.operands[1];
    const char* table_name = table_name_of(opts);

    // A drop list that names a file is a file name where none belongs, as
    // "tamrel *.txt" gives: the second file would be overwritten.
    if (opts.operands.size() > 2 && path_exists(opts.operands[2])) return usage(console, kExitUsage);

    InputFile in;
    if (!open_input(in, in_name)) return open_failed(console, in_name, in.error());
    InputFile table_file;
    bool have_table = table_file.open(table_name);
    if (!is_standard_stream(out_name) &&
        (in.is_same_file(out_name) || (have_table && table_file.is_same_file(out_name))))
        return report(console, kSameFile, out_name);
    if (!have_table) return table_open_failed(console, table_name, table_file.error());
    InputFile tags_file;
    if (opts.tags != nullptr) {
        if (!tags_file.open(opts.tags)) return open_failed(console, opts.tags, tags_file.error());
        if (!is_standard_stream(out_name) && tags_file.is_same_file(out_name))
            return report(console, kSameFile, out_name);
    }

    CodevalTable table;
    int status = read_table(console, table_file, table_name, table, !in.is_standard_input());
    if (status != kExitOk) return status;
    table_file.close();

    DocumentSettings settings{table, drop_chars_of(opts), convert_options_of(opts), opts.lf_only};
    settings.quiet = opts.quiet;
    settings.guess_charset = opts.charset_auto;
    settings.convert.threads = threads_for_one_document(in);
    settings.preserve_times = opts.preserve_times && !in.is_standard_input();
    TagTable tags(settings.convert.decoding);
    status = read_tags(opts, tags_file, console, tags);
    if (status != kExitOk) return status;
    if (opts.markdown) settings.tags = &tags;
    const DocumentResult result = convert_document(in, in_name, out_name, settings, console);
    if (result.failed) return kExitFailure;
    if (opts.list_unmatched) {
        list_unmatched(console, result.unmatched);
        if (opts.charset_auto) count_unsure(console, result.charset.unsure ? 1 : 0);
    }
    return kExitOk;
}

}  // namespace tamrel
