// The program's messages as they must appear on standard output, byte for
// byte: every test that checks a message takes it from here. Written out
// again rather than taken from the program, so that a changed message
// fails the tests.
#ifndef TAMREL_TEST_MESSAGES_H
#define TAMREL_TEST_MESSAGES_H

#include <string>

namespace tamrel_test {

// Three lines, each ended by CR LF. The refusals of arguments below append it whole and kHelp
// begins with it, so a change here changes what all of those tests expect.
inline const std::string kUsage =
    "usage: tamrel infile outfile\r\n"
    "where infile is the Ventura file to be rewritten\r\n"
    "and outfile is the file to be created\r\n";

// Copies kUsage when the program starts, so kUsage has to stay defined above it. The character
// sets at the end are the names of kCharsetList in the same order; a new set has to be added to
// both. The other spellings, such as latin2, appear only here.
inline const std::string kHelp =
    kUsage +
    "  -t FILE, --table=FILE    read the code-value table from FILE, not codevals\r\n"
    "  -u, --utf8               write UTF-8 from the Ventura character set\r\n"
    "  -c NAME, --charset=NAME  write UTF-8 from the character set NAME, below\r\n"
    "  --list-charsets          list the character sets' names, one a line\r\n"
    "  -m, --markdown           write Markdown: headings, lists, emphasis, tables\r\n"
    "  --tags=FILE              with -m: what each tag's paragraphs become\r\n"
    "  --lf                     end the output's lines with LF alone, not CR LF\r\n"
    "  --unmatched              list the codes written as ~, how often, first line\r\n"
    "  -d LIST, --drop=LIST     drop the codes that begin with one of its bytes\r\n"
    "  -h, --help               show this help\r\n"
    "  --version                show the version\r\n"
    "  droplist, after outfile  the same as -d droplist\r\n"
    "  -, as infile or outfile  standard input, standard output\r\n"
    "many documents: tamrel [options] -o DIR INPUT...\r\n"
    "  -o DIR, --output-dir=DIR write each document's text into DIR\r\n"
    "  INPUT                    a document, or a folder of *.txt files to walk\r\n"
    "  --include=GLOB           take the files GLOB matches, not *.txt (repeatable)\r\n"
    "  --suffix=EXT             give each result the extension EXT\r\n"
    "  -j N, --jobs=N           convert N documents at once (default: processors)\r\n"
    "  --update                 skip results newer than their document and table\r\n"
    "character sets, in any case (also spelt utf8, ibm866, windows-1251,\r\n"
    "iso8859-2, latin2, macintosh):\r\n"
    "  ventura utf-8 cp437 cp737 cp775 cp850 cp852 cp855 cp857 cp858 cp860 cp861\r\n"
    "  cp862 cp863 cp864 cp865 cp866 cp869 cp874 cp1250 cp1251 cp1252 cp1253 cp1254\r\n"
    "  cp1255 cp1256 cp1257 cp1258 koi8-r koi8-u mac-roman iso-8859-1 iso-8859-2\r\n"
    "  iso-8859-3 iso-8859-4 iso-8859-5 iso-8859-6 iso-8859-7 iso-8859-8 iso-8859-9\r\n"
    "  iso-8859-10 iso-8859-11 iso-8859-13 iso-8859-14 iso-8859-15 iso-8859-16\r\n";

// --list-charsets: each set's own name, one a line.
inline const std::string kCharsetList =
    "ventura\r\nutf-8\r\ncp437\r\ncp737\r\ncp775\r\ncp850\r\ncp852\r\ncp855\r\ncp857\r\ncp858\r\n"
    "cp860\r\ncp861\r\ncp862\r\ncp863\r\ncp864\r\ncp865\r\ncp866\r\ncp869\r\ncp874\r\n"
    "cp1250\r\ncp1251\r\ncp1252\r\ncp1253\r\ncp1254\r\ncp1255\r\ncp1256\r\ncp1257\r\ncp1258\r\n"
    "koi8-r\r\nkoi8-u\r\nmac-roman\r\n"
    "iso-8859-1\r\niso-8859-2\r\niso-8859-3\r\niso-8859-4\r\niso-8859-5\r\niso-8859-6\r\n"
    "iso-8859-7\r\niso-8859-8\r\niso-8859-9\r\niso-8859-10\r\niso-8859-11\r\niso-8859-13\r\n"
    "iso-8859-14\r\niso-8859-15\r\niso-8859-16\r\n";

// The whole line, not the bare number.
inline const std::string kVersion = "tamrel 1.0.0\r\n";

// The two warnings about the table, each ending with its key prompt.
inline const std::string kIncompletePair =
    "Improper number of entries;\r\n"
    "Ignoring last incomplete pair\r\n"
    "Press any key to continue\r\n";
// An entry is one line of the file, not a pair: the model in tests/model.h keeps at most 100
// lines, which makes 50 pairs.
inline const std::string kTooManyEntries =
    "Number of entries in CODEVALS exceeds maximum allowed\r\n"
    "Press any key to continue\r\n";

// The name goes in just before the last line end, so for out.txt the second line ends with "by the
// tilde ~ in out.txt".
inline std::string tilde_notice(const std::string& out_name) {
    return "Some Ventura codes (material between angle brackets) could\r\n"
           "not be converted, and have been replaced by the tilde ~ in " +
           out_name + "\r\n";
}

// This message and those down to same_file are about files, not arguments, so they end after one
// line without kUsage. The name is put in as given, with no quotes around it.
inline std::string could_not_open(const std::string& name) { return "Could not open " + name + "\r\n"; }
inline std::string could_not_read(const std::string& name) { return "Could not read " + name + "\r\n"; }
inline std::string could_not_write(const std::string& name) { return "Could not write " + name + "\r\n"; }
inline std::string not_enough_memory(const std::string& name) {
    return "Not enough memory to convert " + name + "\r\n";
}
inline std::string same_file(const std::string& name) {
    return "Input and output are the same file: " + name + "\r\n";
}

// The refusals of arguments, each followed by the usage lines.
inline std::string unknown_option(const std::string& arg) {
    // Four lines in all: for -x, "Unknown option: -x" and then the three lines of kUsage.
    return "Unknown option: " + arg + "\r\n" + kUsage;
}
// The option is put in as passed, so the test decides which spelling, such as -t or --table, it
// expects to see.
inline std::string needs_argument(const std::string& option) {
    return "Option needs an argument: " + option + "\r\n" + kUsage;
}
inline std::string unknown_charset(const std::string& name) {
    return "Unknown character set: " + name + "\r\n" + kUsage;
}
inline std::string needs_markdown(const std::string& option) {
    return "Option needs --markdown: " + option + "\r\n" + kUsage;
}
// Concerns the contents of a tag file, so unlike its neighbours it ends without kUsage. The line
// number is written in plain decimal.
inline std::string unknown_tag_kind(const std::string& name, int line) {
    return "Unknown paragraph kind in " + name + ", line " + std::to_string(line) + "\r\n";
}
// One line without kUsage, as for unknown_tag_kind; the message itself says that the name is
// ignored.
inline std::string tag_without_kind(const std::string& name) {
    return "Tag name without a kind, ignored: " + name + "\r\n";
}
inline std::string option_after_files(const std::string& arg) {
    return "Options go before the file names: " + arg + "\r\n" + kUsage;
}
inline std::string needs_output_dir(const std::string& option) {
    return "Option needs -o DIR: " + option + "\r\n" + kUsage;
}
// Takes the argument as text, since what was refused may be no number at all. The range is part of
// the fixed wording and has to change together with the program's limits.
inline std::string bad_jobs(const std::string& arg) {
    return "Not a number of jobs from 1 to 256: " + arg + "\r\n" + kUsage;
}

// The archive mode's refusals, each followed by the usage lines, and its
// last line.
inline std::string same_result(const std::string& name) {
    // Names the one file that two documents share, not the documents themselves.
    return "Two documents would be written to one file: " + name + "\r\n" + kUsage;
}
inline std::string standard_input_in_archive(const std::string& arg) {
    return "Standard input is no document of a folder: " + arg + "\r\n" + kUsage;
}
// Four counts of the same type, so two swapped arguments still compile: the order is converted,
// tildes, skipped, failed. summary(3, 1, 2, 0) gives "Documents: 3 converted, 1 with codes written
// as ~, 2 skipped, 0 failed". The wording is the same for 0, 1 or more, and no kUsage follows.
inline std::string summary(int converted, int tildes, int skipped, int failed) {
    return "Documents: " + std::to_string(converted) + " converted, " + std::to_string(tildes) +
           " with codes written as ~, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
           " failed\r\n";
}

}  // namespace tamrel_test

#endif
