// The program's messages as they must appear on standard output, byte for
// byte: every test that checks a message takes it from here. Written out
// again rather than taken from the program, so that a changed message
// fails the tests.
#ifndef TAMREL_TEST_MESSAGES_H
#define TAMREL_TEST_MESSAGES_H

#include <cstdlib>
#include <string>

namespace tamrel_test {

// The binary under test ends its message lines as its system does: a
// Windows build (tamrel.exe, as the tests run it under wine) in CR LF,
// any other in LF. A document's text is CR LF on both.
inline bool binary_is_windows() {
    const char* env = std::getenv("TAMREL_BIN");
#ifdef TAMREL_BINARY
    const std::string bin = env != nullptr && *env != '\0' ? env : TAMREL_BINARY;
#else
    const std::string bin = env != nullptr ? env : "";
#endif
    const std::string exe = ".exe";
    return bin.size() >= exe.size() && bin.compare(bin.size() - exe.size(), exe.size(), exe) == 0;
}
inline const std::string kNl = binary_is_windows() ? "\r\n" : "\n";

// `text` with every LF written as the binary's message line end.
inline std::string message_lines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += kNl;
        } else {
            out += c;
        }
    }
    return out;
}

inline const std::string kUsage = message_lines(
    "usage: tamrel infile outfile\n"
    "where infile is the Ventura file to be rewritten\n"
    "and outfile is the file to be created\n");

// The help after the usage lines: one line per option, then the sets.
constexpr char kHelpBody[] =
    "  -t FILE, --table=FILE    read the code-value table from FILE, not codevals\n"
    "  -u, --utf8               write UTF-8 from the Ventura character set\n"
    "  -c NAME, --charset=NAME  write UTF-8 from the character set NAME, below\n"
    "  -c auto                  guess each document's set from its running text;\n"
    "                           a notice names a document it is unsure of\n"
    "  --list-charsets          list the character sets' names, one a line\n"
    "  --decimal=NAME           take decimal codes <NNN> as characters of NAME\n"
    "  -m, --markdown           write Markdown: headings, lists, emphasis, tables\n"
    "  --tags=FILE              with -m: what each tag's paragraphs become\n"
    "  --lf                     end the output's lines with LF alone, not CR LF\n"
    "  -p, --preserve-times     give the output its input's modification time\n"
    "  --unmatched              list the codes written as ~, how often, first line\n"
    "  -q, --quiet              leave out the tilde notices and the progress line\n"
    "  -d LIST, --drop=LIST     drop the codes that begin with one of its bytes\n"
    "  -h, --help               show this help\n"
    "  --version                show the version\n"
    "  droplist, after outfile  the same as -d droplist\n"
    "  -, as infile or outfile  standard input, standard output\n"
    "many documents: tamrel [options] -o DIR INPUT...\n"
    "  -o DIR, --output-dir=DIR write each document's text into DIR\n"
    "  INPUT                    a document, or a folder of *.txt files to walk\n"
    "  --include=GLOB           take the files GLOB matches, not *.txt (repeatable)\n"
    "  --suffix=EXT             give each result the extension EXT\n"
    "  -j N, --jobs=N           convert N documents at once (default: processors)\n"
    "  --update                 skip the results that DIR's record says are current\n"
    "  --force                  replace files in DIR that tamrel did not write\n"
    "  --delete                 remove the results of documents no longer given\n"
    "  --files-from=FILE        the documents FILE lists, one a line; - is stdin\n"
    "  -0, --null               names in FILE end in NUL bytes (find -print0)\n"
    "  --shard=K/N              take slice K of N of the documents (man tamrel)\n"
    "a survey, before converting: tamrel --survey [options] INPUT...\n"
    "  --survey                 report the tags, codes and files of the INPUTs\n"
    "  --tags-out=FILE          with --survey: write every tag's kind into FILE\n"
    "character sets, in any case (also spelt utf8, ibm866, windows-1251,\n"
    "iso8859-2, latin2, macintosh):\n"
    "  ventura utf-8 cp437 cp737 cp775 cp850 cp852 cp855 cp857 cp858 cp860 cp861\n"
    "  cp862 cp863 cp864 cp865 cp866 cp869 cp874 cp1250 cp1251 cp1252 cp1253 cp1254\n"
    "  cp1255 cp1256 cp1257 cp1258 koi8-r koi8-u mac-roman iso-8859-1 iso-8859-2\n"
    "  iso-8859-3 iso-8859-4 iso-8859-5 iso-8859-6 iso-8859-7 iso-8859-8 iso-8859-9\n"
    "  iso-8859-10 iso-8859-11 iso-8859-13 iso-8859-14 iso-8859-15 iso-8859-16\n";
