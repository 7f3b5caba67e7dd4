// The code-value table and the tag table read from their files, with
// their warnings and failures said.
#ifndef TAMREL_CLI_TABLES_H
#define TAMREL_CLI_TABLES_H

#include <cstdint>

#include "cli/options.h"
#include "codes/codevals.h"
#include "codes/tags.h"
#include "platform/platform.h"
#include "text/textio.h"

namespace tamrel {

// The code-value table `file` (opened, named `name`) read into `table`: a
// status. Its warnings wait for a key when `may_wait`; `digest`, when
// given, gets the digest of the table's bytes. A table line without end is
// held whole: running out of memory for it is a failure like others.
int read_table(TextWriter& console, InputFile& file, const char* name, CodevalTable& table, bool may_wait,
               std::uint64_t* digest = nullptr);

// The tag table that --tags names, opened as `file`, read into `tags`,
// with the digest of its bytes; nothing without it.
int read_tags(const Options& opts, InputFile& file, TextWriter& console, TagTable& tags,
              std::uint64_t* digest = nullptr);

}  // namespace tamrel

#endif
