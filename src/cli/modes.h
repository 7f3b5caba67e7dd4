// The command line's three ways to run, each in a file of its own: one
// document (single_run.cpp), many into a folder (archive_mode.cpp), a
// survey (survey_mode.cpp). Each takes parsed options that hold no error,
// says what it has to on `console`, and gives the exit status.
#ifndef TAMREL_CLI_MODES_H
#define TAMREL_CLI_MODES_H

#include "cli/options.h"
#include "text/textio.h"

namespace tamrel {

// tamrel [options] infile outfile [droplist]
int run_one(const Options& opts, TextWriter& console);
// tamrel [options] -o DIR INPUT...
int run_archive(const Options& opts, TextWriter& console);
// tamrel --survey [options] INPUT...: the report on standard output.
int run_survey(const Options& opts, TextWriter& console);

}  // namespace tamrel

#endif