inline const std::string kHelp = kUsage + message_lines(kHelpBody);

// --list-charsets: each set's own name, one a line.
inline const std::string kCharsetList = message_lines(
    "ventura\nutf-8\ncp437\ncp737\ncp775\ncp850\ncp852\ncp855\ncp857\ncp858\n"
    "cp860\ncp861\ncp862\ncp863\ncp864\ncp865\ncp866\ncp869\ncp874\n"
    "cp1250\ncp1251\ncp1252\ncp1253\ncp1254\ncp1255\ncp1256\ncp1257\ncp1258\n"
    "koi8-r\nkoi8-u\nmac-roman\n"
    "iso-8859-1\niso-8859-2\niso-8859-3\niso-8859-4\niso-8859-5\niso-8859-6\n"
    "iso-8859-7\niso-8859-8\niso-8859-9\niso-8859-10\niso-8859-11\niso-8859-13\n"
    "iso-8859-14\niso-8859-15\niso-8859-16\n");

inline const std::string kVersion = "tamrel 1.0.0" + kNl;

// The two warnings about the table, each ending with its key prompt.
inline const std::string kIncompletePair = message_lines(
    "Improper number of entries;\n"
    "Ignoring last incomplete pair\n"
    "Press any key to continue\n");
inline const std::string kTooManyEntries = message_lines(
    "Number of entries in CODEVALS exceeds maximum allowed\n"
    "Press any key to continue\n");

// -c auto, for a document whose set was a near thing.
inline std::string unsure_notice(const std::string& in_name, const std::string& took,
                                 const std::string& next) {
    return "Unsure of the character set of " + in_name + ": took " + took + ", next " + next + kNl;
}

inline std::string tilde_notice(const std::string& out_name) {
    return message_lines(
               "Some Ventura codes (material between angle brackets) could\n"
               "not be converted, and have been replaced by the tilde ~ in ") +
           out_name + kNl;
}

// --unmatched: a code, how often it came and the line where it came
// first; over an archive, how often, in how many documents, and where.
inline std::string unmatched_code(const std::string& code, int count, int first_line) {
    return "<" + code + ">\t" + std::to_string(count) + "\t" + std::to_string(first_line) + kNl;
}
inline std::string archive_code(const std::string& code, int count, int documents, const std::string& where) {
    return "<" + code + ">\t" + std::to_string(count) + "\t" + std::to_string(documents) + "\t" + where + kNl;
}

// The system's reasons, as a failure gives them after the name: the C
// library's words with no locale set, which tamrel.exe gives too.
inline const std::string kNoSuchFile = "No such file or directory";
inline const std::string kIsAFolder = "Is a directory";
inline const std::string kNotAFolder = "Not a directory";
inline const std::string kPermissionDenied = "Permission denied";
inline const std::string kNoSpace = "No space left on device";
inline const std::string kFileTooLarge = "File too large";
inline const std::string kInputOutputError = "Input/output error";
inline const std::string kTooManyLinks = "Too many levels of symbolic links";
inline const std::string kNameTooLong = "File name too long";
inline const std::string kBrokenPipe = "Broken pipe";
inline const std::string kBadDescriptor = "Bad file descriptor";
// A file named on the way to a folder: Windows finds no such path.
inline const std::string kFileOnTheWay = binary_is_windows() ? kNoSuchFile : kNotAFolder;
// tamrel's own, where the system sees nothing wrong.
inline const std::string kCutShort = "cut short while it was read";
inline const std::string kReplacedDuringTheRun = "removed or replaced during the run";
inline const std::string kNotARegularFile = "not a regular file";

