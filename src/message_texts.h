// The fixed texts of the messages that both the command line and the
// archive run write, and the one way they are written: the words, then
// the file's name, one line.
#ifndef TAMREL_MESSAGE_TEXTS_H
#define TAMREL_MESSAGE_TEXTS_H

#include "textio.h"

namespace tamrel {

constexpr char kCouldNotOpen[] = "Could not open ";
constexpr char kCouldNotRead[] = "Could not read ";
constexpr char kCouldNotWrite[] = "Could not write ";
constexpr char kOutOfMemory[] = "Not enough memory to convert ";
// Below DIR a link is never followed: a result or its folder in its place.
constexpr char kLinkInTheWay[] = "Link in the output folder, not followed: ";
constexpr char kTildeNotice[] =
    "Some Ventura codes (material between angle brackets) could\n"
    "not be converted, and have been replaced by the tilde ~ in ";

inline void say(TextWriter& console, const char* what, const char* name) {
    console.text(what);
    console.text(name);
    console.text("\n");
}

}  // namespace tamrel

#endif
