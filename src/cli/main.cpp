// tamrel [options] infile outfile [droplist]: rewrites a tagged text file as
// plain text; tamrel [options] -o DIR INPUT...: every document of a tree.
// Here the command line picks the mode and where messages go; the modes
// are in modes.h.
#include <cstddef>

#include "cli/from_options.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "cli/options.h"
#include "platform/platform.h"
#include "text/textio.h"

namespace tamrel {

namespace {

// The console's buffer: messages are short.
constexpr std::size_t kConsoleBuffer = 4096;

int run(const Options& opts, TextWriter& console) {
    if (opts.error != OptionError::none) return wrong_use(console, opts);
    if (opts.help) {
        write_help(console);
        return kExitOk;
    }
    if (opts.version) {
        write_version(console);
        return kExitOk;
    }
    if (opts.list_charsets) {
        list_charsets(console);
        return kExitOk;
    }
    if (opts.survey) return run_survey(opts, console);
    if (opts.output_dir != nullptr) return run_archive(opts, console);
    return run_one(opts, console);
}

// With standard output as the output, or the survey's report, messages go
// to standard error, so that the text stays clean.
bool messages_to_standard_error(const Options& opts) {
    if (opts.error != OptionError::none) return false;
    if (opts.survey) return true;
    return opts.output_dir == nullptr && opts.operands.size() >= 2 && is_standard_stream(opts.operands[1]);
}

}  // namespace

}  // namespace tamrel

int main(int argc, char** argv) {
    tamrel::platform_init();
    const tamrel::Options opts = tamrel::parse_options(argc, argv);
    tamrel::StandardOutput stdout_sink;
    tamrel::StandardError stderr_sink;
    tamrel::ByteSink& console_sink = tamrel::messages_to_standard_error(opts)
                                         ? static_cast<tamrel::ByteSink&>(stderr_sink)
                                         : static_cast<tamrel::ByteSink&>(stdout_sink);
    tamrel::TextWriter console(console_sink, tamrel::kConsoleBuffer, tamrel::kMessageLineEnd);
    int status = tamrel::run(opts, console);
    // A message that could not be shown is a failure too.
    if (!console.flush() && status == tamrel::kExitOk) status = tamrel::kExitFailure;
    return status;
}