inline std::string could_not_open(const std::string& name, const std::string& reason) {
    return "Could not open " + name + ": " + reason + kNl;
}
inline std::string could_not_read(const std::string& name, const std::string& reason) {
    return "Could not read " + name + ": " + reason + kNl;
}
inline std::string could_not_write(const std::string& name, const std::string& reason) {
    return "Could not write " + name + ": " + reason + kNl;
}
inline std::string could_not_remove(const std::string& name, const std::string& reason) {
    return "Could not remove " + name + ": " + reason + kNl;
}
// The code-value table, named as such, with how to name another.
inline std::string could_not_open_table(const std::string& name, const std::string& reason) {
    return "Could not open the code-value table " + name + ": " + reason + "; -t FILE names another" + kNl;
}
// Below DIR a link is refused where a result or one of its folders belongs.
inline std::string link_in_the_way(const std::string& name) {
    return "Link in the output folder, not followed: " + name + kNl;
}

// One cause said once, after the documents' own messages, with the
// number of documents it cost.
inline std::string documents_failed(int n) {
    return " (" + std::to_string(n) + (n == 1 ? " document" : " documents") + " failed)" + kNl;
}
inline std::string link_in_the_way_of(const std::string& folder, int documents) {
    return "Link in the output folder, not followed: " + folder + documents_failed(documents);
}
inline std::string could_not_make_folder(const std::string& folder, const std::string& reason,
                                         int documents) {
    return "Could not make folder " + folder + ": " + reason + documents_failed(documents);
}
inline std::string could_not_write_in_folder(const std::string& folder, const std::string& reason,
                                             int documents) {
    return "Could not write in folder " + folder + ": " + reason + documents_failed(documents);
}
inline std::string not_enough_memory(const std::string& name) {
    return "Not enough memory to convert " + name + kNl;
}
inline std::string same_file(const std::string& name) {
    return "Input and output are the same file: " + name + kNl;
}

// The refusals of arguments, each followed by the usage lines.
inline std::string unknown_option(const std::string& arg) { return "Unknown option: " + arg + kNl + kUsage; }
inline std::string needs_argument(const std::string& option) {
    return "Option needs an argument: " + option + kNl + kUsage;
}
inline std::string unknown_charset(const std::string& name) {
    return "Unknown character set: " + name + kNl + kUsage;
}
inline std::string needs_markdown(const std::string& option) {
    return "Option needs --markdown: " + option + kNl + kUsage;
}
inline std::string needs_charset(const std::string& option) {
    return "Option needs -u, -c or -m: " + option + kNl + kUsage;
}
inline std::string unknown_tag_kind(const std::string& name, int line) {
    return "Unknown paragraph kind in " + name + ", line " + std::to_string(line) + kNl;
}
inline std::string tag_without_kind(const std::string& name) {
    return "Tag name without a kind, ignored: " + name + kNl;
}
inline std::string option_after_files(const std::string& arg) {
    return "Options go before the file names: " + arg + kNl + kUsage;
}
inline std::string needs_survey(const std::string& option) {
    return "Option needs --survey: " + option + kNl + kUsage;
}
inline std::string not_for_survey(const std::string& option) {
    return "Option does not go with --survey: " + option + kNl + kUsage;
}
inline std::string needs_output_dir(const std::string& option) {
    return "Option needs -o DIR: " + option + kNl + kUsage;
}
inline std::string bad_jobs(const std::string& arg) {
    return "Not a number of jobs from 1 to 256: " + arg + kNl + kUsage;
}
inline std::string bad_suffix(const std::string& arg) {
    return "Not an extension (no /, \\ or ..): " + arg + kNl + kUsage;
}
inline std::string bad_shard(const std::string& arg) {
    return "Not a shard K/N with 1 <= K <= N: " + arg + kNl + kUsage;
}
inline std::string needs_files_from(const std::string& option) {
    return "Option needs --files-from: " + option + kNl + kUsage;
}

