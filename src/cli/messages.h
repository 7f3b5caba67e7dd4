// The command line's exit statuses, its fixed message texts, and its one
// way to report a failure: a line naming the file, with the reason when
// there is one, and status 1.
#ifndef TAMREL_CLI_MESSAGES_H
#define TAMREL_CLI_MESSAGES_H

#include <cstddef>
#include <string>

#include "archive/message_texts.h"
#include "platform/platform.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUnknownOption[] = "Unknown option: ";
constexpr char kNeedsArgument[] = "Option needs an argument: ";
constexpr char kUnknownCharset[] = "Unknown character set: ";
constexpr char kBadJobs[] = "Not a number of jobs from 1 to 256: ";
constexpr char kBadSuffix[] = "Not an extension (no /, \\ or ..): ";
constexpr char kBadShard[] = "Not a shard K/N with 1 <= K <= N: ";
constexpr char kNeedsFilesFrom[] = "Option needs --files-from: ";
constexpr char kListedPathOutside[] = "A listed path must be relative, without ..: ";
constexpr char kNulInListOfLines[] = "NUL bytes in a list of lines (give -0): ";
constexpr char kNeedsOutputDir[] = "Option needs -o DIR: ";
constexpr char kMisplacedOption[] = "Options go before the file names: ";
constexpr char kNeedsMarkdown[] = "Option needs --markdown: ";
constexpr char kNeedsCharset[] = "Option needs -u, -c or -m: ";
constexpr char kNeedsSurvey[] = "Option needs --survey: ";
constexpr char kNotForSurvey[] = "Option does not go with --survey: ";
constexpr char kStandardInputInArchive[] = "Standard input is no document of a folder: ";
constexpr char kStandardInputTwice[] = "Standard input is the list, so it is no document too: ";
constexpr char kSameFile[] = "Input and output are the same file: ";
constexpr char kCouldNotOpenTable[] = "Could not open the code-value table ";
constexpr char kNameAnotherTable[] = "; -t FILE names another";
constexpr char kNotWrittenByTamrel[] = "Not written by tamrel, so not replaced (--force replaces it): ";
constexpr char kAnotherUsersResult[] = "Another user's file, so not replaced (--force replaces it): ";
constexpr char kOutputIsInput[] = "The output folder is an input folder: ";
// --unmatched with -c auto, after the codes.
constexpr char kUnmatchedUnsure[] = "Documents unsure of their character set: ";

// Every failure ends up here: `what`, the quoted `name`, the reason for
// `error`, and `after`; status 1.
int report(TextWriter& console, const char* what, const char* name, int error = kNoReason,
           const std::string& after = std::string());
int open_failed(TextWriter& console, const char* name, int error);
// The code-value table is named as such, with the way to name another:
// a user who has none in the folder learns what is missing.
int table_open_failed(TextWriter& console, const char* name, int error);
// ", line N", after a name.
std::string at_line(std::size_t line);

// A warning, then the key wait; the wait reads standard input, so when
// that is the input file (`may_wait` false) it is left out, and no byte of
// the input goes astray.
void warn(TextWriter& console, const char* warning, bool may_wait);

// The pieces of --unmatched's lines: a number; "<code>" and a tab.
void put_count(TextWriter& console, std::size_t n);
void put_code_field(TextWriter& console, const Bytes& code);
// --unmatched with -c auto: how many documents the guess was unsure of.
void count_unsure(TextWriter& console, std::size_t n);

}  // namespace tamrel

#endif
