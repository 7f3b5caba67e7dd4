// What the options ask of the library: the conversion's settings, the
// drop list, the table's name, and "-" as a standard stream.
#ifndef TAMREL_CLI_FROM_OPTIONS_H
#define TAMREL_CLI_FROM_OPTIONS_H

#include "archive/archive.h"
#include "cli/options.h"
#include "convert/convert.h"
#include "platform/platform.h"
#include "text/format.h"

namespace tamrel {

// "-" as infile, outfile or list: standard input or output.
constexpr char kStandardStream[] = "-";

bool is_standard_stream(const char* name);
// Opens `name`, or standard input for "-".
bool open_input(InputFile& in, const char* name);
ConvertOptions convert_options_of(const Options& opts);
Span drop_chars_of(const Options& opts);
// -t FILE, else "codevals" here.
const char* table_name_of(const Options& opts);
// The names a walk takes: those --include's globs match, else *.txt in any case.
NameFilter name_filter_of(const Options& opts);

}  // namespace tamrel

#endif
