// What tamrel says about its own use: the usage lines, the help, the
// version, the list of character sets, and a command line it can't run.
#ifndef TAMREL_CLI_HELP_H
#define TAMREL_CLI_HELP_H

#include <string>

#include "cli/options.h"
#include "text/textio.h"

namespace tamrel {

// The usage lines; gives `status`.
int usage(TextWriter& console, int status);
// --help: the usage lines, one line per option, the character sets' names.
void write_help(TextWriter& console);
// --version.
void write_version(TextWriter& console);
// --list-charsets: every character set's own name, one a line.
void list_charsets(TextWriter& console);

// A command line that can't be run: what was wrong, then the usage lines;
// status 2.
int wrong_use(TextWriter& console, const Options& opts);
// The same for what the options allow but the run can't take: `what`, the
// quoted `name` and `after`.
int refused(TextWriter& console, const char* what, const char* name,
            const std::string& after = std::string());

}  // namespace tamrel

#endif
