// The fixed texts of the messages that both the command line and the
// archive run write, and the one way they are written: the words, then
// the file's name, then the system's reason, one line.
#ifndef TAMREL_MESSAGE_TEXTS_H
#define TAMREL_MESSAGE_TEXTS_H

#include <string>

#include "platform/platform.h"
#include "text/textio.h"

namespace tamrel {

constexpr char kCouldNotOpen[] = "Could not open ";
constexpr char kCouldNotRead[] = "Could not read ";
constexpr char kCouldNotWrite[] = "Could not write ";
// --delete: a result the record lists that can't be removed.
constexpr char kCouldNotRemove[] = "Could not remove ";
constexpr char kOutOfMemory[] = "Not enough memory to convert ";
// Below DIR a link is never followed: a result or its folder in its place.
constexpr char kLinkInTheWay[] = "Link in the output folder, not followed: ";
// A folder of results that can't be made, or that takes no new file: said
// once for all the documents it costs.
constexpr char kCouldNotMakeFolder[] = "Could not make folder ";
constexpr char kCouldNotWriteInFolder[] = "Could not write in folder ";
constexpr char kTildeNotice[] =
    "Some Ventura codes (material between angle brackets) could\n"
    "not be converted, and have been replaced by the tilde ~ in ";
// A plan of results that can't be carried out.
constexpr char kSameResult[] = "Two documents would be written to one file: ";
constexpr char kResultIsFolder[] = "A result would be the folder of another: ";
// Inputs that give no document at all: a mistake, such as a wrong
// --include. The "#" is the count of files left out; the hint only when
// there are some.
constexpr char kNoDocuments[] = "No documents in the inputs; files left out: #";
constexpr char kNoDocumentsHint[] = " (--include takes other names)";
// The code-value table's warnings; the command line then waits for a key.
constexpr char kIncompletePair[] =
    "Improper number of entries;\n"
    "Ignoring last incomplete pair\n";
constexpr char kTooManyEntries[] = "Number of entries in CODEVALS exceeds maximum allowed\n";
constexpr char kPressAnyKey[] = "Press any key to continue\n";
// The tag table's: a line with an unknown kind fails, one without a kind
// is left out.
constexpr char kUnknownTagKind[] = "Unknown paragraph kind in ";
constexpr char kTagWithoutKind[] = "Tag name without a kind, ignored: ";

// A name as a message writes it: as it is, unless it holds a control
// character (a byte below 0x20, or 0x7F) or begins with a double quote;
// then between double quotes, with a backslash before each backslash and
// double quote, \a \b \t \n \v \f \r for those, and \xHH (two lowercase
// hex digits) for any other control character. No name can then make a
// message line of its own.
std::string quoted_name(const std::string& name);

// One message line: `what`, the name as quoted_name writes it, ": " and
// the reason in words when there is one, then `after`.
void say(TextWriter& console, const char* what, const std::string& name, int error = kNoReason,
         const std::string& after = std::string());

// -c auto: "Unsure of the character set of NAME: took SET, next SET".
constexpr char kUnsureOfSet[] = "Unsure of the character set of ";
constexpr char kUnsureTook[] = ": took ";
constexpr char kUnsureNext[] = ", next ";

}  // namespace tamrel

#endif
