// The program's messages as they must appear on standard output, byte for
// byte: every test that checks a message takes it from here. Written out
// again rather than taken from the program, so that a changed message
// fails the tests.
#ifndef TAMREL_TEST_MESSAGES_H
#define TAMREL_TEST_MESSAGES_H

#include <string>

namespace tamrel_test {

inline const std::string kUsage =
    "usage: tamrel infile outfile\r\n"
    "where infile is the Ventura file to be rewritten\r\n"
    "and outfile is the file to be created\r\n";

inline const std::string kHelp =
    kUsage +
    "  -t FILE, --table=FILE    read the code-value table from FILE, not codevals\r\n"
    "  -u, --utf8               write UTF-8 from the Ventura character set\r\n"
    "  -c NAME, --charset=NAME  write UTF-8 from NAME: ventura cp1252 cp437 cp850\r\n"
    "  --lf                     end the output's lines with LF alone, not CR LF\r\n"
    "  --unmatched              list the codes written as ~, how often, first line\r\n"
    "  -h, --help               show this help\r\n"
    "  --version                show the version\r\n"
    "  droplist, after outfile  drop the codes that begin with one of its bytes\r\n";

inline const std::string kVersion = "tamrel 1.0.0\r\n";

// The two warnings about the table, each ending with its key prompt.
inline const std::string kIncompletePair =
    "Improper number of entries;\r\n"
    "Ignoring last incomplete pair\r\n"
    "Press any key to continue\r\n";
inline const std::string kTooManyEntries =
    "Number of entries in CODEVALS exceeds maximum allowed\r\n"
    "Press any key to continue\r\n";

inline std::string tilde_notice(const std::string& out_name) {
    return "Some Ventura codes (material between angle brackets) could\r\n"
           "not be converted, and have been replaced by the tilde ~ in " +
           out_name + "\r\n";
}

inline std::string could_not_open(const std::string& name) { return "Could not open " + name + "\r\n"; }
inline std::string could_not_read(const std::string& name) { return "Could not read " + name + "\r\n"; }
inline std::string could_not_write(const std::string& name) { return "Could not write " + name + "\r\n"; }
inline std::string same_file(const std::string& name) {
    return "Input and output are the same file: " + name + "\r\n";
}

// The refusals of arguments, each followed by the usage lines.
inline std::string unknown_option(const std::string& arg) {
    return "Unknown option: " + arg + "\r\n" + kUsage;
}
inline std::string needs_argument(const std::string& option) {
    return "Option needs an argument: " + option + "\r\n" + kUsage;
}
inline std::string unknown_charset(const std::string& name) {
    return "Unknown character set: " + name + "\r\n" + kUsage;
}
inline std::string option_after_files(const std::string& arg) {
    return "Options go before the file names: " + arg + "\r\n" + kUsage;
}

}  // namespace tamrel_test

#endif