// A list of documents refused: its name and the line, then the usage lines.
inline std::string listed_path_outside(const std::string& list, int line) {
    return "A listed path must be relative, without ..: " + list + ", line " + std::to_string(line) + kNl +
           kUsage;
}
inline std::string nul_in_list_of_lines(const std::string& list, int line) {
    return "NUL bytes in a list of lines (give -0): " + list + ", line " + std::to_string(line) + kNl +
           kUsage;
}

// The archive mode's refusals, each followed by the usage lines, and its
// last line.
inline std::string same_result(const std::string& name) {
    return "Two documents would be written to one file: " + name + kNl + kUsage;
}
inline std::string result_is_folder(const std::string& name) {
    return "A result would be the folder of another: " + name + kNl + kUsage;
}
inline std::string standard_input_in_archive(const std::string& arg) {
    return "Standard input is no document of a folder: " + arg + kNl + kUsage;
}
inline std::string standard_input_twice() {
    return "Standard input is the list, so it is no document too: -" + kNl + kUsage;
}
inline std::string output_is_input(const std::string& name) {
    return "The output folder is an input folder: " + name + kNl + kUsage;
}
// A file at a result's name that the record of results does not list as
// tamrel's: the run is refused (status 2), one line each.
inline std::string not_written_by_tamrel(const std::string& name) {
    return "Not written by tamrel, so not replaced (--force replaces it): " + name + kNl;
}
// One that would go on belonging to a third user (root's runs).
inline std::string another_users_result(const std::string& name) {
    return "Another user's file, so not replaced (--force replaces it): " + name + kNl;
}
// The files of walked folders that were left out are counted only where
// there are any.
inline std::string summary(int converted, int tildes, int skipped, int failed, int left_out = 0) {
    return "Documents: " + std::to_string(converted) + " converted, " + std::to_string(tildes) +
           " with codes written as ~, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
           " failed" + (left_out > 0 ? ", " + std::to_string(left_out) + " left out" : std::string()) + kNl;
}
// Inputs that hold no document, then the summary that counts nothing else.
inline std::string no_documents_line(int left_out) {
    return "No documents in the inputs; files left out: " + std::to_string(left_out) +
           (left_out > 0 ? " (--include takes other names)" : "") + kNl;
}
inline std::string no_documents(int left_out) {
    return no_documents_line(left_out) + summary(0, 0, 0, 0, left_out);
}

// With --delete: the results removed, after the counts.
inline std::string summary_deleting(int converted, int tildes, int skipped, int failed, int deleted) {
    std::string line = summary(converted, tildes, skipped, failed);
    line.resize(line.size() - kNl.size());
    return line + "; results deleted: " + std::to_string(deleted) + kNl;
}
// With -c auto: the same counts, the unsure ones, and the documents read
// in each set ("ascii 2, cp850 3").
inline std::string summary_with_sets(int converted, int tildes, int skipped, int failed, int unsure,
                                     const std::string& read_in) {
    return "Documents: " + std::to_string(converted) + " converted, " + std::to_string(tildes) +
           " with codes written as ~, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
           " failed, " + std::to_string(unsure) + " unsure of their set; read in " + read_in + kNl;
}
// --unmatched with -c auto, after the codes.
inline std::string unsure_count(int n) {
    return "Documents unsure of their character set: " + std::to_string(n) + kNl;
}

// The progress line on a terminal, without the CR that starts it: its
// numbers written as the summary's are.
inline std::string progress_line(int done, int total) {
    return std::to_string(done) + " of " + std::to_string(total) + " documents";
}

// The survey's report, from its lines written with LF: they end as
// messages do.
inline std::string report_lines(const std::string& lines) { return message_lines(lines); }

}  // namespace tamrel_test

#endif
